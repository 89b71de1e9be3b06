#include "platform/updater/internal/update_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/base/unique_fd.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Staging folders are named ".<install folder name>.lumivale-staging-XXXXXX", with six letters
// or digits from mkdtemp; the sweep removes nothing that does not match exactly.
constexpr std::string_view kStagingMark = ".lumivale-staging-";
constexpr std::size_t kUniqueSuffixSize = 6;

std::string errno_text() {
  return std::error_code(errno, std::generic_category()).message();
}

std::string staging_prefix(const fs::path& install_folder) {
  return "." + install_folder.filename().string() + std::string(kStagingMark);
}

bool is_staging_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  return name.size() == kUniqueSuffixSize && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// An exclusive lock on a folder, held while an install uses it, so that the sweep of another
// process (or a second install) leaves a staging folder in use alone.
Result<UniqueFd> lock_folder(const fs::path& folder, bool wait) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return failure("cannot open " + folder.string() + ": " + errno_text());
  if (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    return failure("cannot lock " + folder.string() + ": " + errno_text());
  }
  return fd;
}

// A fresh folder beside the install folder (so the swap stays on one file system), locked for
// the install and removed with whatever is left in it when the install ends: a failed update,
// or after the swap the previous version.
class StagingFolder {
 public:
  static Result<StagingFolder> beside(const fs::path& install_folder) {
    std::string pattern =
        (install_folder.parent_path() / (staging_prefix(install_folder) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return failure("cannot make a staging folder beside " + install_folder.string() + ": " +
                     errno_text());
    }
    StagingFolder staging{fs::path(pattern)};
    auto lock = lock_folder(staging.path_, /*wait=*/true);
    if (!lock) return failure(std::move(lock).error());
    staging.lock_ = std::move(*lock);
    return staging;
  }
  StagingFolder(StagingFolder&& other) noexcept
      : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;  // what is left is swept at the next install
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  UniqueFd lock_;
};

// The folder the archive supplies: its only entry when that is a folder, else its top level.
fs::path new_application_folder(const fs::path& unpacked) {
  std::error_code error;
  fs::directory_iterator entries(unpacked, error);
  if (error || entries == fs::directory_iterator()) return unpacked;
  const fs::directory_entry first = *entries;
  if (std::next(entries) != fs::directory_iterator()) return unpacked;
  if (first.is_symlink(error) || !first.is_directory(error)) return unpacked;
  return first.path();
}

// Files that their owner may not read cannot be opened to be synced one by one.
struct SyncOutcome {
  bool needs_whole_file_system = false;
};

Status sync_one(const fs::path& path, int open_flags, SyncOutcome& outcome) {
  UniqueFd fd(::open(path.c_str(), open_flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == EACCES) {
    outcome.needs_whole_file_system = true;
    return {};
  }
  if (!fd) return failure("cannot open " + path.string() + " to sync it: " + errno_text());
  if (::fsync(fd.get()) != 0) {
    return failure("cannot write " + path.string() + " to the disk: " + errno_text());
  }
  return {};
}

Status sync_file_system_of(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::syncfs(fd.get()) != 0) {
    return failure("cannot write " + folder.string() + " to the disk: " + errno_text());
  }
  return {};
}

// Every file and folder of the new bundle reaches the disk before the swap makes it the
// install, so that a power cut after the swap cannot leave an install of empty files.
Status sync_tree(const fs::path& folder) {
  SyncOutcome outcome;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const auto status = it->symlink_status(error);
    if (error) break;
    Status synced;
    if (fs::is_directory(status)) {
      synced = sync_one(it->path(), O_DIRECTORY, outcome);
    } else if (fs::is_regular_file(status)) {
      synced = sync_one(it->path(), 0, outcome);
    }
    if (!synced) return synced;
  }
  if (error) return failure("cannot sync " + folder.string() + ": " + error.message());
  if (auto synced = sync_one(folder, O_DIRECTORY, outcome); !synced) return synced;
  if (outcome.needs_whole_file_system) return sync_file_system_of(folder);
  return {};
}

// One atomic step: the install folder holds the old bundle or the new one, never neither. The
// old bundle ends up at `new_folder`, inside the staging folder. Where nothing was installed
// yet, the new folder is renamed into place.
Status swap_in(const fs::path& new_folder, const fs::path& install_folder) {
  std::error_code error;
  const bool had_old = fs::exists(fs::symlink_status(install_folder, error));
  const unsigned int flags = had_old ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, new_folder.c_str(), AT_FDCWD, install_folder.c_str(), flags) != 0) {
    return failure("cannot swap " + new_folder.string() + " in for " + install_folder.string() +
                   ": " + errno_text());
  }
  // The swap itself reaches the disk before the old bundle is removed.
  SyncOutcome unused;
  return sync_one(install_folder.parent_path(), O_DIRECTORY, unused);
}

Status check_install_folder(const fs::path& install_folder) {
  if (install_folder.empty() || !install_folder.has_filename()) {
    return failure("the install folder \"" + install_folder.string() + "\" names no folder");
  }
  std::error_code error;
  const auto status = fs::symlink_status(install_folder, error);
  if (fs::exists(status) && !fs::is_directory(status)) {
    return failure("the install folder " + install_folder.string() + " is not a folder");
  }
  return {};
}

}  // namespace

Status sweep_staging_folders(const fs::path& install_folder) {
  if (auto checked = check_install_folder(install_folder); !checked) return checked;
  const std::string prefix = staging_prefix(install_folder);
  std::string errors;
  std::error_code error;
  for (fs::directory_iterator it(install_folder.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    if (!is_staging_name(it->path().filename().string(), prefix)) continue;
    std::error_code status_error;
    if (!fs::is_directory(it->symlink_status(status_error))) continue;
    // A folder that another install holds is in use, not left over.
    const auto lock = lock_folder(it->path(), /*wait=*/false);
    if (!lock) continue;
    std::error_code removal_error;
    fs::remove_all(it->path(), removal_error);
    if (removal_error) {
      if (!errors.empty()) errors += "; ";
      errors += "cannot remove " + it->path().string() + ": " + removal_error.message();
    }
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    return failure("cannot look beside " + install_folder.string() + ": " + error.message());
  }
  if (!errors.empty()) return failure(errors);
  return {};
}

Status install_archive(std::span<const std::uint8_t> gzip_tar, const fs::path& install_folder,
                       const InstallLimits& limits) {
  if (auto checked = check_install_folder(install_folder); !checked) return checked;
  // Leftovers of an install that was cut short only take up room; they must not stop this one.
  [[maybe_unused]] const auto swept = sweep_staging_folders(install_folder);

  auto staging = StagingFolder::beside(install_folder);
  if (!staging) return failure(std::move(staging).error());
  const fs::path unpacked = staging->path() / "unpacked";
  std::error_code error;
  if (!fs::create_directory(unpacked, error)) {
    return failure("cannot make " + unpacked.string() + ": " + error.message());
  }
  if (auto extracted = extract_archive_safely(gzip_tar, unpacked, limits); !extracted) {
    return extracted;
  }
  // The links must stay inside the folder that becomes the bundle, which may be one folder
  // down from the archive's top level: there `..` still lands in the staging folder.
  const fs::path new_folder = new_application_folder(unpacked);
  if (auto inside = check_links_stay_inside(new_folder); !inside) return inside;
  if (auto synced = sync_tree(new_folder); !synced) return synced;
  return swap_in(new_folder, install_folder);
}

}  // namespace platform
