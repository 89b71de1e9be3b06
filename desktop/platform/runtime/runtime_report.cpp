#include "platform/runtime/runtime_report.h"

#include <unistd.h>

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
  line.append(what).append(": ").append(detail).push_back('\n');
  // One write keeps the line whole when several threads report at once.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace platform::runtime_detail
