// The tray icon on GtkStatusIcon: the XEmbed system tray is the one tray that tells an icon its
// place on screen and every button press and release, which the panel placement needs.
// GtkStatusIcon is deprecated in GTK 3 without a replacement that does this, so this file alone
// is built with the deprecation warnings silenced.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/glib_handle.h"
#include "platform/gtk/menu_state.h"
#include "platform/gtk/template_image.h"
#include "platform/gtk/x11_tray.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/shell.h"
#include "platform/shell/tray.h"

namespace platform {
namespace backend {

struct TrayIconState {
  TrayIconState(AppHandle app, TrayIconOptions options)
      : app(std::move(app)), options(std::move(options)) {}

  AppHandle app;
  TrayIconOptions options;
  GObjectPtr<GtkStatusIcon> icon;
  // The status icon's own widget inside the tray; found once the icon has a window. GTK clears
  // the pointer should the widget go.
  GtkWidget* tray_widget = nullptr;
  bool drawn = false;
  std::optional<gtk::Rgb> drawn_tint;
};

}  // namespace backend

namespace {

using backend::TrayIconState;

// The icons of the program; they stay in the tray until it ends. Main thread only.
std::vector<std::shared_ptr<TrayIconState>>& living_icons() {
  static std::vector<std::shared_ptr<TrayIconState>> icons;
  return icons;
}

std::optional<GdkRGBA> theme_colour_of(GtkWidget* widget) {
  if (!widget) return std::nullopt;
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA colour;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  return colour;
}

// The luminance of the tray around the icon, read from the screen just outside the icon's area
// (the median, so that a neighbouring icon does not count); none while the icon has no place.
std::optional<double> tray_background_luminance(GtkStatusIcon* icon) {
  GdkScreen* screen = nullptr;
  GdkRectangle area{};
  GtkOrientation orientation;
  if (!gtk_status_icon_get_geometry(icon, &screen, &area, &orientation) || area.width < 4 ||
      area.height < 4) {
    return std::nullopt;
  }
  GdkWindow* root = gdk_screen_get_root_window(screen);
  const int screen_width = gdk_window_get_width(root);
  const int screen_height = gdk_window_get_height(root);
  const int left = std::max(area.x - 1, 0);
  const int top = std::max(area.y - 1, 0);
  const int right = std::min(area.x + area.width + 1, screen_width);
  const int bottom = std::min(area.y + area.height + 1, screen_height);
  if (right - left < 1 || bottom - top < 1) return std::nullopt;
  auto shot = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(root, left, top, right - left, bottom - top));
  if (!shot) return std::nullopt;
  const int channels = gdk_pixbuf_get_n_channels(shot.get());
  const int stride = gdk_pixbuf_get_rowstride(shot.get());
  const guchar* pixels = gdk_pixbuf_get_pixels(shot.get());
  std::vector<double> frame;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const bool inside =
          x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
      if (inside) continue;
      const guchar* p = pixels + (y - top) * stride + (x - left) * channels;
      frame.push_back(gtk::luminance_of(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0));
    }
  }
  if (frame.empty()) return std::nullopt;
  std::nth_element(frame.begin(), frame.begin() + frame.size() / 2, frame.end());
  return frame[frame.size() / 2];
}

// Draws the icon again when its template colour has changed (or for the first time).
void draw_icon(TrayIconState& state) {
  std::optional<gtk::Rgb> tint;
  if (state.options.icon_as_template) {
    GtkStatusIcon* icon = state.icon.get();
    tint =
        gtk::template_colour({gtk::published_tray_foreground(gtk_status_icon_get_screen(icon)),
                              theme_colour_of(state.tray_widget), tray_background_luminance(icon)});
  }
  if (state.drawn && state.drawn_tint == tint) return;
  auto pixbuf = gtk::pixbuf_of(state.options.icon, tint);
  if (!pixbuf) return;  // checked before the icon was made
  gtk_status_icon_set_from_pixbuf(state.icon.get(), pixbuf->get());
  state.drawn = true;
  state.drawn_tint = tint;
}

