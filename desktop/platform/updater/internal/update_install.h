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

// Unpacks the archive into a staging folder beside `install_folder`, writes it to the disk, and
// swaps it in for the install folder in one atomic exchange; the old version, now in the
// staging folder, is then removed with it. An archive that holds one folder and nothing else
// supplies that folder; otherwise its top level is the new folder. On any failure the old
// folder stays as it was and the staging folder is removed. Staging folders left by an install
// that was cut short are swept first.
Status install_archive(std::span<const std::uint8_t> gzip_tar,
                       const std::filesystem::path& install_folder,
                       const InstallLimits& limits = {});

// Removes the staging folders that an install cut short (a crash, a power cut) left beside
// `install_folder`, and nothing else: only folders whose names follow the staging pattern for
// this install folder, and none that an install in progress holds.
Status sweep_staging_folders(const std::filesystem::path& install_folder);

}  // namespace platform
