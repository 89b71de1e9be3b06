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
  std::string signature;     // base64 text of a minisign signature file of the archive
  std::string platform_key;  // the platform whose archive this is, e.g. "linux-x86_64"
  // What verifying and installing the archive later needs, carried along with it.
  std::string public_key;
  std::filesystem::path install_folder;
};

// The trusted comment with which releases are signed, "lumivale <version> <platform-key>" (for
// example "lumivale 0.1.3 linux-x86_64"), so that a signed archive says which release it is.
std::string release_trusted_comment(const SemanticVersion& version, std::string_view platform_key);

// When `trusted_comment` has the form above, an error unless it names `update`'s version and
// platform: an old signed archive cannot be offered as a newer release. Comments of any other
// form say nothing about the release and are accepted.
Status check_release_comment(std::string_view trusted_comment, const UpdateDescription& update);

// Reads a release description. Nothing when the offered version is not greater than
// `running_version`; an error when the text, the version or this platform's entry is bad.
Result<std::optional<UpdateDescription>> read_release_description(
    std::string_view json_text, std::string_view platform_key,
    const SemanticVersion& running_version);

}  // namespace platform
