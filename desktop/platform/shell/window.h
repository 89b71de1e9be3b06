#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/shell/geometry.h"
#include "platform/url/url.h"

namespace platform {

class AppHandle;

namespace backend {
struct WindowState;
struct NativeWindowState;
}  // namespace backend

// The look of a window's title bar. Transparent keeps the bar but lets the content run under it.
enum class TitleBarStyle { Visible, Transparent };

// A translucent material behind the whole window (the sidebar look), painted by the layer.
enum class WindowEffect { Sidebar };

// Whether a person's action (a click, a key) led to a navigation or a new-window request, as the
// engine tells it, or the page went there by itself.
enum class NavigationCause { UserAction, Page };

// What a page asked for when it tried to open a new window.
struct NewWindowFeatures {
  std::optional<LogicalPosition> position{};
  std::optional<LogicalSize> size{};
  NavigationCause cause = NavigationCause::Page;
};

enum class NewWindowVerdict { Deny };

// Asked before every navigation of the window's webview; false stops it.
using NavigationHandler = std::function<bool(const Url& target, NavigationCause cause)>;
// Asked for every request of a page to open a window; no window is ever created on a denial.
using NewWindowHandler =
    std::function<NewWindowVerdict(const Url& target, const NewWindowFeatures& features)>;

struct WindowOptions {
  std::string label;
  Url url = Url::parse("about:blank").value();
  std::string title{};
  LogicalSize inner_size{800, 600};
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool visible = true;
  bool decorations = true;
  TitleBarStyle title_bar = TitleBarStyle::Visible;
  bool hidden_title = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool transparent = false;
  std::optional<WindowEffect> effect{};
  bool shadow = true;
  bool focused = true;
  bool centered = false;
  NavigationHandler on_navigation{};
  NewWindowHandler on_new_window{};
};

// A window event as the handlers see it. A close request may be prevented by any handler.
class WindowEvent {
 public:
  enum class Kind { CloseRequested, FocusChanged, Other };

  static WindowEvent close_requested() { return WindowEvent(Kind::CloseRequested, false); }
  static WindowEvent focus_changed(bool focused) {
    return WindowEvent(Kind::FocusChanged, focused);
  }
  static WindowEvent other() { return WindowEvent(Kind::Other, false); }

  Kind kind() const { return kind_; }
  bool focused() const { return focused_; }
  void prevent_close() const { *close_prevented_ = true; }
  bool close_prevented() const { return *close_prevented_; }

 private:
  WindowEvent(Kind kind, bool focused)
      : kind_(kind), focused_(focused), close_prevented_(std::make_shared<bool>(false)) {}
  Kind kind_;
  bool focused_;
  std::shared_ptr<bool> close_prevented_;
};

using WindowEventHandler = std::function<void(const WindowEvent& event)>;

// The standard buttons of a title bar.
enum class WindowButton { Close = 0, Minimize = 1, Zoom = 2 };

class NativeButton {
 public:
  explicit NativeButton(std::shared_ptr<backend::NativeWindowState> window, WindowButton kind);
  void set_hidden(bool hidden) const;

 private:
  std::shared_ptr<backend::NativeWindowState> window_;
  WindowButton kind_;
};

// The toolkit's own window. Only to be used on the main thread.
class NativeWindow {
 public:
  explicit NativeWindow(std::shared_ptr<backend::NativeWindowState> state);
  std::optional<NativeButton> standard_window_button(WindowButton kind) const;
  void set_alpha_value(double alpha) const;

 private:
  std::shared_ptr<backend::NativeWindowState> state_;
};

// A webview window. Every operation is a request to the main thread: on the main thread it runs
// at once; from any other thread it is queued in order, and queries wait for their answer.
class Window {
 public:
  explicit Window(std::shared_ptr<backend::WindowState> state);

  const std::string& label() const;

  Status show() const;
  Status hide() const;
  Status set_focus() const;
  Status unminimize() const;
  Status close() const;
  Status set_inner_size(const Size& size) const;
  Status set_position(const PhysicalPosition& position) const;
  Status navigate(const Url& url) const;

  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<std::optional<Monitor>> current_monitor() const;
  Result<NativeWindow> native_window() const;

  void on_window_event(WindowEventHandler handler) const;

 private:
  std::shared_ptr<backend::WindowState> state_;
};

}  // namespace platform
