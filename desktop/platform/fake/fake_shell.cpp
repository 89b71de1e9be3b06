/*
 * Drives an in-memory application from a test: it sets and reads the recorded state, and plays the
 * part of the system by delivering events, navigations and command calls. The functions reach the
 * shared record through the handle's backend and mostly look windows up by label, treating a
 * closed window like an unknown one. Event functions copy the handlers under the mutex, release it
 * and then call them, so that handlers can use the shell from other threads as well. Command calls
 * pass the permission check first, then the command handler, and wait for an answer up to a time
 * limit.
 */
#include "platform/fake/fake_shell.h"

#include <future>
#include <thread>

#include "platform/fake/fake_backend.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/command_call.h"

namespace platform::fake {
namespace {

// Answers null for an unknown or closed window. The shared pointer keeps the state alive after the
// lock is gone, but its fields still need the mutex. Callers may already hold it, since it is
// recursive.
std::shared_ptr<backend::WindowState> window_state(const AppHandle& app, const std::string& label) {
  auto backend = app.backend();
  std::lock_guard lock(backend->mutex);
  const auto found = backend->windows.find(label);
  if (found == backend->windows.end() || found->second->closed) return nullptr;
  return found->second;
}

// Handlers run without the application's lock, as the real shell runs them on its main thread
// while other threads go on making requests.
template <class Handler, class... Args>
void deliver(const Handler& handler, Args&&... args) {
  if (handler) handler(std::forward<Args>(args)...);
}

}  // namespace

// Uses up the builder and the context. App::run is not called, so the setup function that it would
// call does not run from here.
Result<AppHandle> make_app(Builder builder, Context context, std::filesystem::path data_folder) {
  auto built = std::move(builder).build(std::move(context));
  if (!built) return failure(std::move(built).error());
  // The handle shares ownership of the application, which therefore outlives the App held in the
  // local result.
  const AppHandle app = (**built).handle();
  app.backend()->data_folder = std::move(data_folder);
  return app;
}

// Answers a copy, so later requests do not change a list that a test already holds.
std::vector<std::string> operations(const AppHandle& app) {
  std::lock_guard lock(app.backend()->mutex);
  return app.backend()->operations;
}

void clear_operations(const AppHandle& app) {
  std::lock_guard lock(app.backend()->mutex);
  app.backend()->operations.clear();
}

// The text must equal the one given to perform, arguments included. It stays in the set, so each
// later request with that text fails too.
void fail(const AppHandle& app, const std::string& operation) {
  std::lock_guard lock(app.backend()->mutex);
  app.backend()->failing.insert(operation);
}

// The primary is an index into the given list; one past its end makes the primary query answer no
// monitor.
void set_monitors(const AppHandle& app, std::vector<ScreenMonitor> monitors,
                  std::optional<std::size_t> primary) {
  std::lock_guard lock(app.backend()->mutex);
  app.backend()->monitors = std::move(monitors);
  app.backend()->primary_monitor = primary;
}

// Does nothing when the label names no open window, and neither do the two setters below.
void set_current_monitor(const AppHandle& app, const std::string& label,
                         std::optional<Monitor> monitor) {
  std::lock_guard lock(app.backend()->mutex);
  if (auto window = window_state(app, label)) window->current_monitor = monitor;
}

// Changes the state silently: no operation is recorded and no listener is called.
void set_visible(const AppHandle& app, const std::string& label, bool visible) {
  std::lock_guard lock(app.backend()->mutex);
  if (auto window = window_state(app, label)) window->visible = visible;
}

// Sets the flag without telling the listeners; change_focus is the one that delivers an event.
void set_focused(const AppHandle& app, const std::string& label, bool focused) {
  std::lock_guard lock(app.backend()->mutex);
  if (auto window = window_state(app, label)) window->focused = focused;
}

bool is_visible(const AppHandle& app, const std::string& label) {
  std::lock_guard lock(app.backend()->mutex);
  auto window = window_state(app, label);
  return window && window->visible;
}

bool is_focused(const AppHandle& app, const std::string& label) {
  std::lock_guard lock(app.backend()->mutex);
  auto window = window_state(app, label);
  return window && window->focused;
}

// Answers a copy of the options the window was created with, handlers included, or nothing once it
// is closed.
std::optional<WindowOptions> window_options(const AppHandle& app, const std::string& label) {
  std::lock_guard lock(app.backend()->mutex);
  if (auto window = window_state(app, label)) return window->options;
  return std::nullopt;
}

std::optional<std::string> current_url(const AppHandle& app, const std::string& label) {
  std::lock_guard lock(app.backend()->mutex);
  if (auto window = window_state(app, label)) return window->url.href();
  return std::nullopt;
}

namespace {

// Copies the list, so a listener that registers another one during delivery does not disturb the
// loop over it. An unknown or closed window gives an empty list.
std::vector<WindowEventHandler> listeners_of(const AppHandle& app, const std::string& label) {
  std::lock_guard lock(app.backend()->mutex);
  auto window = window_state(app, label);
  return window ? window->listeners : std::vector<WindowEventHandler>{};
}

}  // namespace

// All listeners hear the event, even after one has prevented the close, because the verdict is
// read only after the loop. An unknown label has no listeners and answers false, as an unprevented
// close does.
bool request_close(const AppHandle& app, const std::string& label) {
  const auto event = WindowEvent::close_requested();
  for (const auto& listener : listeners_of(app, label)) deliver(listener, event);
  if (event.close_prevented()) return true;
  std::lock_guard lock(app.backend()->mutex);
  // Looked up again, since a listener may have closed the window in the meantime. The state stays
  // in the map marked as closed, which frees the label for a new window.
  if (auto window = window_state(app, label)) {
    window->closed = true;
    window->visible = false;
  }
  return false;
}

void change_focus(const AppHandle& app, const std::string& label, bool focused) {
  {
    std::lock_guard lock(app.backend()->mutex);
    auto window = window_state(app, label);
    // The flag changes before the listeners run, so they read the new focus, and it changes even
    // when no event follows. A hidden window losing the focus ends here silently, while one
    // gaining it is still reported.
    if (window) window->focused = focused;
    // As in the real shell: a hidden window's focus loss is its hide's own, and hide reports
    // none.
    if (!window || (!focused && !window->visible)) return;
  }
  const auto event = WindowEvent::focus_changed(focused);
  for (const auto& listener : listeners_of(app, label)) deliver(listener, event);
}

// A missing window or an address that does not parse answers false without the handler being
// asked. The window's page changes only after the handler has allowed it, so during the call the
// handler still sees the old one.
bool attempt_navigation(const AppHandle& app, const std::string& label, const std::string& url,
                        NavigationCause cause) {
  auto window = window_state(app, label);
  if (!window) return false;
  auto target = Url::parse(url);
  if (!target) return false;
  NavigationHandler handler;
  {
    // The lock covers only the copy of the handler; the call below runs without it.
    std::lock_guard lock(app.backend()->mutex);
    handler = window->options.on_navigation;
  }
  const bool allowed = !handler || handler(*target, cause);
  if (allowed) {
    std::lock_guard lock(app.backend()->mutex);
    window->url = *target;
  }
  return allowed;
}

// Takes the same first steps as attempt_navigation but never touches the window's page. An https
// address is answered true at once; one such as about:blank goes to the handler, or is allowed
// when there is none.
bool attempt_frame_navigation(const AppHandle& app, const std::string& label,
                              const std::string& url, NavigationCause cause) {
  auto window = window_state(app, label);
  if (!window) return false;
  auto target = Url::parse(url);
  if (!target) return false;
  if (target->scheme() == "http" || target->scheme() == "https") return true;
  NavigationHandler handler;
  {
    std::lock_guard lock(app.backend()->mutex);
    handler = window->options.on_navigation;
  }
  return !handler || handler(*target, cause);
}

// The answer means that a window would open, so true is the case without a handler. With one, the
// handler is told of the address and the cause, and the answer is false whatever it returns. An
// unknown window or an unparsable address also gives false.
bool request_new_window(const AppHandle& app, const std::string& label, const std::string& url,
                        NavigationCause cause) {
  auto window = window_state(app, label);
  if (!window) return false;
  auto target = Url::parse(url);
  if (!target) return false;
  NewWindowHandler handler;
  {
    std::lock_guard lock(app.backend()->mutex);
    handler = window->options.on_new_window;
  }
  // Without a handler the shell would open the window; every verdict there is is a denial.
  if (!handler) return true;
  handler(*target, NewWindowFeatures{.cause = cause});
  return false;
}

namespace {

// Copies the pointers, so the icons stay alive while handlers run without the lock, even if a
// handler creates another icon.
std::vector<std::shared_ptr<backend::TrayIconState>> tray_states(const AppHandle& app) {
  std::lock_guard lock(app.backend()->mutex);
  return app.backend()->tray_icons;
}

}  // namespace

// An empty id in the event addresses all icons; otherwise only those with the same id hear it.
void click_tray_icon(const AppHandle& app, const TrayIconEvent& event) {
  for (const auto& icon : tray_states(app)) {
    if (icon->options.id == event.id || event.id.empty()) {
      deliver(icon->options.on_tray_icon_event, app, event);
    }
  }
}

// Each tray icon's menu handler gets the id; it is not checked against the entries of any menu, so
// a test can also send one that no menu holds.
void choose_menu_item(const AppHandle& app, const std::string& id) {
  for (const auto& icon : tray_states(app))
    deliver(icon->options.on_menu_event, app, MenuEvent{id});
}

// Calls the handlers of all registered shortcuts, in the order of registration, each with its own
// shortcut. With two registered, one call here presses both.
void press_shortcut(const AppHandle& app, ShortcutState state) {
  std::vector<backend::RegisteredShortcut> shortcuts;
  {
    std::lock_guard lock(app.backend()->mutex);
    shortcuts = app.backend()->shortcuts;
  }
  for (const auto& registered : shortcuts)
    deliver(registered.handler, app, registered.shortcut, state);
}

// Stored in the form to_string gives, because register_global_shortcut looks the combination up in
// that form. Text that does not parse is kept as it stands.
void take_shortcut(const AppHandle& app, const std::string& text) {
  auto shortcut = parse_shortcut(text);
  std::lock_guard lock(app.backend()->mutex);
  app.backend()->taken_shortcuts.insert(shortcut ? to_string(*shortcut) : text);
}

void launch_second_instance(const AppHandle& app, std::vector<std::string> arguments,
                            std::string working_folder) {
  // The real component calls back from a worker thread, never from the main thread.
  auto handler = app.backend()->on_second_instance;
  if (!handler) return;
  // The lambda captures by reference, which holds only because the thread is joined before this
  // function returns. The caller must not hold the application's mutex here: a handler that needs
  // it would wait for ever.
  std::thread worker([&] { handler(app, std::move(arguments), std::move(working_folder)); });
  worker.join();
}

std::vector<TrayIconOptions> tray_icons(const AppHandle& app) {
  std::vector<TrayIconOptions> icons;
  for (const auto& icon : tray_states(app)) icons.push_back(icon->options);
  return icons;
}

// A snapshot in menu order; later changes to an item do not reach it. It is empty once the
// application has ended, since Menu::items then answers nothing.
std::vector<MenuEntry> menu_entries(const Menu& menu) {
  std::vector<MenuEntry> entries;
  for (const auto& item : menu.items()) {
    const auto& state = *item.state();
    entries.push_back({state.id, state.text, state.enabled, state.separator, state.accelerator});
  }
  return entries;
}

std::vector<Shortcut> registered_shortcuts(const AppHandle& app) {
  std::lock_guard lock(app.backend()->mutex);
  std::vector<Shortcut> shortcuts;
  for (const auto& registered : app.backend()->shortcuts) shortcuts.push_back(registered.shortcut);
  return shortcuts;
}

// A refused, unknown or unanswered command comes back as an outcome with ok false and an
// explaining text, not as an exception. The handler is called on this thread; the time limit
// covers only the wait after it has returned.
CommandOutcome call_command(const AppHandle& app, const std::string& name,
                            nlohmann::ordered_json args, const std::string& window_label,
                            OriginKind origin, std::chrono::milliseconds timeout) {
  const std::string page = origin == OriginKind::Local ? app.local_origin().href() + "setup.html"
                                                       : "http://remote.invalid/";
  const CommandCaller caller{window_label, window_label, origin, page};
  // Checked before the handler, so a refused command never reaches it.
  if (!is_command_allowed(app.context().permissions, name, caller)) {
    const std::string refusal = "command " + name + " is not allowed";
    return {false, refusal, write_answer(refusal)};
  }
  // Shared with the responder, so an answer that arrives after the time limit still finds a living
  // promise.
  auto answer = std::make_shared<std::promise<CommandOutcome>>();
  auto result = answer->get_future();
  CommandCall call{name,
                   CommandArguments::from_json(std::move(args)),
                   app,
                   window_label,
                   window_label,
                   CommandResponder([answer](bool ok, nlohmann::ordered_json value) {
                     // Written out first, because the value is moved into the outcome on the next
                     // line.
                     auto written = write_answer(value);
                     answer->set_value({ok, std::move(value), std::move(written)});
                   })};
  // A copy taken before the call, so the rejection below does not depend on what the handler does
  // with the call object.
  const auto responder = call.responder;
  // Having no command handler counts the same as a handler that does not know the name.
  const bool handled = app.backend()->command_handler && app.backend()->command_handler(call);
  if (!handled) responder.reject("command " + name + " not found");
  if (result.wait_for(timeout) != std::future_status::ready) {
    // The last text carries its own quotes because it is the JSON form of the message.
    return {false, "no answer within the time limit", "\"no answer within the time limit\""};
  }
  return result.get();
}

std::vector<std::string> opened_urls(const AppHandle& app) {
  std::lock_guard lock(app.backend()->mutex);
  return app.backend()->opened_urls;
}

// Empty until an exit was asked for, which tells "no exit" apart from exit code 0.
std::optional<int> exit_code(const AppHandle& app) {
  std::lock_guard lock(app.backend()->mutex);
  return app.backend()->exit_code;
}

void set_update_service(const AppHandle& app, UpdateService service) {
  auto& core = *app.backend();
  std::lock_guard lock(core.mutex);
  // Without a registered updater there is nothing to redirect, and creating a configuration here
  // would make it look registered.
  if (!core.updater_config) return;
  // Starts from a fresh configuration, so a field not set below takes its default and not the
  // registered value.
  UpdaterConfig config;
  config.endpoints = std::move(service.endpoints);
  config.pubkey = std::move(service.pubkey);
  config.current_version = core.context.package.version;
  config.install_folder = std::move(service.bundle);
  config.ca_file = std::move(service.ca_file);
  core.updater_config = std::move(config);
}

}  // namespace platform::fake
