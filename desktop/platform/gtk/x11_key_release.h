#pragma once

// Key releases that reach the root window, which is where the release of a grabbed key goes.
// Kept apart because Xlib's macros (Status, Window) clash with the layer's names.

#include <glib.h>

#include <functional>

namespace platform::gtk {

// Calls `on_release` with the key code of every key release on the root window, on the main
// thread, from now on. Call once, on the main thread.
void watch_root_key_releases(std::function<void(guint keycode)> on_release);

}  // namespace platform::gtk
