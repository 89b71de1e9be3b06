#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace platform {

// The local page origin: our own scheme with the host localhost, and no other name.
inline constexpr std::string_view kLocalScheme = "lumivale";
inline constexpr std::string_view kLocalHost = "localhost";

// The program's web files, each one brotli stream, under keys that begin with "/".
struct AssetTable {
  std::map<std::string, std::span<const uint8_t>, std::less<>> entries;
  // Content-security-policy script sources for every page, and per page (none are applied while
  // no policy is configured).
  std::vector<std::string> global_script_sources;
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_sources;
};

struct LocalResponse {
  int status = 500;
  std::string content_type;
  std::vector<uint8_t> body;
};

// Answers a request of a webview to the local origin (the whole request address).
LocalResponse serve_local_request(const AssetTable& assets, std::string_view request_url);

// A request to the local scheme as the engine reports it; none of it is written by a page. Empty
// texts stand for what is absent.
struct LocalRequest {
  std::string_view url{};
  // The address of the view that asks: the page it shows or the one it is going to.
  std::string_view view_url{};
  // The Origin and Referer headers that the engine sets for the page that made the request.
  std::string_view origin{};
  std::string_view referrer{};
  // The last address that the program itself loaded into the view.
  std::string_view program_load{};
};

// The local files go only to the page load that the program started and to the local pages
// themselves (the view shows a local page, and no header names another origin): never to a remote
// page, by whatever means it asks, and never under another host name. The error tells why a
// request is refused.
Status check_local_request(const LocalRequest& request);

// The plain bytes of one brotli stream, or nothing when the stream is broken.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream);

}  // namespace platform
