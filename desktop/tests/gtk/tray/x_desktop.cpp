/*
 * Drives and observes the X desktop from outside by running command-line tools and parsing what
 * they print, and talks to the X server directly for the tray's selection and colours. Everything
 * rests on pump_until: run_tool waits through it, and the window, pointer and screenshot helpers
 * go through run_tool. GTK handlers of this process can therefore run inside any helper that
 * starts a tool. Queries report failure as nullopt or an empty list. The Xlib helpers need GDK's
 * default display to be an X11 one.
 */
#include "x_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <regex>
#include <sstream>

namespace xtest {
namespace {

// Base 0 reads both forms the tools print: hexadecimal with 0x from xwininfo and decimal from
// xdotool, so "0x1a" and "26" both give 26. Text without a leading number makes stoul throw, which
// becomes nullopt.
std::optional<unsigned long> parse_window_id(const std::string& text) {
  try {
    return std::stoul(text, nullptr, 0);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<int> field(const std::string& text, const std::string& label) {
  std::smatch match;
  // The label goes into the pattern as it is, so it must hold no regex characters. The sign is
  // allowed because a window can start left of or above the screen.
  if (!std::regex_search(text, match, std::regex(label + ":\\s+(-?\\d+)"))) return std::nullopt;
  return std::stoi(match[1]);
}

}  // namespace

// The condition is tested before the clock, so one that already holds succeeds whatever the
// timeout, and the effect of the last iteration is still seen.
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Wakes at least every 10 ms, so that conditions that no GLib source signals are seen.
    guint tick = g_timeout_add(
        10, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // Another source may have ended the wait before the tick fired; without this, unused ticks
    // would pile up. A tick that has fired is already gone, and the lookup then gives null.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, tick)) {
      g_source_destroy(source);
    }
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  // The extra second keeps the timeout from ending the wait before the duration is over.
  pump_until([&] { return std::chrono::steady_clock::now() >= end; }, duration + 1s);
}

ToolRun run_tool(const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (const auto& arg : argv) args.push_back(arg.c_str());
  // g_subprocess_newv needs a null-terminated array. The pointers borrow from argv, and no shell
  // is involved, so arguments need no quoting.
  args.push_back(nullptr);
  ToolRun run;
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(
      args.data(),
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE), &error);
  if (!process) {
    // A program that could not be started keeps exit status -1, so ok() is false and err says why.
    run.err = error->message;
    g_error_free(error);
    return run;
  }
  struct Outcome {
    bool done = false;
    gchar* out = nullptr;
    gchar* err = nullptr;
  } outcome;
  // Both pipes are read while the tool runs, so it cannot stall on a full one. The callback comes
  // from the main loop, which is why the wait below has to pump.
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* outcome = static_cast<Outcome*>(data);
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &outcome->out,
                                             &outcome->err, nullptr);
        outcome->done = true;
      },
      &outcome);
  pump_until([&] { return outcome.done; }, 60s);
  if (outcome.done) {
    // The exit status may only be asked for once the process has been reaped. A tool killed by a
    // signal gives -1.
    g_subprocess_wait(process, nullptr, nullptr);
    run.exit_status =
        g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
  }
  run.out = outcome.out ? outcome.out : "";
  run.err = outcome.err ? outcome.err : "";
  g_free(outcome.out);
  g_free(outcome.err);
  g_object_unref(process);
  return run;
}

std::optional<Geometry> window_geometry(unsigned long window) {
  const ToolRun run = run_tool({"xwininfo", "-id", std::to_string(window)});
  if (!run.ok()) return std::nullopt;
  const auto x = field(run.out, "Absolute upper-left X");
  const auto y = field(run.out, "Absolute upper-left Y");
  const auto width = field(run.out, "Width");
  const auto height = field(run.out, "Height");
  if (!x || !y || !width || !height) return std::nullopt;
  return Geometry{*x, *y, *width, *height};
}

std::optional<unsigned long> parent_window(unsigned long window) {
  const ToolRun run = run_tool({"xwininfo", "-tree", "-id", std::to_string(window)});
  std::smatch match;
  if (!run.ok() ||
      !std::regex_search(run.out, match, std::regex("Parent window id: (0x[0-9a-f]+)"))) {
    return std::nullopt;
  }
  return parse_window_id(match[1]);
}

std::optional<unsigned long> root_window() {
  const ToolRun run = run_tool({"xwininfo", "-root"});
  std::smatch match;
  if (!run.ok() || !std::regex_search(run.out, match, std::regex("Window id: (0x[0-9a-f]+)"))) {
    return std::nullopt;
  }
  return parse_window_id(match[1]);
}

std::vector<unsigned long> windows_of_class(const std::string& class_name) {
  // The name is searched as a regular expression; without the anchors, lumivale-tray-test-1 would
  // also find lumivale-tray-test-10.
  const ToolRun run = run_tool({"xdotool", "search", "--classname", "^" + class_name + "$"});
  std::vector<unsigned long> windows;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (auto id = parse_window_id(line)) windows.push_back(*id);
  }
  return windows;
}

void move_pointer(int x, int y) {
  run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
}

void click_at(int x, int y, int button, int repeat) {
  // No --sync: it waits for a motion that never comes when the pointer is already there. The
  // server takes the motion and the clicks in order all the same.
  run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
            std::to_string(repeat), "--delay", "80", std::to_string(button)});
}

std::optional<unsigned long> tray_manager_window() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Window owner =
      XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False));
  // Without an owner for the selection of screen 0, no tray is running there.
  if (owner == None) return std::nullopt;
  return owner;
}

void publish_tray_colours(unsigned long manager, int red, int green, int blue) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Xlib takes format 32 data as an array of long, even where a long has 64 bits.
  long colours[12];
  for (int i = 0; i < 4; ++i) {
    // Multiplying by 257 stretches 8 bits to the full 16: 255 becomes 65535 and 0xe0 becomes
    // 0xe0e0.
    colours[i * 3] = red * 257;
    colours[i * 3 + 1] = green * 257;
    colours[i * 3 + 2] = blue * 257;
  }
  XChangeProperty(display, manager, XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(colours), 12);
  // Waits until the server has handled the change, so it is in place when the caller goes on.
  XSync(display, False);
}

void withdraw_tray_colours(unsigned long manager) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XDeleteProperty(display, manager, XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False));
  XSync(display, False);
}

bool take_screenshot(const std::string& path) {
  return run_tool({"import", "-window", "root", path}).ok();
}

}  // namespace xtest
