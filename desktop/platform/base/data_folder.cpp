#include "platform/base/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace platform {
namespace {

// An environment variable counts only when it holds an absolute path; the XDG rules say relative
// values are to be ignored.
std::optional<std::filesystem::path> absolute_path_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::filesystem::path home_from_password_database() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  // Without any home folder the files still need a place; the system's temporary folder keeps the
  // program working for this session.
  return std::filesystem::temp_directory_path();
}

std::filesystem::path home_folder() {
  if (auto home = absolute_path_from_environment("HOME")) return *home;
  return home_from_password_database();
}

}  // namespace

std::filesystem::path data_folder(std::string_view identifier) {
  std::filesystem::path base;
  if (auto xdg = absolute_path_from_environment("XDG_DATA_HOME")) {
    base = *xdg;
  } else {
    base = home_folder() / ".local" / "share";
  }
  return base / std::filesystem::path(identifier);
}

}  // namespace platform
