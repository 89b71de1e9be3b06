#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/updater/release_description.h"

namespace updater {

// A downloaded and verified update, waiting to be installed: the release as the updater
// component described it, and the archive's bytes.
struct PendingUpdate {
  platform::UpdateDescription update;
  std::vector<uint8_t> bytes;
};

// The update waiting in memory; filled by a check, emptied by the install.
struct Pending {
  std::mutex lock;
  std::optional<PendingUpdate> update;
};

}  // namespace updater
