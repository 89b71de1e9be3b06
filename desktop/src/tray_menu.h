#pragma once

#include <string>
#include <string_view>

#include "platform/shell/shell.h"
#include "platform/shell/tray.h"

// The native texts of one language.
struct MenuStrings {
  std::string_view open_item;
  std::string_view reload_item;
  std::string_view settings_item;
  std::string_view settings_window_title;
  std::string_view quit_item;
  std::string_view restart_to_update_prefix;
};

// The table for the system's first preferred language at this moment (English unless it is
// Portuguese, Spanish, German or French).
const MenuStrings& menu_strings();

// The table for a language text such as "pt-BR".
const MenuStrings& menu_strings_for(std::string_view language);

void handle_menu_event(const platform::AppHandle& app, const platform::MenuEvent& event);

// Puts "<restart-to-update prefix> <version>" (in the language of now) and a separator on top of
// the tray menu, once per run; the entry installs the waiting update. Failures leave the menu as
// it is.
void add_update_item(const platform::AppHandle& app, const std::string& version);
