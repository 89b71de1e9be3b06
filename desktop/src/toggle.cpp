/*
 * Shows and hides the panel in response to tray clicks, the global shortcut and window events.
 * Clicks and key presses meet in toggle_main_window, while a focus loss hides the panel and stores
 * the time in AppState. The next toggle reads that time to tell a fresh request from the click
 * that caused the hide.
 */
#include "toggle.h"

#include <variant>

#include "app_state.h"
#include "panel.h"
#include "platform/shell/clock.h"

namespace {

bool hidden_moments_ago(AppState& state) {
  std::lock_guard guard(state.lock);
  // No recorded hide means false. With the guard at 300 ms, a toggle 120 ms after the hide is
  // dropped and one at exactly 300 ms goes through.
  return state.last_hidden_at && platform::monotonic_now() - *state.last_hidden_at < kReshowGuard;
}

// Each number as the event gives it, physical or logical, with no scale factor applied.
TrayAnchor anchor_from(const platform::Rect& rect) {
  TrayAnchor anchor;
  std::visit([&](const auto& position) { anchor.x = position.x, anchor.y = position.y; },
             rect.position);
  std::visit([&](const auto& size) { anchor.width = size.width, anchor.height = size.height; },
             rect.size);
  return anchor;
}

void hide_main(const platform::AppHandle& app) {
  if (auto panel = app.get_window("main")) (void)panel->hide();
}

}  // namespace

void toggle_main_window(const platform::AppHandle& app) {
  auto panel = app.get_window("main");
  if (!panel) return;
  const bool visible = panel->is_visible().value_or(false);
  // A panel that is visible but lacks focus is not hidden here; it goes on to be shown again with
  // focus. A failed query counts as false.
  if (visible && panel->is_focused().value_or(false)) {
    (void)panel->hide();
    return;
  }
  if (hidden_moments_ago(app.state<AppState>())) return;
  show_main_panel(app, true);
}

void handle_tray_icon_event(const platform::AppHandle& app, const platform::TrayIconEvent& event) {
  if (event.kind != platform::TrayIconEvent::Kind::Click) return;
  {
    // Any click, whatever its button or state, refreshes the anchor, so the panel is placed by the
    // icon's latest position. The block frees the lock before toggle_main_window, which takes it
    // again.
    auto& state = app.state<AppState>();
    std::lock_guard guard(state.lock);
    state.tray_anchor = anchor_from(event.icon_rect);
  }
  if (event.button == platform::MouseButton::Left &&
      event.button_state == platform::MouseButtonState::Up) {
    toggle_main_window(app);
  }
}

void handle_shortcut(const platform::AppHandle& app, const platform::Shortcut&,
                     platform::ShortcutState state) {
  // A press also brings a release event, and acting on both would toggle twice.
  if (state == platform::ShortcutState::Pressed) toggle_main_window(app);
}

platform::Status register_toggle_shortcut(const platform::AppHandle& app) {
  auto shortcut = platform::parse_shortcut(kToggleShortcut);
  if (!shortcut) return platform::failure(std::move(shortcut).error());
  return platform::register_global_shortcut(app, *shortcut, handle_shortcut);
}

void handle_window_event(const platform::AppHandle& app, const platform::WindowEvent& event) {
  switch (event.kind()) {
    case platform::WindowEvent::Kind::CloseRequested:
      // Closing only hides the window, so the same window can be shown again later.
      event.prevent_close();
      hide_main(app);
      break;
    case platform::WindowEvent::Kind::FocusChanged:
      if (event.focused()) break;
      hide_main(app);
      {
        // Only the focus-loss path records a time; hides by toggle or close leave the guard
        // untouched.
        const auto now = platform::monotonic_now();
        auto& state = app.state<AppState>();
        std::lock_guard guard(state.lock);
        state.last_hidden_at = now;
      }
      break;
    case platform::WindowEvent::Kind::Other:
      break;
  }
}
