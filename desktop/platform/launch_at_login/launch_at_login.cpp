/*
 * Controls whether a program starts at login by writing, removing and reading one desktop entry in
 * the user's autostart folder. The factory functions check the identifier, path and name once, so
 * that the later calls can build a file name and an entry from them without further checks. The
 * object keeps no enabled state: the file is the only record, and each call works out its path
 * afresh from the environment. Reading accepts more than what is written here, since the user or a
 * desktop tool may have edited the entry.
 */
#include "platform/launch_at_login/launch_at_login.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/base/app_identifier.h"
#include "platform/base/glib_handle.h"
#include "platform/launch_at_login/internal/desktop_exec.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

// Desktop entry values may not hold control characters, and launchers differ in how they read
// the escapes that stand for some of them.
bool has_control_character(std::string_view text) {
  // Read as unsigned, because bytes of multi-byte UTF-8 characters could be negative as plain char
  // and would pass for control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Key files hold UTF-8 text while a Linux path may hold nearly any bytes, so a path that cannot be
// written faithfully is turned down here, before any entry exists.
Status check_executable(const fs::path& executable) {
  const std::string& text = executable.native();
  if (!executable.is_absolute()) return failure("the program path " + text + " is not absolute");
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return failure("the program path " + text + " is not valid UTF-8");
  }
  if (has_control_character(text)) {
    return failure("the program path " + text + " holds a control character");
  }
  // Desktop entries reserve '=' in the program's name; launchers may read it as an assignment.
  if (text.find('=') != std::string::npos) {
    return failure("the program path " + text + " holds '=', which an autostart entry cannot name");
  }
  return {};
}

Status check_display_name(std::string_view name) {
  if (name.empty()) return failure("the program's display name is empty");
  // The length is passed because a string_view need not end in a NUL. With a length given, GLib
  // also rejects a NUL inside the text.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    return failure("the program's display name is not valid UTF-8");
  }
  if (has_control_character(name)) {
    return failure("the program's display name holds a control character");
  }
  return {};
}

// An empty variable counts as unset too, since its first character is not a slash.
std::optional<fs::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;  // relative values are invalid
  return fs::path(value);
}

// HOME wins over the user database, so a session can redirect the folder. The database record lies
// in static storage that a later look-up may overwrite, hence the copy into a path.
Result<fs::path> home_folder() {
  if (auto home = absolute_from_environment("HOME")) return *home;
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    return fs::path(entry->pw_dir);
  }
  return failure("cannot find the home folder: HOME is unset and the user has none");
}

Result<fs::path> config_folder() {
  if (auto config = absolute_from_environment("XDG_CONFIG_HOME")) return *config;
  auto home = home_folder();
  if (!home) return failure(std::move(home).error());
  return *home / ".config";
}

// Creates the folder and any missing parents; new ones are private, as XDG asks.
Status create_folder(const fs::path& folder) {
  // The root is its own parent, which ends the recursion. With only /home/u present, a call for
  // /home/u/.config/autostart first makes .config and then autostart.
  if (fs::path parent = folder.parent_path(); parent != folder) {
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0) {
      if (auto made = create_folder(parent); !made) return made;
    }
  }
  // An existing folder is the normal case, and another process may also create it between the
  // check and this call, so EEXIST is no error yet.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return failure("cannot create " + folder.string() + ": " + std::strerror(errno));
  }
  // EEXIST does not tell a folder from a file, so the type is checked here. stat follows symbolic
  // links, which lets a link to a folder pass.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return failure("cannot create " + folder.string() + ": something else is in the way");
  }
  return {};
}

// Builds the entry in memory through GLib's key-file writer. A path such as /opt/My App/app is
// stored as Exec="/opt/My App/app", because the space needs the Exec quoting.
std::string entry_text(const fs::path& executable, const std::string& display_name) {
  GKeyFilePtr entry(g_key_file_new());
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                        G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, display_name.c_str());
  // The key-file writer adds its own escapes of backslashes on top of the Exec quoting.
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        quote_exec_argument(executable.native()).c_str());
  g_key_file_set_boolean(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(entry.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  GCharPtr data(g_key_file_to_data(entry.get(), &length, nullptr));
  return std::string(data.get(), length);
}

// A boolean key that is absent or unreadable counts as `fallback`.
bool boolean_or(GKeyFile* entry, const char* key, bool fallback) {
  // GLib returns FALSE both for a stored false and for an error, so only the error tells whether
  // the fallback applies.
  GErrorHolder error;
  gboolean value = g_key_file_get_boolean(entry, kGroup, key, error.out());
  return error.matches(G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND) ||
                 error.matches(G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_GROUP_NOT_FOUND) ||
                 error.matches(G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_INVALID_VALUE)
             ? fallback
             : value == TRUE;
}

// Empty when the group or key is missing or the value cannot be decoded; callers treat these cases
// alike.
std::optional<std::string> string_value(GKeyFile* entry, const char* key) {
  GCharPtr value(g_key_file_get_string(entry, kGroup, key, nullptr));
  if (!value) return std::nullopt;
  return std::string(value.get());
}

// Only the first argument counts, so an entry that adds options to the program still matches. The
// paths are compared as text: another spelling of the same file, for example through a symbolic
// link, does not match.
bool starts_executable(GKeyFile* entry, const fs::path& executable) {
  auto command_line = string_value(entry, G_KEY_FILE_DESKTOP_KEY_EXEC);
  if (!command_line) return false;
  auto arguments = split_exec_line(*command_line);
  return arguments && !arguments->empty() && arguments->front() == executable.native();
}

// A missing Type compares unequal and makes the entry inactive. The two switches have opposite
// defaults: without Hidden the entry is visible, and without the GNOME key it is on.
bool is_active_entry_for(GKeyFile* entry, const fs::path& executable) {
  return string_value(entry, G_KEY_FILE_DESKTOP_KEY_TYPE) == G_KEY_FILE_DESKTOP_TYPE_APPLICATION &&
         starts_executable(entry, executable) &&
         !boolean_or(entry, G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) &&
         boolean_or(entry, "X-GNOME-Autostart-enabled", true);
}

// The link names the file that really runs, so a program started through a symbolic link is
// recorded under its target.
Result<fs::path> running_executable() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return failure("cannot find the running program: " + error.message());
  return executable;
}

}  // namespace

