#include "platform/shell/locale.h"

#include <glib.h>

#include <algorithm>

namespace platform {

std::string bcp47_from_locale_name(std::string_view locale_name) {
  locale_name = locale_name.substr(0, locale_name.find_first_of(".@"));
  if (locale_name == "C" || locale_name == "POSIX") return {};
  std::string tag(locale_name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::vector<std::string> preferred_languages() {
  std::vector<std::string> languages;
  // GLib lists each preferred locale followed by its less specific forms; keep the first of each
  // language tag and drop the forms that only repeat a broader one.
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    std::string tag = bcp47_from_locale_name(*name);
    if (tag.empty()) continue;
    const bool broader_form_of_previous =
        !languages.empty() && languages.back().starts_with(tag + "-");
    if (broader_form_of_previous) continue;
    if (std::find(languages.begin(), languages.end(), tag) == languages.end()) {
      languages.push_back(std::move(tag));
    }
  }
  return languages;
}

}  // namespace platform
