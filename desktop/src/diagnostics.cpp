/*
 * Writes a line to standard error straight through the system call, going on after partial writes
 * and interruptions and giving up silently on other errors.
 */
#include "diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

void print_diagnostic(std::string_view line) {
  std::string whole(line);
  // Joined to the text first, so both go out in the same call.
  whole += '\n';
  const char* next = whole.data();
  size_t left = whole.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    next += written;
    left -= static_cast<size_t>(written);
  }
}
