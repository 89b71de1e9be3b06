#pragma once

// The asynchronous task runtime: coroutine tasks on a few worker threads, blocking work on a
// separate pool that a task awaits without holding a worker, and a blocking wait with which an
// ordinary thread runs a task to its end.
//
// Which threads run what:
// - Worker threads (a fixed number): every task started by spawn() or block_on(), from its start
//   to its end, including the part after each co_await of run_blocking(); the `done` callbacks
//   of spawn(); the jobs given to post().
// - Blocking threads (started when needed, up to a limit): only the closures given to
//   run_blocking(). While one runs, the task that awaits it is suspended and holds no thread.
// - The thread that calls block_on(): it only sleeps until the task ends. It must not be a
//   worker, since a worker that waits for a task holds up the threads that have to run it.
//
// Failures: an exception that leaves a task, a blocking closure or a `done` callback never
// reaches the pool. A task's exception becomes the error of its Result; a closure's becomes the
// error of run_blocking(); one from a `done` callback or a posted job is written to standard
// error and goes no further.
//
// Shutdown: destroying a Runtime stops the workers, waits for the blocking closures that are
// running, and abandons everything else. An abandoned task is destroyed without being resumed
// (its locals are destroyed as usual); its `done` callback is not called and block_on() returns
// an error. Tasks must not outlive their runtime, and a runtime must not be destroyed by one of
// its own threads.

// A standard header before asio's: asio takes aligned_alloc only when it sees libstdc++'s
// configuration, which a file that included nothing before this header would not show it, and
// the two choices of one inline function then free each other's memory the wrong way.
#include <cstddef>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "platform/base/result.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/runtime_report.h"

namespace platform {

// A coroutine that runs on the runtime's workers: declare `Task<T> f()` and use co_await.
template <class T = void>
using Task = asio::awaitable<T>;

// What run_blocking() yields for a closure `F` called with `Args`.
template <class F, class... Args>
using BlockingResult = Result<std::remove_cvref_t<std::invoke_result_t<F&, Args&...>>>;

class Runtime {
 public:
  static constexpr unsigned kDefaultBlockingThreads = 64;

  // One worker per processor core, blocking threads up to kDefaultBlockingThreads.
  Runtime();
  Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on a worker and returns at once; neither the task nor `done` runs inside this
  // call. `done`, when given, is called on a worker with the task's value, or with the text of
  // the exception that ended it.
  template <class T>
  void spawn(Task<T> task,
             std::type_identity_t<std::move_only_function<void(Result<T>)>> done = {});

  // Runs a plain job on a worker.
  void post(std::move_only_function<void()> job);

  // Inside a task: runs `work(args...)` on the blocking pool and resumes on a worker with its
  // value. The error is the text of an exception thrown by `work`, or says that the work ended
  // without a result (it could not be started, or the runtime shut down first).
  //
  // g++ 12 destroys a brace-initialised temporary twice when it appears inside a co_await
  // expression, and a lambda that captures by value is one. So name such a closure before the
  // co_await, or hand over a function and its arguments:
  //   auto probe = [url] { return probe_server_reachable(url); };
  //   const Result<bool> reachable = co_await runtime.run_blocking(std::move(probe));
  //   const Result<bool> same = co_await runtime.run_blocking(probe_server_reachable, url);
  template <class F, class... Args>
  Task<BlockingResult<F, Args...>> run_blocking(F work, Args... args);

  // On an ordinary thread: runs `task` on the workers and waits for its end. On a worker thread
  // it refuses at once with an error instead of waiting forever.
  template <class T>
  Result<T> block_on(Task<T> task);

  bool on_worker_thread() const;
  bool on_blocking_thread() const;

 private:
  // Runs `submit`, which hands work to the workers, unless shutdown has begun; true when it ran.
  // Shutdown waits for submissions in progress, so none is left halfway inside a stopped pool.
  template <class Submit>
  bool submit_to_workers(Submit submit);

  std::shared_mutex submissions_;
  bool closed_ = false;  // guarded by submissions_
  asio::thread_pool workers_;
  asio::thread_pool::executor_type worker_executor_;
  // Shut down after the workers have stopped and before their queue goes (see ~Runtime): the
  // closures it abandons answer their tasks through that queue.
  BlockingPool blocking_;
};

// The runtime of the process, created on first use with the defaults above and never destroyed,
// so that no thread still running at exit can find it gone. The shell calls it at start-up.
Runtime& runtime();

// ---- Implementation ----------------------------------------------------------------------

namespace runtime_detail {

inline constexpr const char* kAbandoned =
    "the task was abandoned: the runtime shut down before it ended";

template <class T>
Task<Result<T>> capture_result(Task<T> task) {
  std::exception_ptr exception;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      co_return Result<T>{};
    } else {
      co_return co_await std::move(task);
    }
  } catch (...) {
    exception = std::current_exception();
  }
  co_return failure(describe_exception(exception));
}

