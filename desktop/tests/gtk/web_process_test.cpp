// A window whose web process ends loads its page again, a few times a minute at most, and says
// so on standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "page_probe.h"
#include "platform/gtk/signal.h"
#include "shell_harness.h"

namespace lumivale_test {
namespace {

using platform::AppHandle;

// Standard error, read while the test runs: its lines go to a pipe that a thread drains. The
// engine's processes inherit the pipe, so the reader stops on a word of its own, not at its end.
class StderrTap {
 public:
  StderrTap() {
    int ends[2], stop[2];
    if (::pipe2(ends, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    read_end_ = ends[0];
    stop_read_ = stop[0];
    stop_write_ = stop[1];
    reader_ = std::thread([this] { drain(); });
  }
  ~StderrTap() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    [[maybe_unused]] auto written = ::write(stop_write_, "x", 1);
    reader_.join();
    for (int fd : {read_end_, stop_read_, stop_write_}) ::close(fd);
  }
  // How many lines so far hold `text`, once at least `count` do or the time is up.
  std::size_t wait_for(const std::string& text, std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kEventTimeout, [&] { return count_locked(text) >= count; });
    return count_locked(text);
  }

 private:
  void drain() {
    char chunk[4096];
    for (;;) {
      pollfd watched[2] = {{read_end_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) continue;
      if (watched[1].revents) return;
      const auto n = ::read(read_end_, chunk, sizeof chunk);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      text_.append(chunk, std::size_t(n));
      changed_.notify_all();
    }
  }
  std::size_t count_locked(const std::string& text) const {
    std::size_t count = 0;
    for (auto at = text_.find(text); at != std::string::npos; at = text_.find(text, at + 1)) {
      ++count;
    }
    return count;
  }

  int saved_ = -1;
  int read_end_ = -1, stop_read_ = -1, stop_write_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  std::thread reader_;
};

class WebProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  }
  ShellTest shell_;
  LocalPages pages_{{{"/page.html",
                      "<!doctype html><title>page</title><script>"
                      "window.__LUMIVALE__.invoke('report', { at: location.href });</script>"}}};
};

constexpr const char* kReloading =
    "[lumivale] the page's web process ended (it was ended on "
    "request); reloading";
constexpr const char* kGivenUp = "times within a minute; the page is not reloaded again";

std::size_t reports(CommandLog& log) {
  std::size_t count = 0;
  for (const auto& call : log.calls()) count += call.name == "report" ? 1 : 0;
  return count;
}

TEST_F(WebProcessTest, TheEndedPageLoadsAgain) {
  StderrTap diagnostics;
  shell_.run(
      test_context(pages_, test_commands()),
      [](const AppHandle& app) {
        ASSERT_TRUE(app.create_window({.label = "main", .url = local_url("/page.html")}));
      },
      [&](const AppHandle& app) {
        ASSERT_TRUE(shell_.log().wait_for("report"));
        ASSERT_TRUE(with_webview(
            app, "main", [](WebKitWebView* view) { webkit_web_view_terminate_web_process(view); }));
        EXPECT_TRUE(eventually([&] { return reports(shell_.log()) == 2; }));
      });
  EXPECT_EQ(diagnostics.wait_for(kReloading, 1), 1u);
  const auto calls = shell_.log().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].arguments["at"], "lumivale://localhost/page.html");
}

// A page whose process ends as soon as it loads: three reloads, then the window stays as it is.
TEST_F(WebProcessTest, APageThatEndsAtOnceIsReloadedThreeTimesThenLeft) {
  StderrTap diagnostics;
  std::atomic<int> commits = 0;
  shell_.run(
      test_context(pages_, test_commands()),
      [&](const AppHandle& app) {
        ASSERT_TRUE(app.create_window({.label = "main", .url = local_url("/page.html")}));
        ASSERT_TRUE(with_webview(app, "main", [&](WebKitWebView* view) {
          platform::gtk::connect<void(WebKitWebView*, WebKitLoadEvent)>(
              view, "load-changed", [&](WebKitWebView* view, WebKitLoadEvent event) {
                if (event != WEBKIT_LOAD_COMMITTED) return;
                ++commits;
                g_idle_add(
                    [](gpointer view) -> gboolean {
                      webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view));
                      return G_SOURCE_REMOVE;
                    },
                    view);
              });
        }));
      },
      [&](const AppHandle&) { EXPECT_EQ(diagnostics.wait_for(kGivenUp, 1), 1u); });
  EXPECT_EQ(diagnostics.wait_for(kReloading, 3), 3u);
  EXPECT_EQ(commits, 4);
}

}  // namespace
}  // namespace lumivale_test
