#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 with a port of the system's choosing, for pages that must
// come from a remote origin. It serves fixed responses by path (plain texts are HTML pages),
// counts the requests for each path, and records the bodies that pages POST to "/result"
// (answered with CORS headers, so that any origin may report).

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

struct HttpResponse {
  HttpResponse(std::string html) : body(std::move(html)) {}
  HttpResponse(const char* html) : body(html) {}
  HttpResponse(int status_code, std::string type, std::string content,
               std::vector<std::pair<std::string, std::string>> extra_headers = {})
      : status(status_code),
        content_type(std::move(type)),
        headers(std::move(extra_headers)),
        body(std::move(content)) {}

  int status = 200;
  std::string content_type = "text/html";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::map<std::string, HttpResponse> responses);
  ~LoopbackHttpServer();

  uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits until `count` results have been posted, or the time is up; answers all so far.
  std::vector<std::string> wait_for_results(std::size_t count, std::chrono::seconds timeout);
  // How many requests for `path` (with its query) have been answered so far.
  std::size_t requests_for(const std::string& path);

 private:
  void serve();
  void answer(int client);

  std::map<std::string, HttpResponse> responses_;
  UniqueFd listener_;
  UniqueFd stop_read_, stop_write_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> results_;
  std::map<std::string, std::size_t> requests_;
  std::thread thread_;
};

}  // namespace lumivale_test
