#pragma once

// The GTK shell's own records behind AppHandle, Window and NativeWindow. Fields marked "main
// thread" are touched only there; the rest is fixed once the application is built.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/glib_handle.h"
#include "platform/shell/backend/application_core.h"
#include "platform/shell/shell.h"
#include "platform/shell/window.h"
#include "platform/single_instance/single_instance.h"
#include "platform/url/url.h"

namespace platform::backend {

// The client-side title bar of a window with a transparent title bar, laid over the content.
struct TitleBar {
  GtkWidget* header_bar = nullptr;  // owned by the window's widget tree
  GtkWidget* area = nullptr;        // the event box around it, which takes its presses
  bool close_hidden = false;
  bool minimize_hidden = false;
  bool zoom_hidden = false;
};

// A size asked of a mapped window that the user cannot resize. GTK can take the window manager's
// answer to another request (a move, its taking of the window) for the answer to a resize and
// fall back to the old size; the size is then asked again, a few times at most. A move waits
// until the size is there, so that the window manager places the window at its new size and
// sends no answer that GTK could take for the resize's.
struct SizeAsk {
  LogicalSize size;
  int asks_left = 0;
  bool reached = false;
  bool queued = false;
  std::optional<std::pair<int, int>> position;
};

struct WindowState {
  explicit WindowState(WindowOptions window_options) : options(std::move(window_options)) {}

  std::weak_ptr<Application> app;
  WindowOptions options;  // the handlers among them are called on the main thread only

  // Main thread.
  GObjectPtr<GtkWindow> window;
  WebKitWebView* webview = nullptr;  // owned by the window's widget tree
  // The address of the last load that the program started, as it was asked for.
  std::string program_load;
  // When the page was last reloaded because its web process had ended.
  std::deque<std::chrono::steady_clock::time_point> crash_reloads;
  // The http(s) navigations let through to their response, with what caused each: only there
  // does the engine tell the window's own page from a frame inside it.
  std::deque<std::pair<std::string, NavigationCause>> awaiting_response;
  std::optional<TitleBar> title_bar;
  std::vector<WindowEventHandler> listeners;
  bool closed = false;
  std::optional<SizeAsk> size_ask;
  // Whether the keyboard focus is in the window, as the user sees it: a grab does not take it.
  bool has_focus = false;
  // The focus as the listeners were last told of it.
  bool reported_focus = false;
  // The first frame (first_frame.cpp): the loads begun in the webview, whether the current one
  // has committed and has painted since, and the window's drawing held until it has.
  unsigned page_loads = 0;
  unsigned paint_asked_for = 0;  // the load whose page was last asked
  bool page_committed = false;
  bool page_painted = false;
  bool drawing_held = false;
  guint hold_deadline = 0;
};

struct NativeWindowState {
  std::weak_ptr<WindowState> window;
};

struct Application : ApplicationCore, std::enable_shared_from_this<Application> {
  std::vector<std::string> arguments;  // this launch's arguments, for restart
  std::optional<InstanceGuard> instance_guard;

  // Main thread.
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<WebKitUserContentManager> content_manager;
  GObjectPtr<WebKitSettings> web_settings;  // every webview's, with the machine's rendering path
  GObjectPtr<WebKitSettings> see_through_web_settings;  // see-through windows', WebKit's own path
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;
  bool accessory = false;
  bool loop_running = false;
  std::optional<int> exit_code;

  AppHandle handle() { return AppHandle(shared_from_this()); }
};

// Finds the window that shows a webview (main thread).
std::shared_ptr<WindowState> window_of_webview(Application& app, WebKitWebView* webview);

}  // namespace platform::backend

namespace platform::gtk {

// Pieces of the shell that live in their own files.
void register_local_scheme(backend::Application& app, WebKitWebContext* context);
void register_command_bridge(backend::Application& app, WebKitWebContext* context);
// Cancels every download that the engine starts, before it writes anything.
void refuse_downloads(WebKitWebContext* context);
// Adds the context's global scripts to every page of the application's webviews.
void install_global_scripts(backend::Application& app);
// The webview of a new window, with the global scripts and the navigation handlers attached.
WebKitWebView* create_webview(backend::Application& app,
                              const std::shared_ptr<backend::WindowState>& window);
// Loads a page into the window's webview on the program's behalf (main thread).
void load_program_page(backend::WindowState& window, const std::string& url);
void install_title_bar(backend::WindowState& window, GtkWidget* content);
// The first frame that a window shows is its finished page (first_frame.cpp): track_page_paints
// follows the webview's loads, hold_first_frame comes before a window is shown and
// release_first_frame when it is hidden.
void track_page_paints(const std::shared_ptr<backend::WindowState>& window);
void hold_first_frame(const std::shared_ptr<backend::WindowState>& window);
void release_first_frame(backend::WindowState& window);
void apply_title_bar_buttons(backend::WindowState& window);

// The X server's current time, which focus requests carry.
guint32 x11_server_time(GtkWindow* window);

// Calls `on_change` when the keyboard focus comes into the window (true) or leaves it (false), as
// the X server reports it. GDK also reports the focus going to a grab and coming back from it
// (the global shortcut's key grab, an open menu, the window manager's move) as a focus change;
// those are not reported here, since the focus returns when the grab ends. A focus that moves to
// another window during a grab is reported. Main thread; for the life of the window.
void watch_keyboard_focus(GtkWindow* window, std::function<void(bool focused)> on_change);

// Monitor descriptions in physical pixels.
Monitor describe_monitor(GdkMonitor* monitor);
double scale_factor_of_window(GtkWindow* window);

// The shell's own window commands ("plugin:window|start_dragging", ...).
void begin_move_drag(GtkWindow* window);
void toggle_maximize(GtkWindow* window);

}  // namespace platform::gtk
