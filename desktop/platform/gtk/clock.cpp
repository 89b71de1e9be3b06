// The monotonic clock of the real shell.

#include "platform/clock.h"

namespace platform {

Instant monotonic_now() {
  return Clock::now();
}

}  // namespace platform
