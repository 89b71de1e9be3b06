// Windows as the X server and the window manager see them, and the events they report.

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/shell/main_thread.h"
#include "platform/shell/shortcut.h"
#include "platform/shell/window.h"
#include "shell_harness.h"

// Xlib's macros (Status, None, Bool) come after every header of ours.
#include <X11/Xlib.h>

namespace lumivale_test {
namespace {

using platform::AppHandle;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WindowOptions;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  }
  ShellTest shell_;
  LocalPages pages_{{{"/page.html", "<!doctype html><title>page</title><p>page</p>"}}};
};

std::string x_property(const std::string& id, const std::string& name) {
  return run_command("xprop -id " + id + " " + name + " 2>/dev/null");
}

// A panel-like window: no taskbar entry, above the others, translucent, placed and sized in
// physical pixels (the display's scale factor is 1).
TEST_F(WindowTest, PanelOptionsReachTheWindowManager) {
  std::string opacity, state, geometry;
  shell_.run(
      test_context(pages_, test_commands()),
      [](const AppHandle& app) {
        auto window = app.create_window({.label = "main",
                                         .url = local_url("/page.html"),
                                         .title = "panel window",
                                         .inner_size = {440, 760},
                                         .resizable = false,
                                         .minimizable = false,
                                         .maximizable = false,
                                         .title_bar = platform::TitleBarStyle::Transparent,
                                         .hidden_title = true,
                                         .always_on_top = true});
        ASSERT_TRUE(window) << window.error();
      },
      [&](const AppHandle& app) {
        auto window = app.get_window("main");
        ASSERT_TRUE(window);
        ASSERT_TRUE(window->set_inner_size(PhysicalSize{300, 200}));
        ASSERT_TRUE(window->set_position(PhysicalPosition{100, 150}));
        // The native window is for the main thread only, as the program styles it there.
        auto styled = std::make_shared<std::promise<void>>();
        app.run_on_main_thread([window, styled] {
          auto native = window->native_window();
          ASSERT_TRUE(native);
          for (const auto kind : {platform::WindowButton::Close, platform::WindowButton::Minimize,
                                  platform::WindowButton::Zoom}) {
            if (auto button = native->standard_window_button(kind)) button->set_hidden(true);
          }
          native->set_alpha_value(0.5);
          styled->set_value();
        });
        styled->get_future().wait();
        ASSERT_TRUE(window->show());
        const auto id = find_x_window("panel window");
        ASSERT_TRUE(id);
        eventually([&] {
          opacity = x_property(*id, "_NET_WM_WINDOW_OPACITY");
          state = x_property(*id, "_NET_WM_STATE");
          geometry = run_command("xdotool getwindowgeometry " + *id);
          return opacity.find("= ") != std::string::npos &&
                 state.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
                 geometry.find("300x200") != std::string::npos;
        });
        EXPECT_EQ(window->is_visible(), platform::Result<bool>(true));
      });
  // GDK writes the alpha in steps of 1/255, so half opacity is about half of the 32-bit range.
  const auto equals = opacity.find("= ");
  ASSERT_NE(equals, std::string::npos) << opacity;
  EXPECT_NEAR(std::stod(opacity.substr(equals + 2)) / 4294967295.0, 0.5, 0.01) << opacity;
  for (const char* flag :
       {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(state.find(flag), std::string::npos) << flag << " in " << state;
  }
  EXPECT_NE(geometry.find("Position: 100,150"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 300x200"), std::string::npos) << geometry;
}

// Stops the desktop's window manager until the end of the scope, so that its answers to the
// requests made meanwhile come late.
class WindowManagerStopped {
 public:
  explicit WindowManagerStopped(pid_t pid) : pid_(pid) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
  ~WindowManagerStopped() { resume(); }
  WindowManagerStopped(const WindowManagerStopped&) = delete;
  WindowManagerStopped& operator=(const WindowManagerStopped&) = delete;
  bool stopped() const { return stopped_; }
  void resume() {
    if (std::exchange(stopped_, false)) ::kill(pid_, SIGCONT);
  }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

// A connection of the test's own to one X window: it sends the window what a window manager
// sends as its answer to a move, and sees the window's properties change.
class XWindowPeer {
 public:
  explicit XWindowPeer(::Window window) : display_(XOpenDisplay(nullptr)), window_(window) {
    if (!display_) return;
    XSelectInput(display_, window_, PropertyChangeMask);
    XSync(display_, False);
  }
  ~XWindowPeer() {
    if (display_) XCloseDisplay(display_);
  }
  XWindowPeer(const XWindowPeer&) = delete;
  XWindowPeer& operator=(const XWindowPeer&) = delete;

  bool ready() const { return display_ != nullptr; }

  void send_window_manager_configure(int x, int y, int width, int height) {
    XEvent event{};
    event.xconfigure = XConfigureEvent{.type = ConfigureNotify,
                                       .serial = 0,
                                       .send_event = True,
                                       .display = display_,
                                       .event = window_,
                                       .window = window_,
                                       .x = x,
                                       .y = y,
                                       .width = width,
                                       .height = height,
                                       .border_width = 0,
                                       .above = 0,
                                       .override_redirect = False};
    XSendEvent(display_, window_, False, StructureNotifyMask, &event);
    XSync(display_, False);
  }

  // Waits for the window's property `name` to change, or the deadline.
  bool property_changes(const char* name, std::chrono::seconds timeout) {
    const Atom atom = XInternAtom(display_, name, False);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      if (XPending(display_) == 0) poll(&connection, 1, 20);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == atom) return true;
      }
    }
    return false;
  }

 private:
  Display* display_;
  ::Window window_;
};

// GTK waits for the window manager's answer to a resize and takes the next configure notice
// for it. A notice that answers something else (a move, as here) made GTK fall back to the old
// size, which the window manager then enforced; a move made before the new size was there was
// placed by the window manager for the old size.
TEST_F(WindowTest, SizeAndPlaceAskedOfAShownWindowHoldWhenAnotherAnswerComesFirst) {
  const char* manager = std::getenv("DESKTOP_WINDOW_MANAGER_PID");
  if (!manager) GTEST_SKIP() << "needs the window manager of scripts/with-desktop";
  std::string geometry, hints;
  shell_.run(
      test_context(pages_, test_commands()),
      [](const AppHandle& app) {
        auto window = app.create_window({.label = "main",
                                         .url = local_url("/page.html"),
                                         .title = "late window",
                                         .inner_size = {440, 760},
                                         .resizable = false,
                                         .title_bar = platform::TitleBarStyle::Transparent,
                                         .hidden_title = true});
        ASSERT_TRUE(window) << window.error();
      },
      [&](const AppHandle& app) {
        auto window = app.get_window("main");
        ASSERT_TRUE(window);
        const auto id = find_x_window("late window");
        ASSERT_TRUE(id);
        ASSERT_TRUE(eventually([&] {
          return run_command("xdotool getwindowgeometry " + *id).find("440x760") !=
                 std::string::npos;
        }));
        WindowManagerStopped stopped(std::stoi(manager));
        ASSERT_TRUE(stopped.stopped());
        ASSERT_TRUE(window->set_inner_size(PhysicalSize{300, 200}));
        ASSERT_TRUE(window->set_position(PhysicalPosition{100, 150}));
        // The new size hints go out with the resize, which now waits for its answer.
        ASSERT_TRUE(eventually([&] {
          hints = x_property(*id, "WM_NORMAL_HINTS");
          return hints.find("maximum size: 300 by 200") != std::string::npos;
        })) << hints;
        // An answer to another request reaches GTK first: it goes back to the old size hints.
        XWindowPeer peer(std::stoul(*id));
        ASSERT_TRUE(peer.ready());
        peer.send_window_manager_configure(420, 34, 440, 760);
        ASSERT_TRUE(peer.property_changes("WM_NORMAL_HINTS", kEventTimeout));
        stopped.resume();
        eventually([&] {
          geometry = run_command("xdotool getwindowgeometry " + *id);
          return geometry.find("Geometry: 300x200") != std::string::npos &&
                 geometry.find("Position: 100,150") != std::string::npos;
        });
      });
  EXPECT_NE(geometry.find("Position: 100,150"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 300x200"), std::string::npos) << geometry;
}

class EventLog {
 public:
  void add(std::string text) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(text));
  }
  std::size_t count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::size_t(std::count(events_.begin(), events_.end(), text));
  }
  bool has(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::find(events_.begin(), events_.end(), text) != events_.end();
  }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::ostringstream out;
    for (const auto& event : events_) out << event << "; ";
    return out.str();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

platform::WindowEventHandler record_events(EventLog& log, const std::string& label,
                                           bool prevent_close) {
  return [&log, label, prevent_close](const platform::WindowEvent& event) {
    EXPECT_TRUE(platform::is_main_thread());
    switch (event.kind()) {
      case platform::WindowEvent::Kind::CloseRequested:
        log.add(label + " close requested");
        if (prevent_close) event.prevent_close();
        break;
      case platform::WindowEvent::Kind::FocusChanged:
        log.add(label + (event.focused() ? " focused" : " unfocused"));
        break;
      case platform::WindowEvent::Kind::Other:
        break;
    }
  };
}

TEST_F(WindowTest, CloseRequestsCanBePreventedAndFocusChangesArrive) {
  EventLog events;
  bool main_kept = false, settings_gone = false;
  shell_.run(
      test_context(pages_, test_commands()),
      [&](const AppHandle& app) {
        for (const std::string label : {"main", "settings"}) {
          auto window = app.create_window(
              {.label = label, .url = local_url("/page.html"), .title = "events " + label});
          ASSERT_TRUE(window) << window.error();
          window->on_window_event(record_events(events, label, label == "main"));
        }
      },
      [&](const AppHandle& app) {
        auto main = app.get_window("main");
        auto settings = app.get_window("settings");
        ASSERT_TRUE(main && settings);
        ASSERT_TRUE(find_x_window("events main") && find_x_window("events settings"));

        ASSERT_TRUE(main->set_focus());
        EXPECT_TRUE(eventually([&] { return events.has("main focused"); })) << events.all();
        EXPECT_TRUE(eventually([&] { return main->is_focused() == platform::Result<bool>(true); }));
        ASSERT_TRUE(settings->set_focus());
        EXPECT_TRUE(eventually([&] {
          return events.has("main unfocused") && events.has("settings focused");
        })) << events.all();

        ASSERT_TRUE(main->close());
        ASSERT_TRUE(settings->close());
        settings_gone = eventually([&] { return !app.get_window("settings"); });
        main_kept = app.get_window("main").has_value() &&
                    main->is_visible() == platform::Result<bool>(true);
        // Requests to a closed window answer an error instead of touching it.
        EXPECT_FALSE(settings->show());
      });
  EXPECT_TRUE(events.has("main close requested")) << events.all();
  EXPECT_TRUE(events.has("settings close requested")) << events.all();
  EXPECT_TRUE(main_kept);
  EXPECT_TRUE(settings_gone);
}

// GDK takes the focus going to a grab for a focus loss, and the program's own hide too; the
// listeners hear only of the focus going to another window. The global shortcut's key grab is one
// such grab: the window is still the focused one when the shortcut is reported.
TEST_F(WindowTest, OwnHidesAndGrabsAreNoFocusLoss) {
  EventLog events;
  std::atomic<int> presses{0};
  std::atomic<bool> focused_at_press{false};
  shell_.run(
      test_context(pages_, test_commands()),
      [&](const AppHandle& app) {
        auto window = app.create_window(
            {.label = "main", .url = local_url("/page.html"), .title = "focus window"});
        ASSERT_TRUE(window) << window.error();
        window->on_window_event(record_events(events, "main", false));
        auto shortcut = platform::parse_shortcut("CommandOrControl+Alt+H");
        ASSERT_TRUE(shortcut);
        ASSERT_TRUE(platform::register_global_shortcut(
            app, *shortcut,
            [&](const AppHandle& app, const platform::Shortcut&, platform::ShortcutState state) {
              if (state != platform::ShortcutState::Pressed) return;
              focused_at_press = app.get_window("main")->is_focused().value_or(false);
              ++presses;
            }));
      },
      [&](const AppHandle& app) {
        auto main = app.get_window("main");
        ASSERT_TRUE(main && find_x_window("focus window"));
        ASSERT_TRUE(main->set_focus());
        ASSERT_TRUE(eventually([&] { return events.has("main focused"); })) << events.all();

        run_command("xdotool key ctrl+alt+h");
        ASSERT_TRUE(eventually([&] { return presses == 1; }));
        EXPECT_TRUE(focused_at_press) << "the key grab took the focus";

        ASSERT_TRUE(main->hide());
        EXPECT_EQ(main->is_focused(), platform::Result<bool>(false));
        ASSERT_TRUE(main->show());
        ASSERT_TRUE(main->set_focus());
        // The focus-out of the hide, had it been reported, comes before the focus of the show.
        ASSERT_TRUE(eventually([&] { return events.count("main focused") == 2; })) << events.all();
        EXPECT_EQ(main->is_focused(), platform::Result<bool>(true));
      });
  EXPECT_FALSE(events.has("main unfocused")) << events.all();
}

TEST_F(WindowTest, LabelsAreUniqueWhileTheWindowLives) {
  shell_.run(
      test_context(pages_, test_commands()),
      [](const AppHandle& app) {
        ASSERT_TRUE(app.create_window({.label = "main", .url = local_url("/page.html")}));
      },
      [](const AppHandle& app) {
        const auto second = app.create_window({.label = "main", .url = local_url("/page.html")});
        ASSERT_FALSE(second);
        EXPECT_NE(second.error().find("main"), std::string::npos);
        EXPECT_FALSE(app.get_window("settings"));
      });
}

// The monitor queries answer the work area that the window manager publishes (the tray's strut
// taken off), in physical pixels.
TEST_F(WindowTest, MonitorsAnswerTheWorkAreaOfTheDesktop) {
  std::optional<platform::Monitor> primary, under_point, current, nowhere;
  shell_.run(
      test_context(pages_, test_commands()),
      [](const AppHandle& app) {
        ASSERT_TRUE(app.create_window(
            {.label = "main", .url = local_url("/page.html"), .title = "monitor window"}));
      },
      [&](const AppHandle& app) {
        ASSERT_TRUE(find_x_window("monitor window"));
        primary = app.primary_monitor().value_or(std::nullopt);
        under_point = app.monitor_from_point(10, 400).value_or(std::nullopt);
        nowhere = app.monitor_from_point(-50000, 10).value_or(std::nullopt);
        current = app.get_window("main")->current_monitor().value_or(std::nullopt);
      });
  std::istringstream workarea(run_command("xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g'"));
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(workarea >> x >> y >> width >> height);
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->work_area_position, (PhysicalPosition{x, y}));
  EXPECT_EQ(primary->work_area_size, (PhysicalSize{width, height}));
  EXPECT_EQ(primary->scale_factor, 1.0);
  EXPECT_GT(y, 0) << "the tray's strut takes the top of the screen";
  EXPECT_EQ(under_point, primary);
  EXPECT_EQ(current, primary);
  EXPECT_FALSE(nowhere);
}

