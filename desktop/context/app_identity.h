#pragma once

#include <string_view>

// The program's names, fixed when it is built.
inline constexpr std::string_view kProductName = "Lumivale";
inline constexpr std::string_view kVersionText = "0.1.2";
// The bundle identifier, and the program's identity for the shell and its components (its data
// folder, its single-instance name).
inline constexpr std::string_view kIdentifier = "io.lumivale.desktop";
