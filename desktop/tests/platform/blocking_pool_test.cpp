/*
 * Checks a pool that starts threads on demand, up to a limit, and runs submitted jobs on them.
 * Most jobs report through EventCount objects and atomics captured by reference, and the test
 * thread waits on those before it asserts. The shutdown tests hand in WitnessedJob objects
 * instead, whose shared JobWitness outlives the job and still tells its fate once the pool has
 * dropped it.
 */
#include "platform/runtime/blocking_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tests/support/waiting.h"

namespace platform {
namespace {

using ::platform::testing::EventCount;
using ::testing::HasSubstr;

// Records whether the job that owns it ran and how often it was destroyed.
struct JobWitness {
  std::atomic<int> runs = 0;
  std::atomic<int> destructions = 0;
};

class WitnessedJob {
 public:
  explicit WitnessedJob(std::shared_ptr<JobWitness> witness) : witness_(std::move(witness)) {}
  // Moving leaves the source without a witness, so its destructor counts nothing: however often
  // the pool moves a job, destructions ends at 1. Declaring this constructor also removes the copy
  // operations, so submit has to work with move-only jobs.
  WitnessedJob(WitnessedJob&& other) noexcept : witness_(std::move(other.witness_)) {}
  ~WitnessedJob() {
    if (witness_) ++witness_->destructions;
  }
  void operator()() { ++witness_->runs; }

 private:
  std::shared_ptr<JobWitness> witness_;
};

TEST(BlockingPoolTest, StartsAThreadOnlyWhenAJobNeedsOne) {
  BlockingPool pool(64);
  EXPECT_EQ(pool.thread_count(), 0u);
  EventCount done;
  pool.submit([&] { done.add(); });
  ASSERT_TRUE(done.wait_for(1));
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPoolTest, RunsAsManyJobsAtOnceAsTheLimitAllows) {
  constexpr std::size_t kLimit = 8;
  BlockingPool pool(kLimit);
  // All jobs share one deadline, so a pool that runs too few at once fails the test instead of
  // hanging it. The outer wait below lasts one patience longer, which leaves jobs that pass late
  // the time to report.
  const auto deadline = std::chrono::steady_clock::now() + ::platform::testing::kPatience;
  EventCount arrived;
  EventCount passed;
  for (std::size_t i = 0; i < kLimit; ++i) {
    // Each job waits until all of them are running at the same time.
    pool.submit([&] {
      arrived.add();
      if (arrived.wait_until(kLimit, deadline)) passed.add();
    });
  }
  ASSERT_TRUE(passed.wait_until(kLimit, deadline + ::platform::testing::kPatience))
      << "only " << arrived.count() << " jobs ran at once";
  EXPECT_EQ(pool.thread_count(), kLimit);
}

TEST(BlockingPoolTest, QueuesJobsBeyondTheLimitAndNeverExceedsIt) {
  constexpr std::size_t kLimit = 3;
  constexpr std::size_t kJobs = 40;
  BlockingPool pool(kLimit);
  std::atomic<std::size_t> running = 0;
  std::atomic<std::size_t> most_running = 0;
  EventCount finished;
  for (std::size_t i = 0; i < kJobs; ++i) {
    pool.submit([&] {
      const std::size_t now = ++running;
      std::size_t seen = most_running.load();
      // A failed exchange reloads seen, so the loop ends once this job has stored its count or
      // another has stored one at least as high. With now 2 and seen 1, a concurrent store of 3
      // makes seen 3 and stops it.
      while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
      --running;
      finished.add();
    });
  }
  ASSERT_TRUE(finished.wait_for(kJobs));
  EXPECT_LE(most_running.load(), kLimit);
  EXPECT_LE(pool.thread_count(), kLimit);
}

TEST(BlockingPoolTest, ReportsAThrowingJobAndKeepsServing) {
  BlockingPool pool(1);
  EventCount done;
  ::testing::internal::CaptureStderr();
  pool.submit([] { throw std::runtime_error("disk on fire"); });
  pool.submit([&] { done.add(); });
  // Kept in a variable rather than asserted here, because a failing ASSERT would return with
  // stderr still captured. With a limit of one, the second job also shows that the throw did not
  // use up the pool's only place.
  const bool second_ran = done.wait_for(1);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(second_ran);
  EXPECT_THAT(diagnostics, HasSubstr("blocking job failed: disk on fire\n"));
}

TEST(BlockingPoolTest, KnowsItsOwnThreads) {
  BlockingPool pool(2);
  BlockingPool other(1);
  std::atomic<bool> inside = false;
  // Starts out true so that the check for false below passes only if the job has really written
  // its answer.
  std::atomic<bool> inside_other = true;
  EventCount done;
  pool.submit([&] {
    inside = pool.running_in_this_thread();
    inside_other = other.running_in_this_thread();
    done.add();
  });
  ASSERT_TRUE(done.wait_for(1));
  EXPECT_TRUE(inside);
  EXPECT_FALSE(inside_other);
  EXPECT_FALSE(pool.running_in_this_thread());
}

TEST(BlockingPoolTest, ShutdownFinishesRunningJobsAndDestroysQueuedOnesUnrun) {
  BlockingPool pool(1);
  EventCount started;
  EventCount release;
  std::atomic<bool> running_job_finished = false;
  // Holds the pool's only thread until release is counted, so whatever is submitted next has to
  // stay in the queue.
  pool.submit([&] {
    started.add();
    release.wait_for(1);
    running_job_finished = true;
  });
  ASSERT_TRUE(started.wait_for(1));

  const auto queued = std::make_shared<JobWitness>();
  pool.submit(WitnessedJob(queued));
  EXPECT_EQ(queued->destructions.load(), 0);

  // Shutdown waits for the running job, which itself waits for release, so it needs a thread of
  // its own while this one goes on.
  std::thread stopper([&] { pool.shutdown(); });
  // Once the pool is stopping, submit destroys a job at once; until then probes queue up
  // behind the blocked job, where they can never run.
  std::vector<std::shared_ptr<JobWitness>> probes;
  while (probes.empty() || probes.back()->destructions.load() == 0) {
    probes.push_back(std::make_shared<JobWitness>());
    pool.submit(WitnessedJob(probes.back()));
    std::this_thread::yield();
  }
  // Releasing any earlier could free the thread before the pool is stopping, and it might then run
  // the queued job.
  release.add();
  stopper.join();

  EXPECT_TRUE(running_job_finished);
  EXPECT_EQ(queued->runs.load(), 0);
  EXPECT_EQ(queued->destructions.load(), 1);
  for (const auto& probe : probes) {
    EXPECT_EQ(probe->runs.load(), 0);
    EXPECT_EQ(probe->destructions.load(), 1);
  }
}

TEST(BlockingPoolTest, DestroysJobsSubmittedAfterShutdownWithoutRunningThem) {
  BlockingPool pool(2);
  pool.shutdown();
  pool.shutdown();
  const auto witness = std::make_shared<JobWitness>();
  // No wait follows: the job has to be destroyed by the time submit returns.
  pool.submit(WitnessedJob(witness));
  EXPECT_EQ(witness->runs.load(), 0);
  EXPECT_EQ(witness->destructions.load(), 1);
  EXPECT_EQ(pool.thread_count(), 0u);
}

}  // namespace
}  // namespace platform
