// The URL parser against Node's URL on the same inputs (those that are UTF-8 text), one node
// process for the whole run. The first byte chooses as in the url target: even, an absolute URL;
// odd, a reference, a line feed and its base. Both must fail, or both give the same href, origin
// and parts. Where Node departs from the conformance data, the data decides, and the case is
// named in url_node_test.cpp.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "platform/url/url.h"

extern char** environ;

namespace {

using nlohmann::json;

constexpr const char* kNodeScript = R"js(
const readline = require("readline");
const fields = ["href", "origin", "protocol", "username", "password", "host", "hostname",
                "port", "pathname", "search", "hash"];
const lines = readline.createInterface({input: process.stdin, crlfDelay: Infinity});
lines.on("line", (line) => {
  const {input, base} = JSON.parse(line);
  let result = null;
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    result = Object.fromEntries(fields.map((field) => [field, url[field]]));
  } catch (error) {
    result = null;
  }
  process.stdout.write(JSON.stringify(result) + "\n");
});
)js";

// One node process, asked one case per line.
class Node {
 public:
  Node() {
    int to_node[2];
    int from_node[2];
    FUZZ_CHECK(::pipe2(to_node, O_CLOEXEC) == 0 && ::pipe2(from_node, O_CLOEXEC) == 0, "pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_node[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_node[1], 1);
    const char* argv[] = {"node", "-e", kNodeScript, nullptr};
    const int spawned =
        posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_node[0]);
    ::close(from_node[1]);
    if (spawned != 0) {
      // The suite's replay of the corpus skips without node (ctest's skip code).
      std::fprintf(stderr, "node cannot be started; nothing to compare with\n");
      std::exit(77);
    }
    to_ = to_node[1];
    from_ = from_node[0];
  }

  json ask(const json& request) {
    send(request.dump() + "\n");
    return json::parse(receive_line());
  }

 private:
  // The talk with node is kept out of the coverage that steers the fuzzer: in how many reads
  // an answer arrives, and whether libFuzzer's timer interrupts one, depends on timing, not on
  // the input. Plain reads and writes go on after that timer's signal, which a buffered stream
  // would take for the end of the file.
  FUZZ_NO_COVERAGE void send(const std::string& line) {
    for (std::size_t written = 0; written < line.size();) {
      const ssize_t count = ::write(to_, line.data() + written, line.size() - written);
      if (count < 0 && errno == EINTR) continue;
      FUZZ_CHECK(count > 0, "node stopped reading");
      written += static_cast<std::size_t>(count);
    }
  }

  // One answer is one line, as long as its fields can be for the longest input (-max_len).
  FUZZ_NO_COVERAGE std::string receive_line() {
    while (true) {
      const auto* end = static_cast<const char*>(std::memchr(buffer_.data(), '\n', filled_));
      if (end != nullptr) {
        const auto length = static_cast<std::size_t>(end - buffer_.data());
        std::string line(buffer_.data(), length);
        filled_ -= length + 1;
        std::memmove(buffer_.data(), end + 1, filled_);
        return line;
      }
      FUZZ_CHECK(filled_ < buffer_.size(), "an answer longer than node could give");
      const ssize_t count = ::read(from_, buffer_.data() + filled_, buffer_.size() - filled_);
      if (count < 0 && errno == EINTR) continue;
      FUZZ_CHECK(count > 0, "node stopped answering");
      filled_ += static_cast<std::size_t>(count);
    }
  }

  pid_t pid_ = 0;
  int to_ = -1;
  int from_ = -1;
  std::vector<char> buffer_ = std::vector<char>(std::size_t{4} << 20);
  std::size_t filled_ = 0;
};

