#include "platform/link_opener/link_opener.h"

#include <gio/gio.h>

#include <string>

#include "platform/base/glib_handle.h"

namespace platform {

Status open_url(std::string_view url) {
  if (url.empty()) return failure("the URL is empty");
  if (url.find('\0') != std::string_view::npos) return failure("the URL holds a NUL byte");
  std::string text(url);
  // Without a scheme GIO would take the text for a file name.
  GCharPtr scheme(g_uri_parse_scheme(text.c_str()));
  if (!scheme) return failure("not an absolute URL: " + text);

  GErrorHolder error;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, error.out())) {
    return failure(error.message());
  }
  return {};
}

}  // namespace platform
