// Global shortcuts of the in-memory shell: registered in memory; a test presses them.

#include "platform/shell/shortcut.h"

#include "platform/fake/fake_backend.h"

namespace platform {

Status register_global_shortcut(const AppHandle& app, const Shortcut& shortcut,
                                ShortcutHandler handler) {
  auto backend = app.backend();
  std::lock_guard lock(backend->mutex);
  const std::string text = to_string(shortcut);
  if (auto status = backend->perform("register_shortcut " + text); !status) return status;
  if (backend->taken_shortcuts.contains(text)) {
    return failure("the key combination " + text + " is already taken");
  }
  backend->shortcuts.push_back({shortcut, std::move(handler)});
  return {};
}

}  // namespace platform
