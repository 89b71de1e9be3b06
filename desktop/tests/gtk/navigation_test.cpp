// The navigation and new-window callbacks of a window, driven by a real page and a real click.

#include <gtest/gtest.h>

#include <mutex>

#include "platform/shell/window.h"
#include "shell_harness.h"
#include "tests/support/loopback_http_server.h"

namespace lumivale_test {
namespace {

using platform::AppHandle;

// The tests drive a window with real pages and compare which addresses its callbacks were asked
// about, and with which cause. on_navigation answers true to let a load go on and false to refuse
// it, while on_new_window answers with a verdict; both first record the target in a Targets
// object. Whether a page really stayed or arrived is learned separately, from the bridge's log or
// from posts to a loopback server. Targets locks around each access, so callbacks can record while
// another thread reads.
class Targets {
 public:
  // Both containers change under one lock, so a reader never finds an href without its cause. The
  // list keeps order and repeats, the map only the latest cause: an href added as Page and then as
  // UserAction is listed twice, and cause_of answers UserAction.
  void add(const platform::Url& url, platform::NavigationCause cause) {
    std::lock_guard lock(mutex_);
    hrefs_.push_back(url.href());
    causes_[url.href()] = cause;
  }
  // An href that was never recorded gives nullopt, which equals no cause, so a comparison in a
  // test fails cleanly. find is used because operator[] would insert an entry and is not const.
  std::optional<platform::NavigationCause> cause_of(const std::string& href) const {
    std::lock_guard lock(mutex_);
    const auto found = causes_.find(href);
    if (found == causes_.end()) return std::nullopt;
    return found->second;
  }
  // The whole href must match, including scheme and path.
  bool has(const std::string& href) const {
    std::lock_guard lock(mutex_);
    return std::find(hrefs_.begin(), hrefs_.end(), href) != hrefs_.end();
  }
  // Returns a copy, so the caller can print it after the lock is released.
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return hrefs_;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> hrefs_;
  std::map<std::string, platform::NavigationCause> causes_;
};

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  }
  ShellTest shell_;
};

// A refused link leaves the page in place; a click (a user gesture, so the engine lets the page
// open windows) asks for two new windows and then leaves for an allowed page. The callbacks hear
// which of them a person's action caused.
const std::map<std::string, std::string> kNavigationPages = {
    {"/start.html", R"html(<!doctype html><title>navigation start</title>
<style>button { position: fixed; inset: 0; width: 100%; height: 100%; }</style>
<button id=go>go</button>
<script>
const shell = window.__LUMIVALE__;
const link = (href, target) => {
  const a = document.createElement('a');
  a.href = href;
  if (target) a.target = target;
  document.body.append(a);
  a.click();
};
link('https://blocked.invalid/refused');
setTimeout(() => shell.invoke('report', { still: location.href }), 500);
document.getElementById('go').addEventListener('click', () => {
  window.open('https://popup.invalid/opened');
  link('https://blank.invalid/tab', '_blank');
  setTimeout(() => link('lumivale://localhost/arrived.html'), 300);
});
</script>)html"},
    {"/arrived.html", R"html(<!doctype html><title>arrived</title>
<script>window.__LUMIVALE__.invoke('echo', { arrived: location.href });</script>)html"},
};

// The start page first clicks a refused link from script and reports 500 ms later where it is.
// Only then does the test click, which triggers two new-window requests and, 300 ms later, the
// link to the allowed page.
TEST_F(NavigationTest, CallbacksDecideNavigationsAndHearNewWindowRequests) {
  LocalPages pages(kNavigationPages);
  Targets navigations, new_windows;
  shell_.run(
      test_context(pages, test_commands()),
      [&](const AppHandle& app) {
        auto window = app.create_window({
            .label = "main",
            .url = local_url("/start.html"),
            .title = "navigation test",
            .on_navigation =
                [&](const platform::Url& target, platform::NavigationCause cause) {
                  // Recorded before the verdict, so refused targets are found in the list as well.
                  navigations.add(target, cause);
                  return target.hostname() != "blocked.invalid";
                },
            .on_new_window =
                [&](const platform::Url& target, const platform::NewWindowFeatures& features) {
                  new_windows.add(target, features.cause);
                  // The request has been heard, which is what the test needs, so no second window
                  // has to open.
                  return platform::NewWindowVerdict::Deny;
                },
        });
        ASSERT_TRUE(window) << window.error();
      },
      [&](const AppHandle&) {
        // Waiting for this report also ensures that the button's click listener is in place, since
        // the script adds it before the 500 ms timer can fire.
        const auto still = shell_.log().wait_for("report");
        ASSERT_TRUE(still);
        EXPECT_EQ(still->arguments["still"], "lumivale://localhost/start.html");
        // The lookup uses the title given to create_window, which differs from the titles inside
        // the pages.
        const auto id = find_x_window("navigation test");
        ASSERT_TRUE(id);
        // The click has to come from the X server, because a click() made by script is no user
        // gesture. The button is fixed over the whole page, so the point 100,100 of the window
        // lies on it.
        run_command("xdotool mousemove --window " + *id + " 100 100 click 1");
        // Only arrived.html sends the echo, and its link is followed after the two new-window
        // requests, so those have been made by now.
        ASSERT_TRUE(shell_.log().wait_for("echo"));
      });
  EXPECT_TRUE(navigations.has("lumivale://localhost/start.html"));
  EXPECT_TRUE(navigations.has("https://blocked.invalid/refused"));
  EXPECT_TRUE(navigations.has("lumivale://localhost/arrived.html"));
  EXPECT_TRUE(new_windows.has("https://popup.invalid/opened"))
      << testing::PrintToString(new_windows.all());
  EXPECT_TRUE(new_windows.has("https://blank.invalid/tab"))
      << testing::PrintToString(new_windows.all());
  // A new-window request goes to on_new_window alone; on_navigation must not hear of it too.
  EXPECT_FALSE(navigations.has("https://popup.invalid/opened"));
  using platform::NavigationCause;
  // The window's first load and the link clicked by script while loading both count as the page's
  // doing, as nobody had touched the window yet.
  EXPECT_EQ(navigations.cause_of("lumivale://localhost/start.html"), NavigationCause::Page);
  EXPECT_EQ(navigations.cause_of("https://blocked.invalid/refused"), NavigationCause::Page);
  // Both requests are made directly inside the click handler. The link to arrived.html runs from a
  // timer, and its cause is not checked.
  EXPECT_EQ(new_windows.cause_of("https://popup.invalid/opened"), NavigationCause::UserAction);
  EXPECT_EQ(new_windows.cause_of("https://blank.invalid/tab"), NavigationCause::UserAction);
  EXPECT_EQ(shell_.log().wait_for("echo", std::chrono::seconds(0))->arguments["arrived"],
            "lumivale://localhost/arrived.html");
}

