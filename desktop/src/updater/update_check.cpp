#include "updater/update_check.h"

#include "platform/base/diagnostics.h"
#include "updater/pending.h"

namespace updater {

platform::Task<UpdateStatus> run_update_check(platform::AppHandle app) {
  {
    auto& pending = app.state<Pending>();
    std::lock_guard guard(pending.lock);
    if (pending.update) co_return Ready{pending.update->update.version_text};
  }
  // The update service client is not part of this build yet, so every check fails plainly.
  platform::write_diagnostic(
      "[lumivale] update check failed: no update service is configured in this build");
  co_return Failed{};
}

}  // namespace updater

platform::Json update_status_answer(const updater::UpdateStatus& status) {
  platform::Json answer = platform::Json::object();
  if (const auto* ready = std::get_if<updater::Ready>(&status)) {
    answer["state"] = "ready";
    answer["version"] = ready->version;
  } else if (std::holds_alternative<updater::Failed>(status)) {
    answer["state"] = "failed";
  } else {
    answer["state"] = "current";
  }
  return answer;
}

namespace {

platform::Task<void> run_check_update(platform::CommandCall call) {
  const auto status = co_await updater::run_update_check(call.app);
  call.responder.resolve(update_status_answer(status));
}

}  // namespace

void check_update(platform::CommandCall call) {
  auto& runtime = call.app.runtime();
  const auto responder = call.responder;
  runtime.spawn(run_check_update(std::move(call)), [responder](platform::Status done) {
    if (!done) responder.resolve(update_status_answer(updater::Failed{}));
  });
}
