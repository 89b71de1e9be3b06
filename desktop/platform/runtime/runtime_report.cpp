/*
 * Failure text is found by rethrowing the captured exception and catching it by type, so the
 * pointer handed in must not be null; finished lines go out through write_diagnostic.
 */
#include "platform/runtime/runtime_report.h"

#include "platform/base/diagnostics.h"

namespace platform::runtime_detail {

std::string describe_exception(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& error) {
    const std::string text = error.what();
    return text.empty() ? "an exception without a message" : text;
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

void report(std::string_view what, std::string_view detail) {
  std::string line = "[lumivale] runtime: ";
  line.append(what).append(": ").append(detail);
  write_diagnostic(line);
}

}  // namespace platform::runtime_detail
