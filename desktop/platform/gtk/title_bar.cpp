// The transparent title bar: a client-side header bar of our own, laid over the top of the
// content, so that the page runs under it. Its buttons follow the window's options and can be
// hidden one by one; with no title and no button left it is hidden and the page gets the strip.

#include <gtk/gtk.h>

#include <string>

#include "platform/gtk/application.h"
#include "platform/gtk/signal.h"

namespace platform::gtk {
namespace {

constexpr const char* kTitleBarStyle =
    "headerbar.lumivale-title-bar { background: transparent; border: none; box-shadow: none; "
    "min-height: 28px; padding: 0 6px; }";

void style_title_bar(GtkWidget* header_bar) {
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kTitleBarStyle, -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(header_bar);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(style, "lumivale-title-bar");
}

// The bar stands where a window manager's title bar would: it moves the window, and a double
// click toggles maximisation. A header bar has no input window of its own, and an overlay hands
// the presses on its children to itself, so the bar lies in an event box that takes them; the
// bar's buttons keep their own.
GtkWidget* draggable_area(GtkWidget* header_bar, GtkWindow* window) {
  GtkWidget* area = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(area), FALSE);
  gtk_container_add(GTK_CONTAINER(area), header_bar);
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK);
  connect<gboolean(GtkWidget*, GdkEventButton*)>(
      area, "button-press-event", [window](GtkWidget*, GdkEventButton* event) -> gboolean {
        if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
        if (event->type == GDK_2BUTTON_PRESS) {
          toggle_maximize(window);
        } else if (event->type == GDK_BUTTON_PRESS) {
          gtk_window_begin_move_drag(window, int(event->button), int(event->x_root),
                                     int(event->y_root), event->time);
        }
        return TRUE;
      });
  return area;
}

}  // namespace

void install_title_bar(backend::WindowState& window, GtkWidget* content) {
  GtkWidget* header_bar = gtk_header_bar_new();
  style_title_bar(header_bar);
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_bar), TRUE);
  if (!window.options.hidden_title) {
    gtk_header_bar_set_title(GTK_HEADER_BAR(header_bar), window.options.title.c_str());
  }
  GtkWidget* area = draggable_area(header_bar, window.window.get());
  gtk_widget_set_valign(area, GTK_ALIGN_START);
  gtk_widget_set_hexpand(area, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(content), area);
  window.title_bar = backend::TitleBar{header_bar, area};
}

void apply_title_bar_buttons(backend::WindowState& window) {
  if (!window.title_bar) return;
  const auto& bar = *window.title_bar;
  const auto& options = window.options;
  std::string buttons;
  const auto add = [&](const char* name) {
    if (!buttons.empty()) buttons += ',';
    buttons += name;
  };
  if (options.minimizable && !bar.minimize_hidden) add("minimize");
  if (options.maximizable && options.resizable && !bar.zoom_hidden) add("maximize");
  if (options.closable && !bar.close_hidden) add("close");
  const std::string layout = ":" + buttons;
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar.header_bar), layout.c_str());
  const bool has_title = !options.hidden_title && !options.title.empty();
  // A hidden bar leaves its strip, presses and all, to the page.
  gtk_widget_set_visible(bar.area, has_title || !buttons.empty());
}

void toggle_maximize(GtkWindow* window) {
  if (!gtk_window_get_resizable(window)) return;
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

void begin_move_drag(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

}  // namespace platform::gtk
