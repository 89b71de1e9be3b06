// What only the X11 backend of GDK offers. Kept apart: Xlib's headers define names such as
// Status as macros.

#include "platform/gtk/application.h"

// Last, so that their macros reach none of our headers.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <memory>
#include <optional>

namespace platform::gtk {

guint32 x11_server_time(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}

namespace {

// One focus event of the X server: into or out of the window, how (mode) and from where (detail).
struct FocusEvent {
  ::Window window = None;
  bool in = false;
  int mode = NotifyNormal;
  int detail = NotifyDetailNone;
};

int xinput_opcode(Display* display) {
  int opcode = -1, first_event = 0, first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) return -1;
  return opcode;
}

// GDK selects the focus events of XInput 2 when the server has it, the core ones otherwise.
std::optional<FocusEvent> focus_event_of(const XEvent& event, int xinput) {
  if (event.type == FocusIn || event.type == FocusOut) {
    return FocusEvent{event.xfocus.window, event.type == FocusIn, event.xfocus.mode,
                      event.xfocus.detail};
  }
  if (event.type != GenericEvent || event.xcookie.extension != xinput || !event.xcookie.data) {
    return std::nullopt;
  }
  const int type = event.xcookie.evtype;
  if (type != XI_FocusIn && type != XI_FocusOut) return std::nullopt;
  const auto* focus = static_cast<const XIFocusInEvent*>(event.xcookie.data);
  return FocusEvent{focus->event, type == XI_FocusIn, focus->mode, focus->detail};
}

// The focus came from outside the window or left it: the toplevel or one of its own windows on
// one side, another window on the other. GDK keeps the focus on a child window of the toplevel
// and hands the child's events to the toplevel's filters too; only the toplevel's own events
// tell whether the focus crossed its border, and moves between it and its children do not.
bool crosses_the_window(const FocusEvent& event, ::Window toplevel) {
  if (event.window != toplevel) return false;
  switch (event.detail) {
    case NotifyAncestor:
    case NotifyVirtual:
    case NotifyNonlinear:
    case NotifyNonlinearVirtual:
      return true;
    default:
      return false;
  }
}

// A grab takes the keyboard without moving the focus: the focus goes to the grab and comes back
// when it ends (XInput 2 has modes of its own for passive grabs such as a grabbed key).
bool is_grab_transfer(int mode) {
  return mode == NotifyGrab || mode == NotifyUngrab || mode == XINotifyPassiveGrab ||
         mode == XINotifyPassiveUngrab;
}

struct FocusWatch {
  std::function<void(bool)> on_change;
  int xinput = -1;
  // The toplevel's GDK window while it is realized; GLib clears the pointer should it go first.
  GdkWindow* watched = nullptr;
};

GdkFilterReturn on_window_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto& watch = *static_cast<FocusWatch*>(data);
  const auto event = focus_event_of(*static_cast<const XEvent*>(native), watch.xinput);
  if (event && watch.watched && crosses_the_window(*event, GDK_WINDOW_XID(watch.watched)) &&
      !is_grab_transfer(event->mode)) {
    watch.on_change(event->in);
  }
  return GDK_FILTER_CONTINUE;
}

void start_watching(GtkWidget* widget, FocusWatch& watch) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !GDK_IS_X11_WINDOW(window) || watch.watched) return;
  watch.xinput = xinput_opcode(GDK_WINDOW_XDISPLAY(window));
  watch.watched = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&watch.watched));
  gdk_window_add_filter(window, on_window_event, &watch);
}

void stop_watching(FocusWatch& watch) {
  if (!watch.watched) return;
  gdk_window_remove_filter(watch.watched, on_window_event, &watch);
  g_object_remove_weak_pointer(G_OBJECT(watch.watched),
                               reinterpret_cast<gpointer*>(&watch.watched));
  watch.watched = nullptr;
}

}  // namespace

void watch_keyboard_focus(GtkWindow* window, std::function<void(bool focused)> on_change) {
  GtkWidget* widget = GTK_WIDGET(window);
  auto* watch = new FocusWatch{std::move(on_change)};
  // The widget owns the watch; the filter lives while the widget has its X window.
  g_object_set_data_full(G_OBJECT(widget), "lumivale-focus-watch", watch, [](gpointer data) {
    std::unique_ptr<FocusWatch> owned(static_cast<FocusWatch*>(data));
    stop_watching(*owned);
  });
  g_signal_connect(widget, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     start_watching(widget, *static_cast<FocusWatch*>(data));
                   }),
                   watch);
  g_signal_connect(widget, "unrealize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     stop_watching(*static_cast<FocusWatch*>(data));
                   }),
                   watch);
  if (gtk_widget_get_realized(widget)) start_watching(widget, *watch);
}

}  // namespace platform::gtk
