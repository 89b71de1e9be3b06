/*
 * Parses shortcut texts into a modifier mask and a key name, writes them back in one canonical
 * spelling, and checks that malformed texts give a non-empty error.
 */
#include "platform/shell/shortcut.h"

#include <gtest/gtest.h>

namespace {

using platform::kAlt;
using platform::kControl;
using platform::kShift;
using platform::kSuper;

TEST(ParseShortcut, AcceptedTexts) {
  struct Case {
    const char* text;
    uint8_t modifiers;
    const char* key;
    const char* written;
  };
  // Aliases and letter case are normalised: "cmdorctrl+alt+h" comes back as "Control+Alt+H", and
  // "Option+Return" as "Alt+Enter".
  const Case cases[] = {
      {"CommandOrControl+Alt+H", kControl | kAlt, "H", "Control+Alt+H"},
      {"CommandOrControl+,", kControl, ",", "Control+,"},
      {"cmdorctrl+alt+h", kControl | kAlt, "H", "Control+Alt+H"},
      {"Shift+Super+F12", kShift | kSuper, "F12", "Shift+Super+F12"},
      {"Ctrl+Space", kControl, "Space", "Control+Space"},
      {"Option+Return", kAlt, "Enter", "Alt+Enter"},
      {"7", 0, "7", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto shortcut = platform::parse_shortcut(c.text);
    ASSERT_TRUE(shortcut) << shortcut.error();
    EXPECT_EQ(shortcut->modifiers, c.modifiers);
    EXPECT_EQ(shortcut->key, c.key);
    EXPECT_EQ(platform::to_string(*shortcut), c.written);
  }
}

TEST(ParseShortcut, RefusedTexts) {
  // Modifiers must come before a single key, so "H+Ctrl" and "Ctrl+H+J" fail, and so do "F0" and
  // "F25" although F12 is accepted above.
  for (const char* text : {"", "+", "Ctrl+", "Ctrl+Alt", "H+Ctrl", "Ctrl+H+J", "Hyper+H", "F0",
                           "F25", "Ctrl++", "Ctrl+é"}) {
    SCOPED_TRACE(text);
    auto shortcut = platform::parse_shortcut(text);
    ASSERT_FALSE(shortcut);
    EXPECT_FALSE(shortcut.error().empty());
  }
}

}  // namespace
