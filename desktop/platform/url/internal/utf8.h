#pragma once

// UTF-8 handling for the URL parser, which reads its input as a string of Unicode scalar values.

#include <string>
#include <string_view>

namespace platform::url_detail {

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Appends `text` to `out`, replacing each maximal ill-formed subsequence by U+FFFD, as the
// Encoding Standard's UTF-8 decoder does.
void append_utf8_replacing_invalid(std::string& out, std::string_view text);

// True when every byte of `text` is ASCII.
bool is_ascii(std::string_view text);

}  // namespace platform::url_detail
