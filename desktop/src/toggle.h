#pragma once

#include <chrono>

#include "platform/shell/shell.h"
#include "platform/shell/shortcut.h"
#include "platform/shell/tray.h"
#include "platform/shell/window.h"

// A show request sooner than this after a focus-loss hide is dropped: the click on the tray icon
// that took the focus away must not reopen the panel at once.
inline constexpr std::chrono::milliseconds kReshowGuard{300};
inline constexpr const char* kToggleShortcut = "CommandOrControl+Alt+H";

void toggle_main_window(const platform::AppHandle& app);
void handle_tray_icon_event(const platform::AppHandle& app, const platform::TrayIconEvent& event);
void handle_shortcut(const platform::AppHandle& app, const platform::Shortcut& shortcut,
                     platform::ShortcutState state);
platform::Status register_toggle_shortcut(const platform::AppHandle& app);
void handle_window_event(const platform::AppHandle& app, const platform::WindowEvent& event);
