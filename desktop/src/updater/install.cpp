#include "updater/install.h"

#include <optional>
#include <utility>

#include "platform/base/diagnostics.h"
#include "platform/updater/updater.h"
#include "updater/pending.h"

namespace {

std::optional<updater::PendingUpdate> take_pending(const platform::AppHandle& app) {
  std::optional<updater::PendingUpdate> taken;
  auto& pending = app.state<updater::Pending>();
  std::lock_guard guard(pending.lock);
  taken.swap(pending.update);
  return taken;
}

// The bytes were verified when they were downloaded; they are verified again right before they
// replace the bundle. They and the description go when this returns, whatever the outcome.
platform::Status verify_and_install(updater::PendingUpdate pending) {
  if (auto verified = platform::verify_update(pending.update, pending.bytes); !verified) {
    return verified;
  }
  return platform::install_update(pending.update, pending.bytes);
}

}  // namespace

void install_pending_update(const platform::AppHandle& app) {
  auto pending = take_pending(app);
  if (!pending) return;
  if (auto installed = verify_and_install(*std::move(pending)); !installed) {
    platform::write_diagnostic("[lumivale] update install failed: " + installed.error());
    return;
  }
  app.restart();
}
