#pragma once

// Small waiting aids for tests that coordinate real threads. Waits are bounded by a generous
// patience so that a fault shows up as a failed expectation rather than a hung test; nothing
// here measures how fast anything is.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace platform::testing {

inline constexpr std::chrono::seconds kPatience{60};

// Counts events; threads can wait until a number of them has happened. Used as a gate (wait
// for one `add`) and as a barrier (each of n threads adds, then waits for n).
class EventCount {
 public:
  // Notifies under the lock: a waiter that sees the new count may destroy this object at once.
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }

  // True once at least `target` events happened; false when the patience ran out first.
  bool wait_for(std::size_t target, std::chrono::seconds patience = kPatience) {
    return wait_until(target, std::chrono::steady_clock::now() + patience);
  }

  // The same with a deadline, which many waiters can share so that a fault costs one patience
  // in all rather than one for each of them.
  bool wait_until(std::size_t target, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return count_ >= target; });
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

}  // namespace platform::testing
