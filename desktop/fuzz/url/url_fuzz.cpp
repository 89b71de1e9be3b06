// The URL parser on any bytes. The first byte chooses: even, the rest is an absolute URL; odd, the
// rest is a reference, a line feed and the base it is read against. Every URL that parses must
// read back from its own serialisation unchanged, have getters that put its serialisation back
// together, and keep its origin when the origin's own text is parsed.

#include <array>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/url/url.h"

namespace {

using platform::HostKind;
using platform::Url;

std::string describe(const Url& url) {
  return "\"" + url.href() + "\"";
}

// This list is kept apart from the parser's own, so check_url can hold is_special() against it.
// The comparison is case-sensitive, and check_url has already required the scheme to be lower
// case.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// The serialisation as the getters spell it.
std::string from_getters(const Url& url) {
  std::string text = url.protocol();
  if (url.has_host()) {
    text += "//";
    const std::string_view username = url.username();
    const std::string_view password = url.password();
    if (!username.empty() || !password.empty()) {
      text += username;
      // The colon goes with the password alone: a user without one gives "user@", a password
      // without a user gives ":secret@".
      if (!password.empty()) text += ":" + std::string(password);
      text += "@";
    }
    // host() has to carry the port as well, since no other step adds one before the text is
    // compared with href().
    text += url.host();
  } else if (!url.has_opaque_path() && url.pathname().starts_with("//")) {
    text += "/.";
  }
  text += url.pathname();
  if (url.has_query()) text += url.search().empty() ? "?" : url.search();
  if (url.has_fragment()) text += url.hash().empty() ? "#" : url.hash();
  return text;
}

// Equal text alone would not show that both URLs were split into the same parts, so the parts are
// compared too. Origins are compared as text, which lets two opaque ones match as "null".
void check_same(const Url& read_back, const Url& url, std::string_view how) {
  const std::string what = describe(url) + " " + std::string(how) + " gives " + describe(read_back);
  FUZZ_CHECK(read_back.href() == url.href(), what);
  FUZZ_CHECK(read_back.host_kind() == url.host_kind(), what);
  FUZZ_CHECK(read_back.port() == url.port(), what);
  FUZZ_CHECK(read_back.pathname() == url.pathname(), what);
  FUZZ_CHECK(read_back.has_query() == url.has_query(), what);
  FUZZ_CHECK(read_back.has_fragment() == url.has_fragment(), what);
  FUZZ_CHECK(read_back.has_opaque_path() == url.has_opaque_path(), what);
  FUZZ_CHECK(read_back.origin().serialize() == url.origin().serialize(), what);
}

void check_url(const Url& url) {
  const std::string what = describe(url);
  const std::string_view scheme = url.scheme();
  FUZZ_CHECK(!scheme.empty() && scheme.front() >= 'a' && scheme.front() <= 'z', what);
  for (char ch : scheme) {
    const bool allowed =
        (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.';
    FUZZ_CHECK(allowed, what);
  }
  FUZZ_CHECK(url.protocol() == std::string(scheme) + ":", what);
  FUZZ_CHECK(url.is_special() == is_special_scheme(scheme), what);
  FUZZ_CHECK(from_getters(url) == url.href(), what + " from its getters: " + from_getters(url));
  // Spaces stay only in opaque paths; everything else that is not printable ASCII is encoded.
  for (unsigned char ch : url.href()) {
    FUZZ_CHECK(ch >= 0x20 && ch < 0x7f, what + " is not printable ASCII");
  }

  if (url.port()) FUZZ_CHECK(url.port() != platform::default_port(scheme), what);
  FUZZ_CHECK(url.port_or_default() == (url.port() ? url.port() : platform::default_port(scheme)),
             what);
  if (url.is_special()) {
    FUZZ_CHECK(!url.has_opaque_path(), what);
    FUZZ_CHECK(url.has_host(), what);
    FUZZ_CHECK(url.pathname().starts_with("/"), what);
    if (scheme != "file") FUZZ_CHECK(!url.hostname().empty(), what);
  }
  if (url.has_opaque_path()) FUZZ_CHECK(!url.has_host(), what);
  if (scheme == "file")
    FUZZ_CHECK(url.username().empty() && url.password().empty() && !url.port(), what);

  const std::string hostname = url.hostname();
  switch (url.host_kind()) {
    case HostKind::none:
    case HostKind::empty:
      FUZZ_CHECK(hostname.empty(), what);
      break;
    case HostKind::ipv6:
      FUZZ_CHECK(hostname.size() > 2 && hostname.front() == '[' && hostname.back() == ']', what);
      break;
    case HostKind::ipv4: {
      auto again = platform::Url::parse("http://" + hostname + "/");
      FUZZ_CHECK(again && again->host_kind() == HostKind::ipv4 && again->hostname() == hostname,
                 what);
      break;
    }
    case HostKind::domain: {
      FUZZ_CHECK(url.is_special(), what);
      // Converting a domain that was already converted must give the same text, or each parse
      // could move the URL to another host.
      auto ascii = platform::domain_to_ascii(hostname);
      FUZZ_CHECK(ascii && *ascii == hostname, what + ": the domain does not stay as it is");
      break;
    }
    case HostKind::opaque:
      FUZZ_CHECK(!url.is_special() && !hostname.empty(), what);
      break;
  }

  // Serialising and parsing again changes nothing.
  auto again = Url::parse(url.href());
  // error() may be read only after a failed parse, so the message takes an empty text on success.
  FUZZ_CHECK(again.has_value(), what + " does not parse again: " + (again ? "" : again.error()));
  check_same(*again, url, "parsed again");

  // An absolute URL means the same against any base.
  static const std::array<Url, 4> bases{Url::parse("http://192.168.1.20:8123/a/b?c#d").value(),
                                        Url::parse("lumivale://localhost/setup.html").value(),
                                        Url::parse("file:///C:/dir/file").value(),
                                        Url::parse("web+demo:opaque").value()};
  for (const Url& base : bases) {
    auto against = Url::parse(url.href(), base);
    FUZZ_CHECK(against.has_value(), what + " does not parse against " + describe(base));
    check_same(*against, url, "against " + describe(base));
  }

  const platform::Origin origin = url.origin();
  if (!origin.opaque) {
    const std::string text = origin.serialize();
    FUZZ_CHECK(origin.scheme == "http" || origin.scheme == "https" || origin.scheme == "ws" ||
                   origin.scheme == "wss" || origin.scheme == "ftp",
               what);
    auto from_origin = Url::parse(text);
    FUZZ_CHECK(from_origin.has_value(), what + ": its origin " + text + " does not parse");
    FUZZ_CHECK(from_origin->origin().serialize() == text, what + ": origin " + text);
    FUZZ_CHECK(from_origin->href() == text + "/", what + ": origin " + text);
  } else {
    FUZZ_CHECK(origin.serialize() == "null", what);
    if (scheme != "blob") FUZZ_CHECK(!url.is_special() || scheme == "file", what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumivale_fuzz::Input input(data, size);
  const bool relative = (input.byte() & 1) != 0;
  if (!relative) {
    if (auto url = Url::parse(input.rest())) check_url(*url);
    return 0;
  }
  const std::string_view reference = input.field('\n');
  const std::string_view base_text = input.rest();
  auto base = Url::parse(base_text);
  if (!base) {
    // A base that does not parse fails the whole call, even when the reference is absolute and
    // would parse alone.
    FUZZ_CHECK(!Url::parse(reference, base_text), "a reference against a base that fails");
    return 0;
  }
  check_url(*base);
  auto url = Url::parse(reference, *base);
  // A good base does not make every reference valid: "x" has nothing to resolve against in
  // "web+demo:opaque".
  if (!url) return 0;
  check_url(*url);
  // The text overload reads the base as the Url one does.
  auto through_text = Url::parse(reference, base_text);
  FUZZ_CHECK(through_text && through_text->href() == url->href(), describe(*url));
  return 0;
}
