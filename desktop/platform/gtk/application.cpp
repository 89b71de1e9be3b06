// The GTK shell's application: building it, its event loop, exit and restart.

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/base/data_folder.h"
#include "platform/gtk/application.h"
#include "platform/link_opener/link_opener.h"
#include "platform/runtime/runtime.h"
#include "platform/settings_store/settings_store.h"
#include "platform/shell/backend/builder_parts.h"
#include "platform/shell/locale.h"
#include "platform/shell/main_thread.h"

namespace platform {

namespace backend {

bool Application::has_component(std::string_view name) const {
  return std::find(components.begin(), components.end(), name) != components.end();
}

std::shared_ptr<WindowState> window_of_webview(Application& app, WebKitWebView* webview) {
  for (const auto& [label, window] : app.windows) {
    if (window->webview == webview && !window->closed) return window;
  }
  return nullptr;
}

}  // namespace backend

namespace {

void write_line(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

// GDK picks its backend once, when GTK starts: X11 also under Wayland (through XWayland), so
// that windows can be placed and keys grabbed.
void start_gtk_once() {
  static const bool started = [] {
    gdk_set_allowed_backends("x11");
    return gtk_init_check(nullptr, nullptr);
  }();
  if (!started) {
    write_line("[lumivale] cannot open the X display (is DISPLAY set?)");
    std::exit(1);
  }
}

Url local_origin_url() {
  return *Url::parse(std::string(kLocalScheme) + "://" + std::string(kLocalHost) + "/");
}

// Website data (cookies, local storage) lives in the program's data folder.
// Pages learn the user's language from the webview (navigator.language): give it the system's
// preferred languages, as the tray menu reads them, rather than the C library's locale, which may
// be "C" or not installed. Without any, the pages are English.
void set_page_languages(WebKitWebContext* web_context) {
  auto languages = preferred_languages();
  if (languages.empty()) languages.push_back("en-US");
  std::vector<const char*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(web_context, list.data());
}

gtk::GObjectPtr<WebKitWebContext> make_web_context(const Context& context) {
  const auto folder = data_folder(context.identifier) / "webview";
  const auto data = (folder / "data").string();
  const auto cache = (folder / "cache").string();
  auto manager = gtk::GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  auto web_context = gtk::GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  set_page_languages(web_context.get());
  return web_context;
}

void save_stores_at_exit() {
  if (auto saved = save_all_settings_stores(); !saved) {
    write_line("[lumivale] settings could not be saved: " + saved.error());
  }
}

}  // namespace

AppHandle::AppHandle(std::shared_ptr<backend::Application> app) : app_(std::move(app)) {}

const Context& AppHandle::context() const {
  return app_->context;
}
ManagedValues& AppHandle::managed_values() const {
  return *app_->values;
}
Runtime& AppHandle::runtime() const {
  return platform::runtime();
}
const Url& AppHandle::local_origin() const {
  return app_->local_origin;
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  return run_on_main_and_wait([&]() -> std::optional<Window> {
    const auto found = app_->windows.find(label);
    if (found == app_->windows.end() || found->second->closed) return std::nullopt;
    return Window(found->second);
  });
}

Status AppHandle::set_activation_policy_accessory() const {
  // Every window of the program already skips the taskbar and the pager; this only records it.
  return run_on_main_and_wait([&]() -> Status {
    app_->accessory = true;
    return {};
  });
}

void AppHandle::run_on_main_thread(std::function<void()> task) const {
  // On the main thread it runs at once, so it keeps its place among the caller's own requests.
  run_on_main(std::move(task));
}

void AppHandle::exit(int code) const {
  auto app = app_;
  run_on_main([app, code] {
    if (!app->exit_code) app->exit_code = code;
    if (app->loop_running) gtk_main_quit();
  });
}

void AppHandle::restart() const {
  save_stores_at_exit();
  auto app = app_;
  run_on_main_and_wait([app] { app->instance_guard.reset(); });
  std::vector<char*> argv;
  for (auto& argument : app->arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(app->executable.c_str(), argv.data());
  write_line(std::string("[lumivale] restart failed: ") + std::strerror(errno));
  std::_Exit(1);
}

Result<std::shared_ptr<SettingsStore>> AppHandle::settings_store(
    std::string_view file_name, std::chrono::milliseconds auto_save) const {
  if (!app_->has_component("settings_store")) {
    return failure("the settings-store component was not registered");
  }
  return open_settings_store(data_folder(app_->context.identifier), file_name, auto_save);
}

LaunchAtLogin& AppHandle::launch_at_login() const {
  if (!app_->launch_at_login) {
    write_line("[lumivale] the launch-at-login component was not registered");
    std::abort();
  }
  return *app_->launch_at_login;
}

Status AppHandle::open_url(std::string_view url) const {
  if (!app_->has_component("link_opener")) return failure("the link opener was not registered");
  return ::platform::open_url(url);
}

namespace {

// The later launch's arguments reach the handler on a worker of the runtime, never on the
// listener's thread or the main thread.
Result<bool> claim_instance(const std::shared_ptr<backend::Application>& app) {
  const std::weak_ptr<backend::Application> weak = app;
  auto on_launch = [weak](std::vector<std::string> arguments, std::string working_folder) {
    auto owner = weak.lock();
    if (owner && owner->on_second_instance) {
      owner->on_second_instance(owner->handle(), std::move(arguments), std::move(working_folder));
    }
  };
  auto on_workers = [](std::function<void()> job) { runtime().post(std::move(job)); };
  auto launch = current_launch();
  if (!launch) return std::unexpected(launch.error());
  auto claim = claim_single_instance(app->context.identifier, *launch, std::move(on_launch),
                                     std::move(on_workers));
  if (!claim) return std::unexpected(claim.error());
  if (std::holds_alternative<HandedOver>(*claim)) return false;
  app->instance_guard.emplace(std::move(std::get<InstanceGuard>(*claim)));
  return true;
}

std::vector<std::string> launch_arguments() {
  if (auto launch = current_launch(); launch && !launch->args.empty()) return launch->args;
  return {"/proc/self/exe"};
}

}  // namespace

Result<std::optional<App>> Builder::build(Context context) && {
  start_gtk_once();
  adopt_main_thread();
  (void)runtime();  // one runtime per process, made before anything can post to it

  auto app = std::make_shared<backend::Application>(local_origin_url());
  app->context = std::move(context);
  app->values = values_;
  app->components = std::move(parts_->components);
  app->on_second_instance = std::move(parts_->on_second_instance);
  app->command_handler = std::move(parts_->command_handler);
  app->setup = std::move(parts_->setup);
  app->arguments = launch_arguments();
  std::error_code unreadable;
  if (auto path = std::filesystem::read_symlink("/proc/self/exe", unreadable); !unreadable) {
    app->executable = path.string();
  }

  if (app->has_component("launch_at_login")) {
    auto component =
        LaunchAtLogin::for_this_program(app->context.identifier, app->context.product_name);
    if (!component) return failure("launch at login: " + component.error());
    app->launch_at_login.emplace(std::move(*component));
  }
  if (app->has_component("single_instance")) {
    auto first = claim_instance(app);
    if (!first) return failure("single instance: " + first.error());
    if (!*first) return std::optional<App>();
  }

  app->web_context = make_web_context(app->context);
  app->content_manager =
      gtk::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  gtk::install_global_scripts(*app);
  gtk::refuse_downloads(app->web_context.get());
  gtk::register_local_scheme(*app, app->web_context.get());
  gtk::register_command_bridge(*app, app->web_context.get());
  return std::optional<App>(App(app));
}

App::App(std::shared_ptr<backend::Application> app) : app_(std::move(app)) {}

AppHandle App::handle() const {
  return AppHandle(app_);
}

namespace {

// Runs the setup hook from the loop's first turn, ahead of every event source.
void schedule_setup(const std::shared_ptr<backend::Application>& app) {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto& app = *static_cast<std::shared_ptr<backend::Application>*>(data);
        if (app->setup) {
          if (auto status = app->setup(app->handle()); !status) {
            write_line("[lumivale] setup failed: " + status.error());
            if (!app->exit_code) app->exit_code = 1;
            gtk_main_quit();
          }
        }
        return G_SOURCE_REMOVE;
      },
      std::make_unique<std::shared_ptr<backend::Application>>(app).release(),
      [](gpointer data) {
        std::unique_ptr<std::shared_ptr<backend::Application>> owned(
            static_cast<std::shared_ptr<backend::Application>*>(data));
      });
}

}  // namespace

int App::run() && {
  adopt_main_thread();
  schedule_setup(app_);
  if (!app_->exit_code) {
    app_->loop_running = true;
    gtk_main();
    app_->loop_running = false;
  }
  save_stores_at_exit();
  // Close what is left, so that the web processes end with the program.
  for (auto& [label, window] : std::map(app_->windows)) {
    if (!window->closed && window->window) gtk_widget_destroy(GTK_WIDGET(window->window.get()));
  }
  app_->instance_guard.reset();
  return app_->exit_code.value_or(0);
}

}  // namespace platform
