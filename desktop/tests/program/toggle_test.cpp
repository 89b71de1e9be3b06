#include "toggle.h"

#include "program_fixture.h"

namespace {

using platform::MouseButton;
using platform::MouseButtonState;
using platform::TrayIconEvent;
using program_test::ProgramTest;

class Toggle : public ProgramTest {
 protected:
  void SetUp() override {
    create_panel().on_window_event(
        [weak = platform::WeakAppHandle(app_)](const platform::WindowEvent& event) {
          handle_window_event(weak.lock().value(), event);
        });
    platform::fake::set_current_monitor(app_, "main", platform::Monitor{{0, 25}, {900, 875}, 1.0});
    create_tray();
  }

  void create_tray() {
    platform::TrayIconOptions options;
    options.id = "lumivale";
    options.on_tray_icon_event = handle_tray_icon_event;
    ASSERT_TRUE(platform::create_tray_icon(app_, std::move(options)));
  }

  void panel_state(bool visible, bool focused) {
    platform::fake::set_visible(app_, "main", visible);
    platform::fake::set_focused(app_, "main", focused);
  }

  void lose_focus_then_wait(std::chrono::milliseconds wait) {
    platform::fake::change_focus(app_, "main", false);
    platform::fake::advance_clock(wait);
  }

  static TrayIconEvent click(MouseButton button, MouseButtonState state,
                             platform::Rect rect = {platform::PhysicalPosition{400, 0},
                                                    platform::PhysicalSize{30, 22}}) {
    TrayIconEvent event;
    event.kind = TrayIconEvent::Kind::Click;
    event.id = "lumivale";
    event.button = button;
    event.button_state = state;
    event.icon_rect = rect;
    return event;
  }

  std::optional<TrayAnchor> anchor() {
    std::lock_guard guard(state().lock);
    return state().tray_anchor;
  }
};

TEST_F(Toggle, StateTable) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    bool visible;
    bool focused;
    std::optional<milliseconds> since_focus_loss;
    bool shown;
    bool hidden;
  };
  const Case cases[] = {
      {"visible and focused: hidden", true, true, std::nullopt, false, true},
      {"visible, not focused: shown with focus", true, false, std::nullopt, true, false},
      {"hidden: shown", false, false, std::nullopt, true, false},
      {"hidden 299 ms after a focus loss: stays hidden", false, false, milliseconds(299), false,
       false},
      {"hidden 300 ms after a focus loss: shown", false, false, milliseconds(300), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.since_focus_loss) {
      panel_state(true, true);
      lose_focus_then_wait(*c.since_focus_loss);
    }
    panel_state(c.visible, c.focused);
    platform::fake::clear_operations(app_);
    toggle_main_window(app_);
    const auto ops = requests();
    EXPECT_EQ(std::find(ops.begin(), ops.end(), "main.set_focus") != ops.end(), c.shown);
    EXPECT_EQ(std::find(ops.begin(), ops.end(), "main.hide") != ops.end(), c.hidden);
  }
}

// A query that fails counts as "no": a panel that cannot say it is visible, or focused, is shown
// with focus rather than hidden.
TEST_F(Toggle, FailedQueriesCountAsNo) {
  for (const char* query : {"main.is_visible", "main.is_focused"}) {
    SCOPED_TRACE(query);
    auto app = program_test::make_program_app(data_.path());
    app.create_window({.label = "main", .visible = false}).value();
    platform::fake::set_visible(app, "main", true);
    platform::fake::set_focused(app, "main", true);
    platform::fake::fail(app, query);
    toggle_main_window(app);
    const auto ops = platform::fake::operations(app);
    EXPECT_NE(std::find(ops.begin(), ops.end(), "main.set_focus"), ops.end());
    EXPECT_EQ(std::find(ops.begin(), ops.end(), "main.hide"), ops.end());
  }
}

// A person hides the panel with the shortcut or the tray icon and asks for it again soon after:
// only a focus loss starts the guard, never the toggle's own hide.
TEST_F(Toggle, ReopeningSoonAfterAToggleHide) {
  using std::chrono::milliseconds;
  ASSERT_TRUE(register_toggle_shortcut(app_));
  const std::function<void()> toggles[] = {
      [&] { platform::fake::press_shortcut(app_, platform::ShortcutState::Pressed); },
      [&] {
        platform::fake::click_tray_icon(app_, click(MouseButton::Left, MouseButtonState::Down));
        platform::fake::click_tray_icon(app_, click(MouseButton::Left, MouseButtonState::Up));
      }};
  for (const auto& toggle : toggles) {
    for (const auto pause : {milliseconds(150), milliseconds(250)}) {
      SCOPED_TRACE(pause.count());
      panel_state(true, true);
      toggle();
      ASSERT_FALSE(platform::fake::is_visible(app_, "main"));
      platform::fake::advance_clock(pause);
      toggle();
      EXPECT_TRUE(platform::fake::is_visible(app_, "main"));
      EXPECT_TRUE(platform::fake::is_focused(app_, "main"));
    }
  }
}

