/*
 * Calls the program's commands as a page would and checks the answer together with what it left
 * behind: AppState, the settings file and the window operations. The usual route is call(), which
 * sends a command name, JSON arguments and the label of the calling window through the in-memory
 * shell and returns ok, a parsed value and the written text. Tests that prepare AppState directly
 * hold its lock only for the assignment and release it before the next call. One test hands calls
 * straight to the dispatcher, and one reads typed arguments with no application at all.
 */
#include "command_dispatcher.h"

#include <fstream>

#include "navigation.h"
#include "platform/launch_at_login/launch_at_login.h"
#include "program_fixture.h"
#include "server_address.h"
#include "settings_file.h"

namespace {

using platform::fake::call_command;
using platform::fake::CommandOutcome;
using program_test::ProgramTest;

class Commands : public ProgramTest {
 protected:
  void SetUp() override {
    // Launch at login writes into a configuration folder of the test's own.
    setenv("XDG_CONFIG_HOME", (data_.path() / "config").c_str(), 1);
    create_panel();
    // set_window ends by showing the panel, so the panel must exist and have a monitor before a
    // test calls it.
    platform::fake::set_current_monitor(app_, "main", platform::Monitor{{0, 25}, {900, 875}, 1.0});
  }

  // The settings window is the default caller; a test passes "main" when the panel's page should
  // be the one asking.
  CommandOutcome call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                      const std::string& window = "settings") {
    return call_command(app_, name, std::move(args), window);
  }

  // Reads the file anew on each call. A missing or malformed file, or an absent key, gives null
  // instead of an exception, so the comparison in the test fails with a readable message.
  nlohmann::json stored(const std::string& key) {
    std::ifstream file(data_.path() / "data" / "settings.json");
    auto json = nlohmann::json::parse(file, nullptr, false);
    return json.is_object() && json.contains(key) ? json[key] : nlohmann::json();
  }

  void set_server(const char* origin) {
    std::lock_guard guard(state().lock);
    state().server = normalize_server_address(origin);
  }
};

TEST_F(Commands, GetServerAnswersTheOriginOrNull) {
  // With no server set the command still succeeds in answering, and the answer is JSON null.
  EXPECT_EQ(call("get_server").value, nullptr);
  set_server("http://192.168.1.20:8123");
  auto answer = call("get_server", nlohmann::json::object(), "main");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "http://192.168.1.20:8123");
}

TEST_F(Commands, GetSettingsOnAFirstStartIsExact) {
  auto answer = call("get_settings");
  ASSERT_TRUE(answer.ok);
  // The written text is compared, not the parsed value, because parsed JSON would hide a change of
  // key order and would treat 1 and 1.0 as equal.
  EXPECT_EQ(answer.written,
            "{\"server\":null,\"size\":\"compact\",\"opacity\":1.0,\"autostart\":false,"
            "\"shortcut\":\"Ctrl+Alt+H\",\"version\":\"0.1.2\"}");
}

TEST_F(Commands, GetSettingsReflectsTheState) {
  set_server("https://ha.example");
  {
    std::lock_guard guard(state().lock);
    state().size = WindowSize::Wide;
    state().opacity = 0.85;
  }
  // The autostart flag has no field to assign here: it is turned on through the application's
  // launch-at-login object, and get_settings has to report it from there.
  ASSERT_TRUE(app_.launch_at_login().enable());
  EXPECT_EQ(call("get_settings").written,
            "{\"server\":\"https://ha.example\",\"size\":\"wide\",\"opacity\":0.85,"
            "\"autostart\":true,\"shortcut\":\"Ctrl+Alt+H\",\"version\":\"0.1.2\"}");
}

// The opacity is written in the shortest form that reads back as the stored double.
TEST_F(Commands, GetSettingsWritesTheOpacityInItsShortestForm) {
  // 0.7000000000000001 is the double right after 0.7. Written with 15 digits it would become 0.7
  // and read back as a different number.
  const std::pair<double, const char*> cases[] = {{0.519879814199043, "0.519879814199043"},
                                                  {0.7000000000000001, "0.7000000000000001"},
                                                  {0.5, "0.5"},
                                                  {1.0, "1.0"}};
  for (const auto& [opacity, text] : cases) {
    {
      std::lock_guard guard(state().lock);
      state().opacity = opacity;
    }
    const auto written = call("get_settings").written;
    // The comma after the number ends the match. Without it the text for 0.5 would also be found
    // in an answer holding 0.519879814199043.
    EXPECT_NE(written.find("\"opacity\":" + std::string(text) + ","), std::string::npos) << written;
  }
}

