/*
 * Turns a URL string, resolved against an optional base URL, into a UrlRecord by running a state
 * machine over the bytes of the input. The loop in run takes one step for the byte at pointer_,
 * the handler of the current state fills url_ and picks the next state, and the loop then moves on
 * by one. A handler that leaves its byte to the next state therefore steps pointer_ back first.
 * Text whose meaning is not yet settled waits in buffer_, which the states share, so a state
 * clears it before moving on unless the next one is meant to take it over. The first failure ends
 * the parse.
 */
#include "platform/url/internal/parser.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/url/internal/host.h"
#include "platform/url/internal/percent_encoding.h"

namespace platform::url_detail {
namespace {

// Input bytes are widened through uint8_t to 0..255, so -1 cannot be mistaken for one, not even
// for 0xFF.
constexpr int kEof = -1;

enum class State : uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Takes an int so that kEof can be tested without a separate check: -1 lies outside both ranges.
bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_scheme_code_point(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}
char ascii_lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// Two code points: an ASCII alpha and ':' or '|'.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  // The drive letter must be the whole first segment: "c:/x" and "c|?q" match, while "c:x" does
  // not.
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// `lower` must already be in lower case, because only `text` is folded: "%2E" matches "%2e".
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(static_cast<uint8_t>(text[i])) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
         equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// The first segment of a serialised list path ("" when the list is empty).
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  // Searching from 1 skips the leading slash: in "/C:/a" the next slash is at 3, so two characters
  // from 1 give "C:". Without a second slash, npos takes the rest.
  const size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? end : end - 1);
}

// Good for one parse: run moves url_ out, and the state, buffer and flags are not reset. The input
// and the base are only referred to, so both must outlive the call to run.
class UrlParser {
 public:
  UrlParser(std::string_view input, const UrlView* base) : input_(input), base_(base) {}

  Result<UrlRecord> run() {
    const auto size = static_cast<ptrdiff_t>(input_.size());
    for (pointer_ = 0;; ++pointer_) {
      if (auto status = step(); !status) return failure(std::move(status).error());
      // Tested after the step, so that the end of input gets a step of its own. A handler that
      // steps back there leaves pointer_ at size - 1, and the loop goes round again to show kEof
      // to the next state. For "" scheme_start steps back to -1, then no_scheme sees kEof at 0.
      if (pointer_ >= size) break;
    }
    return std::move(url_);
  }

 private:
  int c() const { return at(pointer_); }
  // Works on bytes, not whole code points. That is enough because the delimiters are ASCII, and
  // the bytes of a multi-byte UTF-8 sequence are all 0x80 or above.
  int at(ptrdiff_t pos) const {
    return pos >= 0 && pos < static_cast<ptrdiff_t>(input_.size())
               ? static_cast<uint8_t>(input_[static_cast<size_t>(pos)])
               : kEof;
  }
  // The code point after c.
  int next() const { return at(pointer_ + 1); }
  std::string_view rest_from_pointer() const {
    return pointer_ < static_cast<ptrdiff_t>(input_.size())
               ? input_.substr(static_cast<size_t>(pointer_))
               : std::string_view();
  }

  // c ends a host, port or path segment: '/', or '\' in a special URL.
  bool is_slash() const { return c() == '/' || (special_ && c() == '\\'); }
  // c ends the authority (and so the host or port): the end, a slash, '?' or '#'.
  bool ends_authority() const { return c() == kEof || is_slash() || c() == '?' || c() == '#'; }

  // True when an '@' comes before the end of the authority that starts at c.
  bool authority_has_credentials() const {
    for (size_t pos = static_cast<size_t>(pointer_); pos < input_.size(); ++pos) {
      const char ch = input_[pos];
      if (ch == '@') return true;
      // An '@' after this point belongs to the path, query or fragment, as in "host/a@b".
      if (ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) return false;
    }
    return false;
  }

