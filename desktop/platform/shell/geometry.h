#pragma once

#include <cstdint>
#include <variant>

namespace platform {

// Physical values are device pixels; logical values are pixels before the monitor's scale factor.
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

using Position = std::variant<PhysicalPosition, LogicalPosition>;
using Size = std::variant<PhysicalSize, LogicalSize>;

// A rectangle as an event reports it: position and size each in physical or logical units.
struct Rect {
  Position position;
  Size size;
};

// A monitor as the window queries describe it: the part of the screen that windows may cover, in
// physical pixels, and the number of physical pixels per logical pixel.
struct Monitor {
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

}  // namespace platform
