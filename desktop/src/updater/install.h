#pragma once

#include "platform/shell/shell.h"

// Takes the waiting update, verifies and installs it, and restarts the program. With nothing
// waiting it does nothing.
void install_pending_update(const platform::AppHandle& app);
