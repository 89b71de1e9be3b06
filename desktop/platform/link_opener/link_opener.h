#pragma once

#include <string_view>

#include "platform/base/result.h"

namespace platform {

// Hands an absolute URL to the system's default handler for its scheme. The URL goes to the
// handler as one argument; no shell ever sees it. Fails with the system's reason, for example
// when no handler is registered for the scheme.
Status open_url(std::string_view url);

}  // namespace platform
