// A child process for the install tests: installs an update archive under limits that would
// harm the test process itself, or where the test kills it part way.
//
//   updater_install_probe install <archive> <install-folder> [<file-size-limit>]
//   updater_install_probe install-on-small-disk <archive> <bundle> <disk> <disk-bytes>
//
// The second mounts a tmpfs of <disk-bytes> on the folder <disk> in a mount namespace of its
// own, copies <bundle> to <disk>/apps/Lumivale, installs over that, and then copies what the
// disk holds to the folder <disk>.after for the test to look at.
//
// Prints "installed" or "failed: <error>" on one line and exits with 0; prints "unavailable:
// <reason>" when the system lets it make no private mount; exits with 2 on bad arguments.

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/updater/internal/update_install.h"

namespace {

namespace fs = std::filesystem;

std::optional<unsigned long long> number(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Past the limit a write fails with EFBIG, as on a full disk, instead of killing the process.
bool limit_file_size(const char* bytes) {
  const auto limit = number(bytes);
  if (!limit) return false;
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit current{};
  if (::getrlimit(RLIMIT_FSIZE, &current) != 0) return false;
  current.rlim_cur = *limit;
  return ::setrlimit(RLIMIT_FSIZE, &current) == 0;
}

void print_outcome(const platform::Status& installed) {
  if (installed) {
    std::printf("installed\n");
  } else {
    std::printf("failed: %s\n", installed.error().c_str());
  }
  std::fflush(stdout);
}

// A full disk of `bytes` at `folder`, seen by this process only and gone when it ends.
std::optional<std::string> mount_small_disk(const fs::path& folder, unsigned long long bytes) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("private mounts: ") + std::strerror(errno);
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return std::string("tmpfs: ") + std::strerror(errno);
  }
  return std::nullopt;
}

int install_on_small_disk(int argc, char** argv) {
  if (argc != 6) return 2;
  const auto bytes = read_file(argv[2]);
  const fs::path bundle = argv[3];
  const fs::path disk = argv[4];
  const auto disk_bytes = number(argv[5]);
  if (!disk_bytes) return 2;
  if (const auto unavailable = mount_small_disk(disk, *disk_bytes)) {
    std::printf("unavailable: %s\n", unavailable->c_str());
    return 0;
  }
  const fs::path install_folder = disk / "apps" / "Lumivale";
  fs::create_directories(install_folder.parent_path());
  fs::copy(bundle, install_folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto installed = platform::install_archive(bytes, install_folder);
  fs::copy(disk, disk.string() + ".after",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  print_outcome(installed);
  return 0;
}

int install(int argc, char** argv) {
  if (argc < 4 || argc > 5) return 2;
  const auto bytes = read_file(argv[2]);
  if (argc == 5 && !limit_file_size(argv[4])) {
    std::fprintf(stderr, "cannot limit the file size to %s\n", argv[4]);
    return 2;
  }
  print_outcome(platform::install_archive(bytes, argv[3]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc >= 2 ? argv[1] : "";
  if (command == "install") return install(argc, argv);
  if (command == "install-on-small-disk") return install_on_small_disk(argc, argv);
  std::fprintf(stderr, "usage: see the comment at the top of updater_install_probe.cpp\n");
  return 2;
}
