#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/geometry.h"
#include "platform/shell/image.h"

namespace platform {

class AppHandle;

namespace backend {
struct MenuItemState;
struct MenuState;
struct TrayIconState;
}  // namespace backend

// A menu entry: an item with an identifier, or a separator. Creation and changes run on the main
// thread; from another thread the caller waits for them.
class MenuItem {
 public:
  explicit MenuItem(std::shared_ptr<backend::MenuItemState> state);
  const std::string& id() const;
  std::shared_ptr<backend::MenuItemState> state() const { return state_; }

 private:
  std::shared_ptr<backend::MenuItemState> state_;
};

struct MenuItemOptions {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;  // e.g. "CommandOrControl+Alt+H", shown in the menu
};

Result<MenuItem> create_menu_item(const AppHandle& app, const MenuItemOptions& options);
Result<MenuItem> create_separator(const AppHandle& app);

// A shared handle of a menu; the menu lives as long as any handle does.
class Menu {
 public:
  explicit Menu(std::shared_ptr<backend::MenuState> state);
  Status insert(const MenuItem& item, std::size_t index) const;
  std::vector<MenuItem> items() const;
  std::shared_ptr<backend::MenuState> state() const { return state_; }

 private:
  std::shared_ptr<backend::MenuState> state_;
};

Result<Menu> create_menu(const AppHandle& app, const std::vector<MenuItem>& items);

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  std::string id;
  PhysicalPosition pointer;
  Rect icon_rect;
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;
};

struct MenuEvent {
  std::string id;
};

using MenuEventHandler = std::function<void(const AppHandle& app, const MenuEvent& event)>;
using TrayIconEventHandler = std::function<void(const AppHandle& app, const TrayIconEvent& event)>;

struct TrayIconOptions {
  std::string id;
  Image icon;
  bool icon_as_template = false;  // drawn from the alpha channel alone, in the tray's own colour
  std::string tooltip;
  std::optional<std::string> title;
  std::optional<Menu> menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_tray_icon_event;
};

// The icon stays in the tray until the program ends.
class TrayIcon {
 public:
  explicit TrayIcon(std::shared_ptr<backend::TrayIconState> state);
  const std::string& id() const;

 private:
  std::shared_ptr<backend::TrayIconState> state_;
};

Result<TrayIcon> create_tray_icon(const AppHandle& app, TrayIconOptions options);

}  // namespace platform
