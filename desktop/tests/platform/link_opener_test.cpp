/*
 * Runs platform::open_url against real handler registration. The fixture builds a small desktop in
 * a temporary folder, starts the probe in a child whose environment points only there, and reads
 * back the file that the recording handler wrote. A test first compares the probe's exit code and
 * output line, then the URL that arrived, because the handler may still be running when the probe
 * has ended. Malformed input is tested in this process, without a child.
 */
#include "platform/link_opener/link_opener.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Each wait for the probe's line, its exit or the handler's file gets this limit, so a hang ends
// as a failed check.
constexpr auto kPatience = 20s;

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A desktop of its own: one recording handler, registered as the default for "https", "http"
// and a scheme of this test, and nothing of the system's.
class LinkOpener : public testing::Test {
 protected:
  void SetUp() override {
    fs::path handler = root() / "record-url";
    // The script writes a ".part" file and renames it. A rename within one folder is atomic, so
    // wait_for_received(), which polls for the final name, can't read half a URL. printf '%s' adds
    // no newline and leaves backslashes alone, which keeps the comparison exact.
    write_text(handler, "#!/bin/sh\nprintf '%s' \"$1\" > '" + received().string() +
                            ".part' && mv '" + received().string() + ".part' '" +
                            received().string() + "'\n");
    fs::permissions(handler, fs::perms::owner_all);

    std::string mime_types =
        "x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/" + scheme_ + ";";
    write_text(root() / "data/applications/recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" +
                   handler.string() + " %u\nMimeType=" + mime_types + "\n");
    std::string defaults = "[Default Applications]\n";
    // The s suffix makes all three elements std::string, so that the braced list has one element
    // type.
    for (const std::string& type : {"https"s, "http"s, scheme_}) {
      defaults += "x-scheme-handler/" + type + "=recorder.desktop\n";
    }
    write_text(root() / "config/mimeapps.list", defaults);
    // Takes the place of the system-wide data and configuration folders, so that no installed
    // application can answer for a scheme.
    fs::create_directories(root() / "empty");
    fs::create_directories(root() / "home");
  }

  fs::path root() const { return folder_.path(); }
  fs::path received() const { return root() / "received-url"; }

  // Runs the probe in a child so that GIO reads this environment from its start.
  std::pair<int, std::string> open_in_child(const std::string& url) {
    lumivale_test::ChildOptions options;
    options.argv = {LUMIVALE_LINK_OPENER_PROBE, url};
    options.environment = {
        {"HOME", (root() / "home").string()},
        {"XDG_DATA_HOME", (root() / "data").string()},
        {"XDG_DATA_DIRS", (root() / "empty").string()},
        {"XDG_CONFIG_HOME", (root() / "config").string()},
        {"XDG_CONFIG_DIRS", (root() / "empty").string()},
        {"XDG_CURRENT_DESKTOP", std::nullopt},
        {"GIO_USE_VFS", "local"},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
    // Silence or a missing exit becomes "(no answer)" or -1, values that no test expects, so the
    // caller's checks fail and show them.
    lumivale_test::ChildProcess probe(options);
    std::string line = probe.read_line(kPatience).value_or("(no answer)");
    int code = probe.wait_for_exit(kPatience).value_or(-1);
    return {code, line};
  }

  // What the handler received, once it has run.
  std::optional<std::string> wait_for_received() {
    auto give_up_at = std::chrono::steady_clock::now() + kPatience;
    while (!fs::exists(received())) {
      if (std::chrono::steady_clock::now() >= give_up_at) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    std::string url = read_text(received());
    // Without this, the next URL of a loop would find the old file and be compared with the
    // previous answer.
    fs::remove(received());
    return url;
  }

  lumivale_test::TemporaryFolder folder_;
  // The process id keeps runs at the same time apart: process 4242 uses "lumivale-test-4242".
  std::string scheme_ = "lumivale-test-" + std::to_string(::getpid());
};

TEST_F(LinkOpener, HandlerReceivesTheExactUrlAndNothingIsExecuted) {
  // Would appear only if a shell ran the touch commands inside the first two URLs.
  fs::path trap = root() / "pwned";
  const std::string urls[] = {
      "https://x/?a=1&b=$(touch " + trap.string() + ")",
      "https://x/?a=`touch " + trap.string() + "`;touch " + trap.string() + "|x>y<z",
      "http://192.168.1.20:8123/it's%20\"quoted\"#frag\\ment",
      scheme_ + ":opaque/with spaces and ~*?",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto [code, line] = open_in_child(url);
    EXPECT_EQ(code, 0) << line;
    EXPECT_EQ(line, "opened");
    EXPECT_EQ(wait_for_received(), url);
  }
  EXPECT_FALSE(fs::exists(trap)) << "a shell interpreted the URL";
}

TEST_F(LinkOpener, SchemeWithoutAHandlerIsAnError) {
  // SetUp registers scheme_ but not this longer name, so the lookup finds no handler.
  auto [code, line] = open_in_child("nohandler-" + scheme_ + "://host/path");
  EXPECT_EQ(code, 1);
  ASSERT_TRUE(line.starts_with("error: ")) << line;
  EXPECT_GT(line.size(), "error: "s.size()) << "the error says why";
  EXPECT_FALSE(fs::exists(received()));
}

TEST(LinkOpenerInput, RefusesTextThatIsNotAnAbsoluteUrl) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {"", "empty"},
      {"/etc/passwd", "not an absolute URL"},
      {"relative/path?x=1", "not an absolute URL"},
      {"https://x/\0hidden"s, "NUL"},
  };
  for (const auto& c : cases) {
    auto opened = platform::open_url(c.url);
    ASSERT_FALSE(opened) << testing::PrintToString(c.url);
    EXPECT_NE(opened.error().find(c.expected), std::string::npos) << opened.error();
  }
}

}  // namespace
