#pragma once

// Domain to ASCII for the host parser.

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace platform::url_detail {

// Turns a domain (valid UTF-8) into its ASCII form, or fails. Without `be_strict` an ASCII domain
// is only lower-cased; the result is never empty and holds no forbidden domain code point.
Result<std::string> parse_domain(std::string_view domain, bool be_strict);

}  // namespace platform::url_detail
