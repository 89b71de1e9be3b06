// The application's life: setup, exit codes, the main-thread queue, and handing a later launch
// over to the first instance.

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "platform/launch_at_login/launch_at_login.h"
#include "platform/runtime/runtime.h"
#include "platform/settings_store/settings_store.h"
#include "platform/shell/main_thread.h"
#include "platform/updater/updater.h"
#include "shell_harness.h"

namespace lumivale_test {
namespace {

using platform::AppHandle;

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  }
  ShellTest shell_;
  LocalPages pages_{{{"/page.html", "<!doctype html><title>page</title>"}}};
};

TEST_F(ApplicationTest, TheFirstExitCodeEndsTheLoop) {
  const int code = shell_.run(
      test_context(pages_, {}), [](const AppHandle&) {}, [](const AppHandle& app) { app.exit(7); });
  EXPECT_EQ(code, 7);
}

TEST_F(ApplicationTest, SetupRunsOnceOnTheMainThreadAndAFailureEndsTheProgram) {
  int setup_calls = 0;
  bool on_main = false;
  platform::Builder builder;
  builder.setup([&](const AppHandle&) -> platform::Status {
    ++setup_calls;
    on_main = platform::is_main_thread();
    return platform::failure("the tray is missing");
  });
  auto built = std::move(builder).build(test_context(pages_, {}));
  ASSERT_TRUE(built && *built);
  testing::internal::CaptureStderr();
  const int code = std::move(**built).run();
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(setup_calls, 1);
  EXPECT_TRUE(on_main);
  EXPECT_NE(diagnostics.find("the tray is missing"), std::string::npos) << diagnostics;
}

// Work queued from another thread runs on the main thread in the order it was queued, also
// when window requests that wait for their answers are interleaved with it.
TEST_F(ApplicationTest, WorkFromOtherThreadsRunsInOrderOnTheMainThread) {
  std::vector<int> order;
  bool all_on_main = true;
  shell_.run(
      test_context(pages_, {}),
      [](const AppHandle& app) {
        ASSERT_TRUE(app.create_window({.label = "main", .url = local_url("/page.html")}));
      },
      [&](const AppHandle& app) {
        auto window = app.get_window("main");
        ASSERT_TRUE(window);
        for (int step = 0; step < 200; ++step) {
          app.run_on_main_thread([&, step] {
            all_on_main = all_on_main && platform::is_main_thread();
            order.push_back(step);
          });
          if (step % 50 == 0) {
            EXPECT_TRUE(window->is_visible());
          }
        }
        std::promise<void> drained;
        app.run_on_main_thread([&] { drained.set_value(); });
        drained.get_future().wait();
      });
  ASSERT_EQ(order.size(), 200u);
  for (int step = 0; step < 200; ++step) EXPECT_EQ(order[step], step);
  EXPECT_TRUE(all_on_main);
}

TEST_F(ApplicationTest, ALaterLaunchIsHandedToTheFirstInstanceOnAWorker) {
  const platform::Context context = test_context(pages_, {});
  std::promise<std::pair<std::vector<std::string>, bool>> heard;
  platform::Builder first_builder;
  first_builder.single_instance(
      [&](const AppHandle&, std::vector<std::string> arguments, std::string) {
        heard.set_value({std::move(arguments), platform::runtime().on_worker_thread()});
      });
  auto first = std::move(first_builder).build(context);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);

  platform::Builder later_builder;
  later_builder.single_instance([](const AppHandle&, std::vector<std::string>, std::string) {
    ADD_FAILURE() << "the later launch must not become an instance";
  });
  auto later = std::move(later_builder).build(context);
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(*later) << "a handed-over launch builds no application";

  auto answer = heard.get_future();
  ASSERT_EQ(answer.wait_for(kEventTimeout), std::future_status::ready);
  const auto [arguments, on_worker] = answer.get();
  EXPECT_FALSE(arguments.empty());
  EXPECT_TRUE(on_worker);
}

// The handle reaches the components registered with the builder; the settings store keeps its
// files in the program's data folder.
TEST_F(ApplicationTest, RegisteredComponentsAreReachableFromTheHandle) {
  ::setenv("XDG_CONFIG_HOME", (shell_.folder() / "config").c_str(), 1);
  platform::Builder builder;
  builder.launch_at_login().link_opener().settings_store();
  const platform::Context context = test_context(pages_, {});
  auto built = std::move(builder).build(context);
  ASSERT_TRUE(built && *built);
  const AppHandle app = (*built)->handle();

  EXPECT_EQ(app.launch_at_login().is_enabled(), platform::Result<bool>(false));
  ASSERT_TRUE(app.launch_at_login().enable());
  EXPECT_EQ(app.launch_at_login().is_enabled(), platform::Result<bool>(true));

  auto store = app.settings_store("settings.json", std::chrono::milliseconds(100));
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->file(), shell_.folder() / "data" / context.identifier / "settings.json");

  EXPECT_FALSE(app.open_url("lumivale-test-no-handler:nothing"));
}

TEST_F(ApplicationTest, ComponentsThatWereNotRegisteredAnswerErrors) {
  auto built = platform::Builder().build(test_context(pages_, {}));
  ASSERT_TRUE(built && *built);
  const AppHandle app = (*built)->handle();
  EXPECT_FALSE(app.settings_store("settings.json", std::chrono::milliseconds(100)));
  EXPECT_FALSE(app.open_url("https://example.invalid/"));
  EXPECT_EQ(app.updater().error(), "the updater component was not registered");
}

// The updater's configuration comes from the context as in the in-memory shell.
TEST_F(ApplicationTest, ARegisteredUpdaterWithoutSettingsSaysSo) {
  platform::Builder builder;
  builder.updater();
  auto built = std::move(builder).build(test_context(pages_, {}));
  ASSERT_TRUE(built && *built);
  EXPECT_EQ((*built)->handle().updater().error(),
            "the program was built without settings for the updater");
}

}  // namespace
}  // namespace lumivale_test
