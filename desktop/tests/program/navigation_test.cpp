/*
 * Checks which addresses the panel may load, which are handed to the browser instead, and which
 * page load_main_page picks. SetUp attaches allow_navigation and refuse_new_window to the panel,
 * so a navigation or new window attempted in the fake shell runs the program's own decision. Tests
 * then read the verdict, the list of opened URLs and the panel's current URL. The server in
 * AppState decides which web origin counts as the dashboard, so it is set before the attempts that
 * depend on it. The opened URLs accumulate during a test, which is why the tables compare sizes
 * before and after a step.
 */
#include "navigation.h"

#include "program_fixture.h"
#include "server_address.h"

namespace {

using program_test::ProgramTest;

// The cause matters because links that the page opens by itself are rationed, while those from a
// user's action are not.
constexpr auto kClick = platform::NavigationCause::UserAction;
constexpr auto kByItself = platform::NavigationCause::Page;

class Navigation : public ProgramTest {
 protected:
  void SetUp() override {
    platform::WindowOptions options;
    // Weakly, as the program does: the window keeps its handlers.
    options.on_navigation = [weak = platform::WeakAppHandle(app_)](
                                const platform::Url& target, platform::NavigationCause cause) {
      return allow_navigation(weak.lock().value(), target, cause);
    };
    // New windows have a handler of their own: the verdict for them is separate from the one for
    // navigations inside the panel.
    options.on_new_window = [weak = platform::WeakAppHandle(app_)](
                                const platform::Url& target,
                                const platform::NewWindowFeatures& features) {
      return refuse_new_window(weak.lock().value(), target, features);
    };
    create_panel(std::move(options));
  }
  // Replaces the server for what follows. The lock is released on return, before the test triggers
  // a handler or loads a page.
  void set_server(const char* origin) {
    std::lock_guard guard(state().lock);
    state().server = normalize_server_address(origin);
  }
};

TEST_F(Navigation, LoadMainPageChoosesDashboardOrSetup) {
  // No server is set yet, so the setup page is chosen. Afterwards the dashboard path and its query
  // are appended to the stored origin, with a port only where the address has one.
  load_main_page(app_);
  EXPECT_EQ(platform::fake::current_url(app_, "main"), "lumivale://localhost/setup.html");
  set_server("http://192.168.1.20:8123");
  load_main_page(app_);
  EXPECT_EQ(platform::fake::current_url(app_, "main"), "http://192.168.1.20:8123/lumivale?app=1");
  set_server("https://host");
  load_main_page(app_);
  EXPECT_EQ(platform::fake::current_url(app_, "main"), "https://host/lumivale?app=1");
}

TEST_F(Navigation, VerdictsWithAServer) {
  set_server("http://192.168.1.20:8123");
  struct Case {
    const char* target;
    bool allowed;
    bool opened;
  };
  // There are three outcomes: the address loads in the panel (true, false), it goes to the browser
  // (false, true), or it is dropped (false, false). Scheme, host and port must all match the
  // server, so https on the same host and port 8123 counts as foreign. The local scheme is
  // accepted only for the exact host localhost, without a port or a user name, and a refused
  // address of that scheme is never handed on.
  const Case cases[] = {
      {"http://192.168.1.20:8123/config", true, false},
      {"http://192.168.1.20:8123/lumivale?app=1#x", true, false},
      {"https://192.168.1.20:8123/config", false, true},
      {"http://192.168.1.20:8124/", false, true},
      {"http://192.168.1.21:8123/", false, true},
      {"mailto:someone@example.org", false, true},
      {"tel:+123", false, false},
      {"ftp://files.example/", false, false},
      {"web+custom:thing", false, false},
      {"about:blank", true, false},
      {"data:text/html,hi", true, false},
      {"blob:http://192.168.1.20:8123/uuid", true, false},
      {"lumivale://localhost/setup.html", true, false},
      {"lumivale://evilhost/setup.html", false, false},
      {"lumivale://localhost:8080/setup.html", false, false},
      {"lumivale://user@localhost/setup.html", false, false},
      {"lumivale://lumivale.localhost/setup.html", false, false},
      // Names that resolve to loopback but under which no local page is served: any local web
      // service could be reached there.
      {"http://lumivale.localhost/setup.html", false, true},
      {"https://lumivale.localhost/x", false, true},
      {"http://lumivale.localhost:8080/", false, true},
      {"ws://lumivale.localhost/", false, false},
      {"http://localhost/setup.html", false, true},
      {"http://127.0.0.1:631/", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto before = platform::fake::opened_urls(app_).size();
    // Every row counts as a click. If the page were the cause, only the first foreign link would
    // open and the later rows would see no new URL.
    EXPECT_EQ(platform::fake::attempt_navigation(app_, "main", c.target, kClick), c.allowed);
    EXPECT_EQ(platform::fake::opened_urls(app_).size() - before, c.opened ? 1u : 0u);
  }
}

TEST_F(Navigation, WithoutAServerOnlyLocalPagesAndDataStay) {
  // The address allowed in the table above is foreign here, since there is no server for it to
  // match.
  EXPECT_FALSE(platform::fake::attempt_navigation(app_, "main", "http://192.168.1.20:8123/"));
  EXPECT_TRUE(platform::fake::attempt_navigation(app_, "main", "lumivale://localhost/setup.html"));
  EXPECT_EQ(platform::fake::opened_urls(app_),
            std::vector<std::string>{"http://192.168.1.20:8123/"});
}

// A web page card or a graph from another host loads inside the dashboard and opens nothing;
// the panel itself going there is still handed to the browser.
TEST_F(Navigation, FramesOfOtherOriginsLoadInPlaceAndOpenNothing) {
  set_server("http://192.168.1.20:8123");
  load_main_page(app_);
  // Repeated so that frames which opened a link only now and then, or only after the first load,
  // would still show up in the list.
  for (int load = 0; load < 3; ++load) {
    EXPECT_TRUE(
        platform::fake::attempt_frame_navigation(app_, "main", "https://graphs.example/panel"));
    EXPECT_TRUE(platform::fake::attempt_frame_navigation(app_, "main", "http://camera.lan/"));
  }
  EXPECT_TRUE(platform::fake::opened_urls(app_).empty());
  // Loading a frame leaves the panel's own address as it was.
  EXPECT_EQ(platform::fake::current_url(app_, "main"), "http://192.168.1.20:8123/lumivale?app=1");
  // The host check on the local scheme holds inside frames too.
  EXPECT_FALSE(platform::fake::attempt_frame_navigation(app_, "main", "lumivale://evilhost/x"));
  // The very address that loaded in a frame is refused for the panel itself, and this is the one
  // URL opened in the test.
  EXPECT_FALSE(platform::fake::attempt_navigation(app_, "main", "https://graphs.example/panel"));
  EXPECT_EQ(platform::fake::opened_urls(app_),
            std::vector<std::string>{"https://graphs.example/panel"});
}

TEST_F(Navigation, NewWindowsAreNeverCreated) {
  // The request is refused in both cases; they differ only in that the web address goes to the
  // browser and the telephone link goes nowhere.
  EXPECT_FALSE(platform::fake::request_new_window(app_, "main", "https://www.example.org/"));
  EXPECT_FALSE(platform::fake::request_new_window(app_, "main", "tel:123"));
  EXPECT_EQ(platform::fake::opened_urls(app_),
            std::vector<std::string>{"https://www.example.org/"});
}

// A script that sets the address in a loop, or frames that go to mail links, start the browser
// once after each page load of the program's and each action of the user's; a person's clicks
// always.
TEST_F(Navigation, WhatThePageDoesByItselfOpensOneLinkAfterEachLoadOrAction) {
  set_server("http://192.168.1.20:8123");
  enum class Step { Navigate, NewWindow, LoadMainPage };
  struct Case {
    std::string name;
    Step step;
    const char* target;
    platform::NavigationCause cause;
    // How many URLs this step adds, not the total so far.
    std::size_t opened;
  };
  // The steps run in order on one panel, and each depends on the allowance left by those before
  // it. The first link by itself uses the allowance up, so the second opens nothing. Both clicks
  // open and leave a fresh allowance, which frame.example/3 uses. A click that stays inside the
  // dashboard opens nothing but renews it as well, and so does a reload by the program.
  const Case cases[] = {
      {"the first after the start", Step::Navigate, "https://frame.example/1", kByItself, 1},
      {"a second by itself", Step::Navigate, "https://frame.example/2", kByItself, 0},
      {"a new window by itself", Step::NewWindow, "https://popup.example/", kByItself, 0},
      {"one that cannot be opened", Step::Navigate, "tel:+123", kByItself, 0},
      {"a click", Step::Navigate, "https://clicked.example/", kClick, 1},
      {"a second click", Step::NewWindow, "https://clicked.example/tab", kClick, 1},
      {"the first after the clicks", Step::Navigate, "https://frame.example/3", kByItself, 1},
      {"another by itself", Step::NewWindow, "https://popup.example/2", kByItself, 0},
      {"a click that stays", Step::Navigate, "http://192.168.1.20:8123/config", kClick, 0},
      {"the first after that click", Step::Navigate, "https://frame.example/4", kByItself, 1},
      {"a reload of the program's", Step::LoadMainPage, "", kByItself, 0},
      {"the first after the reload", Step::NewWindow, "https://popup.example/3", kByItself, 1},
      {"the last by itself", Step::Navigate, "https://frame.example/5", kByItself, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = platform::fake::opened_urls(app_).size();
    switch (c.step) {
      // The verdict is ignored because it differs between the rows: the click on /config stays in
      // the panel while the other targets are refused. Only the number of opened URLs matters
      // here.
      case Step::Navigate:
        (void)platform::fake::attempt_navigation(app_, "main", c.target, c.cause);
        break;
      case Step::NewWindow:
        EXPECT_FALSE(platform::fake::request_new_window(app_, "main", c.target, c.cause));
        break;
      case Step::LoadMainPage:
        load_main_page(app_);
        break;
    }
    EXPECT_EQ(platform::fake::opened_urls(app_).size() - before, c.opened);
  }
  // The allowance renewed by the reload was spent on popup.example/3, so none of these attempts
  // may open anything.
  for (int attempt = 0; attempt < 50; ++attempt) {
    EXPECT_FALSE(
        platform::fake::attempt_navigation(app_, "main", "https://loop.example/", kByItself));
  }
  // Three links by the page itself, two clicks and one popup after the reload make 6; the loop
  // adds none.
  EXPECT_EQ(platform::fake::opened_urls(app_).size(), 6u);
}

TEST_F(Navigation, OpenerFailureIsOneDiagnosticLine) {
  // The failure is keyed by the text of the operation, and that same text returns in the message
  // expected below.
  platform::fake::fail(app_, "open_url https://www.example.org/");
  testing::internal::CaptureStderr();
  // The panel stays where it is even if the browser could not be started.
  EXPECT_FALSE(platform::fake::attempt_navigation(app_, "main", "https://www.example.org/"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[lumivale] could not open https://www.example.org/: open_url https://www.example.org/ "
            "failed\n");
}

TEST_F(Navigation, MissingPanelIsSkipped) {
  ASSERT_TRUE(app_.get_window("main")->close());
  load_main_page(app_);
  // The close is still the last operation recorded, so load_main_page did nothing to any window
  // and did not fail.
  EXPECT_EQ(platform::fake::operations(app_).back(), "main.close");
}

}  // namespace
