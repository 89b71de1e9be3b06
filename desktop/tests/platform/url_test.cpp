// The URL service as the program uses it: server addresses, origins, joins, failures as values,
// UTF-8 input, and parsing from many threads.

#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::HostKind;
using platform::Url;

Url parse_ok(std::string_view input) {
  auto url = Url::parse(input);
  EXPECT_TRUE(url.has_value()) << input << ": " << url.error();
  return url ? *url : *Url::parse("invalid:");
}

struct OriginCase {
  std::string_view input;
  std::string_view origin;
};

TEST(UrlOrigin, SerialisesAsTheServerAddressIsStoredAndCompared) {
  const OriginCase cases[] = {
      {"file:///etc/hosts", "null"},
      {"data:text/plain,hello", "null"},
      {"about:blank", "null"},
      {"lumivale://localhost/setup.html", "null"},
      {"mailto:someone@example.org", "null"},
      {"ws://h:80/x", "ws://h"},
      {"wss://h:443/x", "wss://h"},
      {"ftp://h:21/x", "ftp://h"},
      {"http://[::1]:8080/a", "http://[::1]:8080"},
      {"http://[fe80::1]:8123", "http://[fe80::1]:8123"},
      {"http://192.168.1.20:8123/", "http://192.168.1.20:8123"},
      {"https://HOST:443/a/b?c=1#d", "https://host"},
      {"http://host:443", "http://host:443"},
      {"https://user:secret@host:8443/p", "https://host:8443"},
      {"HTTP://0x7f.1/", "http://127.0.0.1"},
      {"http://B\xC3\xBC"
       "cher.example/",
       "http://xn--bcher-kva.example"},
      {"blob:https://a.b/c", "https://a.b"},
      {"blob:http://h:8123/uuid", "http://h:8123"},
      {"blob:ftp://a.b/c", "null"},
      {"blob:blob:https://a.b/c", "null"},
      {"blob:not a url", "null"},
  };
  for (const auto& [input, origin] : cases) {
    EXPECT_EQ(parse_ok(input).origin().serialize(), origin) << input;
  }
}

TEST(UrlOrigin, TupleCarriesSchemeHostAndOnlyANonDefaultPort) {
  const auto origin = parse_ok("https://[0:0::1]:8443/x").origin();
  EXPECT_FALSE(origin.opaque);
  EXPECT_EQ(origin.scheme, "https");
  EXPECT_EQ(origin.host, "[::1]");
  EXPECT_EQ(origin.port, 8443);

  const auto default_port = parse_ok("http://h:80/").origin();
  EXPECT_FALSE(default_port.port.has_value());

  const auto opaque = parse_ok("data:,x").origin();
  EXPECT_TRUE(opaque.opaque);
  EXPECT_TRUE(opaque.scheme.empty());
  EXPECT_TRUE(opaque.host.empty());
}

TEST(UrlGetters, ServerAddressComponents) {
  const Url url = parse_ok("http://192.168.1.20:8123");
  EXPECT_EQ(url.href(), "http://192.168.1.20:8123/");
  EXPECT_EQ(url.scheme(), "http");
  EXPECT_EQ(url.protocol(), "http:");
  EXPECT_EQ(url.host(), "192.168.1.20:8123");
  EXPECT_EQ(url.hostname(), "192.168.1.20");
  EXPECT_EQ(url.host_kind(), HostKind::ipv4);
  EXPECT_EQ(url.port(), 8123);
  EXPECT_EQ(url.port_or_default(), 8123);
  EXPECT_EQ(url.pathname(), "/");
  EXPECT_TRUE(url.is_special());
  EXPECT_FALSE(url.has_query());
  EXPECT_FALSE(url.has_fragment());
}

