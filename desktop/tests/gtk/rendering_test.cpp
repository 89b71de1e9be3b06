// The rendering path: chosen from what the machine's kernel and environment say about its GL,
// and carried by every webview of the real shell.

#include "platform/gtk/rendering.h"

#include <gtest/gtest.h>

#include "page_probe.h"
#include "shell_harness.h"

namespace lumivale_test {
namespace {

using platform::gtk::choose_rendering_path;
using platform::gtk::GraphicsFacts;
using platform::gtk::RenderingPath;

TEST(RenderingChoice, NoRenderNodeMeansSoftwareGlAndPagesPaintedWithoutIt) {
  EXPECT_EQ(choose_rendering_path(GraphicsFacts{}), RenderingPath::Unaccelerated);
}

// A driver list can be non-empty and still offer no GPU: vgem and vkms are virtual kernel drivers,
// alone or together.
TEST(RenderingChoice, NodesWithoutAGpuBehindThemCountAsNone) {
  EXPECT_EQ(choose_rendering_path({.render_node_drivers = {"vgem"}}), RenderingPath::Unaccelerated);
  EXPECT_EQ(choose_rendering_path({.render_node_drivers = {"vgem", "vkms"}}),
            RenderingPath::Unaccelerated);
}

TEST(RenderingChoice, AGpuKeepsWebKitsOwnPath) {
  // One driver outside the virtual ones is enough, even listed after vgem. The empty string stands
  // in the list too: a node whose driver has no name counts as a GPU.
  for (const auto* driver : {"i915", "amdgpu", "nouveau", "virtio_gpu", ""}) {
    EXPECT_EQ(choose_rendering_path({.render_node_drivers = {"vgem", driver}}),
              RenderingPath::WebKitDefault)
        << driver;
  }
}

// The forced software flag is weighed before the driver list, so i915 does not bring the default
// path back.
TEST(RenderingChoice, MesaToldToRenderInSoftwareOutweighsTheGpu) {
  EXPECT_EQ(choose_rendering_path({.render_node_drivers = {"i915"}, .software_gl_forced = true}),
            RenderingPath::Unaccelerated);
}

TEST(RenderingChoice, TheUsersOwnCompositingChoiceStands) {
  // The user's choice outranks both other facts: without a node, and with software GL forced as
  // well, the result stays the default path.
  EXPECT_EQ(choose_rendering_path({.render_node_drivers = {}, .compositing_chosen_by_user = true}),
            RenderingPath::WebKitDefault);
  EXPECT_EQ(choose_rendering_path({.render_node_drivers = {},
                                   .software_gl_forced = true,
                                   .compositing_chosen_by_user = true}),
            RenderingPath::WebKitDefault);
}

TEST(RenderingChoice, UnacceleratedSettingsTurnHardwareAccelerationOff) {
  auto off = platform::gtk::make_web_settings(RenderingPath::Unaccelerated);
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(off.get()),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto own = platform::gtk::make_web_settings(RenderingPath::WebKitDefault);
  // Compares with freshly made settings rather than a fixed policy, so the check holds whichever
  // default the engine has.
  auto plain = platform::GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(own.get()),
            webkit_settings_get_hardware_acceleration_policy(plain.get()));
}

// On the machine the suite runs on, a window's webview paints the way the machine calls for:
// without hardware acceleration where the only GL is a software renderer.
TEST(RenderingChoice, TheShellsWebviewsCarryTheMachinesChoice) {
  if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  // Asks the same function the choice tests cover, with the facts of this machine, so the
  // expectation fits a machine with or without a GPU.
  const bool software_only =
      choose_rendering_path(platform::gtk::read_graphics_facts()) == RenderingPath::Unaccelerated;
  std::optional<WebKitHardwareAccelerationPolicy> policy;
  ShellTest shell;
  const LocalPages pages{{{"/page.html", "<!doctype html><title>page</title><p>page</p>"}}};
  shell.run(
      test_context(pages, test_commands()),
      [](const platform::AppHandle& app) {
        // An invisible window will do, since only the settings of its webview are read.
        auto window =
            app.create_window({.label = "main", .url = local_url("/page.html"), .visible = false});
        ASSERT_TRUE(window) << window.error();
      },
      [&](const platform::AppHandle& app) {
        ASSERT_TRUE(with_webview(app, "main", [&](WebKitWebView* view) {
          policy =
              webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
        }));
      });
  // A failed assertion inside a callback leaves only that callback. An empty policy here shows
  // that the scenario did not get as far as reading it.
  ASSERT_TRUE(policy);
  if (software_only) {
    EXPECT_EQ(*policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else {
    EXPECT_NE(*policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace
}  // namespace lumivale_test
