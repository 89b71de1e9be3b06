/*
 * Runs LaunchAtLogin against real files in a temporary folder: it writes, reads and removes the
 * autostart entry that starts a program with the user's session. The fixture points
 * XDG_CONFIG_HOME into that folder before a service is made. The service looks at the environment
 * and the file again on each call, so a test can change either one between calls on the same
 * service. Results are checked through the text on disk, through is_enabled(), and once by letting
 * GIO launch the entry and waiting for the marker file that the started script leaves.
 */
#include "platform/launch_at_login/launch_at_login.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/base/glib_handle.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture's entry() spells this identifier out in the file name, so the two have to change
// together.
constexpr std::string_view kIdentifier = "org.lumivale.Test";

// A file that cannot be opened gives an empty text, so a missing entry shows up as a failed
// comparison.
std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Replaces what the file held before, so a loop over cases can reuse one path.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnvironment {
 public:
  // The old value is copied before apply() runs, because changing the variable may invalidate the
  // pointer from getenv(). Only the pointer to the name is kept, so the name must outlive this
  // object; a literal does.
  ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    apply(value);
  }
  ~ScopedEnvironment() { apply(old_); }

 private:
  // No value removes the variable, which is not the same as setting it to an empty text.
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

class LaunchAtLoginTest : public testing::Test {
 protected:
  fs::path config() const { return folder_.path() / "config"; }
  fs::path entry() const { return config() / "autostart" / "org.lumivale.Test.desktop"; }

  LaunchAtLogin service(const fs::path& executable = "/opt/lumivale/lumivale") {
    auto made = LaunchAtLogin::for_program(kIdentifier, executable, "Lumivale");
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }

  // An error is recorded as a failure and then counts as not enabled. Tests that expect an error
  // call is_enabled() directly.
  bool enabled(const LaunchAtLogin& launch) {
    auto state = launch.is_enabled();
    EXPECT_TRUE(state) << state.error();
    return state.value_or(false);
  }

  lumivale_test::TemporaryFolder folder_;
  // Must stay below folder_: its initializer calls config(), which needs the folder's path. In the
  // reverse order at the end, the variable is put back before the folder goes.
  ScopedEnvironment config_home_{"XDG_CONFIG_HOME", config().string()};
};

TEST_F(LaunchAtLoginTest, EnableWritesTheEntryAndDisableRemovesIt) {
  LaunchAtLogin launch = service();
  EXPECT_FALSE(enabled(launch));

  ASSERT_TRUE(launch.enable());
  EXPECT_EQ(read_text(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Lumivale\n"
            "Exec=/opt/lumivale/lumivale\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(enabled(launch));
  // The folder did not exist before, so enable() made it, with access for the owner only (0700).
  EXPECT_EQ(fs::status(entry().parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), {}), 1)
      << "no temporary file is left beside the entry";

  ASSERT_TRUE(launch.enable()) << "enabling twice is fine";
  EXPECT_TRUE(enabled(launch));

  ASSERT_TRUE(launch.disable());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(enabled(launch));
  EXPECT_TRUE(launch.disable()) << "disabling when already off is fine";
}

TEST_F(LaunchAtLoginTest, OnlyAnActiveEntryForThisProgramCountsAsEnabled) {
  const std::string header = "[Desktop Entry]\nType=Application\nName=Lumivale\n";
  struct Case {
    std::string name;
    std::string contents;
    bool enabled;
  };
  // What counts is the first word of Exec after unquoting, compared as a whole:
  // "/opt/lumivale/lumivale --quiet" is ours, "/opt/lumivale/lumivale2" is not. A switch turns the
  // entry off only when it can be read as a boolean, so "maybe" leaves it on.
  const Case cases[] = {
      {"ours", header + "Exec=/opt/lumivale/lumivale\n", true},
      {"ours, quoted", header + "Exec=\"/opt/lumivale/lumivale\"\n", true},
      {"ours with an argument", header + "Exec=/opt/lumivale/lumivale --quiet\n", true},
      {"explicitly on", header + "Exec=/opt/lumivale/lumivale\nHidden=false\n", true},
      {"unreadable switch",
       header + "Exec=/opt/lumivale/lumivale\nX-GNOME-Autostart-enabled=maybe\n", true},
      {"hidden", header + "Exec=/opt/lumivale/lumivale\nHidden=true\n", false},
      {"switched off", header + "Exec=/opt/lumivale/lumivale\nX-GNOME-Autostart-enabled=false\n",
       false},
      {"another program", header + "Exec=/usr/bin/other\n", false},
      {"our path as a prefix", header + "Exec=/opt/lumivale/lumivale2\n", false},
      {"no Exec", header, false},
      {"broken quoting", header + "Exec=\"/opt/lumivale/lumivale\n", false},
      {"a link, not an application",
       "[Desktop Entry]\nType=Link\nName=x\nExec=/opt/lumivale/lumivale\n", false},
      {"another group", "[Other]\nType=Application\nExec=/opt/lumivale/lumivale\n", false},
      {"not a key file", "\x01\x02 garbage without groups", false},
      {"empty", "", false},
  };
  LaunchAtLogin launch = service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(entry(), c.contents);
    // Unreadable contents must give a plain "no" and not an error, since enabled() also fails the
    // test on an error.
    EXPECT_EQ(enabled(launch), c.enabled);
  }
  // Whatever was there, enabling replaces it with a working entry.
  ASSERT_TRUE(launch.enable());
  EXPECT_TRUE(enabled(launch));
}

