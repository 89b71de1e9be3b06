#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

// The panel's size setting.
enum class WindowSize : uint8_t { Compact = 0, Wide = 1 };

// "compact" or "wide".
std::string_view window_size_text(WindowSize size);

// Exactly "compact" gives compact; "wide" or "full" gives wide; any other text is an error.
platform::Result<WindowSize> window_size_from_text(std::string_view text);

// A string is read as text; an object with exactly one member whose value is null is read as that
// member's name; anything else is an error.
template <class Json>
platform::Result<WindowSize> window_size_from_json(const Json& value) {
  if (value.is_string()) return window_size_from_text(value.template get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return platform::failure("expected an object with exactly one member");
    const auto member = value.begin();
    if (!member.value().is_null()) return platform::failure("expected null as the member's value");
    return window_size_from_text(member.key());
  }
  return platform::failure("invalid type: " + std::string(value.type_name()) +
                           ", expected a size text");
}

// Lets the command bridge read the argument "size"; throws with the reader's message.
void from_json(const nlohmann::ordered_json& value, WindowSize& size);
