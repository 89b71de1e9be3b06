#pragma once

#include <chrono>

namespace platform {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The monotonic clock. The in-memory shell replaces it with one that tests move by hand.
Instant monotonic_now();

}  // namespace platform
