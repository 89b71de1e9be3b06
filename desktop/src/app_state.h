#pragma once

#include <mutex>
#include <optional>

#include "platform/shell/clock.h"
#include "platform/shell/tray.h"
#include "platform/url/url.h"
#include "window_size.h"

// The tray icon's rectangle at the last click, in the numbers the tray reported.
struct TrayAnchor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const TrayAnchor&) const = default;
};

inline constexpr double kMinimumOpacity = 0.5;
inline constexpr double kMaximumOpacity = 1.0;

// The record that every handler, command and thread shares. Lock `lock` for every access, copy or
// change a few fields, and unlock before any window request, network wait or sleep.
struct AppState {
  std::mutex lock;
  std::optional<TrayAnchor> tray_anchor;
  // Always an origin made by normalize_server_address.
  std::optional<platform::Url> server;
  // When the panel was last hidden because it lost focus.
  std::optional<platform::Instant> last_hidden_at;
  // Kept within kMinimumOpacity to kMaximumOpacity.
  double opacity = 1.0;
  WindowSize size = WindowSize::Compact;
  std::optional<platform::Menu> tray_menu;
  // Setup has made the panel, the tray and the shortcut; launches before that are not served.
  bool set_up = false;
  bool update_item_added = false;
  // Whether the panel's page may hand one link to the system without a person's action: once after
  // each of the program's page loads and each action of the user's.
  bool unasked_link_allowed = true;
};

// The opacity limited to the range the panel accepts; a value that is not a number gives the
// lower limit.
double clamp_opacity(double opacity);
