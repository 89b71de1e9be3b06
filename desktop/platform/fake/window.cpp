// Windows of the in-memory shell: each request is recorded as "<label>.<operation>".

#include "platform/shell/window.h"

#include <cstdio>

#include "platform/fake/fake_backend.h"

namespace platform {
namespace {

// Stands in for real windows: a request becomes a line of text handed to the application's
// perform, and its status decides whether the in-memory WindowState changes. Window methods first
// take the application's lock through Locked, then call perform, then update or read the state, so
// a refused request leaves the state as it was. The application is reached through a weak pointer,
// and once it has ended requests fail instead of keeping it alive. NativeWindow and NativeButton
// reach their window through a weak pointer too, and do nothing when it is gone.
std::shared_ptr<backend::Application> owner(const backend::WindowState& window) {
  return window.app.lock();
}

// Holds the application's lock for the whole request, so that a request and the state it
// changes are one step for every other thread.
class Locked {
 public:
  // With the application gone there is no mutex to take: lock_ stays empty and the perform that
  // follows returns the failure.
  explicit Locked(const backend::WindowState& window) : app_(owner(window)) {
    if (app_) lock_ = std::unique_lock(app_->mutex);
  }

 private:
  // Declared before lock_, so it is destroyed after it: the mutex is unlocked while this pointer
  // still keeps its application alive.
  std::shared_ptr<backend::Application> app_;
  std::unique_lock<std::recursive_mutex> lock_;
};

// For a window labelled "main", the operation "show" is passed on as "main.show".
Status perform(backend::WindowState& window, const std::string& operation) {
  auto app = owner(window);
  if (!app) return failure("the application has ended");
  return app->perform(window.options.label + "." + operation);
}

// The unit is part of the text, so a physical 800x600 and a logical 800x600 give different
// records.
std::string describe(const Size& size) {
  if (const auto* physical = std::get_if<PhysicalSize>(&size)) {
    return "physical " + std::to_string(physical->width) + "x" + std::to_string(physical->height);
  }
  const auto& logical = std::get<LogicalSize>(size);
  char text[64];
  // %g drops trailing zeros and keeps six significant digits: 800.0 by 600.5 gives "logical
  // 800x600.5".
  std::snprintf(text, sizeof text, "logical %gx%g", logical.width, logical.height);
  return text;
}

}  // namespace

Window::Window(std::shared_ptr<backend::WindowState> state) : state_(std::move(state)) {}

const std::string& Window::label() const {
  return state_->options.label;
}

Status Window::show() const {
  Locked locked(*state_);
  auto status = perform(*state_, "show");
  // The comma joins both assignments under the one condition. Focus is left alone; set_focus is
  // what sets it.
  if (status) state_->visible = true, state_->minimized = false;
  return status;
}

// Takes the focus and reports nothing, as the real shell's hide does.
Status Window::hide() const {
  Locked locked(*state_);
  auto status = perform(*state_, "hide");
  if (status) state_->visible = false, state_->focused = false;
  return status;
}

Status Window::set_focus() const {
  Locked locked(*state_);
  auto status = perform(*state_, "set_focus");
  if (status) state_->focused = true;
  return status;
}

Status Window::unminimize() const {
  Locked locked(*state_);
  auto status = perform(*state_, "unminimize");
  if (status) state_->minimized = false;
  return status;
}

Status Window::close() const {
  Locked locked(*state_);
  auto status = perform(*state_, "close");
  if (status) state_->closed = true, state_->visible = false, state_->focused = false;
  return status;
}

Status Window::set_inner_size(const Size& size) const {
  Locked locked(*state_);
  // Only the text carries the size; nothing in the window's state changes.
  return perform(*state_, "set_inner_size " + describe(size));
}

Status Window::set_position(const PhysicalPosition& position) const {
  Locked locked(*state_);
  return perform(*state_,
                 "set_position " + std::to_string(position.x) + "," + std::to_string(position.y));
}

Status Window::navigate(const Url& url) const {
  Locked locked(*state_);
  auto status = perform(*state_, "navigate " + url.href());
  if (status) state_->url = url;
  return status;
}

Result<bool> Window::is_visible() const {
  Locked locked(*state_);
  // Queries are recorded like other requests and can fail, so the caller gets an error rather than
  // a stale value.
  if (auto status = perform(*state_, "is_visible"); !status)
    return failure(std::move(status).error());
  return state_->visible;
}

Result<bool> Window::is_focused() const {
  Locked locked(*state_);
  if (auto status = perform(*state_, "is_focused"); !status)
    return failure(std::move(status).error());
  return state_->focused;
}

Result<std::optional<Monitor>> Window::current_monitor() const {
  Locked locked(*state_);
  if (auto status = perform(*state_, "current_monitor"); !status) {
    return failure(std::move(status).error());
  }
  // A successful answer may still hold no monitor, which differs from the failure above.
  return state_->current_monitor;
}

Result<NativeWindow> Window::native_window() const {
  Locked locked(*state_);
  if (auto status = perform(*state_, "native_window"); !status) {
    return failure(std::move(status).error());
  }
  auto native = std::make_shared<backend::NativeWindowState>();
  native->window = state_;
  native->app = owner(*state_);
  return NativeWindow(native);
}

void Window::on_window_event(WindowEventHandler handler) const {
  Locked locked(*state_);
  // The handler is kept only if the request succeeds; otherwise it is dropped, and the caller is
  // not told.
  if (perform(*state_, "on_window_event")) state_->listeners.push_back(std::move(handler));
}

NativeWindow::NativeWindow(std::shared_ptr<backend::NativeWindowState> state)
    : state_(std::move(state)) {}

// Empty both when the window is gone and when the request fails; the caller cannot tell which.
std::optional<NativeButton> NativeWindow::standard_window_button(WindowButton kind) const {
  auto window = state_->window.lock();
  if (!window) return std::nullopt;
  const std::string name = "standard_window_button " + std::to_string(static_cast<int>(kind));
  if (!perform(*window, name)) return std::nullopt;
  // The button shares this native state, so it stays usable after the NativeWindow object is
  // destroyed.
  return NativeButton(state_, kind);
}

void NativeWindow::set_alpha_value(double alpha) const {
  if (auto window = state_->window.lock()) {
    char text[48];
    std::snprintf(text, sizeof text, "set_alpha_value %g", alpha);
    perform(*window, text);
  }
}

NativeButton::NativeButton(std::shared_ptr<backend::NativeWindowState> window, WindowButton kind)
    : window_(std::move(window)), kind_(kind) {}

void NativeButton::set_hidden(bool hidden) const {
  if (auto window = window_->window.lock()) {
    // For a kind whose value is 1, hiding records "button 1 hidden" after the window's label and
    // dot.
    perform(*window,
            "button " + std::to_string(static_cast<int>(kind_)) + (hidden ? " hidden" : " shown"));
  }
}

}  // namespace platform
