#pragma once

// The basic URL parser's state machine.

#include <string_view>

#include "platform/base/result.h"
#include "platform/url/internal/record.h"

namespace platform::url_detail {

// Parses `input`, which must already be valid UTF-8 without leading or trailing C0 control or
// space and without tab or newline, against an optional base.
Result<UrlRecord> run_url_parser(std::string_view input, const UrlView* base);

}  // namespace platform::url_detail
