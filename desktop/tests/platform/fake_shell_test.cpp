// The in-memory shell offers only the components that the builder registered, as the real shell
// does: the program's unit tests would otherwise pass with a registration that fails for real.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/fake/fake_shell.h"
#include "platform/launch_at_login/launch_at_login.h"
#include "platform/runtime/runtime.h"
#include "platform/settings_store/settings_store.h"
#include "platform/shell/backend/application_core.h"
#include "platform/shell/shell.h"
#include "platform/updater/updater.h"
#include "tests/support/temporary_folder.h"

namespace {

using std::chrono::milliseconds;

// The tests also expect the identifier as the name of the settings folder under the data home and
// as the stem of the autostart entry's file name, so they read it from here instead of repeating
// it.
platform::Context test_context() {
  platform::Context context;
  context.product_name = "Lumivale";
  context.identifier = "io.lumivale.fake-shell-test";
  return context;
}

class FakeShellComponents : public ::testing::Test {
 protected:
  // folder_ is already constructed when this body runs, and the body runs before the test itself,
  // so both variables are in place before an application is built. They are set for the whole
  // process; the next test's fixture overwrites them with its own folder.
  FakeShellComponents() {
    // Neither the data folder nor the autostart entries may be the user's own.
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
  }

  // The builder is moved because building consumes it. The built application object is a temporary
  // that goes at the end of the statement, so the returned handle is what a test has left to keep
  // the application alive.
  static platform::AppHandle build(platform::Builder builder) {
    // The in-memory shell always builds an application; value() throws, failing the test, if not.
    return std::move(builder).build(test_context()).value().value().handle();
  }

  lumivale_test::TemporaryFolder folder_;
};

// A command's task may hold the application's last handle. The application then ends on one of
// its own workers, which must still finish that task and stop afterwards.
TEST_F(FakeShellComponents, AnApplicationWhoseLastHandleGoesInsideItsTaskEndsAfterIt) {
  // Holds the task back until the test's own handle is gone. Without it the task could drop its
  // copy first, and the last handle would then be released on the test's thread.
  std::promise<void> let_go;
  std::promise<void> finished;
  {
    auto app = build(platform::Builder());
    // share() turns the move-only future into one that can be copied, which keeps the whole lambda
    // copyable. It is mutable because it assigns to its captured app. finished is captured by
    // reference, so it has to be declared outside the block that ends app.
    app.runtime().post([app, let_go = let_go.get_future().share(), &finished]() mutable {
      let_go.wait();
      app = platform::AppHandle(nullptr);  // the last handle, released on a worker
      finished.set_value();
    });
  }
  // The block above has released app by now, so the copy inside the task is the only handle left
  // from this test.
  let_go.set_value();
  // The time limit turns a worker that never gets to the end of its task into a failure instead of
  // a test run that hangs.
  EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST_F(FakeShellComponents, ASettingsStoreThatWasNotRegisteredIsRefused) {
  const auto app = build(platform::Builder());
  const auto store = app.settings_store("settings.json", milliseconds(100));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "the settings-store component was not registered");
  // The fixture only names the data folder and does not create it, so its absence shows that the
  // refusal came before anything was written to disk.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "data"));
}

TEST_F(FakeShellComponents, ARegisteredSettingsStoreIsRecordedAndOpenedInTheDataFolder) {
  platform::Builder builder;
  builder.settings_store();
  const auto app = build(std::move(builder));
  const auto store = app.settings_store("settings.json", milliseconds(100));
  ASSERT_TRUE(store) << store.error();
  // The file name is placed in a folder of its own for each identifier, here
  // data/io.lumivale.fake-shell-test/settings.json.
  EXPECT_EQ((*store)->file(),
            folder_.path() / "data" / test_context().identifier / "settings.json");
  EXPECT_EQ(platform::fake::operations(app),
            std::vector<std::string>{"settings_store settings.json"});
}

// The folder given to make_app() is used as it stands: the file is own/settings.json, with no
// level for the identifier and no use of XDG_DATA_HOME.
TEST_F(FakeShellComponents, AnAppMadeForATestKeepsItsSettingsInTheTestsFolder) {
  platform::Builder builder;
  builder.settings_store();
  const auto app =
      platform::fake::make_app(std::move(builder), test_context(), folder_.path() / "own").value();
  const auto store = app.settings_store("settings.json", milliseconds(100));
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->file(), folder_.path() / "own" / "settings.json");
}

