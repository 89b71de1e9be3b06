#pragma once

// What the program's commands read from their arguments, each read the way its command reads it.
// A failure is the text that the call is rejected with. The commands not named here take no
// arguments and ignore whatever a page sends.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/command_call.h"
#include "window_size.h"

struct SaveServerArguments {
  std::string url;  // as the user typed it
};

struct SetWindowArguments {
  std::optional<WindowSize> size;  // absent or null: keep the current one
  std::optional<double> opacity;   // as given, before it is limited to the panel's range
};

struct SetAutostartArguments {
  bool enabled = false;
};

platform::Result<SaveServerArguments> read_save_server_arguments(
    std::string_view command, const platform::CommandArguments& arguments);
platform::Result<SetWindowArguments> read_set_window_arguments(
    std::string_view command, const platform::CommandArguments& arguments);
platform::Result<SetAutostartArguments> read_set_autostart_arguments(
    std::string_view command, const platform::CommandArguments& arguments);
