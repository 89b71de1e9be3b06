#pragma once

#include <expected>
#include <string>
#include <utility>

namespace platform {

// Failures cross the layer boundary as values that carry a text for people.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

// A new failure, and also the one way to pass on the failure of a result of another type:
//   if (!parsed) return failure(std::move(parsed).error());
// A result of the function's own type is returned as it is.
inline std::unexpected<std::string> failure(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace platform
