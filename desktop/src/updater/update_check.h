#pragma once

#include <string>
#include <variant>

#include "platform/runtime/runtime.h"
#include "platform/shell/command_call.h"
#include "platform/shell/shell.h"

namespace updater {

struct Current {};
struct Ready {
  std::string version;
};
struct Failed {};
using UpdateStatus = std::variant<Current, Ready, Failed>;

// Asks the update service for a newer release and, when there is one, downloads and verifies
// it, keeps it waiting for the install (Pending) and adds the tray entry that installs it, once
// per run. With an update already waiting it answers that one and asks nothing. The network
// waits run on the runtime's blocking pool; failures are printed and answered as Failed.
platform::Task<UpdateStatus> run_update_check(platform::AppHandle app);

}  // namespace updater

// The command "check_update", as a task of the runtime.
void check_update(platform::CommandCall call);

// The answer of "check_update": {"state":"current"}, {"state":"failed"} or
// {"state":"ready","version":V}.
platform::Json update_status_answer(const updater::UpdateStatus& status);
