#pragma once

#include "platform/shell/shell.h"

// The setup hook: turns the bare application into the running tray program. Called once, on the
// main thread, before any user event.
platform::Status setup_app(const platform::AppHandle& app);
