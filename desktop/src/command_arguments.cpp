/*
 * Reads each command's arguments by name into a typed struct and, at the first one that cannot be
 * read, returns that error instead of a partly filled struct.
 */
#include "command_arguments.h"

platform::Result<SaveServerArguments> read_save_server_arguments(
    std::string_view command, const platform::CommandArguments& arguments) {
  auto url = arguments.required<std::string>(command, "url");
  if (!url) return platform::failure(std::move(url).error());
  return SaveServerArguments{std::move(*url)};
}

platform::Result<SetWindowArguments> read_set_window_arguments(
    std::string_view command, const platform::CommandArguments& arguments) {
  // Two layers: the Result tells whether reading worked, and the optional inside it whether a
  // value was given. `*size` below removes only the first, so "not given" reaches the caller as an
  // empty optional.
  auto size = arguments.optional<WindowSize>(command, "size");
  if (!size) return platform::failure(std::move(size).error());
  auto opacity = arguments.optional<double>(command, "opacity");
  if (!opacity) return platform::failure(std::move(opacity).error());
  return SetWindowArguments{*size, *opacity};
}

platform::Result<SetAutostartArguments> read_set_autostart_arguments(
    std::string_view command, const platform::CommandArguments& arguments) {
  auto enabled = arguments.required<bool>(command, "enabled");
  if (!enabled) return platform::failure(std::move(enabled).error());
  return SetAutostartArguments{*enabled};
}
