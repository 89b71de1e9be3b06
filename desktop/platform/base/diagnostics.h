#pragma once

// The one way the program and the layer tell a person about a failure that has nobody left to
// answer to: a line on standard error, and, when the program cannot go on, the end of it.

#include <string_view>

namespace platform {

// Writes the line and a line feed to standard error. Lines written at the same time from several
// threads never interleave, however long they are and however the write is cut short.
void write_diagnostic(std::string_view line);

// The exit code for a fault in the program itself, such as looking up something that the code
// never registered: EX_SOFTWARE of sysexits.h.
inline constexpr int kProgrammingErrorExit = 70;

// Writes why as a diagnostic line, then ends the process at once with the exit code.
[[noreturn]] void exit_fatally(std::string_view why, int exit_code);

}  // namespace platform