TEST(UrlGetters, DefaultPortIsDroppedButStillKnown) {
  const Url https = parse_ok("https://homeassistant.local:443");
  EXPECT_EQ(https.href(), "https://homeassistant.local/");
  EXPECT_FALSE(https.port().has_value());
  EXPECT_EQ(https.port_or_default(), 443);
  EXPECT_EQ(https.host(), "homeassistant.local");

  EXPECT_FALSE(parse_ok("http://h:00080").port().has_value());
  EXPECT_EQ(parse_ok("http://h:0").port(), 0);
  EXPECT_EQ(parse_ok("ws://h").port_or_default(), 80);
  EXPECT_EQ(parse_ok("ftp://h").port_or_default(), 21);
  EXPECT_FALSE(parse_ok("file:///x").port_or_default().has_value());
  EXPECT_FALSE(parse_ok("web+demo://h/").port_or_default().has_value());
  EXPECT_EQ(parse_ok("web+demo://h:80/").port(), 80);  // no default for other schemes
}

TEST(UrlGetters, CredentialsQueryAndFragment) {
  const Url url = parse_ok("https://us er:p@ss@ha.example.org/lumivale?app=1&x=\"#top 1");
  EXPECT_EQ(url.username(), "us%20er");
  EXPECT_EQ(url.password(), "p%40ss");
  EXPECT_EQ(url.hostname(), "ha.example.org");
  EXPECT_EQ(url.pathname(), "/lumivale");
  EXPECT_EQ(url.search(), "?app=1&x=%22");
  EXPECT_EQ(url.hash(), "#top%201");
  EXPECT_EQ(url.href(), "https://us%20er:p%40ss@ha.example.org/lumivale?app=1&x=%22#top%201");

  const Url empty_parts = parse_ok("https://h/?#");
  EXPECT_TRUE(empty_parts.has_query());
  EXPECT_TRUE(empty_parts.has_fragment());
  EXPECT_EQ(empty_parts.search(), "");
  EXPECT_EQ(empty_parts.hash(), "");
  EXPECT_EQ(empty_parts.href(), "https://h/?#");
}

struct HostKindCase {
  std::string_view input;
  HostKind kind;
  std::string_view hostname;
};

TEST(UrlGetters, HostKinds) {
  const HostKindCase cases[] = {
      {"http://Example.ORG/", HostKind::domain, "example.org"},
      {"http://3232235796/", HostKind::ipv4, "192.168.1.20"},
      {"http://[FE80:0:0:0:0:0:0:1]/", HostKind::ipv6, "[fe80::1]"},
      {"http://[::ffff:192.168.1.20]/", HostKind::ipv6, "[::ffff:c0a8:114]"},
      {"web+demo://Some%20Host/", HostKind::opaque, "Some%20Host"},
      {"file:///x", HostKind::empty, ""},
      {"file://localhost/x", HostKind::empty, ""},
      {"web+demo:///x", HostKind::empty, ""},
      {"web+demo:/x", HostKind::none, ""},
      {"mailto:x@y", HostKind::none, ""},
  };
  for (const auto& [input, kind, hostname] : cases) {
    const Url url = parse_ok(input);
    EXPECT_EQ(url.host_kind(), kind) << input;
    EXPECT_EQ(url.hostname(), hostname) << input;
    EXPECT_EQ(url.has_host(), kind != HostKind::none) << input;
  }
}

TEST(UrlGetters, OpaquePaths) {
  const Url mail = parse_ok("mailto:Someone@Example.org?subject=hi");
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_FALSE(mail.is_special());
  EXPECT_EQ(mail.pathname(), "Someone@Example.org");
  EXPECT_EQ(mail.search(), "?subject=hi");
  EXPECT_FALSE(parse_ok("web+demo:/a/b").has_opaque_path());
}

TEST(UrlJoin, DashboardAndLocalPageReferences) {
  const Url server = parse_ok("http://192.168.1.20:8123/");
  EXPECT_EQ(Url::parse("/lumivale?app=1", server)->href(),
            "http://192.168.1.20:8123/lumivale?app=1");
  const Url local = parse_ok("lumivale://localhost/");
  EXPECT_EQ(Url::parse("setup.html", local)->href(), "lumivale://localhost/setup.html");
  EXPECT_EQ(Url::parse("setup.html", "lumivale://localhost/")->href(),
            "lumivale://localhost/setup.html");
}

