#pragma once

// A small HTTPS GET on libcurl for the updater. Certificates and host names are always checked;
// only the trusted certificates can be changed (tests pass their own authority).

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
  std::size_t max_body_bytes = 1024 * 1024;
};

struct HttpsResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// Any answer with a status is a response; only failures to get one (name resolution,
// connection, TLS, a body over the limit) are errors.
Result<HttpsResponse> https_get(const HttpsRequest& request);

}  // namespace platform
