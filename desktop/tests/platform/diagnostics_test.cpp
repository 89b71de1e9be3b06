#include "platform/base/diagnostics.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/unique_fd.h"
#include "tests/support/waiting.h"

namespace platform {
namespace {

using ::platform::testing::EventCount;
using ::platform::testing::kPatience;

// The smallest pipe the kernel makes (one page): any longer line goes through it in pieces.
constexpr int kSmallPipe = 4096;

// Points standard error at a small pipe until restore(); the reader gets end of file after it.
class StderrIntoPipe {
 public:
  StderrIntoPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_end_.reset(ends[0]);
    UniqueFd write_end(ends[1]);
    ::fcntl(write_end.get(), F_SETPIPE_SZ, kSmallPipe);
    capacity_ = ::fcntl(write_end.get(), F_GETPIPE_SZ);
    saved_.reset(::dup(STDERR_FILENO));
    if (saved_ && ::dup2(write_end.get(), STDERR_FILENO) == STDERR_FILENO) redirected_ = true;
  }
  StderrIntoPipe(const StderrIntoPipe&) = delete;
  StderrIntoPipe& operator=(const StderrIntoPipe&) = delete;
  ~StderrIntoPipe() { restore(); }

  bool redirected() const { return redirected_; }
  int read_end() const { return read_end_.get(); }
  int capacity() const { return capacity_; }

  void restore() {
    if (redirected_) ::dup2(saved_.get(), STDERR_FILENO);
    redirected_ = false;
  }

 private:
  UniqueFd read_end_;
  UniqueFd saved_;
  int capacity_ = 0;
  bool redirected_ = false;
};

std::string read_to_end(int fd) {
  std::string text;
  char chunk[kSmallPipe];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start != text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Longer than the pipe, so that the kernel alone would let other writers in between its pieces.
std::string line_of(int thread, int number) {
  const std::string head = "thread " + std::to_string(thread) + " line " + std::to_string(number);
  return head + ' ' + std::string(3 * kSmallPipe, static_cast<char>('a' + thread));
}

TEST(DiagnosticsTest, LinesFromManyThreadsArriveWholeAndApart) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 40;
  StderrIntoPipe pipe;
  ASSERT_TRUE(pipe.redirected());
  std::string received;
  std::thread reader([&] { received = read_to_end(pipe.read_end()); });
  {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    EventCount ready;
    std::vector<std::jthread> writers;
    for (int thread = 0; thread < kThreads; ++thread) {
      writers.emplace_back([&, thread] {
        ready.add();
        ready.wait_until(kThreads, deadline);
        for (int number = 0; number < kLinesEach; ++number)
          write_diagnostic(line_of(thread, number));
      });
    }
  }
  pipe.restore();
  reader.join();

  std::map<std::string, int> seen;
  for (const auto& line : lines_of(received)) ++seen[line];
  ASSERT_EQ(seen.size(), std::size_t{kThreads * kLinesEach}) << "lines were cut or mixed";
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int number = 0; number < kLinesEach; ++number) {
      EXPECT_EQ(seen[line_of(thread, number)], 1) << "thread " << thread << " line " << number;
    }
  }
}

std::atomic<int> handled_signals = 0;

// Installs a handler without SA_RESTART, so that a signal cuts a blocked write short.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = [](int) { ++handled_signals; };
    sigemptyset(&action.sa_mask);
    installed_ = ::sigaction(SIGUSR1, &action, &previous_) == 0;
  }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;
  ~InterruptingSignal() {
    if (installed_) ::sigaction(SIGUSR1, &previous_, nullptr);
  }
  bool installed() const { return installed_; }

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

int bytes_waiting(int fd) {
  int waiting = 0;
  return ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}

// Waits until the writer has filled the pipe and sleeps in write() for room, or has finished.
bool wait_for_full_pipe_or(const std::atomic<bool>& finished, const StderrIntoPipe& pipe,
                           std::chrono::steady_clock::time_point deadline) {
  while (std::chrono::steady_clock::now() < deadline) {
    if (finished || bytes_waiting(pipe.read_end()) >= pipe.capacity()) return true;
    std::this_thread::yield();
  }
  return false;
}

// Waits until the writer has run its handler for the signal, or has finished (the last write may
// complete before the signal arrives).
bool wait_for_handled(int count, const std::atomic<bool>& finished,
                      std::chrono::steady_clock::time_point deadline) {
  while (handled_signals < count && !finished) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A signal that reaches a write blocked on a full pipe ends it early: with the bytes written so
// far, or with EINTR when there were none. Either way the rest of the line must follow.
TEST(DiagnosticsTest, AWriteCutShortBySignalsStillDeliversTheWholeLine) {
  InterruptingSignal signal;
  ASSERT_TRUE(signal.installed());
  StderrIntoPipe pipe;
  ASSERT_TRUE(pipe.redirected());
  ASSERT_GT(pipe.capacity(), 0);
  std::string line;
  for (int i = 0; line.size() < std::size_t(32 * pipe.capacity()); ++i) {
    line += std::to_string(i) + ',';
  }
  handled_signals = 0;
  std::atomic<bool> finished = false;
  std::thread writer([&] {
    write_diagnostic(line);
    finished = true;
  });

  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::string received;
  int sent = 0;
  char chunk[kSmallPipe];
  while (!finished) {
    ASSERT_TRUE(wait_for_full_pipe_or(finished, pipe, deadline)) << "the writer stopped";
    if (finished) break;
    // The first signal ends a write that has put bytes in; the second one most likely finds the
    // next write still waiting for room with none written.
    for (int twice = 0; twice < 2 && !finished; ++twice) {
      ::pthread_kill(writer.native_handle(), SIGUSR1);
      ASSERT_TRUE(wait_for_handled(++sent, finished, deadline));
    }
    const ssize_t got = ::read(pipe.read_end(), chunk, sizeof chunk);
    if (got > 0) received.append(chunk, static_cast<std::size_t>(got));
  }
  writer.join();
  pipe.restore();
  received += read_to_end(pipe.read_end());

  EXPECT_GT(sent, 0) << "no write was interrupted";
  EXPECT_EQ(received.size(), line.size() + 1);
  EXPECT_TRUE(received == line + '\n') << "the line arrived changed";
}

TEST(ExitFatallyDeathTest, WritesWhyAndEndsWithTheExitCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_fatally("[lumivale] the reason", 42), ::testing::ExitedWithCode(42),
              "^\\[lumivale\\] the reason\n$");
}

// Exit handlers and static destructors may touch what other threads still use: none of them
// runs on the way out.
TEST(ExitFatallyDeathTest, RunsNoExitHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] { write_diagnostic("an exit handler ran"); });
        exit_fatally("the reason", 3);
      },
      ::testing::ExitedWithCode(3), "^the reason\n$");
}

}  // namespace
}  // namespace platform
