#pragma once

// The scripts that the shell puts into its pages at document start. The first defines the global
// object `window.__LUMIVALE__`: `invoke(command, args)` calls a command through the command
// bridge and returns a promise of its JSON answer, and elements that carry the attribute
// `data-lumivale-drag-region` move their window. Each of the others adds one component's
// interface to that object and does nothing when the object is missing.

#include <string_view>
#include <vector>

namespace platform {

std::string_view shell_global_script();
std::string_view launch_at_login_global_script();  // __LUMIVALE__.autostart
std::string_view global_shortcut_global_script();  // __LUMIVALE__.globalShortcut
std::string_view link_opener_global_script();      // __LUMIVALE__.opener
std::string_view settings_store_global_script();   // __LUMIVALE__.store
std::string_view updater_global_script();          // __LUMIVALE__.updater

// The six, in the order above: the shell's first, then one per component.
std::vector<std::string_view> global_scripts();

}  // namespace platform
