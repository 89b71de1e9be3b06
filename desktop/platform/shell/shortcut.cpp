/*
 * Converts shortcut text into a modifier mask plus one key name, and back into text. The parser
 * cuts the text at plus signs and offers each part to the modifier table first, then to the key
 * lookup, ignoring case in both. Aliases collapse to one spelling, so texts written differently
 * can compare equal as Shortcut values.
 */
#include "platform/shell/shortcut.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<uint8_t> modifier_named(std::string_view token) {
  static const std::array<std::pair<std::string_view, uint8_t>, 14> kModifiers{{
      // "Command" stands for the Control key on this platform when paired with "Control".
      {"commandorcontrol", kControl},
      {"commandorctrl", kControl},
      {"cmdorcontrol", kControl},
      {"cmdorctrl", kControl},
      {"control", kControl},
      {"ctrl", kControl},
      {"alt", kAlt},
      {"option", kAlt},
      {"shift", kShift},
      {"super", kSuper},
      {"meta", kSuper},
      {"command", kSuper},
      {"cmd", kSuper},
      {"win", kSuper},
  }};
  const std::string name = lower(token);
  for (const auto& [text, modifier] : kModifiers) {
    if (name == text) return modifier;
  }
  return std::nullopt;
}

std::optional<std::string> key_named(std::string_view token) {
  if (token.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(token[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    // The plus sign is absent because parse_shortcut uses it as the separator.
    if (std::string_view(",.;'/\\[]-=`").find(static_cast<char>(c)) != std::string_view::npos) {
      return std::string(token);
    }
    return std::nullopt;
  }
  const std::string name = lower(token);
  // A lone "f" was already taken as a letter key above, so at least one digit follows here. "f05"
  // becomes "F5", while "f25" is refused.
  if (name.size() >= 2 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
    return std::nullopt;
  }
  static const std::array<std::pair<std::string_view, std::string_view>, 17> kNamedKeys{{
      {"space", "Space"},
      {"enter", "Enter"},
      {"return", "Enter"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "Backspace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
  }};
  for (const auto& [text, key] : kNamedKeys) {
    if (name == text) return std::string(key);
  }
  return std::nullopt;
}

}  // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  bool have_key = false;
  size_t start = 0;
  // The bound includes text.size() so that a trailing plus is caught: after "Ctrl+" start is 5,
  // equal to the size, and the empty part is refused. Empty text fails the same way.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    const std::string_view token = text.substr(start, plus - start);
    if (token.empty()) return failure("empty part in shortcut \"" + std::string(text) + "\"");
    // Tested before the lookup, so both "H+Ctrl" and "H+J" are refused.
    if (have_key) return failure("the key must come last in \"" + std::string(text) + "\"");
    if (auto modifier = modifier_named(token)) {
      // Modifiers are OR-ed together, so repeating one changes nothing.
      shortcut.modifiers |= *modifier;
    } else if (auto key = key_named(token)) {
      shortcut.key = *key;
      have_key = true;
    } else {
      return failure("unknown key \"" + std::string(token) + "\" in shortcut \"" +
                     std::string(text) + "\"");
    }
    start = plus + 1;
  }
  // Reached when every part was a modifier, as in "Ctrl+Alt".
  if (!have_key) return failure("no key in shortcut \"" + std::string(text) + "\"");
  return shortcut;
}

// Writes modifiers in a fixed order whatever order was parsed: "shift+ctrl+h" comes back as
// "Control+Shift+H", which parses to an equal Shortcut.
std::string to_string(const Shortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers & kControl) text += "Control+";
  if (shortcut.modifiers & kAlt) text += "Alt+";
  if (shortcut.modifiers & kShift) text += "Shift+";
  if (shortcut.modifiers & kSuper) text += "Super+";
  return text + shortcut.key;
}

}  // namespace platform
