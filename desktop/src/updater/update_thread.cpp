#include "updater/update_thread.h"

#include <thread>
#include <variant>

#include "platform/runtime/runtime.h"
#include "platform/updater/updater.h"
#include "updater/update_check.h"

void sleep_for_real(std::chrono::seconds duration) {
  std::this_thread::sleep_for(duration);
}

namespace {

enum class CheckOutcome { Ready, TryLater, ApplicationEnded };

// The application is held only while a check runs, so that hours of waiting never keep an ended
// application alive.
CheckOutcome check_while_running(const platform::WeakAppHandle& weak) {
  const auto app = weak.lock();
  if (!app) return CheckOutcome::ApplicationEnded;
  const auto status = app->runtime().block_on(updater::run_update_check(*app));
  if (status && std::holds_alternative<updater::Ready>(*status)) return CheckOutcome::Ready;
  return CheckOutcome::TryLater;
}

}  // namespace

void run_update_thread(const platform::WeakAppHandle& weak, const SleepFor& sleep) {
  // An install that a crash cut short left its staging folder beside the bundle; this thread
  // clears it away, off the main thread. A failure changes nothing else.
  if (const auto app = weak.lock()) {
    if (auto updater = app->updater()) (void)updater->sweep_interrupted_install();
  }
  sleep(kFirstCheckDelay);
  while (check_while_running(weak) == CheckOutcome::TryLater) sleep(kCheckInterval);
}
