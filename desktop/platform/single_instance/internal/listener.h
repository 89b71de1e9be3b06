#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/single_instance/single_instance.h"

namespace platform {

// Serves the first instance's listening socket on a thread of its own: takes launch messages
// from processes of the same user and posts the callback for each through the executor.
// Connections that send garbage, too much, too little or nothing in time are dropped and the
// listener goes on. Destruction stops and joins the thread and closes the socket.
class InstanceListener {
 public:
  static Result<std::unique_ptr<InstanceListener>> start(UniqueFd listening_socket,
                                                         SecondInstanceCallback on_second_instance,
                                                         TaskExecutor executor,
                                                         std::chrono::milliseconds message_timeout);
  // Use start(); the thread is not running until then.
  InstanceListener(UniqueFd listening_socket, UniqueFd stop_event,
                   SecondInstanceCallback on_second_instance, TaskExecutor executor,
                   std::chrono::milliseconds message_timeout);
  ~InstanceListener();

  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  void run();

  UniqueFd listening_socket_;
  UniqueFd stop_event_;
  std::shared_ptr<const SecondInstanceCallback> on_second_instance_;
  TaskExecutor executor_;
  std::chrono::milliseconds message_timeout_;
  std::thread thread_;
};

}  // namespace platform
