#include "platform/shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::run_on_main;
using platform::run_on_main_and_wait;

constexpr auto kGenerousWait = std::chrono::seconds(20);

struct MainLoopRelease {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// A thread that takes the role of the main thread and runs a real GLib loop on the default
// context, as the shell does; it quits the loop and joins when the test ends.
class MainLoopThread {
 public:
  MainLoopThread() : loop_(g_main_loop_new(nullptr, FALSE)) {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] {
      platform::adopt_main_thread();
      started.set_value(std::this_thread::get_id());
      g_main_loop_run(loop_.get());
    });
    id_ = id.get();
  }
  MainLoopThread(const MainLoopThread&) = delete;
  MainLoopThread& operator=(const MainLoopThread&) = delete;
  ~MainLoopThread() {
    run_on_main([loop = loop_.get()] { g_main_loop_quit(loop); });
    thread_.join();
  }

  std::thread::id id() const { return id_; }

 private:
  std::unique_ptr<GMainLoop, MainLoopRelease> loop_;
  std::thread thread_;
  std::thread::id id_;
};

class MainThreadTest : public ::testing::Test {
 protected:
  MainLoopThread main_;
};

// Runs `body(caller)` on `count` threads that start together, and joins them.
template <class Body>
void run_callers(int count, Body body) {
  std::latch start(count);
  std::vector<std::jthread> callers;
  for (int caller = 0; caller < count; ++caller) {
    callers.emplace_back([&, caller] {
      start.arrive_and_wait();
      body(caller);
    });
  }
}

TEST_F(MainThreadTest, QueuedWorkRunsOnTheMainThreadInTheOrderItWasQueued) {
  constexpr int kCallers = 6;
  constexpr int kCallsEach = 500;
  std::vector<int> tickets;  // touched on the main thread only
  std::atomic<int> off_main{0};
  std::mutex enqueue;  // makes taking a ticket and queueing one step
  int next_ticket = 0;
  run_callers(kCallers, [&](int) {
    for (int call = 0; call < kCallsEach; ++call) {
      std::lock_guard lock(enqueue);
      run_on_main([&, ticket = next_ticket++] {
        if (std::this_thread::get_id() != main_.id()) ++off_main;
        tickets.push_back(ticket);
      });
    }
  });
  const auto seen = run_on_main_and_wait([&] { return tickets; });
  EXPECT_EQ(off_main.load(), 0);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCallers * kCallsEach));
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int>(i));
}

TEST_F(MainThreadTest, WaitingCallsComeAfterTheCallersEarlierRequests) {
  constexpr int kCallers = 6;
  constexpr int kCallsEach = 300;
  std::vector<std::vector<int>> applied(kCallers);  // touched on the main thread only
  std::atomic<int> out_of_order{0};
  run_callers(kCallers, [&](int caller) {
    for (int call = 0; call < kCallsEach; ++call) {
      if (call % 7 == 6) {
        // Like a window query after a few window changes: it must see all of them.
        const std::size_t seen_before = run_on_main_and_wait([&] {
          applied[caller].push_back(call);
          return applied[caller].size() - 1;
        });
        if (seen_before != static_cast<std::size_t>(call)) ++out_of_order;
      } else {
        run_on_main([&, caller, call] { applied[caller].push_back(call); });
      }
    }
  });
  EXPECT_EQ(out_of_order.load(), 0);
  const auto result = run_on_main_and_wait([&] { return applied; });
  for (int caller = 0; caller < kCallers; ++caller) {
    ASSERT_EQ(result[caller].size(), static_cast<std::size_t>(kCallsEach));
    for (int call = 0; call < kCallsEach; ++call) EXPECT_EQ(result[caller][call], call);
  }
}