TEST(UrlJoin, ReferencesAgainstAPath) {
  const Url base = parse_ok("https://h/a/b/c?q#f");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"d", "https://h/a/b/d"},
      {"./d/", "https://h/a/b/d/"},
      {"../d", "https://h/a/d"},
      {"../../../../d", "https://h/d"},
      {"%2e%2E/d", "https://h/a/d"},
      {"?x", "https://h/a/b/c?x"},
      {"#g", "https://h/a/b/c?q#g"},
      {"", "https://h/a/b/c?q"},
      {"//other:81/p", "https://other:81/p"},
      {"\\\\other\\p", "https://other/p"},
      {"http:x", "http://x/"},
      {"https:x", "https://h/a/b/x"},
      {"mailto:x", "mailto:x"},
  };
  for (const auto& [input, href] : cases) {
    const auto url = Url::parse(input, base);
    ASSERT_TRUE(url.has_value()) << input << ": " << url.error();
    EXPECT_EQ(url->href(), href) << input;
  }
}

TEST(UrlJoin, FileUrlsKeepTheirDriveLetter) {
  EXPECT_EQ(Url::parse("..", "file:///C:/demo")->href(), "file:///C:/");
  EXPECT_EQ(Url::parse("/x", "file:///C:/a/b")->href(), "file:///C:/x");
  EXPECT_EQ(parse_ok("file:///C|/demo").href(), "file:///C:/demo");
  EXPECT_EQ(parse_ok("file://c:/x").href(), "file:///c:/x");
}

struct FailureCase {
  std::string_view input;
  std::string_view error_starts_with;
};

TEST(UrlFailure, NamesTheValidationFailure) {
  const FailureCase cases[] = {
      {"", "missing-scheme-non-relative-URL"},
      {"192.168.1.20:8123", "missing-scheme-non-relative-URL"},  // "192.168.1.20" is no scheme
      {"host/x?u=ws://y", "missing-scheme-non-relative-URL"},
      {"http://mailto:x", "port-invalid"},
      {"http://h:8123x/", "port-invalid"},
      {"http://h:65536/", "port-out-of-range"},
      {"http://h:000000000000000000080000/", "port-out-of-range"},
      {"http://", "host-missing"},
      {"https://user:pass@/", "host-missing"},
      {"http://:8123", "host-missing"},
      {"http://[::1", "IPv6-unclosed"},
      {"http://[::1]x/", "IPv6-unclosed"},
      {"http://[:1]/", "IPv6-invalid-compression"},
      {"http://[1::2::3]/", "IPv6-multiple-compression"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "IPv6-too-many-pieces"},
      {"http://[1:2:3]/", "IPv6-too-few-pieces"},
      {"http://[1:2:3!]/", "IPv6-invalid-code-point"},
      {"http://[::1.2.3]/", "IPv4-in-IPv6-too-few-parts"},
      {"http://[::1.2.3.256]/", "IPv4-in-IPv6-out-of-range-part"},
      {"http://[::01.2.3.4]/", "IPv4-in-IPv6-invalid-code-point"},
      {"http://1.2.3.4.5/", "IPv4-too-many-parts"},
      {"http://256.1.1.1/", "IPv4-out-of-range-part"},
      {"http://1.2.3.0x100000000/", "IPv4-out-of-range-part"},
      {"http://1.2.3.09/", "IPv4-non-numeric-part"},
      {"http://a b/", "domain-invalid-code-point"},
      {"http://a%25b/", "domain-invalid-code-point"},
      {"http://xn--a.\xC3\x9F/", "domain-to-ASCII"},
      {"http://\xEF\xBF\xBD/", "domain-to-ASCII"},
      {"web+demo://a<b/", "host-invalid-code-point"},
  };
  for (const auto& [input, error] : cases) {
    const auto url = Url::parse(input);
    ASSERT_FALSE(url.has_value()) << input << " parsed as " << url->href();
    EXPECT_TRUE(url.error().starts_with(error)) << input << ": " << url.error();
  }
}

