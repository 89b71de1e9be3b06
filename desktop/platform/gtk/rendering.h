#pragma once

// How WebKit draws the pages on this machine, chosen once per process before any web process
// starts.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/base/glib_handle.h"

namespace platform::gtk {

// What the choice rests on: things that can be read without starting GL.
struct GraphicsFacts {
  // The kernel driver behind each DRM render node (/dev/dri/renderD*), "" when unknown.
  std::vector<std::string> render_node_drivers;
  // Mesa was told to render in software (LIBGL_ALWAYS_SOFTWARE).
  bool software_gl_forced = false;
  // The user chose WebKit's compositing (WEBKIT_DISABLE_COMPOSITING_MODE or
  // WEBKIT_FORCE_COMPOSITING_MODE); WebKit honours that by itself.
  bool compositing_chosen_by_user = false;
};

enum class RenderingPath {
  // WebKit's own: composited with GL.
  WebKitDefault,
  // Hardware acceleration off: pages painted on the CPU, no GL in the web process's drawing.
  Unaccelerated,
};

GraphicsFacts read_graphics_facts();
RenderingPath choose_rendering_path(const GraphicsFacts& facts);

// The settings that every webview of the application is made with.
GObjectPtr<WebKitSettings> make_web_settings(RenderingPath path);

}  // namespace platform::gtk
