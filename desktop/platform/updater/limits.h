#pragma once

// What an update may cost: the limits that keep a hostile or broken server or archive from
// filling the disk or holding the updater forever. The defaults are far above a real bundle;
// tests pass small ones.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace platform {

struct TransferLimits {
  // The longest that asking for the release description, or downloading the archive, may take
  // in all, however steadily the bytes come.
  std::chrono::milliseconds check_time = std::chrono::minutes(1);
  std::chrono::milliseconds download_time = std::chrono::minutes(30);
  // A transfer that moves fewer bytes per second than this for `stall_time` has stalled.
  long stall_bytes_per_second = 1;
  std::chrono::seconds stall_time = std::chrono::minutes(1);
  // The largest answers accepted, refused as soon as their length or their bytes pass it.
  std::size_t max_description_bytes = std::size_t{1} << 20;
  std::size_t max_archive_bytes = std::size_t{1} << 30;
};

struct InstallLimits {
  // The most bytes that unpacking may write, all files together.
  std::uint64_t max_unpacked_bytes = std::uint64_t{1} << 30;
  // The most bytes that unpacking may write for each byte of the archive.
  std::uint64_t max_unpacked_ratio = 200;
  // The most entries (files, folders and links) that the archive may hold.
  std::uint64_t max_entries = 100'000;
};

}  // namespace platform
