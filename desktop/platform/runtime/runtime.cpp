#include "platform/runtime/runtime.h"

#include <algorithm>
#include <thread>

namespace platform {

Runtime::Runtime()
    : Runtime(std::max(1u, std::thread::hardware_concurrency()), kDefaultBlockingThreads) {}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(std::max(1u, workers)),
      worker_executor_(workers_.get_executor()),
      blocking_(std::max(1u, blocking_threads)) {}

Runtime::~Runtime() {
  {
    std::unique_lock lock(submissions_);
    closed_ = true;
  }
  // Workers first, so that nothing submits blocking work any more; then the blocking pool, whose
  // running closures end normally and whose queued ones answer into the stopped workers' queue,
  // where they are destroyed with it.
  workers_.stop();
  workers_.join();
  blocking_.shutdown();
}

void Runtime::post(std::move_only_function<void()> job) {
  if (!job) return;
  submit_to_workers([&] {
    asio::post(worker_executor_, [job = std::move(job)]() mutable {
      try {
        job();
      } catch (...) {
        runtime_detail::report("job failed",
                               runtime_detail::describe_exception(std::current_exception()));
      }
    });
  });
}

bool Runtime::on_worker_thread() const {
  return worker_executor_.running_in_this_thread();
}

bool Runtime::on_blocking_thread() const {
  return blocking_.running_in_this_thread();
}

Runtime& runtime() {
  // A union member is never destroyed unless the union says so; this one does not.
  union Immortal {
    Immortal() : runtime() {}
    ~Immortal() {}
    Runtime runtime;
  };
  static Immortal instance;
  return instance.runtime;
}

}  // namespace platform
