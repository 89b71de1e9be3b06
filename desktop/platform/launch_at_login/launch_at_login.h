#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace platform {

// Starts the program when the user logs in, through an XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/<identifier>.desktop" (XDG_CONFIG_HOME defaults to ~/.config)
// that runs the program's executable with no arguments. The folder is looked up at every call,
// so a changed environment takes effect at once.
class LaunchAtLogin {
 public:
  // The running program, found through /proc/self/exe.
  static Result<LaunchAtLogin> for_this_program(std::string_view identifier,
                                                std::string_view display_name);
  // A given program; `executable` must be an absolute path.
  static Result<LaunchAtLogin> for_program(std::string_view identifier,
                                           std::filesystem::path executable,
                                           std::string_view display_name);

  // Writes the entry atomically; an existing entry of the same name is replaced.
  Status enable() const;
  // Removes the entry; nothing to remove is fine.
  Status disable() const;
  // True when the entry exists, is an application entry that starts this executable, and is
  // neither hidden nor switched off. Fails only when the entry cannot be read.
  Result<bool> is_enabled() const;

  Result<std::filesystem::path> entry_path() const;
  const std::filesystem::path& executable() const { return executable_; }

 private:
  LaunchAtLogin(std::string identifier, std::filesystem::path executable, std::string display_name);

  std::string identifier_;
  std::filesystem::path executable_;
  std::string display_name_;
};

}  // namespace platform
