#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/result.h"

namespace platform {

// 8-bit RGBA pixels, rows from the top.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

Result<Image> decode_png(std::span<const uint8_t> png);

}  // namespace platform
