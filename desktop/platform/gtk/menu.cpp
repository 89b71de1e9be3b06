// Menus on GtkMenu. A handle may be used and dropped on any thread; the widgets are made,
// changed and destroyed on the main thread, and the caller waits where it needs an answer.

#include <string>
#include <utility>

#include "platform/gtk/keys.h"
#include "platform/gtk/menu_state.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/shortcut.h"
#include "platform/shell/tray.h"

namespace platform {
namespace backend {

MenuItemState::MenuItemState(std::string id, bool separator)
    : id(std::move(id)), separator(separator) {}

MenuItemState::~MenuItemState() {
  // The signal handlers know the item by its address; the value is only compared, never used.
  gpointer self = this;
  run_on_main([widget = std::move(widget), self] {
    if (!widget) return;
    g_signal_handlers_disconnect_matched(widget.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         self);
    gtk_widget_destroy(widget.get());
  });
}

MenuState::MenuState() : widget(GObjectPtr<GtkWidget>::adopt(gtk_menu_new())) {}

MenuState::~MenuState() {
  run_on_main([widget = std::move(widget)] {
    if (!widget) return;
    // The items stay usable in another menu: only the menu itself is destroyed.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget.get()));
    for (GList* child = children; child; child = child->next) {
      gtk_container_remove(GTK_CONTAINER(widget.get()), GTK_WIDGET(child->data));
    }
    g_list_free(children);
    gtk_widget_destroy(widget.get());
  });
}

}  // namespace backend

namespace {

void on_item_activated(GtkMenuItem*, gpointer data) {
  const auto* item = static_cast<backend::MenuItemState*>(data);
  const auto menu = item->menu.lock();
  if (!menu) return;
  // A listener may change the menu (and its listeners) while it runs.
  const auto listeners = menu->listeners;
  const std::string id = item->id;
  for (const auto& listener : listeners) listener(id);
}

Result<std::optional<gtk::GdkAccelerator>> accelerator_of(const MenuItemOptions& options) {
  if (!options.accelerator) return std::nullopt;
  auto shortcut = parse_shortcut(*options.accelerator);
  if (!shortcut) return failure("menu item \"" + options.id + "\": " + shortcut.error());
  auto accelerator = gtk::gdk_accelerator_of(*shortcut);
  if (!accelerator) return failure("menu item \"" + options.id + "\": " + accelerator.error());
  return *accelerator;
}

// Only shown: the combination is a global shortcut of its own, not a key binding of the menu.
void show_accelerator(GtkWidget* item, const gtk::GdkAccelerator& accelerator) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator.keyval, accelerator.modifiers);
}

std::string name_of(const MenuItem& item) {
  return item.state()->separator ? std::string("a separator") : "\"" + item.id() + "\"";
}

Status check_insertable(const MenuItem& item) {
  if (!item.state()->menu.expired())
    return failure("the menu item " + name_of(item) + " is already in a menu");
  return {};
}

void put_into(const std::shared_ptr<backend::MenuState>& menu, const MenuItem& item,
              std::size_t index) {
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu->widget.get()), item.state()->widget.get(),
                        static_cast<gint>(index));
  menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(index), item);
  item.state()->menu = menu;
}

}  // namespace

MenuItem::MenuItem(std::shared_ptr<backend::MenuItemState> state) : state_(std::move(state)) {}
const std::string& MenuItem::id() const {
  return state_->id;
}

Result<MenuItem> create_menu_item(const AppHandle&, const MenuItemOptions& options) {
  auto accelerator = accelerator_of(options);
  if (!accelerator) return failure(std::move(accelerator).error());
  return run_on_main_and_wait([&]() -> Result<MenuItem> {
    auto state = std::make_shared<backend::MenuItemState>(options.id, false);
    GtkWidget* item = gtk_menu_item_new_with_label(options.text.c_str());
    state->widget = GObjectPtr<GtkWidget>::adopt(item);
    gtk_widget_set_sensitive(item, options.enabled);
    if (*accelerator) show_accelerator(item, **accelerator);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), state.get());
    gtk_widget_show(item);
    return MenuItem(std::move(state));
  });
}

Result<MenuItem> create_separator(const AppHandle&) {
  return run_on_main_and_wait([]() -> Result<MenuItem> {
    auto state = std::make_shared<backend::MenuItemState>(std::string(), true);
    state->widget = GObjectPtr<GtkWidget>::adopt(gtk_separator_menu_item_new());
    gtk_widget_show(state->widget.get());
    return MenuItem(std::move(state));
  });
}

Menu::Menu(std::shared_ptr<backend::MenuState> state) : state_(std::move(state)) {}

Status Menu::insert(const MenuItem& item, std::size_t index) const {
  return run_on_main_and_wait([&]() -> Status {
    if (index > state_->items.size()) {
      return failure("cannot insert at " + std::to_string(index) + ": the menu has " +
                     std::to_string(state_->items.size()) + " entries");
    }
    if (auto status = check_insertable(item); !status) return status;
    put_into(state_, item, index);
    return {};
  });
}

std::vector<MenuItem> Menu::items() const {
  return run_on_main_and_wait([&] { return state_->items; });
}

Result<Menu> create_menu(const AppHandle&, const std::vector<MenuItem>& items) {
  return run_on_main_and_wait([&]() -> Result<Menu> {
    // Checked before anything is put in, so that a refused menu takes no item with it.
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (auto status = check_insertable(items[i]); !status)
        return failure(std::move(status).error());
      for (std::size_t j = 0; j < i; ++j) {
        if (items[j].state() == items[i].state()) {
          return failure("the menu item " + name_of(items[i]) + " is given twice");
        }
      }
    }
    auto menu = std::make_shared<backend::MenuState>();
    for (const MenuItem& item : items) put_into(menu, item, menu->items.size());
    return Menu(std::move(menu));
  });
}

namespace gtk {

GtkMenu* gtk_menu_of(const Menu& menu) {
  return GTK_MENU(menu.state()->widget.get());
}

void listen_to_choices(const Menu& menu, backend::MenuChoiceListener listener) {
  menu.state()->listeners.push_back(std::move(listener));
}

}  // namespace gtk
}  // namespace platform
