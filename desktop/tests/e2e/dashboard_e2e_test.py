"""The program with a stored server: the panel shows the server's dashboard, a link that leaves
the server goes to the system's default handler instead of the panel, and the tray menu opens
the settings window, reloads the dashboard and quits. A hostile dashboard whose frames and
script leave the server again and again starts the browser at most once by itself."""

import http.server
import json
import os
import stat
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop_session import ProgramSession, click, eventually, geometry, key, windows_named

PROGRAM = os.environ["LUMIVALE_PROGRAM"]

DASHBOARD = b"""<!doctype html><title>dashboard</title>
<a href="https://www.example.org/elsewhere?x=1"
   style="position:fixed;inset:0;display:block;background:#2b3f6b;color:#fff">Leave</a>"""


class HomeAssistant:
    """A loopback HTTP server in the place of Home Assistant; answers every path with the
    dashboard page and records the paths asked for."""

    def __init__(self, dashboard=DASHBOARD):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(dashboard)))
                self.end_headers()
                self.wfile.write(dashboard)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def dashboard_loads(self):
        return self.requests.count("/lumivale?app=1")

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def register_recording_handler(session, scheme):
    """A default handler for the scheme that writes the URL it was given to a file."""
    record = os.path.join(session.home, f"{scheme}-opened.txt")
    script = os.path.join(session.home, "record")
    with open(script, "w") as file:
        file.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(script, stat.S_IRWXU)
    applications = os.path.join(session.environment["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "recorder.desktop"), "w") as file:
        file.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                   f"Exec={script} %u\nMimeType=x-scheme-handler/{scheme};\nNoDisplay=true\n")
    config = session.environment["XDG_CONFIG_HOME"]
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as file:
        file.write(f"[Default Applications]\nx-scheme-handler/{scheme}=recorder.desktop\n")
    return record


def store_server(session, origin):
    folder = os.path.join(session.environment["XDG_DATA_HOME"], "io.lumivale.desktop")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w") as file:
        json.dump({"server": origin}, file)


class DashboardSession(unittest.TestCase):
    """The program with `page` as its stored server's dashboard, on a virtual desktop; links of
    `scheme` go to a handler that records them."""

    def start_program(self, page=DASHBOARD, scheme="https"):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X display (scripts/with-desktop)")
        self.server = HomeAssistant(page)
        self.addCleanup(self.server.close)
        self.session = ProgramSession(PROGRAM)
        self.addCleanup(self.session.stop)
        self.opened = register_recording_handler(self.session, scheme)
        store_server(self.session, self.server.origin)
        self.session.start()

    def recorded(self):
        try:
            with open(self.opened) as file:
                return file.read().split()
        except FileNotFoundError:
            return []


class StoredServer(DashboardSession):
    def setUp(self):
        self.start_program()

    def open_tray_menu(self):
        self.assertTrue(self.session.open_tray_menu(), "the tray menu opened")

    def choose(self, steps_down):
        self.open_tray_menu()
        for _ in range(steps_down):
            key("Down")
        key("Return")

    def test_dashboard_links_and_tray_menu(self):
        self.assertIsNotNone(self.session.tray_icon())
        # With a server stored the panel stays hidden, but its page is the dashboard. A panel
        # shown at the start would have been asked for before the tray icon, and mapped long
        # before its web process asked for the page.
        self.assertTrue(eventually(self.server.dashboard_loads, 20))
        self.assertFalse(self.session.panel_visible())

        key("ctrl+alt+h")
        self.assertTrue(eventually(self.session.panel_visible, 10))
        panel = geometry(self.session.panel())
        click(panel["x"] + panel["width"] // 2, panel["y"] + panel["height"] // 2)
        self.assertTrue(eventually(lambda: os.path.exists(self.opened), 15),
                        "the link went to the default handler")
        with open(self.opened) as file:
            self.assertEqual(file.read().split(), ["https://www.example.org/elsewhere?x=1"])
        self.assertTrue(self.session.panel_visible(), "the panel stays, on the dashboard")

        # Settings…: the third item (Open, Reload, Settings…).
        self.choose(3)
        self.assertTrue(eventually(lambda: windows_named("^Lumivale Settings$"), 15))
        # Choosing it again brings the same window forward. The program makes its windows in
        # the order it handles the clicks, so once the next menu is up a second settings window
        # would exist, named, mapped or not.
        self.choose(3)
        self.open_tray_menu()
        key("Escape")
        self.assertEqual(len(windows_named("^Lumivale Settings$", visible_only=False)), 1)

        # Reload: the dashboard is asked for again and the panel shows.
        loads = self.server.dashboard_loads()
        self.choose(2)
        self.assertTrue(eventually(lambda: self.server.dashboard_loads() > loads, 15))
        self.assertTrue(eventually(self.session.panel_visible, 10))

        # Quit: the fourth item; the program ends with 0.
        self.choose(4)
        self.session.process.wait(timeout=15)
        self.assertEqual(self.session.process.returncode, 0)


# Fifty frames of other origins, then a script that sets the page's address fifty times; it tells
# the server when it is done. A navigation that starts stops the page's loads in flight, the
# last address's among them, so that request is a keepalive one, which outlives it. Under it
# all, a link that fills the window.
HOSTILE_DASHBOARD = ("""<!doctype html><title>hostile dashboard</title>
<a href="https://www.example.org/clicked"
   style="position:fixed;inset:0;display:block;background:#6b2b2b;color:#fff">Clicked</a>
""" + "".join(f'<iframe hidden src="https://frame-{i}.example.org/"></iframe>' for i in range(50))
    + """<script>
let attempt = 0;
const loop = setInterval(() => {
  location.href = 'https://loop.example.org/' + attempt;
  if (++attempt === 50) {
    clearInterval(loop);
    fetch('/done', { keepalive: true });
  }
}, 20);
</script>""").encode()


class HostileDashboard(DashboardSession):
    def setUp(self):
        self.start_program(HOSTILE_DASHBOARD)

    def no_handler_runs(self):
        script = os.path.join(self.session.home, "record")
        return subprocess.run(["pgrep", "-f", script], capture_output=True).returncode == 1

    def test_frames_and_a_location_loop_open_the_browser_at_most_once(self):
        self.assertTrue(eventually(lambda: "/done" in self.server.requests, 90),
                        f"the page's script ran to its end: {self.server.requests} {self.recorded()[-5:]} {len(self.recorded())}")
        # A person's click comes after all of it and still opens its link.
        key("ctrl+alt+h")
        self.assertTrue(eventually(self.session.panel_visible, 10))
        panel = geometry(self.session.panel())
        click(panel["x"] + panel["width"] // 2, panel["y"] + panel["height"] // 2)
        clicked = "https://www.example.org/clicked"
        self.assertTrue(eventually(lambda: clicked in self.recorded(), 15),
                        "the click went to the default handler")
        self.assertTrue(eventually(self.no_handler_runs, 15))
        opened = self.recorded()
        self.assertEqual(opened.count(clicked), 1, opened)
        unasked = [url for url in opened if url != clicked]
        self.assertLessEqual(len(unasked), 1, unasked)
        self.assertIsNone(self.session.process.poll(), "the program keeps running")


# A page of a second origin inside the dashboard, as a web page card shows one. It tells the
# dashboard that it ran; the dashboard then tells its server and goes to that origin itself.
FRAME_PAGE = b"<!doctype html><script>parent.postMessage('seen', '*');</script>"

FRAMED_DASHBOARD = """<!doctype html><title>framed dashboard</title>
<script>
const other = '%s';
let loaded = false, content = '';
const next = () => {
  if (!loaded || !content) return;
  fetch('/frame-' + content).then(() => { location.href = other + '/top'; });
};
addEventListener('message', (event) => {
  if (event.origin === other) { content = event.data; next(); }
});
const frame = document.createElement('iframe');
frame.onload = () => { loaded = true; next(); };
frame.src = other + '/frame';
document.documentElement.append(frame);
</script>"""


class FramedDashboard(DashboardSession):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X display (scripts/with-desktop)")
        self.other = HomeAssistant(FRAME_PAGE)
        self.addCleanup(self.other.close)
        self.start_program((FRAMED_DASHBOARD % self.other.origin).encode(), scheme="http")

    def test_a_frame_of_another_origin_loads_and_only_the_panel_leaving_opens(self):
        self.assertTrue(eventually(lambda: "/frame-seen" in self.server.requests, 30),
                        f"the frame loaded and ran: {self.server.requests} {self.other.requests}")
        self.assertIn("/frame", self.other.requests)
        top = self.other.origin + "/top"
        self.assertTrue(eventually(lambda: self.recorded(), 15),
                        "the page going to the frame's origin went to the default handler")
        self.assertEqual(self.recorded(), [top])
        self.assertIsNone(self.session.process.poll(), "the program keeps running")


if __name__ == "__main__":
    unittest.main(verbosity=2)
