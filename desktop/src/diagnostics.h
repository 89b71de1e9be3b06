#pragma once

#include <string_view>

// Writes one line and a line feed to standard error in a single write, so that lines from
// different threads never interleave.
void print_diagnostic(std::string_view line);