Node& node() {
  static Node* started = new Node;
  return *started;
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

json ours(std::string_view input, const std::optional<std::string_view>& base) {
  const auto url = base ? platform::Url::parse(input, *base) : platform::Url::parse(input);
  if (!url) return nullptr;
  return {
      {"href", url->href()},         {"origin", url->origin().serialize()},
      {"protocol", url->protocol()}, {"username", url->username()},
      {"password", url->password()}, {"host", url->host()},
      {"hostname", url->hostname()}, {"port", url->port() ? std::to_string(*url->port()) : ""},
      {"pathname", url->pathname()}, {"search", url->search()},
      {"hash", url->hash()},
  };
}

bool is_drive_letter(std::string_view segment) {
  return segment.size() == 2 && std::isalpha(static_cast<unsigned char>(segment[0])) &&
         segment[1] == ':';
}

// A path with its "." and ".." segments taken out, as the parser takes them out: in a file URL,
// ".." leaves a drive letter that is the only segment left ("/a/../t:/../x" is "/t:/x").
std::string without_dot_segments(std::string_view path, bool file) {
  std::vector<std::string_view> kept;
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == "..") {
      const bool drive_letter_alone = file && kept.size() == 1 && is_drive_letter(kept[0]);
      if (!kept.empty() && !drive_letter_alone) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (segment == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto segment : kept) out += "/" + std::string(segment);
  return out;
}

// Whether our answer is Node's with one `extra` character more in the href.
bool one_more(const json& ours, const json& theirs, char extra) {
  const std::string our_href = ours["href"];
  const std::string their_href = theirs["href"];
  if (our_href.size() != their_href.size() + 1) return false;
  std::size_t differ = 0;
  while (differ < their_href.size() && our_href[differ] == their_href[differ]) ++differ;
  if (our_href[differ] != extra || our_href.substr(differ + 1) != their_href.substr(differ)) {
    return false;
  }
  json corrected = theirs;
  corrected["href"] = our_href;
  corrected["pathname"] = ours["pathname"];
  return corrected == ours;
}

// Whether Node's path keeps a first segment that starts with a drive letter and goes on
// ("/F:e:n") where ours has none there, or has a drive letter of its own that came later
// ("/p:" of "/p:e:/../p:/../x", which Node takes out instead).
bool drive_letter_kept(const json& ours, const json& theirs) {
  const std::string our_path = ours["pathname"];
  const std::string their_path = theirs["pathname"];
  if (!their_path.starts_with('/')) return false;
  const auto their_end = std::min(their_path.find('/', 1), their_path.size());
  const std::string kept = their_path.substr(0, their_end);
  const std::string rest = their_path.substr(their_end);
  const bool drive_like = kept.size() > 3 && is_drive_letter(kept.substr(1, 2));
  if (!drive_like) return false;
  std::string our_first;
  if (our_path != rest) {
    our_first = our_path.substr(0, our_path.size() - std::min(rest.size(), our_path.size()));
    if (!our_path.ends_with(rest) || !our_first.starts_with('/') ||
        !is_drive_letter(std::string_view(our_first).substr(1))) {
      return false;
    }
  }
  json corrected = theirs;
  corrected["pathname"] = our_path;
  std::string href = theirs["href"];
  const auto at = href.find(kept);
  if (at == std::string::npos) return false;
  corrected["href"] = href.replace(at, kept.size(), our_first);
  return corrected == ours;
}

// Where Node's URL departs from the conformance data, which decides; url_node_test.cpp names
// each such case.
// Whether the text holds a right-to-left character (bidi class R, AL or AN).
bool has_right_to_left(std::string_view text) {
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size());) {
    UChar32 code = 0;
    U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), code);
    const auto direction = u_charDirection(code);
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
        direction == U_ARABIC_NUMBER) {
      return true;
    }
  }
  return false;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool holds_code_point(std::string_view text, UChar32 wanted) {
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size());) {
    UChar32 code = 0;
    U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), code);
    if (code == wanted) return true;
  }
  return false;
}

