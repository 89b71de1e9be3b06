// The monotonic clock of the real shell.

#include "platform/shell/clock.h"

namespace platform {

Instant monotonic_now() {
  return Clock::now();
}

}  // namespace platform
