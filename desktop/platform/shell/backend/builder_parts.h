#pragma once

// What a Builder collects before a backend builds the application from it.

#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace platform::backend {

struct BuilderParts {
  std::vector<std::string> components;  // in the order they were registered
  SecondInstanceHandler on_second_instance;
  CommandHandler command_handler;
  SetupHook setup;
};

}  // namespace platform::backend