bool node_departs(std::string_view input, const std::optional<std::string_view>& base,
                  const json& node, const json& got) {
  // A host's domain is mapped once tabs and newlines are out and its escapes are decoded, so
  // the checks below look at the input in that form ("http://u%D3%80s/" holds U+04C0, and so
  // does "http://u%D3%8\n0s/").
  std::string kept;
  std::copy_if(input.begin(), input.end(), std::back_inserter(kept),
               [](char ch) { return ch != '\t' && ch != '\n' && ch != '\r'; });
  const std::string decoded = percent_decoded(kept);
  if (node.is_null() && !got.is_null() && holds_code_point(decoded, 0x04C0)) {
    // Node's domain mapping refuses U+04C0 CYRILLIC LETTER PALOCHKA; the data maps it to U+04CF
    // ("\ua9d0\u04c0\u1baa\u08f6\uff0e\ub235" gives "xn--s5a04sn4u297k.xn--2e1b" in
    // IdnaTestV2.json).
    return true;
  }
  if (!node.is_null() && !got.is_null() && got["protocol"] == "blob:" &&
      node["origin"] != got["origin"]) {
    // A blob URL's origin is its path's, read as a URL, so where Node departs on that URL, the
    // origin follows ("blob:http://b%D7%91/" fails the bidi rule below; in
    // "blob:http://8%D3%80b/", Node refuses U+04C0 above).
    json same = node;
    same["origin"] = got["origin"];
    if (same == got) {
      const std::string inner = got["pathname"];
      const json node_inner = ::node().ask({{"input", inner}, {"base", nullptr}});
      const json got_inner = ours(inner, std::nullopt);
      if (node_inner != got_inner && node_departs(inner, std::nullopt, node_inner, got_inner)) {
        return true;
      }
    }
  }
  if (got.is_null() && !node.is_null() && has_right_to_left(decoded)) {
    // Domains are checked by the bidi rule (toascii.json: "CheckBidi is true"); Node's URL does
    // not check a left-to-right label that holds a right-to-left letter ("http://a\u05d1/").
    return true;
  }
  if (base && got.is_null() && !node.is_null()) {
    // A reference against a base with an opaque path fails unless it starts with "#" (the data
    // has "i" against "sc:sd" fail); Node also takes one that holds a "#" further on.
    const auto base_url = platform::Url::parse(*base);
    if (base_url && base_url->has_opaque_path() && input.find('#') != std::string_view::npos) {
      return true;
    }
  }
  if (!node.is_null() && !got.is_null()) {
    // Where ".." takes out the last segment of a base's path, the data leaves an empty segment
    // in its place (".." against "abc://x/y/z/C:/" gives "abc://x/y/z/"); Node's URL leaves no
    // path at all when nothing else is left ("sc://h" from ".." against "sc://h/c").
    if (node["pathname"] == "" && got["pathname"] == "/" && one_more(got, node, '/')) return true;
    // A file URL's path loses its last segment to ".." or to a relative reference unless that
    // is a drive letter, which is two characters (".." against "file:///ab:/" gives "file:///"
    // in the data); Node's URL also keeps a longer segment that starts like one ("F:e:n" of
    // "file:F:e:n", against which "x" gives "file:///x"; "C:(dir" of "file:///C:(dir/../f"),
    // and takes out a drive letter after it instead ("file:///p:/x" from "p:e:/../p:/../x").
    if (got["protocol"] == "file:" && drive_letter_kept(got, node)) return true;
    // A reference without a query takes the base's query, the empty one too (the data keeps
    // "?test" for "" against "file:///test?test#test"); Node's URL drops an empty one ("sc://h"
    // from "" against "sc://h?").
    if (base && got["search"] == "" && one_more(got, node, '?')) return true;
  }
  if (!node.is_null() && !got.is_null()) {
    const std::string path = node["pathname"];
    const std::string href = node["href"];
    const std::string protocol = node["protocol"];
    const auto at = href.find(path, protocol.size());
    if (at == std::string::npos) return false;
    std::string right;
    if (path.starts_with('/')) {
      // Node leaves the "." and ".." segments of a path in place once a segment other than the
      // first starts with "." ("http://h/a/.c/./d"), and leaves "^" in a path where the data
      // has "%5E".
      for (const char ch : path) right += ch == '^' ? std::string("%5E") : std::string(1, ch);
      right = without_dot_segments(right, protocol == "file:");
    } else {
      // Node leaves the space that ends an opaque path before a query or fragment; the data
      // has "%20" there ("non-special:opaque  ?hi").
      right = path;
      if (right.ends_with(' ') && at + path.size() < href.size())
        right.replace(right.size() - 1, 1, "%20");
    }
    // With those put right, Node's answer must be ours, or differ from it only by a kept
    // segment like a drive letter (above).
    json corrected = node;
    corrected["pathname"] = right;
    // A blob URL's origin is its path's, read as a URL: it follows the path put right
    // ("blob:http:h: ?" has the path "http:h:%20", which is no URL, so its origin is opaque).
    if (protocol == "blob:" && right != path) {
      const auto inner = platform::Url::parse(right);
      const bool web = inner && (inner->protocol() == "http:" || inner->protocol() == "https:");
      corrected["origin"] = web ? inner->origin().serialize() : "null";
    }
    // Without a host, a path that starts with "//" is written after "/." ("huup:/.//x"), which
    // Node has written already where its own path starts so.
    const bool after_slash_dot = path.starts_with('/') && !path.starts_with("//") &&
                                 right.starts_with("//") &&
                                 !std::string_view(href).substr(protocol.size()).starts_with("//");
    corrected["href"] =
        href.substr(0, at) + (after_slash_dot ? "/." : "") + right + href.substr(at + path.size());
    if (corrected != node && corrected == got) return true;
    if (corrected != node && got["protocol"] == "file:" && drive_letter_kept(got, corrected)) {
      return true;
    }
  }
  return false;
}

// Compares one case; with a base, the base on its own first. A base that Node reads otherwise
// (where it departs) says nothing about the reference against it. Tells whether both agree.
bool compare(std::string_view input, const std::optional<std::string_view>& base) {
  if (base && !compare(*base, std::nullopt)) return false;
  const json request = {{"input", input}, {"base", base ? json(*base) : json()}};
  const json expected = node().ask(request);
  const json got = ours(input, base);
  const std::string what =
      request.dump() + ": node gives " + expected.dump() + ", we give " + got.dump();
  if (expected == got) return true;
  FUZZ_CHECK(node_departs(input, base, expected, got), what);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumivale_fuzz::Input input(data, size);
  const bool relative = (input.byte() & 1) != 0;
  const std::string_view first = relative ? input.field('\n') : input.rest();
  const std::optional<std::string_view> base =
      relative ? std::optional<std::string_view>(input.rest()) : std::nullopt;
  // Node reads text, so only UTF-8 inputs can be compared byte for byte.
  if (!is_utf8(first) || (base && !is_utf8(*base))) return -1;

  compare(first, base);
  return 0;
}
