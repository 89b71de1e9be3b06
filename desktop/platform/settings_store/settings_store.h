#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/data_folder.h"
#include "platform/base/result.h"

namespace platform {

class DebounceTimer;

// What the first opening found in a store's file: its values, and why a file that is there did
// not load.
struct StoreFile {
  nlohmann::json values;
  std::optional<std::string> unloaded;
};

// A key-value store of JSON values kept in one file. There is one store per file in the process,
// shared by everyone who opens that file; see open_settings_store. Every member may be called
// from any thread.
//
// The file holds the whole store as one JSON object, two-space indented, one member per line,
// with no line feed after the closing brace. Keys the program does not know are kept and written
// back as they were read.
class SettingsStore {
 public:
  // Only open_settings_store makes stores, so that each file has exactly one.
  class OpenKey {
    OpenKey() = default;
    friend class SettingsRegistry;
  };

  SettingsStore(OpenKey, std::filesystem::path file, StoreFile read,
                std::chrono::milliseconds auto_save_delay, DebounceTimer& timer);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // A copy of the value under `key`, or nothing when the key is absent.
  std::optional<nlohmann::json> get(std::string_view key) const;

  // Changes the store in memory; the file follows auto_save_delay after the last change.
  void set(std::string_view key, nlohmann::json value);
  // Returns whether the key was there.
  bool remove(std::string_view key);

  // Writes the whole store to its file now, whether or not it changed.
  Status save();
  // Writes the store only when it holds changes that are not in the file yet.
  Status save_if_changed();

  const std::filesystem::path& file() const { return file_; }
  std::chrono::milliseconds auto_save_delay() const { return auto_save_delay_; }
  bool has_unsaved_changes() const;
  // How many times the file has been written; lets tests observe automatic saves.
  std::uint64_t completed_saves() const { return completed_saves_.load(); }

 private:
  void changed();
  // Need write_mutex_ held.
  Status write_snapshot();
  Status keep_unloaded_file();
  void save_in_background();

  const std::filesystem::path file_;
  const std::chrono::milliseconds auto_save_delay_;
  DebounceTimer& timer_;

  // Guards the values and the change counters; held only to copy or change them.
  mutable std::mutex values_mutex_;
  nlohmann::json values_;
  std::uint64_t change_count_ = 0;
  std::uint64_t saved_change_count_ = 0;

  // Keeps file writes of this store in order, so that an older snapshot never lands last.
  std::mutex write_mutex_;
  // Why the file did not load, until the first save has moved it aside (write_mutex_).
  std::optional<std::string> unloaded_;
  std::atomic<std::uint64_t> completed_saves_{0};
};

// Opens the store of `folder`/`file_name`. The first opening of a file reads it; later openings
// of the same file return the same store (with the delay of the first opening) and do not read
// the file again. A missing or unreadable file, or one that does not hold a JSON object of at most
// 64 levels, gives an empty store. Before its first save replaces a file that was there but did
// not load, the file is moved aside to "<name>.unreadable-<UTC time>" (a line on standard error
// names it), so that nothing of it is lost; a folder in the file's place makes the saves fail.
// The folder need not exist: saving creates it.
// Fails when `file_name` is not a plain file name or `folder` is empty.
Result<std::shared_ptr<SettingsStore>> open_settings_store(
    const std::filesystem::path& folder, std::string_view file_name,
    std::chrono::milliseconds auto_save_delay);

// Saves every open store that holds unsaved changes; the shell calls it when the program exits.
// Stores are also saved when the process ends normally (through exit or a return from main)
// without this call. Returns the first failure, after trying every store.
Status save_all_settings_stores();

}  // namespace platform
