// A child process for the settings store tests: it writes a store and then dies or exits in the
// way the test asks for.
//
//   settings_store_helper save-loop <folder>   saves a growing store until killed; writes one
//                                              byte to standard output after the first save
//   settings_store_helper exit-dirty <folder>  changes the store and returns from main at once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/settings_store/settings_store.h"

namespace {

constexpr std::chrono::hours kNoAutomaticSave{1};
constexpr std::size_t kLargestPayload = 400;

std::shared_ptr<platform::SettingsStore> open_store(const char* folder) {
  auto store = platform::open_settings_store(folder, "settings.json", kNoAutomaticSave);
  if (!store) {
    std::fprintf(stderr, "cannot open the store: %s\n", store.error().c_str());
    std::exit(3);
  }
  return *store;
}

// The count always equals the payload's length in every saved file, so a reader can tell a
// consistent snapshot from a mixed one.
int save_loop(const char* folder) {
  auto store = open_store(folder);
  nlohmann::json payload = store->get("payload").value_or(nlohmann::json::array());
  if (!payload.is_array()) payload = nlohmann::json::array();
  bool announced = false;
  for (;;) {
    if (payload.size() >= kLargestPayload) payload = nlohmann::json::array();
    payload.push_back("entry " + std::to_string(payload.size()) + std::string(32, 'x'));
    store->set("payload", payload);
    store->set("count", payload.size());
    if (auto saved = store->save(); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 2;
    }
    if (!announced) {
      announced = ::write(STDOUT_FILENO, "s", 1) == 1;
    }
  }
}

int exit_dirty(const char* folder) {
  open_store(folder)->set("server", "http://exit.example:8123");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const std::string_view mode = argv[1];
  if (mode == "save-loop") return save_loop(argv[2]);
  if (mode == "exit-dirty") return exit_dirty(argv[2]);
  return 64;
}
