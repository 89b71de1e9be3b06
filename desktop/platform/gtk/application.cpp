// The GTK shell's application: building it, its event loop, exit and restart.

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/base/diagnostics.h"
#include "platform/gtk/application.h"
#include "platform/gtk/rendering.h"
#include "platform/link_opener/link_opener.h"
#include "platform/runtime/runtime.h"
#include "platform/settings_store/settings_store.h"
#include "platform/shell/backend/builder_parts.h"
#include "platform/shell/locale.h"
#include "platform/shell/main_thread.h"

namespace platform {

namespace backend {

ApplicationCore& core(Application& app) {
  return app;
}

// Nothing to add: the file is opened in the data folder as it is.
Status admit_settings_store(Application&, std::string_view) {
  return {};
}

Status open_link(Application&, std::string_view url) {
  return ::platform::open_url(url);
}

std::shared_ptr<WindowState> window_of_webview(Application& app, WebKitWebView* webview) {
  for (const auto& [label, window] : app.windows) {
    if (window->webview == webview && !window->closed) return window;
  }
  return nullptr;
}

}  // namespace backend

namespace {

// GDK picks its backend once, when GTK starts: X11 also under Wayland (through XWayland), so
// that windows can be placed and keys grabbed. Without a display the build fails, and the program
// says so in its own words.
Status start_gtk_once() {
  static const bool started = [] {
    gdk_set_allowed_backends("x11");
    return gtk_init_check(nullptr, nullptr);
  }();
  if (!started) return failure("cannot open the X display (is DISPLAY set?)");
  return {};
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

GObjectPtr<WebKitWebContext> make_web_context(const std::filesystem::path& data_folder) {
  const auto folder = data_folder / "webview";
  const auto data = (folder / "data").string();
  const auto cache = (folder / "cache").string();
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  auto web_context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  set_page_languages(web_context.get());
  return web_context;
}

void save_stores_at_exit() {
  if (auto saved = save_all_settings_stores(); !saved) {
    write_diagnostic("[lumivale] settings could not be saved: " + saved.error());
  }
}

}  // namespace

AppHandle::AppHandle(std::shared_ptr<backend::Application> app) : app_(std::move(app)) {}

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
  exit_fatally(std::string("[lumivale] restart failed: ") + std::strerror(errno), 1);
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
  if (!launch) return failure(std::move(launch).error());
  auto claim = claim_single_instance(app->context.identifier, *launch, std::move(on_launch),
                                     std::move(on_workers));
  if (!claim) return failure(std::move(claim).error());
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
  if (auto started = start_gtk_once(); !started) return failure(std::move(started).error());
  adopt_main_thread();
  auto app = std::make_shared<backend::Application>();
  app->runtime = &runtime();  // one runtime per process, made before anything can post to it
  if (auto assembled = backend::assemble(*app, std::move(context), values_, std::move(*parts_));
      !assembled) {
    return failure(std::move(assembled).error());
  }
  app->arguments = launch_arguments();

  if (app->has_component("single_instance")) {
    auto first = claim_instance(app);
    if (!first) return failure("single instance: " + first.error());
    if (!*first) return std::optional<App>();
  }

  app->web_context = make_web_context(app->data_folder);
  app->web_settings =
      gtk::make_web_settings(gtk::choose_rendering_path(gtk::read_graphics_facts()));
  app->see_through_web_settings = gtk::make_web_settings(gtk::RenderingPath::WebKitDefault);
  app->content_manager =
      GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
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
            write_diagnostic("[lumivale] setup failed: " + status.error());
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