TEST_F(Toggle, HidingByTheToggleDoesNotRenewTheGuard) {
  panel_state(true, true);
  toggle_main_window(app_);  // hides, without recording the time
  platform::fake::clear_operations(app_);
  toggle_main_window(app_);
  EXPECT_TRUE(platform::fake::is_visible(app_, "main"));
}

TEST_F(Toggle, LeftClickPressStoresTheAnchorReleaseToggles) {
  platform::fake::click_tray_icon(app_, click(MouseButton::Left, MouseButtonState::Down));
  EXPECT_EQ(anchor(), (TrayAnchor{400, 0, 30, 22}));
  EXPECT_FALSE(platform::fake::is_visible(app_, "main"));
  platform::fake::click_tray_icon(
      app_, click(MouseButton::Left, MouseButtonState::Up,
                  {platform::LogicalPosition{401.5, 1}, platform::LogicalSize{28.5, 20}}));
  EXPECT_EQ(anchor(), (TrayAnchor{401.5, 1, 28.5, 20}));
  EXPECT_TRUE(platform::fake::is_visible(app_, "main"));
  // The release's rectangle places the panel: centred under 415.75, the work area's top + 12.
  const auto ops = requests();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "main.set_position 196,37"), ops.end())
      << testing::PrintToString(ops);
}

TEST_F(Toggle, RightAndMiddleClicksStoreTheAnchorButNeverToggle) {
  for (auto button : {MouseButton::Right, MouseButton::Middle}) {
    for (auto state : {MouseButtonState::Down, MouseButtonState::Up}) {
      platform::fake::click_tray_icon(
          app_, click(button, state,
                      {platform::PhysicalPosition{700, 0}, platform::PhysicalSize{30, 22}}));
    }
  }
  EXPECT_EQ(anchor(), (TrayAnchor{700, 0, 30, 22}));
  EXPECT_FALSE(platform::fake::is_visible(app_, "main"));
  // The next shortcut press places the panel under the icon.
  ASSERT_TRUE(register_toggle_shortcut(app_));
  platform::fake::clear_operations(app_);
  platform::fake::press_shortcut(app_, platform::ShortcutState::Pressed);
  EXPECT_EQ(requests()[1], "main.set_position 448,37");
}

TEST_F(Toggle, OtherTrayEventsChangeNothing) {
  for (auto kind : {TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Kind::Enter,
                    TrayIconEvent::Kind::Move, TrayIconEvent::Kind::Leave}) {
    auto event = click(MouseButton::Left, MouseButtonState::Up);
    event.kind = kind;
    platform::fake::click_tray_icon(app_, event);
  }
  EXPECT_FALSE(anchor());
  EXPECT_FALSE(platform::fake::is_visible(app_, "main"));
}

TEST_F(Toggle, ShortcutTogglesOnPressOnly) {
  ASSERT_TRUE(register_toggle_shortcut(app_));
  EXPECT_EQ(platform::fake::registered_shortcuts(app_),
            std::vector<platform::Shortcut>{*platform::parse_shortcut("Ctrl+Alt+H")});
  platform::fake::press_shortcut(app_, platform::ShortcutState::Released);
  EXPECT_FALSE(platform::fake::is_visible(app_, "main"));
  platform::fake::press_shortcut(app_, platform::ShortcutState::Pressed);
  EXPECT_TRUE(platform::fake::is_visible(app_, "main"));
  EXPECT_TRUE(platform::fake::is_focused(app_, "main"));
  platform::fake::press_shortcut(app_, platform::ShortcutState::Pressed);
  EXPECT_FALSE(platform::fake::is_visible(app_, "main"));
}

TEST_F(Toggle, TakenShortcutIsAnError) {
  platform::fake::take_shortcut(app_, "CommandOrControl+Alt+H");
  auto registered = register_toggle_shortcut(app_);
  ASSERT_FALSE(registered);
  EXPECT_NE(registered.error().find("taken"), std::string::npos);
}

class WindowEvents : public ProgramTest {
 protected:
  void SetUp() override {
    auto panel = create_panel();
    panel.on_window_event(
        [weak = platform::WeakAppHandle(app_)](const platform::WindowEvent& event) {
          handle_window_event(weak.lock().value(), event);
        });
    platform::fake::set_visible(app_, "main", true);
  }
};

TEST_F(WindowEvents, CloseRequestIsPreventedAndHides) {
  EXPECT_TRUE(platform::fake::request_close(app_, "main"));
  EXPECT_FALSE(platform::fake::is_visible(app_, "main"));
  EXPECT_TRUE(app_.get_window("main"));
  std::lock_guard guard(state().lock);
  EXPECT_FALSE(state().last_hidden_at);
}

TEST_F(WindowEvents, FocusLossHidesAndRecordsTheTime) {
  platform::fake::change_focus(app_, "main", true);
  {
    std::lock_guard guard(state().lock);
    EXPECT_FALSE(state().last_hidden_at);
  }
  EXPECT_TRUE(platform::fake::is_visible(app_, "main"));
  platform::fake::change_focus(app_, "main", false);
  EXPECT_FALSE(platform::fake::is_visible(app_, "main"));
  std::lock_guard guard(state().lock);
  EXPECT_EQ(state().last_hidden_at, platform::monotonic_now());
}

}  // namespace
