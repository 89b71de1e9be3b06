#pragma once

// The percent-encode sets of URLs and percent-decoding.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::url_detail {

// Each set includes the ones before it, except that the query set leaves out the fragment set's
// U+0060 (`). Every set includes the C0 controls and every byte above U+007E.
enum class EncodeSet : uint8_t {
  c0_control = 1 << 0,
  fragment = 1 << 1,
  query = 1 << 2,
  special_query = 1 << 3,
  path = 1 << 4,
  userinfo = 1 << 5,
};

// True when `byte` is in `set`. A byte of a multi-byte UTF-8 sequence is in every set, so encoding
// byte by byte is the UTF-8 percent-encoding of the code point.
bool in_encode_set(uint8_t byte, EncodeSet set);

// Appends `byte` to `out`, as "%XX" (upper-case hex) when it is in `set`.
inline void append_percent_encoded(std::string& out, uint8_t byte, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_encode_set(byte, set)) {
    const char encoded[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    out.append(encoded, 3);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

inline void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char ch : text) append_percent_encoded(out, static_cast<uint8_t>(ch), set);
}

// Replaces each "%XX" (two hex digits) by its byte; a '%' without two hex digits stays.
std::string percent_decode(std::string_view text);

bool is_ascii_hex_digit(char ch);
// The value of an ASCII hex digit.
uint8_t hex_value(char ch);

}  // namespace platform::url_detail
