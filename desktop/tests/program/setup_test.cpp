#include "setup.h"

#include <fstream>

#include "program_fixture.h"
#include "server_address.h"
#include "start.h"
#include "toggle.h"

namespace {

using program_test::ProgramTest;

class Setup : public ProgramTest {
 protected:
  void SetUp() override {
    setenv("LANG", "pt_BR.UTF-8", 1);
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    platform::fake::set_monitors(app_, {program_test::screen(0, 0, 900, 900)}, 0);
  }

  void write_settings(const std::string& content) {
    std::filesystem::create_directories(data_.path() / "data");
    std::ofstream(data_.path() / "data" / "settings.json") << content;
  }

  std::vector<std::string> setup_requests() {
    std::vector<std::string> changes;
    for (const auto& op : requests()) {
      if (!op.starts_with("settings_store")) changes.push_back(op);
    }
    return changes;
  }
};

TEST_F(Setup, FirstRunCreatesEverythingInOrderAndShowsTheSetupPage) {
  ASSERT_TRUE(setup_app(app_));
  const std::vector<std::string> expected{
      "set_activation_policy accessory",
      "create_window main",
      "main.on_window_event",
      "create_menu_item open",
      "create_menu_item reload",
      "create_separator",
      "create_menu_item settings",
      "create_separator",
      "create_menu_item quit",
      "create_menu",
      "create_tray_icon lumivale",
      "register_shortcut Control+Alt+H",
      "main.set_inner_size physical 440x760",
      "main.set_position 448,37",
      "main.button 0 hidden",
      "main.button 1 hidden",
      "main.button 2 hidden",
      "main.set_alpha_value 1",
      "main.show",
      "main.set_focus",
  };
  EXPECT_EQ(setup_requests(), expected);

  const auto main = platform::fake::window_options(app_, "main").value();
  EXPECT_EQ(main.url.href(), "lumivale://localhost/setup.html");
  EXPECT_EQ(main.title, "Lumivale");
  EXPECT_EQ(main.inner_size, (platform::LogicalSize{440, 760}));
  EXPECT_FALSE(main.resizable || main.minimizable || main.maximizable || main.visible);
  EXPECT_TRUE(main.closable && main.decorations && main.always_on_top && main.shadow &&
              main.focused && main.hidden_title);
  EXPECT_FALSE(main.transparent || main.always_on_bottom || main.centered);
  EXPECT_EQ(main.title_bar, platform::TitleBarStyle::Transparent);
  EXPECT_TRUE(main.on_navigation && main.on_new_window);

  const auto icons = platform::fake::tray_icons(app_);
  ASSERT_EQ(icons.size(), 1u);
  const auto& tray = icons[0];
  EXPECT_EQ(tray.tooltip, "Lumivale");
  EXPECT_TRUE(tray.icon_as_template);
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_FALSE(tray.title);
  EXPECT_EQ(tray.icon.width, 44u);
  EXPECT_EQ(tray.icon.height, 44u);
  using Entry = platform::fake::MenuEntry;
  EXPECT_EQ(platform::fake::menu_entries(*tray.menu),
            (std::vector<Entry>{
                {"open", "Abrir Lumivale", true, false, "CommandOrControl+Alt+H"},
                {"reload", "Recarregar", true, false, std::nullopt},
                {"", "", true, true, std::nullopt},
                {"settings", "Configura\u00e7\u00f5es\u2026", true, false, "CommandOrControl+,"},
                {"", "", true, true, std::nullopt},
                {"quit", "Sair do Lumivale", true, false, std::nullopt}}));
  std::lock_guard guard(state().lock);
  EXPECT_TRUE(state().tray_menu);
  EXPECT_FALSE(state().server);
}

TEST_F(Setup, StoredSettingsAreLoadedAndThePanelStaysHidden) {
  write_settings(R"({"server":"http://192.168.1.20:8123","size":"full","opacity":2,"extra":[1]})");
  ASSERT_TRUE(setup_app(app_));
  EXPECT_FALSE(platform::fake::is_visible(app_, "main"));
  EXPECT_EQ(platform::fake::window_options(app_, "main")->url.href(),
            "http://192.168.1.20:8123/lumivale?app=1");
  std::lock_guard guard(state().lock);
  EXPECT_EQ(origin_string(*state().server), "http://192.168.1.20:8123");
  EXPECT_EQ(state().size, WindowSize::Wide);
  EXPECT_EQ(state().opacity, 1.0);
}

TEST_F(Setup, ATakenShortcutIsOneLineAndSetupGoesOn) {
  platform::fake::take_shortcut(app_, kToggleShortcut);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(setup_app(app_));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(printed.starts_with("shortcut CommandOrControl+Alt+H unavailable: ")) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  EXPECT_TRUE(platform::fake::is_visible(app_, "main"));
}

TEST_F(Setup, FailuresThatEndSetup) {
  for (const char* step : {"create_window main", "create_menu_item settings", "create_menu",
                           "create_tray_icon lumivale"}) {
    SCOPED_TRACE(step);
    program_test::TemporaryFolder data;
    auto app = program_test::make_program_app(data.path());
    platform::fake::fail(app, step);
    EXPECT_FALSE(setup_app(app));
    std::lock_guard guard(app.state<AppState>().lock);
    EXPECT_FALSE(app.state<AppState>().tray_menu);
  }
}

// A settings file that cannot be opened gives the defaults: no server (the setup page, shown),
// the compact size and full opacity.
TEST_F(Setup, FailuresThatAreIgnored) {
  write_settings(R"({"server":"http://192.168.1.20:8123","size":"full","opacity":0.6})");
  platform::fake::fail(app_, "set_activation_policy accessory");
  platform::fake::fail(app_, "settings_store settings.json");
  platform::fake::fail(app_, "main.on_window_event");
  ASSERT_TRUE(setup_app(app_));
  EXPECT_TRUE(platform::fake::is_visible(app_, "main"));
  EXPECT_EQ(platform::fake::window_options(app_, "main")->url.href(),
            "lumivale://localhost/setup.html");
  const auto ops = setup_requests();
  for (const char* op : {"main.set_inner_size physical 440x760", "main.set_alpha_value 1"}) {
    EXPECT_NE(std::find(ops.begin(), ops.end(), op), ops.end()) << op;
  }
  std::lock_guard guard(state().lock);
  EXPECT_FALSE(state().server);
  EXPECT_EQ(state().size, WindowSize::Compact);
  EXPECT_EQ(state().opacity, 1.0);
}

// A later launch shows the panel with focus, once setup has run. On the real shell a launch that
// arrives during start-up is served only after setup has made the panel: it must not show a
// panel that setup left hidden.
TEST_F(Setup, ASecondLaunchShowsThePanelWithFocusOnceSetUp) {
  create_panel();
  platform::fake::clear_operations(app_);
  on_second_instance(app_, {"lumivale"}, "/");
  EXPECT_TRUE(requests().empty()) << testing::PrintToString(requests());

  program_test::TemporaryFolder data;
  std::ofstream(data.path() / "settings.json") << R"({"server":"http://192.168.1.20:8123"})";
  auto app = program_test::make_program_app(data.path());
  platform::fake::set_monitors(app, {program_test::screen(0, 0, 900, 900)}, 0);
  ASSERT_TRUE(setup_app(app));
  ASSERT_FALSE(platform::fake::is_visible(app, "main"));
  platform::fake::clear_operations(app);
  on_second_instance(app, {"lumivale"}, "/");
  const auto ops = platform::fake::operations(app);
  const auto shown = std::find(ops.begin(), ops.end(), "main.show");
  ASSERT_NE(shown, ops.end()) << testing::PrintToString(ops);
  EXPECT_NE(std::find(shown, ops.end(), "main.set_focus"), ops.end());
  EXPECT_TRUE(platform::fake::is_focused(app, "main"));
}

}  // namespace
