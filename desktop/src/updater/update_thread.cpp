#include "updater/update_thread.h"

void run_update_thread(platform::AppHandle) {
  // Background checks start once the update service client is part of the build; until then the
  // thread has nothing to wait for and ends at once.
}
