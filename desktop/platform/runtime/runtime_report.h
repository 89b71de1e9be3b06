#pragma once

// Diagnostics of the task runtime for failures that have nobody left to answer to.

#include <exception>
#include <string>
#include <string_view>

namespace platform::runtime_detail {

// The text of the exception in flight, for error values and diagnostics.
std::string describe_exception(const std::exception_ptr& exception);

// Writes "[lumivale] runtime: <what>: <detail>" as one line on standard error.
void report(std::string_view what, std::string_view detail);

}  // namespace platform::runtime_detail
