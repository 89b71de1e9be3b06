#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace platform {

class AppHandle;

enum Modifier : uint8_t {
  kShift = 1 << 0,
  kControl = 1 << 1,
  kAlt = 1 << 2,
  kSuper = 1 << 3,
};

// A key combination. `key` is the key's name as written ("H", ",", "F5", "Space").
struct Shortcut {
  uint8_t modifiers = 0;
  std::string key;
  bool operator==(const Shortcut&) const = default;
};

// Reads texts such as "CommandOrControl+Alt+H" or "CommandOrControl+,". "CommandOrControl" is the
// Control key on this platform.
Result<Shortcut> parse_shortcut(std::string_view text);
std::string to_string(const Shortcut& shortcut);

enum class ShortcutState { Pressed, Released };

using ShortcutHandler =
    std::function<void(const AppHandle& app, const Shortcut& shortcut, ShortcutState state)>;

// Registers the combination system-wide; a combination that another program holds is an error.
Status register_global_shortcut(const AppHandle& app, const Shortcut& shortcut,
                                ShortcutHandler handler);

}  // namespace platform
