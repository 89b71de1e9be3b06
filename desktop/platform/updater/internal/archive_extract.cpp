#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/updater/internal/update_install.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriteDeleter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
using ArchiveReader = std::unique_ptr<archive, ReadDeleter>;
using ArchiveWriter = std::unique_ptr<archive, WriteDeleter>;

// Paths are made absolute under the staging folder before libarchive sees them (so no working
// folder is involved), which is why its no-absolute-paths flag cannot be used: the absolute
// paths of the archive are refused by our own check instead.
constexpr int kExtractFlags =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

std::string library_error(archive* handle, std::string_view what) {
  const char* detail = archive_error_string(handle);
  return "the update archive " + std::string(what) + ": " +
         (detail != nullptr ? detail : "unknown error");
}

// An entry's path as a relative path with neither "." nor ".." components.
Result<fs::path> relative_entry_path(const char* name, std::string_view what) {
  if (name == nullptr || name[0] == '\0') {
    return failure("the update archive holds " + std::string(what) + " without a name");
  }
  const fs::path path(name);
  if (path.has_root_path()) {
    return failure("the update archive holds the absolute path " + std::string(name));
  }
  fs::path clean;
  for (const auto& part : path) {
    if (part == "..") {
      return failure("the update archive holds the path " + std::string(name) +
                     ", which leads out of its folder");
    }
    if (part != "." && !part.empty()) clean /= part;
  }
  if (clean.empty()) return fs::path(".");
  return clean;
}

class SafeExtraction {
 public:
  explicit SafeExtraction(fs::path root) : root_(std::move(root)) {}

  // Checks one entry and points its paths into the staging folder.
  Status admit(archive_entry* entry) {
    auto path = relative_entry_path(archive_entry_pathname(entry), "an entry");
    if (!path) return failure(std::move(path).error());
    if (auto inside = outside_symlinks(*path); !inside) return inside;

    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto target = relative_entry_path(hardlink, "a hard link target");
      if (!target) return failure(std::move(target).error());
      if (auto inside = outside_symlinks(*target, /*including_itself=*/true); !inside) {
        return inside;
      }
      archive_entry_set_hardlink(entry, (root_ / *target).c_str());
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
          break;
        case AE_IFLNK:
          if (auto kept = admit_symlink(*path, archive_entry_symlink(entry)); !kept) return kept;
          break;
        default:
          return failure("the update archive holds " + path->string() +
                         ", which is neither a file, a folder nor a link");
      }
    }
    archive_entry_set_pathname(entry, (root_ / *path).c_str());
    return {};
  }

 private:
  // A path through a link of the archive could land anywhere the link leads.
  Status outside_symlinks(const fs::path& path, bool including_itself = false) const {
    fs::path prefix;
    for (auto part = path.begin(); part != path.end(); ++part) {
      prefix /= *part;
      const bool last = std::next(part) == path.end();
      if ((!last || including_itself) && symlinks_.contains(prefix)) {
        return failure("the update archive holds " + path.string() +
                       ", which goes through the link " + prefix.string());
      }
    }
    return {};
  }

  Status admit_symlink(const fs::path& path, const char* target) {
    if (target == nullptr || target[0] == '\0') {
      return failure("the update archive holds the link " + path.string() + " without a target");
    }
    const fs::path destination(target);
    const fs::path resolved = (path.parent_path() / destination).lexically_normal();
    if (destination.has_root_path() || resolved.empty() || *resolved.begin() == "..") {
      return failure("the update archive holds the link " + path.string() + " to " + target +
                     ", which leads out of its folder");
    }
    symlinks_.insert(path);
    return {};
  }

  fs::path root_;
  std::set<fs::path> symlinks_;
};

// `ratio` times `archive_bytes`, or the largest number where that does not fit.
std::uint64_t ratio_cap(std::uint64_t archive_bytes, std::uint64_t ratio) {
  if (ratio != 0 && archive_bytes > std::numeric_limits<std::uint64_t>::max() / ratio) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return archive_bytes * ratio;
}

// Keeps count of what unpacking writes, against the limits and the archive's own size.
class UnpackBudget {
 public:
  UnpackBudget(const InstallLimits& limits, std::uint64_t archive_bytes)
      : limits_(limits), ratio_cap_(ratio_cap(archive_bytes, limits.max_unpacked_ratio)) {}

  // Counts one entry, and the size its header announces, before anything of it is written.
  Status start_entry(archive_entry* entry) {
    if (++entries_ > limits_.max_entries) {
      return failure("the update archive holds more than " + std::to_string(limits_.max_entries) +
                     " entries");
    }
    entry_end_ = 0;
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    return count_up_to(size > 0 ? static_cast<std::uint64_t>(size) : 0);
  }

