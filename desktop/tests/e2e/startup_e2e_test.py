"""Start-up as it shows on standard error: the program's own diagnostics are single lines of
its own, with or without a display."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop_session import ProgramSession, colour_count

PROGRAM = os.environ["LUMIVALE_PROGRAM"]

# What GLib's logging writes for a warning or a critical of GTK, GDK, GLib or GObject.
TOOLKIT_LINE = re.compile(r"\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|GdkPixbuf)-(WARNING|CRITICAL)\b")


class WithoutDisplay(unittest.TestCase):
    def test_the_build_failure_is_one_line_of_the_program(self):
        session = ProgramSession(PROGRAM)
        self.addCleanup(session.stop)
        environment = dict(session.environment)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            environment.pop(name, None)
        result = subprocess.run([PROGRAM], env=environment, capture_output=True, text=True,
                                timeout=60)
        lines = result.stderr.splitlines()
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("Lumivale Desktop could not start: "), lines[0])
        self.assertGreater(len(lines[0]), len("Lumivale Desktop could not start: "))


class OnADesktop(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X display (scripts/with-desktop)")

    def test_starts_write_no_toolkit_warnings(self):
        for start in range(12):
            with self.subTest(start=start):
                session = ProgramSession(PROGRAM).start()
                try:
                    self.assertIsNotNone(session.tray_icon(), "the tray icon is embedded")
                    panel = session.panel()
                    self.assertIsNotNone(panel, "the panel opens at a first start")
                    self.assertTrue(eventually_painted(panel), "the setup page was painted")
                finally:
                    session.process.terminate()
                    session.process.wait(timeout=20)
                    session.stderr.flush()
                    with open(session.stderr_path) as file:
                        written = file.read()
                    session.stop()
                toolkit = [line for line in written.splitlines() if TOOLKIT_LINE.search(line)]
                self.assertEqual(toolkit, [], written)


def eventually_painted(window):
    from desktop_session import eventually
    return eventually(lambda: colour_count(window) > 200)


if __name__ == "__main__":
    unittest.main(verbosity=2)
