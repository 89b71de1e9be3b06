/*
 * Reads a regular file into memory, and replaces a file so that its name leads to either the old
 * contents or the new, not to a half-written mix. A replacement goes through a temporary file in
 * the target's own folder: write, flush, close, rename, then flush the folder. Two small owners
 * close the descriptor and delete the temporary on every early return. A process that dies midway
 * can leave its temporary behind, and the cleanup function finds such files by the name pattern
 * they share.
 */
#include "platform/base/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace platform {
namespace {

// Owns one open file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now so that a failing close (possible on network file systems) can be reported.
  bool close() {
    // The field becomes -1 before the close, so the destructor cannot close the same number again
    // after it may have been given to another file.
    int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Deletes the temporary file unless the rename has taken it over.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::filesystem::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Creation and cleanup both build on this prefix: "settings.json" gives ".settings.json.tmp-".
std::string temporary_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".tmp-";
}

// Reads errno, so it must run straight after the call that failed.
std::string describe_errno(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

Status write_all(int fd, std::string_view contents, const std::filesystem::path& path) {
  while (!contents.empty()) {
    ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(describe_errno("cannot write", path));
    }
    // A write may take only part of the text; the loop goes on with the rest.
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status create_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return failure("cannot create folder " + folder.string() + ": " + error.message());
  return {};
}

// A rename changes the folder, so the folder needs its own flush for the new entry to survive a
// power loss.
Status flush_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return failure(describe_errno("cannot open folder", folder));
  if (::fsync(fd.get()) != 0) return failure(describe_errno("cannot flush folder", folder));
  return {};
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& file) {
  // O_NONBLOCK keeps a pipe in the file's place from blocking the open.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return failure(describe_errno("cannot open", file));
  // Asking the open descriptor rather than the path makes the check apply to the very file that is
  // read below.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failure(describe_errno("cannot inspect", file));
  if (!S_ISREG(info.st_mode)) return failure(file.string() + " is not a regular file");

  std::string contents;
  std::array<char, 16384> buffer;
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count == 0) return contents;
    if (count < 0) {
      if (errno == EINTR) continue;
      return failure(describe_errno("cannot read", file));
    }
    contents.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents) {
  // A path such as "a/b/" ends in a slash and has no file name.
  if (target.filename().empty()) return failure("no file name in " + target.string());
  std::filesystem::path folder = target.parent_path();
  // A bare "settings.json" has an empty parent, which means the current folder.
  if (folder.empty()) folder = ".";
  if (auto created = create_folder(folder); !created) return created;

  // mkostemp creates the file with mode 0600 and a name nobody else holds.
  std::string pattern = (folder / (temporary_prefix(target) + "XXXXXX")).string();
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return failure(describe_errno("cannot create a temporary file in", folder));
  // mkostemp has put the final name into pattern by now, and only a file it really created gets an
  // owner that deletes it.
  TemporaryFile temporary{std::filesystem::path(pattern)};

  if (auto written = write_all(fd.get(), contents, temporary.path()); !written) return written;
  // The contents must reach the disk before the rename, or a crash could leave the target's name
  // on an incomplete file.
  if (::fsync(fd.get()) != 0) return failure(describe_errno("cannot flush", temporary.path()));
  if (!fd.close()) return failure(describe_errno("cannot close", temporary.path()));
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
    return failure(describe_errno("cannot replace", target));
  }
  temporary.release();
  // A failure here is reported although the target already has its new contents.
  return flush_folder(folder);
}

// A temporary still being written matches too, so this must not run during a replacement of the
// same target. A folder that cannot be opened ends the loop at once, without a report.
void remove_abandoned_temporaries(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const std::string prefix = temporary_prefix(target);
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // The generated part of the name is exactly six characters long.
    std::error_code ignored;
    // For "a.json" the prefix ".a.json.tmp-" has 12 characters, so only names of 18 match.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
        entry->is_regular_file(ignored)) {
      std::filesystem::remove(entry->path(), ignored);
    }
  }
}

}  // namespace platform
