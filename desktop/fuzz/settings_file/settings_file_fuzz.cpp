// Any bytes as the settings file: the store's reading of the file, the program's reading of
// "server", "size" and "opacity" from the store, and the store's saving of what it read. A file
// that is not a JSON object reads as an empty store; one that is keeps every member, and saving
// it gives a file that reads back as the same values.

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "fuzz/fuzz_support.h"
#include "platform/settings_store/internal/store_file.h"
#include "platform/settings_store/settings_store.h"
#include "server_address.h"
#include "settings_file.h"

namespace {

using nlohmann::json;

struct Fixture {
  // One store for every input: the registry keeps each store it opens for the whole process.
  // It saves only when asked to.
  std::shared_ptr<platform::SettingsStore> store =
      platform::open_settings_store(lumivale_fuzz::scratch_folder(), "settings.json",
                                    std::chrono::hours(24))
          .value();
  std::set<std::string> keys;  // those the store holds now
};

Fixture& fixture() {
  static Fixture* made = new Fixture;
  return *made;
}

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good(), "the input cannot be written to " + file.string());
}

bool has_non_finite_number(const json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& member : value) {
      if (has_non_finite_number(member)) return true;
    }
  }
  return false;
}

// The store holds exactly the members of `values`.
void load_into_store(Fixture& fixture, const json& values) {
  for (const auto& key : fixture.keys) {
    if (!values.contains(key)) fixture.store->remove(key);
  }
  fixture.keys.clear();
  for (const auto& [key, value] : values.items()) {
    fixture.store->set(key, value);
    fixture.keys.insert(key);
  }
}

void check_program_values(const platform::SettingsStore& store, const json& values) {
  const auto server = stored_server(store);
  const auto found_server = values.find("server");
  if (found_server != values.end() && found_server->is_string()) {
    const auto expected = normalize_server_address(found_server->get<std::string>());
    FUZZ_CHECK(server.has_value() == expected.has_value(), found_server->dump());
    if (server) FUZZ_CHECK(server->href() == expected->href(), found_server->dump());
  } else {
    FUZZ_CHECK(!server, "a server from something that is no text");
  }

  const WindowSize size = stored_size(store);
  FUZZ_CHECK(size == WindowSize::Compact || size == WindowSize::Wide, "no size at all");
  const auto found_size = values.find("size");
  const WindowSize expected_size =
      found_size == values.end() ? WindowSize::Compact
                                 : window_size_from_json(*found_size).value_or(WindowSize::Compact);
  FUZZ_CHECK(size == expected_size, found_size == values.end() ? "" : found_size->dump());

  const double opacity = stored_opacity(store);
  FUZZ_CHECK(std::isfinite(opacity) && opacity >= kMinimumOpacity && opacity <= kMaximumOpacity,
             std::to_string(opacity));
  const auto found_opacity = values.find("opacity");
  if (found_opacity != values.end() && found_opacity->is_number()) {
    const double given = found_opacity->get<double>();
    if (given >= kMinimumOpacity && given <= kMaximumOpacity) {
      FUZZ_CHECK(opacity == given, found_opacity->dump());
    }
  } else {
    FUZZ_CHECK(opacity == kMaximumOpacity, "an opacity from something that is no number");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& state = fixture();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto input_file = lumivale_fuzz::scratch_folder() / "input.json";
  write_file(input_file, text);

  const auto read = platform::read_store_file(input_file);
  const json& values = read.values;
  FUZZ_CHECK(values.is_object(), "the file does not read as an object");
  // A file that loads reads as exactly what it holds; one that does not is an empty store.
  const json direct = json::parse(text, nullptr, false);
  const bool loads = !direct.is_discarded() && direct.is_object();
  if (!read.unloaded) FUZZ_CHECK(loads && values == direct, "the file reads as " + values.dump());
  if (read.unloaded) FUZZ_CHECK(values == json::object(), "an unloaded file reads as values");

  load_into_store(state, values);
  check_program_values(*state.store, values);

  // Saving writes what was read, and the saved file reads back as the same values. JSON has no
  // spelling for infinity: such a number is written as null.
  FUZZ_CHECK(state.store->save().has_value(), "the store cannot be saved");
  const json saved = platform::read_store_file(state.store->file()).values;
  if (!has_non_finite_number(values)) {
    FUZZ_CHECK(saved == values, "saved as " + saved.dump() + ", read as " + values.dump());
  }
  return 0;
}
