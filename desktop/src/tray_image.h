#pragma once

#include <cstdint>
#include <span>

// The tray image, a 44 by 44 PNG file embedded when the program is built; only its alpha channel
// is drawn.
std::span<const uint8_t> tray_image_png();
