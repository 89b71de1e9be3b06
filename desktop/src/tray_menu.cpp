/*
 * Supplies the tray menu's texts in the user's language, carries out its commands and opens the
 * settings window. The texts are constants chosen from the first preferred language, with English
 * as the fallback. handle_menu_event dispatches on item ids, including the "update" id that
 * add_update_item inserts into the running menu. That insertion goes through the menu handle kept
 * in AppState, so it has no effect before setup has stored one.
 */
#include "tray_menu.h"

#include "app_state.h"
#include "navigation.h"
#include "panel.h"
#include "platform/shell/locale.h"
#include "updater/install.h"

namespace {

// The tables are filled by position, so each must follow the field order of MenuStrings. The last
// text is a prefix: add_update_item appends a space and the version, so a translation has to read
// well with the version at its end.
constexpr MenuStrings kEnglish{"Open Lumivale",     "Reload",        "Settings\u2026",
                               "Lumivale Settings", "Quit Lumivale", "Restart to update to"};
constexpr MenuStrings kFrench{"Ouvrir Lumivale",     "Recharger",
                              "R\u00e9glages\u2026", "R\u00e9glages de Lumivale",
                              "Quitter Lumivale",    "Red\u00e9marrer et passer \u00e0"};
constexpr MenuStrings kGerman{"Lumivale \u00f6ffnen", "Neu laden",
                              "Einstellungen\u2026",  "Lumivale-Einstellungen",
                              "Lumivale beenden",     "Neu starten und aktualisieren auf"};
constexpr MenuStrings kSpanish{"Abrir Lumivale",    "Recargar",
                               "Ajustes\u2026",     "Ajustes de Lumivale",
                               "Salir de Lumivale", "Reiniciar y actualizar a"};
constexpr MenuStrings kPortuguese{"Abrir Lumivale",
                                  "Recarregar",
                                  "Configura\u00e7\u00f5es\u2026",
                                  "Configura\u00e7\u00f5es do Lumivale",
                                  "Sair do Lumivale",
                                  "Reiniciar e atualizar para"};

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the sequence length: 0xC3 shifted right by 5 is 0x6, so
    // two bytes. A stray continuation byte such as 0xA9 matches no pattern and gives 0, which is
    // refused.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    // Refuses a sequence cut off by the end of the text, so the loop below cannot read past it.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += length;
  }
  return true;
}

bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) >> 6) == 0x2;
}

// Lower-casing only ASCII letters decides the same table as full Unicode lower case would: no
// character outside ASCII lower-cases to the letters of "pt", "es", "de" or "fr".
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void open_settings_window(const platform::AppHandle& app) {
  // An existing settings window is restored and brought forward, so a second one with the same
  // label is not created.
  if (auto settings = app.get_window("settings")) {
    (void)settings->unminimize();
    (void)settings->show();
    (void)settings->set_focus();
    return;
  }
  platform::WindowOptions options;
  options.label = "settings";
  options.url = local_page_url(app, "settings.html");
  options.title = std::string(menu_strings().settings_window_title);
  options.inner_size = {520, 730};
  options.resizable = false;
  options.minimizable = false;
  options.maximizable = false;
  options.visible = true;
  options.focused = true;
  options.transparent = true;
  options.effect = platform::WindowEffect::Sidebar;
  options.title_bar = platform::TitleBarStyle::Transparent;
  options.centered = true;
  if (auto window = app.create_window(std::move(options))) (void)window->set_focus();
}

}  // namespace

const MenuStrings& menu_strings_for(std::string_view language) {
  if (!is_valid_utf8(language) || language.size() < 2 ||
      (language.size() > 2 && is_continuation_byte(language[2]))) {
    return kEnglish;
  }
  const char prefix[2] = {ascii_lower(language[0]), ascii_lower(language[1])};
  const std::string_view first_two(prefix, 2);
  if (first_two == "pt") return kPortuguese;
  if (first_two == "es") return kSpanish;
  if (first_two == "de") return kGerman;
  if (first_two == "fr") return kFrench;
  return kEnglish;
}

const MenuStrings& menu_strings() {
  const auto languages = platform::preferred_languages();
  // An empty list passes an empty text, which is shorter than two bytes and gives English. The
  // returned reference points to a constant table, so it stays valid after the local list is gone.
  return menu_strings_for(languages.empty() ? std::string_view() : languages.front());
}

// Adds the restart entry at most once per run. The menu handle is copied out under the lock and
// the menu itself is changed after the lock is released.
void add_update_item(const platform::AppHandle& app, const std::string& version) {
  std::optional<platform::Menu> menu;
  {
    auto& state = app.state<AppState>();
    std::lock_guard guard(state.lock);
    // Set before the menu is touched, so that overlapping checks add one entry between them.
    if (state.update_item_added) return;
    state.update_item_added = true;
    menu = state.tray_menu;
  }
  if (!menu) return;
  const std::string text = std::string(menu_strings().restart_to_update_prefix) + " " + version;
  // handle_menu_event recognizes the id "update" and starts the installation.
  const auto item = platform::create_menu_item(app, {"update", text, true, std::nullopt});
  const auto separator = platform::create_separator(app);
  // Both parts must exist before either is inserted, so the menu does not get one without the
  // other. They go to positions 0 and 1, which puts the entry on top and the separator between it
  // and "open".
  if (!item || !separator) return;
  (void)menu->insert(*item, 0);
  (void)menu->insert(*separator, 1);
}

// An id that matches none of the branches, such as the empty one of a separator, does nothing.
void handle_menu_event(const platform::AppHandle& app, const platform::MenuEvent& event) {
  if (event.id == "open") {
    show_main_panel(app, true);
  } else if (event.id == "reload") {
    // The navigation is requested before the panel is shown, and the panel comes up even if it was
    // hidden.
    load_main_page(app);
    show_main_panel(app, true);
  } else if (event.id == "update") {
    install_pending_update(app);
  } else if (event.id == "settings") {
    open_settings_window(app);
  } else if (event.id == "quit") {
    app.exit(0);
  }
}
