#include "updater/update_thread.h"

#include <thread>
#include <variant>

#include "platform/runtime/runtime.h"
#include "platform/updater/updater.h"
#include "updater/update_check.h"

void sleep_for_real(std::chrono::seconds duration) {
  std::this_thread::sleep_for(duration);
}

void run_update_thread(platform::AppHandle app, const SleepFor& sleep) {
  // An install that a crash cut short left its staging folder beside the bundle; this thread
  // clears it away, off the main thread. A failure changes nothing else.
  if (auto updater = app.updater()) (void)updater->sweep_interrupted_install();
  sleep(kFirstCheckDelay);
  while (true) {
    const auto status = app.runtime().block_on(updater::run_update_check(app));
    if (status && std::holds_alternative<updater::Ready>(*status)) return;
    sleep(kCheckInterval);
  }
}
