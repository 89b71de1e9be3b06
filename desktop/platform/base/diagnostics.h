#pragma once

// The one way the program and the layer tell a person about a failure that has nobody left to
// answer to: a line on standard error.

#include <string_view>

namespace platform {

// Writes the line and a line feed to standard error. Lines written at the same time from several
// threads never interleave, however long they are and however the write is cut short.
void write_diagnostic(std::string_view line);

}  // namespace platform
