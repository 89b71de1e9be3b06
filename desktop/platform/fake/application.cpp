// The application of the in-memory shell: requests are served at once on the calling thread.

#include "platform/shell/shell.h"

#include <thread>

#include "platform/base/diagnostics.h"
#include "platform/fake/fake_backend.h"
#include "platform/runtime/runtime.h"

namespace platform {

namespace backend {

// Matches the whole text, arguments included, so making "exit 0" fail leaves "exit 1" working. A
// failed request still enters the record, marked " (failed)", which lets a test see that it was
// attempted. It takes the mutex itself; callers that already hold it may call in because the mutex
// is recursive.
Status Application::perform(const std::string& operation) {
  std::lock_guard lock(mutex);
  if (failing.contains(operation)) {
    operations.push_back(operation + " (failed)");
    return failure(operation + " failed");
  }
  operations.push_back(operation);
  return {};
}

ApplicationCore& core(Application& app) {
  return app;
}

// Nothing is opened here: the request is only recorded, and a test can have it refused by failing
// "settings_store " followed by the file name.
Status admit_settings_store(Application& app, std::string_view file_name) {
  return app.perform("settings_store " + std::string(file_name));
}

Status open_link(Application& app, std::string_view url) {
  std::lock_guard lock(app.mutex);
  // A link whose operation was made to fail shows up in the operations but not among the opened
  // links.
  if (auto status = app.perform("open_url " + std::string(url)); !status) return status;
  app.opened_urls.emplace_back(url);
  return {};
}

}  // namespace backend

AppHandle::AppHandle(std::shared_ptr<backend::Application> app) : app_(std::move(app)) {}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(app_->mutex);
  const auto found = app_->windows.find(label);
  // A closed window stays in the map, so it has to be filtered out here to count as absent.
  if (found == app_->windows.end() || found->second->closed) return std::nullopt;
  return Window(found->second);
}

// The request is recorded before the label is checked, so a duplicate leaves a plain
// "create_window" entry although the caller gets a failure. The label of a closed window is free
// again: the new state then replaces the old one in the map.
Result<Window> AppHandle::create_window(WindowOptions options) const {
  std::lock_guard lock(app_->mutex);
  if (auto status = app_->perform("create_window " + options.label); !status) {
    return failure(std::move(status).error());
  }
  if (get_window(options.label)) return failure("a window labelled " + options.label + " exists");
  auto state = std::make_shared<backend::WindowState>();
  state->app = app_;
  state->visible = options.visible;
  // A window created hidden never starts with the focus, whatever its options ask for.
  state->focused = options.visible && options.focused;
  state->url = options.url;
  state->options = std::move(options);
  // The label is read from the stored options because the parameter was moved from on the line
  // before.
  app_->windows[state->options.label] = state;
  return Window(state);
}

namespace {

// The caller works out the answer first; a query that was made to fail discards it and returns the
// failure instead. Finding no monitor is a success holding an empty optional.
Result<std::optional<Monitor>> monitor_answer(backend::Application& app, const std::string& query,
                                              std::optional<Monitor> monitor) {
  if (auto status = app.perform(query); !status) return failure(std::move(status).error());
  return monitor;
}

// The left and top edges belong to the screen, the right and bottom ones do not. With screens 1920
// wide at x 0 and x 1920, the point 1919.5 is on the first and 1920 on the second. The sums are
// made in double, so fractional points compare exactly as given.
bool contains(const fake::ScreenMonitor& screen, double x, double y) {
  return x >= screen.position.x && y >= screen.position.y &&
         x < double(screen.position.x) + screen.size.width &&
         y < double(screen.position.y) + screen.size.height;
}

}  // namespace

Result<std::optional<Monitor>> AppHandle::primary_monitor() const {
  std::lock_guard lock(app_->mutex);
  std::optional<Monitor> primary;
  // The index comes from a test and may lie past the list; 2 with two monitors is answered as no
  // primary monitor.
  if (app_->primary_monitor && *app_->primary_monitor < app_->monitors.size()) {
    primary = app_->monitors[*app_->primary_monitor].description;
  }
  return monitor_answer(*app_, "primary_monitor", primary);
}

Result<std::optional<Monitor>> AppHandle::monitor_from_point(double x, double y) const {
  std::lock_guard lock(app_->mutex);
  std::optional<Monitor> under;
  for (const auto& screen : app_->monitors) {
    if (contains(screen, x, y)) {
      under = screen.description;
      // Where screens overlap, the earliest in the list wins.
      break;
    }
  }
  return monitor_answer(*app_, "monitor_from_point", under);
}

Status AppHandle::set_activation_policy_accessory() const {
  return app_->perform("set_activation_policy accessory");
}

// The task has finished when this returns, and it runs with the application's mutex held. It may
// call back into the shell on this thread, but must not wait for another thread that needs the
// same mutex.
void AppHandle::run_on_main_thread(std::function<void()> task) const {
  std::lock_guard lock(app_->mutex);
  task();
}

// Records the code and returns to the caller; the process goes on. A later call overwrites the
// earlier code.
void AppHandle::exit(int code) const {
  std::lock_guard lock(app_->mutex);
  app_->perform("exit " + std::to_string(code));
  app_->exit_code = code;
}

// The operation is recorded before the throw, so a test that catches the exception can still find
// "restart" in the record.
void AppHandle::restart() const {
  app_->perform("restart");
  throw fake::Restarted{};
}

namespace {

// The real shell's runtime is the process's and outlives every application; each in-memory one
// has workers of its own. When its last handle goes inside one of its tasks (a command that
// finishes after the test let go), those workers cannot be stopped and joined from themselves,
// so a thread of its own ends them once the task has returned.
void end_runtime(Runtime* runtime) {
  if (runtime->on_worker_thread() || runtime->on_blocking_thread()) {
    std::thread([runtime] { delete runtime; }).detach();
    return;
  }
  delete runtime;
}

}  // namespace

Result<std::optional<App>> Builder::build(Context context) && {
  auto app = std::make_shared<backend::Application>();
  // The custom deleter makes the last release go through end_runtime, whichever thread it happens
  // on.
  app->own_runtime = std::shared_ptr<Runtime>(new Runtime(2, 8), end_runtime);
  // A borrowed pointer: own_runtime keeps the runtime alive for as long as the application exists.
  app->runtime = app->own_runtime.get();
  if (auto assembled = backend::assemble(*app, std::move(context), values_, std::move(*parts_));
      !assembled) {
    return failure(std::move(assembled).error());
  }
  return std::optional<App>(App(app));
}

App::App(std::shared_ptr<backend::Application> app) : app_(std::move(app)) {}

AppHandle App::handle() const {
  return AppHandle(app_);
}

// No event loop runs: setup is called on this thread and the exit code is answered right after it.
// If setup asked for exit code 3 the result is 3, without a request it is 0, and a failed setup
// gives 1.
int App::run() && {
  if (app_->setup) {
    if (auto status = app_->setup(handle()); !status) {
      write_diagnostic("setup failed: " + status.error());
      return 1;
    }
  }
  return app_->exit_code.value_or(0);
}

}  // namespace platform
