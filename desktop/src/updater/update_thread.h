#pragma once

#include "platform/shell/shell.h"

// The body of the background update thread.
void run_update_thread(platform::AppHandle app);
