// What only the X11 backend of GDK offers. Kept apart: Xlib's headers define names such as
// Status as macros.

#include "platform/gtk/application.h"

// Last, so that its macros reach none of our headers.
#include <gdk/gdkx.h>

namespace platform::gtk {

guint32 x11_server_time(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}

}  // namespace platform::gtk
