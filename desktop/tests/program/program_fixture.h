#pragma once

// An application of the in-memory shell built from the program's own registrations, with a data
// folder of its own, as the program's unit tests need it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_state.h"
#include "context/permission_declarations.h"
#include "platform/fake/fake_shell.h"
#include "platform/shell/context.h"
#include "platform/shell/shell.h"
#include "start.h"
#include "tests/support/temporary_folder.h"

namespace program_test {

inline platform::Context test_context() {
  platform::Context context;
  context.product_name = "Lumivale";
  context.version = "0.1.2";
  context.identifier = "io.lumivale.test";
  context.package.version = platform::parse_semantic_version("0.1.2").value();
  for (const auto command : kProgramCommands) {
    context.permissions.allowed_commands[std::string(command)] = {platform::CommandGrant{
        {"main", "settings"}, {}, platform::OriginKind::Local, "", std::nullopt}};
  }
  return context;
}

using lumivale_test::TemporaryFolder;

// A monitor of scale 1 whose screen is its work area plus a 25-pixel bar above it.
inline platform::fake::ScreenMonitor screen(int x, int y, unsigned width, unsigned height,
                                            double scale = 1.0, int bar = 25) {
  platform::Monitor description{{x, y + bar}, {width, height - bar}, scale};
  return {{x, y}, {width, height}, description};
}

// The program's registrations on the in-memory shell, keeping the settings files in `data`.
inline platform::AppHandle make_program_app(const std::filesystem::path& data) {
  return platform::fake::make_app(program_builder(), test_context(), data).value();
}

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() : app_(make_program_app(data_.path() / "data")) {}

  AppState& state() { return app_.state<AppState>(); }

  // The panel as setup makes it, without the handlers unless a test attaches them.
  platform::Window create_panel(platform::WindowOptions options = {}) {
    options.label = "main";
    options.visible = false;
    return app_.create_window(std::move(options)).value();
  }

  // The operations since the last clear, leaving out queries and listener registrations.
  std::vector<std::string> requests() const {
    std::vector<std::string> changes;
    for (const auto& recorded : platform::fake::operations(app_)) {
      std::string_view operation = recorded;
      if (operation.ends_with(" (failed)")) operation.remove_suffix(9);
      const bool query = operation.ends_with("is_visible") || operation.ends_with("is_focused") ||
                         operation.ends_with("current_monitor") || operation == "primary_monitor" ||
                         operation == "monitor_from_point" ||
                         operation.ends_with("native_window") ||
                         operation.find("standard_window_button") != std::string_view::npos;
      if (!query) changes.push_back(recorded);
    }
    return changes;
  }

  TemporaryFolder data_;
  platform::AppHandle app_;
};

}  // namespace program_test