TEST_F(Commands, SetWindowTable) {
  struct Case {
    const char* args;
    bool ok;
    const char* size;  // in AppState and in the file after the call
    double opacity;
  };
  // The rows share one application, so each starts from the state the previous one left and their
  // order matters. Opacity 0.3 is raised to 0.5 and 2 is lowered to 1.0, while a null or absent
  // key keeps the current value: {} after "wide" still gives wide and 0.75. A refused call changes
  // nothing, even if one of its keys is valid: "Wide" with 0.6 leaves the opacity at 0.75.
  const Case cases[] = {
      {R"({"opacity":0.3})", true, "compact", 0.5},
      {R"({"opacity":2})", true, "compact", 1.0},
      {R"({"opacity":0.75})", true, "compact", 0.75},
      {R"({"size":"wide"})", true, "wide", 0.75},
      {R"({})", true, "wide", 0.75},
      {R"({"size":null,"opacity":null})", true, "wide", 0.75},
      {R"({"size":{"compact":null}})", true, "compact", 0.75},
      {R"({"size":"full"})", true, "wide", 0.75},
      {R"({"size":"Wide","opacity":0.6})", false, "wide", 0.75},
      {R"({"size":"compact","opacity":"0.8"})", false, "wide", 0.75},
      {R"({"size":1})", false, "wide", 0.75},
      {R"({"size":{"wide":1}})", false, "wide", 0.75},
      {R"({"opacity":true})", false, "wide", 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Cleared for each row so that requests() holds the operations of this call alone.
    platform::fake::clear_operations(app_);
    auto answer = call("set_window", nlohmann::json::parse(c.args));
    EXPECT_EQ(answer.ok, c.ok) << answer.value;
    if (c.ok) {
      EXPECT_EQ(answer.value, nullptr);
      EXPECT_EQ(stored("size"), c.size);
      EXPECT_EQ(stored("opacity"), c.opacity);
      // Shown without taking the focus from the settings window.
      EXPECT_EQ(requests().back(), "main.show");
    } else {
      EXPECT_TRUE(answer.value.is_string());
      // A refused call must not touch a window either, so the panel is not shown.
      EXPECT_TRUE(requests().empty());
    }
    // The lock is taken only after the call has returned, and is released at the end of each row,
    // before the next call.
    std::lock_guard guard(state().lock);
    EXPECT_EQ(window_size_text(state().size), c.size);
    EXPECT_EQ(state().opacity, c.opacity);
  }
}

TEST_F(Commands, ArgumentErrorsNameTheCommandAndKey) {
  auto missing = call("set_autostart");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("set_autostart"), std::string::npos);
  EXPECT_NE(missing.value.get<std::string>().find("enabled"), std::string::npos);
  // The number 1 is not accepted as a boolean.
  auto wrong = call("set_autostart", {{"enabled", 1}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.value.get<std::string>().find("enabled"), std::string::npos);
  EXPECT_FALSE(call("save_server", {{"url", 8123}}).ok);
  EXPECT_FALSE(call("save_server").ok);
}

// A number that the argument's type cannot hold is refused, not cast: casting a double such as
// 8.7e26 to int is undefined, and 1.5 would read as 1.
TEST(CommandArgumentReading, NumbersThatTheTypeCannotHoldAreRefused) {
  // The first value is beyond 64 bits, and 4294967296 is 2^32, which would become 0 if cut to 32
  // or 8 bits.
  const auto arguments = platform::CommandArguments::from_json(platform::Json::parse(
      R"({"big":868888888888888888888888123,"half":1.5,"wide":4294967296,"negative":-1,)"
      R"("whole":7,"huge":1e300,"whole_float":3.0})"));
  // 3.0 is refused for an int although it is whole, because it is written as a floating-point
  // number.
  for (const char* key : {"big", "half", "wide", "whole_float"}) {
    const auto read = arguments.optional<int>("c", key);
    // Must stop the test here, since the next line reads the error and a successful result has
    // none.
    ASSERT_FALSE(read) << key;
    EXPECT_NE(read.error().find(key), std::string::npos);
  }
  EXPECT_FALSE(arguments.optional<unsigned>("c", "negative"));
  EXPECT_FALSE(arguments.optional<std::uint8_t>("c", "wide"));
  // The largest float is about 3.4e38, so 1e300 fits only the double read further down.
  EXPECT_FALSE(arguments.optional<float>("c", "huge"));
  EXPECT_EQ(arguments.required<int>("c", "whole").value(), 7);
  EXPECT_EQ(arguments.required<std::int64_t>("c", "wide").value(), 4294967296);
  EXPECT_EQ(arguments.required<double>("c", "huge").value(), 1e300);
  // The other direction is allowed: an integer is accepted where a double is wanted.
  EXPECT_EQ(arguments.required<double>("c", "whole").value(), 7.0);
}

TEST_F(Commands, SetAutostartAnswersTheStateReadBack) {
  EXPECT_EQ(call("set_autostart", {{"enabled", true}}).value, true);
  EXPECT_EQ(call("get_settings").value["autostart"], true);
  EXPECT_EQ(call("set_autostart", {{"enabled", false}}).value, false);
  // A system that refuses the change: the configuration folder is a file.
  std::filesystem::remove_all(data_.path() / "config");
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // command runs.
  std::ofstream(data_.path() / "config") << "not a folder";
  // The answer is the state found afterwards, not the value asked for: true was requested and
  // false comes back.
  EXPECT_EQ(call("set_autostart", {{"enabled", true}}).value, false);
}

TEST_F(Commands, ChangeServerShowsTheSetupPageAndClosesSettings) {
  set_server("http://192.168.1.20:8123");
  platform::WindowOptions settings;
  settings.label = "settings";
  // The fixture creates only the panel, so the settings window that the command should close has
  // to be made here.
  ASSERT_TRUE(app_.create_window(settings));
  platform::fake::clear_operations(app_);
  EXPECT_EQ(call("change_server").value, nullptr);
  EXPECT_EQ(requests().front(), "main.navigate lumivale://localhost/setup.html");
  EXPECT_FALSE(app_.get_window("settings"));
  EXPECT_TRUE(platform::fake::is_focused(app_, "main"));
  // Going back to the setup page does not forget the address; the old server stays until another
  // is saved.
  EXPECT_EQ(call("get_server").value, "http://192.168.1.20:8123");
}

TEST_F(Commands, UnknownNamesAreNotHandled) {
  for (const char* name : {"Get_server", "get-server", "GET_SERVER", "quit", ""}) {
    // The call goes to the dispatcher directly, without call_command, so the result tells whether
    // the name was recognised. Names must match exactly, including case and the underscore.
    platform::CommandCall probe{
        name,   platform::CommandArguments::from_json(nlohmann::json::object()), app_, "main",
        "main", platform::CommandResponder([](bool, platform::Json) {})};
    EXPECT_FALSE(command_dispatcher(probe)) << name;
  }
}

TEST_F(Commands, OnlyLocalPagesOfTheTwoWindowsMayCall) {
  EXPECT_TRUE(call_command(app_, "get_server", nlohmann::json::object(), "main").ok);
  // The fixture grants each command to "main" and "settings" for local pages only. The same window
  // is therefore refused once its page is remote, and "main2" shows that a label is not matched by
  // its beginning.
  EXPECT_FALSE(call_command(app_, "get_server", nlohmann::json::object(), "main",
                            platform::OriginKind::Remote)
                   .ok);
  EXPECT_FALSE(call_command(app_, "get_server", nlohmann::json::object(), "main2").ok);
}

TEST_F(Commands, CheckAndInstallWithNothingWaiting) {
  EXPECT_EQ(call("install_update").value, nullptr);
  // With no update to install the program must keep running, so no exit code has been set.
  EXPECT_TRUE(platform::fake::exit_code(app_) == std::nullopt);
}

}  // namespace
