#pragma once

// Work on a window from a GLib source of the main loop, done only while the window is there:
// the source holds the window weakly, so a window closed meanwhile is left alone.

#include <glib.h>

#include <memory>

#include "platform/gtk/application.h"

namespace platform::gtk {

using WindowWork = void (*)(const std::shared_ptr<backend::WindowState>&);

namespace window_call_detail {

struct WindowCall {
  std::weak_ptr<backend::WindowState> window;
  WindowWork work;
};

inline gboolean run(gpointer data) {
  const auto& call = *static_cast<WindowCall*>(data);
  if (auto state = call.window.lock(); state && !state->closed) call.work(state);
  return G_SOURCE_REMOVE;
}

inline void drop(gpointer data) {
  std::unique_ptr<WindowCall> owned(static_cast<WindowCall*>(data));
}

}  // namespace window_call_detail

// Once the loop is idle at `priority`; answers the source's id.
inline guint call_when_idle(const std::shared_ptr<backend::WindowState>& window, gint priority,
                            WindowWork work) {
  auto call = std::make_unique<window_call_detail::WindowCall>(
      window_call_detail::WindowCall{window, work});
  return g_idle_add_full(priority, window_call_detail::run, call.release(),
                         window_call_detail::drop);
}

// After `milliseconds`; answers the source's id.
inline guint call_after(const std::shared_ptr<backend::WindowState>& window, guint milliseconds,
                        WindowWork work) {
  auto call = std::make_unique<window_call_detail::WindowCall>(
      window_call_detail::WindowCall{window, work});
  return g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, window_call_detail::run,
                            call.release(), window_call_detail::drop);
}

}  // namespace platform::gtk
