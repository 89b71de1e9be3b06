#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/command_permissions.h"

using PermissionManifests = std::map<std::string, platform::Manifest, std::less<>>;

// The shell's reserved owner key for the program's own permission manifest.
inline constexpr std::string_view kProgramManifestKey = "@program";

// The commands of the program, which command_dispatcher handles.
inline constexpr std::array<std::string_view, 8> kProgramCommands{
    "change_server",  "check_update", "get_server",    "get_settings",
    "install_update", "save_server",  "set_autostart", "set_window",
};

// "allow-" or "deny-" and the command with every "_" written as "-".
std::string allow_permission_identifier(std::string_view command);
std::string deny_permission_identifier(std::string_view command);

// The name under which the command bridge receives a command of a manifest: the program's commands
// by their own name, the shell's and the components' as "plugin:<family>|<command>".
std::string bridge_command_name(std::string_view owner_key, std::string_view command);

// The sixteen manifests: the program's, the shell's core and its nine command families, and the
// five components'.
PermissionManifests build_permission_manifests();

// A build-time grant of permissions to windows; resolving it gives the allowed-command table.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  platform::OriginKind origin = platform::OriginKind::Local;
  // References: "<owner>:<identifier>", or a bare identifier of the program's manifest. The
  // identifier "default" names an owner's default set.
  std::vector<std::string> permissions;
};

// The one capability: the local pages of "main" and "settings".
Capability local_pages_capability();

// Every command that the capability's permissions allow, by bridge name, sorted and without
// repeats. Fails on a reference to nothing, a set that contains itself, or a granted "deny-"
// permission.
platform::Result<std::vector<std::string>> resolve_granted_commands(
    const PermissionManifests& manifests, const Capability& capability);

// One entry per command, each with the capability's single grant.
platform::CommandTable grant_commands(std::span<const std::string_view> commands,
                                      const Capability& capability);

// The manifests and the tables that the command bridge consults; the allowed-command table is
// the one resolved when the program was built.
platform::PermissionData build_permission_data();
