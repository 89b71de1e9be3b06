#include "platform/gtk/x11_key_release.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <utility>

namespace platform::gtk {
namespace {

// For the whole run of the program, as the root window's filter is.
std::function<void(guint)>& release_listener() {
  static std::function<void(guint)> listener;
  return listener;
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type == KeyRelease && release_listener()) release_listener()(event->xkey.keycode);
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void watch_root_key_releases(std::function<void(guint keycode)> on_release) {
  release_listener() = std::move(on_release);
  gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, nullptr);
}

}  // namespace platform::gtk
