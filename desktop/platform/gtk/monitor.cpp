// Monitor queries. GDK measures in logical pixels; the layer answers physical pixels, a logical
// pixel times the monitor's scale factor.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cmath>

#include "platform/gtk/application.h"
#include "platform/shell/main_thread.h"

namespace platform {
namespace gtk {

// Scales the work area, which leaves out space reserved by panels, to physical pixels. With scale
// 2, a logical area at (0, 30) of 1920 x 1050 becomes (0, 60) and 3840 x 2100.
Monitor describe_monitor(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  Monitor description;
  description.work_area_position = {area.x * scale, area.y * scale};
  // Clamped before the conversion, since a negative size would wrap to a huge unsigned number.
  description.work_area_size = {uint32_t(std::max(0, area.width) * scale),
                                uint32_t(std::max(0, area.height) * scale)};
  description.scale_factor = scale;
  return description;
}

// Tries the monitor the window is on, then the primary one, then the first in the list. A window
// that is not yet realized has no GdkWindow and starts at the second step; with no monitor at all
// the answer is 1.0.
double scale_factor_of_window(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1.0;
}

}  // namespace gtk

namespace {

// GDK keeps ownership of the display and its monitors, so callers here release neither.
GdkDisplay* display() {
  return gdk_display_get_default();
}

// Tests the whole monitor, panels included, unlike the work area that is reported. Right and
// bottom edges are excluded: at scale 1, a monitor at x = 0 and 1920 wide holds 1919.5 but not
// 1920, which belongs to a neighbour starting there.
bool contains_physical(GdkMonitor* monitor, double x, double y) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const double scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return x >= geometry.x * scale && y >= geometry.y * scale &&
         x < (double(geometry.x) + geometry.width) * scale &&
         y < (double(geometry.y) + geometry.height) * scale;
}

}  // namespace

Result<std::optional<Monitor>> AppHandle::primary_monitor() const {
  return run_on_main_and_wait([]() -> Result<std::optional<Monitor>> {
    GdkDisplay* screen = display();
    if (!screen) return failure("no display");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(screen);
    // X servers without RandR outputs name no primary monitor; the first one stands in.
    if (!monitor && gdk_display_get_n_monitors(screen) > 0) {
      monitor = gdk_display_get_monitor(screen, 0);
    }
    // A display without monitors is an empty answer, not a failure.
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(gtk::describe_monitor(monitor));
  });
}

Result<std::optional<Monitor>> AppHandle::monitor_from_point(double x, double y) const {
  return run_on_main_and_wait([x, y]() -> Result<std::optional<Monitor>> {
    GdkDisplay* screen = display();
    if (!screen) return failure("no display");
    // NaN and infinities lie on no monitor, so they skip the search.
    if (!std::isfinite(x) || !std::isfinite(y)) return std::optional<Monitor>();
    for (int index = 0; index < gdk_display_get_n_monitors(screen); ++index) {
      GdkMonitor* monitor = gdk_display_get_monitor(screen, index);
      if (monitor && contains_physical(monitor, x, y)) {
        return std::optional<Monitor>(gtk::describe_monitor(monitor));
      }
    }
    // A point outside every monitor gets no nearest-monitor substitute.
    return std::optional<Monitor>();
  });
}

}  // namespace platform