TEST(UrlFailure, InvalidBaseIsReportedAsSuch) {
  const auto url = Url::parse("/lumivale", "not a base");
  ASSERT_FALSE(url.has_value());
  EXPECT_TRUE(url.error().starts_with("invalid base URL")) << url.error();
  EXPECT_FALSE(Url::parse("x", "data:opaque").has_value());  // no path to resolve against
  EXPECT_EQ(Url::parse("#frag", "data:opaque")->href(), "data:opaque#frag");
}

TEST(UrlInput, TrimsControlsAndDropsTabsAndNewlines) {
  EXPECT_EQ(parse_ok(" \t\x01http://h/a\x1F ").href(), "http://h/a");
  EXPECT_EQ(parse_ok("ht\ttp://h\n.example/p\rq").href(), "http://h.example/pq");
  EXPECT_EQ(parse_ok(std::string_view("http://h/a\0b", 12)).href(), "http://h/a%00b");
}

TEST(UrlInput, InvalidUtf8IsReadAsReplacementCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      {"http://h/\xC0\xAF", "http://h/%EF%BF%BD%EF%BF%BD"},               // overlong
      {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate
      {"http://h/\xE2\x82", "http://h/%EF%BF%BD"},                        // cut short
      {"http://h/\xE2\x82x", "http://h/%EF%BF%BDx"},
      {"http://h/\xF4\x90\x80\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // > U+10FFFF
      {"http://h/\xE2\x82\xAC", "http://h/%E2%82%AC"},  // valid euro sign
      {"http://h/?\xFF#\xFF", "http://h/?%EF%BF%BD#%EF%BF%BD"},
  };
  for (const auto& [input, href] : cases) EXPECT_EQ(parse_ok(input).href(), href);
  // In a host, a replacement character is no valid domain.
  EXPECT_FALSE(Url::parse("http://a\xFF"
                          "b/")
                   .has_value());
  EXPECT_FALSE(Url::parse("http://a%FFb/").has_value());
}

// Serialising and parsing again gives the same URL, whatever the input was made of.
TEST(UrlInput, ArbitraryInputNeverCrashesAndReparsesToItself) {
  const std::string_view pieces[] = {
      "http:",
      "https:",
      "file:",
      "blob:",
      "web+x:",
      "//",
      "/",
      "\\",
      "..",
      ".",
      "%2e",
      "%",
      "%41",
      "@",
      ":",
      "::",
      "[",
      "]",
      "[::1]",
      "1.2.3.4",
      "0x7f",
      "?",
      "#",
      " ",
      "\t",
      "a",
      "B",
      "\xC3\x9F",
      "\xFF",
      "\xE2\x80",
      "xn--",
      "C|",
      "c:",
      "localhost",
      "8080",
      std::string_view("\0", 1),
      "\x7F",
      "'",
      "`",
      "^",
      "|",
      "{",
      "}",
      "<",
      ">",
      "\"",
      "\xEF\xBF\xBD",
      "\xF0\x9F\x98\x80",
  };
  std::mt19937 random(20240601);  // fixed seed: the same inputs on every run
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 12);
  const Url base = parse_ok("https://user@base.example:8443/dir/file?q#f");
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    for (int n = length(random); n > 0; --n) input += pieces[pick(random)];
    for (const auto& url : {Url::parse(input), Url::parse(input, base)}) {
      if (!url) {
        EXPECT_FALSE(url.error().empty());
        continue;
      }
      const auto again = Url::parse(url->href());
      ASSERT_TRUE(again.has_value())
          << '"' << input << "\" gave " << url->href() << ": " << again.error();
      EXPECT_EQ(again->href(), url->href()) << '"' << input << '"';
      EXPECT_EQ(again->origin().serialize(), url->origin().serialize()) << '"' << input << '"';
    }
  }
}

