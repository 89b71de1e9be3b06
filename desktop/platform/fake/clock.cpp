// A monotonic clock that only tests move.

#include "platform/shell/clock.h"

#include <atomic>

#include "platform/fake/fake_shell.h"

namespace platform {
namespace {

// Starts far from the epoch so that "an instant" is never the zero value by accident.
std::atomic<Clock::rep> test_clock_ticks{
    std::chrono::duration_cast<Clock::duration>(std::chrono::hours(1000)).count()};

}  // namespace

Instant monotonic_now() {
  return Instant(Clock::duration(test_clock_ticks.load()));
}

void fake::advance_clock(std::chrono::nanoseconds step) {
  test_clock_ticks += std::chrono::duration_cast<Clock::duration>(step).count();
}

}  // namespace platform
