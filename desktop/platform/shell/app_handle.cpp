// What AppHandle answers the same in every backend, with the checks that a component was
// registered before it is handed out.

#include <string>

#include "platform/base/diagnostics.h"
#include "platform/settings_store/settings_store.h"
#include "platform/shell/backend/application_core.h"
#include "platform/updater/updater.h"

namespace platform {

const Context& AppHandle::context() const {
  return backend::core(*app_).context;
}
ManagedValues& AppHandle::managed_values() const {
  return *backend::core(*app_).values;
}
Runtime& AppHandle::runtime() const {
  return *backend::core(*app_).runtime;
}
const Url& AppHandle::local_origin() const {
  return backend::core(*app_).local_origin;
}

// The registration check comes first, then the backend's word, and only then is the file opened,
// so a refused request never touches the disk. The backend is given the name as the caller wrote
// it: whether it is a plain file name is decided later, by open_settings_store.
Result<std::shared_ptr<SettingsStore>> AppHandle::settings_store(
    std::string_view file_name, std::chrono::milliseconds auto_save) const {
  const auto& core = backend::core(*app_);
  if (!core.has_component("settings_store")) {
    return failure("the settings-store component was not registered");
  }
  if (auto admitted = backend::admit_settings_store(*app_, file_name); !admitted) {
    return failure(std::move(admitted).error());
  }
  return open_settings_store(core.data_folder, file_name, auto_save);
}

LaunchAtLogin& AppHandle::launch_at_login() const {
  auto& core = backend::core(*app_);
  // In an application that assemble has built without failure, this is empty only when the
  // component was not registered. The function returns a reference, so it has no way to hand an
  // error back to the caller.
  if (!core.launch_at_login) {
    exit_fatally("[lumivale] the launch-at-login component was not registered",
                 kProgrammingErrorExit);
  }
  return *core.launch_at_login;
}

Status AppHandle::open_url(std::string_view url) const {
  if (!backend::core(*app_).has_component("link_opener")) {
    return failure("the link opener was not registered");
  }
  return backend::open_link(*app_, url);
}

Result<Updater> AppHandle::updater() const {
  const auto& config = backend::core(*app_).updater_config;
  if (!config) return failure("the updater component was not registered");
  // The optional tells whether the updater is registered, the Result inside it whether its
  // settings were usable. The error is copied out, so each later call gets the same answer.
  if (!*config) return failure(config->error());
  return make_updater(**config);
}

}  // namespace platform
