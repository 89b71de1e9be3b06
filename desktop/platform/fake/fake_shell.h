#pragma once

// Test controls of the in-memory shell: the program's unit tests link it instead of the GTK
// backend. It records every window, tray, menu and shortcut operation in order, holds the
// visibility, focus, pages and monitors that a test sets, makes any operation fail on request,
// and delivers tray, menu, shortcut and window events and command calls as the real shell would.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/shell/command_permissions.h"
#include "platform/shell/geometry.h"
#include "platform/shell/shell.h"
#include "platform/shell/shortcut.h"
#include "platform/shell/tray.h"
#include "platform/shell/window.h"

namespace platform {
class AppHandle;
struct Context;
}  // namespace platform

namespace platform::fake {

// A screen as a monitor query sees it: the whole screen (for the point query) and its description.
struct ScreenMonitor {
  PhysicalPosition position;
  PhysicalSize size;
  Monitor description;
};

// An application built from the builder's registrations, as the shell builds it, that is not
// running an event loop: every request is served at once on the calling thread, in the order
// made. The data folder holds the settings files, in place of the program's own.
Result<AppHandle> make_app(Builder builder, Context context, std::filesystem::path data_folder);

// The operations so far, one text each, such as "main.show" or "main.set_position 448,37".
std::vector<std::string> operations(const AppHandle& app);
void clear_operations(const AppHandle& app);

// Makes the named operation fail from now on ("main.show", "create_window settings",
// "primary_monitor", "monitor_from_point", "main.current_monitor", "main.native_window",
// "create_tray_icon", "create_menu_item open", "menu.insert", "register_shortcut" ...).
void fail(const AppHandle& app, const std::string& operation);

// Monitors: the screens in order, and which is primary; each window's current monitor.
void set_monitors(const AppHandle& app, std::vector<ScreenMonitor> monitors,
                  std::optional<std::size_t> primary);
void set_current_monitor(const AppHandle& app, const std::string& label,
                         std::optional<Monitor> monitor);

// Window state as a test sets it or reads it.
void set_visible(const AppHandle& app, const std::string& label, bool visible);
void set_focused(const AppHandle& app, const std::string& label, bool focused);
bool is_visible(const AppHandle& app, const std::string& label);
bool is_focused(const AppHandle& app, const std::string& label);
std::optional<WindowOptions> window_options(const AppHandle& app, const std::string& label);
std::optional<std::string> current_url(const AppHandle& app, const std::string& label);

// Events, delivered to the handlers as the shell would deliver them.
// Answers whether a handler prevented the close; an unprevented close closes the window.
bool request_close(const AppHandle& app, const std::string& label);
// The focus going to another window or coming back. As the real shell does, it reports no focus
// loss of a hidden window, and hide() takes the focus without reporting it: the handlers hear
// only of focus that a person moved.
void change_focus(const AppHandle& app, const std::string& label, bool focused);
// A navigation that the page starts, by itself or on a person's action: answers the navigation
// handler's verdict (true when the window has none); an allowed one changes the window's page.
bool attempt_navigation(const AppHandle& app, const std::string& label, const std::string& url,
                        NavigationCause cause = NavigationCause::Page);
// A navigation of a frame inside the window's page: one that the network answers loads in place
// without the navigation handler hearing of it, as in the real shell; any other is the handler's
// to decide. Answers whether the frame navigates; the window's page stays.
bool attempt_frame_navigation(const AppHandle& app, const std::string& label,
                              const std::string& url,
                              NavigationCause cause = NavigationCause::Page);
// A page's request for a new window: answers whether a window would have been created.
bool request_new_window(const AppHandle& app, const std::string& label, const std::string& url,
                        NavigationCause cause = NavigationCause::Page);
void click_tray_icon(const AppHandle& app, const TrayIconEvent& event);
void choose_menu_item(const AppHandle& app, const std::string& id);
void press_shortcut(const AppHandle& app, ShortcutState state);
void take_shortcut(const AppHandle& app, const std::string& text);  // another program holds it
void launch_second_instance(const AppHandle& app, std::vector<std::string> arguments,
                            std::string working_folder);

// The tray icons made so far, and a menu's entries as they now stand.
std::vector<TrayIconOptions> tray_icons(const AppHandle& app);
struct MenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
  std::optional<std::string> accelerator;
  bool operator==(const MenuEntry&) const = default;
};
std::vector<MenuEntry> menu_entries(const Menu& menu);
std::vector<Shortcut> registered_shortcuts(const AppHandle& app);

// A command call from a page, through the bridge's permission check and the command handler.
// Waits for the answer; an error result carries the rejection value.
struct CommandOutcome {
  bool ok = false;
  nlohmann::ordered_json value;
  std::string written;  // the value as the page receives it (write_answer)
};
CommandOutcome call_command(const AppHandle& app, const std::string& name,
                            nlohmann::ordered_json args, const std::string& window_label = "main",
                            OriginKind origin = OriginKind::Local,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Where the registered updater asks and what it replaces, in place of the build's settings and
// the test program's own folder; the running version stays the context's. Set it before the
// application is used; without the updater registered it changes nothing.
struct UpdateService {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 text of a minisign public-key file
  std::optional<std::filesystem::path> ca_file;
  std::filesystem::path bundle;  // the folder an install replaces
};
void set_update_service(const AppHandle& app, UpdateService service);

// Links handed to the system, the exit code asked for, and the clock.
std::vector<std::string> opened_urls(const AppHandle& app);
std::optional<int> exit_code(const AppHandle& app);
void advance_clock(std::chrono::nanoseconds step);

// Thrown by AppHandle::restart(), which never returns.
struct Restarted {};

}  // namespace platform::fake
