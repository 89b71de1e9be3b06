#include "platform/updater/updater.h"

#include "platform/updater/bundle.h"
#include "platform/updater/internal/https_client.h"
#include "platform/updater/internal/update_install.h"

namespace platform {
namespace {

constexpr std::size_t kMaxDescriptionBytes = 1024 * 1024;
constexpr std::size_t kMaxArchiveBytes = std::size_t{1} << 30;

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::string status_error(long status, const std::string& url) {
  return "the update service answered with the status " + std::to_string(status) + " for " + url;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Result<Updater> make_updater(UpdaterConfig config) {
  if (config.endpoints.empty()) return failure("the updater has no endpoint");
  auto key = parse_minisign_public_key(config.pubkey);
  if (!key) return failure(key.error());
  return Updater(std::move(config), *key);
}

Result<std::optional<UpdateDescription>> Updater::check() const {
  std::string errors;
  for (const auto& endpoint : config_.endpoints) {
    auto update = check_endpoint(endpoint);
    if (update) return update;
    if (!errors.empty()) errors += "; ";
    errors += update.error();
  }
  return failure(errors);
}

Result<std::optional<UpdateDescription>> Updater::check_endpoint(
    const std::string& endpoint) const {
  auto response = https_get({.url = endpoint,
                             .accept = "application/json",
                             .ca_file = config_.ca_file,
                             .max_body_bytes = kMaxDescriptionBytes});
  if (!response) return failure(response.error());
  if (response->status == 204) return std::nullopt;
  if (!is_success(response->status)) return failure(status_error(response->status, endpoint));

  auto update = read_release_description(as_text(response->body), config_.platform_key,
                                         config_.current_version);
  if (!update || !*update) return update;
  (*update)->public_key = config_.pubkey;
  (*update)->install_folder = config_.install_folder;
  return update;
}

Result<std::vector<std::uint8_t>> Updater::download(const UpdateDescription& update) const {
  auto response = https_get({.url = update.download_url,
                             .accept = "application/octet-stream",
                             .ca_file = config_.ca_file,
                             .max_body_bytes = kMaxArchiveBytes});
  if (!response) return failure(response.error());
  if (!is_success(response->status)) {
    return failure(status_error(response->status, update.download_url));
  }
  if (auto verified = verify(response->body, update.signature); !verified) {
    return failure(verified.error());
  }
  return std::move(response->body);
}

Status Updater::verify(std::span<const std::uint8_t> bytes, std::string_view signature) const {
  return verify_minisign(bytes, signature, key_);
}

Status Updater::install(std::span<const std::uint8_t> bytes) const {
  if (auto bundle = check_updatable_bundle(config_.install_folder); !bundle) return bundle;
  return install_archive(bytes, config_.install_folder);
}

Status verify_update(const UpdateDescription& update, std::span<const std::uint8_t> bytes) {
  auto key = parse_minisign_public_key(update.public_key);
  if (!key) return failure(key.error());
  return verify_minisign(bytes, update.signature, *key);
}

Status install_update(const UpdateDescription& update, std::span<const std::uint8_t> bytes) {
  if (auto bundle = check_updatable_bundle(update.install_folder); !bundle) return bundle;
  return install_archive(bytes, update.install_folder);
}

}  // namespace platform
