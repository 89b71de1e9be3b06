// The in-memory shell offers only the components that the builder registered, as the real shell
// does: the program's unit tests would otherwise pass with a registration that fails for real.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/fake/fake_shell.h"
#include "platform/launch_at_login/launch_at_login.h"
#include "platform/settings_store/settings_store.h"
#include "platform/shell/shell.h"
#include "tests/support/temporary_folder.h"

namespace {

using std::chrono::milliseconds;

platform::Context test_context() {
  platform::Context context;
  context.product_name = "Lumivale";
  context.identifier = "io.lumivale.fake-shell-test";
  return context;
}

class FakeShellComponents : public ::testing::Test {
 protected:
  FakeShellComponents() {
    // Neither the data folder nor the autostart entries may be the user's own.
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
  }

  static platform::AppHandle build(platform::Builder builder) {
    // The in-memory shell always builds an application; value() throws, failing the test, if not.
    return std::move(builder).build(test_context()).value().value().handle();
  }

  lumivale_test::TemporaryFolder folder_;
};

TEST_F(FakeShellComponents, ASettingsStoreThatWasNotRegisteredIsRefused) {
  const auto app = build(platform::Builder());
  const auto store = app.settings_store("settings.json", milliseconds(100));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "the settings-store component was not registered");
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "data"));
}

TEST_F(FakeShellComponents, ARegisteredSettingsStoreIsRecordedAndOpenedInTheDataFolder) {
  platform::Builder builder;
  builder.settings_store();
  const auto app = build(std::move(builder));
  const auto store = app.settings_store("settings.json", milliseconds(100));
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->file(), folder_.path() / "data" / test_context().identifier / "settings.json");
  EXPECT_EQ(platform::fake::operations(app),
            std::vector<std::string>{"settings_store settings.json"});
}

TEST_F(FakeShellComponents, AnAppMadeForATestKeepsItsSettingsInTheTestsFolder) {
  platform::Builder builder;
  builder.settings_store();
  const auto app =
      platform::fake::make_app(std::move(builder), test_context(), folder_.path() / "own").value();
  const auto store = app.settings_store("settings.json", milliseconds(100));
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->file(), folder_.path() / "own" / "settings.json");
}

TEST_F(FakeShellComponents, AnAppMadeForATestHasOnlyTheRegisteredComponents) {
  const auto app = platform::fake::make_app(platform::Builder(), test_context(), folder_.path()).value();
  EXPECT_FALSE(app.settings_store("settings.json", milliseconds(100)));
  EXPECT_FALSE(app.open_url("https://www.example.org/"));
}

TEST_F(FakeShellComponents, ALinkOpenerThatWasNotRegisteredOpensNothing) {
  const auto app = build(platform::Builder());
  const auto opened = app.open_url("https://www.example.org/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "the link opener was not registered");
  EXPECT_TRUE(platform::fake::opened_urls(app).empty());
  EXPECT_TRUE(platform::fake::operations(app).empty());
}

TEST_F(FakeShellComponents, ARegisteredLinkOpenerRecordsTheLink) {
  platform::Builder builder;
  builder.link_opener();
  const auto app = build(std::move(builder));
  ASSERT_TRUE(app.open_url("https://www.example.org/"));
  EXPECT_EQ(platform::fake::opened_urls(app), std::vector<std::string>{"https://www.example.org/"});
  EXPECT_EQ(platform::fake::operations(app),
            std::vector<std::string>{"open_url https://www.example.org/"});
}

TEST_F(FakeShellComponents, LaunchAtLoginThatWasNotRegisteredEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto app = build(platform::Builder());
  EXPECT_EXIT(app.launch_at_login(), ::testing::ExitedWithCode(platform::kProgrammingErrorExit),
              "the launch-at-login component was not registered");
}

TEST_F(FakeShellComponents, ARegisteredLaunchAtLoginWritesTheAutostartEntry) {
  platform::Builder builder;
  builder.launch_at_login();
  const auto app = build(std::move(builder));
  ASSERT_TRUE(app.launch_at_login().enable());
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "config" / "autostart" /
                                      (test_context().identifier + ".desktop")));
}

}  // namespace
