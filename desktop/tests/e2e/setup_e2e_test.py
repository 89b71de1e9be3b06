"""A first start as a person meets it: the setup page asks for the server, an address that
cannot be reached is refused on the page, and a reachable one is stored and replaced by the
server's dashboard in the panel."""

import json
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dashboard_e2e_test import HomeAssistant
from desktop_session import ProgramSession, eventually, key, run

PROGRAM = os.environ["LUMIVALE_PROGRAM"]
SHOTS = os.environ.get("LUMIVALE_SCREENSHOTS", "/tmp")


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
        self.assertIsNotNone(self.session.panel())
        time.sleep(1.5)  # the page gives its field the focus when it has loaded

        self.type_address(f"127.0.0.1:{closed_port()}")
        time.sleep(1.5)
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