// Physical pixels per GDK pixel on the monitor that shows the point.
double scale_at(int x, int y) {
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y);
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 1.0;
}

TrayIconEvent event_of(const TrayIconState& state, TrayIconEvent::Kind kind, double x_root,
                       double y_root) {
  GdkScreen* screen = nullptr;
  GdkRectangle area{};
  GtkOrientation orientation;
  if (!gtk_status_icon_get_geometry(state.icon.get(), &screen, &area, &orientation)) area = {};
  const double scale = scale_at(area.x + area.width / 2, area.y + area.height / 2);
  auto physical = [scale](double value) {
    return static_cast<int32_t>(std::lround(value * scale));
  };
  TrayIconEvent event;
  event.kind = kind;
  event.id = state.options.id;
  event.pointer = PhysicalPosition{physical(x_root), physical(y_root)};
  event.icon_rect = Rect{PhysicalPosition{physical(area.x), physical(area.y)},
                         PhysicalSize{static_cast<uint32_t>(physical(area.width)),
                                      static_cast<uint32_t>(physical(area.height))}};
  return event;
}

void report(const TrayIconState& state, const TrayIconEvent& event) {
  if (state.options.on_tray_icon_event) state.options.on_tray_icon_event(state.app, event);
}

std::optional<MouseButton> mouse_button_of(guint button) {
  switch (button) {
    case GDK_BUTTON_PRIMARY:
      return MouseButton::Left;
    case GDK_BUTTON_MIDDLE:
      return MouseButton::Middle;
    case GDK_BUTTON_SECONDARY:
      return MouseButton::Right;
    default:
      return std::nullopt;
  }
}

TrayIconEvent click_of(const TrayIconState& state, TrayIconEvent::Kind kind,
                       const GdkEventButton& press, MouseButton button, MouseButtonState pressed) {
  TrayIconEvent event = event_of(state, kind, press.x_root, press.y_root);
  event.button = button;
  event.button_state = pressed;
  return event;
}

gboolean on_button_press(GtkStatusIcon*, GdkEventButton* press, gpointer data) {
  const auto& state = *static_cast<TrayIconState*>(data);
  const auto button = mouse_button_of(press->button);
  if (!button) return FALSE;
  if (press->type == GDK_BUTTON_PRESS) {
    report(state,
           click_of(state, TrayIconEvent::Kind::Click, *press, *button, MouseButtonState::Down));
  } else if (press->type == GDK_2BUTTON_PRESS) {
    report(state, click_of(state, TrayIconEvent::Kind::DoubleClick, *press, *button,
                           MouseButtonState::Down));
  }
  return TRUE;
}

bool opens_menu(const TrayIconState& state, MouseButton button) {
  return state.options.menu && (button == MouseButton::Right ||
                                (button == MouseButton::Left && state.options.menu_on_left_click));
}

// The menu opens when the button comes up, as context menus do, so that the release still
// reaches the icon (a menu open under a held button would take it).
gboolean on_button_release(GtkStatusIcon* icon, GdkEventButton* release, gpointer data) {
  const auto& state = *static_cast<TrayIconState*>(data);
  const auto button = mouse_button_of(release->button);
  if (!button) return FALSE;
  report(state,
         click_of(state, TrayIconEvent::Kind::Click, *release, *button, MouseButtonState::Up));
  if (opens_menu(state, *button)) {
    gtk_menu_popup(gtk::gtk_menu_of(*state.options.menu), nullptr, nullptr,
                   gtk_status_icon_position_menu, icon, 0, release->time);
  }
  return TRUE;
}