// Stores its arguments unchecked; for_program is where they are validated.
LaunchAtLogin::LaunchAtLogin(std::string identifier, fs::path executable, std::string display_name)
    : identifier_(std::move(identifier)),
      executable_(std::move(executable)),
      display_name_(std::move(display_name)) {}

Result<LaunchAtLogin> LaunchAtLogin::for_this_program(std::string_view identifier,
                                                      std::string_view display_name) {
  // The discovered path passes through for_program and can still be refused, for example when a
  // folder in it has '=' in its name.
  auto executable = running_executable();
  if (!executable) return failure(std::move(executable).error());
  return for_program(identifier, std::move(*executable), display_name);
}

// Stops at the first check that fails and hands on its reason. No file is touched until enable or
// disable is called.
Result<LaunchAtLogin> LaunchAtLogin::for_program(std::string_view identifier, fs::path executable,
                                                 std::string_view display_name) {
  if (auto valid = check_app_identifier(identifier); !valid)
    return failure(std::move(valid).error());
  if (auto valid = check_executable(executable); !valid) return failure(std::move(valid).error());
  if (auto valid = check_display_name(display_name); !valid)
    return failure(std::move(valid).error());
  return LaunchAtLogin(std::string(identifier), std::move(executable), std::string(display_name));
}

// With the config folder /home/u/.config and the identifier org.example.App this gives
// /home/u/.config/autostart/org.example.App.desktop. The suffix is appended as text, so the dots
// in the identifier stay.
Result<fs::path> LaunchAtLogin::entry_path() const {
  auto config = config_folder();
  if (!config) return failure(std::move(config).error());
  return *config / "autostart" / (identifier_ + ".desktop");
}

Status LaunchAtLogin::enable() const {
  auto path = entry_path();
  if (!path) return failure(std::move(path).error());
  // The folder has to come first: the write below creates files but no folders.
  if (auto folder = create_folder(path->parent_path()); !folder) return folder;
  std::string text = entry_text(executable_, display_name_);
  GErrorHolder error;
  // The consistent flag makes a reader see either the old or the new entry, never half of one. The
  // durable flag has the data flushed to disk, so that the entry outlasts a crash soon after.
  if (!g_file_set_contents_full(path->c_str(), text.data(), static_cast<gssize>(text.size()),
                                static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                   G_FILE_SET_CONTENTS_DURABLE),
                                0644, error.out())) {
    return failure("cannot write the autostart entry: " + error.message());
  }
  return {};
}

Status LaunchAtLogin::disable() const {
  auto path = entry_path();
  if (!path) return failure(std::move(path).error());
  // ENOENT also covers a missing autostart folder, so calling this twice, or before any enable,
  // succeeds.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return failure("cannot remove " + path->string() + ": " + std::strerror(errno));
  }
  return {};
}

// Keeps "not enabled" apart from "cannot tell": a missing, malformed or foreign entry gives false,
// while an unreadable file or an unknown config folder is a failure.
Result<bool> LaunchAtLogin::is_enabled() const {
  auto path = entry_path();
  if (!path) return failure(std::move(path).error());
  GCharPtr contents;
  gsize length = 0;
  GErrorHolder error;
  gchar* raw = nullptr;
  bool read = g_file_get_contents(path->c_str(), &raw, &length, error.out());
  // Ownership moves at once, so every return below frees the contents. After a failed read `raw`
  // is null.
  contents.reset(raw);
  if (!read) {
    if (error.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT)) return false;
    return failure("cannot read the autostart entry: " + error.message());
  }
  GKeyFilePtr entry(g_key_file_new());
  // A file that is not a key file starts nothing at login.
  if (!g_key_file_load_from_data(entry.get(), contents.get(), length, G_KEY_FILE_NONE, nullptr)) {
    return false;
  }
  return is_active_entry_for(entry.get(), executable_);
}

}  // namespace platform
