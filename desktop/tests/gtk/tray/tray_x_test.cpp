// The tray icon and its menu on a real X desktop with a system tray: clicks made with xdotool,
// the icon's window seen with xwininfo, the screen read back for the colours drawn.

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/menu_state.h"
#include "platform/gtk/template_image.h"
#include "platform/shell/image.h"
#include "platform/shell/shell.h"
#include "platform/shell/tray.h"
#include "x_desktop.h"

namespace {

using namespace std::chrono_literals;
using platform::MouseButton;
using platform::MouseButtonState;
using platform::TrayIconEvent;
using Kind = platform::TrayIconEvent::Kind;

// Each icon of a test process has a name of its own: earlier icons stay in the tray.
std::string next_icon_id() {
  // The counter lives as long as the process, so the first fixture gets lumivale-tray-test-1 and
  // the next lumivale-tray-test-2. SetUp depends on this: it looks for exactly one window whose
  // class name is the icon's id.
  static int count = 0;
  return "lumivale-tray-test-" + std::to_string(++count);
}

// A template image as the program's is drawn: black, four tiles with soft edges, only the
// alpha channel varying.
platform::Image tile_image() {
  platform::Image image;
  image.width = 44;
  image.height = 44;
  // Zero fill makes the whole image transparent black. The loops below write only the alpha byte,
  // so the gaps between the tiles stay transparent.
  image.rgba.assign(44 * 44 * 4, 0);
  struct Tile {
    int left, top, right, bottom;
  };
  // Right and bottom are exclusive: the first tile covers columns 1 to 19 and rows 1 to 26, so its
  // last soft column is 19 and its last soft row 26.
  const Tile tiles[] = {{1, 1, 20, 27}, {1, 30, 20, 43}, {24, 1, 43, 16}, {24, 19, 43, 43}};
  for (const Tile& tile : tiles) {
    for (int y = tile.top; y < tile.bottom; ++y) {
      for (int x = tile.left; x < tile.right; ++x) {
        const bool edge =
            x == tile.left || y == tile.top || x == tile.right - 1 || y == tile.bottom - 1;
        // Four bytes per pixel with alpha last: the corner pixel (1, 1) has its alpha at (1 * 44 +
        // 1) * 4 + 3 = 183 and gets 128, being on an edge.
        image.rgba[(static_cast<size_t>(y) * 44 + static_cast<size_t>(x)) * 4 + 3] =
            edge ? 128 : 255;
      }
    }
  }
  return image;
}

// The id given here is what the menu handler later puts into chosen_, so a test recognises an
// entry by it. The error is read only in the failing branch of the expectation, where gtest
// evaluates the streamed message.
platform::MenuItem item(const platform::AppHandle& app, const std::string& id,
                        const std::string& text, std::optional<std::string> accelerator = {},
                        bool enabled = true) {
  auto made = platform::create_menu_item(app, {id, text, enabled, std::move(accelerator)});
  EXPECT_TRUE(made.has_value()) << made.error();
  return *made;
}

// A separator takes a place in items() like any other entry, so it counts when a test picks an
// entry by index.
platform::MenuItem separator(const platform::AppHandle& app) {
  auto made = platform::create_separator(app);
  EXPECT_TRUE(made.has_value()) << made.error();
  return *made;
}

struct Point {
  int x = 0;
  int y = 0;
};

// The centre of a menu entry on the screen, once its menu is open.
Point centre_of(const platform::MenuItem& entry) {
  GtkWidget* widget = entry.state()->widget.get();
  GtkAllocation allocation;
  // The allocation is relative to the GdkWindow that the menu draws its entries in, so that
  // window's origin on the screen has to be added. With an origin of (900, 30) and an entry at (0,
  // 28) of 200 by 28, the centre is (1000, 72).
  gtk_widget_get_allocation(widget, &allocation);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  return {x + allocation.x + allocation.width / 2, y + allocation.y + allocation.height / 2};
}

// The pixels of the screen inside the rectangle whose colour is the given one.
int pixels_coloured(const xtest::Geometry& area, platform::gtk::Rgb colour) {
  // Reading the root window gives what is really on the screen, including the icon's window inside
  // the tray, which belongs to another program.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y,
                                               area.width, area.height);
  if (!shot) return 0;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  // Rows may be padded and a pixel may have three or four channels, so both steps come from the
  // pixbuf and not from the width.
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  int count = 0;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      // Each channel may be off by 2, so 0xe0 (224) matches 222 to 226. Soft edge pixels, blended
      // with a clearly different tray colour, fall outside and are not counted.
      if (std::abs(p[0] - colour.red) <= 2 && std::abs(p[1] - colour.green) <= 2 &&
          std::abs(p[2] - colour.blue) <= 2) {
        ++count;
      }
    }
  }
  g_object_unref(shot);
  return count;
}

