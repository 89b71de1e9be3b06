/*
 * Checks how Runtime moves coroutine tasks between its workers, its blocking threads and the
 * callers that wait for them. The constructor takes the number of workers and then of blocking
 * threads, and many tests pick 1 or 2 so that a wrongly occupied thread shows up as a timeout.
 * Results travel back through block_on(), through the callback given to spawn(), or through
 * co_await on run_blocking(), and exceptions arrive as error text. Threads report through promises
 * and EventCounts, and the waits on those are bounded by kPatience, so a lost answer becomes a
 * failure.
 */
#include "platform/runtime/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/waiting.h"

namespace platform {
namespace {

using ::platform::testing::EventCount;
using ::platform::testing::kPatience;
using ::testing::HasSubstr;

Task<int> answer(int value) {
  co_return value;
}

// The co_await suspends once, so the exception is thrown after a resumption and not during the
// first step of the task. The text is taken by value because it has to live in the coroutine frame
// across that suspension.
Task<int> throw_runtime_error(std::string text) {
  co_await asio::post(asio::use_awaitable);
  throw std::runtime_error(text);
}

// The co_return is never reached, but it makes this function a coroutine. Without it the throw
// would leave the call itself and never pass through the task.
Task<void> throw_non_standard() {
  throw 7;
  co_return;
}

// Waits up to the patience for a future; false when it never became ready.
template <class T>
bool ready_in_time(std::future<T>& future) {
  return future.wait_for(kPatience) == std::future_status::ready;
}

TEST(RuntimeTest, BlockOnReturnsTheTaskValue) {
  Runtime runtime(2, 2);
  EXPECT_EQ(runtime.block_on(answer(42)), 42);

  auto nothing = [&]() -> Task<void> { co_return; };
  EXPECT_TRUE(runtime.block_on(nothing()).has_value());

  // A unique_ptr cannot be copied, so this compiles only if the value is moved all the way from
  // the task to the caller. In **pointer the first star opens the Result and the second follows
  // the unique_ptr.
  auto move_only = []() -> Task<std::unique_ptr<int>> { co_return std::make_unique<int>(5); };
  const auto pointer = runtime.block_on(move_only());
  ASSERT_TRUE(pointer.has_value());
  EXPECT_EQ(**pointer, 5);
}

TEST(RuntimeTest, BlockOnReturnsTheErrorOfATaskThatThrows) {
  Runtime runtime(2, 2);
  const auto failed = runtime.block_on(throw_runtime_error("server gone"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "server gone");

  const auto odd = runtime.block_on(throw_non_standard());
  ASSERT_FALSE(odd.has_value());
  EXPECT_THAT(odd.error(), HasSubstr("not a std::exception"));
}

TEST(RuntimeTest, BlockOnRefusesOnAWorkerInsteadOfWaitingForItself) {
  Runtime runtime(1, 1);
  std::promise<Result<int>> outcome;
  auto future = outcome.get_future();
  // The posted job holds the single worker, the one thread that could run answer(1). Waiting there
  // would never end, so block_on has to return an error.
  runtime.post([&] { outcome.set_value(runtime.block_on(answer(1))); });
  ASSERT_TRUE(ready_in_time(future));
  const Result<int> result = future.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), HasSubstr("worker thread"));
}

TEST(RuntimeTest, SpawnHandsTheValueToDoneOnAWorker) {
  Runtime runtime(2, 2);
  std::promise<std::pair<Result<int>, bool>> outcome;
  auto future = outcome.get_future();
  // The thread is checked inside the callback, because after the future is ready the test is back
  // on its own thread.
  runtime.spawn(answer(7), [&](Result<int> result) {
    outcome.set_value({std::move(result), runtime.on_worker_thread()});
  });
  ASSERT_TRUE(ready_in_time(future));
  const auto [result, on_worker] = future.get();
  EXPECT_EQ(result, 7);
  EXPECT_TRUE(on_worker);
}

TEST(RuntimeTest, SpawnHandsTheErrorTextOfAThrowingTaskToDone) {
  Runtime runtime(2, 2);
  std::promise<Result<int>> value_outcome;
  std::promise<Status> void_outcome;
  auto value_future = value_outcome.get_future();
  auto void_future = void_outcome.get_future();
  runtime.spawn(throw_runtime_error("no route to host"),
                [&](Result<int> result) { value_outcome.set_value(std::move(result)); });
  runtime.spawn(throw_non_standard(), [&](Status status) { void_outcome.set_value(status); });

  ASSERT_TRUE(ready_in_time(value_future));
  ASSERT_TRUE(ready_in_time(void_future));
  const Result<int> value = value_future.get();
  const Status status = void_future.get();
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), "no route to host");
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error(), HasSubstr("not a std::exception"));
}

