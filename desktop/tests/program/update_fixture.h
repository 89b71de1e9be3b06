#pragma once

// What the program's update tests share: an application whose updater asks a loopback update
// service, with a tray menu of two entries, and ways to run a check and read what it left.

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app_state.h"
#include "platform/fake/fake_shell.h"
#include "platform/shell/tray.h"
#include "program_fixture.h"
#include "update_service.h"
#include "updater/pending.h"
#include "updater/update_check.h"

namespace program_test {

using platform::fake::MenuEntry;

inline std::string describe(const updater::UpdateStatus& status) {
  if (const auto* ready = std::get_if<updater::Ready>(&status)) return "ready " + ready->version;
  return std::holds_alternative<updater::Failed>(status) ? "failed" : "current";
}

inline void set_language(const char* lang) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
  setenv("LANG", lang, 1);
}

inline const std::vector<MenuEntry> kMenu = {
    {"open", "Open Lumivale", true, false, "CommandOrControl+Alt+H"},
    {"quit", "Quit Lumivale", true, false, std::nullopt},
};

inline MenuEntry update_entry(const std::string& text) {
  return {"update", text, true, false, std::nullopt};
}
inline const MenuEntry kSeparator{"", "", true, true, std::nullopt};

inline std::vector<MenuEntry> with_update_entry(const std::string& text) {
  std::vector<MenuEntry> entries{update_entry(text), kSeparator};
  entries.insert(entries.end(), kMenu.begin(), kMenu.end());
  return entries;
}

// The program on the in-memory shell with its updater pointed at a loopback service, a tray
// menu kept as setup keeps it, and its standard error captured.
class UpdateTest : public ProgramTest {
 protected:
  UpdateTest() {
    set_language("C.UTF-8");
    platform::fake::set_update_service(app_, service_.for_program());
    keep_tray_menu();
  }

  // The tray menu as setup keeps it, with two of its entries.
  void keep_tray_menu() {
    std::vector<platform::MenuItem> items;
    for (const auto& entry : kMenu) {
      items.push_back(
          platform::create_menu_item(app_, {entry.id, entry.text, true, entry.accelerator})
              .value());
    }
    auto menu = platform::create_menu(app_, items).value();
    std::lock_guard guard(state().lock);
    state().tray_menu = menu;
  }

  updater::UpdateStatus check() {
    auto status = app_.runtime().block_on(updater::run_update_check(app_));
    if (!status) throw std::runtime_error("the check did not end: " + status.error());
    return *status;
  }

  std::vector<MenuEntry> menu() {
    std::optional<platform::Menu> menu;
    {
      std::lock_guard guard(state().lock);
      menu = state().tray_menu;
    }
    return menu ? platform::fake::menu_entries(*menu) : std::vector<MenuEntry>{};
  }

  std::optional<updater::PendingUpdate> pending() {
    auto& pending = app_.state<updater::Pending>();
    std::lock_guard guard(pending.lock);
    return pending.update;
  }

  UpdateService service_;
  StderrCapture stderr_;
};

}  // namespace program_test
