#pragma once

// Installing an update archive (a gzip-compressed tar of the application folder) in place of
// the installed application folder.

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/base/result.h"
#include "platform/updater/limits.h"

namespace platform {

// Unpacks the archive into `folder`, an existing empty folder. Entries with absolute paths or
// ".." components, links that lead outside the folder, and special files are refused; after a
// refusal the folder may hold part of the archive, but nothing was written outside it. An archive
// that would unpack past `limits` is refused as soon as that shows.
Status extract_archive_safely(std::span<const std::uint8_t> gzip_tar,
                              const std::filesystem::path& folder,
                              const InstallLimits& limits = {});

// Fails when a link under `folder`, followed the way path lookup follows it (through other
// links), leads out of `folder` or to an absolute path.
Status check_links_stay_inside(const std::filesystem::path& folder);

// Unpacks the archive into a staging folder beside `install_folder`, then swaps it in by
// renaming: the old folder is moved aside, the new one renamed into its place, the old one
// removed. An archive that holds one folder and nothing else supplies that folder; otherwise
// its top level is the new folder. On any failure the old folder stays (or is put back) as it
// was and the staging folder is removed.
Status install_archive(std::span<const std::uint8_t> gzip_tar,
                       const std::filesystem::path& install_folder,
                       const InstallLimits& limits = {});

}  // namespace platform
