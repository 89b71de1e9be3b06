/*
 * Checks the arithmetic that places the panel and the sequence of window operations that shows it.
 * place_panel is tested without an application, from an optional tray anchor, a size and a
 * monitor. show_main_panel runs on the in-memory shell, where it takes the opacity and anchor from
 * AppState, looks for a monitor and leaves a list of requests. Tests with a panel prepare monitors
 * and state first, clear the recorded operations and then show it, so that an index such as
 * requests()[1] refers to that one call.
 */
#include "panel.h"

#include <cmath>
#include <limits>

#include "program_fixture.h"

namespace {

using platform::Monitor;
using program_test::ProgramTest;

// The monitor is given as work area position, size and scale, the anchor as x, y, width and
// height. The expected geometry lists the size first and the position second.
struct PlacementCase {
  const char* name;
  std::optional<TrayAnchor> anchor;
  WindowSize size;
  Monitor monitor;
  PanelGeometry expected;
};

// With the compact size of 440x760 and a margin of 12, the rightmost x is 900 - 440 - 12 = 448,
// the top y is 25 + 12 = 37 and the bottom y is 25 + 875 - 760 - 12 = 128. Many expectations below
// are made of these three numbers.
const Monitor kLaptop{{0, 25}, {900, 875}, 1.0};

// The anchor's centre decides between top and bottom. Above the work area, on its top edge or in
// its upper half the panel goes to the top; from the middle line down it goes to the bottom. The
// middle of kLaptop is 25 + 437.5 = 462.5, which is the centre of an anchor at 461.5 with height
// 2, so that row gives 128. A centre exactly on the left or right edge also gives the bottom, even
// in the upper half.
TEST(PlacePanel, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Horizontally the panel is centred on the anchor and then held inside the margins: 400 + 15 -
  // 220 = 195, while 700 + 15 - 220 = 495 is limited to 448. Size and margin grow with the scale,
  // so at scale 2 the panel is 880x1520 with a margin of 24, and x is 2880 - 880 - 24 = 1976. A
  // panel too large for the work area shrinks to what the margins leave, as with 1000 - 24 = 976,
  // and never below zero.
  const PlacementCase cases[] = {
      {"no anchor: top right", std::nullopt, WindowSize::Compact, kLaptop, {{440, 760}, {448, 37}}},
      {"anchor above the work area",
       TrayAnchor{400, 0, 30, 22},
       WindowSize::Compact,
       kLaptop,
       {{440, 760}, {195, 37}}},
      {"centre held at the right edge",
       TrayAnchor{700, 0, 30, 22},
       WindowSize::Compact,
       kLaptop,
       {{440, 760}, {448, 37}}},
      {"centre on the top edge",
       TrayAnchor{400, 24, 30, 2},
       WindowSize::Compact,
       kLaptop,
       {{440, 760}, {195, 37}}},
      {"centre on the bottom edge",
       TrayAnchor{400, 899, 30, 2},
       WindowSize::Compact,
       kLaptop,
       {{440, 760}, {195, 128}}},
      {"centre below the work area",
       TrayAnchor{400, 950, 30, 22},
       WindowSize::Compact,
       kLaptop,
       {{440, 760}, {195, 128}}},
      {"centre on the middle line",
       TrayAnchor{400, 461.5, 30, 2},
       WindowSize::Compact,
       kLaptop,
       {{440, 760}, {195, 128}}},
      {"centre in the upper half",
       TrayAnchor{400, 100, 30, 22},
       WindowSize::Compact,
       kLaptop,
       {{440, 760}, {195, 37}}},
      {"centre on the left edge, upper half",
       TrayAnchor{-15, 100, 30, 22},
       WindowSize::Compact,
       kLaptop,
       {{440, 760}, {12, 128}}},
      {"centre on the right edge, upper half",
       TrayAnchor{885, 100, 30, 22},
       WindowSize::Compact,
       kLaptop,
       {{440, 760}, {448, 128}}},
      {"wide on a narrow work area",
       TrayAnchor{400, 0, 30, 22},
       WindowSize::Wide,
       Monitor{{0, 25}, {1000, 875}, 1.0},
       {{976, 760}, {12, 37}}},
      {"wide fits",
       std::nullopt,
       WindowSize::Wide,
       Monitor{{0, 0}, {1920, 1080}, 1.0},
       {{1320, 760}, {588, 12}}},
      {"work area smaller than both margins",
       std::nullopt,
       WindowSize::Compact,
       Monitor{{0, 0}, {20, 10}, 1.0},
       {{0, 0}, {12, 12}}},
      {"HiDPI, scale 2",
       std::nullopt,
       WindowSize::Compact,
       Monitor{{0, 50}, {2880, 1750}, 2.0},
       {{880, 1520}, {1976, 74}}},
      {"HiDPI anchor centred",
       TrayAnchor{2000, 0, 44, 44},
       WindowSize::Compact,
       Monitor{{0, 50}, {2880, 1750}, 2.0},
       {{880, 1520}, {1582, 74}}},
      {"second monitor to the right",
       TrayAnchor{2500, 0, 30, 22},
       WindowSize::Compact,
       Monitor{{1920, 0}, {1280, 1024}, 1.0},
       {{440, 760}, {2295, 12}}},
      {"halves round away from zero",
       TrayAnchor{400, 0, 1, 1},
       WindowSize::Compact,
       Monitor{{0, 0}, {1600, 1000}, 1.25},
       {{550, 950}, {126, 15}}},
      {"negative halves round away from zero",
       TrayAnchor{-1200, 0, 1, 1},
       WindowSize::Compact,
       Monitor{{-1600, 0}, {1600, 1000}, 1.25},
       {{550, 950}, {-1475, 15}}},
      {"an anchor that is not a number",
       TrayAnchor{nan, nan, 30, 22},
       WindowSize::Compact,
       kLaptop,
       {{440, 760}, {12, 128}}},
  };
  // The rounding rows use scale 1.25, which gives a width of 550: 400.5 - 275 = 125.5 becomes 126,
  // and -1199.5 - 275 = -1474.5 becomes -1475.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place_panel(c.anchor, c.size, c.monitor), c.expected);
  }
}

