// The steps of building an application that are the same in every backend.

#include "platform/shell/backend/application_core.h"

#include <algorithm>
#include <system_error>

#include "platform/base/data_folder.h"
#include "platform/shell/local_pages.h"
#include "platform/updater/bundle.h"

namespace platform::backend {

Url local_origin_url() {
  return *Url::parse(std::string(kLocalScheme) + "://" + std::string(kLocalHost) + "/");
}

bool ApplicationCore::has_component(std::string_view name) const {
  return std::find(components.begin(), components.end(), name) != components.end();
}

namespace {

std::filesystem::path running_executable() {
  std::error_code unreadable;
  // The error_code overload reports a failed read without throwing. The link itself is then
  // returned as the path, which can still be opened but does not name the folder that the program
  // lies in.
  auto path = std::filesystem::read_symlink("/proc/self/exe", unreadable);
  if (unreadable) return "/proc/self/exe";
  return path;
}

Result<std::vector<std::string>> endpoints_of(const nlohmann::ordered_json& settings) {
  const auto found = settings.find("endpoints");
  // A missing key, a value that is not an array and an empty array all end here, so a list that is
  // returned has at least one endpoint. One entry of another type refuses the whole list: ["a", 5]
  // fails rather than giving just "a".
  if (found == settings.end() || !found->is_array() || found->empty()) {
    return failure("the updater's settings name no endpoints");
  }
  std::vector<std::string> endpoints;
  for (const auto& endpoint : *found) {
    if (!endpoint.is_string()) return failure("the updater's endpoints are not all texts");
    endpoints.push_back(endpoint.get<std::string>());
  }
  return endpoints;
}

}  // namespace

// The checks run in the order settings, endpoints, pubkey, caFile, and the first that fails gives
// the error, so only one problem is reported at a time. Only caFile may be left out; when it is
// present it must be a text.
Result<UpdaterConfig> updater_config_from(const Context& context,
                                          const std::filesystem::path& executable) {
  const auto found = context.component_settings.find("updater");
  if (found == context.component_settings.end() || !found->second.is_object()) {
    return failure("the program was built without settings for the updater");
  }
  const auto& settings = found->second;
  auto endpoints = endpoints_of(settings);
  if (!endpoints) return failure(std::move(endpoints).error());
  const auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) {
    return failure("the updater's settings have no public key");
  }
  UpdaterConfig config;
  config.endpoints = std::move(*endpoints);
  config.pubkey = pubkey->get<std::string>();
  config.current_version = context.package.version;
  config.install_folder = bundle_folder_of(executable);
  // An empty file name means the system's certificates.
  if (const auto ca_file = settings.find("caFile"); ca_file != settings.end()) {
    if (!ca_file->is_string()) return failure("the updater's caFile is not a text");
    if (!ca_file->get<std::string>().empty()) config.ca_file = ca_file->get<std::string>();
  }
  return config;
}

// The order matters. The context is moved into the core first, and everything after reads
// core.context, because the parameter has been moved from. The components must be in place before
// has_component is asked, and the executable before the updater's configuration is derived from
// it. The runtime pointer is not set here.
Status assemble(ApplicationCore& core, Context context, std::shared_ptr<ManagedValues> values,
                BuilderParts parts) {
  core.context = std::move(context);
  core.values = std::move(values);
  core.components = std::move(parts.components);
  core.on_second_instance = std::move(parts.on_second_instance);
  core.command_handler = std::move(parts.command_handler);
  core.setup = std::move(parts.setup);
  core.data_folder = data_folder(core.context.identifier);
  core.executable = running_executable();

  if (core.has_component("launch_at_login")) {
    auto component =
        LaunchAtLogin::for_this_program(core.context.identifier, core.context.product_name);
    // Unlike a problem with the updater's settings, this one ends the assembly. The core is then
    // only partly filled: its updater_config stays empty even if the updater was registered.
    if (!component) return failure("launch at login: " + component.error());
    core.launch_at_login.emplace(std::move(*component));
  }
  // A context without usable settings is the updater's error when it is asked for, not the
  // program's: the program runs on without updates.
  if (core.has_component("updater")) {
    // The Result is stored whether it holds a configuration or an error, so the optional is filled
    // for every registered updater. AppHandle::updater relies on that to tell bad settings from a
    // missing registration.
    core.updater_config = updater_config_from(core.context, core.executable);
  }
  return {};
}

}  // namespace platform::backend
