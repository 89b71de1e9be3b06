#pragma once

#include "platform/shell/command_call.h"

// The one command handler of the program. Answers false for a name that is none of its commands;
// the bridge then answers the call with its unknown-command error.
bool command_dispatcher(platform::CommandCall& call);

// The shortcut as the pages show it, written as this platform writes CommandOrControl+Alt+H (a
// Linux keyboard has no Option or Command key).
inline constexpr const char* kShortcutDisplay = "Ctrl+Alt+H";
