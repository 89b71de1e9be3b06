#pragma once

// Key combinations in GDK's terms: the key symbol and modifier mask of a Shortcut, for the
// accelerator labels of menus and for keybinder's grabs.

#include <gdk/gdk.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/shortcut.h"

namespace platform::gtk {

// The key symbol of a key name as Shortcut writes it ("H", ",", "F5", "PageUp"), or none.
std::optional<guint> keyval_of(std::string_view key);

GdkModifierType modifier_mask_of(uint8_t modifiers);

struct GdkAccelerator {
  guint keyval = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

Result<GdkAccelerator> gdk_accelerator_of(const Shortcut& shortcut);

// The accelerator text that keybinder (and gtk_accelerator_parse) reads, e.g. "<Ctrl><Alt>h".
Result<std::string> keybinder_accelerator_of(const Shortcut& shortcut);

}  // namespace platform::gtk
