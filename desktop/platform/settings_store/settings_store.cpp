#include "platform/settings_store/settings_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/base/whole_file.h"
#include "platform/settings_store/internal/debounce_timer.h"
#include "platform/settings_store/internal/store_file.h"

namespace platform {

using nlohmann::json;

// Deeper values would reach the writer, which recurses once for every level: a file of a few
// hundred kilobytes could crash every later save, or make a file of hundreds of megabytes.
constexpr int kMaximumDepth = 64;

Result<json> parse_store(const std::string& content) {
  bool too_deep = false;
  const json::parser_callback_t limit_depth = [&](int depth, json::parse_event_t event, json&) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= kMaximumDepth) too_deep = true;
    return !too_deep;
  };
  json parsed = json::parse(content, limit_depth, /*allow_exceptions=*/false);
  if (too_deep) {
    return failure("values nested deeper than " + std::to_string(kMaximumDepth) + " levels");
  }
  if (parsed.is_discarded()) return failure("not JSON in UTF-8");
  if (!parsed.is_object()) return failure("not a JSON object");
  return parsed;
}

// The values of the file, or why a file that is there did not load. A missing file is an empty
// store.
StoreFile read_store_file(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT) return {json::object(), std::nullopt};
  auto content = read_whole_file(file);
  if (!content) return {json::object(), content.error()};
  auto parsed = parse_store(*content);
  if (!parsed) return {json::object(), parsed.error()};
  return {std::move(*parsed), std::nullopt};
}

namespace {

std::string utc_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Moves the file that did not load to "<name>.unreadable-<UTC time>" beside it, never over an
// earlier one, and answers where it went.
Result<std::filesystem::path> set_aside(const std::filesystem::path& file) {
  const std::string base = file.string() + ".unreadable-" + utc_timestamp();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return std::filesystem::path(aside);
    }
    if (errno != EEXIST) {
      return failure("cannot move " + file.string() + " aside: " + std::strerror(errno));
    }
  }
  return failure("cannot move " + file.string() + " aside: too many earlier copies");
}

bool is_folder(const std::filesystem::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Status check_file_name(std::string_view name) {
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find('/') == std::string_view::npos &&
                     name.find('\0') == std::string_view::npos;
  if (!plain)
    return failure("not a plain file name for a settings file: \"" + std::string(name) + "\"");
  return {};
}

// Two spellings of one folder must find the same store.
std::filesystem::path normalized_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) return folder.lexically_normal();
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  if (error) return absolute.lexically_normal();
  return canonical;
}

}  // namespace

// The open stores of the process, and the timer that saves them.
class SettingsRegistry {
 public:
  static SettingsRegistry& instance();

  Result<std::shared_ptr<SettingsStore>> open(const std::filesystem::path& file,
                                              std::chrono::milliseconds auto_save_delay);
  std::vector<std::shared_ptr<SettingsStore>> stores();
  void shut_down();

 private:
  SettingsRegistry() = default;

  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> stores_;
  DebounceTimer timer_;
};

SettingsRegistry& SettingsRegistry::instance() {
  // Never destroyed: other threads and late static destructors may still touch stores while the
  // process exits. The exit handler stops the timer and saves what is pending instead.
  static SettingsRegistry& registry = []() -> SettingsRegistry& {
    SettingsRegistry& created = *new SettingsRegistry;
    std::atexit([] { SettingsRegistry::instance().shut_down(); });
    return created;
  }();
  return registry;
}

Result<std::shared_ptr<SettingsStore>> SettingsRegistry::open(
    const std::filesystem::path& file, std::chrono::milliseconds auto_save_delay) {
  std::lock_guard lock(mutex_);
  if (auto found = stores_.find(file); found != stores_.end()) return found->second;
  remove_abandoned_temporaries(file);
  auto store = std::make_shared<SettingsStore>(SettingsStore::OpenKey{}, file,
                                               read_store_file(file), auto_save_delay, timer_);
  stores_.emplace(file, store);
  return store;
}

std::vector<std::shared_ptr<SettingsStore>> SettingsRegistry::stores() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<SettingsStore>> all;
  for (const auto& [file, store] : stores_) all.push_back(store);
  return all;
}