  // Counts a block of the current entry's data, which ends `end` bytes into the file.
  Status count_up_to(std::uint64_t end) {
    entry_end_ = std::max(entry_end_, end);
    const std::uint64_t total = written_ + entry_end_;
    if (total < written_ || total > limits_.max_unpacked_bytes) {
      return failure("the update archive unpacks to more than " +
                     std::to_string(limits_.max_unpacked_bytes) + " bytes");
    }
    if (total > ratio_cap_) {
      return failure("the update archive unpacks to more than " +
                     std::to_string(limits_.max_unpacked_ratio) + " times its own size");
    }
    return {};
  }

  void finish_entry() { written_ += entry_end_; }

 private:
  InstallLimits limits_;
  std::uint64_t ratio_cap_;
  std::uint64_t entries_ = 0;
  std::uint64_t written_ = 0;    // by the entries before the current one
  std::uint64_t entry_end_ = 0;  // the current entry's size so far, holes included
};

// On the writing side libarchive reports a failed write (a full disk) as a mere warning, and
// then pads the file to its size; anything but ARCHIVE_OK there is a failed install.
Status copy_data(archive* reader, archive* writer, UnpackBudget& budget) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    if (read < ARCHIVE_WARN) return failure(library_error(reader, "cannot be read"));
    if (offset < 0) return failure("the update archive holds data at a negative offset");
    if (auto counted = budget.count_up_to(static_cast<std::uint64_t>(offset) + size); !counted) {
      return counted;
    }
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      return failure(library_error(writer, "cannot be unpacked"));
    }
  }
}

// As many links as path lookup follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

std::string leads_out(const fs::path& link) {
  return "the update archive holds the link " + link.string() + ", which leads out of its folder";
}

// Puts the components of `path` in front of those still to walk.
void walk_first(std::deque<fs::path>& parts, const fs::path& path) {
  std::vector<fs::path> components(path.begin(), path.end());
  parts.insert(parts.begin(), components.begin(), components.end());
}

// Walks the link at `link` (relative to `root`) as path lookup would, following the links it
// meets, and fails when any step leads above `root`. A component that does not exist is taken
// as a folder, which can only make the walk stricter than lookup.
Status walk_link_inside(const fs::path& root, const fs::path& link) {
  const fs::path parent = link.parent_path();
  std::vector<fs::path> folder(parent.begin(), parent.end());
  std::deque<fs::path> parts{link.filename()};
  int hops = 0;
  while (!parts.empty()) {
    const fs::path part = parts.front();
    parts.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (folder.empty()) return failure(leads_out(link));
      folder.pop_back();
      continue;
    }
    fs::path here = root;
    for (const auto& name : folder) here /= name;
    here /= part;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(here, error))) {
      folder.push_back(part);
      continue;
    }
    if (++hops > kMaxLinkHops) {
      return failure("the update archive holds the link " + link.string() + ", which loops");
    }
    const fs::path target = fs::read_symlink(here, error);
    if (error) return failure("the unpacked update cannot be checked: " + error.message());
    if (target.has_root_path()) return failure(leads_out(link));
    walk_first(parts, target);
  }
  return {};
}

}  // namespace

Status check_links_stay_inside(const fs::path& folder) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_symlink(error)) continue;
    if (auto inside = walk_link_inside(folder, it->path().lexically_relative(folder)); !inside) {
      return inside;
    }
  }
  if (error) return failure("the unpacked update cannot be checked: " + error.message());
  return {};
}

Status extract_archive_safely(std::span<const std::uint8_t> gzip_tar, const fs::path& folder,
                              const InstallLimits& limits) {
  std::error_code error;
  const fs::path root = fs::canonical(folder, error);
  if (error) return failure("the staging folder " + folder.string() + " is missing");

  ArchiveReader reader(archive_read_new());
  ArchiveWriter writer(archive_write_disk_new());
  if (!reader || !writer) return failure("the update archive cannot be opened: out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), kExtractFlags);
  if (archive_read_open_memory(reader.get(), gzip_tar.data(), gzip_tar.size()) != ARCHIVE_OK) {
    return failure(library_error(reader.get(), "is not a gzip-compressed tar"));
  }

  SafeExtraction extraction(root);
  UnpackBudget budget(limits, gzip_tar.size());
  archive_entry* entry = nullptr;
  while (true) {
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) return failure(library_error(reader.get(), "cannot be read"));
    if (auto admitted = extraction.admit(entry); !admitted) return admitted;
    if (auto counted = budget.start_entry(entry); !counted) return counted;
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return failure(library_error(writer.get(), "cannot be unpacked"));
    }
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get(), budget); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return failure(library_error(writer.get(), "cannot be unpacked"));
    }
    budget.finish_entry();
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return failure(library_error(writer.get(), "cannot be unpacked"));
  }
  return check_links_stay_inside(root);
}

}  // namespace platform
