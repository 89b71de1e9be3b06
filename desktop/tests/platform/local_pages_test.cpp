#include "platform/shell/local_pages.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> compress(std::string_view plain) {
  // The encoder reads size as the room available and overwrites it with the length it produced.
  // The buffer therefore starts at the worst case for this input and is cut down afterwards.
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::string text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

class LocalPages : public ::testing::Test {
 protected:
  // Keys start with a slash, as the path of a URL does. An existing key gets the new stream.
  void add(const std::string& key, std::string_view plain) {
    streams_.push_back(compress(plain));
    table_.entries[key] = streams_.back();
  }
  void SetUp() override {
    // Six pages from here and at most one more from a test stay below 16, so streams_ doesn't
    // reallocate while the table is in use.
    streams_.reserve(16);
    add("/setup.html", "<!doctype html><title>setup</title>");
    add("/app.css", "body{}");
    add("/i18n.js", "export const t = 1;");
    add("/mark.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    add("/docs/index.html", "docs index");
    // The eight bytes of the PNG signature under a .css name, for the content type test, where the
    // bytes must win over the extension.
    add("/logo.css", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  }
  std::vector<std::vector<uint8_t>> streams_;
  platform::AssetTable table_;
};

TEST_F(LocalPages, ResolvesPathsByTheFourCandidates) {
  struct Case {
    std::string url;
    int status;
    std::string body;
  };
  // "/setup" is answered by "/setup.html" and "/docs" by "/docs/index.html". The query and the
  // fragment play no part in the lookup, so "/setup.html?x=1#top" finds "/setup.html". Case
  // matters: "/Setup.html" is not found. The table has no "/index.html" here, so the root and
  // unknown paths end with status 500 and an empty body.
  const std::vector<Case> cases{
      {"lumivale://localhost/setup.html", 200, "<!doctype html><title>setup</title>"},
      {"lumivale://localhost/setup", 200, "<!doctype html><title>setup</title>"},
      {"lumivale://localhost/setup.html?x=1#top", 200, "<!doctype html><title>setup</title>"},
      {"lumivale://localhost/setup#frag", 200, "<!doctype html><title>setup</title>"},
      {"lumivale://localhost/docs", 200, "docs index"},
      {"lumivale://localhost/", 500, ""},
      {"lumivale://localhost", 500, ""},
      {"lumivale://localhost/missing.html", 500, ""},
      {"lumivale://localhost/Setup.html", 500, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto response = platform::serve_local_request(table_, c.url);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(text(response.body), c.body);
  }
}

TEST_F(LocalPages, FallsBackToIndexWhenPresent) {
  // The root index is the last resort for every path that finds nothing else: "/nothing", which
  // would give 500 without it, now answers "home".
  add("/index.html", "home");
  EXPECT_EQ(text(platform::serve_local_request(table_, "lumivale://localhost/").body), "home");
  EXPECT_EQ(text(platform::serve_local_request(table_, "lumivale://localhost/nothing").body),
            "home");
}

TEST_F(LocalPages, ContentTypesFollowTheNameUnlessTheBytesSayOtherwise) {
  struct Case {
    std::string path;
    std::string type;
  };
  // The first four types follow from the extension. The last page is named .css but begins with
  // the PNG signature, so it must be served as image/png.
  const std::vector<Case> cases{{"setup.html", "text/html"},
                                {"app.css", "text/css"},
                                {"i18n.js", "text/javascript"},
                                {"mark.svg", "image/svg+xml"},
                                {"logo.css", "image/png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::serve_local_request(table_, "lumivale://localhost/" + c.path).content_type,
              c.type);
  }
}

TEST_F(LocalPages, BrokenStreamCountsAsNotFound) {
  // Static, so that the bytes outlive the fixture's table, which is destroyed only after the test
  // body has ended.
  static const std::vector<uint8_t> broken{0x1b, 0xff, 0x00, 0x12};
  table_.entries["/broken.html"] = broken;
  EXPECT_EQ(platform::serve_local_request(table_, "lumivale://localhost/broken.html").status, 500);
  // A broken first candidate lets a later one answer.
  table_.entries["/broken"] = broken;
  // Both "/broken" and "/broken.html" are damaged now and there is no index, so no candidate is
  // left. Once "/index.html" is added, the same request answers "home": a damaged entry is passed
  // over and doesn't end the search.
  EXPECT_EQ(platform::serve_local_request(table_, "lumivale://localhost/broken").status, 500);
  add("/index.html", "home");
  EXPECT_EQ(text(platform::serve_local_request(table_, "lumivale://localhost/broken").body),
            "home");
}

TEST(BrotliDecompress, RoundTripsAndRejectsDamage) {
  // Every seventh letter varies, at index 7 for example 'h', and the whole pattern repeats after
  // 182 bytes. The stream is therefore tiny beside the 300000 bytes it expands to, which tests
  // output far larger than the input.
  std::string large(300000, 'a');
  for (size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>('a' + i % 26);
  auto stream = compress(large);
  auto plain = platform::brotli_decompress(stream);
  ASSERT_TRUE(plain);
  EXPECT_EQ(text(*plain), large);

  // Half a stream must give no result at all, not the part that could be decoded.
  auto truncated = stream;
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(platform::brotli_decompress(truncated));
  // The stream itself is complete here. One byte left over after its end is enough for a refusal.
  auto trailing = stream;
  trailing.push_back(0);
  EXPECT_FALSE(platform::brotli_decompress(trailing));
  // Empty input is not an empty page: even empty text has a Brotli stream of at least one byte.
  EXPECT_FALSE(platform::brotli_decompress({}));
}

}  // namespace

TEST(LocalRequests, OnlyLocalPagesAndTheProgramsOwnLoadsAreServed) {
  constexpr std::string_view kPage = "lumivale://localhost/setup.html";
  struct Case {
    std::string name;
    platform::LocalRequest request;
    bool served;
  };
  // A case names only the fields that matter; the others keep their defaults. The served cases ask
  // for host "localhost" without a port, and no remote origin or referrer appears in them. A
  // view_url equal to the requested URL is not enough: the settings page is served when a local
  // referrer vouches for it, and refused when there is none and program_load names a remote page.
  // Fragments don't count when addresses are compared, as the "#top" case shows.
  const Case cases[] = {
      {"a local page's script",
       {.url = "lumivale://localhost/i18n.js", .view_url = kPage, .program_load = kPage},
       true},
      {"a local page's fetch",
       {.url = "lumivale://localhost/app.css",
        .view_url = kPage,
        .origin = "lumivale://localhost",
        .referrer = kPage},
       true},
      {"the program's page load", {.url = kPage, .view_url = kPage, .program_load = kPage}, true},
      {"the program's page load while the view shows its previous page",
       {.url = kPage, .view_url = "http://192.168.1.20:8123/lumivale?app=1", .program_load = kPage},
       true},
      {"the program's page load with a fragment",
       {.url = kPage,
        .view_url = "lumivale://localhost/setup.html#top",
        .program_load = "lumivale://localhost/setup.html#top"},
       true},
      {"a local page's link to another",
       {.url = "lumivale://localhost/settings.html",
        .view_url = "lumivale://localhost/settings.html",
        .referrer = kPage,
        .program_load = kPage},
       true},
      {"a page load the program did not start",
       {.url = "lumivale://localhost/settings.html",
        .view_url = "lumivale://localhost/settings.html",
        .program_load = "http://192.168.1.20:8123/lumivale?app=1"},
       false},
      {"a remote page",
       {.url = kPage, .view_url = "http://192.168.1.20:8123/lumivale?app=1"},
       false},
      {"a remote page that asks for the program's page",
       {.url = kPage,
        .view_url = kPage,
        .origin = "http://192.168.1.20:8123",
        .program_load = kPage},
       false},
      {"a remote page while the program's local page loads",
       {.url = "lumivale://localhost/secret.txt",
        .view_url = kPage,
        .origin = "http://192.168.1.20:8123",
        .referrer = "http://192.168.1.20:8123/lumivale?app=1",
        .program_load = kPage},
       false},
      {"a remote referrer alone",
       {.url = "lumivale://localhost/secret.txt",
        .view_url = kPage,
        .referrer = "http://192.168.1.20:8123/",
        .program_load = kPage},
       false},
      {"a null origin",
       {.url = "lumivale://localhost/secret.txt", .view_url = kPage, .origin = "null"},
       false},
      {"another host",
       {.url = "lumivale://evilhost/setup.html",
        .view_url = "lumivale://evilhost/setup.html",
        .program_load = "lumivale://evilhost/setup.html"},
       false},
      {"a look-alike host",
       {.url = "lumivale://localhost.evil/setup.html", .view_url = kPage, .program_load = kPage},
       false},
      {"a port", {.url = "lumivale://localhost:1/setup.html", .view_url = kPage}, false},
      {"a look-alike origin header",
       {.url = "lumivale://localhost/app.css",
        .view_url = kPage,
        .origin = "lumivale://localhost.evil"},
       false},
      {"no view", {.url = "lumivale://localhost/app.css"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict = platform::check_local_request(c.request);
    // The reason is printed when a request was refused against expectation; a request that was
    // served has no error to read.
    EXPECT_EQ(verdict.has_value(), c.served) << (verdict ? "" : verdict.error());
  }
}
