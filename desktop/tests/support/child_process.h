#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/unique_fd.h"

namespace lumivale_test {

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is the program to run
  // Changes to this process's environment; an absent value unsets the variable.
  std::map<std::string, std::optional<std::string>> environment;
  std::optional<std::filesystem::path> working_folder;
};

// A real child process with its standard input and output on pipes. Killed and reaped when
// the object goes, so a failing test leaves nothing behind.
class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options);
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        reaped_(other.reaped_),
        input_(std::move(other.input_)),
        output_(std::move(other.output_)),
        buffered_(std::move(other.buffered_)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The next line of standard output without its line feed; nothing on end of file or timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // The exit code, or 128 + the signal that ended it; nothing when it still runs at the timeout.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  void close_input() { input_.reset(); }
  void send_signal(int signal);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  platform::UniqueFd input_;
  platform::UniqueFd output_;
  std::string buffered_;
};

// A name no other test run uses at the same time.
std::string unique_name(std::string_view prefix);

}  // namespace lumivale_test
