// Webview windows on GTK: creation from WindowOptions, the requests of Window, window events.
// Every request runs on the main thread: at once there, queued in order from other threads,
// and the caller waits for its answer.

#include "platform/shell/window.h"

#include <gtk/gtk.h>

#include <cmath>
#include <utility>

#include "platform/gtk/application.h"
#include "platform/gtk/signal.h"
#include "platform/gtk/window_call.h"
#include "platform/shell/main_thread.h"

namespace platform {
namespace {

using backend::WindowState;

std::unexpected<std::string> closed_error(const WindowState& state) {
  return failure("the window " + state.options.label + " is closed");
}

// Runs `request` on the main thread with the live GTK window, or answers that it is closed.
template <class Request>
auto on_live_window(const std::shared_ptr<WindowState>& state, Request request)
    -> decltype(request(std::declval<GtkWindow*>())) {
  return run_on_main_and_wait([&]() -> decltype(request(std::declval<GtkWindow*>())) {
    if (state->closed || !state->window) return closed_error(*state);
    return request(state->window.get());
  });
}

int32_t to_logical(double physical, double scale) {
  return static_cast<int32_t>(std::lround(physical / (scale > 0 ? scale : 1.0)));
}

LogicalSize logical_size(const Size& size, double scale) {
  if (const auto* logical = std::get_if<LogicalSize>(&size)) return *logical;
  const auto& physical = std::get<PhysicalSize>(size);
  return LogicalSize{double(to_logical(physical.width, scale)),
                     double(to_logical(physical.height, scale))};
}

constexpr int kSizeAsks = 8;

std::pair<int, int> whole_pixels(LogicalSize size) {
  return {std::max(1, int(std::lround(size.width))), std::max(1, int(std::lround(size.height)))};
}

// A window that the user may not resize takes its size from its content's size request.
void ask_size(WindowState& state, LogicalSize size) {
  const auto [width, height] = whole_pixels(size);
  GtkWindow* window = state.window.get();
  if (!state.options.resizable) {
    if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window))) {
      gtk_widget_set_size_request(content, width, height);
    }
    gtk_window_set_default_size(window, width, height);
  }
  gtk_window_resize(window, width, height);
}

void resize_window(WindowState& state, LogicalSize size) {
  GtkWidget* widget = GTK_WIDGET(state.window.get());
  if (!state.options.resizable && gtk_widget_get_mapped(widget)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    const bool there = std::pair(allocation.width, allocation.height) == whole_pixels(size);
    auto position = state.size_ask ? state.size_ask->position : std::nullopt;
    state.size_ask = backend::SizeAsk{
        .size = size, .asks_left = kSizeAsks, .reached = there, .position = std::move(position)};
  }
  ask_size(state, size);
}

void move_window(WindowState& state, std::pair<int, int> position) {
  if (state.size_ask && !state.size_ask->reached) {
    state.size_ask->position = position;
    return;
  }
  gtk_window_move(state.window.get(), position.first, position.second);
}

void make_waiting_move(WindowState& state) {
  if (auto position = std::exchange(state.size_ask->position, std::nullopt)) {
    gtk_window_move(state.window.get(), position->first, position->second);
  }
}

void ask_size_again_when_idle(const std::shared_ptr<WindowState>& state) {
  --state->size_ask->asks_left;
  state->size_ask->queued = true;
  gtk::call_when_idle(state, G_PRIORITY_DEFAULT_IDLE, [](const auto& state) {
    if (!state->size_ask) return;
    state->size_ask->queued = false;
    ask_size(*state, state->size_ask->size);
  });
}

// Each layout of the window tells whether GTK has the size asked or has fallen back.
void follow_size_ask(const std::shared_ptr<WindowState>& state, const GtkAllocation& allocation) {
  if (!state->size_ask) return;
  auto& ask = *state->size_ask;
  ask.reached = std::pair(allocation.width, allocation.height) == whole_pixels(ask.size);
  if (ask.reached || ask.asks_left == 0) {
    make_waiting_move(*state);
  } else if (!ask.queued) {
    ask_size_again_when_idle(state);
  }
}

// A hidden window takes its size and place as asked: GTK confuses no answers then.
void end_size_ask(WindowState& state) {
  if (!state.size_ask) return;
  ask_size(state, state.size_ask->size);
  make_waiting_move(state);
  state.size_ask.reset();
}

// The user's focus follows the X server's clock, so the request carries the server's time.
void present_with_focus(GtkWindow* window) {
  gtk_window_present_with_time(window, gtk::x11_server_time(window));
}