// The tray's own colour in the row of the screen just above the icon.
double tray_luminance_above(const xtest::Geometry& icon) {
  // The row above holds the tray's background and nothing of the icon. For an icon at y 0 there is
  // no such row, and the clamp keeps the read on the screen at row 0.
  GdkPixbuf* row = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), icon.x,
                                              std::max(icon.y - 1, 0), icon.width, 1);
  if (!row) return 0;
  // One pixel in the middle of the row is enough, and with a single row no stride is needed.
  const guchar* p = gdk_pixbuf_get_pixels(row) + (icon.width / 2) * gdk_pixbuf_get_n_channels(row);
  // The bytes are scaled to 0 to 1 first; the caller compares the result with 0.5 to tell a dark
  // tray from a light one.
  const double luminance = platform::gtk::luminance_of(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0);
  g_object_unref(row);
  return luminance;
}

// Gives each test its own menu and embedded icon. The handlers append to events_ and chosen_ while
// the main loop runs, so a test acts through xdotool, pumps until the vectors hold what it
// expects, and only then checks them.
class TrayDesktop : public testing::Test {
 protected:
  void SetUp() override {
    // The order matters: tests take "reload" as entry 1 and count Down presses through this list.
    // Adding or moving an entry changes those numbers and the expected size of 9 in the insertion
    // test.
    auto menu_made = platform::create_menu(
        app_, {item(app_, "open", "Open Lumivale", "CommandOrControl+Alt+H"),
               item(app_, "reload", "Reload"), separator(app_),
               item(app_, "settings", "Settings\u2026", "CommandOrControl+,"), separator(app_),
               item(app_, "disabled", "Not available", std::nullopt, false),
               item(app_, "quit", "Quit Lumivale")});
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can
    // dereference menu_ without a check.
    ASSERT_TRUE(menu_made.has_value()) << menu_made.error();
    menu_ = *menu_made;

    platform::TrayIconOptions options;
    options.id = icon_id_;
    options.icon = tile_image();
    options.icon_as_template = true;
    options.tooltip = "Lumivale";
    options.menu = menu_;
    // Left clicks must only be reported. The tests open the menu with the right button and check
    // that the left one leaves it closed.
    options.menu_on_left_click = false;
    options.on_menu_event = [this](const platform::AppHandle&, const platform::MenuEvent& event) {
      chosen_.push_back(event.id);
    };
    options.on_tray_icon_event = [this](const platform::AppHandle&, const TrayIconEvent& event) {
      events_.push_back(event);
    };
    // The options are moved away here, so the id is compared with icon_id_ afterwards and not with
    // options.id.
    auto icon = platform::create_tray_icon(app_, std::move(options));
    ASSERT_TRUE(icon.has_value()) << icon.error();
    EXPECT_EQ(icon->id(), icon_id_);

    // Embedded: the icon's window has been reparented into the tray and has its size there.
    ASSERT_TRUE(xtest::pump_until([&] {
      // Each try runs xdotool and then xwininfo, and the main loop turns while they run, which
      // lets the embedding go on between tries.
      const auto windows = xtest::windows_of_class(icon_id_);
      if (windows.size() != 1) return false;
      icon_window_ = windows.front();
      const auto parent = xtest::parent_window(icon_window_);
      const auto geometry = xtest::window_geometry(icon_window_);
      // A window still directly under the root has not been taken by the tray, and one narrower
      // than 16 pixels is not counted as having its tray size yet.
      if (!parent || *parent == root_ || !geometry || geometry->width < 16) return false;
      // Stored only once all checks have passed. It is not read again later, so the tests count on
      // the icon staying where it was embedded.
      geometry_ = *geometry;
      return true;
    })) << "the tray icon was not embedded in the tray";
    // The first draw after embedding.
    xtest::pump_for(300ms);
  }

