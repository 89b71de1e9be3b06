// The first frame a person sees of the setup page already carries its texts: the page from the
// program's own asset table in a hidden panel window of the real shell, shown as start-up shows
// it, and every frame that the X server reports drawn into the window from the show on is
// grabbed and looked at.

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

#include "context/asset_table.h"
#include "page_probe.h"
#include "shell_harness.h"

// Xlib's macros (Status, None, Bool) come after every header of ours.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <gdk/gdkx.h>

namespace lumivale_test {
namespace {

using platform::AppHandle;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kWindowTitle = "first frame under test";

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB

  uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

struct Box {
  int left, top, width, height;
};

// The grabs of one X window, taken on its own connection each time the server reports that
// something was drawn into it.
class WindowGrabs {
 public:
  explicit WindowGrabs(Window window) : display_(XOpenDisplay(nullptr)), window_(window) {
    int error_base = 0;
    if (display_ && XDamageQueryExtension(display_, &damage_event_, &error_base)) {
      damage_ = XDamageCreate(display_, window_, XDamageReportNonEmpty);
      XSync(display_, False);
    }
  }
  ~WindowGrabs() {
    if (damage_) XDamageDestroy(display_, damage_);
    if (display_) XCloseDisplay(display_);
  }
  WindowGrabs(const WindowGrabs&) = delete;
  WindowGrabs& operator=(const WindowGrabs&) = delete;

  bool ready() const { return damage_ != 0; }

  // Grabs on every report until `done` holds and a grab has been taken, or the deadline.
  void record_until(const std::function<bool()>& done, Clock::time_point deadline) {
    while (Clock::now() < deadline && !(done() && !frames_.empty())) {
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      if (XPending(display_) == 0) poll(&connection, 1, 20);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == damage_event_ + XDamageNotify) {
          XDamageSubtract(display_, damage_, None, None);
          grab();
        }
      }
    }
  }

  const std::vector<Frame>& frames() const { return frames_; }

 private:
  void grab() {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window_, &attributes) || attributes.map_state != IsViewable)
      return;
    XImage* image =
        XGetImage(display_, window_, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return;
    Frame frame{attributes.width, attributes.height, {}};
    frame.pixels.reserve(std::size_t(frame.width) * frame.height);
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        frame.pixels.push_back(uint32_t(XGetPixel(image, x, y) & 0xffffff));
      }
    }
    XDestroyImage(image);
    frames_.push_back(std::move(frame));
  }

  Display* display_;
  Window window_;
  int damage_event_ = 0;
  Damage damage_ = 0;
  std::vector<Frame> frames_;
};

int channel(uint32_t pixel, int shift) {
  return int((pixel >> shift) & 0xff);
}

bool light(uint32_t pixel) {
  return channel(pixel, 16) > 200 && channel(pixel, 8) > 200 && channel(pixel, 0) > 180;
}

bool dark(uint32_t pixel) {
  return channel(pixel, 16) < 140 && channel(pixel, 8) < 140 && channel(pixel, 0) < 160;
}

// The heading's box holds its glyphs, light, on the page's dark background: an empty view has
// no dark pixels there and a page without its texts no light ones.
bool carries_heading(const Frame& frame, const Box& heading) {
  int glyphs = 0, background = 0, total = 0;
  for (int y = heading.top; y < heading.top + heading.height && y < frame.height; ++y) {
    for (int x = heading.left; x < heading.left + heading.width && x < frame.width; ++x) {
      const uint32_t pixel = frame.at(x, y);
      glyphs += light(pixel);
      background += dark(pixel);
      ++total;
    }
  }
  return total > 0 && glyphs * 50 >= total && background * 5 >= total;
}

// Once the page has loaded, its fonts are ready and a frame has been painted since: the text
// of its heading and where it is.
constexpr std::string_view kHeadingAfterPaint = R"(
  if (document.readyState !== "complete")
    await new Promise((loaded) => addEventListener("load", loaded, { once: true }));
  await document.fonts.ready;
  for (let frame = 0; frame < 2; ++frame)
    await new Promise((painted) => requestAnimationFrame(painted));
  const heading = document.querySelector("h1");
  const r = heading.getBoundingClientRect();
  return { text: heading.textContent,
           box: [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)] };
)";

TEST(FirstFrame, TheSetupPagesFirstFrameCarriesItsTexts) {
  if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  ShellTest shell;
  shell.answer_commands_with([](platform::CommandCall& call) {
    if (call.name != "get_server") return false;
    call.responder.resolve(Json(nullptr));
    return true;
  });
  const LocalPages no_pages({});
  auto context = test_context(no_pages, {"get_server"});
  context.assets = built_in_asset_table();
  std::vector<Frame> frames;
  Json heading;
  shell.run(
      std::move(context),
      [](const AppHandle& app) {
        // As start-up makes the panel: hidden, already on its page.
        set_preferred_languages(app, {"en-US"});
        auto window = app.create_window({.label = "main",
                                         .url = local_url("/setup.html"),
                                         .title = std::string(kWindowTitle),
                                         .inner_size = {440, 760},
                                         .resizable = false,
                                         .minimizable = false,
                                         .maximizable = false,
                                         .visible = false,
                                         .title_bar = platform::TitleBarStyle::Transparent,
                                         .hidden_title = true});
        ASSERT_TRUE(window) << window.error();
      },
      [&](const AppHandle& app) {
        Window xid = 0;
        ASSERT_TRUE(with_webview(app, "main", [&](WebKitWebView* view) {
          GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
          gtk_widget_realize(toplevel);
          xid = gdk_x11_window_get_xid(gtk_widget_get_window(toplevel));
        }));
        WindowGrabs grabs(xid);
        ASSERT_TRUE(grabs.ready()) << "no X DAMAGE extension";
        auto window = app.get_window("main");
        ASSERT_TRUE(window);
        ASSERT_TRUE(window->show());
        // Asked of the setup page itself, not of the empty document before it.
        auto painted = std::async(std::launch::async, [&] {
          eventually([&] {
            const auto path = evaluate_in_page(app, "main", "return location.pathname;");
            return path && *path == "/setup.html";
          });
          return evaluate_in_page(app, "main", std::string(kHeadingAfterPaint));
        });
        grabs.record_until(
            [&] { return painted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            Clock::now() + kEventTimeout);
        auto answer = painted.get();
        ASSERT_TRUE(answer) << answer.error();
        heading = *answer;
        frames = grabs.frames();
      });
  ASSERT_TRUE(heading.is_object()) << heading;
  EXPECT_EQ(heading["text"], "Connect to Home Assistant");
  ASSERT_FALSE(frames.empty()) << "nothing was drawn into the window";
  const auto& numbers = heading["box"];
  const Box box{numbers[0].get<int>(), numbers[1].get<int>(), numbers[2].get<int>(),
                numbers[3].get<int>()};
  for (std::size_t index = 0; index < frames.size(); ++index) {
    EXPECT_TRUE(carries_heading(frames[index], box))
        << "frame " << index + 1 << " of " << frames.size() << " has no heading";
  }
}

}  // namespace
}  // namespace lumivale_test
