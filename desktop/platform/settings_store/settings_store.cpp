#include "platform/settings_store/settings_store.h"

#include <algorithm>
#include <cstdlib>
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

json read_store_file(const std::filesystem::path& file) {
  auto content = read_whole_file(file);
  if (!content) return json::object();
  json parsed = json::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return json::object();
  return parsed;
}

namespace {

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

SettingsStore::SettingsStore(OpenKey, std::filesystem::path file, nlohmann::json values,
                             std::chrono::milliseconds auto_save_delay, DebounceTimer& timer)
    : file_(std::move(file)),
      auto_save_delay_(auto_save_delay),
      timer_(timer),
      values_(std::move(values)) {}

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
