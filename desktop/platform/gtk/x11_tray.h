#pragma once

// What the tray icon asks of X11 itself. Kept apart because Xlib's macros (Status, Window) clash
// with the layer's names.

#include <gtk/gtk.h>

#include <optional>

#include "platform/gtk/template_image.h"

namespace platform::gtk {

// The foreground colour that the tray publishes (_NET_SYSTEM_TRAY_COLORS), if it does.
std::optional<Rgb> published_tray_foreground(GdkScreen* screen);

// The widget that a GtkStatusIcon shows in the tray, reached through its X window; null when
// there is none (yet).
GtkWidget* tray_widget_of(GtkStatusIcon* icon);

}  // namespace platform::gtk
