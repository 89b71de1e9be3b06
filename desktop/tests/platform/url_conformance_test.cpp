// Runs the web-platform-tests URL data (read in place from the shared data folder) through the
// parser. Each failing entry is reported with its input, base, field, and both values.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.h"

namespace {

using nlohmann::json;
using platform::Url;

std::filesystem::path data_path(const std::string& file) {
  return std::filesystem::path(LUMIVALE_SHARED_DIR) / "data" / "wpt-url" / file;
}

// JSON escapes of lone UTF-16 surrogates become U+FFFD, as the URL API's USVString conversion
// does; a JSON reader for UTF-8 refuses them.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  auto surrogate_at = [&](size_t pos) -> unsigned {
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return 0;
    const unsigned value = std::stoul(text.substr(pos + 2, 4), nullptr, 16);
    return value >= 0xD800 && value <= 0xDFFF ? value : 0;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);  // an escape that is not \u, such as an escaped backslash
      ++i;
      continue;
    }
    const unsigned unit = surrogate_at(i);
    if (unit == 0) {
      out += text[i];
      continue;
    }
    const unsigned trail = unit <= 0xDBFF ? surrogate_at(i + 6) : 0;
    if (trail >= 0xDC00) {
      out.append(text, i, 12);
      i += 11;
    } else {
      out += "\\uFFFD";
      i += 5;
    }
  }
  return out;
}

