#pragma once

#include <string_view>

#include "platform/base/result.h"

namespace platform {

// An identifier names the program's own files and folders ("<identifier>.desktop",
// "<identifier>/instance.sock"), so it must be one harmless path component: 1 to 128 ASCII
// letters, digits, '.', '_' or '-', starting with a letter or digit.
Status check_app_identifier(std::string_view identifier);

}  // namespace platform
