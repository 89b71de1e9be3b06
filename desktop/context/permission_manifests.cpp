// The permission manifests of the program, the shell's core command families and the shell's
// components. Each command is declared once; its "allow-"/"deny-" pair and the default sets
// follow from these lists.

#include <initializer_list>

#include "context/permission_declarations.h"

namespace {

// One row of a command list. The flag decides only whether the command's "allow-" permission joins
// the default set; both of its permissions are declared either way. A row without a flag stays out
// of the set.
struct CommandDeclaration {
  std::string_view name;
  bool in_default_set = false;
};

// Named values for the flag, so that a row of the long lists below shows its meaning without a
// look at the struct.
constexpr bool kDefault = true;
constexpr bool kNotDefault = false;

// Only the identifier is rewritten with "-". For "set_autostart" it is "allow-set-autostart",
// while the allowed command keeps its underscore, because the bridge name is built from that text.
platform::Permission allow_permission(std::string_view command) {
  platform::Permission permission;
  permission.identifier = allow_permission_identifier(command);
  permission.commands_allowed = {std::string(command)};
  return permission;
}

// Fills commands_denied and leaves commands_allowed alone. The resolver refuses to grant a
// permission with denied commands, so these entries can be declared but not used in a capability.
platform::Permission deny_permission(std::string_view command) {
  platform::Permission permission;
  permission.identifier = deny_permission_identifier(command);
  permission.commands_denied = {std::string(command)};
  return permission;
}

// Members are permission references, resolved later; a misspelt one is not noticed here but fails
// when the set is expanded.
platform::PermissionSet default_set(std::vector<std::string> members) {
  return platform::PermissionSet{"default", "", std::move(members)};
}

// The identifier is copied out first, so that the map key does not depend on a permission that is
// being moved from. emplace keeps an existing entry: "a_b" and "a-b" would share one identifier,
// and the second command would be lost without an error.
void add_permission(platform::Manifest& manifest, platform::Permission permission) {
  auto identifier = permission.identifier;
  manifest.permissions.emplace(std::move(identifier), std::move(permission));
}

// An "allow-" and a "deny-" permission per command, and, when wanted, a default set of the
// "allow-" permissions of the commands marked for it, in declaration order.
platform::Manifest manifest_of(std::initializer_list<CommandDeclaration> commands,
                               bool with_default_set) {
  platform::Manifest manifest;
  std::vector<std::string> defaults;
  for (const auto& command : commands) {
    add_permission(manifest, allow_permission(command.name));
    add_permission(manifest, deny_permission(command.name));
    // The identifier goes in without an owner. The resolver looks up such a bare member in the
    // manifest that holds the set, so the list need not know its own key.
    if (command.in_default_set) defaults.push_back(allow_permission_identifier(command.name));
  }
  // No default set and an empty one differ: a reference to "<owner>:default" fails without a set,
  // but resolves to no commands when the set is empty.
  if (with_default_set) manifest.default_set = default_set(std::move(defaults));
  return manifest;
}

// Walks the same kProgramCommands array as local_pages_capability(), so a command added there is
// both declared and granted once the allowed-command table is resolved again.
platform::Manifest program_manifest() {
  platform::Manifest manifest;
  for (const auto command : kProgramCommands) {
    add_permission(manifest, allow_permission(command));
    add_permission(manifest, deny_permission(command));
  }
  return manifest;
}

// The shell's default core permissions: the default sets of its nine command families.
platform::Manifest core_manifest() {
  platform::Manifest manifest;
  // Each member names its family in full. A bare "default" would be looked up in "core" itself and
  // fail as a set that contains itself. The part before the last colon must match a key in
  // build_permission_manifests(), or expansion stops with "no manifest". Core declares no commands
  // of its own.
  manifest.default_set = default_set({
      "core:path:default",
      "core:event:default",
      "core:window:default",
      "core:webview:default",
      "core:app:default",
      "core:image:default",
      "core:resources:default",
      "core:menu:default",
      "core:tray:default",
  });
  return manifest;
}

// Sixteen rows give 32 permissions, and the eight marked rows form the default set. An unmarked
// command needs its own reference in a capability, such as "core:app:allow-exit".
platform::Manifest app_family() {
  return manifest_of(
      {
          {"name", kDefault},
          {"version", kDefault},
          {"identifier", kDefault},
          {"bundle_kind", kDefault},
          {"shell_version", kDefault},
          {"supports_multiple_windows", kDefault},
          {"register_listener", kDefault},
          {"remove_listener", kDefault},
          {"hide", kNotDefault},
          {"show", kNotDefault},
          {"default_window_icon", kNotDefault},
          {"exit", kNotDefault},
          {"set_theme", kNotDefault},
          {"set_dock_visibility", kNotDefault},
          {"list_data_stores", kNotDefault},
          {"remove_data_store", kNotDefault},
      },
      true);
}

// All four commands are in the default set, so "core:default" brings them in. "emit_to", for
// example, is declared as "allow-emit-to" and reaches the bridge as "plugin:event|emit_to".
platform::Manifest event_family() {
  return manifest_of(
      {
          {"listen", kDefault},
          {"unlisten", kDefault},
          {"emit", kDefault},
          {"emit_to", kDefault},
      },
      true);
}

// "new" is also a command of the menu and tray families. They do not clash: each family has its
// own manifest, and the bridge name carries the family, as in "plugin:image|new".
platform::Manifest image_family() {
  return manifest_of(
      {
          {"new", kDefault},
          {"from_bytes", kDefault},
          {"from_path", kDefault},
          {"rgba", kDefault},
          {"size", kDefault},
      },
      true);
}

// Every row is marked, so a new row marked the same way widens what "core:default" gives to the
// "main" and "settings" pages at the next resolution. Use kNotDefault for a command that those
// pages should not get by themselves.
platform::Manifest menu_family() {
  return manifest_of(
      {
          {"new", kDefault},
          {"append", kDefault},
          {"prepend", kDefault},
          {"insert", kDefault},
          {"remove", kDefault},
          {"remove_at", kDefault},
          {"items", kDefault},
          {"get", kDefault},
          {"popup", kDefault},
          {"create_default", kDefault},
          {"set_as_app_menu", kDefault},
          {"set_as_window_menu", kDefault},
          {"set_as_window_list_menu", kDefault},
          {"set_as_help_menu", kDefault},
          {"text", kDefault},
          {"set_text", kDefault},
          {"is_enabled", kDefault},
          {"set_enabled", kDefault},
          {"set_accelerator", kDefault},
          {"is_checked", kDefault},
          {"set_checked", kDefault},
          {"set_icon", kDefault},
      },
      true);
}

// Identifiers are looked up whole, so "allow-resolve" does not also cover "resolve_directory";
// that command is allowed by its own row.
platform::Manifest path_family() {
  return manifest_of(
      {
          {"resolve_directory", kDefault},
          {"resolve", kDefault},
          {"normalize", kDefault},
          {"join", kDefault},
          {"dirname", kDefault},
          {"extname", kDefault},
          {"basename", kDefault},
          {"is_absolute", kDefault},
      },
      true);
}

// The outer braces are the list and the inner ones its only row. The command resolves to
// "plugin:resources|close", apart from the "close" of windows and webviews.
platform::Manifest resources_family() {
  return manifest_of({{"close", kDefault}}, true);
}

// All twelve commands are in the default set. Every underscore is replaced in the identifier, not
// just the first: "set_menu_on_left_click" becomes "allow-set-menu-on-left-click".
platform::Manifest tray_family() {
  return manifest_of(
      {
          {"new", kDefault},
          {"get_by_id", kDefault},
          {"remove_by_id", kDefault},
          {"set_icon", kDefault},
          {"set_menu", kDefault},
          {"set_tooltip", kDefault},
          {"set_title", kDefault},
          {"set_visible", kDefault},
          {"set_icon_as_template", kDefault},
          {"set_menu_on_left_click", kDefault},
          {"set_temp_folder", kDefault},
          {"rect", kDefault},
      },
      true);
}

// Only the first four rows are in the default set. Creating, closing, moving or clearing a webview
// has to be granted by name, for example with "core:webview:allow-set-zoom".
platform::Manifest webview_family() {
  return manifest_of(
      {
          {"list", kDefault},
          {"position", kDefault},
          {"size", kDefault},
          {"toggle_devtools", kDefault},
          {"create", kNotDefault},
          {"create_window_with_webview", kNotDefault},
          {"close", kNotDefault},
          {"show", kNotDefault},
          {"hide", kNotDefault},
          {"set_position", kNotDefault},
          {"set_size", kNotDefault},
          {"set_focus", kNotDefault},
          {"set_zoom", kNotDefault},
          {"print", kNotDefault},
          {"reparent", kNotDefault},
          {"set_background_color", kNotDefault},
          {"set_auto_resize", kNotDefault},
          {"clear_browsing_data", kNotDefault},
      },
      true);
}

// The split matters because "core:default" includes this family's default set: marking a row here
// grants it to the local pages. "start_dragging" is unmarked and reaches them through its own
// reference in the capability. "internal_toggle_maximize" and "toggle_maximize" are separate
// commands, and only the first is in the default set.
platform::Manifest window_family() {
  return manifest_of(
      {
          // Queries, and the maximise toggle that a double click on a drag region sends.
          {"list", kDefault},
          {"scale_factor", kDefault},
          {"inner_position", kDefault},
          {"outer_position", kDefault},
          {"inner_size", kDefault},
          {"outer_size", kDefault},
          {"is_fullscreen", kDefault},
          {"is_minimized", kDefault},
          {"is_maximized", kDefault},
          {"is_focused", kDefault},
          {"is_decorated", kDefault},
          {"is_resizable", kDefault},
          {"is_maximizable", kDefault},
          {"is_minimizable", kDefault},
          {"is_closable", kDefault},
          {"is_visible", kDefault},
          {"is_enabled", kDefault},
          {"is_always_on_top", kDefault},
          {"title", kDefault},
          {"current_monitor", kDefault},
          {"primary_monitor", kDefault},
          {"available_monitors", kDefault},
          {"monitor_from_point", kDefault},
          {"cursor_position", kDefault},
          {"theme", kDefault},
          {"activity_name", kDefault},
          {"scene_identifier", kDefault},
          {"internal_toggle_maximize", kDefault},
          // Everything that changes a window.
          {"create", kNotDefault},
          {"destroy", kNotDefault},
          {"close", kNotDefault},
          {"show", kNotDefault},
          {"hide", kNotDefault},
          {"center", kNotDefault},
          {"minimize", kNotDefault},
          {"unminimize", kNotDefault},
          {"maximize", kNotDefault},
          {"unmaximize", kNotDefault},
          {"toggle_maximize", kNotDefault},
          {"set_position", kNotDefault},
          {"set_size", kNotDefault},
          {"set_focus", kNotDefault},
          {"request_user_attention", kNotDefault},
          {"start_dragging", kNotDefault},
          {"start_resize_dragging", kNotDefault},
          {"set_title", kNotDefault},
          {"set_resizable", kNotDefault},
          {"set_maximizable", kNotDefault},
          {"set_minimizable", kNotDefault},
          {"set_closable", kNotDefault},
          {"set_decorations", kNotDefault},
          {"set_shadow", kNotDefault},
          {"set_effects", kNotDefault},
          {"set_always_on_top", kNotDefault},
          {"set_always_on_bottom", kNotDefault},
          {"set_visible_on_all_workspaces", kNotDefault},
          {"set_content_protected", kNotDefault},
          {"set_min_size", kNotDefault},
          {"set_max_size", kNotDefault},
          {"set_size_constraints", kNotDefault},
          {"set_fullscreen", kNotDefault},
          {"set_simple_fullscreen", kNotDefault},
          {"set_skip_taskbar", kNotDefault},
          {"set_cursor_grab", kNotDefault},
          {"set_cursor_visible", kNotDefault},
          {"set_cursor_icon", kNotDefault},
          {"set_cursor_position", kNotDefault},
          {"set_ignore_cursor_events", kNotDefault},
          {"set_icon", kNotDefault},
          {"set_opacity", kNotDefault},
          {"set_progress_bar", kNotDefault},
          {"set_badge_count", kNotDefault},
          {"set_badge_label", kNotDefault},
          {"set_overlay_icon", kNotDefault},
          {"set_title_bar_style", kNotDefault},
          {"set_theme", kNotDefault},
          {"set_background_color", kNotDefault},
          {"set_enabled", kNotDefault},
          {"set_focusable", kNotDefault},
      },
      true);
}

// The local pages' capability names no component, so the marks here grant those pages nothing;
// that would take a reference such as "launch-at-login:default".
platform::Manifest launch_at_login_component() {
  return manifest_of({{"enable", kDefault}, {"disable", kDefault}, {"is_enabled", kDefault}}, true);
}

// No row is marked, yet a default set is asked for. It exists and is empty, so
// "global-shortcut:default" is a valid reference that allows no command, and each command has to
// be granted by its own "allow-" permission.
platform::Manifest global_shortcut_component() {
  return manifest_of(
      {
          {"register", kNotDefault},
          {"register_all", kNotDefault},
          {"unregister", kNotDefault},
          {"unregister_all", kNotDefault},
          {"is_registered", kNotDefault},
      },
      true);
}

// Besides its commands, the link opener has a permission that carries only the URL schemes that
// may be opened.
platform::Manifest link_opener_component() {
  auto manifest = manifest_of(
      {{"open_url", kDefault}, {"open_path", kNotDefault}, {"reveal_item", kDefault}}, true);
  platform::Permission urls;
  urls.identifier = "allow-default-urls";
  // nlohmann::json reads a braced list of pairs that start with a string as an object, so each
  // entry is an object with one key, such as "url" with "mailto:*".
  urls.scope_allowed = std::vector<nlohmann::json>{
      {{"url", "mailto:*"}},
      {{"url", "tel:*"}},
      {{"url", "http://*"}},
      {{"url", "https://*"}},
  };
  // The set is there to dereference because manifest_of was called with true. This line must stay
  // ahead of the next one, which moves the permission and its identifier away. The resolver
  // refuses a permission with a scope, so a capability has to name the opener's commands singly,
  // as in "link-opener:allow-open-url", and not through "link-opener:default".
  manifest.default_set->permissions.push_back(urls.identifier);
  add_permission(manifest, std::move(urls));
  return manifest;
}

// These names are only text, so "delete" is no problem although it is a C++ keyword. The
// manifest's key is "store", which makes the bridge name "plugin:store|delete".
platform::Manifest settings_store_component() {
  return manifest_of(
      {
          {"load", kDefault},
          {"get_store", kDefault},
          {"set", kDefault},
          {"get", kDefault},
          {"has", kDefault},
          {"delete", kDefault},
          {"clear", kDefault},
          {"reset", kDefault},
          {"keys", kDefault},
          {"values", kDefault},
          {"entries", kDefault},
          {"length", kDefault},
          {"reload", kDefault},
          {"save", kDefault},
      },
      true);
}

// These are the component's own commands, such as "plugin:updater|check". The program's
// "check_update" and "install_update" are declared in its own manifest and have no prefix, so
// granting one side does not grant the other.
platform::Manifest updater_component() {
  return manifest_of(
      {
          {"check", kDefault},
          {"download", kDefault},
          {"install", kDefault},
          {"download_and_install", kDefault},
      },
      true);
}

}  // namespace

// A key serves twice: it is the owner part of a permission reference and, without "core:", the
// family in the bridge name. Renaming one changes both. A component called "window" would share
// "plugin:window|" with "core:window", so the names must differ even after the prefix is removed.
PermissionManifests build_permission_manifests() {
  PermissionManifests manifests;
  // emplace builds the std::string key from the string_view, a conversion that is explicit and
  // that operator[] would not make.
  manifests.emplace(kProgramManifestKey, program_manifest());
  manifests.emplace("core", core_manifest());
  manifests.emplace("core:app", app_family());
  manifests.emplace("core:event", event_family());
  manifests.emplace("core:image", image_family());
  manifests.emplace("core:menu", menu_family());
  manifests.emplace("core:path", path_family());
  manifests.emplace("core:resources", resources_family());
  manifests.emplace("core:tray", tray_family());
  manifests.emplace("core:webview", webview_family());
  manifests.emplace("core:window", window_family());
  manifests.emplace("launch-at-login", launch_at_login_component());
  manifests.emplace("global-shortcut", global_shortcut_component());
  manifests.emplace("link-opener", link_opener_component());
  manifests.emplace("store", settings_store_component());
  manifests.emplace("updater", updater_component());
  return manifests;
}
