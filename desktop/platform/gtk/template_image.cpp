/*
 * Builds the pixbuf for a tray image and picks the one colour for a template image. The caller
 * passes what template_colour returns to pixbuf_of as the tint, or no tint to keep the image's own
 * colours. Bad dimensions, a wrong byte count or a failed allocation come back as a failure.
 */
#include "platform/gtk/template_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace platform::gtk {
namespace {

// Rounds to the nearest step, so 0.5 gives 128; the clamp keeps out-of-range channels from
// wrapping in the cast.
uint8_t to_byte(double channel) {
  return static_cast<uint8_t>(std::lround(std::clamp(channel, 0.0, 1.0) * 255.0));
}

}  // namespace

Result<GObjectPtr<GdkPixbuf>> pixbuf_of(const Image& image, std::optional<Rgb> tint) {
  if (image.width == 0 || image.height == 0) return failure("the tray image has no pixels");
  if (image.width > 4096 || image.height > 4096) return failure("the tray image is too large");
  // The row copies below do no bounds check and rely on this exact count: 22 x 22 pixels need 1936
  // bytes.
  if (image.rgba.size() != size_t{image.width} * image.height * 4) {
    return failure("the tray image holds " + std::to_string(image.rgba.size()) +
                   " bytes, not 4 for each of its " + std::to_string(image.width) + " x " +
                   std::to_string(image.height) + " pixels");
  }
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(
      GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height)));
  if (!pixbuf) return failure("out of memory for the tray image");
  // Pixbuf rows may be padded beyond width * 4 bytes, so each row is copied on its own.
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

double luminance_of(double red, double green, double blue) {
  return 0.2126 * red + 0.7152 * green + 0.0722 * blue;
}

Rgb template_colour(const TrayLook& look) {
  if (look.published_foreground) return *look.published_foreground;
  // Contrast enough to read a small icon; the two fallback colours differ from any background
  // by at least half of this on one side.
  constexpr double kEnoughContrast = 0.4;
  if (look.theme_colour) {
    const GdkRGBA& theme = *look.theme_colour;
    const double theme_luminance = luminance_of(theme.red, theme.green, theme.blue);
    // A theme luminance of 0.6 on a background of 0.3 differs by only 0.3, so the light fallback
    // is used.
    const bool stands_out =
        look.background_luminance
            ? std::abs(theme_luminance - *look.background_luminance) >= kEnoughContrast
            : theme_luminance >= 0.5;
    if (stands_out) return {to_byte(theme.red), to_byte(theme.green), to_byte(theme.blue)};
  }
  if (look.background_luminance && *look.background_luminance >= 0.5) return kDarkTemplateColour;
  return kLightTemplateColour;
}

}  // namespace platform::gtk
