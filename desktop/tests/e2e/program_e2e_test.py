"""The program as a person meets it on a fresh desktop: a first start shows the setup page in
the top-right corner, the tray icon and the shortcut toggle the panel, clicking elsewhere hides
it, and a second launch shows it again."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop_session import (ProgramSession, click, eventually, geometry, key, screenshot,
                             work_area)

PROGRAM = os.environ["LUMIVALE_PROGRAM"]
SHOTS = os.environ.get("LUMIVALE_SCREENSHOTS", "/tmp")

# Past the 300 ms in which a panel hidden by a focus loss ignores show requests.
GUARD = 0.4


class FirstStart(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X display (scripts/with-desktop)")
        self.session = ProgramSession(PROGRAM).start()
        self.addCleanup(self.session.stop)

    def wait_visible(self, visible):
        self.assertTrue(eventually(lambda: self.session.panel_visible() == visible, 10),
                        f"the panel should be {'visible' if visible else 'hidden'}")

    def test_first_start_toggles_and_second_launch(self):
        panel = self.session.panel()
        self.assertIsNotNone(panel, "the panel opens at a first start")
        icon = self.session.tray_icon()
        self.assertIsNotNone(icon, "the tray icon is embedded")
        area = work_area()
        shape = geometry(panel)
        # Compact, in the top-right corner of the work area, 12 pixels inside it.
        self.assertEqual(shape["width"], 440)
        self.assertEqual(shape["height"], min(760, area["height"] - 24))
        self.assertEqual(shape["x"], area["x"] + area["width"] - 440 - 12)
        self.assertEqual(shape["y"], area["y"] + 12)
        screenshot(os.path.join(SHOTS, "lumivale-first-start.png"))

        # The panel is focused, so the shortcut hides it and shows it again.
        key("ctrl+alt+h")
        self.wait_visible(False)
        time.sleep(GUARD)
        key("ctrl+alt+h")
        self.wait_visible(True)

        # A left click on the tray icon: the panel comes under the icon.
        tray = geometry(icon)
        centre_x = tray["x"] + tray["width"] // 2
        centre_y = tray["y"] + tray["height"] // 2
        key("ctrl+alt+h")
        self.wait_visible(False)
        time.sleep(GUARD)
        click(centre_x, centre_y)
        self.wait_visible(True)
        shape = geometry(self.session.panel())
        expected_x = max(area["x"] + 12, min(centre_x - 220, area["x"] + area["width"] - 452))
        self.assertLessEqual(abs(shape["x"] - expected_x), 1)
        self.assertEqual(shape["y"], area["y"] + 12)
        screenshot(os.path.join(SHOTS, "lumivale-under-the-icon.png"))

        # Clicking another window takes the focus away: the panel hides.
        time.sleep(GUARD)
        other = self.other_window()
        click(other["x"] + 20, other["y"] + 20)
        self.wait_visible(False)

        # A second launch ends by itself and shows the running instance's panel.
        time.sleep(GUARD)
        self.assertEqual(self.session.launch_again(), 0)
        self.wait_visible(True)
        self.assertIsNone(self.session.process.poll(), "the first instance keeps running")

    def other_window(self):
        import subprocess
        viewer = subprocess.Popen(["xmessage", "-geometry", "200x100+20+300", "another window"])
        self.addCleanup(viewer.kill)
        from desktop_session import windows_named
        window = eventually(lambda: windows_named("^xmessage$"), 10)
        self.assertTrue(window)
        return geometry(window[0])


class WithoutDisplay(unittest.TestCase):
    def test_says_why_and_exits_with_1(self):
        session = ProgramSession(PROGRAM)
        self.addCleanup(session.stop)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            session.environment.pop(name, None)
        result = subprocess.run([PROGRAM], env=session.environment, capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.stderr, "[lumivale] cannot open the X display (is DISPLAY set?)\n")
        self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
