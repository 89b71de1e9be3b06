#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/result.h"

namespace platform {

// What one launch of the program hands to the instance that is already running.
struct InstanceLaunch {
  std::vector<std::string> args;  // the whole argument list, the program's name first
  std::string working_folder;
};

// Called in the running instance once for every later launch.
using SecondInstanceCallback =
    std::function<void(std::vector<std::string> args, std::string working_folder)>;

// Runs a task somewhere else; the listener never calls the callback on its own thread.
using TaskExecutor = std::function<void(std::function<void()>)>;

struct SingleInstanceSettings {
  // How long a connected launch may take to deliver its message before it is dropped.
  std::chrono::milliseconds message_timeout{3000};
  // How long a later launch waits for the running instance to connect and confirm.
  std::chrono::milliseconds handover_timeout{5000};
};

// Held by the first instance: owns the listening socket and the thread that serves it.
// Destroying it stops the thread and removes the socket file.
class InstanceGuard {
 public:
  struct State;
  explicit InstanceGuard(std::unique_ptr<State> state);
  InstanceGuard(InstanceGuard&&) noexcept;
  InstanceGuard& operator=(InstanceGuard&&) noexcept;
  ~InstanceGuard();

  const std::filesystem::path& socket_path() const;

 private:
  std::unique_ptr<State> state_;
};

// Another instance was running and has confirmed our launch; this process should exit with 0.
struct HandedOver {};

using InstanceClaim = std::variant<InstanceGuard, HandedOver>;

// The argument list (from /proc/self/cmdline) and working folder of this process.
Result<InstanceLaunch> current_launch();

// Where the instance with this identifier listens: "$XDG_RUNTIME_DIR/<identifier>/instance.sock",
// or "/tmp/<identifier>-<uid>/instance.sock" when XDG_RUNTIME_DIR is unset or unusable. The
// folder is created private (0700) and refused when it is not ours or not private.
Result<std::filesystem::path> prepare_instance_socket_path(std::string_view identifier);

// Becomes the first instance, or hands `launch` to the instance that already runs.
Result<InstanceClaim> claim_single_instance(std::string_view identifier,
                                            const InstanceLaunch& launch,
                                            SecondInstanceCallback on_second_instance,
                                            TaskExecutor executor,
                                            const SingleInstanceSettings& settings = {});

// The same at an explicit socket path whose folder the caller has made private.
Result<InstanceClaim> claim_single_instance_at(const std::filesystem::path& socket_path,
                                               const InstanceLaunch& launch,
                                               SecondInstanceCallback on_second_instance,
                                               TaskExecutor executor,
                                               const SingleInstanceSettings& settings = {});

}  // namespace platform
