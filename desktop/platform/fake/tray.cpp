// Menus and tray icons of the in-memory shell.

#include "platform/shell/tray.h"

#include "platform/fake/fake_backend.h"

namespace platform {

// Copies of an item share one state, so a change made through one of them shows in the menus that
// hold another.
MenuItem::MenuItem(std::shared_ptr<backend::MenuItemState> state) : state_(std::move(state)) {}
const std::string& MenuItem::id() const {
  return state_->id;
}

// A failed operation creates no item. No lock is needed for filling in the state, as nobody else
// can see it before it is returned.
Result<MenuItem> create_menu_item(const AppHandle& app, const MenuItemOptions& options) {
  if (auto status = app.backend()->perform("create_menu_item " + options.id); !status) {
    return failure(std::move(status).error());
  }
  auto item = std::make_shared<backend::MenuItemState>();
  item->id = options.id;
  item->text = options.text;
  item->enabled = options.enabled;
  item->accelerator = options.accelerator;
  return MenuItem(item);
}

// The id and text of a separator stay empty; the flag alone marks it, and Menu::insert relies on
// that to name it in the record.
Result<MenuItem> create_separator(const AppHandle& app) {
  if (auto status = app.backend()->perform("create_separator"); !status) {
    return failure(std::move(status).error());
  }
  auto item = std::make_shared<backend::MenuItemState>();
  item->separator = true;
  return MenuItem(item);
}

Menu::Menu(std::shared_ptr<backend::MenuState> state) : state_(std::move(state)) {}

// The position is checked after recording, so a refused insert still leaves its operation. An
// index equal to the size appends: with two items, 2 adds at the end and 3 is refused.
Status Menu::insert(const MenuItem& item, std::size_t index) const {
  // The menu holds its application weakly, so the lock can fail once the last handle is gone.
  // While it succeeds, it keeps the mutex alive for the rest of the call.
  auto app = state_->app.lock();
  if (!app) return failure("the application has ended");
  std::lock_guard lock(app->mutex);
  const std::string name = item.state()->separator ? std::string("separator") : item.id();
  if (auto status = app->perform("menu.insert " + name + " at " + std::to_string(index)); !status) {
    return status;
  }
  if (index > state_->items.size()) return failure("index beyond the end of the menu");
  state_->items.insert(state_->items.begin() + static_cast<std::ptrdiff_t>(index), item);
  return {};
}

// Answers a copy of the list whose items still share their state with the menu.
std::vector<MenuItem> Menu::items() const {
  auto app = state_->app.lock();
  if (!app) return {};
  std::lock_guard lock(app->mutex);
  return state_->items;
}

Result<Menu> create_menu(const AppHandle& app, const std::vector<MenuItem>& items) {
  if (auto status = app.backend()->perform("create_menu"); !status) {
    return failure(std::move(status).error());
  }
  auto menu = std::make_shared<backend::MenuState>();
  // Stored as a weak pointer, so keeping a menu does not keep the application alive.
  menu->app = app.backend();
  menu->items = items;
  return Menu(menu);
}

TrayIcon::TrayIcon(std::shared_ptr<backend::TrayIconState> state) : state_(std::move(state)) {}
const std::string& TrayIcon::id() const {
  return state_->options.id;
}

// The application's list and the returned handle share one state. Ids are not checked for
// duplicates: two icons with the same id are both kept, and a click for that id reaches both.
Result<TrayIcon> create_tray_icon(const AppHandle& app, TrayIconOptions options) {
  auto backend = app.backend();
  std::lock_guard lock(backend->mutex);
  if (auto status = backend->perform("create_tray_icon " + options.id); !status) {
    return failure(std::move(status).error());
  }
  auto icon = std::make_shared<backend::TrayIconState>();
  icon->options = std::move(options);
  backend->tray_icons.push_back(icon);
  return TrayIcon(icon);
}

}  // namespace platform
