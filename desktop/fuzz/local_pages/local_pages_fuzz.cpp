// Any request address through the local page resolution, against two tables of pages (one with
// an "/index.html" to fall back on, one without). A page is served only with the body and type
// of a table entry that one of the four candidates names, and for a URL in the form the webview
// hands over (an address that parsed and serialised, with a host) the path looked up is the
// URL's own path.

#include <brotli/encode.h>

#include <array>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/shell/local_pages.h"
#include "platform/url/url.h"

namespace {

std::vector<std::uint8_t> compress(std::string_view plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  const bool done = BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
      reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data());
  FUZZ_CHECK(done, "brotli cannot compress");
  out.resize(size);
  return out;
}

const std::array<std::pair<std::string_view, std::string_view>, 8> kPages{{
    {"/setup.html", "<!doctype html><title>setup</title>"},
    {"/settings.html", "<!doctype html><title>settings</title>"},
    {"/i18n.js", "export const t = 1;"},
    {"/app.css", "body{}"},
    {"/mark.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
    {"/docs/index.html", "docs index"},
    {"/a b.html", "with a space"},
    {"/%41.html", "percent"},
}};

struct Tables {
  std::vector<std::vector<std::uint8_t>> streams;
  platform::AssetTable without_index;
  platform::AssetTable with_index;
  std::vector<std::uint8_t> broken{0x1b, 0x03, 0x00, 0xff};

  Tables() {
    streams.reserve(kPages.size() + 1);
    for (const auto& [key, plain] : kPages) {
      streams.push_back(compress(plain));
      without_index.entries[std::string(key)] = streams.back();
    }
    // A broken stream counts as missing.
    without_index.entries["/broken.html"] = broken;
    with_index = without_index;
    streams.push_back(compress("the index"));
    with_index.entries["/index.html"] = streams.back();
  }
};

const Tables& tables() {
  static const Tables made;
  return made;
}

std::string_view plain_of(const platform::AssetTable& table, std::string_view key) {
  if (key == "/index.html" && table.entries.contains(key)) return "the index";
  for (const auto& [page, plain] : kPages) {
    if (page == key) return plain;
  }
  return {};
}

// The resolution, written out: the path and the four candidates in order.
std::optional<std::string> expected_key(const platform::AssetTable& table, std::string path) {
  if (path.empty()) path = "index.html";
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (key != "/broken.html" && table.entries.contains(key)) return key;
  }
  return std::nullopt;
}

void check_response(const platform::AssetTable& table, std::string_view request,
                    const platform::LocalResponse& response) {
  const std::string what = "\"" + std::string(request) + "\"";
  FUZZ_CHECK(response.status == 200 || response.status == 500, what);
  if (response.status != 200) {
    FUZZ_CHECK(response.body.empty(), what);
    return;
  }
  const std::string body(response.body.begin(), response.body.end());
  bool from_table = false;
  for (const auto& [key, stream] : table.entries)
    from_table = from_table || plain_of(table, key) == body;
  FUZZ_CHECK(from_table && !body.empty(), what + " served \"" + body + "\"");
  FUZZ_CHECK(!response.content_type.empty(), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const Tables& all = tables();
  for (const platform::AssetTable* table : {&all.without_index, &all.with_index}) {
    const auto response = platform::serve_local_request(*table, request);
    check_response(*table, request, response);
    if (table == &all.with_index) FUZZ_CHECK(response.status == 200, "no fallback page");

    // What the webview hands over: the serialisation of a URL with a host.
    const auto url = platform::Url::parse(request);
    if (!url || !url->has_host()) continue;
    const auto served = platform::serve_local_request(*table, url->href());
    check_response(*table, url->href(), served);
    std::string path = url->pathname();
    if (path.starts_with('/')) path.erase(0, 1);
    const auto key = expected_key(*table, path);
    const std::string what = url->href() + " served " + std::to_string(served.status);
    FUZZ_CHECK((served.status == 200) == key.has_value(), what);
    if (key) {
      const std::string body(served.body.begin(), served.body.end());
      FUZZ_CHECK(body == plain_of(*table, *key), what + " instead of " + *key);
    }
  }
  return 0;
}
