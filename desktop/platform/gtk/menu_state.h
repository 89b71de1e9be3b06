#pragma once

// The GTK records behind MenuItem and Menu. Every field but the identifier belongs to the main
// thread; the public functions hand their work to it.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/glib_handle.h"
#include "platform/shell/tray.h"

namespace platform::backend {

struct MenuItemState {
  MenuItemState(std::string id, bool separator);
  ~MenuItemState();
  MenuItemState(const MenuItemState&) = delete;
  MenuItemState& operator=(const MenuItemState&) = delete;

  const std::string id;
  const bool separator;
  GObjectPtr<GtkWidget> widget;
  std::weak_ptr<MenuState> menu;  // the menu that holds the item, while one does
};

// Called with the identifier of a chosen item, on the main thread.
using MenuChoiceListener = std::function<void(const std::string& id)>;

struct MenuState {
  MenuState();
  ~MenuState();
  MenuState(const MenuState&) = delete;
  MenuState& operator=(const MenuState&) = delete;

  GObjectPtr<GtkWidget> widget;  // the GtkMenu
  std::vector<MenuItem> items;
  std::vector<MenuChoiceListener> listeners;
};

}  // namespace platform::backend

namespace platform::gtk {

// The GtkMenu of a menu, for the tray icon that pops it up (main thread only).
GtkMenu* gtk_menu_of(const Menu& menu);

// Reports the menu's choices to the listener from now on (main thread only).
void listen_to_choices(const Menu& menu, backend::MenuChoiceListener listener);

}  // namespace platform::gtk