// Runs `task` to its end and hands its Result to `sink`.
template <class T, class Sink>
Task<void> finish(Task<T> task, Sink sink) {
  // Always start from the workers' queue, also when spawned from a worker: the spawning call
  // returns before any of the task runs, so it may hold locks that the task takes.
  co_await asio::post(asio::use_awaitable);
  Result<T> result = co_await capture_result(std::move(task));
  try {
    sink(std::move(result));
  } catch (...) {
    report("task callback failed", describe_exception(std::current_exception()));
  }
}

template <class F>
BlockingResult<F> invoke_capturing_exceptions(F& work) {
  try {
    if constexpr (std::is_void_v<typename BlockingResult<F>::value_type>) {
      std::invoke(work);
      return {};
    } else {
      return std::invoke(work);
    }
  } catch (...) {
    return failure(describe_exception(std::current_exception()));
  }
}

// One run_blocking() call on its way through the blocking pool. It answers the awaiting task
// exactly once: with the closure's result, or, when it is destroyed without having run, with
// an error, so that a task is never left waiting for work that will not happen.
template <class F, class Handler>
class BlockingCall {
  using Value = BlockingResult<F>;

 public:
  BlockingCall(F work, Handler handler) : work_(std::move(work)), handler_(std::move(handler)) {}
  BlockingCall(BlockingCall&& other) noexcept
      : work_(std::move(other.work_)), handler_(std::move(other.handler_)) {
    other.handler_.reset();
  }
  BlockingCall& operator=(BlockingCall&&) = delete;
  ~BlockingCall() {
    if (handler_) {
      answer(std::make_unique<Value>(failure("the blocking work ended without a result")));
    }
  }

  void operator()() { answer(std::make_unique<Value>(invoke_capturing_exceptions(work_))); }

 private:
  // Resumes the task on its own executor, never on the blocking thread. The result travels on
  // the heap: it is made once, in place, and only the pointer moves with the handler.
  void answer(std::unique_ptr<Value> result) {
    Handler handler = std::move(*handler_);
    handler_.reset();
    const auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
      std::move(handler)(std::move(*result));
    });
  }

  F work_;
  std::optional<Handler> handler_;
};

}  // namespace runtime_detail

template <class Submit>
bool Runtime::submit_to_workers(Submit submit) {
  std::shared_lock lock(submissions_);
  if (closed_) return false;
  submit();
  return true;
}

template <class T>
void Runtime::spawn(Task<T> task,
                    std::type_identity_t<std::move_only_function<void(Result<T>)>> done) {
  if (!done) done = [](Result<T>) {};
  submit_to_workers([&] {
    asio::co_spawn(worker_executor_, runtime_detail::finish(std::move(task), std::move(done)),
                   asio::detached);
  });
}

template <class F, class... Args>
Task<BlockingResult<F, Args...>> Runtime::run_blocking(F work, Args... args) {
  auto call = [work = std::move(work), ... args = std::move(args)]() mutable -> decltype(auto) {
    return std::invoke(work, args...);
  };
  using Call = decltype(call);
  auto initiation = [this](auto handler, Call call) {
    blocking_.submit(
        runtime_detail::BlockingCall<Call, decltype(handler)>(std::move(call), std::move(handler)));
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(BlockingResult<Call>)>(
      std::move(initiation), asio::use_awaitable, std::move(call));
}

template <class T>
Result<T> Runtime::block_on(Task<T> task) {
  if (on_worker_thread()) {
    return failure(
        "block_on was called on a worker thread of the runtime, which cannot wait "
        "for its own tasks");
  }
  std::promise<Result<T>> promise;
  std::future<Result<T>> future = promise.get_future();
  auto fulfil = [promise = std::move(promise)](Result<T> result) mutable {
    promise.set_value(std::move(result));
  };
  const bool submitted = submit_to_workers([&] {
    asio::co_spawn(worker_executor_, runtime_detail::finish(std::move(task), std::move(fulfil)),
                   asio::detached);
  });
  if (!submitted) return failure(runtime_detail::kAbandoned);
  try {
    return future.get();
  } catch (const std::future_error&) {
    return failure(runtime_detail::kAbandoned);
  }
}

}  // namespace platform
