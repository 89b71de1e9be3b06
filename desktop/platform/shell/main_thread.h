#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace platform {

// Work for the main thread. Move-only, so that it can own a promise or a packaged task.
using MainTask = std::move_only_function<void()>;

// Makes the calling thread the main thread: the one that runs the default GLib main context,
// and with it every window operation. The shell calls it once, before it starts its loop; from
// then on the loop runs the queued work. Calling it again on another thread moves the role.
void adopt_main_thread();

bool is_main_thread();

// Runs `task` now when called on the main thread; otherwise queues it and returns at once.
// Queued work runs on the main thread in the order it was queued, whichever threads queued it.
// An exception that escapes a queued task is reported on standard error and dropped; one from
// a task run at once reaches the caller.
void run_on_main(MainTask task);

// Runs the queued work on the calling thread, if it is the main thread (elsewhere it does
// nothing), and returns how many tasks ran. Work queued while it runs waits for the next call.
// For shells without a running GLib loop, such as the in-memory one of the unit tests.
std::size_t drain_main_queue();

// Runs `work` on the main thread and hands back its result, or rethrows what it threw. On the
// main thread it runs at once, so calling it from there (even from inside queued work) never
// deadlocks. From any other thread it waits until the main thread has run it: it blocks for
// good when nothing runs the main loop (or drain_main_queue), and deadlocks when the main thread
// is itself waiting for the caller.
template <class F>
auto run_on_main_and_wait(F&& work) -> std::invoke_result_t<std::decay_t<F>&> {
  using Answer = std::invoke_result_t<std::decay_t<F>&>;
  if (is_main_thread()) return std::invoke(work);
  std::packaged_task<Answer()> task(std::forward<F>(work));
  std::future<Answer> answer = task.get_future();
  run_on_main(std::move(task));
  return answer.get();
}

}  // namespace platform