TEST(UrlEquality, ComparesSerialisations) {
  EXPECT_EQ(parse_ok("HTTP://H:80/a/./b"), parse_ok("http://h/a/b"));
  EXPECT_FALSE(parse_ok("http://h/a") == parse_ok("http://h/a#x"));
}

TEST(DefaultPort, SpecialSchemesOnly) {
  EXPECT_EQ(platform::default_port("http"), 80);
  EXPECT_EQ(platform::default_port("https"), 443);
  EXPECT_EQ(platform::default_port("ws"), 80);
  EXPECT_EQ(platform::default_port("wss"), 443);
  EXPECT_EQ(platform::default_port("ftp"), 21);
  EXPECT_FALSE(platform::default_port("file").has_value());
  EXPECT_FALSE(platform::default_port("HTTP").has_value());  // schemes are already lower case
  EXPECT_FALSE(platform::default_port("lumivale").has_value());
}

struct DomainCase {
  std::string_view domain;
  bool strict;
  std::string_view ascii;  // empty: failure expected
};

TEST(DomainToAscii, RelaxedAndStrict) {
  const DomainCase cases[] = {
      {"HomeAssistant.Local", false, "homeassistant.local"},
      {"B\xC3\xBC"
       "cher.de",
       false, "xn--bcher-kva.de"},
      {"fa\xC3\x9F.de", false, "xn--fa-hia.de"},          // nontransitional: ß stays
      {"\xE1\xBA\x9E.com", false, "xn--zca.com"},         // capital sharp s maps to ß
      {"\xE1\x83\x80.ge", false, "xn--olj.ge"},           // Georgian capital to small
      {"look\xE1\xA0\x8Eout.net", false, "lookout.net"},  // ignored code point
      {"-x.com", false, "-x.com"},
      {"a_b.example", false, "a_b.example"},
      {"xn--a.example", false, "xn--a.example"},  // ASCII is only lower-cased
      {"x..y", false, "x..y"},
      {"", false, ""},
      {"a b", false, ""},
      {"a%b", false, ""},
      {"\xE2\x80\x8D.example", false, ""},  // CheckJoiners
      {"\xD9\x8A"
       "a",
       false, ""},              // CheckBidi
      {"\xFF.com", false, ""},  // invalid UTF-8
      {"B\xC3\xBC"
       "cher.de",
       true, "xn--bcher-kva.de"},
      {"-x.com", true, ""},
      {"a_b.example", true, ""},
      {"xn--a.example", true, ""},
      {"x..y", true, ""},
  };
  for (const auto& [domain, strict, ascii] : cases) {
    const auto result = platform::domain_to_ascii(domain, strict);
    if (ascii.empty()) {
      EXPECT_FALSE(result.has_value()) << domain << " (strict " << strict << ") gave " << *result;
    } else {
      ASSERT_TRUE(result.has_value()) << domain << " (strict " << strict << "): " << result.error();
      EXPECT_EQ(*result, ascii) << domain;
    }
  }
}

TEST(UrlThreads, ParsesTheSameFromManyThreadsAtOnce) {
  const std::vector<std::string> inputs = {
      "https://B\xC3\xBC"
      "cher.example:8123/a?b#c",
      "http://\xE1\xBA\x9E.com/",
      "http://[fe80::1]:8123",
      "http://0300.0250.1.024/",
      "https://homeassistant.local:8123",
      "http://\xE2\x98\x95.example/",
      "http://xn--a.\xC3\x9F/",
  };
  std::vector<std::string> expected;
  for (const auto& input : inputs) {
    const auto url = Url::parse(input);
    expected.push_back(url ? url->href() : "failure: " + url.error());
  }
  std::vector<std::vector<std::string>> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&inputs, &result] {
      for (int round = 0; round < 200; ++round) {
        for (const auto& input : inputs) {
          const auto url = Url::parse(input);
          if (round == 0) result.push_back(url ? url->href() : "failure: " + url.error());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
