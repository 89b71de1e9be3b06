#pragma once

// The updater component: asks the update service for a newer release, downloads its archive,
// verifies the archive's minisign signature and installs it over the application folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/semver/semver.h"
#include "platform/updater/minisign.h"
#include "platform/updater/release_description.h"

namespace platform {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order until one answers
  std::string pubkey;                  // base64 text of a minisign public-key file
  SemanticVersion current_version;
  std::string platform_key = "linux-x86_64";
  std::filesystem::path install_folder;
  // Certificates to trust instead of the system's (tests only); verification stays on.
  std::optional<std::filesystem::path> ca_file;
};

class Updater {
 public:
  // Nothing when the service offers no version greater than the running one.
  Result<std::optional<UpdateDescription>> check() const;
  // The archive, whole, and only once its signature verified.
  Result<std::vector<std::uint8_t>> download(const UpdateDescription& update) const;
  Status verify(std::span<const std::uint8_t> bytes, std::string_view signature) const;
  // Replaces the install folder with the archive's content. The bytes must have verified.
  // Refused, with nothing touched, unless the folder is a bundle that may update (bundle.h).
  Status install(std::span<const std::uint8_t> bytes) const;

 private:
  friend Result<Updater> make_updater(UpdaterConfig config);
  Updater(UpdaterConfig config, MinisignPublicKey key) : config_(std::move(config)), key_(key) {}

  Result<std::optional<UpdateDescription>> check_endpoint(const std::string& endpoint) const;

  UpdaterConfig config_;
  MinisignPublicKey key_;
};

// An error when the public key is malformed or no endpoint is configured.
Result<Updater> make_updater(UpdaterConfig config);

// Verify and install with what an update description carries, for callers that kept the
// description and the archive but not the updater.
Status verify_update(const UpdateDescription& update, std::span<const std::uint8_t> bytes);
Status install_update(const UpdateDescription& update, std::span<const std::uint8_t> bytes);

}  // namespace platform
