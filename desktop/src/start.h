#pragma once

#include <string>
#include <vector>

#include "platform/shell/shell.h"

// The program's entry point: builds the application and runs it. Returns the exit code.
int start_application();

// The program's registrations: its components, managed values, command handler and setup hook.
// The unit tests build their application from these too, so a missing one fails there first.
platform::Builder program_builder();

// A later launch of the program: show the panel with focus; its arguments make no difference. A
// launch that arrives before setup has run changes nothing.
void on_second_instance(const platform::AppHandle& app, std::vector<std::string> arguments,
                        std::string working_folder);
