/*
 * Creates a folder with mode 0700 or accepts an existing one, and in both cases inspects what then
 * stands at the path. The inspection changes nothing on disk: a folder that fails it is reported
 * with a hint to remove it.
 */
#include "platform/single_instance/internal/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {
namespace {

// Keeps the permission, setuid, setgid and sticky bits and drops the file type, so 040755 reads
// "0755".
std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The program makes the folder anew when it is gone, so removing it is always the way out.
std::string remove_hint(const std::filesystem::path& folder, std::string_view what) {
  return "; remove " + std::string(what) + folder.string() + " and start the program again";
}

Status check_folder_is_private(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat looks at the path itself; stat would follow a link and the next test could not see it.
  if (::lstat(folder.c_str(), &info) != 0) {
    return failure("cannot inspect " + folder.string() + ": " + std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode)) {
    return failure("refusing " + folder.string() + ": it is a symbolic link" +
                   remove_hint(folder, "the link "));
  }
  if (!S_ISDIR(info.st_mode)) {
    return failure("refusing " + folder.string() + ": not a folder" + remove_hint(folder, ""));
  }
  if (info.st_uid != ::geteuid()) {
    return failure("refusing " + folder.string() + ": it belongs to another user" +
                   remove_hint(folder, "the folder "));
  }
  // One bit for the group or others is enough to refuse: 0750 & 077 leaves 050.
  if ((info.st_mode & 077) != 0) {
    return failure("refusing " + folder.string() + ": other users have access (mode " +
                   mode_text(info.st_mode) + ")" + remove_hint(folder, "the folder "));
  }
  return {};
}

}  // namespace

Status ensure_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return failure("cannot create " + folder.string() + ": " + std::strerror(errno));
  }
  return check_folder_is_private(folder);
}

}  // namespace platform