void deliver_event(WindowState& state, const WindowEvent& event) {
  // A listener may add listeners; the copy keeps the loop valid.
  const auto listeners = state.listeners;
  for (const auto& listener : listeners) {
    if (listener) listener(event);
  }
}

// The listeners hear of the focus going to another window and coming back, not of the focus that
// the program's own hide takes away (it knows of that), nor of a grab (see watch_keyboard_focus).
void on_keyboard_focus(WindowState& state, bool focused) {
  state.has_focus = focused;
  if (!gtk_widget_get_visible(GTK_WIDGET(state.window.get()))) return;
  if (state.reported_focus == focused) return;
  state.reported_focus = focused;
  deliver_event(state, WindowEvent::focus_changed(focused));
}

// Minimise and maximise are window-manager functions on X11; the Motif hints switch them off.
void apply_window_functions(GtkWidget* widget, const WindowOptions& options) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window) return;
  int functions = GDK_FUNC_MOVE;
  if (options.resizable) functions |= GDK_FUNC_RESIZE;
  if (options.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (options.maximizable && options.resizable) functions |= GDK_FUNC_MAXIMIZE;
  if (options.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk_window, GdkWMFunction(functions));
}

void connect_window_events(const std::shared_ptr<WindowState>& state) {
  GtkWidget* widget = GTK_WIDGET(state->window.get());
  const std::weak_ptr<WindowState> weak = state;
  gtk::connect<gboolean(GtkWidget*, GdkEvent*)>(widget, "delete-event",
                                                [weak](GtkWidget*, GdkEvent*) -> gboolean {
                                                  auto state = weak.lock();
                                                  if (!state) return FALSE;
                                                  const auto event = WindowEvent::close_requested();
                                                  deliver_event(*state, event);
                                                  return event.close_prevented();
                                                });
  gtk::watch_keyboard_focus(state->window.get(), [weak](bool focused) {
    if (auto state = weak.lock()) on_keyboard_focus(*state, focused);
  });
  gtk::connect<void(GtkWidget*, GdkRectangle*)>(widget, "size-allocate",
                                                [weak](GtkWidget*, GdkRectangle* allocation) {
                                                  if (auto state = weak.lock())
                                                    follow_size_ask(state, *allocation);
                                                });
  gtk::connect<void(GtkWidget*)>(widget, "unmap", [weak](GtkWidget*) {
    if (auto state = weak.lock()) end_size_ask(*state);
  });
  gtk::connect<void(GtkWidget*)>(widget, "realize", [weak](GtkWidget* widget) {
    if (auto state = weak.lock()) apply_window_functions(widget, state->options);
  });
  gtk::connect<void(GtkWidget*)>(widget, "destroy", [weak](GtkWidget*) {
    auto state = weak.lock();
    if (!state || state->closed) return;
    state->closed = true;
    state->webview = nullptr;
    if (auto app = state->app.lock()) {
      const auto found = app->windows.find(state->options.label);
      if (found != app->windows.end() && found->second == state) app->windows.erase(found);
    }
  });
}

// Transparent windows get an RGBA visual; without a compositor X11 shows black behind them.
void make_transparent(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
    gtk_widget_set_visual(widget, rgba);
  }
  gtk_widget_set_app_paintable(widget, TRUE);
}

// The light or dark look that the page's prefers-color-scheme sees: the desktop's dark preference,
// or a dark variant of the GTK theme (chosen in the settings or by GTK_THEME).
bool has_dark_suffix(const char* name) {
  return name && (g_str_has_suffix(name, ":dark") || g_str_has_suffix(name, "-dark"));
}

bool prefers_dark_look(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  const bool dark = prefer_dark || has_dark_suffix(theme) || has_dark_suffix(g_getenv("GTK_THEME"));
  g_free(theme);
  return dark;
}

