// The asset build step as a process: it is run on folders of its own and its generated source is
// read back.

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "brotli_header.h"
#include "platform/shell/local_pages.h"
#include "tests/support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

using lumivale_test::TemporaryFolder;

// Binary mode keeps every byte as stored. A file that cannot be opened reads as empty text, so a
// test notices it by the content and not by an error here.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, which also makes the frontend folder itself on the first
// write. The stream is a temporary, so the file is flushed and closed before the function returns
// and the tool can read it.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

struct BuilderRun {
  int exit_code = -1;
  std::string errors;
};

// Runs the tool through the shell. The paths are quoted so that spaces in them survive, and the
// error output goes to a file because std::system gives back only a status.
BuilderRun run_builder(const fs::path& frontend, const fs::path& output, const fs::path& errors) {
  const auto command = "'" + std::string(ASSET_BUILDER) + "' '" + frontend.string() + "' '" +
                       output.string() + "' 2>'" + errors.string() + "'";
  const int status = std::system(command.c_str());
  // The status is a wait status, so the exit code has to be extracted; -1 stands for a shell that
  // did not exit normally.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(errors)};
}

// Undoes the tool's string literals: octal escapes and escaped quotes and backslashes.
std::string unescape(std::string_view literal) {
  // A backslash must be followed by another character, since the code looks one ahead. The entry
  // pattern in parse_generated guarantees this by matching a backslash only together with its
  // successor.
  std::string out;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\') {
      out += literal[i];
    } else if (literal[i + 1] >= '0' && literal[i + 1] <= '7') {
      // Reads exactly three octal digits: \342 becomes 3 * 64 + 4 * 8 + 2 = 226, the byte 0xe2.
      // Skipping three here and one in the loop header passes the whole escape.
      out += static_cast<char>(std::stoi(std::string(literal.substr(i + 1, 3)), nullptr, 8));
      i += 3;
    } else {
      out += literal[++i];
    }
  }
  return out;
}

struct GeneratedTable {
  std::map<std::string, std::vector<uint8_t>> streams;
  std::vector<std::string> script_sources;
};

