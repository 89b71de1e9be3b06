#pragma once

// A pool of threads for blocking work (name resolution, connection attempts, file I/O), kept
// apart from the runtime's workers so that a long wait never takes a worker away from tasks.
//
// Threads start only when a job finds none free, up to a fixed limit, and then stay for the life
// of the pool: the program rarely blocks, so most runs never start more than one or two.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  explicit BlockingPool(std::size_t max_threads);
  ~BlockingPool();  // shutdown()

  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread, starting a thread when none is free and the limit allows.
  // An exception that leaves the job is reported on standard error and goes no further. After
  // shutdown, or when no thread can be started at all, the job is destroyed without running, so
  // a job that must answer should do so from its destructor when it never ran.
  void submit(Job job);

  // Stops taking jobs, waits for those that are running, and destroys the queued ones unrun.
  // Called again, it does nothing. Must not be called from a job of this pool.
  void shutdown();

  bool running_in_this_thread() const;
  std::size_t thread_count() const;

 private:
  void serve();
  bool start_thread();

  mutable std::mutex mutex_;
  std::condition_variable job_queued_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_threads_ = 0;
  const std::size_t max_threads_;
  bool stopping_ = false;
};

}  // namespace platform
