#pragma once

// What the tray icon asks of X11 itself. Kept apart because Xlib's macros (Status, Window) clash
// with the layer's names.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "platform/gtk/template_image.h"

namespace platform::gtk {

// The foreground colour that the tray publishes (_NET_SYSTEM_TRAY_COLORS), if it does.
std::optional<Rgb> published_tray_foreground(GdkScreen* screen);

// The widget that a GtkStatusIcon shows in the tray, reached through its X window; null when
// there is none (yet).
GtkWidget* tray_widget_of(GtkStatusIcon* icon);

// Gives the icon's window in the tray the class (WM_CLASS) `name`, now and whenever GTK makes the
// window again. gtk_status_icon_set_name would do it by making the window anew, which the tray
// then maps before GDK expects it (GDK writes a Gdk-CRITICAL about
// gdk_window_thaw_toplevel_updates).
void set_tray_window_class(GtkStatusIcon* icon, const std::string& name);

}  // namespace platform::gtk
