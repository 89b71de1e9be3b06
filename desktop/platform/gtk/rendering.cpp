// The rendering path for the machine. WebKit composites pages with GL. Where the only GL is a
// software renderer such as llvmpipe, that is the slow way: most of a start goes into compiling
// shaders on the CPU, and the web process keeps the GL state's memory. Painting without
// compositing, on the CPU from the start, shows the first page in about half the time with
// about half the web process's memory there. With a GPU, WebKit's own choice stands.
//
// Software-only is read from what the kernel and the environment say, which costs a directory
// listing at start, not GL's start-up: no DRM render node, or only nodes of drivers that render
// nothing, or Mesa told to render in software.

#include "platform/gtk/rendering.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform::gtk {
namespace {

// DRM drivers that give a render node without a GPU behind it.
constexpr std::array<std::string_view, 2> kDriversWithoutGpu{"vgem", "vkms"};

bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

bool says_yes(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return false;
  const std::string_view text(value);
  return text != "0" && text != "false";
}

std::string driver_of(const std::string& node) {
  std::error_code unreadable;
  const auto target =
      std::filesystem::read_symlink("/sys/class/drm/" + node + "/device/driver", unreadable);
  return unreadable ? std::string() : target.filename().string();
}

std::vector<std::string> render_node_drivers() {
  std::vector<std::string> drivers;
  std::error_code unreadable;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", unreadable)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("renderD")) drivers.push_back(driver_of(name));
  }
  return drivers;
}

bool renders_on_a_gpu(const std::string& driver) {
  for (const auto without : kDriversWithoutGpu) {
    if (driver == without) return false;
  }
  return true;
}

}  // namespace

GraphicsFacts read_graphics_facts() {
  GraphicsFacts facts;
  facts.render_node_drivers = render_node_drivers();
  facts.software_gl_forced = says_yes("LIBGL_ALWAYS_SOFTWARE");
  facts.compositing_chosen_by_user = set_in_environment("WEBKIT_DISABLE_COMPOSITING_MODE") ||
                                     set_in_environment("WEBKIT_FORCE_COMPOSITING_MODE");
  return facts;
}

RenderingPath choose_rendering_path(const GraphicsFacts& facts) {
  if (facts.compositing_chosen_by_user) return RenderingPath::WebKitDefault;
  if (facts.software_gl_forced) return RenderingPath::Unaccelerated;
  for (const auto& driver : facts.render_node_drivers) {
    if (renders_on_a_gpu(driver)) return RenderingPath::WebKitDefault;
  }
  return RenderingPath::Unaccelerated;
}

GObjectPtr<WebKitSettings> make_web_settings(RenderingPath path) {
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  if (path == RenderingPath::Unaccelerated) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

}  // namespace platform::gtk