// Giving make_app() a folder registers nothing: both calls are refused just as with an application
// from build().
TEST_F(FakeShellComponents, AnAppMadeForATestHasOnlyTheRegisteredComponents) {
  const auto app =
      platform::fake::make_app(platform::Builder(), test_context(), folder_.path()).value();
  EXPECT_FALSE(app.settings_store("settings.json", milliseconds(100)));
  EXPECT_FALSE(app.open_url("https://www.example.org/"));
}

TEST_F(FakeShellComponents, ALinkOpenerThatWasNotRegisteredOpensNothing) {
  const auto app = build(platform::Builder());
  const auto opened = app.open_url("https://www.example.org/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "the link opener was not registered");
  // A refused link must leave no trace in either record, or a test that looks only at the records
  // would take it for opened.
  EXPECT_TRUE(platform::fake::opened_urls(app).empty());
  EXPECT_TRUE(platform::fake::operations(app).empty());
}

TEST_F(FakeShellComponents, ARegisteredLinkOpenerRecordsTheLink) {
  platform::Builder builder;
  builder.link_opener();
  const auto app = build(std::move(builder));
  ASSERT_TRUE(app.open_url("https://www.example.org/"));
  // One opened link shows up in both records: alone in opened_urls(), and after the name of the
  // call in operations().
  EXPECT_EQ(platform::fake::opened_urls(app), std::vector<std::string>{"https://www.example.org/"});
  EXPECT_EQ(platform::fake::operations(app),
            std::vector<std::string>{"open_url https://www.example.org/"});
}

// Unlike the settings store and the link opener, this accessor gives back no result that could
// carry an error, so asking without registration ends the process. That needs a death test, and
// the threadsafe style runs the test anew in a child process instead of continuing a fork of one
// that may already have threads.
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
  // This writes a real file even with the in-memory shell, which is why the fixture moves
  // XDG_CONFIG_HOME into the temporary folder.
  ASSERT_TRUE(app.launch_at_login().enable());
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "config" / "autostart" /
                                      (test_context().identifier + ".desktop")));
}

// The base64 text of a minisign public-key file.
constexpr const char* kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUI5NjZGRkQ5QkJFOUM5QwpSV1Njbkw2Yi9XK1c2Mj"
    "g4Z0RDamZlYkEycFRlL1pyeFJpQlBjZjIzelBvS3pHT3NVU255T0tpcwo=";

// The settings go in under the key "updater" and need not be an object, so that a test can pass
// malformed ones. The version is the one that the configuration test expects back as "0.1.2".
platform::Context context_with_updater(nlohmann::ordered_json settings) {
  platform::Context context = test_context();
  context.package.version = platform::parse_semantic_version("0.1.2").value();
  context.component_settings.emplace("updater", std::move(settings));
  return context;
}

TEST_F(FakeShellComponents, AnUpdaterThatWasNotRegisteredIsRefused) {
  // The context already has endpoints and a key, so the missing registration is the only reason
  // left for the refusal.
  const auto app = platform::fake::make_app(
                       platform::Builder(),
                       context_with_updater({{"endpoints", {"https://127.0.0.1/latest.json"}},
                                             {"pubkey", kPublicKey}}),
                       folder_.path())
                       .value();
  // Pointing it at a service does not register it either.
  platform::fake::set_update_service(app, {{"https://127.0.0.1/latest.json"}, kPublicKey, {}, {}});
  const auto updater = app.updater();
  ASSERT_FALSE(updater);
  EXPECT_EQ(updater.error(), "the updater component was not registered");
}

