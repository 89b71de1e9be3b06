"""A first start as a person meets it: the setup page asks for the server, an address that
cannot be reached is refused on the page, and a reachable one is stored and replaced by the
server's dashboard in the panel."""

import json
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dashboard_e2e_test import HomeAssistant
from desktop_session import (ProgramSession, active_window, colour_count, eventually, key, run,
                             shows_colour)

PROGRAM = os.environ["LUMIVALE_PROGRAM"]
SHOTS = os.environ.get("LUMIVALE_SCREENSHOTS", "/tmp")


# The colour of the page's error line (--danger in app.css).
ERROR_COLOUR = (0xFF, 0x9B, 0x8A)


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SetupPage(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X display (scripts/with-desktop)")
        self.server = HomeAssistant()
        self.addCleanup(self.server.close)
        self.session = ProgramSession(PROGRAM).start()
        self.addCleanup(self.session.stop)

    def settings(self):
        path = os.path.join(self.session.environment["XDG_DATA_HOME"], "io.lumivale.desktop",
                            "settings.json")
        try:
            with open(path) as file:
                return json.load(file)
        except (OSError, ValueError):
            return {}

    def type_address(self, text):
        key("ctrl+a")
        run("xdotool", "type", "--delay", "20", text)
        key("Return")

    def test_typed_address_becomes_the_dashboard(self):
        panel = self.session.panel()
        self.assertIsNotNone(panel)
        # The page's first frame comes once its script has run and given the field the focus.
        self.assertTrue(eventually(lambda: colour_count(panel) > 200), "the page was painted")
        self.assertTrue(eventually(lambda: active_window() == panel), "the panel has the keys")

        self.type_address(f"127.0.0.1:{closed_port()}")
        self.assertTrue(eventually(lambda: shows_colour(panel, ERROR_COLOUR)),
                        "the page says the server cannot be reached")
        self.assertNotIn("server", self.settings())
        self.assertEqual(self.server.dashboard_loads(), 0)
        run("import", "-window", "root", os.path.join(SHOTS, "lumivale-setup-unreachable.png"))

        port = self.server.origin.rsplit(":", 1)[1]
        self.type_address(f"  127.0.0.1:{port}/ ")
        self.assertTrue(eventually(self.server.dashboard_loads, 20), "the dashboard was loaded")
        self.assertTrue(eventually(lambda: self.settings().get("server") == self.server.origin, 10))
        self.assertTrue(self.session.panel_visible())


if __name__ == "__main__":
    unittest.main(verbosity=2)
