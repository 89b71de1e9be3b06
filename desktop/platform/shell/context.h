#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/semver/semver.h"
#include "platform/shell/command_permissions.h"
#include "platform/shell/image.h"
#include "platform/shell/local_pages.h"

namespace platform {

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::string minimum_system_version;
};

// Everything about a program that is fixed when it is built; the shell builds the application
// from it and owns it afterwards.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_folder;
  BundleSettings bundle;
  // Settings of the components by component name ("updater"), key order kept.
  std::map<std::string, nlohmann::ordered_json, std::less<>> component_settings;
  PackageInfo package;
  // No policy means pages are served without a Content-Security-Policy header.
  std::optional<std::string> content_security_policy;
  bool global_script_object = true;
  // The shell's script interface first, then one script per component.
  std::vector<std::string_view> global_scripts;
  Image default_window_icon;
  AssetTable assets;
  PermissionData permissions;
};

}  // namespace platform