  xtest::Geometry geometry() const { return geometry_; }
  Point icon_centre() const {
    return {geometry_.x + geometry_.width / 2, geometry_.y + geometry_.height / 2};
  }

  // Copies keep the order of arrival, which lets the tests expect Down at index 0 and Up at index
  // 1.
  std::vector<TrayIconEvent> events_of(Kind kind) const {
    std::vector<TrayIconEvent> found;
    for (const auto& event : events_) {
      if (event.kind == kind) found.push_back(event);
    }
    return found;
  }

  // GTK maps the menu widget when it pops up and unmaps it when it closes, so this follows what
  // the user sees.
  bool menu_open() const {
    return gtk_widget_get_mapped(GTK_WIDGET(platform::gtk::gtk_menu_of(*menu_)));
  }

  void open_menu() {
    // Button 3 is the right button in X. This click leaves its own Down and Up in events_, which a
    // test that counts clicks after opening the menu has to allow for.
    xtest::click_at(icon_centre().x, icon_centre().y, 3);
    ASSERT_TRUE(xtest::pump_until([&] { return menu_open(); })) << "the menu did not open";
    // The entries have their final places once the menu has been drawn.
    xtest::pump_for(200ms);
  }

  void expect_rect_of_icon(const TrayIconEvent& event) const {
    // The variants are checked before std::get, which would throw on the other alternative.
    // Physical units are required because xwininfo reports pixels too.
    ASSERT_TRUE(std::holds_alternative<platform::PhysicalPosition>(event.icon_rect.position));
    ASSERT_TRUE(std::holds_alternative<platform::PhysicalSize>(event.icon_rect.size));
    const auto position = std::get<platform::PhysicalPosition>(event.icon_rect.position);
    const auto size = std::get<platform::PhysicalSize>(event.icon_rect.size);
    EXPECT_EQ(position, (platform::PhysicalPosition{geometry_.x, geometry_.y}));
    // The casts are needed because braces refuse a narrowing from int to uint32_t.
    EXPECT_EQ(size, (platform::PhysicalSize{static_cast<uint32_t>(geometry_.width),
                                            static_cast<uint32_t>(geometry_.height)}));
  }

  // gtest builds a new fixture for each test, so this initialiser runs once per test and gives
  // every icon a fresh id.
  std::string icon_id_ = next_icon_id();
  platform::AppHandle app_{nullptr};
  // Empty until SetUp has made the menu; kept so that tests can reach its entries and insert new
  // ones.
  std::optional<platform::Menu> menu_;
  std::vector<TrayIconEvent> events_;
  std::vector<std::string> chosen_;
  unsigned long root_ = xtest::root_window().value_or(0);
  unsigned long icon_window_ = 0;
  xtest::Geometry geometry_;
};

TEST_F(TrayDesktop, LeftClickReportsDownThenUpWithTheIconRectangleAndNoMenu) {
  const Point centre = icon_centre();
  xtest::click_at(centre.x, centre.y, 1);
  // The wait accepts more than two events and the next assertion demands exactly two, so a surplus
  // event fails at once with its count.
  ASSERT_TRUE(xtest::pump_until([&] { return events_of(Kind::Click).size() >= 2; }));
  const auto clicks = events_of(Kind::Click);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].button_state, MouseButtonState::Down);
  EXPECT_EQ(clicks[1].button_state, MouseButtonState::Up);
  for (const auto& click : clicks) {
    EXPECT_EQ(click.id, icon_id_);
    EXPECT_EQ(click.button, MouseButton::Left);
    EXPECT_EQ(click.pointer, (platform::PhysicalPosition{centre.x, centre.y}));
    expect_rect_of_icon(click);
  }
  // Something that must not happen cannot be waited for, so a wrongly opened menu gets 300 ms to
  // show itself.
  xtest::pump_for(300ms);
  EXPECT_FALSE(menu_open());
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(TrayDesktop, PointerEnteringAndLeavingTheIconIsReported) {
  // The pointer may still be over the icon from an earlier test. Parking it far away makes the
  // next move a real crossing, and clearing the events drops what the parking itself caused.
  xtest::move_pointer(10, 400);
  xtest::pump_for(200ms);
  events_.clear();
  xtest::move_pointer(icon_centre().x, icon_centre().y);
  ASSERT_TRUE(xtest::pump_until([&] { return !events_of(Kind::Enter).empty(); }));
  expect_rect_of_icon(events_of(Kind::Enter).front());
  xtest::move_pointer(10, 400);
  ASSERT_TRUE(xtest::pump_until([&] { return !events_of(Kind::Leave).empty(); }));
  EXPECT_EQ(events_of(Kind::Leave).back().id, icon_id_);
}

