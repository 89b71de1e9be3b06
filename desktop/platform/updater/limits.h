#pragma once

// What an update may cost: the limits that keep a hostile or broken server or archive from
// filling the disk or holding the updater forever. The defaults are far above a real bundle;
// tests pass small ones.

#include <cstdint>

namespace platform {

struct InstallLimits {
  // The most bytes that unpacking may write, all files together.
  std::uint64_t max_unpacked_bytes = std::uint64_t{1} << 30;
  // The most bytes that unpacking may write for each byte of the archive.
  std::uint64_t max_unpacked_ratio = 200;
  // The most entries (files, folders and links) that the archive may hold.
  std::uint64_t max_entries = 100'000;
};

}  // namespace platform
