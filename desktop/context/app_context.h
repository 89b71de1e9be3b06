#pragma once

#include "platform/shell/context.h"

// The program's built-in context; the shell builds the application from it and owns it.
using AppContext = platform::Context;

// Assembles the context from the program's constants and the given asset table; the result is the
// same on every start. The global scripts are the shell's and are not set here.
AppContext build_app_context(platform::AssetTable assets);

// The body of the start-up thread that builds the context (run on a thread with an 8 MiB stack).
AppContext build_context_thread(platform::AssetTable assets);
