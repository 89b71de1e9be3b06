// Another X client that holds a key combination: grabs Control+Alt and the key named on the
// command line on the root window, says "grabbed" and keeps the grab until its input closes.

#include <X11/Xlib.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 3;
  const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(argv[1]));
  if (key == 0) return 4;
  XGrabKey(display, key, ControlMask | Mod1Mask, DefaultRootWindow(display), True, GrabModeAsync,
           GrabModeAsync);
  XSync(display, False);
  std::puts("grabbed");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  XCloseDisplay(display);
  return 0;
}
