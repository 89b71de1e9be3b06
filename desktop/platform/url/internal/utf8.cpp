/*
 * Checks text for well-formed UTF-8 and repairs text that is not. Both the check and the repair
 * walk the text with well_formed_length, which judges the sequence at one position: the check
 * stops at the first failure, while the repair writes a replacement character and goes on behind
 * the bad bytes.
 */
#include "platform/url/internal/utf8.h"

#include <cstddef>
#include <cstdint>

namespace platform::url_detail {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at `pos`, or 0 when the bytes there are
// ill-formed; `*consumed` is then the length of the maximal subpart to replace (at least 1).
size_t well_formed_length(std::string_view text, size_t pos, size_t* consumed) {
  const auto lead = static_cast<uint8_t>(text[pos]);
  if (lead < 0x80) return 1;
  size_t needed = 0;
  // The range allowed for the next byte. Some leads narrow it for the second byte only, which
  // rules out overlong forms, surrogates and values above U+10FFFF; the loop then widens it again.
  uint8_t lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // surrogates are not scalar values
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    *consumed = 1;
    return 0;
  }
  size_t seen = 0;
  while (seen < needed) {
    const size_t at = pos + 1 + seen;
    if (at >= text.size()) break;
    const auto byte = static_cast<uint8_t>(text[at]);
    if (byte < lower || byte > upper) break;
    lower = 0x80;
    upper = 0xBF;
    ++seen;
  }
  // E2 82 41 stops at 41 with one continuation byte seen, so two bytes become one U+FFFD and the
  // 'A' is kept. E0 80 stops at once, so each of its bytes is replaced separately.
  if (seen == needed) return needed + 1;
  *consumed = seen + 1;
  return 0;
}

}  // namespace

bool is_ascii(std::string_view text) {
  for (char ch : text) {
    if (static_cast<uint8_t>(ch) >= 0x80) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t consumed = 0;
    const size_t length = well_formed_length(text, pos, &consumed);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

void append_utf8_replacing_invalid(std::string& out, std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t consumed = 0;
    const size_t length = well_formed_length(text, pos, &consumed);
    if (length == 0) {
      out += kReplacementCharacter;
      pos += consumed;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
}

}  // namespace platform::url_detail
