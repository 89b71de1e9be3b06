#pragma once

// Turning the tray image into what the tray shows: a pixbuf of the RGBA pixels, or for a template
// image the alpha channel alone, painted in one colour that suits the tray.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <cstdint>
#include <optional>

#include "platform/base/glib_handle.h"
#include "platform/base/result.h"
#include "platform/shell/image.h"

namespace platform::gtk {

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// Drawn on a dark tray, or where nothing is known of the tray: most trays that still embed
// icons are dark panels.
inline constexpr Rgb kLightTemplateColour{0xf2, 0xf2, 0xf2};
// Drawn on a light tray.
inline constexpr Rgb kDarkTemplateColour{0x2e, 0x34, 0x36};

// The pixels as a pixbuf; with a tint, every pixel takes that colour and keeps its own alpha.
Result<GObjectPtr<GdkPixbuf>> pixbuf_of(const Image& image, std::optional<Rgb> tint);

// What is known of the tray when a template image is drawn.
struct TrayLook {
  std::optional<Rgb> published_foreground;     // _NET_SYSTEM_TRAY_COLORS
  std::optional<GdkRGBA> theme_colour;         // the text colour of the icon's style
  std::optional<double> background_luminance;  // 0 black to 1 white, read around the icon
};

// The foreground that the tray publishes; else the theme's colour when it stands out from the
// tray's background (or, with the background unknown, when it is a light colour); else the
// light or the dark colour, whichever stands out from the background.
Rgb template_colour(const TrayLook& look);

// Relative luminance of an sRGB colour, 0 to 1 (precise enough to tell light from dark).
double luminance_of(double red, double green, double blue);

}  // namespace platform::gtk
