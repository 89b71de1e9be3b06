// The steps of building an application that are the same in every backend.

#include "platform/shell/backend/application_core.h"

#include <algorithm>

#include "platform/base/data_folder.h"
#include "platform/shell/local_pages.h"

namespace platform::backend {

Url local_origin_url() {
  return *Url::parse(std::string(kLocalScheme) + "://" + std::string(kLocalHost) + "/");
}

bool ApplicationCore::has_component(std::string_view name) const {
  return std::find(components.begin(), components.end(), name) != components.end();
}

Status assemble(ApplicationCore& core, Context context, std::shared_ptr<ManagedValues> values,
                BuilderParts parts) {
  core.context = std::move(context);
  core.values = std::move(values);
  core.components = std::move(parts.components);
  core.on_second_instance = std::move(parts.on_second_instance);
  core.command_handler = std::move(parts.command_handler);
  core.setup = std::move(parts.setup);
  core.data_folder = data_folder(core.context.identifier);

  if (core.has_component("launch_at_login")) {
    auto component =
        LaunchAtLogin::for_this_program(core.context.identifier, core.context.product_name);
    if (!component) return failure("launch at login: " + component.error());
    core.launch_at_login.emplace(std::move(*component));
  }
  return {};
}

}  // namespace platform::backend
