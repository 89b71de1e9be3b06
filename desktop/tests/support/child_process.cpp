/*
 * Starts a program with fork and execve, with pipes on its standard input and output, and follows
 * it until it is reaped. The parent keeps one end of each pipe: lines are cut from a buffer filled
 * by poll and read, and the exit is found by polling waitpid. Whether the child has been reaped
 * decides if its process id may still be signalled.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumivale_test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> merged_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // The split is at the first "=", so "A=b=c" gives the name "A" and the value "b=c".
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into the strings themselves, so `texts` must outlive them unchanged. The
// closing null marks the end of the list for execve.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct Pipe {
  platform::UniqueFd read_end;
  platform::UniqueFd write_end;
};

Pipe make_pipe() {
  int ends[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of a
  // write end would hold back end of file. The copies dup2 makes in the child lack the flag and
  // survive execve.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1])};
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
  // Everything the child needs is built before fork: after it, only exec-safe calls.
  std::vector<std::string> arguments = options.argv;
  std::vector<std::string> environment = merged_environment(options.environment);
  std::vector<char*> argv = pointers_to(arguments);
  std::vector<char*> envp = pointers_to(environment);
  std::string folder = options.working_folder ? options.working_folder->string() : std::string();
  Pipe input = make_pipe();
  Pipe output = make_pipe();

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(input.read_end.get(), STDIN_FILENO);
    ::dup2(output.write_end.get(), STDOUT_FILENO);
    // _exit skips the exit handlers and stream buffers copied from the parent. Code 126 reports a
    // failed folder change, 127 a failed execve.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  input_ = std::move(input.write_end);
  output_ = std::move(output.read_end);
}

ChildProcess::~ChildProcess() {
  // A moved-from object holds -1, and kill with -1 would signal every process it may reach.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto give_up_at = Clock::now() + timeout;
  for (;;) {
    // Buffered lines are served before the time is checked, so one chunk "a\nb\n" answers two
    // calls, the second without reading, even after end of file.
    if (auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up_at - Clock::now());
    if (left.count() <= 0 || !output_) return std::nullopt;
    pollfd watched{output_.get(), POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    // An interrupted poll goes round again with only the time that is left.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t count = ::read(output_.get(), chunk, sizeof chunk);
    if (count <= 0) {
      output_.reset();
      return std::nullopt;
    }
    buffered_.append(chunk, static_cast<std::size_t>(count));
  }
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  auto give_up_at = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // An exit code of 3 gives 3; an end by SIGKILL, signal 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= give_up_at) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::send_signal(int signal) {
  // Once reaped, the process id may belong to another process.
  if (!reaped_) ::kill(pid_, signal);
}

std::string unique_name(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  // The process id separates concurrent processes and the counter separates calls within one.
  return std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
         "-" + std::to_string(random() % 1000000);
}

}  // namespace lumivale_test
