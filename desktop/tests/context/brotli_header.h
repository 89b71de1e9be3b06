#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The window size that a brotli stream header declares (RFC 7932, section 9.1), or nothing for a
// header that is not one of the standard format.
inline std::optional<int> brotli_window_bits(std::span<const uint8_t> stream) {
  if (stream.empty()) return std::nullopt;
  uint32_t bits = stream[0] | (stream.size() > 1 ? stream[1] << 8 : 0);
  const auto take = [&bits](int count) {
    const uint32_t value = bits & ((1u << count) - 1);
    bits >>= count;
    return value;
  };
  if (take(1) == 0) return 16;
  if (const auto n = take(3); n != 0) return 17 + static_cast<int>(n);
  const auto m = take(3);
  if (m == 1) return std::nullopt;  // the large-window extension, not a standard stream
  return m == 0 ? 17 : 8 + static_cast<int>(m);
}
