#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace updater {

// The offered release as the updater component described it.
struct UpdateDescription {
  std::string version;
  std::string download_url;
  std::string signature;
  std::string notes;
  std::string pub_date;
};

// A downloaded and verified update, waiting to be installed.
struct PendingUpdate {
  UpdateDescription update;
  std::vector<uint8_t> bytes;
};

// The update waiting in memory; filled by a check, emptied by the install.
struct Pending {
  std::mutex lock;
  std::optional<PendingUpdate> update;
};

}  // namespace updater
