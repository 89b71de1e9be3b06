/*
 * Checks the asset table that is built into the program against the frontend folder it was made
 * from. The folder is read again at test time, so a table that is older than the files fails here.
 * The tests compare keys and decompressed contents, recompute the page script's hash, and send
 * requests through the local page rules. One separate test covers the helper that reads a stream's
 * window size, on which the 22-bit check relies.
 */
#include "context/asset_table.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "brotli_header.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A file that cannot be opened gives empty text, which then shows up as a difference in content.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files of the frontend folder by key, read from the folder itself.
std::map<std::string, std::string> frontend_files() {
  std::map<std::string, std::string> files;
  const fs::path folder = LUMIVALE_FRONTEND_DIR;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The recursive walk also yields the folders themselves, which have no entry in the table.
    if (!entry.is_regular_file()) continue;
    // Builds the key from the path below the folder, with forward slashes on every platform:
    // "css/a.css" becomes "/css/a.css".
    files.emplace("/" + entry.path().lexically_relative(folder).generic_string(),
                  file_text(entry.path()));
  }
  return files;
}

TEST(BrotliWindowBits, ReadsEveryHeaderForm) {
  struct Case {
    std::vector<uint8_t> header;
    std::optional<int> bits;
  };
  // The bits are read from the lowest upwards. In 0x0b, binary 1011, the first bit is 1 and the
  // next three are 101, that is 5, giving 17 + 5 = 22. When those three are zero, three more
  // decide: 0x21 has 010 there and gives 8 + 2 = 10, while 001 is no valid size. An empty stream
  // has no size either.
  const std::vector<Case> cases{
      {{0x06}, 16},            // 0
      {{0x0b}, 22},            // 1 101
      {{0x0f}, 24},            // 1 111
      {{0x03}, 18},            // 1 001
      {{0x01}, 17},            // 1 000 000
      {{0x21}, 10},            // 1 000 010
      {{0x71}, 15},            // 1 000 111
      {{0x11}, std::nullopt},  // 1 000 001
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brotli_window_bits(c.header), c.bits) << testing::PrintToString(c.header);
  }
}

class BuiltInAssets : public ::testing::Test {
 protected:
  const platform::AssetTable table_ = built_in_asset_table();
};

TEST_F(BuiltInAssets, HoldsEveryFileOfTheFrontendFolderAsIts22BitStream) {
  const auto files = frontend_files();
  // With an empty folder the loops below would check nothing, so this stops the test first.
  ASSERT_FALSE(files.empty());
  std::vector<std::string> keys;
  for (const auto& [key, stream] : table_.entries) keys.push_back(key);
  std::vector<std::string> expected_keys;
  for (const auto& [key, content] : files) expected_keys.push_back(key);
  // The lists are compared in iteration order, so the table must give its keys in the same sorted
  // order as the map of files. A missing, extra or renamed file shows up here by name.
  EXPECT_EQ(keys, expected_keys);
  for (const auto& [key, content] : files) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(table_.entries.contains(key));
    const auto stream = table_.entries.find(key)->second;
    EXPECT_EQ(brotli_window_bits(stream), 22);
    const auto plain = platform::brotli_decompress(stream);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(text_of(*plain), content);
  }
  EXPECT_TRUE(table_.entries.contains("/i18n.js"));
  EXPECT_TRUE(table_.entries.contains("/mark.svg"));
}

TEST_F(BuiltInAssets, RecordsTheHashOfThePageScript) {
  ASSERT_EQ(table_.global_script_sources.size(), 1u);
  const auto& source = table_.global_script_sources.front();
  // Eight characters for the opening quote and "sha256-", 44 for the base64 of 32 bytes, and one
  // for the closing quote.
  EXPECT_EQ(source.size(), 53u);
  EXPECT_TRUE(table_.page_script_sources.empty());

  // The hash is taken over the served, decompressed body, as that is the text a web view would
  // hash; the stored stream would give another value.
  const auto script = platform::serve_local_request(table_, "lumivale://localhost/i18n.js");
  ASSERT_EQ(script.status, 200);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), script.body.data(), script.body.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(source, "'sha256-" + std::string(base64) + "'");
}

TEST_F(BuiltInAssets, ServesTheFilesByTheLocalPageRules) {
  struct Case {
    std::string url;
    int status;
    std::string key;  // whose bytes the answer holds
    std::string type;
  };
  // Besides the refusals for the bare host and an unknown name, "/I18N.js" shows that the letter
  // case counts, and "/i18n" that a script is not found without its extension as a page is.
  const std::vector<Case> cases{
      {"lumivale://localhost/i18n.js", 200, "/i18n.js", "text/javascript"},
      {"lumivale://localhost/mark.svg", 200, "/mark.svg", "image/svg+xml"},
      {"lumivale://localhost/i18n.js?v=2", 200, "/i18n.js", "text/javascript"},
      {"lumivale://localhost/mark.svg#top", 200, "/mark.svg", "image/svg+xml"},
      {"lumivale://localhost/mark.svg?a=1#b", 200, "/mark.svg", "image/svg+xml"},
      {"lumivale://localhost", 500, "", ""},
      {"lumivale://localhost/", 500, "", ""},
      {"lumivale://localhost/missing.html", 500, "", ""},
      {"lumivale://localhost/I18N.js", 500, "", ""},
      {"lumivale://localhost/i18n", 500, "", ""},
  };
  const auto files = frontend_files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto response = platform::serve_local_request(table_, c.url);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.type);
    // A refused request has no key, so its body must be empty.
    EXPECT_EQ(text_of(response.body), c.key.empty() ? "" : files.at(c.key));
  }
}

// Each page is found by its own key and by its name without ".html", with or without a query or a
// fragment; the style sheets come as text/css.
TEST_F(BuiltInAssets, ServesEveryPageAndStyleSheet) {
  const auto files = frontend_files();
  size_t pages = 0;
  for (const auto& [key, content] : files) {
    SCOPED_TRACE(key);
    if (key.ends_with(".css")) {
      const auto sheet = platform::serve_local_request(table_, "lumivale://localhost" + key);
      EXPECT_EQ(sheet.status, 200);
      EXPECT_EQ(sheet.content_type, "text/css");
      EXPECT_EQ(text_of(sheet.body), content);
    }
    if (!key.ends_with(".html")) continue;
    ++pages;
    // Cuts the five characters of ".html", so "/setup.html" gives "/setup".
    const auto bare = key.substr(0, key.size() - 5);
    for (const auto& url :
         {"lumivale://localhost" + key, "lumivale://localhost" + bare,
          "lumivale://localhost" + key + "?lang=pt#top", "lumivale://localhost" + bare + "#x"}) {
      SCOPED_TRACE(url);
      const auto page = platform::serve_local_request(table_, url);
      EXPECT_EQ(page.status, 200);
      EXPECT_EQ(page.content_type, "text/html");
      EXPECT_EQ(text_of(page.body), content);
    }
  }
  // Guards against a loop that passes because it met no page; a new page has to be counted here.
  EXPECT_EQ(pages, 2u);
}

// Names the files outright, unlike the comparison with the folder, which would accept a file added
// or removed by mistake. The keys are expected in sorted order.
TEST_F(BuiltInAssets, HoldsTheProgramsSixFiles) {
  std::vector<std::string> keys;
  for (const auto& entry : table_.entries) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"/app.css", "/i18n.js", "/mark.svg", "/settings.css",
                                            "/settings.html", "/setup.html"}));
}

}  // namespace