// The sidebar material: a translucent fill under the page, light or dark as the page is, painted
// before the content and again when the desktop's look changes.
void paint_sidebar_effect(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  gtk::connect<gboolean(GtkWidget*, cairo_t*)>(
      widget, "draw", [](GtkWidget* widget, cairo_t* cairo) -> gboolean {
        cairo_save(cairo);
        cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
        if (prefers_dark_look(widget)) {
          cairo_set_source_rgba(cairo, 0.13, 0.13, 0.14, 0.82);
        } else {
          cairo_set_source_rgba(cairo, 0.93, 0.93, 0.95, 0.82);
        }
        cairo_paint(cairo);
        cairo_restore(cairo);
        return FALSE;
      });
  GtkSettings* settings = gtk_widget_get_settings(widget);
  for (const char* change :
       {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
    g_signal_connect_object(settings, change, G_CALLBACK(gtk_widget_queue_draw), widget,
                            G_CONNECT_SWAPPED);
  }
}

void set_icon(GtkWindow* window, const Image& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != size_t(icon.width) * icon.height * 4)
    return;
  auto bytes = GBytesPtr(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                int(icon.height), int(icon.width) * 4));
  gtk_window_set_icon(window, pixbuf.get());
}

void configure_toplevel(backend::Application& app, WindowState& state) {
  GtkWindow* window = state.window.get();
  const WindowOptions& options = state.options;
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_role(window, options.label.c_str());
  // The program lives in the tray: none of its windows has a taskbar or pager entry.
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_deletable(window, options.closable);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_keep_below(window, options.always_on_bottom && !options.always_on_top);
  // A title bar of our own (transparent style) replaces the window manager's.
  gtk_window_set_decorated(window,
                           options.decorations && options.title_bar == TitleBarStyle::Visible);
  // Showing never takes the focus by itself; set_focus does.
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_default_size(window, std::max(1, int(std::lround(options.inner_size.width))),
                              std::max(1, int(std::lround(options.inner_size.height))));
  if (options.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_icon(window, app.context.default_window_icon);
  if (options.transparent || options.effect) make_transparent(window);
  if (options.effect == WindowEffect::Sidebar) paint_sidebar_effect(window);
}

// A hidden window gets its X window and its webview's once the loop is idle, after what
// start-up does first, and has its widgets' styles and sizes worked out, so that showing it
// later costs what every later show costs.
void realize_when_idle(const std::shared_ptr<WindowState>& state) {
  gtk::call_when_idle(state, G_PRIORITY_LOW, [](const auto& state) {
    if (!state->webview) return;
    gtk_widget_realize(GTK_WIDGET(state->webview));
    GtkRequisition natural;
    gtk_widget_get_preferred_size(GTK_WIDGET(state->window.get()), nullptr, &natural);
  });
}

Result<Window> create_on_main(backend::Application& app, WindowOptions options) {
  if (const auto found = app.windows.find(options.label);
      found != app.windows.end() && !found->second->closed) {
    return failure("a window labelled " + options.label + " exists");
  }
  auto state = std::make_shared<WindowState>(std::move(options));
  state->app = app.weak_from_this();
  state->window = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  configure_toplevel(app, *state);

  state->webview = gtk::create_webview(app, state);
  GtkWidget* content = GTK_WIDGET(state->webview);
  if (state->options.decorations && state->options.title_bar == TitleBarStyle::Transparent) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);
    gtk::install_title_bar(*state, overlay);
    content = overlay;
  }
  gtk_container_add(GTK_CONTAINER(state->window.get()), content);
  gtk_widget_show_all(content);
  if (state->title_bar) gtk::apply_title_bar_buttons(*state);
  if (!state->options.resizable) resize_window(*state, state->options.inner_size);

  connect_window_events(state);
  gtk::track_page_paints(state);
  app.windows[state->options.label] = state;
  gtk::load_program_page(*state, state->options.url.href());

  if (state->options.visible) {
    gtk::hold_first_frame(state);
    gtk_widget_show(GTK_WIDGET(state->window.get()));
    if (state->options.focused) present_with_focus(state->window.get());
  } else {
    realize_when_idle(state);
  }
  return Window(state);
}

}  // namespace

Result<Window> AppHandle::create_window(WindowOptions options) const {
  auto app = app_;
  return run_on_main_and_wait(
      [&]() -> Result<Window> { return create_on_main(*app, std::move(options)); });
}

Window::Window(std::shared_ptr<backend::WindowState> state) : state_(std::move(state)) {}

const std::string& Window::label() const {
  return state_->options.label;
}

Status Window::show() const {
  auto state = state_;
  return on_live_window(state_, [&](GtkWindow* window) -> Status {
    gtk::hold_first_frame(state);
    gtk_widget_show(GTK_WIDGET(window));
    return {};
  });
}

Status Window::hide() const {
  auto state = state_;
  return on_live_window(state_, [&](GtkWindow* window) -> Status {
    gtk::release_first_frame(*state);
    gtk_widget_hide(GTK_WIDGET(window));
    // A hidden window has no focus; the focus-out that the X server sends for it comes later.
    state->has_focus = false;
    state->reported_focus = false;
    return {};
  });
}

