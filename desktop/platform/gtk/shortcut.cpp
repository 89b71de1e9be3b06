// Global shortcuts on keybinder (an X key grab on the root window). keybinder reports presses;
// the release of the grabbed key is delivered to the same root window while the grab is active,
// so it is read there. Holding the combination makes the keyboard repeat the press: those
// repeats are not reported, so that each physical press is one Pressed and one Released.

#include <gtk/gtk.h>
#include <keybinder.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/glib_handle.h"
#include "platform/gtk/keys.h"
#include "platform/gtk/x11_key_release.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/shell.h"
#include "platform/shell/shortcut.h"

namespace platform {
namespace {

// A press that comes sooner than this after the previous one, with no release between, is the
// keyboard's auto-repeat. The window also ends a press whose release was never seen (another
// program grabbed the keyboard meanwhile), so that the shortcut cannot stay stuck.
constexpr guint32 kRepeatWindowMs = 1500;

struct Registration {
  Registration(Shortcut shortcut, AppHandle app, ShortcutHandler handler)
      : shortcut(std::move(shortcut)), app(std::move(app)), handler(std::move(handler)) {}

  Shortcut shortcut;
  AppHandle app;
  ShortcutHandler handler;
  std::vector<guint> keycodes;
  bool held = false;
  guint32 last_press_time = 0;
};

// The program's shortcuts, for its whole run. Main thread only; keybinder keeps their addresses.
std::vector<std::unique_ptr<Registration>>& registrations() {
  static std::vector<std::unique_ptr<Registration>> list;
  return list;
}

void report(Registration& registration, ShortcutState state) {
  if (registration.handler) registration.handler(registration.app, registration.shortcut, state);
}

void on_press(const char*, void* data) {
  auto& registration = *static_cast<Registration*>(data);
  const guint32 now = keybinder_get_current_event_time();
  const bool repeat = registration.held && now - registration.last_press_time < kRepeatWindowMs;
  registration.last_press_time = now;
  if (repeat) return;
  registration.held = true;
  report(registration, ShortcutState::Pressed);
}

void on_release(guint keycode) {
  // By index: a handler may register another shortcut.
  for (std::size_t i = 0; i < registrations().size(); ++i) {
    Registration& registration = *registrations()[i];
    if (!registration.held ||
        std::ranges::find(registration.keycodes, keycode) == registration.keycodes.end()) {
      continue;
    }
    registration.held = false;
    report(registration, ShortcutState::Released);
  }
}

Status start_keybinder() {
  static bool started = false;
  if (started) return {};
  if (!keybinder_supported()) {
    return failure("global shortcuts need an X11 display");
  }
  keybinder_init();
  gtk::watch_root_key_releases(on_release);
  started = true;
  return {};
}

std::vector<guint> keycodes_of(guint keyval) {
  GdkKeymapKey* raw_keys = nullptr;
  gint count = 0;
  std::vector<guint> keycodes;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                        keyval, &raw_keys, &count)) {
    std::unique_ptr<GdkKeymapKey, GFreeDeleter> keys(raw_keys);
    for (gint i = 0; i < count; ++i) keycodes.push_back(keys.get()[i].keycode);
  }
  return keycodes;
}

Status register_on_main(const Shortcut& shortcut, const std::string& accelerator, guint keyval,
                        const AppHandle& app, ShortcutHandler& handler) {
  if (auto started = start_keybinder(); !started) return started;
  for (const auto& registration : registrations()) {
    if (registration->shortcut == shortcut) {
      return failure("the key combination " + to_string(shortcut) + " is already registered");
    }
  }
  auto registration = std::make_unique<Registration>(shortcut, app, std::move(handler));
  // keybinder_bind answers FALSE when the X server refuses the grab (BadAccess).
  if (!keybinder_bind(accelerator.c_str(), on_press, registration.get())) {
    return failure("the key combination " + to_string(shortcut) +
                   " is already taken by another program");
  }
  registration->keycodes = keycodes_of(keyval);
  registrations().push_back(std::move(registration));
  return {};
}

}  // namespace

Status register_global_shortcut(const AppHandle& app, const Shortcut& shortcut,
                                ShortcutHandler handler) {
  auto accelerator = gtk::keybinder_accelerator_of(shortcut);
  if (!accelerator) return failure(std::move(accelerator).error());
  auto keys = gtk::gdk_accelerator_of(shortcut);
  if (!keys) return failure(std::move(keys).error());
  return run_on_main_and_wait(
      [&] { return register_on_main(shortcut, *accelerator, keys->keyval, app, handler); });
}

}  // namespace platform
