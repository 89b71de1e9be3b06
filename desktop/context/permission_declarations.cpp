/*
 * Turns command names into permission identifiers and bridge names, and lists what the local pages
 * are granted.
 */
#include "context/permission_declarations.h"

#include <algorithm>

namespace {

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string name(command);
  std::replace(name.begin(), name.end(), '_', '-');
  return std::string(prefix) + name;
}

}  // namespace

std::string allow_permission_identifier(std::string_view command) {
  return permission_identifier("allow-", command);
}

std::string deny_permission_identifier(std::string_view command) {
  return permission_identifier("deny-", command);
}

// "core:window" with "start_dragging" gives "plugin:window|start_dragging"; "updater" has no
// "core:" to lose and gives "plugin:updater|check" for "check".
std::string bridge_command_name(std::string_view owner_key, std::string_view command) {
  if (owner_key == kProgramManifestKey) return std::string(command);
  auto family = owner_key;
  if (family.starts_with("core:")) family.remove_prefix(5);
  return "plugin:" + std::string(family) + "|" + std::string(command);
}

Capability local_pages_capability() {
  Capability capability;
  capability.windows = {"main", "settings"};
  capability.origin = platform::OriginKind::Local;
  // Dragging is outside the window family's default set, so "core:default" does not cover it and
  // it is named separately.
  capability.permissions = {"core:default", "core:window:allow-start-dragging"};
  // The program's manifest has no default set, so each command is referenced singly.
  for (const auto command : kProgramCommands) {
    capability.permissions.push_back(allow_permission_identifier(command));
  }
  return capability;
}
