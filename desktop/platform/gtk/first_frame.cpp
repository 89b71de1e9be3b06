// The first frame of a window is its page, finished. A page paints in steps: its background and
// boxes first, the texts that its scripts fill in a frame or more later, and before any of it
// the toolkit draws an empty view. So when a window shows a page that has not yet painted since
// it loaded, the window maps as asked but its drawing is held: WebKit, seeing the view mapped,
// lays out and paints the page meanwhile, and once the page has loaded, its scripts have run
// and a frame has been painted after that, the drawing is let go and the first frame on the
// screen is the whole page. A deadline lets it go in any case, so that a page that never
// finishes still shows.

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/gtk/application.h"
#include "platform/gtk/signal.h"
#include "platform/gtk/window_call.h"

namespace platform::gtk {
namespace {

using backend::WindowState;

constexpr guint kHoldDeadlineMs = 3000;

// Resolves once the page has loaded, its fonts are ready and two frames have begun since: the
// second begins only after the first, which already had the scripts' work, was painted. It runs
// in a script world of its own, out of the page's sight.
constexpr const char* kAfterFirstPaint = R"(
  if (document.readyState !== "complete")
    await new Promise((loaded) => addEventListener("load", loaded, { once: true }));
  await document.fonts.ready;
  for (let frame = 0; frame < 2; ++frame)
    await new Promise((painted) => requestAnimationFrame(painted));
)";
constexpr const char* kScriptWorld = "lumivale-first-frame";

GdkWindow* realized_toplevel(WindowState& state) {
  GtkWidget* widget = GTK_WIDGET(state.window.get());
  gtk_widget_realize(widget);
  return gtk_widget_get_window(widget);
}

void stop_deadline(WindowState& state) {
  if (state.hold_deadline != 0) g_source_remove(state.hold_deadline);
  state.hold_deadline = 0;
}

void start_deadline(const std::shared_ptr<WindowState>& state) {
  state->hold_deadline = call_after(state, kHoldDeadlineMs, [](const auto& state) {
    state->hold_deadline = 0;
    release_first_frame(*state);
  });
}

struct PaintQuery {
  std::weak_ptr<WindowState> window;
  unsigned page;  // the load it was asked for
};

void page_painted(const PaintQuery& query) {
  auto state = query.window.lock();
  if (!state || state->closed || state->page_loads != query.page) return;
  state->page_painted = true;
  release_first_frame(*state);
}

// Asks the page, once it is the one being loaded, to answer after its first finished frame;
// once for each load. A page in a hidden window runs no animation frames, so the answer waits
// for the show.
void ask_when_painted(const std::shared_ptr<WindowState>& state) {
  if (!state->webview || !state->page_committed) return;
  if (state->paint_asked_for == state->page_loads) return;
  state->paint_asked_for = state->page_loads;
  auto query = std::make_unique<PaintQuery>(PaintQuery{state, state->page_loads});
  webkit_web_view_call_async_javascript_function(
      state->webview, kAfterFirstPaint, -1, nullptr, kScriptWorld, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PaintQuery> query(static_cast<PaintQuery*>(data));
        GErrorHolder error;
        // The answer carries nothing. A failure is a page that went away or ran no script:
        // either way the wait is over.
        GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, error.out()));
        page_painted(*query);
      },
      query.release());
}

// A new load has yet to paint; once it has committed, the page to ask is the one loading.
void follow_load(const std::shared_ptr<WindowState>& state, WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) {
    ++state->page_loads;
    state->page_committed = false;
    state->page_painted = false;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // Asked now rather than at the show, which then sends the page nothing.
    state->page_committed = true;
    ask_when_painted(state);
  }
}

}  // namespace

void track_page_paints(const std::shared_ptr<WindowState>& state) {
  const std::weak_ptr<WindowState> weak = state;
  connect<void(WebKitWebView*, WebKitLoadEvent)>(state->webview, "load-changed",
                                                 [weak](WebKitWebView*, WebKitLoadEvent event) {
                                                   if (auto state = weak.lock())
                                                     follow_load(state, event);
                                                 });
}

void hold_first_frame(const std::shared_ptr<WindowState>& state) {
  if (state->page_painted || state->drawing_held) return;
  if (gtk_widget_get_visible(GTK_WIDGET(state->window.get()))) return;
  GdkWindow* window = realized_toplevel(*state);
  if (!window) return;
  gdk_window_freeze_updates(window);
  state->drawing_held = true;
  start_deadline(state);
  ask_when_painted(state);
}

void release_first_frame(WindowState& state) {
  stop_deadline(state);
  if (!state.drawing_held) return;
  state.drawing_held = false;
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(state.window.get()))) {
    gdk_window_thaw_updates(window);
  }
}

}  // namespace platform::gtk