std::optional<json> load_data(const std::string& file) {
  std::ifstream in(data_path(file), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json::parse(replace_lone_surrogate_escapes(text));
}

// A string as a JSON literal, so that control characters and spaces show in reports.
std::string quoted(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string describe_input(const json& entry) {
  std::string text = quoted(entry.at("input").get<std::string>());
  if (entry.contains("base") && !entry.at("base").is_null()) {
    text += " against " + quoted(entry.at("base").get<std::string>());
  }
  return text;
}

platform::Result<Url> parse_entry(const json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  if (entry.at("base").is_null()) return Url::parse(input);
  return Url::parse(input, entry.at("base").get<std::string>());
}

std::string port_text(const Url& url) {
  return url.port() ? std::to_string(*url.port()) : std::string();
}

// The URL API's getters, by the names the data uses.
std::vector<std::pair<std::string, std::string>> getters(const Url& url) {
  return {
      {"href", url.href()},
      {"origin", url.origin().serialize()},
      {"protocol", url.protocol()},
      {"username", std::string(url.username())},
      {"password", std::string(url.password())},
      {"host", url.host()},
      {"hostname", url.hostname()},
      {"port", port_text(url)},
      {"pathname", url.pathname()},
      {"search", url.search()},
      {"hash", url.hash()},
  };
}

void check_url_entry(const json& entry) {
  const auto url = parse_entry(entry);
  if (entry.value("failure", false)) {
    EXPECT_FALSE(url.has_value()) << describe_input(entry) << ": expected failure, got "
                                  << quoted(url->href());
    if (!entry.at("base").is_null()) {
      const auto base = Url::parse(entry.at("base").get<std::string>());
      EXPECT_TRUE(base.has_value()) << describe_input(entry) << ": the base itself must parse";
    } else {
      const auto as_base = Url::parse("about:blank", entry.at("input").get<std::string>());
      EXPECT_FALSE(as_base.has_value()) << describe_input(entry) << ": must fail as a base too";
    }
    return;
  }
  ASSERT_TRUE(url.has_value()) << describe_input(entry) << ": expected " << entry.at("href")
                               << ", got the failure \"" << url.error() << '"';
  for (const auto& [field, value] : getters(*url)) {
    if (!entry.contains(field)) continue;  // not every entry states an origin
    const std::string expected = entry.at(field).get<std::string>();
    EXPECT_EQ(value, expected) << describe_input(entry) << ": field " << field << ": expected "
                               << quoted(expected) << ", got " << quoted(value);
  }
}

// A checkout without the shared data may skip these tests, but CI never: there a missing folder
// is a broken path, and skipping would let it pass silently.
bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

#define LOAD_CONFORMANCE_DATA(variable, file)                                                      \
  const std::optional<json> variable = load_data(file);                                            \
  if (!variable) {                                                                                 \
    const std::string absent = "the URL conformance data is absent: " + data_path(file).string() + \
                               " (LUMIVALE_SHARED_DIR points at the shared project data)";         \
    if (running_under_ci()) FAIL() << absent;                                                      \
    GTEST_SKIP() << absent;                                                                        \
  }                                                                                                \
  ASSERT_TRUE(variable->is_array()) << file << " is not a list of entries"

TEST(UrlConformance, UrlTestDataEntriesParseAsExpected) {
  LOAD_CONFORMANCE_DATA(data, "urltestdata.json");
  for (const json& entry : *data) {
    if (!entry.is_object()) continue;  // comments
    check_url_entry(entry);
  }
}

// An entry of toascii.json or IdnaTestV2.json, read as the host of an https URL.
void check_host_entry(const json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  const auto url = Url::parse("https://" + input + "/x");
  if (entry.at("output").is_null()) {
    EXPECT_FALSE(url.has_value()) << quoted(input) << ": expected failure, got "
                                  << quoted(url->href());
    return;
  }
  const std::string expected = entry.at("output").get<std::string>();
  ASSERT_TRUE(url.has_value()) << quoted(input) << ": expected host " << quoted(expected)
                               << ", got the failure \"" << url.error() << '"';
  EXPECT_EQ(url->host(), expected) << quoted(input) << ": field host";
  EXPECT_EQ(url->hostname(), expected) << quoted(input) << ": field hostname";
  EXPECT_EQ(url->pathname(), "/x") << quoted(input) << ": field pathname";
  EXPECT_EQ(url->href(), "https://" + expected + "/x") << quoted(input) << ": field href";
}

TEST(UrlConformance, ToAsciiEntriesThroughTheHostParser) {
  LOAD_CONFORMANCE_DATA(data, "toascii.json");
  for (const json& entry : *data) {
    if (entry.is_object()) check_host_entry(entry);
  }
}

TEST(UrlConformance, ToAsciiEntriesThroughDomainToAscii) {
  LOAD_CONFORMANCE_DATA(data, "toascii.json");
  for (const json& entry : *data) {
    if (!entry.is_object()) continue;
    const std::string input = entry.at("input").get<std::string>();
    const auto ascii = platform::domain_to_ascii(input);
    if (entry.at("output").is_null()) {
      EXPECT_FALSE(ascii.has_value())
          << quoted(input) << ": expected failure, got " << quoted(*ascii);
    } else {
      const std::string expected = entry.at("output").get<std::string>();
      const std::string got = ascii ? *ascii : "the failure \"" + ascii.error() + '"';
      EXPECT_EQ(got, expected) << quoted(input);
    }
  }
}

// True when `text` holds a code point that the system's ICU does not know, i.e. one added by a
// later Unicode version than ICU's. Hosts with such code points cannot be mapped here.
bool has_code_point_unknown_to_icu(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 code_point = 0;
    U8_NEXT(bytes, i, length, code_point);
    if (code_point >= 0 && !u_isdefined(code_point)) return true;
  }
  return false;
}

TEST(UrlConformance, IdnaTestV2EntriesThroughTheHostParser) {
  LOAD_CONFORMANCE_DATA(data, "IdnaTestV2.json");
  std::vector<std::string> beyond_icu;
  for (const json& entry : *data) {
    if (!entry.is_object()) continue;
    const std::string input = entry.at("input").get<std::string>();
    if (input.empty()) continue;  // no host to put in a URL
    if (!entry.at("output").is_null() && has_code_point_unknown_to_icu(input)) {
      beyond_icu.push_back(quoted(input));
      continue;
    }
    check_host_entry(entry);
  }
  for (const std::string& input : beyond_icu) {
    std::cout << "not checked, needs a newer Unicode than ICU's " << U_UNICODE_VERSION << ": "
              << input << '\n';
  }
}

}  // namespace