TEST_F(MainThreadTest, WaitingCallsHandBackResultsAndExceptions) {
  EXPECT_EQ(run_on_main_and_wait([] { return 42; }), 42);
  EXPECT_EQ(run_on_main_and_wait([] { return std::string("from the main thread"); }),
            "from the main thread");
  auto owned = run_on_main_and_wait([] { return std::make_unique<int>(7); });
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, 7);

  bool ran = false;
  run_on_main_and_wait([&] { ran = true; });
  EXPECT_TRUE(ran);

  EXPECT_TRUE(run_on_main_and_wait([] { return platform::is_main_thread(); }));
  EXPECT_FALSE(platform::is_main_thread());

  try {
    run_on_main_and_wait([]() -> int { throw std::out_of_range("no window \"main\""); });
    ADD_FAILURE() << "nothing was thrown";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "no window \"main\"");
  }
}

TEST_F(MainThreadTest, ATaskThatThrowsDoesNotStopTheQueue) {
  run_on_main([] { throw std::runtime_error("lost on purpose"); });
  run_on_main([] { throw 5; });
  EXPECT_EQ(run_on_main_and_wait([] { return 1; }), 1);
}

TEST_F(MainThreadTest, OnTheMainThreadWorkRunsAtOnce) {
  struct Observed {
    bool ran_before_return = false;
    int nested_answer = 0;
    std::vector<int> steps;
  };
  const Observed observed = run_on_main_and_wait([] {
    Observed result;
    bool ran = false;
    run_on_main([&] { ran = true; });
    result.ran_before_return = ran;
    // A handler on the main thread that asks the main thread for an answer must not deadlock.
    result.nested_answer = run_on_main_and_wait([&] {
      result.steps.push_back(1);
      return run_on_main_and_wait([&] {
        result.steps.push_back(2);
        return 3;
      });
    });
    result.steps.push_back(4);
    return result;
  });
  EXPECT_TRUE(observed.ran_before_return);
  EXPECT_EQ(observed.nested_answer, 3);
  EXPECT_EQ(observed.steps, (std::vector<int>{1, 2, 4}));

  EXPECT_THROW(run_on_main_and_wait([] {
                 return run_on_main_and_wait([]() -> int { throw std::logic_error("inline"); });
               }),
               std::logic_error);
}

TEST_F(MainThreadTest, QueuedWorkGoesOnDuringANestedLoop) {
  // A modal dialog runs a loop of its own inside a handler; requests from other threads still
  // have to be served meanwhile.
  std::atomic<bool> served{false};
  std::jthread other;
  const bool finished = run_on_main_and_wait([&] {
    other = std::jthread([&] { run_on_main([&] { served = true; }); });
    const auto give_up = std::chrono::steady_clock::now() + kGenerousWait;
    while (!served && std::chrono::steady_clock::now() < give_up) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    return served.load();
  });
  EXPECT_TRUE(finished);
}

// Without a running loop: the thread that adopted the role drains the queue by hand.
TEST(MainThreadWithoutLoopTest, DrainRunsQueuedWorkOnTheMainThreadOnly) {
  std::vector<int> ran;
  std::atomic<bool> queued{false};
  std::jthread before([&] {
    // Queued before any thread took the role of main thread.
    run_on_main([&] { ran.push_back(1); });
  });
  before.join();
  platform::adopt_main_thread();
  EXPECT_TRUE(platform::is_main_thread());

  std::size_t drained_elsewhere = 99;
  std::jthread other([&] {
    run_on_main([&] { ran.push_back(2); });
    drained_elsewhere = platform::drain_main_queue();
    queued = true;
  });
  other.join();
  EXPECT_TRUE(queued);
  EXPECT_EQ(drained_elsewhere, 0u);
  EXPECT_TRUE(ran.empty());

  EXPECT_EQ(platform::drain_main_queue(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(platform::drain_main_queue(), 0u);

  // A waiting caller is answered by the next drain.
  auto answer =
      std::async(std::launch::async, [] { return run_on_main_and_wait([] { return 9; }); });
  while (answer.wait_for(1ms) != std::future_status::ready) platform::drain_main_queue();
  EXPECT_EQ(answer.get(), 9);
}

}  // namespace