TEST(RuntimeTest, SpawnFromAWorkerReturnsBeforeTheTaskRuns) {
  // With one worker, a task that ran inside spawn() would run before spawn() returns.
  Runtime runtime(1, 1);
  std::atomic<bool> task_ran = false;
  std::promise<bool> ran_before_return;
  auto future = ran_before_return.get_future();
  EventCount task_done;
  // A lambda coroutine reaches its captures through the lambda object, not through its frame, so
  // mark must outlive the task it starts.
  auto mark = [&]() -> Task<void> {
    task_ran = true;
    co_return;
  };
  runtime.post([&] {
    runtime.spawn(mark(), [&](Status) { task_done.add(); });
    // The flag is read while this job still holds the only worker, so it can be true only if
    // spawn() ran the task inline.
    ran_before_return.set_value(task_ran.load());
  });
  ASSERT_TRUE(ready_in_time(future));
  EXPECT_FALSE(future.get());
  // Also keeps the test body from ending, and its locals from going away, before the task's
  // callback has signalled.
  EXPECT_TRUE(task_done.wait_for(1));
}

TEST(RuntimeTest, PostRunsJobsOnWorkers) {
  Runtime runtime(3, 1);
  EventCount on_worker;
  for (int i = 0; i < 10; ++i) {
    runtime.post([&] {
      if (runtime.on_worker_thread() && !runtime.on_blocking_thread()) on_worker.add();
    });
  }
  EXPECT_TRUE(on_worker.wait_for(10));
  // The test's own thread does not count as a worker, even though it created the runtime.
  EXPECT_FALSE(runtime.on_worker_thread());
}

TEST(RuntimeTest, ExceptionsOfCallbacksAndJobsAreReportedAndTheWorkerKeepsServing) {
  Runtime runtime(1, 1);
  ::testing::internal::CaptureStderr();
  runtime.post([] { throw std::runtime_error("posted job broke"); });
  runtime.spawn(answer(1), [](Result<int>) { throw std::logic_error("callback broke"); });
  // The single worker has to survive both to run this.
  const Result<int> after = runtime.block_on(answer(2));
  // Read after block_on has returned, because the two messages are printed on the worker and not
  // by the calls that queued the work.
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(after, 2);
  EXPECT_THAT(diagnostics, HasSubstr("[lumivale] runtime: job failed: posted job broke\n"));
  EXPECT_THAT(diagnostics, HasSubstr("[lumivale] runtime: task callback failed: callback broke\n"));
}

TEST(RuntimeTest, RunBlockingYieldsTheValueOrTheErrorOfTheClosure) {
  Runtime runtime(2, 2);
  // Each step adds one string, so a single ElementsAre at the end checks all outcomes and their
  // order.
  auto task = [&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    const Result<int> number = co_await runtime.run_blocking([] { return 40 + 2; });
    seen.push_back(number ? std::to_string(*number) : "error " + number.error());

    const Status nothing = co_await runtime.run_blocking([] {});
    seen.push_back(nothing ? "void ok" : "error " + nothing.error());

    const Result<int> thrown =
        co_await runtime.run_blocking([]() -> int { throw std::runtime_error("resolver died"); });
    seen.push_back(thrown ? "no error" : "error " + thrown.error());

    // Closures that own something are named first (see run_blocking()).
    auto hand_back = [owned = std::make_unique<int>(9)]() mutable { return std::move(owned); };
    // The closure owns a unique_ptr and is therefore move-only, so run_blocking has to carry both
    // it and its result without a copy.
    const Result<std::unique_ptr<int>> moved = co_await runtime.run_blocking(std::move(hand_back));
    // Two checks are needed: the call may have failed, or it may have succeeded with a pointer
    // that was lost on the way.
    seen.push_back(moved && *moved ? std::to_string(**moved) : "lost");

    const std::string long_text(200, 'x');
    auto measure = [long_text] { return long_text.size(); };
    const Result<std::size_t> size = co_await runtime.run_blocking(std::move(measure));
    seen.push_back(size ? std::to_string(*size) : "error " + size.error());

    // Arguments after the closure are passed on to it. The string is a temporary of 201 characters
    // with '!' at index 200, hence the second "200" in the expected list.
    const Result<std::size_t> found = co_await runtime.run_blocking(
        [](const std::string& text, char c) { return text.find(c); }, long_text + "!", '!');
    seen.push_back(found ? std::to_string(*found) : "error " + found.error());

    // The closure's own Result stays nested: the outer one tells whether the blocking work ended
    // with a value, the inner one is that value. Hence the three checks below.
    const Result<Result<bool>> nested =
        co_await runtime.run_blocking([] { return Result<bool>(true); });
    seen.push_back(nested && *nested && **nested ? "nested ok" : "nested wrong");
    co_return seen;
  };
  const auto seen = runtime.block_on(task());
  ASSERT_TRUE(seen.has_value()) << seen.error();
  EXPECT_THAT(*seen, ::testing::ElementsAre("42", "void ok", "error resolver died", "9", "200",
                                            "200", "nested ok"));
}

