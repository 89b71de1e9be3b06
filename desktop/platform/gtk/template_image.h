#pragma once

// Turning the tray image into what the tray shows: a pixbuf of the RGBA pixels, or for a template
// image the alpha channel alone, painted in one colour that suits the tray.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <cstdint>
#include <optional>

#include "platform/gtk/owned_object.h"
#include "platform/image.h"
#include "platform/result.h"

namespace platform::gtk {

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// Drawn when neither the tray nor the theme gives a colour that is known to suit a dark tray,
// which most trays that still embed icons are.
inline constexpr Rgb kLightTemplateColour{0xf2, 0xf2, 0xf2};

// The pixels as a pixbuf; with a tint, every pixel takes that colour and keeps its own alpha.
Result<OwnedObject<GdkPixbuf>> pixbuf_of(const Image& image, std::optional<Rgb> tint);

// The colour of a template image: the foreground colour that the tray publishes, else the
// theme's text colour when it is a light one (a dark theme), else the light colour.
Rgb template_colour(std::optional<Rgb> tray_foreground, std::optional<GdkRGBA> theme_colour);

}  // namespace platform::gtk
