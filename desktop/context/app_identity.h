#pragma once

#include <string_view>

// The program's names, fixed when it is built.
inline constexpr std::string_view kProductName = "Lumivale";
// The version is a build setting (LUMIVALE_VERSION), so that a test can build a newer release.
inline constexpr std::string_view kVersionText = LUMIVALE_VERSION_TEXT;
// The bundle identifier, and the program's identity for the shell and its components (its data
// folder, its single-instance name).
inline constexpr std::string_view kIdentifier = "io.lumivale.desktop";
