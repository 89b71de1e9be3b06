"""A settings file made by someone else: one nested too deep for the writer, or a folder in the
place of the file. The program starts with empty settings, keeps what it could not read, and
keeps running with the server the user enters."""

import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dashboard_e2e_test import HomeAssistant
from desktop_session import ProgramSession, active_window, colour_count, eventually, key, run

PROGRAM = os.environ["LUMIVALE_PROGRAM"]


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class HostileSettingsFile(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X display (scripts/with-desktop)")
        self.server = HomeAssistant()
        self.addCleanup(self.server.close)
        self.session = ProgramSession(PROGRAM)
        self.addCleanup(self.session.stop)
        self.folder = os.path.join(self.session.environment["XDG_DATA_HOME"],
                                   "io.lumivale.desktop")
        os.makedirs(self.folder)
        self.file = os.path.join(self.folder, "settings.json")

    def enter_server(self):
        """Types the server's address into the setup page once it has painted (its first frame
        comes after its script gave the field the focus) and the panel has the keys."""
        panel = self.session.panel()
        self.assertTrue(eventually(lambda: colour_count(panel) > 200), "the page was painted")
        self.assertTrue(eventually(lambda: active_window() == panel), "the panel has the keys")
        run("xdotool", "type", "--delay", "20", self.server.origin.removeprefix("http://"))
        key("Return")
        return eventually(self.server.dashboard_loads, 20)

    def diagnostics(self):
        self.session.stderr.flush()
        with open(self.session.stderr_path) as file:
            return file.read()

    def test_a_file_nested_too_deep_is_kept_aside_and_the_entered_server_saved(self):
        # Its server is not the one the user enters: only the setup page leads to the dashboard.
        elsewhere = f"http://127.0.0.1:{closed_port()}"
        contents = ('{"server": "%s", "unknown": %s%s}'
                    % (elsewhere, "[" * 100_000, "]" * 100_000)).encode()
        with open(self.file, "wb") as file:
            file.write(contents)
        self.session.start()
        self.assertIsNotNone(self.session.panel(), "the setup page opens at the start")
        self.assertTrue(self.enter_server(), "the dashboard was loaded")

        def kept():
            return [name for name in os.listdir(self.folder)
                    if name.startswith("settings.json.unreadable-")]
        self.assertTrue(eventually(lambda: len(kept()) == 1, 10), os.listdir(self.folder))
        with open(os.path.join(self.folder, kept()[0]), "rb") as file:
            self.assertEqual(file.read(), contents, "the old file is kept as it was")
        self.assertTrue(eventually(lambda: os.path.isfile(self.file), 10))
        with open(self.file) as file:
            self.assertIn(self.server.origin, file.read())
        lines = [line for line in self.diagnostics().splitlines() if kept()[0] in line]
        self.assertEqual(len(lines), 1, self.diagnostics())
        self.assertIsNone(self.session.process.poll(), "the program keeps running")

    def test_a_folder_in_the_way_is_an_error_and_the_server_stays_for_the_run(self):
        os.makedirs(os.path.join(self.file, "inside"))
        self.session.start()
        self.assertIsNotNone(self.session.panel(), "the setup page opens at the start")
        self.assertTrue(self.enter_server(), "the dashboard was loaded")
        self.assertTrue(eventually(lambda: "a folder is in the way" in self.diagnostics(), 10),
                        self.diagnostics())
        self.assertIn(self.file, self.diagnostics())
        self.assertTrue(os.path.isdir(os.path.join(self.file, "inside")), "the folder stays")
        self.assertIsNone(self.session.process.poll(), "the program keeps running")


if __name__ == "__main__":
    unittest.main(verbosity=2)
