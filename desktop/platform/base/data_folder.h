#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// The per-user folder that holds the program's own files: `$XDG_DATA_HOME/<identifier>` when
// XDG_DATA_HOME is an absolute path, otherwise `<home>/.local/share/<identifier>`, where the home
// folder is $HOME or, when that is unset or relative, the user's entry in the password database.
// The folder is not created here; whoever writes into it creates it.
std::filesystem::path data_folder(std::string_view identifier);

}  // namespace platform
