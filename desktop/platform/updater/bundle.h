#pragma once

// The folder an update replaces, and whether it may. Only a bundle that `cmake --install` made
// is replaced: the marker lumivale-bundle.json at its top, the program at bin/lumivale, nothing
// else beside them, a folder the user can write, and no package manager's folder. Anything else
// (a build folder, a program copied into ~/.local/bin, /usr) is refused before it is touched.

#include <filesystem>
#include <string_view>

#include "platform/base/result.h"

namespace platform {

inline constexpr std::string_view kBundleMarker = "lumivale-bundle.json";

// The bundle that the program at `executable` comes from: the folder above its bin/ folder.
// Not a bin/ folder gives the executable's own folder, which check_updatable_bundle refuses.
std::filesystem::path bundle_folder_of(const std::filesystem::path& executable);

// Nothing when an update may replace `folder`; otherwise a text for the user that says why not.
Status check_updatable_bundle(const std::filesystem::path& folder);

}  // namespace platform