  // The one place that sets the scheme, which keeps special_ in step with it. Slash handling, host
  // parsing and the query's encode set all depend on that flag.
  void set_scheme(std::string_view scheme) {
    url_.scheme = scheme;
    special_ = is_special_scheme(scheme);
  }

  // Needs a base; the relative states that call this are entered only when there is one.
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host_kind = base_->host_kind;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  void copy_base_query() {
    if (base_->query) {
      url_.query.emplace(*base_->query);
    } else {
      url_.query.reset();
    }
  }

  // Drops the last segment: "/a/b" becomes "/a", "/a" becomes "", and an empty path stays empty. A
  // file path that is just a drive, such as "/C:", is kept, so ".." cannot climb above the drive.
  void shorten_path() {
    std::string& path = url_.path;
    if (url_.scheme == "file" && path.size() == 3 &&
        is_normalized_windows_drive_letter(first_segment(path))) {
      return;
    }
    const size_t last_slash = path.rfind('/');
    if (last_slash != std::string::npos) path.resize(last_slash);
  }

  void append_segment(std::string_view segment) {
    url_.path += '/';
    url_.path += segment;
  }

  void start_query() {
    // Makes the query present but empty, so a bare "?" differs from no query at all. It also
    // replaces a query copied from the base.
    url_.query.emplace();
    state_ = State::query;
  }

  void start_fragment() {
    url_.fragment.emplace();
    state_ = State::fragment;
  }

  Status step() {
    switch (state_) {
      case State::scheme_start:
        return scheme_start_state();
      case State::scheme:
        return scheme_state();
      case State::no_scheme:
        return no_scheme_state();
      case State::special_relative_or_authority:
        return special_relative_or_authority_state();
      case State::path_or_authority:
        return path_or_authority_state();
      case State::relative:
        return relative_state();
      case State::relative_slash:
        return relative_slash_state();
      case State::special_authority_slashes:
        return special_authority_slashes_state();
      case State::special_authority_ignore_slashes:
        return special_authority_ignore_slashes_state();
      case State::authority:
        return authority_state();
      case State::host:
        return host_state();
      case State::port:
        return port_state();
      case State::file:
        return file_state();
      case State::file_slash:
        return file_slash_state();
      case State::file_host:
        return file_host_state();
      case State::path_start:
        return path_start_state();
      case State::path:
        return path_state();
      case State::opaque_path:
        return opaque_path_state();
      case State::query:
        return query_state();
      case State::fragment:
        return fragment_state();
    }
    return {};
  }

  Status scheme_start_state() {
    if (is_ascii_alpha(c())) {
      // Lower-casing while reading lets the later scheme comparisons be exact.
      buffer_ += ascii_lower(c());
      state_ = State::scheme;
    } else {
      state_ = State::no_scheme;
      --pointer_;
    }
    return {};
  }

