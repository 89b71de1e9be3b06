#include "start.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include "app_state.h"
#include "command_dispatcher.h"
#include "context/app_context.h"
#include "context/asset_table.h"
#include "panel.h"
#include "platform/base/diagnostics.h"
#include "platform/runtime/thread.h"
#include "setup.h"
#include "updater/pending.h"

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  platform::exit_fatally(message, 101);
}

AppContext build_context_on_large_stack() {
  auto context = platform::run_on_new_thread_for<AppContext>(
      "context-builder", kContextThreadStack, []() -> AppContext {
        try {
          return build_context_thread(built_in_asset_table());
        } catch (const std::exception& error) {
          fatal(std::string("[lumivale] the built-in context failed during creation: ") +
                error.what());
        }
      });
  if (!context) fatal("unable to create thread with 8MiB stack: " + context.error());
  return std::move(*context);
}

}  // namespace

namespace {

bool is_set_up(const platform::AppHandle& app) {
  auto& state = app.state<AppState>();
  std::lock_guard guard(state.lock);
  return state.set_up;
}

}  // namespace

// A launch can arrive while the program is still starting. The shell serves its window requests
// on the main thread, after the setup hook, so the check is made here, when it arrives.
void on_second_instance(const platform::AppHandle& app, std::vector<std::string>, std::string) {
  if (!is_set_up(app)) return;
  show_main_panel(app, true);
}

platform::Builder program_builder() {
  platform::Builder builder;
  builder.single_instance(on_second_instance)
      .launch_at_login()
      .global_shortcut()
      .link_opener()
      .settings_store()
      .updater();
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<updater::Pending>());
  builder.command_handler(command_dispatcher).setup(setup_app);
  return builder;
}

int start_application() {
  auto builder = program_builder();
  AppContext context = build_context_on_large_stack();
  auto app = std::move(builder).build(std::move(context));
  if (!app) fatal("Lumivale Desktop could not start: " + app.error());
  // Another instance runs and has been told of this launch.
  if (!*app) return 0;
  return std::move(**app).run();
}
