/*
 * Joins the steps of an update: fetch the description, fetch the archive, verify it and swap it
 * in. The usual path is check, then download with the description it gave, then install with that
 * description and those bytes. The methods of Updater work from its configuration, while the free
 * functions take the key and folder that the description carries. Both ways verify through the
 * same helper, and both verify again right before installing.
 */
#include "platform/updater/updater.h"

#include "platform/updater/bundle.h"
#include "platform/updater/internal/https_client.h"
#include "platform/updater/internal/update_install.h"

namespace platform {
namespace {

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::string status_error(long status, const std::string& url) {
  return "the update service answered with the status " + std::to_string(status) + " for " + url;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The signature is `key`'s, and a release named in its trusted comment is the offered one.
Status verify_release(const UpdateDescription& update, std::span<const std::uint8_t> bytes,
                      const MinisignPublicKey& key) {
  // The comment is compared with the offer only after the signature over it has held; before that
  // its text could be anybody's.
  auto trusted_comment = verify_minisign(bytes, update.signature, key);
  if (!trusted_comment) return failure(std::move(trusted_comment).error());
  return check_release_comment(*trusted_comment, update);
}

}  // namespace

Result<Updater> make_updater(UpdaterConfig config) {
  if (config.endpoints.empty()) return failure("the updater has no endpoint");
  // Parsed here so that a malformed key shows at set-up and not at the first download. It must
  // come before the return below, which moves the config away.
  auto key = parse_minisign_public_key(config.pubkey);
  if (!key) return failure(std::move(key).error());
  return Updater(std::move(config), *key);
}

Result<std::optional<UpdateDescription>> Updater::check() const {
  std::string errors;
  for (const auto& endpoint : config_.endpoints) {
    auto update = check_endpoint(endpoint);
    // This tests the Result, not the optional inside it: an endpoint that answers "nothing newer"
    // also ends the search, and just an error leads on to the next one.
    if (update) return update;
    if (!errors.empty()) errors += "; ";
    errors += update.error();
  }
  // Reached when every endpoint failed. The messages are joined with "; " in the order the
  // endpoints were tried.
  return failure(errors);
}

Result<std::optional<UpdateDescription>> Updater::check_endpoint(
    const std::string& endpoint) const {
  const TransferLimits& limits = config_.transfer_limits;
  auto response = https_get({.url = endpoint,
                             .accept = "application/json",
                             .ca_file = config_.ca_file,
                             .max_body_bytes = limits.max_description_bytes,
                             .total_time = limits.check_time,
                             .stall_bytes_per_second = limits.stall_bytes_per_second,
                             .stall_time = limits.stall_time});
  if (!response) return failure(std::move(response).error());
  // Tested before the general success range, which includes 204: that answer has no body, and
  // reading it as JSON would turn "no update" into an error.
  if (response->status == 204) return std::nullopt;
  if (!is_success(response->status)) return failure(status_error(response->status, endpoint));

  auto update = read_release_description(as_text(response->body), config_.platform_key,
                                         config_.current_version);
  // Errors and "nothing newer" go back unchanged, as neither has a description to fill in.
  // Otherwise the key and folder are added, which verify_update and install_update need when no
  // Updater is at hand.
  if (!update || !*update) return update;
  (*update)->public_key = config_.pubkey;
  (*update)->install_folder = config_.install_folder;
  return update;
}

Result<std::vector<std::uint8_t>> Updater::download(const UpdateDescription& update) const {
  const TransferLimits& limits = config_.transfer_limits;
  auto response = https_get({.url = update.download_url,
                             .accept = "application/octet-stream",
                             .ca_file = config_.ca_file,
                             .max_body_bytes = limits.max_archive_bytes,
                             .total_time = limits.download_time,
                             .stall_bytes_per_second = limits.stall_bytes_per_second,
                             .stall_time = limits.stall_time});
  if (!response) return failure(std::move(response).error());
  if (!is_success(response->status)) {
    return failure(status_error(response->status, update.download_url));
  }
  // On a failed check the bytes are dropped with the response, so a caller never receives an
  // unverified archive.
  if (auto verified = verify(update, response->body); !verified) {
    return failure(std::move(verified).error());
  }
  return std::move(response->body);
}

Status Updater::verify(const UpdateDescription& update, std::span<const std::uint8_t> bytes) const {
  return verify_release(update, bytes, key_);
}

Status Updater::install(const UpdateDescription& update,
                        std::span<const std::uint8_t> bytes) const {
  // The order matters: install_archive replaces the folder, so both tests must pass first. The
  // bytes are verified again because they have been in the caller's hands since the download.
  if (auto bundle = check_updatable_bundle(config_.install_folder); !bundle) return bundle;
  if (auto verified = verify(update, bytes); !verified) return verified;
  return install_archive(bytes, config_.install_folder, config_.install_limits);
}

// Needs a description that came from Updater::check, since read_release_description leaves
// `public_key` unset. The key is parsed anew on each call.
Status verify_update(const UpdateDescription& update, std::span<const std::uint8_t> bytes) {
  auto key = parse_minisign_public_key(update.public_key);
  if (!key) return failure(std::move(key).error());
  return verify_release(update, bytes, *key);
}

Status Updater::sweep_interrupted_install() const {
  if (!check_updatable_bundle(config_.install_folder)) return {};
  return sweep_staging_folders(config_.install_folder);
}

Status install_update(const UpdateDescription& update, std::span<const std::uint8_t> bytes,
                      const InstallLimits& limits) {
  if (auto bundle = check_updatable_bundle(update.install_folder); !bundle) return bundle;
  if (auto verified = verify_update(update, bytes); !verified) return verified;
  return install_archive(bytes, update.install_folder, limits);
}

// Unlike the method of the same name, this does not ask check_updatable_bundle first; the sweep
// runs for whatever folder is passed.
Status sweep_interrupted_install(const std::filesystem::path& install_folder) {
  return sweep_staging_folders(install_folder);
}

}  // namespace platform
