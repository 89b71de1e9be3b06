/*
 * Finds the handler for a page's command by name and runs it. The handlers read or change the
 * shared AppState under its lock, or pass the work on to the panel, the updater, the settings
 * store or the login launcher, and answer through the call's responder. Two commands are handed
 * over whole, with the call moved into the function that serves them. A compile-time check ties
 * the table of handlers to the list of commands that permissions are declared for.
 */
#include "command_dispatcher.h"

#include <functional>
#include <string_view>

#include "app_state.h"
#include "command_arguments.h"
#include "context/permission_declarations.h"
#include "navigation.h"
#include "panel.h"
#include "platform/base/diagnostics.h"
#include "platform/launch_at_login/launch_at_login.h"
#include "platform/semver/semver.h"
#include "server_address.h"
#include "settings_file.h"
#include "updater/install.h"
#include "updater/update_check.h"

namespace {

using platform::CommandCall;
using platform::Json;

void get_server(CommandCall& call) {
  // Stays null when no server has been set, which is how the page learns of it.
  Json answer = nullptr;
  {
    auto& state = call.app.state<AppState>();
    std::lock_guard guard(state.lock);
    if (state.server) answer = origin_string(*state.server);
  }
  call.responder.resolve(std::move(answer));
}

void get_settings(CommandCall& call) {
  Json answer = Json::object();
  {
    auto& state = call.app.state<AppState>();
    std::lock_guard guard(state.lock);
    answer["server"] = state.server ? Json(origin_string(*state.server)) : Json(nullptr);
    answer["size"] = window_size_text(state.size);
    answer["opacity"] = state.opacity;
    // A state that cannot be read is shown as off, so the page still gets its other settings.
    answer["autostart"] = call.app.launch_at_login().is_enabled().value_or(false);
    answer["shortcut"] = kShortcutDisplay;
    answer["version"] = platform::to_string(call.app.context().package.version);
  }
  call.responder.resolve(std::move(answer));
}

void set_window(CommandCall& call) {
  auto arguments = read_set_window_arguments(call.name, call.arguments);
  if (!arguments) return call.responder.reject(arguments.error());

  // Copies taken under the lock, so that the file and the panel are dealt with after it is
  // released. They are read after the update, so a field the page left out is saved with its
  // present value.
  WindowSize current_size;
  double current_opacity;
  {
    auto& state = call.app.state<AppState>();
    std::lock_guard guard(state.lock);
    if (arguments->size) state.size = *arguments->size;
    // The page may send any number; limiting it here keeps AppState's range, so 0.2 is stored as
    // 0.5.
    if (arguments->opacity) state.opacity = clamp_opacity(*arguments->opacity);
    current_size = state.size;
    current_opacity = state.opacity;
  }
  // Saving is best effort: the new values already hold in memory, so the panel is shown and the
  // call resolved even if nothing could be written.
  if (auto store = open_settings_store(call.app)) {
    (*store)->set("size", std::string(window_size_text(current_size)));
    (*store)->set("opacity", current_opacity);
    if (auto saved = (*store)->save(); !saved) {
      platform::write_diagnostic("[lumivale] the window settings are kept for this run only: " +
                                 saved.error());
    }
  }
  show_main_panel(call.app, false);
  call.responder.resolve(nullptr);
}

void set_autostart(CommandCall& call) {
  auto arguments = read_set_autostart_arguments(call.name, call.arguments);
  if (!arguments) return call.responder.reject(arguments.error());
  auto& launch_at_login = call.app.launch_at_login();
  (void)(arguments->enabled ? launch_at_login.enable() : launch_at_login.disable());
  // Asks for the state again instead of echoing the argument, so when the change above fails the
  // page sees what is really in force.
  call.responder.resolve(launch_at_login.is_enabled().value_or(false));
}

void change_server(CommandCall& call) {
  navigate_main(call.app, local_page_url(call.app, "setup.html"));
  if (auto settings = call.app.get_window("settings")) (void)settings->close();
  show_main_panel(call.app, true);
  call.responder.resolve(nullptr);
}

void install_update(CommandCall& call) {
  install_pending_update(call.app);
  call.responder.resolve(nullptr);
}

using Command = void (*)(CommandCall&);

struct NamedCommand {
  std::string_view name;
  Command run;
};

// Gives the call away, responder included, so nothing may use `call` after this returns. The
// dispatcher keeps to that by returning straight after the handler.
void start_save_server(CommandCall& call) {
  save_server(std::move(call));
}
void start_check_update(CommandCall& call) {
  check_update(std::move(call));
}

constexpr NamedCommand kCommands[] = {
    {"get_server", get_server},           {"save_server", start_save_server},
    {"get_settings", get_settings},       {"set_window", set_window},
    {"set_autostart", set_autostart},     {"change_server", change_server},
    {"check_update", start_check_update}, {"install_update", install_update},
};

// The permissions are declared for the context's list of program commands: the table above must
// serve exactly those, so that no command is granted without a handler, nor handled ungranted.
constexpr bool serves_exactly_the_program_commands() {
  // Equal sizes, together with one match for each listed name, leave no room for an extra handler
  // as long as the listed names are distinct.
  if (std::size(kCommands) != kProgramCommands.size()) return false;
  for (const auto name : kProgramCommands) {
    std::size_t served = 0;
    for (const auto& command : kCommands) served += command.name == name ? 1 : 0;
    if (served != 1) return false;
  }
  return true;
}
// Adding, removing or renaming a command in just one of the two lists stops the build here.
static_assert(serves_exactly_the_program_commands());

}  // namespace

bool command_dispatcher(CommandCall& call) {
  for (const auto& command : kCommands) {
    if (call.name == command.name) {
      command.run(call);
      return true;
    }
  }
  return false;
}
