#pragma once

// The host parser of URLs: domains, IPv4 and IPv6 addresses, opaque hosts.

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url.h"

namespace platform::url_detail {

struct Host {
  HostKind kind = HostKind::none;
  std::string serialized;  // as the host serializer writes it
};

// Parses the host part of a URL (valid UTF-8, as the URL parser collected it). `is_opaque` is true
// for URLs whose scheme is not special: their host is kept as written, only percent-encoded.
Result<Host> parse_host(std::string_view input, bool is_opaque);

bool is_forbidden_host_code_point(char ch);
bool is_forbidden_domain_code_point(char ch);

}  // namespace platform::url_detail
