#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
  std::optional<std::vector<std::string>> platforms;
  std::optional<uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

enum class OriginKind { Local, Remote };

struct CommandGrant {
  std::vector<std::string> windows;   // glob patterns matched against the window's label
  std::vector<std::string> webviews;  // glob patterns matched against the webview's label
  OriginKind origin = OriginKind::Local;
  std::string remote_url_pattern;  // only for OriginKind::Remote
  std::optional<uint64_t> scope;
};

using CommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct PermissionData {
  std::map<std::string, Manifest, std::less<>> manifests;
  CommandTable allowed_commands;
  CommandTable denied_commands;
  std::map<uint64_t, nlohmann::json> command_scopes;
  std::map<std::string, nlohmann::json, std::less<>> global_scopes;
};

// Who is calling, as the webview engine reports it (never as the page claims).
struct CommandCaller {
  std::string_view window_label;
  std::string_view webview_label;
  OriginKind origin = OriginKind::Remote;
  std::string_view page_url;
};

bool is_command_allowed(const PermissionData& permissions, std::string_view command,
                        const CommandCaller& caller);

// Shell-style glob: "*" any run, "?" one character; everything else matches itself.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace platform
