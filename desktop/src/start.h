#pragma once

#include <string>
#include <vector>

#include "platform/shell/shell.h"

// The program's entry point: builds the application and runs it. Returns the exit code.
int start_application();

// A later launch of the program: show the panel with focus; its arguments make no difference. A
// launch that arrives before setup has run changes nothing.
void on_second_instance(const platform::AppHandle& app, std::vector<std::string> arguments,
                        std::string working_folder);
