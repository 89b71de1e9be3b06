/*
 * Turns a Shortcut into the forms GDK and keybinder take. A key name is first mapped to an X
 * symbol name, which GDK then resolves to a key symbol; both accelerator builders go through that
 * lookup, so they refuse the same keys with the same message. Modifiers are translated separately,
 * into a mask for one builder and into text for the other.
 */
#include "platform/gtk/keys.h"

#include <array>
#include <cctype>
#include <utility>

namespace platform::gtk {
namespace {

// Key names of Shortcut that differ from the X key symbol names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kSymbolNames{{
    {",", "comma"},        {".", "period"},
    {";", "semicolon"},    {"'", "apostrophe"},
    {"/", "slash"},        {"\\", "backslash"},
    {"[", "bracketleft"},  {"]", "bracketright"},
    {"-", "minus"},        {"=", "equal"},
    {"`", "grave"},        {"Space", "space"},
    {"Enter", "Return"},   {"Tab", "Tab"},
    {"Escape", "Escape"},  {"Backspace", "BackSpace"},
    {"Delete", "Delete"},  {"Insert", "Insert"},
    {"Home", "Home"},      {"End", "End"},
    {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"},
    {"Up", "Up"},          {"Down", "Down"},
    {"Left", "Left"},      {"Right", "Right"},
}};

// The table is searched first, with exact case: "PageUp" gives "Page_Up", while "pageup" matches
// no rule and gives none.
std::optional<std::string> symbol_name_of(std::string_view key) {
  for (const auto& [name, symbol] : kSymbolNames) {
    if (key == name) return std::string(symbol);
  }
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    // Letters are grabbed and shown by their lower-case symbol: the upper-case one means Shift.
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  // Only the first letter is checked, so "F5" and "Foo" both pass; keyval_of drops names GDK does
  // not know. A lone "F" has already become "f" above.
  if (key.size() >= 2 && key[0] == 'F') return std::string(key);
  return std::nullopt;
}

}  // namespace

std::optional<guint> keyval_of(std::string_view key) {
  const auto name = symbol_name_of(key);
  if (!name) return std::nullopt;
  // GDK answers GDK_KEY_VoidSymbol for an unknown name, which must not pass for a real key.
  const guint keyval = gdk_keyval_from_name(name->c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return std::nullopt;
  return keyval;
}

GdkModifierType modifier_mask_of(uint8_t modifiers) {
  guint mask = 0;
  if (modifiers & kShift) mask |= GDK_SHIFT_MASK;
  if (modifiers & kControl) mask |= GDK_CONTROL_MASK;
  if (modifiers & kAlt) mask |= GDK_MOD1_MASK;
  if (modifiers & kSuper) mask |= GDK_SUPER_MASK;
  return GdkModifierType(mask);
}

Result<GdkAccelerator> gdk_accelerator_of(const Shortcut& shortcut) {
  const auto keyval = keyval_of(shortcut.key);
  if (!keyval) return failure("the key \"" + shortcut.key + "\" has no key symbol here");
  return GdkAccelerator{*keyval, modifier_mask_of(shortcut.modifiers)};
}

Result<std::string> keybinder_accelerator_of(const Shortcut& shortcut) {
  const auto keyval = keyval_of(shortcut.key);
  if (!keyval) return failure("the key \"" + shortcut.key + "\" has no key symbol here");
  std::string text;
  if (shortcut.modifiers & kControl) text += "<Ctrl>";
  if (shortcut.modifiers & kAlt) text += "<Alt>";
  if (shortcut.modifiers & kShift) text += "<Shift>";
  if (shortcut.modifiers & kSuper) text += "<Super>";
  // The symbol's own name is written, not the Shortcut's: Shift with "," becomes "<Shift>comma".
  return text + gdk_keyval_name(*keyval);
}

}  // namespace platform::gtk
