#include "platform/updater/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/whole_file.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Folders that belong to the system or to a package manager; a copy there is updated by it.
constexpr std::array<std::string_view, 15> kSystemFolders{
    "/usr",  "/bin",  "/sbin",          "/lib", "/lib32", "/lib64",           "/libx32", "/etc",
    "/boot", "/snap", "/var/lib/snapd", "/nix", "/gnu",   "/var/lib/flatpak", "/app",
};
// Under /opt a folder owned by root was put there by a package or an administrator.
constexpr std::string_view kOptFolder = "/opt";

// What `cmake --install` puts in a bundle, folder by folder. Anything more means the folder is
// not the bundle alone (say ~/.local after an install with that prefix), and replacing it would
// take the rest with it.
const std::map<std::string, std::set<std::string>>& bundle_layout() {
  static const std::map<std::string, std::set<std::string>> layout{
      {".", {"bin", "share", std::string(kBundleMarker)}},
      {"bin", {"lumivale"}},
      {"share", {"applications", "icons"}},
  };
  return layout;
}

bool is_within(const fs::path& path, const fs::path& root) {
  const auto [root_end, path_end] =
      std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

bool owned_by_root(const fs::path& folder) {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && info.st_uid == 0;
}

bool is_system_folder(const fs::path& folder) {
  if (folder == folder.root_path()) return true;
  for (const auto system : kSystemFolders) {
    if (is_within(folder, fs::path(system))) return true;
  }
  return is_within(folder, fs::path(kOptFolder)) && owned_by_root(folder);
}

// The folder as written and as the links in it resolve, without a trailing separator.
std::vector<fs::path> spellings_of(const fs::path& folder) {
  std::error_code error;
  fs::path plain = fs::absolute(folder, error).lexically_normal();
  if (error) plain = folder.lexically_normal();
  if (!plain.has_filename() && plain != plain.root_path()) plain = plain.parent_path();
  const fs::path resolved = fs::weakly_canonical(plain, error);
  if (error || resolved == plain) return {plain};
  return {plain, resolved};
}

std::string not_a_bundle(const fs::path& folder, const std::string& why) {
  return "this copy does not run from an installed bundle (" + why +
         "); only a folder made by cmake --install updates itself, so " + folder.string() +
         " is left as it is";
}

Status check_marker(const fs::path& folder) {
  const fs::path marker = folder / kBundleMarker;
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(marker, error))) {
    return failure(not_a_bundle(folder, folder.string() + " has no " + std::string(kBundleMarker)));
  }
  const auto text = read_whole_file(marker);
  if (!text || !nlohmann::json::parse(*text, nullptr, false).is_object()) {
    return failure(not_a_bundle(folder, marker.string() + " cannot be read"));
  }
  const fs::path program = folder / "bin" / "lumivale";
  if (!fs::is_regular_file(fs::symlink_status(program, error))) {
    return failure(not_a_bundle(folder, program.string() + " is missing"));
  }
  return {};
}

Status check_layout(const fs::path& folder) {
  for (const auto& [subfolder, allowed] : bundle_layout()) {
    const fs::path path = subfolder == "." ? folder : folder / subfolder;
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (!allowed.contains(name)) {
        return failure(not_a_bundle(folder, path.string() + " also holds " + name));
      }
    }
    if (error && error != std::errc::no_such_file_or_directory) {
      return failure(not_a_bundle(folder, path.string() + " cannot be read"));
    }
  }
  return {};
}

bool in_group(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int filled = ::getgroups(count, groups.data());
  return filled > 0 && std::find(groups.begin(), groups.begin() + filled, group) != groups.end();
}

// The permission bits are read as for an unprivileged user as well: a bundle made read-only
// stays so when root runs the program.
bool can_write(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
  const mode_t bit = info.st_uid == ::geteuid() ? S_IWUSR
                     : in_group(info.st_gid)    ? S_IWGRP
                                                : S_IWOTH;
  return (info.st_mode & bit) != 0;
}

}  // namespace

fs::path bundle_folder_of(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  if (folder.filename() == "bin") return folder.parent_path();
  return folder;
}

Status check_updatable_bundle(const fs::path& folder) {
  if (folder.empty()) return failure(not_a_bundle(folder, "no bundle folder is known"));
  const auto spellings = spellings_of(folder);
  for (const auto& spelling : spellings) {
    if (is_system_folder(spelling)) {
      return failure("this copy is managed by the system's package manager (it runs from " +
                     spelling.string() + "); update it with that package manager");
    }
  }
  const fs::path& bundle = spellings.front();
  if (auto marked = check_marker(bundle); !marked) return marked;
  if (auto laid_out = check_layout(bundle); !laid_out) return laid_out;
  // The new bundle is unpacked beside the old one and renamed into its place.
  for (const auto& needed : {bundle, bundle.parent_path()}) {
    if (!can_write(needed)) {
      return failure("the folder " + needed.string() +
                     " cannot be written, so the update cannot replace " + bundle.string());
    }
  }
  return {};
}

}  // namespace platform
