#include "platform/gtk/template_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace platform::gtk {
namespace {

uint8_t to_byte(double channel) {
  return static_cast<uint8_t>(std::lround(std::clamp(channel, 0.0, 1.0) * 255.0));
}

// Relative luminance, on the sRGB values as they are (precise enough to tell light from dark).
double luminance(const GdkRGBA& colour) {
  return 0.2126 * colour.red + 0.7152 * colour.green + 0.0722 * colour.blue;
}

}  // namespace

Result<OwnedObject<GdkPixbuf>> pixbuf_of(const Image& image, std::optional<Rgb> tint) {
  if (image.width == 0 || image.height == 0) return failure("the tray image has no pixels");
  if (image.width > 4096 || image.height > 4096) return failure("the tray image is too large");
  if (image.rgba.size() != size_t{image.width} * image.height * 4) {
    return failure("the tray image holds " + std::to_string(image.rgba.size()) +
                   " bytes, not 4 for each of its " + std::to_string(image.width) + " x " +
                   std::to_string(image.height) + " pixels");
  }
  OwnedObject<GdkPixbuf> pixbuf(gdk_pixbuf_new(
      GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height)));
  if (!pixbuf) return failure("out of memory for the tray image");
  const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* from = image.rgba.data() + size_t{y} * image.width * 4;
    guchar* to = pixels + y * stride;
    std::memcpy(to, from, size_t{image.width} * 4);
    if (!tint) continue;
    for (uint32_t x = 0; x < image.width; ++x) {
      to[x * 4] = tint->red;
      to[x * 4 + 1] = tint->green;
      to[x * 4 + 2] = tint->blue;
    }
  }
  return pixbuf;
}

Rgb template_colour(std::optional<Rgb> tray_foreground, std::optional<GdkRGBA> theme_colour) {
  if (tray_foreground) return *tray_foreground;
  if (theme_colour && luminance(*theme_colour) >= 0.5) {
    return {to_byte(theme_colour->red), to_byte(theme_colour->green), to_byte(theme_colour->blue)};
  }
  return kLightTemplateColour;
}

}  // namespace platform::gtk
