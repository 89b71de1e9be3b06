#include "platform/updater/internal/update_install.h"

#include <stdlib.h>

#include <string>
#include <system_error>
#include <utility>

namespace platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder beside the install folder (so renames stay on one file system), removed with
// whatever is left in it when the install ends.
class StagingFolder {
 public:
  static Result<StagingFolder> beside(const fs::path& install_folder) {
    std::string pattern = (install_folder.parent_path() /
                           ("." + install_folder.filename().string() + ".update-XXXXXX"))
                              .string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return failure("cannot make a staging folder beside " + install_folder.string() + ": " +
                     std::error_code(errno, std::generic_category()).message());
    }
    return StagingFolder(fs::path(pattern));
  }
  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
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

std::string rename_error(const fs::path& from, const fs::path& to, const std::error_code& error) {
  return "cannot move " + from.string() + " to " + to.string() + ": " + error.message();
}

Status swap_in(const fs::path& new_folder, const fs::path& install_folder,
               const fs::path& old_folder) {
  std::error_code error;
  const bool had_old = fs::exists(fs::symlink_status(install_folder, error));
  if (had_old) {
    fs::rename(install_folder, old_folder, error);
    if (error) return failure(rename_error(install_folder, old_folder, error));
  }
  fs::rename(new_folder, install_folder, error);
  if (error) {
    const std::string text = rename_error(new_folder, install_folder, error);
    if (had_old) {
      std::error_code restore_error;
      fs::rename(old_folder, install_folder, restore_error);
      if (restore_error) {
        return failure(text + "; the previous version stays at " + old_folder.string());
      }
    }
    return failure(text);
  }
  return {};
}

}  // namespace

Status install_archive(std::span<const std::uint8_t> gzip_tar, const fs::path& install_folder,
                       const InstallLimits& limits) {
  if (install_folder.empty() || !install_folder.has_filename()) {
    return failure("the install folder \"" + install_folder.string() + "\" names no folder");
  }
  std::error_code error;
  const auto status = fs::symlink_status(install_folder, error);
  if (fs::exists(status) && !fs::is_directory(status)) {
    return failure("the install folder " + install_folder.string() + " is not a folder");
  }

  auto staging = StagingFolder::beside(install_folder);
  if (!staging) return failure(staging.error());
  const fs::path unpacked = staging->path() / "unpacked";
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
  // The old folder waits beside the staging folder, not in it: should putting it back fail, it
  // must survive the staging folder's removal.
  const fs::path old_folder = staging->path().string() + ".previous";
  if (auto swapped = swap_in(new_folder, install_folder, old_folder); !swapped) {
    return swapped;
  }
  fs::remove_all(old_folder, error);  // the update is in place even if this leaves some behind
  return {};
}

}  // namespace platform
