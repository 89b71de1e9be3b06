#include "updater/install.h"

#include "platform/base/diagnostics.h"
#include "updater/pending.h"

void install_pending_update(const platform::AppHandle& app) {
  std::optional<updater::PendingUpdate> taken;
  {
    auto& pending = app.state<updater::Pending>();
    std::lock_guard guard(pending.lock);
    taken.swap(pending.update);
  }
  if (!taken) return;
  // Nothing can be waiting until the update service client exists; refuse rather than pretend.
  platform::write_diagnostic(
      "[lumivale] update install failed: installing updates is not part of this build");
}
