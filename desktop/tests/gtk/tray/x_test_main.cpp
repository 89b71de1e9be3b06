// The X tests run GTK on the test thread, which is the main thread of the main-thread queue; each
// test runs the default main context while it waits for what it expects.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "platform/shell/main_thread.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no X display: run the test through scripts/with-desktop\n");
    return 1;
  }
  platform::adopt_main_thread();
  return RUN_ALL_TESTS();
}