// 50 tasks on 2 workers each await blocking work that only finishes once all 50 closures run
// at the same time: only the blocking pool can hold them, and the workers must stay free to
// start every task while the earlier ones wait.
TEST(RuntimeTest, ManyTasksAwaitingBlockingWorkCompleteBeyondTheWorkerCount) {
  constexpr std::size_t kTasks = 50;
  // Each closure holds a blocking thread until all have arrived. With 49 threads the count would
  // stop at 49 and the closures would give up at the deadline.
  Runtime runtime(2, kTasks);
  // One fixed point in time for all closures, so a late starter does not begin a fresh wait. The
  // test itself waits one patience longer, which lets closures that gave up still deliver their
  // false.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  EventCount arrived;
  std::atomic<std::size_t> closures_off_the_workers = 0;
  std::atomic<std::size_t> resumed_on_a_worker = 0;
  std::mutex results_mutex;
  std::vector<Result<bool>> results;
  EventCount done;

  auto waiting_task = [&]() -> Task<bool> {
    const Result<bool> all_together = co_await runtime.run_blocking([&] {
      if (runtime.on_blocking_thread() && !runtime.on_worker_thread()) ++closures_off_the_workers;
      arrived.add();
      return arrived.wait_until(kTasks, deadline);
    });
    // After the co_await the task must be back on a worker, not continue on the blocking thread
    // that produced the result.
    if (runtime.on_worker_thread()) ++resumed_on_a_worker;
    co_return all_together.value_or(false);
  };
  for (std::size_t i = 0; i < kTasks; ++i) {
    runtime.spawn(waiting_task(), [&](Result<bool> result) {
      {
        std::lock_guard lock(results_mutex);
        results.push_back(std::move(result));
      }
      // Counted after the result is stored, so a count of kTasks means that results is complete.
      done.add();
    });
  }

  ASSERT_TRUE(done.wait_until(kTasks, deadline + kPatience))
      << done.count() << " of " << kTasks << " tasks ended";
  EXPECT_EQ(closures_off_the_workers.load(), kTasks);
  EXPECT_EQ(resumed_on_a_worker.load(), kTasks);
  std::lock_guard lock(results_mutex);
  for (const Result<bool>& result : results) EXPECT_EQ(result, true);
}

// One worker: if a task sat on it while its blocking work ran, the second task could never
// run, and the blocking work, which waits for that second task, would give up.
TEST(RuntimeTest, AWorkerIsFreeWhileItsTaskAwaitsBlockingWork) {
  Runtime runtime(1, 1);
  EventCount blocking_started;
  EventCount second_task_done;
  std::promise<Result<bool>> first_outcome;
  auto first_future = first_outcome.get_future();

  auto first = [&]() -> Task<bool> {
    const Result<bool> saw_second = co_await runtime.run_blocking([&] {
      blocking_started.add();
      return second_task_done.wait_for(1);
    });
    co_return saw_second.value_or(false);
  };
  runtime.spawn(first(), [&](Result<bool> result) { first_outcome.set_value(std::move(result)); });
  // Makes sure the blocking work is already running before the second task is spawned. Otherwise
  // that task could finish first and the test would prove nothing about a free worker.
  ASSERT_TRUE(blocking_started.wait_for(1));
  runtime.spawn(answer(2), [&](Result<int>) { second_task_done.add(); });

  ASSERT_TRUE(ready_in_time(first_future));
  EXPECT_EQ(first_future.get(), true);
}

// A live frame of a task; counts how many are left, to see that abandoned tasks are destroyed.
class FrameToken {
 public:
  explicit FrameToken(std::atomic<int>& live) : live_(live) { ++live_; }
  ~FrameToken() { --live_; }
  // A copy would lower the count in its destructor without ever having raised it.
  FrameToken(const FrameToken&) = delete;
  FrameToken& operator=(const FrameToken&) = delete;

 private:
  std::atomic<int>& live_;
};

