/*
 * Turns text into a Url and answers questions about it. Parsing first cleans the input, then runs
 * the state machine into a UrlRecord, and from_record writes that record out as one string while
 * noting where each component begins and ends. The getters only cut slices from this string, so
 * the offsets and the string must always be set together. When there is a base, it is handed to
 * the state machine as a view of an already parsed Url.
 */
#include "platform/url/url.h"

#include <limits>
#include <utility>

#include "platform/url/internal/parser.h"
#include "platform/url/internal/record.h"
#include "platform/url/internal/utf8.h"

namespace platform {
namespace {

bool is_c0_control_or_space(char ch) {
  return static_cast<unsigned char>(ch) <= 0x20;
}
bool is_tab_or_newline(char ch) {
  return ch == '\t' || ch == '\n' || ch == '\r';
}

// Gives the input as the state machine reads it: valid UTF-8, without leading or trailing C0
// control or space, without tab or newline. Uses `storage` only when something has to change.
std::string_view prepare_input(std::string_view raw, std::string& storage) {
  while (!raw.empty() && is_c0_control_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_control_or_space(raw.back())) raw.remove_suffix(1);
  bool has_tab_or_newline = false;
  bool ascii = true;
  for (char ch : raw) {
    has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(ch);
    ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  }
  // Pure ASCII is valid UTF-8, so the common case skips the second scan and returns a view of
  // `raw` without copying.
  const bool valid = ascii || url_detail::is_valid_utf8(raw);
  if (!has_tab_or_newline && valid) return raw;

  std::string without_tabs;
  std::string_view text = raw;
  if (has_tab_or_newline) {
    without_tabs.reserve(raw.size());
    for (char ch : raw) {
      if (!is_tab_or_newline(ch)) without_tabs += ch;
    }
    text = without_tabs;
  }
  // Tabs and newlines are whole one-byte characters, so taking them out of valid UTF-8 leaves it
  // valid and no repair is needed.
  if (valid) {
    storage = std::move(without_tabs);
  } else {
    storage.clear();
    url_detail::append_utf8_replacing_invalid(storage, text);
  }
  return storage;
}

Result<Url> parse_prepared(std::string_view raw, const url_detail::UrlView* base) {
  // Offsets into the serialisation are 32-bit; nothing near that size is a usable URL.
  if (raw.size() > std::numeric_limits<uint32_t>::max() / 16) {
    return failure("the URL is too long");
  }
  // `input` may point into this string, so it has to live until the state machine has finished.
  std::string storage;
  const std::string_view input = prepare_input(raw, storage);
  auto record = url_detail::run_url_parser(input, base);
  if (!record) return failure(std::move(record).error());
  return UrlAccess::from_record(*record);
}

uint32_t offset(const std::string& text) {
  return static_cast<uint32_t>(text.size());
}

}  // namespace

Url UrlAccess::from_record(const url_detail::UrlRecord& record) {
  Url url;
  std::string& out = url.href_;
  // The 16 covers the separators and the longest port: ':', "//", ':', '@', ":65535", '?' and '#'
  // come to 13 characters.
  out.reserve(record.scheme.size() + record.username.size() + record.password.size() +
              record.host.size() + record.path.size() + 16 +
              (record.query ? record.query->size() : 0) +
              (record.fragment ? record.fragment->size() : 0));
  out += record.scheme;
  url.scheme_end_ = offset(out);
  out += ':';
  url.host_kind_ = record.host_kind;
  if (record.host_kind != HostKind::none) {
    out += "//";
    url.username_start_ = offset(out);
    out += record.username;
    url.username_end_ = offset(out);
    if (!record.password.empty()) out += ':';
    url.password_start_ = offset(out);
    out += record.password;
    url.password_end_ = offset(out);
    if (!record.username.empty() || !record.password.empty()) out += '@';
    url.host_start_ = offset(out);
    out += record.host;
    url.host_end_ = offset(out);
    if (record.port) {
      out += ':';
      out += std::to_string(*record.port);
    }
  } else {
    // Without a host these components are empty slices just behind the scheme's colon, so their
    // getters return empty text.
    url.username_start_ = url.username_end_ = offset(out);
    url.password_start_ = url.password_end_ = offset(out);
    url.host_start_ = url.host_end_ = offset(out);
    // Keeps "/.//x" from reading back as a URL with the host "x".
    if (!record.opaque_path && record.path.starts_with("//")) out += "/.";
  }
  url.port_ = record.port;
  // Taken after any "/." written above, so that prefix shows in href() but is not part of
  // pathname().
  url.path_start_ = offset(out);
  out += record.path;
  if (record.query) {
    url.query_start_ = offset(out);
    out += '?';
    out += *record.query;
  }
  if (record.fragment) {
    url.fragment_start_ = offset(out);
    out += '#';
    out += *record.fragment;
  }
  url.opaque_path_ = record.opaque_path;
  url.special_ = url_detail::is_special_scheme(record.scheme);
  return url;
}

// The view's strings point into `url`, which must outlive it.
url_detail::UrlView UrlAccess::view(const Url& url) {
  url_detail::UrlView view;
  view.scheme = url.scheme();
  view.username = url.username();
  view.password = url.password();
  view.host_kind = url.host_kind_;
  view.host = url.slice(url.host_start_, url.host_end_);
  view.port = url.port_;
  view.path = url.slice(url.path_start_, url.path_end());
  view.opaque_path = url.opaque_path_;
  // Skips the '?'. A query that is present but empty gives an empty string here, which stays
  // distinct from no query at all.
  if (url.query_start_ != Url::npos) view.query = url.slice(url.query_start_ + 1, url.query_end());
  return view;
}

Result<Url> Url::parse(std::string_view input) {
  return parse_prepared(input, nullptr);
}

Result<Url> Url::parse(std::string_view input, const Url& base) {
  const url_detail::UrlView base_view = UrlAccess::view(base);
  return parse_prepared(input, &base_view);
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  // The base is parsed first, so when both texts are bad the error reported is the one about the
  // base.
  auto base_url = parse(base);
  if (!base_url) return failure("invalid base URL: " + base_url.error());
  return parse(input, *base_url);
}

uint32_t Url::query_end() const {
  return fragment_start_ != npos ? fragment_start_ : static_cast<uint32_t>(href_.size());
}

// Without a query the path runs up to the fragment or, failing that, to the end of the string,
// which is just what query_end() returns.
uint32_t Url::path_end() const {
  return query_start_ != npos ? query_start_ : query_end();
}

std::string_view Url::scheme() const {
  return slice(0, scheme_end_);
}

std::string Url::protocol() const {
  return std::string(slice(0, scheme_end_ + 1));
}

std::string_view Url::username() const {
  return slice(username_start_, username_end_);
}

std::string_view Url::password() const {
  return slice(password_start_, password_end_);
}

// Without a host the slice must stop at host_end_, because path_start_ may lie two characters
// further on, behind a "/." that belongs to neither.
std::string Url::host() const {
  // The port, when there is one, follows the host directly in the serialisation.
  return std::string(slice(host_start_, has_host() ? path_start_ : host_end_));
}

std::string Url::hostname() const {
  return std::string(slice(host_start_, host_end_));
}

std::optional<uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme());
}

