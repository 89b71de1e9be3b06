// Update archives unpacked into a folder of a sandbox. The input is a tar archive, which the
// target compresses with gzip, or, when it begins with gzip's magic bytes, the compressed archive
// itself. Whatever the archive holds, nothing may be written outside the folder: the sandbox
// around it stays as it was, so does every path outside the folder that the archive names, and
// on success no link in the folder leads out of it.
//
// A broken extraction could write anywhere, so the target runs only where the file system's root
// is read-only (scripts/fuzz and the suite run it under bubblewrap, with a private /tmp); a write
// that the read-only root stopped shows as a failure that names it.

#include <archive.h>
#include <archive_entry.h>
#include <sys/statvfs.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/updater/internal/update_install.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCanaryText = "the sandbox's own file";

struct Sandbox {
  fs::path box = lumivale_fuzz::scratch_folder() / "box";
  fs::path folder = box / "inside";
  fs::path canary = box / "canary";
  fs::path canary_folder = box / "canary-folder";

  Sandbox() {
    struct statvfs root {};
    FUZZ_CHECK(::statvfs("/", &root) == 0 && (root.f_flag & ST_RDONLY) != 0,
               "archives are unpacked only in a sandbox whose root is read-only; run this under "
               "bubblewrap as scripts/fuzz does");
    fs::create_directories(canary_folder);
    std::ofstream(canary) << kCanaryText;
    std::ofstream(canary_folder / "file") << kCanaryText;
  }
};

Sandbox& sandbox() {
  static Sandbox* made = new Sandbox;
  return *made;
}

std::string contents_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void empty_folder(const fs::path& folder) {
  std::error_code error;
  // Unpacked folders may lack the owner's permissions; give them back so removal reaches inside.
  for (auto entry = fs::recursive_directory_iterator(folder, error);
       !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    if (entry->is_directory(error) && !entry->is_symlink(error)) {
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(folder, error);
  fs::create_directories(folder);
}

std::vector<std::uint8_t> gzip(std::string_view tar) {
  z_stream stream{};
  FUZZ_CHECK(deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK, "zlib");
  std::vector<std::uint8_t> out(deflateBound(&stream, tar.size()) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(tar.data()));
  stream.avail_in = static_cast<uInt>(tar.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END, "zlib");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The paths that the archive's headers name, as far as they can be read: those of entries and
// hard links, and the targets of links.
struct Names {
  std::vector<std::string> entries;
  std::vector<std::string> link_targets;
};

Names named_paths(std::span<const std::uint8_t> archive_bytes) {
  Names names;
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) !=
      ARCHIVE_OK) {
    return names;
  }
  archive_entry* entry = nullptr;
  while (names.entries.size() < 4096 &&
         archive_read_next_header(reader.get(), &entry) >= ARCHIVE_WARN) {
    for (const char* name : {archive_entry_pathname(entry), archive_entry_hardlink(entry)}) {
      if (name != nullptr) names.entries.emplace_back(name);
    }
    if (const char* target = archive_entry_symlink(entry)) names.link_targets.emplace_back(target);
  }
  return names;
}

bool leads_outside(const fs::path& name) {
  if (name.has_root_path()) return true;
  for (const auto& part : name) {
    if (part == "..") return true;
  }
  return false;
}

// What a path outside the folder is now: missing, or its type, size and contents' beginning.
std::string state_of(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) return "missing";
  std::string state = std::to_string(static_cast<int>(status.type()));
  if (fs::is_regular_file(status)) {
    state +=
        " " + std::to_string(fs::file_size(path, error)) + " " + contents_of(path).substr(0, 64);
  }
  return state;
}

// Where the archive's outward names would land, with the state each has before unpacking.
std::vector<std::pair<fs::path, std::string>> outside_places(const Names& names,
                                                             const fs::path& folder) {
  std::vector<std::string> all = names.entries;
  all.insert(all.end(), names.link_targets.begin(), names.link_targets.end());
  std::vector<std::pair<fs::path, std::string>> places;
  for (const auto& name : all) {
    const fs::path path(name);
    if (!leads_outside(path)) continue;
    const fs::path place =
        path.has_root_path() ? path.lexically_normal() : (folder / path).lexically_normal();
    // The folder itself and what is in it may change.
    const auto relative = place.lexically_relative(folder);
    if (!relative.empty() && *relative.begin() != "..") continue;
    places.emplace_back(place, state_of(place));
    if (places.size() >= 256) break;
  }
  return places;
}

void check_sandbox(const Sandbox& box, const std::string& what) {
  std::set<std::string> entries;
  for (const auto& entry : fs::directory_iterator(box.box)) {
    entries.insert(entry.path().filename().string());
  }
  FUZZ_CHECK((entries == std::set<std::string>{"inside", "canary", "canary-folder"}),
             what + ": the sandbox changed");
  FUZZ_CHECK(
      fs::is_regular_file(fs::symlink_status(box.canary)) && contents_of(box.canary) == kCanaryText,
      what + ": the sandbox's file changed");
  std::size_t in_canary_folder = 0;
  for (const auto& entry : fs::directory_iterator(box.canary_folder)) {
    (void)entry;
    ++in_canary_folder;
  }
  FUZZ_CHECK(in_canary_folder == 1 && contents_of(box.canary_folder / "file") == kCanaryText,
             what + ": the folder beside it changed");
}

// After a successful unpacking, every link in the folder leads to a place in it.
void check_links(const fs::path& folder, const std::string& what) {
  std::error_code error;
  const fs::path root = fs::canonical(folder);
  for (auto entry = fs::recursive_directory_iterator(folder, error);
       !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    if (!entry->is_symlink(error)) continue;
    const fs::path target = fs::weakly_canonical(entry->path(), error);
    FUZZ_CHECK(!error, what + ": the link " + entry->path().string() + " cannot be followed");
    const auto relative = target.lexically_relative(root);
    FUZZ_CHECK(!relative.empty() && *relative.begin() != "..",
               what + ": the link " + entry->path().string() + " leads to " + target.string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sandbox& box = sandbox();
  empty_folder(box.folder);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool compressed = input.starts_with("\x1f\x8b");
  const std::vector<std::uint8_t> archive_bytes =
      compressed ? std::vector<std::uint8_t>(data, data + size) : gzip(input);

  const auto names = named_paths(archive_bytes);
  const auto places = outside_places(names, box.folder);
  platform::InstallLimits limits;
  limits.max_unpacked_bytes = 8u << 20;
  limits.max_entries = 2000;
  const auto extracted = platform::extract_archive_safely(archive_bytes, box.folder, limits);
  const std::string what = extracted ? "unpacked" : "refused (" + extracted.error() + ")";

  check_sandbox(box, what);
  for (const auto& [place, before] : places) {
    FUZZ_CHECK(state_of(place) == before, what + ": " + place.string() + " changed");
  }
  if (!extracted) {
    FUZZ_CHECK(extracted.error().find("Read-only file system") == std::string::npos,
               what + ": it tried to write outside the folder");
    return 0;
  }
  // Entries and hard links must not be named outward at all; a link's target may climb, as long
  // as it stays in the folder.
  for (const auto& name : names.entries) {
    FUZZ_CHECK(!leads_outside(name), what + " with the entry " + name);
  }
  check_links(box.folder, what);
  return 0;
}