TEST(RuntimeTest, DestructionWithWorkInFlightAbandonsItSafely) {
  constexpr int kTasks = 20;
  std::atomic<int> live_frames = 0;
  std::atomic<int> done_calls = 0;
  std::atomic<int> posted_jobs_run = 0;
  EventCount blocking_entered;
  EventCount release;
  auto runtime = std::make_unique<Runtime>(2, 2);
  // Tasks and jobs use this reference because runtime.reset() on another thread changes the
  // unique_ptr itself.
  Runtime& owner = *runtime;

  auto waiting_task = [&](EventCount* started) -> Task<int> {
    // Lives in the coroutine frame, so the count falls both when the task finishes and when its
    // suspended frame is destroyed.
    FrameToken token(live_frames);
    if (started) started->add();
    const Result<bool> released = co_await owner.run_blocking([&] {
      blocking_entered.add();
      return release.wait_for(1);
    });
    co_return released.value_or(false) ? 1 : 0;
  };
  // With the block_on task below this makes 21 tasks for two blocking threads, so two closures run
  // and 19 have to queue.
  for (int i = 0; i < kTasks; ++i) {
    owner.spawn(waiting_task(nullptr), [&](Result<int>) { ++done_calls; });
  }
  // An ordinary thread waits in block_on through the shutdown.
  EventCount block_on_task_started;
  auto blocked = std::async(std::launch::async,
                            [&] { return owner.block_on(waiting_task(&block_on_task_started)); });
  // Both blocking threads are busy and everything else waits in a queue.
  const bool in_flight = blocking_entered.wait_for(2) && block_on_task_started.wait_for(1);
  for (int i = 0; i < 100; ++i) owner.post([&] { ++posted_jobs_run; });

  // The two running closures end now, during the shutdown.
  release.add();
  // Checked after the release, so that a failure here does not leave the closures waiting while
  // the runtime is torn down.
  ASSERT_TRUE(in_flight);
  auto destroyed = std::async(std::launch::async, [&] { runtime.reset(); });
  ASSERT_TRUE(ready_in_time(destroyed)) << "the runtime did not finish shutting down";
  ASSERT_TRUE(ready_in_time(blocked)) << "block_on kept waiting after the shutdown";

  const Result<int> blocked_result = blocked.get();
  // Either outcome is valid: the task may have finished with a number before the shutdown reached
  // it, or been abandoned.
  if (!blocked_result) {
    EXPECT_THAT(blocked_result.error(), HasSubstr("abandoned"));
  }
  EXPECT_EQ(live_frames.load(), 0) << "abandoned task frames were not destroyed";
  // Only upper bounds can be checked, since timing decides how many callbacks and jobs run before
  // the shutdown.
  EXPECT_LE(done_calls.load(), kTasks);
  EXPECT_LE(posted_jobs_run.load(), 100);
}

TEST(RuntimeTest, DestructionOfAnIdleRuntimeReturns) {
  auto destroyed = std::async(std::launch::async, [] {
    Runtime idle(4, 4);
    Runtime used(1, 1);
    (void)used.block_on(answer(1));
  });
  EXPECT_TRUE(ready_in_time(destroyed));
}

TEST(ProcessRuntimeTest, IsOneRuntimeThatRunsTasks) {
  Runtime& first = runtime();
  Runtime& second = runtime();
  EXPECT_EQ(&first, &second);
  auto task = [&]() -> Task<std::string> {
    const Result<std::string> text = co_await first.run_blocking([] { return std::string("ok"); });
    co_return text.value_or("failed");
  };
  EXPECT_EQ(first.block_on(task()), "ok");
}

// The guarantee behind "the blocking work ended without a result": a call that is destroyed
// before it ran still answers, so the awaiting task resumes instead of waiting forever.
TEST(BlockingCallTest, AnswersExactlyOnceWhetherItRanOrNot) {
  asio::io_context context;
  std::vector<Result<int>> answers;
  // Binding the handler to the context means that an answer is queued there, and nothing runs
  // until context.run().
  auto handler = asio::bind_executor(
      context, [&](Result<int> result) { answers.push_back(std::move(result)); });
  auto work = [] { return 3; };
  using Call = runtime_detail::BlockingCall<decltype(work), decltype(handler)>;

  {
    // The call is moved before it runs, as happens when a queue passes work along. The moved-from
    // object is destroyed at the end of the block too and must not answer again.
    Call ran(work, handler);
    Call moved = std::move(ran);
    moved();
  }
  { Call never_ran(work, handler); }
  EXPECT_TRUE(answers.empty()) << "answers must arrive on the awaiting executor, not inline";
  context.run();

  // Two objects answered: the moved call with 3, the unused one with its error. A third entry
  // would mean that the moved-from call had answered as well.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], 3);
  ASSERT_FALSE(answers[1].has_value());
  EXPECT_EQ(answers[1].error(), "the blocking work ended without a result");
}

}  // namespace
}  // namespace platform