TEST_F(LaunchAtLoginTest, UnwritableLocationsGiveErrors) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"autostart is a file", [&] { write_text(config() / "autostart", "x"); }},
      {"config home is a file", [&] { write_text(config(), "x"); }},
      {"entry is a folder", [&] { fs::create_directories(entry()); }},
  };
  LaunchAtLogin launch = service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the obstacle of the previous case: after the first one autostart is a file, and the
    // last one needs a folder there.
    fs::remove_all(config());
    c.prepare();
    auto enabled_now = launch.enable();
    ASSERT_FALSE(enabled_now);
    EXPECT_FALSE(enabled_now.error().empty());
    // Either an error or "no" will do here, as long as the entry is not reported as enabled.
    EXPECT_FALSE(launch.is_enabled().value_or(false));
    // None of these obstacles may pass for "already off". In the last case the entry is an empty
    // folder, which a general remove call would delete and report as success.
    EXPECT_FALSE(launch.disable());
  }
}

TEST_F(LaunchAtLoginTest, ReadOnlyFolderGivesAnError) {
  fs::create_directories(entry().parent_path());
  fs::permissions(entry().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  // A user such as root may write whatever the mode says, and enable() would then succeed.
  if (::access(entry().parent_path().c_str(), W_OK) == 0) {
    fs::permissions(entry().parent_path(), fs::perms::owner_all);
    GTEST_SKIP() << "this user may write into read-only folders";
  }
  auto result = service().enable();
  // Comes before the assertions, because a failed one leaves the test at once and the folder must
  // be writable again for its contents to be removed.
  fs::permissions(entry().parent_path(), fs::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("cannot write"), std::string::npos) << result.error();
}

TEST_F(LaunchAtLoginTest, ExecNamesAwkwardPathsExactly) {
  struct Case {
    std::string path;
    std::string exec_line;  // as it stands in the file, key-file escapes included
  };
  // Two layers of escaping add up. Quoting for Exec puts a backslash before each special
  // character, and the key file then doubles each backslash: "$" becomes "\$" and then "\\$",
  // while a single backslash in the path becomes two and then four. A percent sign is doubled
  // because Exec uses it to start a field code, and it needs no quotes.
  const Case cases[] = {
      {"/opt/Lumivale Desktop/lumivale", "Exec=\"/opt/Lumivale Desktop/lumivale\""},
      {"/opt/a$b`c\"d/run", "Exec=\"/opt/a\\\\$b\\\\`c\\\\\"d/run\""},
      {"/opt/back\\slash/run", "Exec=\"/opt/back\\\\\\\\slash/run\""},
      {"/opt/100%/run", "Exec=/opt/100%%/run"},
      {"/opt/ünïcode/run", "Exec=/opt/ünïcode/run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LaunchAtLogin launch = service(c.path);
    ASSERT_TRUE(launch.enable());
    // The line breaks on both sides make this match a whole line, so extra text after the path
    // would be noticed.
    EXPECT_NE(read_text(entry()).find("\n" + c.exec_line + "\n"), std::string::npos)
        << read_text(entry());
    // Reading the entry back has to undo both layers and arrive at the same path.
    EXPECT_TRUE(enabled(launch));
  }
}

TEST_F(LaunchAtLoginTest, ALauncherRunsTheProgramAtAnAwkwardPath) {
  // GIO's launcher stands in for the session's autostart: it must run exactly our program. (No
  // '%' here: GIO looks for the program before it undoes "%%", so it would not find it.)
  fs::path program_folder = folder_.path() / "My Apps $(HOME) \"quoted\" \\back `x` it's (1)";
  fs::create_directories(program_folder);
  fs::path program = program_folder / "lumivale run";
  // Kept outside program_folder, whose name has a single quote in it that would end the quoted
  // path in the script below.
  fs::path marker = folder_.path() / "ran";
  write_text(program, "#!/bin/sh\necho started > '" + marker.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);

  LaunchAtLogin launch = service(program);
  ASSERT_TRUE(launch.enable());
  auto info =
      GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(entry().c_str()));
  ASSERT_TRUE(info) << "GIO could not read the entry:\n" << read_text(entry());
  GErrorHolder error;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out()))
      << error.message();

  // The launch call returns once the program is started, not when it has run, so the test looks
  // for the marker every 10 ms for up to 20 seconds.
  auto give_up_at = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < give_up_at) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(fs::exists(marker)) << "the program did not run";
}

