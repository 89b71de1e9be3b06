// The program's own registrations on the in-memory shell, which refuses whatever was not
// registered as the real shell does: setup, the pages' commands and a later launch each need
// theirs to be in program_builder().

#include "start.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_state.h"
#include "platform/fake/fake_shell.h"
#include "program_fixture.h"
#include "settings_file.h"
#include "setup.h"
#include "tests/support/waiting.h"
#include "updater/pending.h"

namespace {

using program_test::ProgramTest;

constexpr const char* kDashboard = "http://192.168.1.20:8123/lumivale?app=1";

class ProgramRegistration : public ProgramTest {
 protected:
  void SetUp() override {
    // Launch at login writes into a configuration folder of the test's own.
    setenv("XDG_CONFIG_HOME", (data_.path() / "config").c_str(), 1);
    std::filesystem::create_directories(data_.path() / "data");
    std::ofstream(data_.path() / "data" / "settings.json")
        << R"({"server":"http://192.168.1.20:8123"})";
  }

  static int run(const platform::AppHandle& app) {
    platform::fake::set_monitors(app, {program_test::screen(0, 0, 900, 900)}, 0);
    return platform::App(app.backend()).run();
  }
};

TEST_F(ProgramRegistration, RunningTheAppRunsSetupWithTheStoredSettings) {
  EXPECT_EQ(run(app_), 0);
  EXPECT_EQ(platform::fake::current_url(app_, "main"), kDashboard);
  EXPECT_FALSE(platform::fake::is_visible(app_, "main"));
}

TEST_F(ProgramRegistration, ALaterLaunchShowsThePanelWithFocus) {
  ASSERT_EQ(run(app_), 0);
  platform::fake::launch_second_instance(app_, {"lumivale"}, "/");
  EXPECT_TRUE(platform::fake::is_visible(app_, "main"));
  EXPECT_TRUE(platform::fake::is_focused(app_, "main"));
}

TEST_F(ProgramRegistration, ThePagesCommandsReachTheDispatcherAndLaunchAtLogin) {
  ASSERT_EQ(run(app_), 0);
  const auto enabled =
      platform::fake::call_command(app_, "set_autostart", {{"enabled", true}}, "settings");
  ASSERT_TRUE(enabled.ok) << enabled.value;
  EXPECT_EQ(enabled.value, true);
  const auto settings = platform::fake::call_command(app_, "get_settings",
                                                     nlohmann::ordered_json::object(), "settings");
  ASSERT_TRUE(settings.ok) << settings.value;
  EXPECT_EQ(settings.value["server"], "http://192.168.1.20:8123");
  EXPECT_EQ(settings.value["autostart"], true);
}

TEST_F(ProgramRegistration, LinksAreHandedToTheRegisteredOpener) {
  ASSERT_TRUE(app_.open_url("https://www.example.org/"));
  EXPECT_EQ(platform::fake::opened_urls(app_),
            std::vector<std::string>{"https://www.example.org/"});
}

// What a registration that leaves the settings store out comes to: the store is refused, so
// setup takes the stored server for a first start.
TEST_F(ProgramRegistration, WithoutTheSettingsStoreSetupCannotSeeTheStoredServer) {
  platform::Builder builder;
  builder.launch_at_login().link_opener();
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<updater::Pending>());
  builder.setup(setup_app);
  const auto app = platform::fake::make_app(std::move(builder), program_test::test_context(),
                                            data_.path() / "data")
                       .value();
  EXPECT_EQ(run(app), 0);
  EXPECT_EQ(platform::fake::current_url(app, "main"), "lumivale://localhost/setup.html");
  EXPECT_TRUE(platform::fake::is_visible(app, "main"));
  const auto store = open_settings_store(app);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "the settings-store component was not registered");
}

}  // namespace

namespace {

// Tells when the application that manages it has been destroyed.
struct EndOfApplication {
  explicit EndOfApplication(platform::testing::EventCount& ended) : ended(ended) {}
  ~EndOfApplication() { ended.add(); }
  platform::testing::EventCount& ended;
};

// The panel keeps its handlers, and they need the application: held strongly, they would keep
// it, its runtime and its windows alive after its last handle is gone.
TEST(ProgramLifetime, TheApplicationEndsWithItsLastHandle) {
  lumivale_test::TemporaryFolder data;
  setenv("XDG_CONFIG_HOME", (data.path() / "config").c_str(), 1);
  platform::testing::EventCount ended;
  {
    auto builder = program_builder();
    builder.manage(std::make_shared<EndOfApplication>(ended));
    const auto app =
        platform::fake::make_app(std::move(builder), program_test::test_context(), data.path())
            .value();
    ASSERT_TRUE(setup_app(app));
    ASSERT_TRUE(app.get_window("main"));
  }
  // The update thread that setup starts holds a handle until it ends.
  EXPECT_TRUE(ended.wait_for(1));
}

}  // namespace