Status Window::set_focus() const {
  auto state = state_;
  return on_live_window(state_, [&](GtkWindow* window) -> Status {
    // Presenting shows a hidden window too.
    gtk::hold_first_frame(state);
    present_with_focus(window);
    return {};
  });
}

Status Window::unminimize() const {
  return on_live_window(state_, [](GtkWindow* window) -> Status {
    gtk_window_deiconify(window);
    return {};
  });
}

Status Window::close() const {
  // As if the user closed it: the close-request listeners may keep it open.
  return on_live_window(state_, [](GtkWindow* window) -> Status {
    gtk_window_close(window);
    return {};
  });
}

Status Window::set_inner_size(const Size& size) const {
  auto state = state_;
  return on_live_window(state_, [&](GtkWindow* window) -> Status {
    resize_window(*state, logical_size(size, gtk::scale_factor_of_window(window)));
    return {};
  });
}

Status Window::set_position(const PhysicalPosition& position) const {
  auto state = state_;
  return on_live_window(state_, [&](GtkWindow* window) -> Status {
    const double scale = gtk::scale_factor_of_window(window);
    move_window(*state, {to_logical(position.x, scale), to_logical(position.y, scale)});
    return {};
  });
}

Status Window::navigate(const Url& url) const {
  auto state = state_;
  return on_live_window(state_, [&](GtkWindow*) -> Status {
    gtk::load_program_page(*state, url.href());
    return {};
  });
}

Result<bool> Window::is_visible() const {
  return on_live_window(state_, [](GtkWindow* window) -> Result<bool> {
    return bool(gtk_widget_get_visible(GTK_WIDGET(window)));
  });
}

Result<bool> Window::is_focused() const {
  // Not gtk_window_is_active: GTK takes a grab (the shortcut's own key grab among them) for a
  // focus loss.
  auto state = state_;
  return on_live_window(state_, [&](GtkWindow* window) -> Result<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(window)) && state->has_focus;
  });
}

Result<std::optional<Monitor>> Window::current_monitor() const {
  return on_live_window(state_, [](GtkWindow* window) -> Result<std::optional<Monitor>> {
    GtkWidget* widget = GTK_WIDGET(window);
    gtk_widget_realize(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window) return std::optional<Monitor>();
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk_window);
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(gtk::describe_monitor(monitor));
  });
}

Result<NativeWindow> Window::native_window() const {
  auto state = state_;
  return on_live_window(state_, [&](GtkWindow*) -> Result<NativeWindow> {
    auto native = std::make_shared<backend::NativeWindowState>();
    native->window = state;
    return NativeWindow(native);
  });
}

void Window::on_window_event(WindowEventHandler handler) const {
  auto state = state_;
  run_on_main([state, handler = std::move(handler)]() mutable {
    state->listeners.push_back(std::move(handler));
  });
}

NativeWindow::NativeWindow(std::shared_ptr<backend::NativeWindowState> state)
    : state_(std::move(state)) {}

std::optional<NativeButton> NativeWindow::standard_window_button(WindowButton kind) const {
  auto window = state_->window.lock();
  // Only a title bar of our own has buttons that can be hidden one by one.
  if (!window || window->closed || !window->title_bar) return std::nullopt;
  return NativeButton(state_, kind);
}

void NativeWindow::set_alpha_value(double alpha) const {
  auto window = state_->window.lock();
  if (!window || window->closed || !window->window) return;
  // GDK writes the toplevel's opacity as _NET_WM_WINDOW_OPACITY.
  gtk_widget_set_opacity(GTK_WIDGET(window->window.get()), std::clamp(alpha, 0.0, 1.0));
}

NativeButton::NativeButton(std::shared_ptr<backend::NativeWindowState> window, WindowButton kind)
    : window_(std::move(window)), kind_(kind) {}

void NativeButton::set_hidden(bool hidden) const {
  auto window = window_->window.lock();
  if (!window || window->closed || !window->title_bar) return;
  auto& bar = *window->title_bar;
  switch (kind_) {
    case WindowButton::Close:
      bar.close_hidden = hidden;
      break;
    case WindowButton::Minimize:
      bar.minimize_hidden = hidden;
      break;
    case WindowButton::Zoom:
      bar.zoom_hidden = hidden;
      break;
  }
  gtk::apply_title_bar_buttons(*window);
}

}  // namespace platform
