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
#include "platform/updater/limits.h"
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
  TransferLimits transfer_limits;
  InstallLimits install_limits;
};

class Updater {
 public:
  // Nothing when the service offers no version greater than the running one.
  Result<std::optional<UpdateDescription>> check() const;
  // The archive, whole, and only once it verified as `update`.
  Result<std::vector<std::uint8_t>> download(const UpdateDescription& update) const;
  // The archive's signature is the configured key's, and a release it names is `update`'s.
  Status verify(const UpdateDescription& update, std::span<const std::uint8_t> bytes) const;
  // Verifies the archive, then replaces the install folder with its content. Refused, with
  // nothing touched, unless the folder is a bundle that may update (bundle.h).
  Status install(const UpdateDescription& update, std::span<const std::uint8_t> bytes) const;
  // Clears away what an install that a crash interrupted left beside the bundle; nothing when the
  // program does not run from a bundle that may update.
  Status sweep_interrupted_install() const;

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
// description and the archive but not the updater. The install verifies again first, so that
// only an archive signed for the offered release replaces the installed one.
Status verify_update(const UpdateDescription& update, std::span<const std::uint8_t> bytes);
Status install_update(const UpdateDescription& update, std::span<const std::uint8_t> bytes,
                      const InstallLimits& limits = {});

// Removes what an update install cut short by a crash or a power cut left beside the install
// folder; the installed bundle itself is always whole. For the program to call at start-up;
// each install also sweeps first.
Status sweep_interrupted_install(const std::filesystem::path& install_folder);

}  // namespace platform
