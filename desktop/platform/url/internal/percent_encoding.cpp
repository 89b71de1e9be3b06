/*
 * Builds a table at compile time that holds, for each byte value, one bit per encode set, so
 * asking whether a byte must be escaped takes one lookup and a mask. Decoding does not use the
 * table: it makes a single pass over the text with the two hex digit helpers.
 */
#include "platform/url/internal/percent_encoding.h"

#include <array>

namespace platform::url_detail {
namespace {

constexpr uint8_t bit(EncodeSet set) {
  return static_cast<uint8_t>(set);
}

constexpr bool contains(std::string_view chars, int byte) {
  return chars.find(static_cast<char>(byte)) != std::string_view::npos;
}

// For each byte, the bits of the sets that include it.
constexpr std::array<uint8_t, 256> build_table() {
  std::array<uint8_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    const bool c0 = byte < 0x20 || byte > 0x7E;
    const bool fragment = c0 || contains(" \"<>`", byte);
    const bool query = c0 || contains(" \"#<>", byte);
    const bool special_query = query || byte == '\'';
    // Builds on `query`, not on `special_query`, so an apostrophe is escaped in a special query
    // but stays as it is in a path or userinfo.
    const bool path = query || contains("?^`{}", byte);
    const bool userinfo = path || contains("/:;=@[\\]|", byte);
    uint8_t bits = 0;
    if (c0) bits |= bit(EncodeSet::c0_control);
    if (fragment) bits |= bit(EncodeSet::fragment);
    if (query) bits |= bit(EncodeSet::query);
    if (special_query) bits |= bit(EncodeSet::special_query);
    if (path) bits |= bit(EncodeSet::path);
    if (userinfo) bits |= bit(EncodeSet::userinfo);
    table[byte] = bits;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kEncodeSets = build_table();

}  // namespace

bool in_encode_set(uint8_t byte, EncodeSet set) {
  return (kEncodeSets[byte] & bit(set)) != 0;
}

bool is_ascii_hex_digit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// The caller must have checked `ch` with is_ascii_hex_digit, because whatever is not 0-9 or a-f
// falls through to the upper-case formula.
uint8_t hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return static_cast<uint8_t>(ch - '0');
  if (ch >= 'a' && ch <= 'f') return static_cast<uint8_t>(ch - 'a' + 10);
  return static_cast<uint8_t>(ch - 'A' + 10);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      // "%41" gives 4 << 4 | 1 = 0x41, an 'A'. The result is not scanned again, so "%2541" becomes
      // "%41".
      out.push_back(static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace platform::url_detail
