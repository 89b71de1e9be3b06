/*
 * Runs the shell's event loop on the test's thread while a second thread, started from the setup
 * hook, plays the scenario and then asks the application to exit. Commands from the pages go to
 * CommandLog::handle unless the test set its own handler. The log stores them under a mutex and
 * wakes waiting threads, so the driver can block until a named command has arrived. Contexts
 * combine compressed pages, permission grants and a distinct identifier. The remaining helpers
 * poll conditions and read the output of shell tools.
 */
#include "shell_harness.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/shell/command_call.h"
#include "platform/shell/global_scripts.h"
#include "platform/url/url.h"

namespace lumivale_test {

bool CommandLog::handle(platform::CommandCall& call) {
  const auto* arguments = std::get_if<Json>(&call.arguments.payload());
  {
    // The lock ends before the call is answered, so a handler in others_ can read the log without
    // deadlock. Recording comes first, so a page that has its answer is already in the log.
    std::lock_guard lock(mutex_);
    calls_.push_back({call.name, arguments ? *arguments : Json(), call.window_label,
                      std::chrono::steady_clock::now()});
  }
  changed_.notify_all();
  if (call.name == "echo") {
    call.responder.resolve(arguments ? *arguments : Json());
  } else if (call.name == "fail") {
    call.responder.reject("failed on purpose");
  } else if (call.name == "report") {
    call.responder.resolve(nullptr);
  } else if (call.name == "later") {
    // The thread takes its own copy of the responder, because call is a reference and handle
    // returns without waiting for the answer.
    std::thread([responder = call.responder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      responder.resolve("answered later");
    }).detach();
  } else if (call.name == "needs_text") {
    auto text = call.arguments.required<std::string>(call.name, "text");
    if (!text) {
      call.responder.reject(text.error());
    } else {
      call.responder.resolve(*text);
    }
  } else {
    // Even a call that ends up unhandled has been recorded by now, so wait_for can still find it.
    return others_ ? others_(call) : false;
  }
  return true;
}

std::optional<RecordedCall> CommandLog::wait_for(const std::string& name,
                                                 std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<RecordedCall> found;
  // Each check scans the log from its start, so a call that came before the wait is found at once,
  // and a second wait for the same name gives the same first entry. The entry is copied under the
  // lock because a later push_back may move the elements.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& call : calls_) {
      if (call.name == name) {
        found = call;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<RecordedCall> CommandLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

LocalPages::LocalPages(const std::map<std::string, std::string>& files) {
  for (const auto& [key, text] : files) {
    std::vector<uint8_t> encoded(BrotliEncoderMaxCompressedSize(text.size()) + 64);
    // Brotli takes size as the buffer's capacity and sets it to the bytes written, which the
    // resize below relies on.
    std::size_t size = encoded.size();
    const bool ok =
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_TEXT, text.size(),
                              reinterpret_cast<const uint8_t*>(text.data()), &size, encoded.data());
    if (!ok) throw std::runtime_error("brotli failed for " + key);
    encoded.resize(size);
    compressed_[key] = std::move(encoded);
  }
}

platform::AssetTable LocalPages::table() const {
  platform::AssetTable table;
  for (const auto& [key, bytes] : compressed_) table.entries.emplace(key, bytes);
  return table;
}

platform::Context test_context(const LocalPages& pages, const std::vector<std::string>& commands) {
  static std::atomic<int> counter{0};
  platform::Context context;
  context.product_name = "Lumivale Test";
  context.version = "0.1.2";
  // The process id separates test processes and the counter separates contexts within one: the
  // second context of process 4120 ends in "-4120-2".
  context.identifier =
      "org.lumivale.gtk-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  context.assets = pages.table();
  context.global_scripts = platform::global_scripts();
  for (const auto& command : commands) {
    platform::CommandGrant grant;
    grant.windows = {"main", "settings"};
    grant.origin = platform::OriginKind::Local;
    context.permissions.allowed_commands[command].push_back(grant);
  }
  return context;
}

// "unhandled" is granted but has no branch in CommandLog::handle, so it reaches others_ or stays
// unanswered there.
std::vector<std::string> test_commands() {
  return {"echo",
          "fail",
          "report",
          "later",
          "needs_text",
          "unhandled",
          "plugin:window|start_dragging",
          "plugin:window|internal_toggle_maximize",
          "plugin:window|set_size"};
}

platform::Url local_url(const std::string& path) {
  return *platform::Url::parse("lumivale://localhost" + path);
}

// The exit status is dropped, so a command that fails silently and one that prints nothing both
// give an empty string.
std::string run_command(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return "";
  std::string output;
  std::array<char, 4096> chunk;
  while (const auto n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) {
    output.append(chunk.data(), n);
  }
  return output;
}

bool eventually(const std::function<bool()>& probe, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline counts a condition that came true during the final sleep, and
  // gives a zero timeout one probe.
  return probe();
}

std::optional<std::string> find_x_window(const std::string& title, std::chrono::seconds timeout) {
  std::string id;
  eventually(
      [&] {
        id = run_command("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
        return !id.empty();
      },
      timeout);
  if (id.empty()) return std::nullopt;
  // xdotool prints one id per line; the first match is kept.
  return id.substr(0, id.find('\n'));
}

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

ShellTest::ShellTest() {
  // The shell keeps its website data under the data folder: never the user's own.
  ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
}

ShellTest::~ShellTest() = default;

int ShellTest::run(platform::Context context, std::function<void(const platform::AppHandle&)> setup,
                   std::function<void(const platform::AppHandle&)> driver) {
  std::thread driver_thread;
  platform::Builder builder;
  builder.settings_store()
      .command_handler([this](platform::CommandCall& call) {
        return handler_ ? handler_(call) : log_.handle(call);
      })
      .setup([&](const platform::AppHandle& app) -> platform::Status {
        setup(app);
        // The handle is copied into the thread, while driver can be a reference because run joins
        // the thread before it returns.
        driver_thread = std::thread([app, &driver] {
          driver(app);
          app.exit(0);
        });
        return {};
      });
  auto built = std::move(builder).build(std::move(context));
  if (!built) {
    ADD_FAILURE() << "build failed: " << built.error();
    return -1;
  }
  if (!*built) {
    ADD_FAILURE() << "build handed over to another instance";
    return -1;
  }
  const int code = std::move(**built).run();
  // The loop may end before the driver does, and destroying a joinable thread would terminate the
  // process.
  if (driver_thread.joinable()) driver_thread.join();
  return code;
}

}  // namespace lumivale_test
