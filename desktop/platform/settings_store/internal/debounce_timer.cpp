/*
 * Callers store actions under a mutex, and one lazily started thread sleeps until the earliest is
 * due, then runs it with the mutex released. Stopping is final.
 */
#include "platform/settings_store/internal/debounce_timer.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace platform {

DebounceTimer::~DebounceTimer() {
  stop();
}

bool DebounceTimer::schedule(const void* owner, Clock::time_point when,
                             std::function<void()> action) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  pending_.insert_or_assign(owner, Pending{when, std::move(action)});
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { run(); });
    thread_process_ = ::getpid();
  }
  wake_.notify_one();
  return true;
}

void DebounceTimer::stop() {
  // Outlives the locked block, so the dropped actions are destroyed without the mutex held.
  std::map<const void*, Pending> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(pending_);
    wake_.notify_one();
  }
  if (!thread_.joinable()) return;
  // A thread cannot join itself, as when an action calls stop().
  const bool joinable_here =
      thread_process_ == ::getpid() && thread_.get_id() != std::this_thread::get_id();
  if (joinable_here) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void DebounceTimer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (pending_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto earliest = std::ranges::min_element(
        pending_, [](const auto& a, const auto& b) { return a.second.when < b.second.when; });
    if (earliest->second.when > Clock::now()) {
      // A wake-up may mean a new, replaced or dropped entry, so the loop searches again.
      wake_.wait_until(lock, earliest->second.when);
      continue;
    }
    std::function<void()> action = std::move(earliest->second.action);
    // Erased before the action runs, so that the action can schedule its owner again without
    // losing the new entry.
    pending_.erase(earliest);
    lock.unlock();
    action();
    lock.lock();
  }
}

}  // namespace platform
