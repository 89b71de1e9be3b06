// Global shortcuts on a real X server: keys typed with xdotool, a grab held by another client.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/shell.h"
#include "platform/shell/shortcut.h"
#include "x_desktop.h"

namespace {

using platform::ShortcutState;

platform::Shortcut parsed(const std::string& text) {
  auto shortcut = platform::parse_shortcut(text);
  EXPECT_TRUE(shortcut.has_value()) << shortcut.error();
  return *shortcut;
}

// The handler keeps a pointer to its recorder, so the recorder must stay in place for as long as
// the handler can be called. The list has no lock: handlers have to run on the thread that reads
// it.
struct Recorder {
  std::vector<std::pair<platform::Shortcut, ShortcutState>> calls;
  platform::ShortcutHandler handler() {
    return [this](const platform::AppHandle&, const platform::Shortcut& shortcut,
                  ShortcutState state) { calls.emplace_back(shortcut, state); };
  }
};

// A second X client holding Control+Alt+<key> until the holder object goes.
class OtherClientGrab {
 public:
  explicit OtherClientGrab(const std::string& key) {
    const char* argv[] = {KEY_GRAB_HOLDER, key.c_str(), nullptr};
    // The holder keeps its grab until its standard input closes, so the pipe must stay open for
    // the life of this object. Without a pipe of its own, the holder would read whatever input the
    // test was started with.
    process_ = g_subprocess_newv(
        argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
        nullptr);
    if (!process_) return;
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    // This blocks until the holder has printed its line, which it does after XSync, so the grab
    // request has been processed once the constructor returns. A holder that exits early gives a
    // null line, and grabbed_ stays false.
    gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    grabbed_ = line && std::string(line) == "grabbed";
    g_free(line);
    g_object_unref(lines);
  }
  ~OtherClientGrab() {
    if (!process_) return;
    // The X server releases a client's grabs when its connection closes, so ending the process
    // frees the combination. Waiting for the exit comes before the reference is dropped.
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  // A copy would release the same process reference a second time.
  OtherClientGrab(const OtherClientGrab&) = delete;
  OtherClientGrab& operator=(const OtherClientGrab&) = delete;
  bool grabbed() const { return grabbed_; }

 private:
  GSubprocess* process_ = nullptr;
  bool grabbed_ = false;
};

// The handle wraps no application, so handlers in these tests must not call anything on it; the
// recorder's handler ignores it.
const platform::AppHandle kApp{nullptr};

TEST(GlobalShortcut, EachPressIsReportedAsPressedThenReleased) {
  Recorder recorder;
  const auto shortcut = parsed("CommandOrControl+Alt+H");
  auto registered = platform::register_global_shortcut(kApp, shortcut, recorder.handler());
  ASSERT_TRUE(registered.has_value()) << registered.error();

  for (int press = 1; press <= 2; ++press) {
    ASSERT_TRUE(xtest::run_tool({"xdotool", "key", "ctrl+alt+h"}).ok());
    // One xdotool key stroke is a press and a release, so the count must reach 2 after the first
    // round and 4 after the second. Even indexes are then presses and odd ones releases.
    ASSERT_TRUE(xtest::pump_until([&] { return recorder.calls.size() == 2u * press; }))
        << "press " << press;
  }
  ASSERT_EQ(recorder.calls.size(), 4u);
  for (std::size_t i = 0; i < recorder.calls.size(); ++i) {
    EXPECT_EQ(recorder.calls[i].first, shortcut);
    EXPECT_EQ(recorder.calls[i].second,
              i % 2 == 0 ? ShortcutState::Pressed : ShortcutState::Released);
  }
}

TEST(GlobalShortcut, OtherCombinationsAndTheKeyAloneAreNotReported) {
  Recorder recorder;
  ASSERT_TRUE(
      platform::register_global_shortcut(kApp, parsed("Control+Alt+K"), recorder.handler()));
  ASSERT_TRUE(xtest::run_tool({"xdotool", "key", "k", "ctrl+k", "alt+k", "ctrl+alt+j"}).ok());
  // A press of the registered combination afterwards shows that the ones before were seen.
  ASSERT_TRUE(xtest::run_tool({"xdotool", "key", "ctrl+alt+k"}).ok());
  // The wait accepts more than two calls, so surplus reports reach the exact check below. The
  // further 200 milliseconds give late ones time to arrive.
  ASSERT_TRUE(xtest::pump_until([&] { return recorder.calls.size() >= 2; }));
  xtest::pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recorder.calls.size(), 2u);
}

TEST(GlobalShortcut, CombinationHeldByAnotherClientIsAnError) {
  // The other client must own the grab before registration is tried, and keeps it until the end of
  // the test.
  OtherClientGrab other("y");
  ASSERT_TRUE(other.grabbed());
  Recorder recorder;
  auto registered =
      platform::register_global_shortcut(kApp, parsed("Control+Alt+Y"), recorder.handler());
  ASSERT_FALSE(registered.has_value());
  EXPECT_NE(registered.error().find("Control+Alt+Y"), std::string::npos) << registered.error();
  EXPECT_NE(registered.error().find("taken"), std::string::npos) << registered.error();
}

TEST(GlobalShortcut, SameCombinationTwiceIsAnError) {
  Recorder recorder;
  ASSERT_TRUE(
      platform::register_global_shortcut(kApp, parsed("Control+Alt+U"), recorder.handler()));
  // The second text spells the modifier differently, so the duplicate has to be recognised from
  // the parsed shortcut and not from its text.
  auto again = platform::register_global_shortcut(kApp, parsed("Ctrl+Alt+U"), recorder.handler());
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().find("already registered"), std::string::npos) << again.error();
}

TEST(GlobalShortcut, RegisteringFromAnotherThreadWorks) {
  Recorder recorder;
  std::atomic<bool> done = false;
  platform::Status registered;
  std::thread worker([&] {
    registered =
        platform::register_global_shortcut(kApp, parsed("Control+Shift+F5"), recorder.handler());
    done = true;
  });
  // The test thread keeps pumping while the worker registers; joining straight away would stop the
  // pumping until registration had finished. The status is read after the join, when the worker
  // can no longer write it.
  ASSERT_TRUE(xtest::pump_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(registered.has_value()) << registered.error();
  ASSERT_TRUE(xtest::run_tool({"xdotool", "key", "ctrl+shift+F5"}).ok());
  ASSERT_TRUE(xtest::pump_until([&] { return recorder.calls.size() == 2; }));
  EXPECT_EQ(recorder.calls[0].second, ShortcutState::Pressed);
}

}  // namespace
