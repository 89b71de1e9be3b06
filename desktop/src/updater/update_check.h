#pragma once

#include <string>
#include <variant>

#include "platform/shell/command_call.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/shell.h"

namespace updater {

struct Current {};
struct Ready {
  std::string version;
};
struct Failed {};
using UpdateStatus = std::variant<Current, Ready, Failed>;

platform::Task<UpdateStatus> run_update_check(platform::AppHandle app);

}  // namespace updater

// The command "check_update", as a task of the runtime.
void check_update(platform::CommandCall call);

// The answer of "check_update": {"state":"current"}, {"state":"failed"} or
// {"state":"ready","version":V}.
platform::Json update_status_answer(const updater::UpdateStatus& status);
