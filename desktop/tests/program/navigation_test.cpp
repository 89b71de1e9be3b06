#include "navigation.h"

#include "program_fixture.h"
#include "server_address.h"

namespace {

using program_test::ProgramTest;

class Navigation : public ProgramTest {
 protected:
  void SetUp() override {
    platform::WindowOptions options;
    // Weakly, as the program does: the window keeps its handlers.
    options.on_navigation = [weak = platform::WeakAppHandle(app_)](const platform::Url& target) {
      return allow_navigation(weak.lock().value(), target);
    };
    options.on_new_window = [weak = platform::WeakAppHandle(app_)](
                                const platform::Url& target,
                                const platform::NewWindowFeatures& features) {
      return refuse_new_window(weak.lock().value(), target, features);
    };
    create_panel(std::move(options));
  }
  void set_server(const char* origin) {
    std::lock_guard guard(state().lock);
    state().server = normalize_server_address(origin);
  }
};

TEST_F(Navigation, LoadMainPageChoosesDashboardOrSetup) {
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
      {"http://lumivale.localhost/setup.html", true, false},
      {"https://lumivale.localhost/x", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto before = platform::fake::opened_urls(app_).size();
    EXPECT_EQ(platform::fake::attempt_navigation(app_, "main", c.target), c.allowed);
    EXPECT_EQ(platform::fake::opened_urls(app_).size() - before, c.opened ? 1u : 0u);
  }
}

TEST_F(Navigation, WithoutAServerOnlyLocalPagesAndDataStay) {
  EXPECT_FALSE(platform::fake::attempt_navigation(app_, "main", "http://192.168.1.20:8123/"));
  EXPECT_TRUE(platform::fake::attempt_navigation(app_, "main", "lumivale://localhost/setup.html"));
  EXPECT_EQ(platform::fake::opened_urls(app_),
            std::vector<std::string>{"http://192.168.1.20:8123/"});
}

TEST_F(Navigation, NewWindowsAreNeverCreated) {
  EXPECT_FALSE(platform::fake::request_new_window(app_, "main", "https://www.example.org/"));
  EXPECT_FALSE(platform::fake::request_new_window(app_, "main", "tel:123"));
  EXPECT_EQ(platform::fake::opened_urls(app_),
            std::vector<std::string>{"https://www.example.org/"});
}

TEST_F(Navigation, OpenerFailureIsOneDiagnosticLine) {
  platform::fake::fail(app_, "open_url https://www.example.org/");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform::fake::attempt_navigation(app_, "main", "https://www.example.org/"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[lumivale] could not open https://www.example.org/: open_url https://www.example.org/ "
            "failed\n");
}

TEST_F(Navigation, MissingPanelIsSkipped) {
  ASSERT_TRUE(app_.get_window("main")->close());
  load_main_page(app_);
  EXPECT_EQ(platform::fake::operations(app_).back(), "main.close");
}

}  // namespace