// A frame of another origin inside a remote page loads in place without the window's callback
// hearing of it; the page itself going to that origin is still the callback's to refuse.
TEST_F(NavigationTest, FramesOfOtherOriginsLoadInPlace) {
  // Two servers give two origins. This one is built first because its origin is pasted into the
  // dashboard's script.
  LoopbackHttpServer other({
      {"/frame.html", "<!doctype html><script>parent.postMessage('frame content', '*');</script>"},
      {"/top.html", "<!doctype html><title>left</title>"},
  });
  // The frame's load event and its message can come in either order, so whenBoth reports only when
  // it has seen both. It then tries to leave for the other origin and reports again after 500 ms;
  // had the page really left, that timer would have gone with it and the second result would be
  // missing.
  LoopbackHttpServer dashboard({{"/dashboard.html", std::string(R"html(<!doctype html>
<title>frames</title>
<script>
const other = ')html") + other.origin() + R"html(';
const report = (text) => fetch('/result', { method: 'POST', body: text });
let loaded = false, content = '';
const whenBoth = () => {
  if (!loaded || !content) return;
  report('frame: ' + content).then(() => {
    location.href = other + '/top.html';
    setTimeout(() => report('still: ' + location.href), 500);
  });
};
addEventListener('message', (event) => {
  if (event.origin === other) { content = event.data; whenBoth(); }
});
const frame = document.createElement('iframe');
frame.onload = () => { loaded = true; whenBoth(); };
frame.src = other + '/frame.html';
document.documentElement.append(frame);
</script>)html"}});
  Targets navigations;
  std::vector<std::string> results;
  LocalPages pages({});
  shell_.run(
      test_context(pages, test_commands()),
      [&](const AppHandle& app) {
        ASSERT_TRUE(app.create_window({
            .label = "main",
            .url = *platform::Url::parse(dashboard.origin() + "/dashboard.html"),
            .on_navigation =
                [&](const platform::Url& target, platform::NavigationCause cause) {
                  navigations.add(target, cause);
                  // The slash ends the origin: without it, an allowed origin ending in :4000 would
                  // also match one ending in :40001.
                  return target.href().starts_with(dashboard.origin() + "/");
                },
        }));
      },
      [&](const AppHandle&) { results = dashboard.wait_for_results(2, kEventTimeout); });
  ASSERT_EQ(results.size(), 2u) << testing::PrintToString(results);
  EXPECT_EQ(results[0], "frame: frame content");
  EXPECT_EQ(results[1], "still: " + dashboard.origin() + "/dashboard.html");
  // The frame's content arrived from a single request, so it was loaded in place and not asked for
  // a second time.
  EXPECT_EQ(other.requests_for("/frame.html"), 1u);
  EXPECT_FALSE(navigations.has(other.origin() + "/frame.html"))
      << testing::PrintToString(navigations.all());
  EXPECT_TRUE(navigations.has(dashboard.origin() + "/dashboard.html"));
  EXPECT_TRUE(navigations.has(other.origin() + "/top.html"))
      << testing::PrintToString(navigations.all());
  // The script set location.href without any click, so the cause is Page.
  EXPECT_EQ(navigations.cause_of(other.origin() + "/top.html"), platform::NavigationCause::Page);
}

TEST_F(NavigationTest, WindowsWithoutHandlersNavigateFreely) {
  LocalPages pages({{"/from.html", "<!doctype html><script>location.href = './to.html';</script>"},
                    {"/to.html",
                     "<!doctype html><script>window.__LUMIVALE__.invoke('echo', "
                     "{ at: location.href });</script>"}});
  shell_.run(
      test_context(pages, test_commands()),
      [](const AppHandle& app) {
        ASSERT_TRUE(app.create_window({.label = "settings", .url = local_url("/from.html")}));
      },
      [&](const AppHandle&) { ASSERT_TRUE(shell_.log().wait_for("echo")); });
  EXPECT_EQ(shell_.log().wait_for("echo", std::chrono::seconds(0))->arguments["at"],
            "lumivale://localhost/to.html");
}

}  // namespace
}  // namespace lumivale_test
