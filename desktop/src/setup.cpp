/*
 * Builds the running tray program in a fixed order: settings, hidden main window, tray menu and
 * icon, shortcut, update thread. setup_app reads the server once and hands it on, so that the
 * window's first page and AppState agree. Failing to create the window, the menu or the tray icon
 * ends setup with an error, while unreadable settings or a refused shortcut do not.
 */
#include "setup.h"

#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "navigation.h"
#include "panel.h"
#include "platform/base/diagnostics.h"
#include "platform/shell/image.h"
#include "platform/shell/tray.h"
#include "settings_file.h"
#include "toggle.h"
#include "tray_image.h"
#include "tray_menu.h"
#include "updater/update_thread.h"

namespace {

// A store that cannot be opened counts as no server, which leads to the setup page.
std::optional<platform::Url> load_server(const platform::AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return std::nullopt;
  return stored_server(**store);
}

// The file is read before the lock is taken, so that no one waits on AppState for the disk.
void load_settings(const platform::AppHandle& app, const std::optional<platform::Url>& server) {
  // These defaults stand when the store cannot be opened.
  WindowSize size = WindowSize::Compact;
  double opacity = 1.0;
  if (auto store = open_settings_store(app)) {
    size = stored_size(**store);
    opacity = stored_opacity(**store);
  }
  auto& state = app.state<AppState>();
  std::lock_guard guard(state.lock);
  // All three fields are set under one lock, so a reader such as read_panel_settings does not see
  // size and opacity half updated.
  state.server = server;
  state.opacity = opacity;
  state.size = size;
}

// Creates the window hidden and at the compact size even if Wide is stored; show_main_panel sets
// the real size and position before each show.
platform::Result<platform::Window> create_main_window(const platform::AppHandle& app,
                                                      const std::optional<platform::Url>& server) {
  platform::WindowOptions options;
  options.label = "main";
  options.url = server ? dashboard_url(*server) : local_page_url(app, "setup.html");
  options.title = "Lumivale";
  options.inner_size = {kCompactWidth, kPanelHeight};
  options.resizable = false;
  options.minimizable = false;
  options.maximizable = false;
  options.closable = true;
  options.visible = false;
  options.decorations = true;
  options.title_bar = platform::TitleBarStyle::Transparent;
  options.hidden_title = true;
  options.always_on_top = true;
  options.transparent = false;
  options.shadow = true;
  options.focused = true;
  // The window keeps its handlers, so they hold the application weakly.
  options.on_navigation = [weak = platform::WeakAppHandle(app)](const platform::Url& target,
                                                                platform::NavigationCause cause) {
    // Once the application is gone the lock gives nothing, and the navigation is refused.
    const auto app = weak.lock();
    return app && allow_navigation(*app, target, cause);
  };
  options.on_new_window = [weak = platform::WeakAppHandle(app)](
                              const platform::Url& target,
                              const platform::NewWindowFeatures& features) {
    const auto app = weak.lock();
    return app ? refuse_new_window(*app, target, features) : platform::NewWindowVerdict::Deny;
  };
  return app.create_window(std::move(options));
}

platform::Result<platform::Menu> create_tray_menu(const platform::AppHandle& app) {
  const MenuStrings& strings = menu_strings();
  // The ids are the ones handle_menu_event compares against, so both must change together; an
  // empty id marks a separator. The key text of "open" repeats kToggleShortcut, which is what gets
  // registered globally.
  const std::vector<platform::MenuItemOptions> items{
      {"open", std::string(strings.open_item), true, "CommandOrControl+Alt+H"},
      {"reload", std::string(strings.reload_item), true, std::nullopt},
      {"", "", true, std::nullopt},
      {"settings", std::string(strings.settings_item), true, "CommandOrControl+,"},
      {"", "", true, std::nullopt},
      {"quit", std::string(strings.quit_item), true, std::nullopt},
  };
  std::vector<platform::MenuItem> entries;
  for (const auto& item : items) {
    auto entry =
        item.id.empty() ? platform::create_separator(app) : platform::create_menu_item(app, item);
    // The first entry that cannot be created ends the whole menu, so no partly filled one reaches
    // the tray.
    if (!entry) return platform::failure(std::move(entry).error());
    entries.push_back(*entry);
  }
  return platform::create_menu(app, entries);
}

platform::Status create_tray(const platform::AppHandle& app, const platform::Menu& menu) {
  auto image = platform::decode_png(tray_image_png());
  if (!image) return platform::failure("tray image: " + image.error());
  platform::TrayIconOptions options;
  options.id = "lumivale";
  options.icon = std::move(*image);
  options.icon_as_template = true;
  options.tooltip = "Lumivale";
  options.menu = menu;
  // Keeps the left click for handle_tray_icon_event, which toggles the panel.
  options.menu_on_left_click = false;
  options.on_menu_event = handle_menu_event;
  options.on_tray_icon_event = handle_tray_icon_event;
  auto icon = platform::create_tray_icon(app, std::move(options));
  if (!icon) return platform::failure(std::move(icon).error());
  return {};
}

// Keeps a menu handle in AppState, where add_update_item later picks it up to insert its entry.
void keep_tray_menu(const platform::AppHandle& app, const platform::Menu& menu) {
  auto& state = app.state<AppState>();
  std::lock_guard guard(state.lock);
  state.tray_menu.reset();
  state.tray_menu = menu;
}

// on_second_instance ignores launches until this flag is set, which is why setup_app calls it
// last.
void mark_set_up(const platform::AppHandle& app) {
  auto& state = app.state<AppState>();
  std::lock_guard guard(state.lock);
  state.set_up = true;
}

}  // namespace

platform::Status setup_app(const platform::AppHandle& app) {
  (void)app.set_activation_policy_accessory();
  const auto server = load_server(app);
  load_settings(app, server);

  auto panel = create_main_window(app, server);
  if (!panel) return platform::failure(std::move(panel).error());
  // The handler holds the application weakly and does nothing once it is gone.
  panel->on_window_event([weak = platform::WeakAppHandle(app)](const platform::WindowEvent& event) {
    if (const auto app = weak.lock()) handle_window_event(*app, event);
  });

  auto menu = create_tray_menu(app);
  if (!menu) return platform::failure(std::move(menu).error());
  if (auto tray = create_tray(app, *menu); !tray) return tray;
  keep_tray_menu(app, *menu);

  // Another program may already hold the key combination. The panel can still be opened from the
  // tray, so this is only reported.
  if (auto shortcut = register_toggle_shortcut(app); !shortcut) {
    platform::write_diagnostic(std::string("shortcut ") + kToggleShortcut +
                               " unavailable: " + shortcut.error());
  }

  // Started after keep_tray_menu, so the menu is already in AppState when the thread begins. It is
  // detached and gets only a weak handle, so the handle does not keep the application alive.
  std::thread([weak = platform::WeakAppHandle(app)] { run_update_thread(weak); }).detach();

  // Without a server the user has to see the setup page; otherwise the panel stays hidden until it
  // is asked for.
  if (!server) show_main_panel(app, true);
  mark_set_up(app);
  return {};
}