void SettingsRegistry::shut_down() {
  // After this, each change is saved at once (the store sees that scheduling fails).
  timer_.stop();
  if (auto saved = save_all_settings_stores(); !saved) {
    write_diagnostic("[lumivale] settings not saved at exit: " + saved.error());
  }
}

SettingsStore::SettingsStore(OpenKey, std::filesystem::path file, StoreFile read,
                             std::chrono::milliseconds auto_save_delay, DebounceTimer& timer)
    : file_(std::move(file)),
      auto_save_delay_(auto_save_delay),
      timer_(timer),
      values_(std::move(read.values)),
      unloaded_(std::move(read.unloaded)) {}

std::optional<nlohmann::json> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(values_mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

void SettingsStore::set(std::string_view key, nlohmann::json value) {
  {
    std::lock_guard lock(values_mutex_);
    values_[std::string(key)] = std::move(value);
    ++change_count_;
  }
  changed();
}

bool SettingsStore::remove(std::string_view key) {
  {
    std::lock_guard lock(values_mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return false;
    values_.erase(found);
    ++change_count_;
  }
  changed();
  return true;
}

bool SettingsStore::has_unsaved_changes() const {
  std::lock_guard lock(values_mutex_);
  return change_count_ != saved_change_count_;
}

Status SettingsStore::save() {
  std::lock_guard write_lock(write_mutex_);
  return write_snapshot();
}

Status SettingsStore::save_if_changed() {
  // Checked under the write lock: a save that finished while this one waited may have written
  // every change already.
  std::lock_guard write_lock(write_mutex_);
  if (!has_unsaved_changes()) return {};
  return write_snapshot();
}

Status SettingsStore::write_snapshot() {
  std::string text;
  std::uint64_t snapshot_count = 0;
  {
    std::lock_guard lock(values_mutex_);
    // Replacing bad UTF-8 keeps a save from failing over one malformed text.
    text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    snapshot_count = change_count_;
  }
  if (auto kept = keep_unloaded_file(); !kept) return kept;
  if (is_folder(file_)) {
    return failure("cannot save settings to " + file_.string() +
                   ": a folder is in the way; move it elsewhere so that the settings can be saved");
  }
  if (auto written = replace_file_atomically(file_, text); !written) {
    return failure("cannot save settings to " + file_.string() + ": " + written.error());
  }
  {
    std::lock_guard lock(values_mutex_);
    saved_change_count_ = std::max(saved_change_count_, snapshot_count);
  }
  ++completed_saves_;
  return {};
}

Status SettingsStore::keep_unloaded_file() {
  if (!unloaded_) return {};
  // A folder is not ours to move; the save that follows says so.
  if (::access(file_.c_str(), F_OK) != 0 && errno == ENOENT) {
    unloaded_.reset();
    return {};
  }
  if (is_folder(file_)) return {};
  auto aside = set_aside(file_);
  if (!aside) return failure("cannot save settings to " + file_.string() + ": " + aside.error());
  write_diagnostic("[lumivale] " + file_.string() + " did not load (" + *unloaded_ +
                   "); kept it as " + aside->string());
  unloaded_.reset();
  return {};
}

void SettingsStore::changed() {
  auto when = DebounceTimer::Clock::now() + auto_save_delay_;
  if (!timer_.schedule(this, when, [this] { save_in_background(); })) save_in_background();
}

void SettingsStore::save_in_background() {
  if (auto saved = save_if_changed(); !saved)
    write_diagnostic("[lumivale] settings not saved: " + saved.error());
}

Result<std::shared_ptr<SettingsStore>> open_settings_store(
    const std::filesystem::path& folder, std::string_view file_name,
    std::chrono::milliseconds auto_save_delay) {
  if (auto checked = check_file_name(file_name); !checked)
    return failure(std::move(checked).error());
  if (folder.empty()) return failure("no folder given for the settings file");
  return SettingsRegistry::instance().open(normalized_folder(folder) / std::string(file_name),
                                           auto_save_delay);
}

Status save_all_settings_stores() {
  Status first_failure;
  for (const auto& store : SettingsRegistry::instance().stores()) {
    if (auto saved = store->save_if_changed(); !saved && first_failure) first_failure = saved;
  }
  return first_failure;
}

}  // namespace platform