// A press in a drag region of a local page, or in a title bar of the layer's own, hands the move
// to the window manager, which then follows the pointer. The move's grab is no focus loss.
TEST_F(WindowTest, DragRegionsAndTitleBarsMoveTheirWindow) {
  struct Case {
    const char* name;
    bool title_shown;  // the layer's bar lies over the top of the page
    int press_y;
  };
  const std::map<std::string, std::string> files = {
      {"/drag.html",
       "<!doctype html><title>drag</title><div data-lumivale-drag-region "
       "style='position:fixed;inset:0;background:#5e477d'></div>"
       "<script>window.__LUMIVALE__.invoke('report', {})</script>"},
      {"/plain.html",
       "<!doctype html><title>plain</title><p>plain</p>"
       "<script>window.__LUMIVALE__.invoke('report', {})</script>"}};
  LocalPages pages(files);
  for (const Case& c : {Case{"page strip", false, 150}, Case{"title bar", true, 10}}) {
    SCOPED_TRACE(c.name);
    EventLog events;
    std::string before, after;
    std::optional<bool> focused_after;
    ShellTest shell;
    shell.run(
        test_context(pages, test_commands()),
        [&](const AppHandle& app) {
          auto window =
              app.create_window({.label = "settings",
                                 .url = local_url(c.title_shown ? "/plain.html" : "/drag.html"),
                                 .title = "drag window",
                                 .inner_size = {300, 200},
                                 .title_bar = platform::TitleBarStyle::Transparent,
                                 .hidden_title = !c.title_shown});
          ASSERT_TRUE(window);
          window->on_window_event(record_events(events, "settings", false));
        },
        [&](const AppHandle& app) {
          const auto id = find_x_window("drag window");
          ASSERT_TRUE(id);
          auto window = app.get_window("settings");
          ASSERT_TRUE(window->set_position(PhysicalPosition{200, 200}));
          ASSERT_TRUE(window->set_focus());
          ASSERT_TRUE(eventually([&] {
            before = run_command("xdotool getwindowgeometry " + *id + " | grep Position");
            return before.find("200,200") != std::string::npos && events.has("settings focused");
          })) << events.all();
          ASSERT_TRUE(shell.log().wait_for("report")) << "the page has loaded";
          run_command("xdotool mousemove --window " + *id + " 150 " + std::to_string(c.press_y) +
                      " mousedown 1");
          // The hand moves on a few pixels at a time until the window follows.
          for (int step = 1; step <= 200 && after.empty(); ++step) {
            run_command("xdotool mousemove " + std::to_string(350 + std::min(step, 20) * 5) + " " +
                        std::to_string(350 + (step % 2)));
            const auto now = run_command("xdotool getwindowgeometry " + *id + " | grep Position");
            if (now != before) after = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a hand's pace
          }
          run_command("xdotool mouseup 1");
          focused_after = window->is_focused().value_or(false);
        });
    EXPECT_NE(after, before) << "the window stayed at " << before;
    EXPECT_EQ(focused_after, true);
    EXPECT_FALSE(events.has("settings unfocused")) << events.all();
  }
}

}  // namespace
}  // namespace lumivale_test
