#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The user's preferred interface languages, most preferred first, in BCP 47 form ("pt-BR"), read
// from LANGUAGE, LC_ALL, LC_MESSAGES and LANG in the order GLib gives them. The "C" and "POSIX"
// locales name no language. Read anew at every call.
std::vector<std::string> preferred_languages();

// "pt_BR.UTF-8" gives "pt-BR", "sr_RS@latin" gives "sr-RS"; "C" and "POSIX" give "".
std::string bcp47_from_locale_name(std::string_view locale_name);

}  // namespace platform