TEST(PlacePanel, ExtremeValuesAreClampedAndNotANumberIsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // At this scale the margins alone exceed the monitor, so the size falls to 0, and a position of
  // 12 times 1e12 is held at the largest int32.
  const auto huge = place_panel(std::nullopt, WindowSize::Compact,
                                Monitor{{0, 0}, {4000000000u, 4000000000u}, 1e12});
  EXPECT_EQ(huge, (PanelGeometry{
                      {0, 0},
                      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()}}));
  // A scale that is not a number makes every scaled value not a number, and these become 0 instead
  // of an undefined conversion to an integer.
  auto broken = place_panel(std::nullopt, WindowSize::Compact, Monitor{{0, 0}, {900, 900}, nan});
  EXPECT_EQ(broken.size.width, 0u);
  EXPECT_EQ(broken.position.x, 0);
}

class ShowMainPanel : public ProgramTest {};

TEST_F(ShowMainPanel, SizesPlacesStylesThenShowsInThatOrder) {
  create_panel();
  // This screen has the same work area as kLaptop, so the position is 448,37 whichever of the two
  // is used.
  platform::fake::set_monitors(app_, {program_test::screen(0, 0, 900, 900)}, 0);
  platform::fake::set_current_monitor(app_, "main", kLaptop);
  {
    std::lock_guard guard(state().lock);
    state().opacity = 0.8;
  }
  platform::fake::clear_operations(app_);
  show_main_panel(app_, true);
  // The order is part of the expectation: geometry, buttons and opacity are settled before the
  // panel becomes visible, and the focus comes last because it was asked for.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "main.set_inner_size physical 440x760", "main.set_position 448,37",
                            "main.button 0 hidden", "main.button 1 hidden", "main.button 2 hidden",
                            "main.set_alpha_value 0.8", "main.show", "main.set_focus"}));
  EXPECT_TRUE(platform::fake::is_visible(app_, "main"));
}

TEST_F(ShowMainPanel, WithoutFocusRequestLeavesTheFocusAlone) {
  create_panel();
  platform::fake::set_current_monitor(app_, "main", kLaptop);
  platform::fake::clear_operations(app_);
  show_main_panel(app_, false);
  EXPECT_EQ(requests().back(), "main.show");
}

