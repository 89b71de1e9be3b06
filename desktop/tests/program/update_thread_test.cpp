// The update thread's waits, followed through its sleep: 20 s before the first check, six hours
// after each check that found no update, counted from that check's end, and no more once one
// finds an update.

#include "updater/update_thread.h"

#include <gmock/gmock.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"
#include "update_fixture.h"

namespace {

using std::chrono::seconds;

// What the service offers at one check: a version to release, or "missing" for no description.
struct ThreadCase {
  std::string name;
  std::vector<std::string> offers;
  std::vector<seconds> sleeps;
};

void PrintTo(const ThreadCase& c, std::ostream* out) {
  *out << c.name;
}

class UpdateThread : public program_test::UpdateTest,
                     public ::testing::WithParamInterface<ThreadCase> {
 protected:
  void offer(const std::string& offered) {
    if (offered == "missing") {
      service_.remove("/desktop/latest.json");
    } else {
      service_.release(offered);
    }
  }

  std::size_t checks_asked() const {
    const auto asked = service_.requests();
    return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), "/desktop/latest.json"));
  }
};

TEST_P(UpdateThread, WaitsBeforeEachCheckUntilOneFindsAnUpdate) {
  const auto& offers = GetParam().offers;
  std::vector<seconds> slept;
  const SleepFor sleep = [&](seconds duration) {
    // A check that ran alongside a wait, or one begun before the wait, shows in the count.
    EXPECT_EQ(checks_asked(), slept.size()) << "at wait " << slept.size();
    if (slept.size() == offers.size()) throw std::runtime_error("a wait after an update was found");
    offer(offers[slept.size()]);
    slept.push_back(duration);
  };
  EXPECT_NO_THROW(run_update_thread(platform::WeakAppHandle(app_), sleep));
  EXPECT_EQ(slept, GetParam().sleeps);
  EXPECT_EQ(checks_asked(), offers.size());
  EXPECT_EQ(stderr_.lines().back(), "[lumivale] update 0.1.3 downloaded");
}

INSTANTIATE_TEST_SUITE_P(
    Offers, UpdateThread,
    ::testing::Values(
        ThreadCase{"ReadyAtTheFirstCheck", {"0.1.3"}, {seconds(20)}},
        ThreadCase{"CurrentThenReady", {"0.1.2", "0.1.3"}, {seconds(20), seconds(21600)}},
        ThreadCase{"FailedThenReady", {"missing", "0.1.3"}, {seconds(20), seconds(21600)}},
        ThreadCase{"CurrentFailedCurrentReady",
                   {"0.1.2", "missing", "0.1.1", "0.1.3"},
                   {seconds(20), seconds(21600), seconds(21600), seconds(21600)}}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdateThread, AnUpdateThatWaitsEndsItAfterTheFirstWaitWithoutAsking) {
  service_.release("0.1.3");
  ASSERT_EQ(program_test::describe(check()), "ready 0.1.3");
  const auto asked = service_.requests();
  std::vector<seconds> slept;
  run_update_thread(platform::WeakAppHandle(app_), [&](seconds duration) {
    if (!slept.empty()) throw std::runtime_error("a second wait");
    slept.push_back(duration);
  });
  EXPECT_EQ(slept, std::vector<seconds>{seconds(20)});
  EXPECT_EQ(service_.requests(), asked);
}

TEST_F(UpdateThread, EndsWithoutAskingOnceTheApplicationHasEnded) {
  service_.release("0.1.3");
  const auto asked = service_.requests();
  lumivale_test::TemporaryFolder data;
  std::optional<platform::AppHandle> ended = program_test::make_program_app(data.path());
  const platform::WeakAppHandle weak(*ended);
  std::vector<seconds> slept;
  run_update_thread(weak, [&](seconds duration) {
    if (!slept.empty()) throw std::runtime_error("a second wait");
    slept.push_back(duration);
    ended.reset();  // the application ends while the thread waits for its first check
  });
  EXPECT_EQ(slept, std::vector<seconds>{seconds(20)});
  EXPECT_EQ(service_.requests(), asked);
}

}  // namespace
