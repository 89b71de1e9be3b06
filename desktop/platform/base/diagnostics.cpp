#include "platform/base/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {
namespace {

// Constant-initialised and never destroyed in effect, so that a line can be written from any
// thread at any moment of the process, also while static objects are torn down.
constinit std::mutex diagnostic_lock;

// Gives up on a failure other than an interruption: there is nowhere left to report it.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void write_diagnostic(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  // A pipe takes a long line in pieces: the lock keeps another thread's line from landing between
  // two of them.
  std::lock_guard lock(diagnostic_lock);
  write_all(STDERR_FILENO, whole);
}

void exit_fatally(std::string_view why, int exit_code) {
  write_diagnostic(why);
  // _Exit, not exit: exit would run static destructors and exit handlers while other threads
  // still use what they tear down.
  std::_Exit(exit_code);
}

}  // namespace platform
