#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace platform {

// The values that a store's file holds, as the first opening of the file reads them: a missing
// or unreadable file, or one that does not hold a JSON object, gives an empty object.
nlohmann::json read_store_file(const std::filesystem::path& file);

}  // namespace platform