std::string Url::pathname() const {
  return std::string(slice(path_start_, path_end()));
}

std::string Url::search() const {
  // A lone '?' counts as empty here, although has_query() is true for it.
  if (query_start_ == npos || query_start_ + 1 == query_end()) return {};
  return std::string(slice(query_start_, query_end()));
}

std::string Url::hash() const {
  const auto size = static_cast<uint32_t>(href_.size());
  if (fragment_start_ == npos || fragment_start_ + 1 == size) return {};
  return std::string(slice(fragment_start_, size));
}

Origin Url::origin() const {
  const std::string_view url_scheme = scheme();
  if (url_scheme == "blob") {
    // A blob URL belongs to the origin of the http(s) URL that its path spells.
    const auto inner = parse(pathname());
    // Only an http or https inner URL is followed, so the recursion ends after one step; a blob
    // URL nested in another gets an opaque origin.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return Origin{};
  }
  if (url_scheme == "http" || url_scheme == "https" || url_scheme == "ws" || url_scheme == "wss" ||
      url_scheme == "ftp") {
    return Origin{false, std::string(url_scheme), hostname(), port_};
  }
  // A default Origin is opaque, so "file" and every other scheme not named above ends here.
  return Origin{};
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme;
  out += "://";
  out += host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace platform
