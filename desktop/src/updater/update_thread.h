#pragma once

#include <chrono>
#include <functional>

#include "platform/shell/shell.h"

// How the update thread waits: a plain sleep of the thread, which the tests replace to follow
// the waits without waiting.
using SleepFor = std::function<void(std::chrono::seconds)>;
void sleep_for_real(std::chrono::seconds duration);

// The first check comes a little after start, then one every six hours, counted from the end of
// the last check, until one finds an update.
inline constexpr std::chrono::seconds kFirstCheckDelay{20};
inline constexpr std::chrono::seconds kCheckInterval{21600};

// The body of the background update thread; it ends once a check answers Ready, or once the
// application has ended.
void run_update_thread(const platform::WeakAppHandle& app, const SleepFor& sleep = sleep_for_real);
