#pragma once

#include "platform/shell/shell.h"

// Takes the waiting update, verifies it once more, installs it over the bundle and restarts the
// program from the new one. With nothing waiting it does nothing; a failure is printed, and the
// update is dropped with the bundle left as it was.
void install_pending_update(const platform::AppHandle& app);
