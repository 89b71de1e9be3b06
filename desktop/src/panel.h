#pragma once

#include <optional>

#include "app_state.h"
#include "platform/shell/geometry.h"
#include "platform/shell/shell.h"
#include "platform/shell/window.h"

// The panel's size in logical pixels, and its distance to the work area's edges.
inline constexpr double kCompactWidth = 440;
inline constexpr double kWideWidth = 1320;
inline constexpr double kPanelHeight = 760;
inline constexpr double kPanelMargin = 12;

struct PanelGeometry {
  platform::PhysicalSize size;
  platform::PhysicalPosition position;
  bool operator==(const PanelGeometry&) const = default;
};

double panel_logical_width(WindowSize size);

// Where the panel goes on `monitor`: under the anchor when there is one, else in the work area's
// top-right corner.
PanelGeometry place_panel(const std::optional<TrayAnchor>& anchor, WindowSize size,
                          const platform::Monitor& monitor);

// What the main thread applies to the panel's own window before it is shown.
struct StylingTask {
  platform::NativeWindow window;
  double opacity;
};

// Sizes, places, styles and shows the panel "main"; from any thread.
void show_main_panel(const platform::AppHandle& app, bool focus);

// Hides the window buttons and sets the window's alpha. Main thread only.
void style_panel_window(const StylingTask& task);