gboolean on_crossing(GtkWidget*, GdkEventCrossing* crossing, gpointer data) {
  const auto& state = *static_cast<TrayIconState*>(data);
  const auto kind =
      crossing->type == GDK_ENTER_NOTIFY ? TrayIconEvent::Kind::Enter : TrayIconEvent::Kind::Leave;
  report(state, event_of(state, kind, crossing->x_root, crossing->y_root));
  return FALSE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* motion, gpointer data) {
  const auto& state = *static_cast<TrayIconState*>(data);
  report(state, event_of(state, TrayIconEvent::Kind::Move, motion->x_root, motion->y_root));
  return FALSE;
}

void on_look_changed(gpointer data) {
  draw_icon(*static_cast<TrayIconState*>(data));
}

// The tray lays its icons out after it has told their size; the background is read once that
// has been drawn. Answers FALSE so that GtkStatusIcon still fits the image to the size.
gboolean on_placed(gpointer data) {
  g_timeout_add(
      250,
      [](gpointer state) {
        on_look_changed(state);
        return G_SOURCE_REMOVE;
      },
      data);
  return FALSE;
}

void watch_tray_widget(TrayIconState& state) {
  GtkWidget* widget = gtk::tray_widget_of(state.icon.get());
  if (!widget) return;
  state.tray_widget = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&state.tray_widget));
  gtk_widget_add_events(widget,
                        GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(widget, "enter-notify-event", G_CALLBACK(on_crossing), &state);
  g_signal_connect(widget, "leave-notify-event", G_CALLBACK(on_crossing), &state);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_motion), &state);
  // A new theme restyles the widget; a tray that publishes new colours changes its fg-color.
  g_signal_connect_swapped(widget, "style-updated", G_CALLBACK(on_look_changed), &state);
  g_signal_connect_swapped(widget, "notify::fg-color", G_CALLBACK(on_look_changed), &state);
}

void set_texts(GtkStatusIcon* icon, const TrayIconOptions& options) {
  gtk_status_icon_set_tooltip_text(icon, options.tooltip.c_str());
  if (options.title) gtk_status_icon_set_title(icon, options.title->c_str());
}

Result<TrayIcon> create_on_main(const AppHandle& app, TrayIconOptions options) {
  if (auto checked = gtk::pixbuf_of(options.icon, std::nullopt); !checked) {
    return failure(std::move(checked).error());
  }
  auto state = std::make_shared<TrayIconState>(app, std::move(options));
  state->icon = GObjectPtr<GtkStatusIcon>::adopt(gtk_status_icon_new());
  set_texts(state->icon.get(), state->options);
  g_signal_connect(state->icon.get(), "button-press-event", G_CALLBACK(on_button_press),
                   state.get());
  g_signal_connect(state->icon.get(), "button-release-event", G_CALLBACK(on_button_release),
                   state.get());
  // Embedded in another tray (or again), or given its place there: the colours may differ.
  g_signal_connect_swapped(state->icon.get(), "notify::embedded", G_CALLBACK(on_look_changed),
                           state.get());
  g_signal_connect_swapped(state->icon.get(), "size-changed", G_CALLBACK(on_placed), state.get());
  watch_tray_widget(*state);
  gtk::set_tray_window_class(state->icon.get(), state->options.id);
  draw_icon(*state);
  if (state->options.menu) {
    std::weak_ptr<TrayIconState> weak = state;
    gtk::listen_to_choices(*state->options.menu, [weak](const std::string& id) {
      const auto icon = weak.lock();
      if (icon && icon->options.on_menu_event) icon->options.on_menu_event(icon->app, {id});
    });
  }
  gtk_status_icon_set_visible(state->icon.get(), TRUE);
  living_icons().push_back(state);
  return TrayIcon(state);
}

}  // namespace

TrayIcon::TrayIcon(std::shared_ptr<backend::TrayIconState> state) : state_(std::move(state)) {}
const std::string& TrayIcon::id() const {
  return state_->options.id;
}

Result<TrayIcon> create_tray_icon(const AppHandle& app, TrayIconOptions options) {
  return run_on_main_and_wait(
      [&]() -> Result<TrayIcon> { return create_on_main(app, std::move(options)); });
}

}  // namespace platform