TEST_F(LaunchAtLoginTest, RefusesWhatAnEntryCannotExpress) {
  struct Case {
    std::string name;
    std::string identifier;
    fs::path executable;
    std::string display_name;
  };
  const Case cases[] = {
      {"relative path", "org.lumivale.Test", "bin/lumivale", "Lumivale"},
      {"'=' in the path", "org.lumivale.Test", "/opt/a=b/lumivale", "Lumivale"},
      {"not UTF-8", "org.lumivale.Test", "/opt/\xff/lumivale", "Lumivale"},
      {"control character", "org.lumivale.Test", "/opt/\x01/lumivale", "Lumivale"},
      {"tab", "org.lumivale.Test", "/opt/a\tb/lumivale", "Lumivale"},
      {"line break", "org.lumivale.Test", "/opt/a\nb/lumivale", "Lumivale"},
      {"line break in the name", "org.lumivale.Test", "/opt/lumivale", "Lumi\nvale"},
      {"identifier with a slash", "../evil", "/opt/lumivale", "Lumivale"},
      {"empty identifier", "", "/opt/lumivale", "Lumivale"},
      {"empty name", "org.lumivale.Test", "/opt/lumivale", ""},
  };
  for (const auto& c : cases) {
    // The refusal comes when the service is made, before there is an object that could write an
    // entry. The identifier becomes part of a file name, so "../evil" would otherwise lead out of
    // the autostart folder.
    auto made = LaunchAtLogin::for_program(c.identifier, c.executable, c.display_name);
    ASSERT_FALSE(made) << c.name;
    EXPECT_FALSE(made.error().empty());
  }
}

TEST_F(LaunchAtLoginTest, EntryFollowsTheConfigFolderOfTheEnvironment) {
  ScopedEnvironment home("HOME", (folder_.path() / "home").string());
  LaunchAtLogin launch = service();
  struct Case {
    std::optional<std::string> config_home;
    fs::path expected_folder;
  };
  // An XDG_CONFIG_HOME that is unset or relative is ignored in favour of .config in the home
  // folder, as the XDG base directory rules ask.
  const Case cases[] = {
      {config().string(), config()},
      {std::nullopt, folder_.path() / "home" / ".config"},
      {"relative/config", folder_.path() / "home" / ".config"},
      {"", folder_.path() / "home" / ".config"},
  };
  for (const auto& c : cases) {
    // Goes out of scope after each case and puts the fixture's value back, so no case sees the
    // setting of the one before.
    ScopedEnvironment config_home("XDG_CONFIG_HOME", c.config_home);
    auto path = launch.entry_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, c.expected_folder / "autostart" / "org.lumivale.Test.desktop");
  }
  ScopedEnvironment config_home("XDG_CONFIG_HOME", std::nullopt);
  // Nothing exists below the temporary home folder yet, so enable() has to create home, .config
  // and autostart on the way.
  ASSERT_TRUE(launch.enable());
  EXPECT_TRUE(fs::exists(folder_.path() / "home/.config/autostart/org.lumivale.Test.desktop"));
}

// Needs no fixture, since it only makes the service and reads its path, without writing an entry.
TEST(LaunchAtLoginProgram, ThisProgramIsTheRunningExecutable) {
  auto launch = LaunchAtLogin::for_this_program("org.lumivale.Test", "Lumivale");
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(launch->executable(), fs::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace platform
