// A tiny program for the single-instance tests: claims the instance named by its first argument.
// The first instance prints "ready <socket path>", then one "launch <cwd> <args...>" line (each
// field hex-encoded) per later launch, until its standard input closes. A later launch exits 0.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "platform/single_instance/single_instance.h"
#include "tests/support/task_queue.h"

namespace {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xf]);
  }
  return text.empty() ? "-" : text;
}

std::mutex output_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << '\n' << std::flush;
}

void wait_for_end_of_input() {
  char chunk[256];
  while (::read(STDIN_FILENO, chunk, sizeof chunk) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: single_instance_probe <identifier> [args...]\n";
    return 2;
  }
  auto launch = platform::current_launch();
  if (!launch) {
    std::cerr << "probe: " << launch.error() << '\n';
    return 3;
  }

  // The callbacks run on a worker of our own, as they would on the program's runtime.
  lumivale_test::TaskQueue tasks;
  std::atomic<bool> stopping = false;
  std::thread worker([&] {
    for (;;) {
      auto task = tasks.wait_for_task(std::chrono::milliseconds(50));
      if (task) (*task)();
      if (!task && stopping) return;
    }
  });

  auto on_launch = [](std::vector<std::string> args, std::string working_folder) {
    std::string line = "launch " + hex(working_folder);
    for (const auto& arg : args) line += " " + hex(arg);
    print_line(line);
  };
  auto claim = platform::claim_single_instance(argv[1], *launch, on_launch, tasks.executor());

  int exit_code = 0;
  if (!claim) {
    std::cerr << "probe: " << claim.error() << '\n';
    exit_code = 3;
  } else if (auto* guard = std::get_if<platform::InstanceGuard>(&*claim)) {
    print_line("ready " + guard->socket_path().string());
    wait_for_end_of_input();
  }
  claim = platform::failure("ended");  // the guard goes before the worker stops
  stopping = true;
  worker.join();
  return exit_code;
}