TEST_F(FakeShellComponents, ARegisteredUpdaterIsMadeFromTheBuildsSettingsOrATestsService) {
  platform::Builder builder;
  builder.updater();
  const auto app =
      platform::fake::make_app(std::move(builder), context_with_updater({{"pubkey", kPublicKey}}),
                               folder_.path())
          .value();
  // The context has a key but no endpoints. This error instead of the one about registration shows
  // that the component was found and its settings were read.
  ASSERT_FALSE(app.updater());
  EXPECT_EQ(app.updater().error(), "the updater's settings name no endpoints");
  platform::fake::set_update_service(app, {{"https://127.0.0.1/latest.json"}, "", {}, {}});
  EXPECT_FALSE(app.updater());  // make_updater's own check of the key
  // The handle that was refused before now gives an updater, so updater() goes by the service set
  // last and does not hold on to an earlier refusal.
  platform::fake::set_update_service(app, {{"https://127.0.0.1/latest.json"}, kPublicKey, {}, {}});
  const auto updater = app.updater();
  EXPECT_TRUE(updater) << updater.error();
}

// The error is a fragment to look for in the message, not the whole text, so the wording around it
// can change without breaking the case.
struct SettingsCase {
  std::string name;
  nlohmann::ordered_json settings;
  std::string error;  // empty: the settings give a configuration
};

TEST(UpdaterConfigFromTheContext, ReadsEndpointsKeyAndCertificatesWithTheVersionAndBundle) {
  // Two endpoints, so that the comparison below also notices a changed order or a dropped entry.
  const nlohmann::ordered_json endpoints = {"https://a.example/desktop/latest.json",
                                            "https://b.example/desktop/latest.json"};
  const SettingsCase cases[] = {
      {"AsBuilt", {{"endpoints", endpoints}, {"pubkey", kPublicKey}, {"caFile", ""}}, ""},
      {"NoCaFile", {{"endpoints", endpoints}, {"pubkey", kPublicKey}}, ""},
      {"WithCaFile",
       {{"endpoints", endpoints}, {"pubkey", kPublicKey}, {"caFile", "/etc/test-ca.pem"}},
       ""},
      {"NotAnObject", nlohmann::ordered_json::array(), "built without settings for the updater"},
      {"NoEndpoints", {{"pubkey", kPublicKey}}, "name no endpoints"},
      {"EmptyEndpoints",
       {{"endpoints", nlohmann::ordered_json::array()}, {"pubkey", kPublicKey}},
       "name no endpoints"},
      {"EndpointNotText", {{"endpoints", {1}}, {"pubkey", kPublicKey}}, "not all texts"},
      {"NoKey", {{"endpoints", endpoints}}, "no public key"},
      {"CaFileNotText",
       {{"endpoints", endpoints}, {"pubkey", kPublicKey}, {"caFile", 7}},
       "caFile is not a text"},
  };
  for (const auto& c : cases) {
    const auto config = platform::backend::updater_config_from(
        context_with_updater(c.settings), "/home/u/.local/opt/lumivale/bin/lumivale");
    if (!c.error.empty()) {
      // This has to be an assertion that ends the test, since the next check reads error(), which
      // exists only when there is no configuration.
      ASSERT_FALSE(config) << c.name;
      EXPECT_NE(config.error().find(c.error), std::string::npos)
          << c.name << ": " << config.error();
      continue;
    }
    ASSERT_TRUE(config) << c.name << ": " << config.error();
    EXPECT_EQ(config->endpoints, endpoints.get<std::vector<std::string>>()) << c.name;
    EXPECT_EQ(config->pubkey, kPublicKey) << c.name;
    EXPECT_EQ(platform::to_string(config->current_version), "0.1.2") << c.name;
    // The install folder lies two levels above the executable: bin/lumivale is taken off the path
    // passed in.
    EXPECT_EQ(config->install_folder, "/home/u/.local/opt/lumivale") << c.name;
    // A missing caFile reads as an empty text here, and both must come out as no certificate file
    // at all. The array case never gets this far, which matters because value() throws on anything
    // but an object.
    const auto expected_ca = c.settings.value("caFile", "");
    EXPECT_EQ(config->ca_file.value_or(""), expected_ca) << c.name;
    EXPECT_EQ(config->ca_file.has_value(), !expected_ca.empty()) << c.name;
  }
  // No settings at all.
  EXPECT_FALSE(platform::backend::updater_config_from(test_context(), "/opt/l/bin/lumivale"));
}

}  // namespace
