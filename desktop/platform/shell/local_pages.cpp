#include "platform/shell/local_pages.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace platform {
namespace {

struct BrotliDecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::string_view path_of(std::string_view request_url) {
  // Query and fragment play no part in finding the file.
  request_url = request_url.substr(0, request_url.find_first_of("?#"));
  const auto scheme_end = request_url.find("://");
  if (scheme_end != std::string_view::npos) {
    request_url.remove_prefix(scheme_end + 3);
    const auto path_start = request_url.find('/');
    request_url =
        path_start == std::string_view::npos ? std::string_view() : request_url.substr(path_start);
  }
  if (request_url.starts_with('/')) request_url.remove_prefix(1);
  return request_url;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix);
}

std::string type_from_name(std::string_view key) {
  if (ends_with(key, ".html") || ends_with(key, ".htm")) return "text/html";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

bool starts_with_bytes(std::span<const uint8_t> body, std::string_view magic) {
  return body.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), body.begin(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// Binary formats recognised from their first bytes; text content is never guessed.
std::optional<std::string> type_from_content(std::span<const uint8_t> body) {
  static const std::array<std::pair<std::string_view, std::string_view>, 6> kSignatures{{
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF8", "image/gif"},
      {"%PDF-", "application/pdf"},
      {std::string_view("\0asm", 4), "application/wasm"},
      {"wOF2", "font/woff2"},
  }};
  for (const auto& [magic, type] : kSignatures) {
    if (starts_with_bytes(body, magic)) return std::string(type);
  }
  return std::nullopt;
}

std::string content_type(std::string_view key, std::span<const uint8_t> body) {
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (auto sniffed = type_from_content(body)) return *sniffed;
  return type_from_name(key);
}

std::string local_origin_text() {
  return std::string(kLocalScheme) + "://" + std::string(kLocalHost);
}

// An address on the local origin: the scheme and exactly the host localhost, no port or user.
bool is_local_address(std::string_view url) {
  const std::string origin = local_origin_text();
  if (!url.starts_with(origin)) return false;
  url.remove_prefix(origin.size());
  return url.empty() || url.starts_with('/') || url.starts_with('?') || url.starts_with('#');
}

std::string_view without_fragment(std::string_view url) {
  return url.substr(0, url.find('#'));
}

}  // namespace

Status check_local_request(const LocalRequest& request) {
  if (!is_local_address(request.url)) return failure("only the host localhost is served");
  // A page of another origin names itself here, whatever the view shows meanwhile.
  if (!request.origin.empty() && request.origin != local_origin_text()) {
    return failure("the request comes from another origin");
  }
  if (!request.referrer.empty() && !is_local_address(request.referrer)) {
    return failure("the request comes from a page of another origin");
  }
  // The view may still show its previous page when the program's own load asks for its page.
  const auto url = without_fragment(request.url);
  const bool names_a_page = !request.origin.empty() || !request.referrer.empty();
  if (!names_a_page && url == without_fragment(request.program_load)) return {};
  if (!is_local_address(request.view_url)) return failure("the asking page is not a local page");
  // A request that names no page and asks for the view's own address is a page load that the
  // program did not start. The engine names no page for the images, scripts and styles of a page;
  // those it never lets a remote page ask for.
  if (!names_a_page && url == without_fragment(request.view_url)) {
    return failure("the program did not start this page load");
  }
  return {};
}

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, BrotliDecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<uint8_t> plain;
  std::array<uint8_t, 16384> chunk;
  size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  for (;;) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    plain.insert(plain.end(), chunk.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // trailing bytes after the stream
      return plain;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream cut short
  }
}

LocalResponse serve_local_request(const AssetTable& assets, std::string_view request_url) {
  std::string path(path_of(request_url));
  if (path.empty()) path = "index.html";
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html",
                                              "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    const auto entry = assets.entries.find(key);
    if (entry == assets.entries.end()) continue;
    auto plain = brotli_decompress(entry->second);
    if (!plain) continue;  // a broken stream counts as not found
    LocalResponse response;
    response.status = 200;
    response.content_type = content_type(key, *plain);
    response.body = std::move(*plain);
    return response;
  }
  return LocalResponse{};
}

}  // namespace platform
