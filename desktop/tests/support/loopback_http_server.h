#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 with a port of the system's choosing, for pages that must
// come from a remote origin. It serves fixed pages and records the bodies that pages POST to
// "/result" (answered with CORS headers, so that any origin may report).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/unique_fd.h"

namespace lumivale_test {

using platform::UniqueFd;

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::map<std::string, std::string> html_pages);
  ~LoopbackHttpServer();

  uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits until `count` results have been posted, or the time is up; answers all so far.
  std::vector<std::string> wait_for_results(std::size_t count, std::chrono::seconds timeout);

 private:
  void serve();
  void answer(int client);

  std::map<std::string, std::string> pages_;
  UniqueFd listener_;
  UniqueFd stop_read_, stop_write_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> results_;
  std::thread thread_;
};

}  // namespace lumivale_test
