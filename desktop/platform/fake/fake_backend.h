#pragma once

// The in-memory shell's records. Everything is guarded by the application's one mutex, which is
// recursive so that handlers may call back into the shell while an event is being delivered.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fake/fake_shell.h"
#include "platform/shell/backend/application_core.h"
#include "platform/shell/shell.h"
#include "platform/shell/shortcut.h"
#include "platform/shell/tray.h"
#include "platform/shell/window.h"

namespace platform::backend {

struct WindowState {
  std::weak_ptr<Application> app;
  WindowOptions options;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool closed = false;
  std::optional<Monitor> current_monitor;
  Url url = Url::parse("about:blank").value();
  std::vector<WindowEventHandler> listeners;
};

struct NativeWindowState {
  std::weak_ptr<WindowState> window;
  std::shared_ptr<Application> app;
};

struct MenuItemState {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
  std::optional<std::string> accelerator;
};

struct MenuState {
  std::weak_ptr<Application> app;
  std::vector<MenuItem> items;
};

struct TrayIconState {
  TrayIconOptions options;
};

struct RegisteredShortcut {
  Shortcut shortcut;
  ShortcutHandler handler;
};

struct Application : ApplicationCore, std::enable_shared_from_this<Application> {
  // Each application has workers of its own, which end with it.
  std::shared_ptr<Runtime> own_runtime;

  std::recursive_mutex mutex;
  std::vector<std::string> operations;
  std::set<std::string> failing;
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;
  std::vector<fake::ScreenMonitor> monitors;
  std::optional<std::size_t> primary_monitor;
  std::vector<std::shared_ptr<TrayIconState>> tray_icons;
  std::vector<RegisteredShortcut> shortcuts;
  std::set<std::string> taken_shortcuts;
  std::vector<std::string> opened_urls;
  std::optional<int> exit_code;

  // Records the operation; answers its failure when a test made it fail.
  Status perform(const std::string& operation);
  AppHandle handle() { return AppHandle(shared_from_this()); }
};

}  // namespace platform::backend
