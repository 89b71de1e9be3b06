#pragma once

// The release description that the update service answers: which version it offers, and where
// this platform's archive and its signature are.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/semver/semver.h"

namespace platform {

struct UpdateDescription {
  SemanticVersion version;
  std::string version_text;  // the version without a leading "v", as the program shows it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;  // base64 text of a minisign signature file of the archive
  // What verifying and installing the archive later needs, carried along with it.
  std::string public_key;
  std::filesystem::path install_folder;
};

// Reads a release description. Nothing when the offered version is not greater than
// `running_version`; an error when the text, the version or this platform's entry is bad.
Result<std::optional<UpdateDescription>> read_release_description(
    std::string_view json_text, std::string_view platform_key,
    const SemanticVersion& running_version);

}  // namespace platform
