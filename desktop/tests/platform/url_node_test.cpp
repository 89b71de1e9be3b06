// Compares the parser with Node's URL on generated addresses and references of the kinds the
// program meets. Skips when node is not installed.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/url/url.h"
#include "tests/support/temporary_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::Url;

std::optional<fs::path> find_node() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "node";
    if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

using lumivale_test::TemporaryFolder;

// Runs a program to its end and gives its exit status (-1 when it could not be started).
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr std::string_view kNodeScript = R"js(
const fs = require("fs");
const cases = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const fields = ["href", "origin", "protocol", "username", "password", "host", "hostname",
                "port", "pathname", "search", "hash"];
const results = cases.map(({input, base}) => {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return Object.fromEntries(fields.map((field) => [field, url[field]]));
  } catch (error) {
    return null;
  }
});
fs.writeFileSync(process.argv[3], JSON.stringify(results));
)js";

struct Case {
  std::string input;
  std::optional<std::string> base;
};

template <size_t N>
std::string_view pick(std::mt19937& random, const std::array<std::string_view, N>& choices) {
  return choices[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

// Addresses as users type them and URLs as pages link them, put together from parts.
std::vector<Case> generate_cases() {
  static constexpr std::array<std::string_view, 12> schemes = {
      "http://", "https://",      "HTTP://",     "ws://",       "wss://", "ftp://",
      "file://", "blob:https://", "lumivale://", "web+demo://", "http:",  "https:/"};
  static constexpr std::array<std::string_view, 16> hosts = {"192.168.1.20",
                                                             "homeassistant.local",
                                                             "[fe80::1]",
                                                             "[::ffff:1.2.3.4]",
                                                             "HA.Example.ORG",
                                                             "0x7f.1",
                                                             "127.1",
                                                             "B\xC3\xBC"
                                                             "cher.example",
                                                             "localhost",
                                                             "user:pass@host",
                                                             "[0:0:0:0:0:0:0:1]",
                                                             "10.0.0.256",
                                                             "a..b",
                                                             "",
                                                             "[1:0:2:3:4:5:6:7]",
                                                             "[1:0:0:2:0:0:0:3]"};
  static constexpr std::array<std::string_view, 7> ports = {"",   ":8123",  ":80", ":443",
                                                            ":0", ":65536", ":"};
  static constexpr std::array<std::string_view, 9> paths = {
      "", "/", "/lumivale", "/a/../b/./c", "/%2e%2E/x", "/a b", "/\xC3\xA9", "//x", "\\y\\z"};
  static constexpr std::array<std::string_view, 4> queries = {"", "?app=1", "?a=b c&'x'", "?"};
  static constexpr std::array<std::string_view, 4> fragments = {"", "#top", "#a b", "#"};
  static constexpr std::array<std::string_view, 10> references = {"/lumivale?app=1",
                                                                  "setup.html",
                                                                  "../x",
                                                                  "?q",
                                                                  "#f",
                                                                  "//other:81/p",
                                                                  "http://elsewhere/",
                                                                  "mailto:x@y",
                                                                  "data:text/plain,hi",
                                                                  ""};
  static constexpr std::array<std::string_view, 5> bases = {
      "http://192.168.1.20:8123/", "https://ha.example.org/lumivale?app=1", "lumivale://localhost/",
      "file:///C:/dir/file", "http://[fe80::1]:8123/a/b"};

  std::mt19937 random(424242);  // fixed seed: the same cases on every run
  std::vector<Case> cases;
  for (int i = 0; i < 3000; ++i) {
    std::string input(pick(random, schemes));
    input += pick(random, hosts);
    input += pick(random, ports);
    input += pick(random, paths);
    input += pick(random, queries);
    input += pick(random, fragments);
    cases.push_back({std::move(input), std::nullopt});
  }
  for (std::string_view base : bases) {
    for (std::string_view reference : references)
      cases.push_back({std::string(reference), std::string(base)});
  }
  return cases;
}

json our_result(const Case& entry) {
  const auto url = entry.base ? Url::parse(entry.input, *entry.base) : Url::parse(entry.input);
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

TEST(UrlAgainstNode, GeneratedAddressesAndReferencesAgree) {
  const auto node = find_node();
  if (!node) GTEST_SKIP() << "node is not installed; nothing to compare with";
  TemporaryFolder dir;

  const std::vector<Case> cases = generate_cases();
  json input = json::array();
  for (const Case& entry : cases) {
    input.push_back({{"input", entry.input}, {"base", entry.base ? json(*entry.base) : json()}});
  }
  const fs::path script = dir.path() / "parse.js";
  const fs::path input_file = dir.path() / "cases.json";
  const fs::path output_file = dir.path() / "results.json";
  std::ofstream(script) << kNodeScript;
  std::ofstream(input_file) << input.dump();

  ASSERT_EQ(run({node->string(), script.string(), input_file.string(), output_file.string()}), 0)
      << "node failed to run " << script;
  std::ifstream results_in(output_file);
  const json results = json::parse(results_in);
  ASSERT_EQ(results.size(), cases.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    const json ours = our_result(cases[i]);
    const std::string where = json(cases[i].input).dump() +
                              (cases[i].base ? " against " + json(*cases[i].base).dump() : "");
    if (results[i].is_null() || ours.is_null()) {
      EXPECT_EQ(ours.is_null(), results[i].is_null())
          << where << ": node gives " << results[i].dump() << ", we give " << ours.dump();
      continue;
    }
    for (const auto& [field, value] : results[i].items()) {
      EXPECT_EQ(ours.at(field), value) << where << ": field " << field;
    }
  }
}

// Where Node's URL departs from the conformance data, the data decides; these are the cases that
// comparing the two found, read here as the data reads them. The url_node fuzz target leaves them
// out of its comparison.
TEST(UrlAgainstNode, DeparturesOfNodeFollowTheConformanceData) {
  struct Departure {
    const char* input;
    const char* base;
  };
  // Against a base with an opaque path only a reference that starts with "#" reads ("i" against
  // "sc:sd" fails in the data); Node's URL also reads one that holds a "#" further on.
  const Departure opaque_base_hash_inside[] = {
      {"../../x?y#z", "httpl:e/a/b/c"},
      {"x#z", "sc:e"},
      {"?y#z", "sc:e"},
  };
  for (const auto& departure : opaque_base_hash_inside) {
    EXPECT_FALSE(Url::parse(departure.input, std::string_view(departure.base)))
        << json(departure.input).dump() << " against " << json(departure.base).dump();
  }
  // Node leaves "." and ".." segments in a path once a segment other than the first starts with
  // "."; the data takes them out wherever they stand ("/foo/./", "/foo/bar/../ton" in it).
  const std::pair<const char*, const char*> dot_segments_after_a_dot[] = {
      {"http://h/a/.c/./d", "http://h/a/.c/d"},
      {"http://h/a/.c/../d", "http://h/a/d"},
      {"http://h/a/.c/.", "http://h/a/.c/"},
      {"sc:/b../.c/./d", "sc:/b../.c/d"},
      {"filbhttq:/ttq://192.16/192ila../.e:.1/./x66.?y#",
       "filbhttq:/ttq://192.16/192ila../.e:.1/x66.?y#"},
      // Without a host, a path left starting with "//" is written after "/.".
      {"huup:/a/.b/../..//x", "huup:/.//x"},
      // In a file URL, ".." leaves a drive letter that is the only segment left.
      {"file:///a/.b/../../t:/../../x", "file:///t:/x"},
  };
  for (const auto& [input, href] : dot_segments_after_a_dot) {
    auto url = Url::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href);
  }
  // So a reference against such a base resolves against the path without them.
  auto against = Url::parse("DDDd", std::string_view("http://.//.http://.//.."));
  ASSERT_TRUE(against.has_value());
  EXPECT_EQ(against->href(), "http://.//.http://DDDd");
  // Node leaves "^" in a path; the data encodes it as "%5E" (the case of "foo://host/" followed
  // by every printable character), though not in an opaque path.
  const std::pair<const char*, const char*> caret_in_path[] = {
      {"http://h/a^b", "http://h/a%5Eb"},
      {"weuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuumo:/^//x", "weuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuumo:/%5E//x"},
      {"sc:a^b", "sc:a^b"},
      {"uo:/.///^=/x", "uo:/.///%5E=/x"},
  };
  for (const auto& [input, href] : caret_in_path) {
    auto url = Url::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href);
  }
  // Node leaves the space that ends an opaque path before a query or a fragment; the data has
  // "%20" there ("non-special:opaque  ?hi" gives "non-special:opaque %20?hi").
  const std::pair<const char*, const char*> space_before_query[] = {
      {"htt:8p:/192123/lovelac=x ?t", "htt:8p:/192123/lovelac=x%20?t"},
      {"sc:a  #f", "sc:a %20#f"},
      {"sc:a b", "sc:a b"},
  };
  for (const auto& [input, href] : space_before_query) {
    auto url = Url::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href);
  }
  // A blob URL takes its origin from its path so written, which is no URL here: Node reads
  // "http:h:" there and gives "http://h".
  auto blob = Url::parse("blob:http:h: ?");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->href(), "blob:http:h:%20?");
  EXPECT_EQ(blob->origin().serialize(), "null");
  // Where ".." takes out the last segment of a base's path, an empty segment stays in its place
  // (".." against "abc://x/y/z/C:/" gives "abc://x/y/z/" in the data); Node's URL leaves no path
  // when nothing else is left.
  const std::array<std::array<const char*, 3>, 3> double_dot_to_nothing = {{
      {"..", "sc://h/c", "sc://h/"},
      {"..?q", "sc://h/c", "sc://h/?q"},
      {"..?../x]?y#z", "ht4p://u:p@b/c", "ht4p://u:p@b/?../x]?y#z"},
  }};
  for (const auto& [input, base, href] : double_dot_to_nothing) {
    auto url = Url::parse(input, std::string_view(base));
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href);
  }
  // A reference without a query takes the base's query, the empty one too ("" against
  // "file:///test?test#test" keeps "?test" in the data); Node's URL drops an empty one.
  const std::array<std::array<const char*, 3>, 3> empty_query_of_the_base = {{
      {"", "sc://h?", "sc://h?"},
      {"#x", "http://h/?#", "http://h/?#x"},
      {"", "tbhttp://j192.1?#", "tbhttp://j192.1?"},
  }};
  for (const auto& [input, base, href] : empty_query_of_the_base) {
    auto url = Url::parse(input, std::string_view(base));
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href);
  }
  // Node's URL refuses U+04C0 in a domain; the data maps it to U+04CF (IdnaTestV2.json).
  // The same holds where the host spells it percent-encoded, being decoded before it is mapped.
  EXPECT_EQ(Url::parse("http://\u04C0/").value().href(), "http://xn--s5a/");
  EXPECT_EQ(Url::parse("http://u%D3%80s/").value().href(), "http://xn--us-uyc/");
  // Domains are checked by the bidi rule ("CheckBidi is true" in toascii.json, where "\u064Aa"
  // fails); Node's URL lets a left-to-right label hold a right-to-left letter.
  for (const char* input : {"http://a\u05D1/", "http:/.iFFBFFlFhmFFFle\u05D1", "http://x.a\u05D1/",
                            "http://a%D7%91/", "http://a%D7%9\n1/"}) {
    EXPECT_FALSE(Url::parse(input)) << input;
  }
  EXPECT_EQ(Url::parse("http://\u05D0\u05D1/").value().href(), "http://xn--4dbc/");
  // So does a blob URL's origin, which is its path's read as a URL.
  for (const char* input : {"blob:http://b%D7%91/", "blob:http://a@b\u05D1/"}) {
    auto blob = Url::parse(input);
    ASSERT_TRUE(blob.has_value()) << input;
    EXPECT_EQ(blob->origin().serialize(), "null") << input;
  }
  // And where Node refuses the path's host, the data gives its origin.
  EXPECT_EQ(Url::parse("blob:http://8%D3%80b/").value().origin().serialize(), "http://xn--8b-uyc");
  // A relative reference against a file URL drops the base's last segment unless it is a drive
  // letter, two characters: ".." against "file:///C:/" keeps "C:" in the data, against
  // "file:///ab:/" it gives "file:///". Node's URL also keeps a longer segment that starts like
  // a drive letter. So does ".." inside a file URL, which then takes out a drive letter that
  // comes after that segment instead.
  const std::array<std::array<const char*, 3>, 8> not_a_drive_letter = {{
      {"x", "file:F:e:n", "file:///x"},
      {"bbloa\u0001/x", "file:F:e:n", "file:///bbloa%01/x"},
      {"x", "file:///C:", "file:///C:/x"},
      {"x", "file:e:e", "file:///x"},
      {"file:///C:(dir/../file?q", "", "file:///file?q"},
      {"file:///C:/../file", "", "file:///C:/file"},
      {"/^a", "file:F:e:n/b", "file:///%5Ea"},
      {"file:///p:e:/../p:/../x", "", "file:///p:/x"},
  }};
  for (const auto& [input, base, href] : not_a_drive_letter) {
    auto url = *base ? Url::parse(input, std::string_view(base)) : Url::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href);
  }
  // The references that start with "#" still read against such a base.
  auto fragment = Url::parse("#z", std::string_view("sc:e"));
  ASSERT_TRUE(fragment.has_value());
  EXPECT_EQ(fragment->href(), "sc:e#z");
}

}  // namespace
