#pragma once

// Helpers of the X tests: running the main loop until something happens, and the X tools
// (xdotool, xwininfo, xprop, import) that look at and act on the desktop from outside.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace xtest {

using namespace std::chrono_literals;

// Runs the default main context until the condition holds; false when the time ran out.
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s);

// Runs the default main context for a while, so that nothing more is pending.
void pump_for(std::chrono::milliseconds duration);

struct ToolRun {
  int exit_status = -1;
  std::string out;
  std::string err;
  bool ok() const { return exit_status == 0; }
};

// Runs a program to its end while the main loop goes on (it may need this process to answer).
ToolRun run_tool(const std::vector<std::string>& argv);

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The window's place on the screen and its size, as xwininfo reports them.
std::optional<Geometry> window_geometry(unsigned long window);

// The window's parent, as xwininfo -tree reports it.
std::optional<unsigned long> parent_window(unsigned long window);

std::optional<unsigned long> root_window();

// The windows whose class name is the text (xdotool search --classname).
std::vector<unsigned long> windows_of_class(const std::string& class_name);

void move_pointer(int x, int y);

// Clicks with the button at the point, moving the pointer there first.
void click_at(int x, int y, int button, int repeat = 1);

// The tray's manager window (the owner of the system tray selection), if a tray runs.
std::optional<unsigned long> tray_manager_window();

// Publishes the tray's colours (_NET_SYSTEM_TRAY_COLORS) as a tray does, all four the same.
void publish_tray_colours(unsigned long manager, int red, int green, int blue);

// Takes the published colours away again: the desktop is shared by the tests.
void withdraw_tray_colours(unsigned long manager);

// A screenshot of the whole screen into the file.
bool take_screenshot(const std::string& path);

}  // namespace xtest