TEST_F(TrayDesktop, RightClickReportsRightClicksAndOpensTheMenuAtTheIcon) {
  open_menu();
  const auto clicks = events_of(Kind::Click);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].button, MouseButton::Right);
  EXPECT_EQ(clicks[0].button_state, MouseButtonState::Down);
  EXPECT_EQ(clicks[1].button, MouseButton::Right);
  EXPECT_EQ(clicks[1].button_state, MouseButtonState::Up);
  // Under the icon: the tray is at the top right, so the menu opens below it.
  const Point first = centre_of(menu_->items().front());
  // The centre of the first entry must lie within 60 pixels below the icon: for an icon at y 0
  // that is 24 high, from 24 to 83.
  EXPECT_GE(first.y, geometry().y + geometry().height);
  EXPECT_LT(first.y, geometry().y + geometry().height + 60);
  // An open menu grabs the pointer and the keyboard, so it is closed before the next test uses
  // them.
  xtest::run_tool({"xdotool", "key", "Escape"});
  EXPECT_TRUE(xtest::pump_until([&] { return !menu_open(); }));
}

TEST_F(TrayDesktop, DoubleClickIsReportedAsADoubleClick) {
  xtest::click_at(icon_centre().x, icon_centre().y, 1, 2);
  // Two presses and two releases make four Click events. GDK sends the double press before the
  // last release, so the DoubleClick event is already there when the fourth Click arrives.
  ASSERT_TRUE(xtest::pump_until([&] { return events_of(Kind::Click).size() >= 4; }));
  const auto doubles = events_of(Kind::DoubleClick);
  ASSERT_EQ(doubles.size(), 1u);
  EXPECT_EQ(doubles[0].button, MouseButton::Left);
  expect_rect_of_icon(doubles[0]);
}

TEST_F(TrayDesktop, ChoosingAnItemWithThePointerReportsItsIdentifier) {
  open_menu();
  const Point reload = centre_of(menu_->items()[1]);
  xtest::click_at(reload.x, reload.y, 1);
  ASSERT_TRUE(xtest::pump_until([&] { return !chosen_.empty(); }));
  EXPECT_EQ(chosen_, std::vector<std::string>{"reload"});
  EXPECT_TRUE(xtest::pump_until([&] { return !menu_open(); }));
}

TEST_F(TrayDesktop, KeyboardChoiceSkipsSeparatorsAndDisabledItems) {
  open_menu();
  // open, reload, settings, (disabled is skipped), quit.
  xtest::run_tool({"xdotool", "key", "--delay", "60", "Down", "Down", "Down", "Down", "Return"});
  ASSERT_TRUE(xtest::pump_until([&] { return !chosen_.empty(); }));
  // If separators took a step, the fourth Down would stop at "settings"; if the disabled entry
  // did, it would stop there and never reach "quit".
  EXPECT_EQ(chosen_, std::vector<std::string>{"quit"});
}