  Status scheme_state() {
    while (is_scheme_code_point(c())) {
      buffer_ += ascii_lower(c());
      ++pointer_;
    }
    if (c() != ':') {
      // Not a scheme after all: read the input again as a reference.
      buffer_.clear();
      state_ = State::no_scheme;
      // The loop adds one, so reading starts again at 0.
      pointer_ = -1;
      return {};
    }
    set_scheme(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::file;
    } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
      state_ = State::special_relative_or_authority;
    } else if (special_) {
      state_ = State::special_authority_slashes;
    } else if (next() == '/') {
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      url_.opaque_path = true;
      state_ = State::opaque_path;
    }
    return {};
  }

  Status no_scheme_state() {
    // A base with an opaque path has no segments to resolve against, so only a fragment can be put
    // on it.
    if (base_ == nullptr || (base_->opaque_path && c() != '#')) {
      return failure("missing-scheme-non-relative-URL: no scheme, and no base to resolve against");
    }
    if (base_->opaque_path) {
      set_scheme(base_->scheme);
      url_.path = base_->path;
      url_.opaque_path = true;
      copy_base_query();
      start_fragment();
    } else if (base_->scheme != "file") {
      state_ = State::relative;
      --pointer_;
    } else {
      state_ = State::file;
      --pointer_;
    }
    return {};
  }

  Status special_relative_or_authority_state() {
    if (c() == '/' && next() == '/') {
      state_ = State::special_authority_ignore_slashes;
      ++pointer_;
    } else {
      state_ = State::relative;
      --pointer_;
    }
    return {};
  }

  Status path_or_authority_state() {
    if (c() == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      --pointer_;
    }
    return {};
  }

  Status relative_state() {
    set_scheme(base_->scheme);
    if (is_slash()) {
      state_ = State::relative_slash;
      return {};
    }
    // Everything is copied first, then cut back by what the reference starts with. An empty
    // reference keeps the base's path and query, "?x" replaces the query, and other text drops the
    // query and the last segment: "c" against "/a/b?q" gives "/a", then "/a/c".
    copy_authority_from_base();
    url_.path = base_->path;
    copy_base_query();
    if (c() == '?') {
      start_query();
    } else if (c() == '#') {
      start_fragment();
    } else if (c() != kEof) {
      url_.query.reset();
      shorten_path();
      state_ = State::path;
      --pointer_;
    }
    return {};
  }

  Status relative_slash_state() {
    if (special_ && (c() == '/' || c() == '\\')) {
      state_ = State::special_authority_ignore_slashes;
    } else if (c() == '/') {
      state_ = State::authority;
    } else {
      // A single slash keeps the base's authority but not its path; url_.path is still empty here,
      // so the reference supplies all of it.
      copy_authority_from_base();
      state_ = State::path;
      --pointer_;
    }
    return {};
  }

  Status special_authority_slashes_state() {
    if (c() == '/' && next() == '/') {
      ++pointer_;
    } else {
      // Missing slashes are tolerated: the byte is left for the next state, which skips however
      // many slashes there are, including none.
      --pointer_;
    }
    state_ = State::special_authority_ignore_slashes;
    return {};
  }

  Status special_authority_ignore_slashes_state() {
    if (c() != '/' && c() != '\\') {
      state_ = State::authority;
      --pointer_;
    }
    return {};
  }

  // Everything before the last '@' is user name and password; the rest is read again as host.
  Status authority_state() {
    // The scan runs only at the first byte of the authority; after that, buffer_ is filled or
    // at_sign_seen_ is set. This keeps a long authority from being scanned again for each byte.
    if (!at_sign_seen_ && buffer_.empty() && !authority_has_credentials()) {
      // All of the authority is host and port: read it once, as host.
      state_ = State::host;
      --pointer_;
      return {};
    }
    if (c() == '@') {
      // Another '@' shows that the previous one was part of the credentials, so it is put back in
      // encoded form. In "a@b@c" the second '@' finds "b" in the buffer and makes it "%40b", which
      // is added after "a".
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char ch : buffer_) {
        // Only the first ':' separates user name from password; later ones are part of the
        // password. The flag outlives this loop because credentials may arrive in several pieces.
        if (ch == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password : url_.username,
                               static_cast<uint8_t>(ch), EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (ends_authority()) {
      if (at_sign_seen_ && buffer_.empty()) {
        return failure("host-missing: credentials without a host");
      }
      // Goes back over the buffered bytes and one more, so that the loop's increment lands on the
      // first byte of the host. This works because buffer_ holds raw input bytes here, one for
      // each byte read.
      pointer_ -= static_cast<ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      buffer_ += static_cast<char>(c());
    }
    return {};
  }

  Status set_host(std::string_view text) {
    auto host = parse_host(text, !special_);
    if (!host) return failure(std::move(host).error());
    url_.host_kind = host->kind;
    url_.host = std::move(host->serialized);
    return {};
  }

  // Reads the host in one go: up to a ':' outside brackets, or to the end of the authority.
  Status host_state() {
    const auto start = static_cast<size_t>(pointer_);
    while (!ends_authority() && !(c() == ':' && !inside_brackets_)) {
      // Colons within brackets belong to an IPv6 address: in "[::1]:80" only the last one starts
      // the port.
      if (c() == '[') inside_brackets_ = true;
      if (c() == ']') inside_brackets_ = false;
      ++pointer_;
    }
    const std::string_view text = input_.substr(start, static_cast<size_t>(pointer_) - start);
    if (c() == ':') {
      if (text.empty()) return failure("host-missing: a port without a host");
      if (auto status = set_host(text); !status) return status;
      state_ = State::port;
    } else {
      --pointer_;
      // Only special URLs must have a host here; for others the empty text goes on to parse_host.
      if (special_ && text.empty()) return failure("host-missing: the URL needs a host");
      if (auto status = set_host(text); !status) return status;
      state_ = State::path_start;
    }
    return {};
  }

  Status port_state() {
    if (is_ascii_digit(c())) {
      // Leading zeros do not count; more than five other digits cannot be a port.
      if (!(buffer_.empty() && c() == '0') && buffer_.size() <= 5)
        buffer_ += static_cast<char>(c());
      // Recorded apart from buffer_, which stays empty for zeros: ":0" sets port 0, while a bare
      // ":" sets none.
      port_digits_seen_ = true;
      return {};
    }
    if (!ends_authority()) {
      return failure("port-invalid: the port is not a number");
    }
    if (port_digits_seen_) {
      uint32_t port = 0;
      for (char digit : buffer_) port = port * 10 + static_cast<uint32_t>(digit - '0');
      // The buffer holds at most six digits, so the sum cannot overflow 32 bits, and a sixth digit
      // is enough to show that the port is too large. "00080" is stored as "80" and passes.
      if (buffer_.size() > 5 || port > 65535) {
        return failure("port-out-of-range: the port is above 65535");
      }
      // The scheme's default port is left out, so a URL that spells it out gives the same record
      // as one that does not.
      if (default_port(url_.scheme) == port) {
        url_.port.reset();
      } else {
        url_.port = static_cast<uint16_t>(port);
      }
      buffer_.clear();
    }
    state_ = State::path_start;
    --pointer_;
    return {};
  }

  Status file_state() {
    // Also reached without a scheme in the input, when the base is a file URL, so the scheme has
    // to be set here.
    set_scheme("file");
    url_.host_kind = HostKind::empty;
    url_.host.clear();
    if (c() == '/' || c() == '\\') {
      state_ = State::file_slash;
      return {};
    }
    if (base_ == nullptr || base_->scheme != "file") {
      state_ = State::path;
      --pointer_;
      return {};
    }
    url_.host_kind = base_->host_kind;
    url_.host = base_->host;
    url_.path = base_->path;
    copy_base_query();
    if (c() == '?') {
      start_query();
    } else if (c() == '#') {
      start_fragment();
    } else if (c() != kEof) {
      url_.query.reset();
      // A reference with its own drive replaces the whole base path: "c:/x" against "/D:/a/b" must
      // not end up under "/D:".
      if (!starts_with_windows_drive_letter(rest_from_pointer())) {
        shorten_path();
      } else {
        url_.path.clear();
      }
      state_ = State::path;
      --pointer_;
    }
    return {};
  }

  Status file_slash_state() {
    if (c() == '/' || c() == '\\') {
      state_ = State::file_host;
      return {};
    }
    if (base_ != nullptr && base_->scheme == "file") {
      url_.host_kind = base_->host_kind;
      url_.host = base_->host;
      const std::string_view base_drive = first_segment(base_->path);
      // A path starting with a slash stays on the base's drive unless it names its own: "/x"
      // against "/C:/a/b" gives "/C:/x".
      if (!starts_with_windows_drive_letter(rest_from_pointer()) &&
          is_normalized_windows_drive_letter(base_drive)) {
        append_segment(base_drive);
      }
    }
    state_ = State::path;
    --pointer_;
    return {};
  }

  Status file_host_state() {
    if (c() != kEof && c() != '/' && c() != '\\' && c() != '?' && c() != '#') {
      buffer_ += static_cast<char>(c());
      return {};
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://c:/x" names a drive, not a host: the buffer becomes the first path segment.
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host_kind = HostKind::empty;
      url_.host.clear();
      state_ = State::path_start;
    } else {
      if (auto status = set_host(buffer_); !status) return status;
      buffer_.clear();
      if (url_.host == "localhost") {
        url_.host_kind = HostKind::empty;
        url_.host.clear();
      }
      state_ = State::path_start;
    }
    return {};
  }

  Status path_start_state() {
    if (special_) {
      state_ = State::path;
      if (c() != '/' && c() != '\\') --pointer_;
    } else if (c() == '?') {
      start_query();
    } else if (c() == '#') {
      start_fragment();
    } else if (c() != kEof) {
      state_ = State::path;
      if (c() != '/') --pointer_;
    }
    return {};
  }

  // Reads a whole segment, then acts on the code point that ends it.
  Status path_state() {
    while (c() != kEof && !is_slash() && c() != '?' && c() != '#') {
      append_percent_encoded(buffer_, static_cast<uint8_t>(c()), EncodeSet::path);
      ++pointer_;
    }
    const int ch = c();
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      // A dot segment that ends the path leaves an empty segment, which keeps the trailing slash:
      // "/a/b/.." becomes "/a/". When a slash follows, the next segment is appended by its own
      // step.
      if (!is_slash()) append_segment("");
    } else if (is_single_dot_segment(buffer_)) {
      if (!is_slash()) append_segment("");
    } else {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
        // Only the first segment of a file path can be a drive; "C|" is stored as "C:", the form
        // that shorten_path and file_slash_state look for.
        buffer_[1] = ':';
      }
      append_segment(buffer_);
    }
    buffer_.clear();
    if (ch == '?') start_query();
    if (ch == '#') start_fragment();
    return {};
  }

  Status opaque_path_state() {
    for (; c() != kEof && c() != '?' && c() != '#'; ++pointer_) {
      if (c() == ' ') {
        // A space just before the query or fragment would be lost when the URL is read again.
        url_.path += (next() == '?' || next() == '#') ? "%20" : " ";
      } else {
        append_percent_encoded(url_.path, static_cast<uint8_t>(c()), EncodeSet::c0_control);
      }
    }
    if (c() == '?') start_query();
    if (c() == '#') start_fragment();
    return {};
  }

  Status query_state() {
    const EncodeSet set = special_ ? EncodeSet::special_query : EncodeSet::query;
    for (; c() != kEof && c() != '#'; ++pointer_) {
      // The query exists by now, because start_query is the only way into this state.
      append_percent_encoded(*url_.query, static_cast<uint8_t>(c()), set);
    }
    if (c() == '#') start_fragment();
    return {};
  }

  Status fragment_state() {
    // Nothing ends a fragment but the end of input; a further '#' or '?' is part of it.
    for (; c() != kEof; ++pointer_) {
      append_percent_encoded(*url_.fragment, static_cast<uint8_t>(c()), EncodeSet::fragment);
    }
    return {};
  }

  std::string_view input_;
  const UrlView* base_;
  UrlRecord url_;
  State state_ = State::scheme_start;
  // Holds in turn the scheme, a piece of the credentials, the port digits, a file host or a path
  // segment.
  std::string buffer_;
  // Signed, because it is -1 between two steps when the first byte is to be read again.
  ptrdiff_t pointer_ = 0;
  bool special_ = false;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  bool port_digits_seen_ = false;
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

Result<UrlRecord> run_url_parser(std::string_view input, const UrlView* base) {
  return UrlParser(input, base).run();
}

}  // namespace platform::url_detail
