/*
 * Converts the size setting to and from its text; "full" is read as Wide but written back as
 * "wide", so that spelling does not survive a round trip.
 */
#include "window_size.h"

#include <stdexcept>

std::string_view window_size_text(WindowSize size) {
  return size == WindowSize::Wide ? "wide" : "compact";
}

platform::Result<WindowSize> window_size_from_text(std::string_view text) {
  if (text == "compact") return WindowSize::Compact;
  if (text == "wide" || text == "full") return WindowSize::Wide;
  return platform::failure("unknown size \"" + std::string(text) +
                           "\": expected \"compact\", \"full\" or \"wide\"");
}

// The size is assigned only after a successful read, so a throw leaves it unchanged.
void from_json(const nlohmann::ordered_json& value, WindowSize& size) {
  auto read = window_size_from_json(value);
  if (!read) throw std::invalid_argument(read.error());
  size = *read;
}
