#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/context.h"
#include "platform/shell/geometry.h"
#include "platform/shell/managed_values.h"
#include "platform/shell/window.h"

namespace platform {

class Runtime;
class SettingsStore;
class LaunchAtLogin;
class Updater;
struct CommandCall;

namespace backend {
struct Application;
struct BuilderParts;
}  // namespace backend

// The application as its handlers, commands and threads see it. Cheap to copy; every copy refers
// to the one application. Usable from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<backend::Application> app);

  const Context& context() const;
  ManagedValues& managed_values() const;
  template <class T>
  T& state() const {
    return managed_values().get<T>();
  }
  Runtime& runtime() const;

  // The base address of the local pages ("lumivale://localhost/").
  const Url& local_origin() const;

  std::optional<Window> get_window(std::string_view label) const;
  Result<Window> create_window(WindowOptions options) const;
  Result<std::optional<Monitor>> primary_monitor() const;
  // The point is in the units the tray reported (physical pixels here).
  Result<std::optional<Monitor>> monitor_from_point(double x, double y) const;

  // No taskbar entry and no application menu of the program's own.
  Status set_activation_policy_accessory() const;

  // Runs the closure once on the main thread, after everything queued before it.
  void run_on_main_thread(std::function<void()> task) const;

  // Ends the event loop and the program with the code; the request returns at once.
  void exit(int code) const;
  // Ends the program after the usual exit steps and starts it again; never returns.
  [[noreturn]] void restart() const;

  // The components registered with the builder.
  Result<std::shared_ptr<SettingsStore>> settings_store(std::string_view file_name,
                                                        std::chrono::milliseconds auto_save) const;
  LaunchAtLogin& launch_at_login() const;
  Status open_url(std::string_view url) const;
  // An updater for the service, key and version the program was built with, that replaces the
  // bundle the running program comes from (platform/updater/updater.h).
  Result<Updater> updater() const;

  std::shared_ptr<backend::Application> backend() const { return app_; }

 private:
  std::shared_ptr<backend::Application> app_;
};

// A handle that does not keep the application alive. Handlers that the application keeps itself
// (a window's navigation and event handlers) hold one: an AppHandle there would keep the
// application, and with it the handler, alive for ever.
class WeakAppHandle {
 public:
  explicit WeakAppHandle(const AppHandle& app) : app_(app.backend()) {}
  // The application, or nothing once it has ended.
  std::optional<AppHandle> lock() const {
    auto app = app_.lock();
    if (!app) return std::nullopt;
    return AppHandle(std::move(app));
  }

 private:
  std::weak_ptr<backend::Application> app_;
};

using SecondInstanceHandler = std::function<void(
    const AppHandle& app, std::vector<std::string> arguments, std::string working_folder)>;
// Answers true when it took the call (it, or a task it started, will answer it).
using CommandHandler = std::function<bool(CommandCall& call)>;
using SetupHook = std::function<Status(const AppHandle& app)>;

class App;

// Collects the components, managed values, command handler and setup hook of an application.
class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& single_instance(SecondInstanceHandler on_second_instance);
  Builder& launch_at_login();
  Builder& global_shortcut();
  Builder& link_opener();
  Builder& settings_store();
  Builder& updater();

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    values_->manage<T>(std::move(value));
    return *this;
  }
  Builder& command_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);

  // Builds the application. An absent value without an error means another instance took over
  // and this process should end quietly.
  Result<std::optional<App>> build(Context context) &&;

 private:
  std::unique_ptr<backend::BuilderParts> parts_;
  std::shared_ptr<ManagedValues> values_;
};

class App {
 public:
  explicit App(std::shared_ptr<backend::Application> app);
  AppHandle handle() const;
  // Runs the event loop on this thread (the main thread). The setup hook runs once when the loop
  // starts, before any user event. Returns the exit code when the loop ends.
  int run() &&;

 private:
  std::shared_ptr<backend::Application> app_;
};

}  // namespace platform
