#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

// One background thread that runs each owner's latest action once its time has come. Scheduling
// again for the same owner replaces the pending action and its time, which is what debouncing a
// burst of changes needs. The thread starts with the first schedule.
class DebounceTimer {
 public:
  using Clock = std::chrono::steady_clock;

  DebounceTimer() = default;
  DebounceTimer(const DebounceTimer&) = delete;
  DebounceTimer& operator=(const DebounceTimer&) = delete;
  ~DebounceTimer();

  // Returns false, and keeps nothing, once the timer has been stopped. Actions must not throw.
  bool schedule(const void* owner, Clock::time_point when, std::function<void()> action);

  // Drops every pending action and waits for a running one to finish. Later schedules fail.
  void stop();

 private:
  struct Pending {
    Clock::time_point when;
    std::function<void()> action;
  };

  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<const void*, Pending> pending_;
  bool stopping_ = false;
  std::thread thread_;
  // A forked child inherits the std::thread object but not the thread; it must not join it.
  pid_t thread_process_ = 0;
};

}  // namespace platform
