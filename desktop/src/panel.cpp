/*
 * Turns the stored panel settings into a size and position in physical pixels and brings the
 * window "main" up there. show_main_panel copies the settings out of AppState, choose_monitor
 * picks the screen, and place_panel does the arithmetic without touching a window. Styling is
 * handed to the main thread as a task holding its own copies, so the caller may be on another
 * thread.
 */
#include "panel.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

struct PanelSettings {
  std::optional<TrayAnchor> anchor;
  WindowSize size = WindowSize::Compact;
  double opacity = 1.0;
};

// Copies all three values under one lock, so that the window calls that follow run without holding
// it.
PanelSettings read_panel_settings(AppState& state) {
  std::lock_guard guard(state.lock);
  return {state.tray_anchor, state.size, state.opacity};
}

double anchor_centre_x(const TrayAnchor& anchor) {
  return anchor.x + 0.5 * anchor.width;
}
double anchor_centre_y(const TrayAnchor& anchor) {
  return anchor.y + 0.5 * anchor.height;
}

// Rounds half away from zero and limits to the integer type's range; NaN gives 0.
template <class Integer>
Integer to_pixels(double value) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  constexpr double low = static_cast<double>(std::numeric_limits<Integer>::min());
  constexpr double high = static_cast<double>(std::numeric_limits<Integer>::max());
  // The range is tested before the cast because converting an out-of-range double to an integer is
  // undefined. A work area 20 pixels wide at scale 1 gives the width 20 - 24 = -4, which becomes 0
  // for the unsigned size.
  if (rounded <= low) return std::numeric_limits<Integer>::min();
  if (rounded >= high) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(rounded);
}

// Asks in list order and stops at the first monitor found. A query that fails counts the same as
// one that finds nothing.
std::optional<platform::Monitor> first_monitor(
    std::initializer_list<std::function<platform::Result<std::optional<platform::Monitor>>()>>
        queries) {
  for (const auto& query : queries) {
    auto answer = query();
    if (answer && *answer) return **answer;
  }
  return std::nullopt;
}

std::optional<platform::Monitor> choose_monitor(const platform::AppHandle& app,
                                                const platform::Window& panel,
                                                const std::optional<TrayAnchor>& anchor) {
  // Without an anchor this answers with an empty success, so the search moves on to the panel's
  // current monitor and then to the primary one.
  auto under_anchor = [&]() -> platform::Result<std::optional<platform::Monitor>> {
    if (!anchor) return std::optional<platform::Monitor>();
    return app.monitor_from_point(anchor_centre_x(*anchor), anchor_centre_y(*anchor));
  };
  return first_monitor({under_anchor, [&] { return panel.current_monitor(); },
                        [&] { return app.primary_monitor(); }});
}

}  // namespace

double panel_logical_width(WindowSize size) {
  return size == WindowSize::Wide ? kWideWidth : kCompactWidth;
}

PanelGeometry place_panel(const std::optional<TrayAnchor>& anchor, WindowSize size,
                          const platform::Monitor& monitor) {
  // The constants are logical pixels and the work area is physical, so the constants are
  // multiplied by the scale. At scale 2 with a work area at (0, 50) of 2880 by 1750, the margin is
  // 24, w is 880, h is 1520, x_right is 1976 and y_bottom is 256.
  const double s = monitor.scale_factor;
  const double wx = monitor.work_area_position.x;
  const double wy = monitor.work_area_position.y;
  const double ww = monitor.work_area_size.width;
  const double wh = monitor.work_area_size.height;
  const double margin = kPanelMargin * s;
  // fmin and fmax pass over an operand that is not a number.
  const double w = std::fmin(panel_logical_width(size) * s, ww - 2 * margin);
  const double h = std::fmin(kPanelHeight * s, wh - 2 * margin);
  const double x_left = wx + margin;
  const double x_right = wx + ww - w - margin;
  const double y_top = wy + margin;
  const double y_bottom = wy + wh - h - margin;

  double x = x_right;
  double y = y_top;
  if (anchor) {
    const double cx = anchor_centre_x(*anchor);
    const double cy = anchor_centre_y(*anchor);
    // Centres the panel on the anchor, then keeps it within the margins. On a work area too narrow
    // for the full width, w shrinks until x_right equals x_left, so the two limits do not cross.
    const double x_centre = std::fmin(std::fmax(cx - w / 2, x_left), x_right);
    // An anchor centre outside the work area tells which edge the tray lies on. Below and above
    // are tested before left and right, so a corner counts as bottom or top. With the numbers
    // above, a centre of (2024, 25) lies above the area and gives x = 2024 - 440 = 1584 and y =
    // 74.
    if (cy >= wy + wh) {
      x = x_centre, y = y_bottom;
    } else if (cy <= wy) {
      x = x_centre, y = y_top;
    } else if (cx <= wx) {
      x = x_left, y = y_bottom;
    } else if (cx >= wx + ww) {
      x = x_right, y = y_bottom;
    } else if (cy < wy + wh * 0.5) {
      x = x_centre, y = y_top;
    } else {
      x = x_centre, y = y_bottom;
    }
  }
  return {{to_pixels<uint32_t>(w), to_pixels<uint32_t>(h)},
          {to_pixels<int32_t>(x), to_pixels<int32_t>(y)}};
}

void show_main_panel(const platform::AppHandle& app, bool focus) {
  auto panel = app.get_window("main");
  if (!panel) return;
  const PanelSettings settings = read_panel_settings(app.state<AppState>());

  // When no monitor is found only the logical size is set, and the window keeps its position.
  if (auto monitor = choose_monitor(app, *panel, settings.anchor)) {
    const PanelGeometry geometry = place_panel(settings.anchor, settings.size, *monitor);
    (void)panel->set_inner_size(geometry.size);
    (void)panel->set_position(geometry.position);
  } else {
    (void)panel->set_inner_size(
        platform::LogicalSize{panel_logical_width(settings.size), kPanelHeight});
  }

  // Queued before the show, so the buttons are hidden and the alpha set before the panel appears.
  if (auto native = panel->native_window()) {
    app.run_on_main_thread([task = StylingTask{*native, clamp_opacity(settings.opacity)}] {
      style_panel_window(task);
    });
  }
  (void)panel->show();
  if (focus) (void)panel->set_focus();
}

void style_panel_window(const StylingTask& task) {
  for (auto kind : {platform::WindowButton::Close, platform::WindowButton::Minimize,
                    platform::WindowButton::Zoom}) {
    if (auto button = task.window.standard_window_button(kind)) button->set_hidden(true);
  }
  task.window.set_alpha_value(task.opacity);
}