TEST_F(ShowMainPanel, OpacityOutOfRangeIsLimited) {
  create_panel();
  // The limits apply when the panel is shown, even if AppState itself holds a value outside 0.5 to
  // 1.
  for (auto [stored, applied] : {std::pair{0.3, "0.5"}, std::pair{1.2, "1"}}) {
    {
      std::lock_guard guard(state().lock);
      state().opacity = stored;
    }
    platform::fake::clear_operations(app_);
    show_main_panel(app_, false);
    const auto ops = requests();
    EXPECT_NE(std::find(ops.begin(), ops.end(), std::string("main.set_alpha_value ") + applied),
              ops.end());
  }
}

TEST_F(ShowMainPanel, MonitorQueriesFallBackInOrder) {
  create_panel();
  const Monitor primary{{0, 0}, {1600, 1000}, 1.0};
  const Monitor current{{0, 25}, {900, 875}, 1.0};
  platform::fake::set_monitors(app_, {{{0, 0}, {1600, 1000}, primary}}, 0);
  {
    std::lock_guard guard(state().lock);
    // The centre, 5005,5005, lies outside the only screen, so the lookup by point finds nothing.
    state().tray_anchor = TrayAnchor{5000, 5000, 10, 10};  // under no screen
  }
  // The anchor still counts on the monitor used instead: far to the right and below, it gives the
  // right limit 448 and the bottom position 128.
  platform::fake::set_current_monitor(app_, "main", current);
  platform::fake::clear_operations(app_);
  show_main_panel(app_, false);
  // No monitor under the anchor: the current monitor places it (anchor rows still apply).
  EXPECT_EQ(requests()[1], "main.set_position 448,128");

  // Failures stay in force once set, so each stage below adds one more to those before it.
  platform::fake::fail(app_, "main.current_monitor");
  platform::fake::clear_operations(app_);
  show_main_panel(app_, false);
  // Now the primary monitor places the panel: 1600 - 440 - 12 = 1148 and 1000 - 760 - 12 = 228.
  EXPECT_EQ(requests()[1], "main.set_position 1148,228");

  platform::fake::fail(app_, "primary_monitor");
  platform::fake::clear_operations(app_);
  show_main_panel(app_, false);
  // No monitor at all: sized, and left where it is.
  const auto ops = requests();
  // Without a monitor there is no scale to multiply by, so the size is requested in logical units
  // instead of physical ones.
  EXPECT_EQ(ops[0], "main.set_inner_size logical 440x760");
  EXPECT_TRUE(std::none_of(ops.begin(), ops.end(), [](const std::string& op) {
    return op.starts_with("main.set_position");
  })) << testing::PrintToString(ops);
  EXPECT_EQ(ops.back(), "main.show");
}

TEST_F(ShowMainPanel, AnchorCentreChoosesTheMonitorUnderIt) {
  create_panel();
  // Both screens have a 25-pixel bar, so the second work area starts at 1920,25.
  platform::fake::set_monitors(
      app_, {program_test::screen(0, 0, 1920, 1080), program_test::screen(1920, 0, 1280, 1024)}, 0);
  {
    std::lock_guard guard(state().lock);
    state().tray_anchor = TrayAnchor{2500, 0, 30, 22};
  }
  platform::fake::clear_operations(app_);
  show_main_panel(app_, true);
  // The centre 2515 lies on the second screen, giving 2515 - 220 = 2295 and 25 + 12 = 37. On the
  // first screen x could not exceed 1920 - 440 - 12 = 1468.
  EXPECT_EQ(requests()[1], "main.set_position 2295,37");
}

TEST_F(ShowMainPanel, FailuresAreIgnoredAndTheRestStillRuns) {
  create_panel();
  platform::fake::set_current_monitor(app_, "main", kLaptop);
  platform::fake::fail(app_, "main.set_inner_size physical 440x760");
  // The buttons and the opacity depend on the native window, so their requests are absent below,
  // while position, show and focus still follow.
  platform::fake::fail(app_, "main.native_window");
  platform::fake::clear_operations(app_);
  show_main_panel(app_, true);
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"main.set_inner_size physical 440x760 (failed)",
                                      "main.set_position 448,37", "main.show", "main.set_focus"}));
}

TEST_F(ShowMainPanel, NoPanelMeansNothingHappens) {
  // No panel was created in this test, and not even a query may be recorded.
  show_main_panel(app_, true);
  EXPECT_TRUE(platform::fake::operations(app_).empty());
}

}  // namespace
