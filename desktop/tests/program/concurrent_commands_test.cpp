// The program's commands called from many threads at once, as several pages (and several
// requests of one page) can: every call is answered, and the state stays one that a single call
// could have left. Run under ThreadSanitizer by scripts/sanitize.

#include <atomic>
#include <thread>
#include <vector>

#include "platform/fake/fake_shell.h"
#include "program_fixture.h"

namespace {

using platform::fake::call_command;
using program_test::ProgramTest;

class ConcurrentCommands : public ProgramTest {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (data_.path() / "config").c_str(), 1);
    create_panel();
  }
};

TEST_F(ConcurrentCommands, CallsFromManyThreadsAreAllAnswered) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::atomic<int> answered{0};
  std::atomic<int> settings_seen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const double opacity = 0.5 + 0.05 * ((t + round) % 10);
        const char* size = (t + round) % 2 == 0 ? "wide" : "compact";
        const auto set =
            call_command(app_, "set_window", {{"size", size}, {"opacity", opacity}}, "settings");
        const auto settings =
            call_command(app_, "get_settings", nlohmann::json::object(), "settings");
        // Overlapping update checks: each is answered on its own.
        const auto check = call_command(app_, "check_update", nlohmann::json::object(), "settings");
        const auto server = call_command(app_, "get_server", nlohmann::json::object(), "main");
        if (set.ok && settings.ok && check.ok && server.ok) ++answered;
        const double seen = settings.value.value("opacity", 0.0);
        if (seen >= kMinimumOpacity && seen <= kMaximumOpacity) ++settings_seen;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), kThreads * kRounds);
  EXPECT_EQ(settings_seen.load(), kThreads * kRounds);
  std::lock_guard guard(state().lock);
  EXPECT_GE(state().opacity, kMinimumOpacity);
  EXPECT_LE(state().opacity, kMaximumOpacity);
}

}  // namespace
