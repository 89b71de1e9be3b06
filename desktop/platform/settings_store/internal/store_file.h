#pragma once

#include <filesystem>

#include "platform/settings_store/settings_store.h"

namespace platform {

// The values that a store's file holds, as the first opening of the file reads them, or why a
// file that is there did not load (then the values are an empty object): unreadable, not a JSON
// object, or nested deeper than the writer may be asked to go. A missing file is an empty store.
StoreFile read_store_file(const std::filesystem::path& file);

}  // namespace platform
