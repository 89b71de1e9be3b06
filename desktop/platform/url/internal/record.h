#pragma once

// The components of a URL while it is being parsed, and a read-only view of a parsed one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace platform::url_detail {

// A URL as the parser builds it. A path that is not opaque is kept serialised ("/a/b"): one '/'
// before each segment, so "" is the empty list and "/" is one empty segment.
struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::none;
  std::string host;  // serialised; meaningful unless host_kind is none
  std::optional<uint16_t> port;
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The components of an already parsed URL, as the parser reads a base.
struct UrlView {
  std::string_view scheme;
  std::string_view username;
  std::string_view password;
  HostKind host_kind = HostKind::none;
  std::string_view host;
  std::optional<uint16_t> port;
  std::string_view path;
  bool opaque_path = false;
  std::optional<std::string_view> query;
};

bool is_special_scheme(std::string_view scheme);

}  // namespace platform::url_detail

namespace platform {

// Lets the URL parser read a Url's components and build a Url from a record.
struct UrlAccess {
  static url_detail::UrlView view(const Url& url);
  static Url from_record(const url_detail::UrlRecord& record);
};

}  // namespace platform
