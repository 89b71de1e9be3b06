/*
 * Checks the tray menu's texts and what choosing each entry makes the program do. The text tests
 * call the string lookup directly, by language tag or through the locale variables of the process.
 * The event tests pass entry ids to handle_menu_event on an application with an in-memory shell,
 * then read the requests that the shell recorded. Earlier requests are cleared wherever a test
 * compares the whole list, so that it holds just the event under test.
 */
#include "tray_menu.h"

#include <array>
#include <string_view>

#include "program_fixture.h"
#include "updater/pending.h"

namespace {

using program_test::ProgramTest;

TEST(MenuStrings, LanguageChoice) {
  // Only the language part decides, in either case: "PT-PT" and "pt" give the same text. Languages
  // without a table get English, as do an empty tag, one letter, and bytes that are not ASCII. The
  // last case begins with the d of "de" but must not match it.
  const std::pair<const char*, const char*> cases[] = {
      {"pt-BR", "Abrir Lumivale"},
      {"PT-PT", "Abrir Lumivale"},
      {"pt", "Abrir Lumivale"},
      {"es-419", "Abrir Lumivale"},
      {"de-CH", "Lumivale \u00f6ffnen"},
      {"fr-CA", "Ouvrir Lumivale"},
      {"en-GB", "Open Lumivale"},
      {"it", "Open Lumivale"},
      {"zh-Hans-CN", "Open Lumivale"},
      {"nl", "Open Lumivale"},
      {"p", "Open Lumivale"},
      {"", "Open Lumivale"},
      {"\xff\xfe", "Open Lumivale"},
      {"d\xc3\xa9", "Open Lumivale"},
  };
  for (const auto& [language, open] : cases) {
    EXPECT_EQ(menu_strings_for(language).open_item, open) << language;
  }
  // The same constant table every time, never a copy.
  EXPECT_EQ(&menu_strings_for("pt-BR"), &menu_strings_for("pt-PT"));
}

// Every text of every language: open, reload, settings, the settings window's title, quit and
// the update item's prefix.
TEST(MenuStrings, EveryTextOfEveryLanguage) {
  struct Texts {
    const char* language;
    // The order here must be the order in which the test gathers the fields of MenuStrings below,
    // since the arrays are compared place by place.
    std::array<std::string_view, 6> texts;
  };
  const Texts table[] = {
      {"en",
       {"Open Lumivale", "Reload", "Settings\u2026", "Lumivale Settings", "Quit Lumivale",
        "Restart to update to"}},
      {"fr",
       {"Ouvrir Lumivale", "Recharger", "R\u00e9glages\u2026", "R\u00e9glages de Lumivale",
        "Quitter Lumivale", "Red\u00e9marrer et passer \u00e0"}},
      {"de",
       {"Lumivale \u00f6ffnen", "Neu laden", "Einstellungen\u2026", "Lumivale-Einstellungen",
        "Lumivale beenden", "Neu starten und aktualisieren auf"}},
      {"es",
       {"Abrir Lumivale", "Recargar", "Ajustes\u2026", "Ajustes de Lumivale", "Salir de Lumivale",
        "Reiniciar y actualizar a"}},
      {"pt",
       {"Abrir Lumivale", "Recarregar", "Configura\u00e7\u00f5es\u2026",
        "Configura\u00e7\u00f5es do Lumivale", "Sair do Lumivale", "Reiniciar e atualizar para"}},
  };
  for (const auto& [language, texts] : table) {
    // Names the language in a failure, which would otherwise point to the same line for all five.
    SCOPED_TRACE(language);
    const MenuStrings& strings = menu_strings_for(language);
    const std::array<std::string_view, 6> shown{
        strings.open_item,     strings.reload_item,
        strings.settings_item, strings.settings_window_title,
        strings.quit_item,     strings.restart_to_update_prefix};
    EXPECT_EQ(shown, texts);
  }
}

TEST(MenuStrings, FollowTheEnvironmentAtEachCall) {
  // These three come before LANG in the usual locale order, so a value left by the machine could
  // hide the one set below.
  unsetenv("LANGUAGE");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(menu_strings().quit_item, "Lumivale beenden");
  // "C" names no language, so English comes back. The second answer differs from the first within
  // one process, which a table chosen once and kept would not allow.
  setenv("LANG", "C", 1);
  EXPECT_EQ(menu_strings().quit_item, "Quit Lumivale");
}

class MenuEvents : public ProgramTest {
 protected:
  void SetUp() override {
    create_panel();
    platform::fake::set_current_monitor(app_, "main", platform::Monitor{{0, 25}, {900, 875}, 1.0});
    // A language other than the English fallback, so that the settings title shows whether the
    // environment was read.
    setenv("LANG", "es_ES.UTF-8", 1);
  }
};

TEST_F(MenuEvents, OpenAndReloadShowThePanel) {
  handle_menu_event(app_, {"open"});
  EXPECT_TRUE(platform::fake::is_focused(app_, "main"));
  // Hides the panel again and drops the requests of "open", so what follows comes from "reload"
  // alone.
  platform::fake::set_visible(app_, "main", false);
  platform::fake::clear_operations(app_);
  handle_menu_event(app_, {"reload"});
  // Just the two ends are fixed: navigation comes first and focus last, whatever is asked between
  // them.
  EXPECT_EQ(requests().front(), "main.navigate lumivale://localhost/setup.html");
  EXPECT_EQ(requests().back(), "main.set_focus");
}

TEST_F(MenuEvents, SettingsWindowIsCreatedOnceThenBroughtForward) {
  handle_menu_event(app_, {"settings"});
  auto options = platform::fake::window_options(app_, "settings");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->url.href(), "lumivale://localhost/settings.html");
  EXPECT_EQ(options->title, "Ajustes de Lumivale");
  EXPECT_EQ(options->inner_size, (platform::LogicalSize{520, 730}));
  EXPECT_FALSE(options->resizable || options->minimizable || options->maximizable);
  EXPECT_TRUE(options->visible && options->focused && options->transparent && options->centered);
  EXPECT_EQ(options->effect, platform::WindowEffect::Sidebar);
  EXPECT_EQ(options->title_bar, platform::TitleBarStyle::Transparent);
  EXPECT_FALSE(options->hidden_title || options->always_on_top);

  // Without the creation requests of the first choice, the exact list below would reveal a second
  // window being created.
  platform::fake::clear_operations(app_);
  handle_menu_event(app_, {"settings"});
  EXPECT_EQ(requests(), (std::vector<std::string>{"settings.unminimize", "settings.show",
                                                  "settings.set_focus"}));
  // After the window was closed, a new one comes, titled in the language of now.
  ASSERT_TRUE(app_.get_window("settings")->close());
  setenv("LANG", "fr_FR.UTF-8", 1);
  handle_menu_event(app_, {"settings"});
  EXPECT_EQ(platform::fake::window_options(app_, "settings")->title, "R\u00e9glages de Lumivale");
}

TEST_F(MenuEvents, QuitAsksForExitCodeZeroAndOthersDoNothing) {
  platform::fake::clear_operations(app_);
  // Four ids differ from real ones in the last letter alone and "Open" in case alone, so ids must
  // match exactly.
  for (const char* id : {"opem", "quiz", "reloaf", "updatf", "", "Open"})
    handle_menu_event(app_, {id});
  EXPECT_TRUE(requests().empty());
  handle_menu_event(app_, {"update"});  // nothing waiting
  EXPECT_TRUE(requests().empty());
  handle_menu_event(app_, {"quit"});
  EXPECT_EQ(platform::fake::exit_code(app_), 0);
}

}  // namespace
