// GtkStatusIcon is deprecated in GTK 3 (see tray.cpp); its X11 window id is asked for here.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "platform/gtk/x11_tray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <memory>
#include <string>

namespace platform::gtk {
namespace {

// Lets a unique_ptr release a buffer that Xlib allocated, which has to go back through XFree and
// not through delete.
struct XFreeDeleter {
  void operator()(unsigned char* data) const { XFree(data); }
};

}  // namespace

// The tray manager is found as the owner of a selection named after the screen,
// "_NET_SYSTEM_TRAY_S0" for screen 0, and the colours are read from a property of its window.
std::optional<Rgb> published_tray_foreground(GdkScreen* screen) {
  GdkDisplay* display = gdk_screen_get_display(screen);
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  const Window manager = XGetSelectionOwner(
      xdisplay, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str()));
  if (manager == None) return std::nullopt;

  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The tray may go away at any moment; its window is then simply not there.
  gdk_x11_display_error_trap_push(display);
  // Offset and length count 32-bit units, so at most twelve values come back; `count` tells how
  // many really did.
  const int status = XGetWindowProperty(
      xdisplay, manager, gdk_x11_get_xatom_by_name_for_display(display, "_NET_SYSTEM_TRAY_COLORS"),
      0, 12, False, XA_CARDINAL, &type, &format, &count, &remaining, &data);
  const int error = gdk_x11_display_error_trap_pop(display);
  // Takes the buffer before the checks, so that a property of the wrong type or size is freed on
  // the early return too.
  std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
  if (status != Success || error != 0 || type != XA_CARDINAL || format != 32 || count < 3) {
    return std::nullopt;
  }
  // Format 32 arrives as longs: red, green and blue of the foreground, 16 bits each.
  const auto* values = reinterpret_cast<const long*>(data);
  // Keeps the upper half of a 16-bit channel: 0xabcd becomes 0xab, and 0xffff becomes 0xff.
  auto byte = [](long value) { return static_cast<uint8_t>((value >> 8) & 0xff); };
  return Rgb{byte(values[0]), byte(values[1]), byte(values[2])};
}

// Goes from the icon's X window id to the GdkWindow that this process has for it, and from there
// to the widget that GTK stores as the window's user data. Any missing link gives null.
GtkWidget* tray_widget_of(GtkStatusIcon* icon) {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return nullptr;
  const guint32 xid = gtk_status_icon_get_x11_window_id(icon);
  if (xid == 0) return nullptr;
  GdkWindow* window = gdk_x11_window_lookup_for_display(display, xid);
  if (!window) return nullptr;
  gpointer widget = nullptr;
  gdk_window_get_user_data(window, &widget);
  return GTK_IS_WIDGET(widget) ? GTK_WIDGET(widget) : nullptr;
}

namespace {

// Without a window of its own the widget has nowhere to put the property, so the call does
// nothing; the realize handler below covers the windows made later.
void write_class(GtkWidget* widget, const std::string& name) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  // XClassHint wants writable strings. Xlib sends their contents to the server, so the copies may
  // die with this call.
  std::string instance = name, class_name = name;
  XClassHint hint{instance.data(), class_name.data()};
  XSetClassHint(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &hint);
}

}  // namespace

// The widget must exist by now: if there is none, no handler is connected either.
void set_tray_window_class(GtkStatusIcon* icon, const std::string& name) {
  GtkWidget* widget = tray_widget_of(icon);
  if (!widget) return;
  write_class(widget, name);
  // Owned by the handler, which lives as long as the widget.
  auto* kept = new std::string(name);
  // GTK's own realize code runs before this handler, so the new window is already there when the
  // class is written.
  g_signal_connect_data(
      widget, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        write_class(widget, *static_cast<std::string*>(data));
      }),
      kept, [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
      GConnectFlags(0));
}

}  // namespace platform::gtk