TEST_F(TrayDesktop, ItemsInsertedFromAnotherThreadComeFirstAndReportTheirIdentifier) {
  std::atomic<bool> done = false;
  // A plain string is enough: the updater writes it before it ends, and the test reads it only
  // after join().
  std::string failure;
  std::thread updater([&] {
    auto entry = platform::create_menu_item(
        app_, {"update", "Restart to update to 9.9.9", true, std::nullopt});
    auto line = platform::create_separator(app_);
    if (!entry || !line) {
      failure = "could not create the entries";
    } else if (auto at0 = menu_->insert(*entry, 0); !at0) {
      failure = at0.error();
    } else if (auto at1 = menu_->insert(*line, 1); !at1) {
      failure = at1.error();
    }
    // Set on the failing paths too, so that an error shows up as text in failure and not as a
    // timeout.
    done = true;
  });
  // The main loop has to turn while the updater works, since its menu calls may need the main
  // thread. Joining first could leave both threads waiting for each other.
  ASSERT_TRUE(xtest::pump_until([&] { return done.load(); }));
  updater.join();
  ASSERT_EQ(failure, "");

  const auto items = menu_->items();
  // Seven entries from SetUp and the two inserted ones.
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[0].id(), "update");
  EXPECT_TRUE(items[1].state()->separator);
  EXPECT_EQ(items[2].id(), "open");
  // Looks at the GTK menu itself, so that the widgets are known to be in the new order and not
  // just the list in items(). The returned list is the caller's to free, the widgets in it are
  // not.
  GList* children = gtk_container_get_children(GTK_CONTAINER(platform::gtk::gtk_menu_of(*menu_)));
  EXPECT_EQ(children->data, items[0].state()->widget.get());
  g_list_free(children);

  open_menu();
  const Point update = centre_of(items[0]);
  const Point open = centre_of(items[2]);
  EXPECT_LT(update.y, open.y);
  if (const char* folder = std::getenv("LUMIVALE_SCREENSHOT_DIR")) {
    EXPECT_TRUE(xtest::take_screenshot(std::string(folder) + "/tray-menu-with-update.png"));
  }
  xtest::click_at(update.x, update.y, 1);
  ASSERT_TRUE(xtest::pump_until([&] { return !chosen_.empty(); }));
  EXPECT_EQ(chosen_, std::vector<std::string>{"update"});
}

TEST_F(TrayDesktop, TemplateIconTakesTheTrayColourAndFollowsItsChanges) {
  const auto manager = xtest::tray_manager_window();
  ASSERT_TRUE(manager.has_value());
  // This tray publishes no colours: the icon takes the light or the dark colour, whichever
  // stands out from the tray.
  const bool dark_tray = tray_luminance_above(geometry()) < 0.5;
  const auto expected =
      dark_tray ? platform::gtk::kLightTemplateColour : platform::gtk::kDarkTemplateColour;
  // The icon is drawn some time after a change, so the screen is read again and again until at
  // least 20 pixels match.
  EXPECT_TRUE(xtest::pump_until([&] { return pixels_coloured(geometry(), expected) >= 20; }))
      << "no icon pixels of the colour that suits the " << (dark_tray ? "dark" : "light")
      << " tray";
  xtest::publish_tray_colours(*manager, 0xe0, 0x20, 0x20);
  EXPECT_TRUE(xtest::pump_until([&] {
    return pixels_coloured(geometry(), {0xe0, 0x20, 0x20}) >= 20;
  })) << "the icon was not drawn again in the tray's colour";
  // No pixel of the earlier colour may remain, which shows that the icon was redrawn whole and not
  // painted over in part.
  EXPECT_EQ(pixels_coloured(geometry(), expected), 0);
  xtest::withdraw_tray_colours(*manager);
}

TEST_F(TrayDesktop, ScreenshotOfTheOpenMenu) {
  open_menu();
  const char* folder = std::getenv("LUMIVALE_SCREENSHOT_DIR");
  // The process id keeps test processes running side by side from writing to the same file.
  const std::string path =
      (folder ? std::filesystem::path(folder) : std::filesystem::temp_directory_path()) /
      ("tray-menu-" + std::to_string(getpid()) + ".png");
  ASSERT_TRUE(xtest::take_screenshot(path));
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
  // A picture is kept only when a folder was asked for; the one in the temporary directory goes
  // away.
  if (!folder) std::filesystem::remove(path);
}

}  // namespace
