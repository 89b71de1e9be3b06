/*
 * Runs blocking jobs on a limited set of threads, started on demand and kept until shutdown.
 * Submitting queues a job and wakes a thread; each thread takes jobs from the front and runs them
 * without the lock. One mutex guards the queue, threads, idle count and stop flag. Shutdown is
 * final: running jobs finish, queued ones are dropped unrun.
 */
#include "platform/runtime/blocking_pool.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/runtime/runtime_report.h"

namespace platform {
namespace {

thread_local const BlockingPool* current_pool = nullptr;

// An exception that left the thread's function would end the whole program.
void run_reporting_exceptions(BlockingPool::Job& job) {
  try {
    job();
  } catch (...) {
    runtime_detail::report("blocking job failed",
                           runtime_detail::describe_exception(std::current_exception()));
  }
}

}  // namespace

// A limit of zero becomes one, or no job could ever run.
BlockingPool::BlockingPool(std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(max_threads, 1)) {}

BlockingPool::~BlockingPool() {
  shutdown();
}

void BlockingPool::submit(Job job) {
  // `job`, a parameter, outlives `lock`: a refused job is destroyed after the mutex is released.
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  // Queued jobs already claim idle threads: with one idle and one job waiting, 1 >= 1 calls for
  // another thread.
  const bool no_thread_free = queue_.size() >= idle_threads_;
  if (no_thread_free && threads_.size() < max_threads_) {
    // If other threads exist, the job waits for them; with none, it is dropped.
    if (!start_thread() && threads_.empty()) return;
  }
  queue_.push_back(std::move(job));
  lock.unlock();
  job_queued_.notify_one();
}

// Called with the mutex held; the new thread waits for it in serve until submit lets go.
bool BlockingPool::start_thread() {
  try {
    threads_.emplace_back(&BlockingPool::serve, this);
    return true;
  } catch (const std::system_error& error) {
    runtime_detail::report("could not start a thread for blocking work", error.what());
    return false;
  }
}

// Must not run on a pool thread, which would then join itself. A second call finds nothing left to
// join.
void BlockingPool::shutdown() {
  std::vector<std::thread> threads;
  std::deque<Job> abandoned;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Swapped out so that joining happens without the mutex, which the threads need in order to
    // finish.
    threads.swap(threads_);
    abandoned.swap(queue_);
  }
  job_queued_.notify_all();
  for (std::thread& thread : threads) thread.join();
  // `abandoned` goes out of scope here, after every thread has ended.
}

bool BlockingPool::running_in_this_thread() const {
  return current_pool == this;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void BlockingPool::serve() {
  current_pool = this;
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_threads_;
    job_queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_threads_;
    // Checked before the queue, so stopping wins over waiting jobs.
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_reporting_exceptions(job);
    // The job's captures may answer somebody as they go; never under the pool's lock.
    job = nullptr;
    lock.lock();
  }
}

}  // namespace platform
