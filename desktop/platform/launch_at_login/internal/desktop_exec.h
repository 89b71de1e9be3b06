#pragma once

// The command line of a desktop entry's Exec key, at the quoting level (before the key-file
// escapes of backslashes and line breaks, which the key-file writer and reader apply).

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace platform {

// One argument as it must appear in Exec: "%" doubled, and the whole argument in double quotes
// with '"', '`', '$' and '\' escaped when it holds any character the format reserves.
std::string quote_exec_argument(std::string_view argument);

// The arguments of an Exec command line with the quoting undone and "%%" turned back into "%";
// other field codes such as "%u" stay as they are. Fails on an unterminated quote or an escape
// that the format does not allow.
Result<std::vector<std::string>> split_exec_line(std::string_view command_line);

}  // namespace platform
