#pragma once

// Runs the real GTK shell inside a test: an application with pages of the test's own, a
// command handler that records every call, and a driver thread that plays the scenario while
// the test's thread runs the event loop. Needs an X display (scripts/with-desktop).

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/command_call.h"

#include "platform/shell/context.h"
#include "platform/shell/shell.h"
#include "tests/support/temporary_folder.h"

namespace lumivale_test {

using Json = platform::Json;

inline constexpr std::chrono::seconds kEventTimeout{60};

struct RecordedCall {
  std::string name;
  Json arguments;
  std::string window_label;
  std::chrono::steady_clock::time_point received;
};

// Commands the handler knows: "echo" resolves with its arguments, "fail" rejects with
// "failed on purpose", "report" records and resolves with null, "later" resolves from another
// thread; any other name goes to the handler given to answer_others_with, or is left unhandled.
class CommandLog {
 public:
  bool handle(platform::CommandCall& call);
  // Set before the application runs.
  void answer_others_with(std::function<bool(platform::CommandCall&)> handler) {
    others_ = std::move(handler);
  }
  // Waits for the first call with this name.
  std::optional<RecordedCall> wait_for(const std::string& name,
                                       std::chrono::seconds timeout = kEventTimeout);
  std::vector<RecordedCall> calls() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedCall> calls_;
  std::function<bool(platform::CommandCall&)> others_;
};

// Pages of the local origin, by key ("/index.html"), stored brotli-compressed as the program's.
class LocalPages {
 public:
  explicit LocalPages(const std::map<std::string, std::string>& files);
  platform::AssetTable table() const;

 private:
  std::map<std::string, std::vector<uint8_t>> compressed_;
};

// A context whose permission data grants `commands` to local pages of "main" and "settings".
platform::Context test_context(const LocalPages& pages, const std::vector<std::string>& commands);

// The commands the tests' pages call, plus the shell's drag commands.
std::vector<std::string> test_commands();

platform::Url local_url(const std::string& path);

// The X window whose title is exactly `title`, as xdotool finds it; waits until it is mapped.
std::optional<std::string> find_x_window(const std::string& title,
                                         std::chrono::seconds timeout = kEventTimeout);
// The output of a shell command.
std::string run_command(const std::string& command);
// Polls `probe` until it answers true or the time is up.
bool eventually(const std::function<bool()>& probe, std::chrono::seconds timeout = kEventTimeout);

class ShellTest {
 public:
  ShellTest();
  ~ShellTest();

  // Builds the application, calls `setup` from the setup hook, plays `driver` on a thread of
  // its own and ends the loop when the driver returns. Answers run()'s exit code.
  int run(platform::Context context, std::function<void(const platform::AppHandle&)> setup,
          std::function<void(const platform::AppHandle&)> driver);

  // Answers the pages' commands with `handler` instead of the log's own commands.
  void answer_commands_with(platform::CommandHandler handler) { handler_ = std::move(handler); }

  CommandLog& log() { return log_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  TemporaryFolder folder_;
  CommandLog log_;
  platform::CommandHandler handler_;
};

bool has_display();

}  // namespace lumivale_test
