#pragma once

// URLs as web browsers read them (WHATWG URL Standard): parsing of absolute URLs and of references
// against a base, the URL API's getters, origins, and domain to ASCII.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace platform {

// An origin: a scheme, host and port, or opaque (a URL that is same-origin with nothing).
struct Origin {
  bool opaque = true;
  std::string scheme;             // empty when opaque
  std::string host;               // serialised host ("[::1]" for IPv6); empty when opaque
  std::optional<uint16_t> port;   // absent when it is the scheme's default port
  std::string serialize() const;  // "null", or scheme "://" host [":" port]
};

// What kind of host a URL has.
enum class HostKind : uint8_t {
  none,    // no host at all ("mailto:x", "web+demo:/path")
  domain,  // a domain in its ASCII form
  ipv4,
  ipv6,
  opaque,  // the host of a URL whose scheme is not special
  empty,   // the empty host ("file:///x", "web+demo:///x")
};

class Url {
 public:
  // Parses an absolute URL.
  static Result<Url> parse(std::string_view input);
  // Parses `input` as a URL or as a reference relative to `base`.
  static Result<Url> parse(std::string_view input, const Url& base);
  // As above; fails when `base` is not itself an absolute URL.
  static Result<Url> parse(std::string_view input, std::string_view base);

  // The serialisation of the whole URL.
  const std::string& href() const { return href_; }
  std::string_view scheme() const;  // "https" (lower case, no colon)
  std::string protocol() const;     // "https:"
  std::string_view username() const;
  std::string_view password() const;
  std::string host() const;      // serialised host, with ":port" when a port is set
  std::string hostname() const;  // serialised host, empty when there is none
  bool has_host() const { return host_kind_ != HostKind::none; }
  HostKind host_kind() const { return host_kind_; }
  std::optional<uint16_t> port() const { return port_; }  // explicit, non-default port
  std::optional<uint16_t> port_or_default() const;        // explicit, else the scheme's default
  std::string pathname() const;
  std::string search() const;  // "?query", or empty when the query is absent or empty
  std::string hash() const;    // "#fragment", or empty when the fragment is absent or empty
  bool has_query() const { return query_start_ != npos; }
  bool has_fragment() const { return fragment_start_ != npos; }
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const { return special_; }
  Origin origin() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend struct UrlAccess;
  static constexpr uint32_t npos = UINT32_MAX;

  Url() = default;

  std::string_view slice(uint32_t begin, uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  uint32_t path_end() const;
  uint32_t query_end() const;

  // The serialisation, and where each component lies in it.
  std::string href_;
  uint32_t scheme_end_ = 0;  // the ':' after the scheme
  uint32_t username_start_ = 0, username_end_ = 0;
  uint32_t password_start_ = 0, password_end_ = 0;
  uint32_t host_start_ = 0, host_end_ = 0;
  uint32_t path_start_ = 0;
  uint32_t query_start_ = npos;     // the '?' when a query is present
  uint32_t fragment_start_ = npos;  // the '#' when a fragment is present
  std::optional<uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  bool opaque_path_ = false;
  bool special_ = false;
};

// The default port of a special scheme: 80 for http and ws, 443 for https and wss, 21 for ftp.
std::optional<uint16_t> default_port(std::string_view scheme);

// Domain to ASCII on a UTF-8 domain, with the options that URLs use (UTS #46 nontransitional
// processing, CheckBidi and CheckJoiners on). `be_strict` adds CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength; otherwise an ASCII domain is only lower-cased.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace platform
