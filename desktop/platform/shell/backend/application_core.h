#pragma once

// The part of an application that every backend holds and builds the same way. Each backend's
// Application derives from it; AppHandle's accessors and their registration checks
// (shell/app_handle.cpp) work on it alone, so both shells refuse the same things.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/launch_at_login/launch_at_login.h"
#include "platform/shell/backend/builder_parts.h"
#include "platform/shell/context.h"
#include "platform/shell/managed_values.h"
#include "platform/shell/shell.h"
#include "platform/updater/updater.h"
#include "platform/url/url.h"

namespace platform::backend {

// The base address of the local pages ("lumivale://localhost/").
Url local_origin_url();

// Fixed once the application is built.
struct ApplicationCore {
  Context context;
  std::shared_ptr<ManagedValues> values;
  Runtime* runtime = nullptr;  // owned by the backend
  Url local_origin = local_origin_url();
  CommandHandler command_handler;
  SetupHook setup;
  SecondInstanceHandler on_second_instance;
  std::vector<std::string> components;  // in registration order
  std::filesystem::path data_folder;    // the settings files live here
  // The program's file as it was found at start; a restart after an update runs the file now at
  // that path, not the replaced one that /proc/self/exe still names. Its bundle is what an
  // update replaces.
  std::filesystem::path executable = "/proc/self/exe";
  std::optional<LaunchAtLogin> launch_at_login;
  // Present when the updater is registered: its configuration, or why the context gives none.
  std::optional<Result<UpdaterConfig>> updater_config;

  bool has_component(std::string_view name) const;
};

// The updater's configuration from the context's "updater" settings (endpoints, pubkey and the
// optional caFile), the package version and the bundle of `executable`.
Result<UpdaterConfig> updater_config_from(const Context& context,
                                          const std::filesystem::path& executable);

// Takes the builder's registrations and makes the components that they name. The data folder is
// the program's own (platform::data_folder).
Status assemble(ApplicationCore& core, Context context, std::shared_ptr<ManagedValues> values,
                BuilderParts parts);

// Each backend defines these beside AppHandle's constructor: whatever makes an AppHandle links them
// then, although the shared code that calls them comes later on the link line.
ApplicationCore& core(Application& app);
// The backend's word before a settings file of a registered store is opened; the in-memory shell
// records the request and refuses it when a test asked it to.
Status admit_settings_store(Application& app, std::string_view file_name);
// Hands a link to the system, once the link opener is known to be registered.
Status open_link(Application& app, std::string_view url);

}  // namespace platform::backend