// Reads the generated source back with patterns instead of compiling it. The byte arrays are
// collected by name first, then each table entry is joined to its array. The patterns follow the
// tool's exact spelling, so a change in the generated layout has to be made here as well.
GeneratedTable parse_generated(const std::string& source) {
  std::map<std::string, std::vector<uint8_t>> arrays;
  const std::regex array(R"(constexpr std::uint8_t (kAsset\d+)\[\] = \{([^}]*)\};)");
  for (std::sregex_iterator it(source.begin(), source.end(), array), end; it != end; ++it) {
    auto& bytes = arrays[(*it)[1]];
    // A named copy, because the iterator below refers into the string and must not outlive it.
    const std::string body = (*it)[2];
    const std::regex byte(R"(0x([0-9a-f]{2}))");
    // A default-constructed regex iterator marks the end of any sequence, so the outer loop's end
    // serves here too.
    for (std::sregex_iterator b(body.begin(), body.end(), byte); b != end; ++b) {
      bytes.push_back(static_cast<uint8_t>(std::stoi((*b)[1], nullptr, 16)));
    }
  }
  GeneratedTable table;
  const std::regex entry(R"re(table\.entries\.emplace\("((?:[^"\\]|\\.)*)", (kAsset\d+)\);)re");
  for (std::sregex_iterator it(source.begin(), source.end(), entry), end; it != end; ++it) {
    // The lookup throws if an entry names an array that was not declared, which fails the test at
    // once.
    table.streams[unescape((*it)[1].str())] = arrays.at((*it)[2]);
  }
  // Matches a list of exactly one source. With none or with two the pattern finds nothing, the
  // list stays empty and the comparison in the test fails.
  const std::regex sources(R"re(table\.global_script_sources = \{"([^"]*)"\};)re");
  if (std::smatch match; std::regex_search(source, match, sources)) {
    table.script_sources.push_back(match[1]);
  }
  return table;
}

// Computes the expected source text independently of the tool: the SHA-256 of the plain script in
// base64 with padding, inside single quotes, as a content security policy writes it.
std::string script_source_of(std::string_view script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

// Every test has its own temporary folder. The frontend folder in it does not exist until a test
// writes a file there.
class AssetBuilder : public ::testing::Test {
 protected:
  fs::path frontend() const { return folder_.path() / "src"; }
  fs::path output() const { return folder_.path() / "asset_table.cpp"; }
  BuilderRun run_in_folder() const {
    return run_builder(frontend(), output(), folder_.path() / "errors.txt");
  }

 private:
  TemporaryFolder folder_;
};

TEST_F(AssetBuilder, StoresEveryFileAsOne22BitStreamUnderItsKey) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  std::string large;
  // 7919 leaves 15 when divided by 26, so the text steps by 15 letters (a, p, e, ...) and passes
  // through all 26 before it repeats. The largest product, 199999 * 7919, still fits in a 32-bit
  // int.
  for (int i = 0; i < 200000; ++i) large += static_cast<char>('a' + (i * 7919) % 26);
  const std::map<std::string, std::string> files{
      {"/i18n.js", "export const t = (key) => key; // \xe2\x80\xa6\n"},
      {"/empty.css", ""},
      {"/nested/deeper/page.html", "<!doctype html><p>deep</p>"},
      {"/with space.svg", "<svg/>"},
      {"/quote\"and\\backslash.txt", "odd name"},
      {"/.hidden", "kept too"},
      {"/bytes.bin", every_byte},
      {"/large.js", large},
  };
  // The leading slash is cut off because joining a path with an absolute one would drop the
  // frontend folder.
  for (const auto& [key, content] : files) write_text(frontend() / key.substr(1), content);

  const auto result = run_in_folder();
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const auto table = parse_generated(read_text(output()));
  // Equal counts, together with each key being found below, show that the tool added no entry of
  // its own.
  ASSERT_EQ(table.streams.size(), files.size());
  for (const auto& [key, content] : files) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(table.streams.contains(key));
    const auto& stream = table.streams.at(key);
    EXPECT_EQ(brotli_window_bits(stream), 22);
    const auto plain = platform::brotli_decompress(stream);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(std::string(plain->begin(), plain->end()), content);
  }
  // Only the page script is hashed, although the folder holds another script, large.js.
  EXPECT_EQ(table.script_sources, std::vector<std::string>{script_source_of(files.at("/i18n.js"))});
}

// The serving rules on a table that the tool built from a folder with both pages.
TEST_F(AssetBuilder, ItsTableAnswersTheLocalPageRequests) {
  const std::map<std::string, std::string> files{
      {"/setup.html", "<!doctype html><title>setup</title>"},
      {"/settings.html", "<!doctype html><title>settings</title>"},
      {"/app.css", "body { margin: 0; }"},
      {"/i18n.js", "export function t(key) { return key; }"},
      {"/mark.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
  };
  for (const auto& [key, content] : files) write_text(frontend() / key.substr(1), content);
  const auto result = run_in_folder();
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const auto generated = parse_generated(read_text(output()));
  platform::AssetTable table;
  for (const auto& [key, stream] : generated.streams) table.entries.emplace(key, stream);

  // An empty key stands for a refused request, which must have an empty body and an empty type.
  struct Case {
    std::string url;
    int status;
    std::string key;
    std::string type;
  };
  // A page is found with or without ".html", and a query or a fragment is ignored. The bare host
  // has no default page, and the letter case of a name counts.
  const std::vector<Case> cases{
      {"lumivale://localhost/setup", 200, "/setup.html", "text/html"},
      {"lumivale://localhost/setup.html?server=1", 200, "/setup.html", "text/html"},
      {"lumivale://localhost/setup.html#connect", 200, "/setup.html", "text/html"},
      {"lumivale://localhost/settings", 200, "/settings.html", "text/html"},
      {"lumivale://localhost/app.css", 200, "/app.css", "text/css"},
      {"lumivale://localhost/i18n.js", 200, "/i18n.js", "text/javascript"},
      {"lumivale://localhost/mark.svg", 200, "/mark.svg", "image/svg+xml"},
      {"lumivale://localhost", 500, "", ""},
      {"lumivale://localhost/", 500, "", ""},
      {"lumivale://localhost/about.html", 500, "", ""},
      {"lumivale://localhost/Setup.html", 500, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto response = platform::serve_local_request(table, c.url);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.type);
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()),
              c.key.empty() ? "" : files.at(c.key));
  }
}

// The folder exists and holds a page, so the missing script alone causes the refusal. No output
// may be left behind, or a later build step could take it for a valid table.
TEST_F(AssetBuilder, RefusesAFolderWithoutThePageScript) {
  write_text(frontend() / "setup.html", "<p>no script</p>");
  const auto result = run_in_folder();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.errors.find("/i18n.js is missing"), std::string::npos) << result.errors;
  EXPECT_FALSE(fs::exists(output()));
}

// Nothing is written first, so the frontend folder was never created and the tool fails while
// listing it.
TEST_F(AssetBuilder, RefusesAMissingFolder) {
  const auto result = run_in_folder();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.errors.find("cannot list"), std::string::npos) << result.errors;
  EXPECT_FALSE(fs::exists(output()));
}

}  // namespace
