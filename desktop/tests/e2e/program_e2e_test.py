"""The program as a person meets it on a fresh desktop: a first start shows the setup page in
the top-right corner, the tray icon and the shortcut toggle the panel, clicking elsewhere hides
it, and a second launch shows it again. Grabs that are not the user going elsewhere (the
shortcut's key grab, the tray menu, a window move) leave the panel alone."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop_session import (ProgramSession, click, drag, eventually, geometry, key, run,
                             colour_count, mapped_windows_of, screenshot, windows_named, work_area)

PROGRAM = os.environ["LUMIVALE_PROGRAM"]
SHOTS = os.environ.get("LUMIVALE_SCREENSHOTS", "/tmp")

# How soon a person asks for the panel again after hiding it.
SOON = 0.15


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
        self.wait_painted(panel)
        screenshot(os.path.join(SHOTS, "lumivale-first-start.png"))

        # The panel is focused, so the shortcut hides it and shows it again.
        key("ctrl+alt+h")
        self.wait_visible(False)
        time.sleep(SOON)
        key("ctrl+alt+h")
        self.wait_visible(True)

        # A left click on the tray icon: the panel comes under the icon.
        tray = geometry(icon)
        centre_x = tray["x"] + tray["width"] // 2
        centre_y = tray["y"] + tray["height"] // 2
        key("ctrl+alt+h")
        self.wait_visible(False)
        time.sleep(SOON)
        click(centre_x, centre_y)
        self.wait_visible(True)
        shape = geometry(self.session.panel())
        expected_x = max(area["x"] + 12, min(centre_x - 220, area["x"] + area["width"] - 452))
        self.assertLessEqual(abs(shape["x"] - expected_x), 1)
        self.assertEqual(shape["y"], area["y"] + 12)
        self.wait_painted(self.session.panel())
        screenshot(os.path.join(SHOTS, "lumivale-under-the-icon.png"))

        # Clicking another window takes the focus away: the panel hides.
        time.sleep(SOON)
        other = self.other_window()
        click(other["x"] + 20, other["y"] + 20)
        self.wait_visible(False)

        # A second launch ends by itself and shows the running instance's panel.
        self.assertEqual(self.session.launch_again(), 0)
        self.wait_visible(True)
        self.assertIsNone(self.session.process.poll(), "the first instance keeps running")

    def icon_centre(self):
        icon = self.session.tray_icon()
        self.assertIsNotNone(icon, "the tray icon is embedded")
        shape = geometry(icon)
        return shape["x"] + shape["width"] // 2, shape["y"] + shape["height"] // 2

    def wait_painted(self, window):
        """Until the page has drawn its texts and pictures."""
        self.assertTrue(eventually(lambda: colour_count(window) > 200), "the page was painted")

    def test_reopening_soon_after_a_toggle_hide(self):
        self.assertIsNotNone(self.session.panel())
        self.wait_visible(True)
        for pause in (SOON, 0.25):
            with self.subTest(pause=pause, by="shortcut"):
                key("ctrl+alt+h")
                self.wait_visible(False)
                time.sleep(pause)
                key("ctrl+alt+h")
                self.wait_visible(True)
        x, y = self.icon_centre()
        for pause in (SOON, 0.25):
            with self.subTest(pause=pause, by="tray icon"):
                click(x, y)
                self.wait_visible(False)
                time.sleep(pause)
                click(x, y)
                self.wait_visible(True)

    def open_tray_menu(self):
        menu = self.session.open_tray_menu()
        self.assertTrue(menu, "the tray menu opened")
        return menu

    def test_tray_menu_leaves_the_panel_as_it_was(self):
        self.assertIsNotNone(self.session.panel())
        self.wait_visible(True)
        for shown in (True, False):
            with self.subTest(panel_shown=shown):
                menu = self.open_tray_menu()
                key("Escape")
                self.assertTrue(eventually(
                    lambda: not (mapped_windows_of(self.session.process.pid) & menu), 10),
                    "Escape closed the menu")
                self.assertEqual(self.session.panel_visible(), shown)
                if shown:
                    key("ctrl+alt+h")
                    self.wait_visible(False)

    def test_drag_strips_move_their_windows(self):
        panel = self.session.panel()
        self.assertIsNotNone(panel)
        self.wait_painted(panel)
        shape = geometry(panel)
        before, after = drag(panel, shape["x"] + 200, shape["y"] + 14, -150, 60)
        self.assertTrue(self.session.panel_visible(), "the panel stays shown while it moves")
        self.assertNotEqual((after["x"], after["y"]), (before["x"], before["y"]),
                            "the setup page's strip moves the panel")

        self.open_tray_menu()
        for _ in range(3):
            key("Down")
        key("Return")
        found = eventually(lambda: windows_named("^Lumivale Settings$"), 20)
        self.assertTrue(found, "the settings window opened")
        settings = found[0]
        self.wait_painted(settings)
        run("import", "-window", str(settings), os.path.join(SHOTS, "lumivale-settings-window.png"))
        shape = geometry(settings)
        before, after = drag(settings, shape["x"] + 200, shape["y"] + 10, 120, 80)
        self.assertNotEqual((after["x"], after["y"]), (before["x"], before["y"]),
                            "the settings page's strip moves its window")

    def other_window(self):
        import subprocess
        viewer = subprocess.Popen(["xmessage", "-geometry", "200x100+20+300", "another window"])
        self.addCleanup(viewer.kill)
        from desktop_session import windows_named
        window = eventually(lambda: windows_named("^xmessage$"), 10)
        self.assertTrue(window)
        return geometry(window[0])


class WithoutDisplay(unittest.TestCase):
    def test_says_why_and_exits_as_a_failed_start(self):
        session = ProgramSession(PROGRAM)
        self.addCleanup(session.stop)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            session.environment.pop(name, None)
        result = subprocess.run([PROGRAM], env=session.environment, capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.stderr, "Lumivale Desktop could not start: "
                         "cannot open the X display (is DISPLAY set?)\n")
        self.assertEqual(result.returncode, 101)


if __name__ == "__main__":
    unittest.main(verbosity=2)
