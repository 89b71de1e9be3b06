#pragma once

// A small HTTPS GET on libcurl for the updater. Certificates and host names are always checked;
// only the trusted certificates can be changed (tests pass their own authority).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace platform {

struct HttpsRequest {
  std::string url;
  std::string accept;  // the "Accept" header
  // The certificates to trust instead of the system's; verification itself stays on.
  std::optional<std::filesystem::path> ca_file;
  // An answer announcing a longer body is refused before its body; one whose bytes pass this is
  // stopped there.
  std::size_t max_body_bytes = 1024 * 1024;
  // The whole request, connecting included, however steadily the bytes come.
  std::chrono::milliseconds total_time = std::chrono::minutes(1);
  // A transfer that moves fewer bytes per second than this for `stall_time` has stalled.
  long stall_bytes_per_second = 1;
  std::chrono::seconds stall_time = std::chrono::minutes(1);
};

struct HttpsResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// Any answer with a status is a response; only failures to get one (name resolution,
// connection, TLS, a body over the limit, a time limit) are errors.
Result<HttpsResponse> https_get(const HttpsRequest& request);

}  // namespace platform
