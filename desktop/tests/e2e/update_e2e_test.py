"""Updates on a real desktop, as a person meets them. A bundle of 0.1.2 installed by cmake --install
finds 0.1.3, released by scripts/release, at its loopback update service; its tray menu then
offers "Restart to update to 0.1.3" on top, above "Open Lumivale" and a separator, and choosing
it brings back the program of the new bundle. A bundle that cannot be written keeps the old
program running with the install-failed line, and a release whose signature does not match its
archive is never offered. Needs DISPLAY (scripts/with-desktop)."""

import base64
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop_session import (ProgramSession, click, eventually, geometry, run, screenshot,
                             windows_named)

BUILD = os.environ["LUMIVALE_BUILD"]
CMAKE = os.environ.get("LUMIVALE_CMAKE", "cmake")
SERVICE = os.environ["LUMIVALE_UPDATE_SERVICE"]  # the key pair and certificates of the builds
PORT = int(os.environ["LUMIVALE_UPDATE_PORT"])
RELEASE = os.environ["LUMIVALE_RELEASE"]
SHOTS = os.environ.get("LUMIVALE_SCREENSHOTS", "/tmp")

OLD = "lumivale_update_test_0_1_2"
NEW = "lumivale_update_test_0_1_3"
# The program's first check comes 20 s after it starts.
CHECK_PATIENCE = 60


def install_bundle(component, prefix):
    subprocess.run([CMAKE, "--install", BUILD, "--component", component, "--prefix", prefix,
                    "--strip"], check=True, capture_output=True)
    return prefix


def marker_version(bundle):
    with open(os.path.join(bundle, "lumivale-bundle.json")) as marker:
        return json.load(marker)["version"]


def same_file(first, second):
    with open(first, "rb") as a, open(second, "rb") as b:
        return a.read() == b.read()


class UpdateService:
    """The service at the address the test builds ask, serving a folder over HTTPS. It ends with
    stop() or with this process."""

    def __init__(self, folder):
        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                path = os.path.join(folder, self.path.lstrip("/"))
                if not os.path.isfile(path):
                    self.send_error(404)
                    return
                with open(path, "rb") as source:
                    body = source.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(SERVICE, "server.pem"),
                                os.path.join(SERVICE, "server.key"))
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def menu_rows(window):
    """The open menu read from the screen, top to bottom: ("item", centre y) for each line of
    text, ("separator", y) for each rule across it; y counts from the menu's top."""
    shape = geometry(window)
    width, height = shape["width"], shape["height"]
    screen = subprocess.run(["import", "-window", "root", "png:-"], capture_output=True,
                            check=True).stdout
    pixels = subprocess.run(
        ["convert", "png:-", "-crop", f"{width}x{height}+{shape['x']}+{shape['y']}", "+repage",
         "-colorspace", "gray", "-depth", "8", "gray:-"],
        input=screen, capture_output=True, check=True).stdout
    if len(pixels) != width * height:
        return []
    rows, band = [], []
    # Inside the one-pixel frame: text is dark; a rule is a row that is light grey all across.
    for y in range(1, height - 1):
        row = pixels[y * width + 1:(y + 1) * width - 1]
        if min(row) < 140:
            band.append(y)
            continue
        if band:
            rows.append(("item", (band[0] + band[-1]) // 2))
            band = []
        if sum(1 for p in row if p < 245) >= 0.9 * len(row):
            rows.append(("separator", y))
    return rows


def override_redirect(window):
    return "Override Redirect State: yes" in run("xwininfo", "-id", str(window))


def tray_icon():
    """The tray icon's window: small and embedded in the tray. The icon's tooltip is small as
    well, but a popup, and xdotool's search ignores case, so its "lumivale" matches the name."""
    for window in windows_named("^Lumivale$"):
        if geometry(window)["width"] < 100 and not override_redirect(window):
            return window
    return None


def kinds(rows):
    return [kind for kind, _ in rows]


class UpdateOnTheDesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="lumivale-update-e2e-")
        new_bundle = install_bundle(NEW, os.path.join(cls.folder, "new"))
        cls.new_program = os.path.join(new_bundle, "bin", "lumivale")
        cls.good_site = os.path.join(cls.folder, "good-site")
        subprocess.run(["bash", RELEASE, "--bundle", new_bundle, "--secret-key",
                        os.path.join(SERVICE, "key.sec"), "--base-url",
                        f"https://127.0.0.1:{PORT}/desktop", "--out",
                        os.path.join(cls.good_site, "desktop"), "--notes", "A test release"],
                       check=True, capture_output=True)
        # The same release with the signature of another file by the same key.
        cls.bad_site = os.path.join(cls.folder, "bad-site")
        shutil.copytree(cls.good_site, cls.bad_site)
        other = os.path.join(cls.folder, "other.txt")
        with open(other, "w") as text:
            text.write("not the archive\n")
        subprocess.run(["minisign", "-S", "-s", os.path.join(SERVICE, "key.sec"), "-m", other,
                        "-t", "lumivale 0.1.3 linux-x86_64"], check=True, capture_output=True)
        with open(other + ".minisig", "rb") as signature:
            other_signature = base64.b64encode(signature.read()).decode("ascii")
        latest = os.path.join(cls.bad_site, "desktop", "latest.json")
        with open(latest) as source:
            description = json.load(source)
        for entry in description["platforms"].values():
            entry["signature"] = other_signature
        with open(latest, "w") as out:
            json.dump(description, out)

    @classmethod
    def tearDownClass(cls):
        for root, folders, _ in os.walk(cls.folder):
            for name in folders:
                os.chmod(os.path.join(root, name), 0o755)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X display (scripts/with-desktop)")
        # The pointer rests away from the tray, as a person's hand would between tries.
        run("xdotool", "mousemove", "5", "700")

    def serve(self, site):
        service = UpdateService(site)
        self.addCleanup(service.stop)
        return service

    def start_installed(self, name):
        bundle = install_bundle(OLD, os.path.join(self.folder, name, "lumivale"))
        program = os.path.join(bundle, "bin", "lumivale")
        session = ProgramSession(program)
        self.addCleanup(session.stop)
        self.old_program = os.path.join(self.folder, name, "old-lumivale")
        shutil.copy(program, self.old_program)
        return bundle, session

    def lines(self, session):
        with open(session.stderr_path) as log:
            return [line.rstrip("\n") for line in log if line.startswith("[lumivale]")]

    def wait_for_line(self, session, start, timeout=CHECK_PATIENCE):
        found = eventually(lambda: [l for l in self.lines(session) if l.startswith(start)],
                           timeout, step=0.2)
        self.assertTrue(found, f"no line {start!r} in {self.lines(session)}")
        return found[0]

    def open_tray_menu(self):
        icon = eventually(tray_icon)
        self.assertIsNotNone(icon, "the tray icon is embedded")
        tray = geometry(icon)
        click(tray["x"] + tray["width"] // 2, tray["y"] + tray["height"] // 2, button=3)

        # The menu is the program's wide popup (the panel, "Lumivale", matches the name too).
        def menu():
            for window in windows_named("^lumivale$"):
                if geometry(window)["width"] >= 100 and override_redirect(window):
                    return window
            return None

        window = eventually(menu, 10)
        self.assertIsNotNone(window, "the tray menu opens")
        # Read it once it is drawn: the same rows twice in a row.
        last = []

        def drawn():
            nonlocal last
            rows, last = last, menu_rows(window)
            return last if rows == last and len(last) >= 6 else None

        rows = eventually(drawn, 10, step=0.1)
        if not rows:
            screenshot(os.path.join(SHOTS, "lumivale-update-menu-unread.png"))
        self.assertTrue(rows, f"the tray menu is drawn (read: {last})")
        return window, rows

    def choose(self, window, rows, index):
        shape = geometry(window)
        click(shape["x"] + 40, shape["y"] + rows[index][1])

    def test_the_entry_installs_the_new_bundle_and_the_new_program_comes_back(self):
        self.serve(self.good_site)
        bundle, session = self.start_installed("installs")
        session.start()
        self.wait_for_line(session, "[lumivale] update 0.1.3 downloaded")

        window, rows = self.open_tray_menu()
        screenshot(os.path.join(SHOTS, "lumivale-update-entry.png"))
        # "Restart to update to 0.1.3", a separator, then the menu as it was: "Open Lumivale",
        # "Reload", a separator, "Settings...", a separator, "Quit Lumivale".
        self.assertEqual(kinds(rows), ["item", "separator", "item", "item", "separator", "item",
                                       "separator", "item"])
        self.choose(window, rows, 0)

        # The same process runs the program now at the bundle's path, which is the new one's.
        program = os.path.join(bundle, "bin", "lumivale")
        pid = session.process.pid

        def restarted():
            return (session.process.poll() is None and marker_version(bundle) == "0.1.3"
                    and os.readlink(f"/proc/{pid}/exe") == program
                    and same_file(f"/proc/{pid}/exe", self.new_program))

        self.assertTrue(eventually(restarted, 30), f"the new program did not start: "
                        f"{self.lines(session)}, version {marker_version(bundle)}")
        self.assertFalse(same_file(f"/proc/{pid}/exe", self.old_program))
        # And it is the running instance: its tray icon is back, and a second launch hands over
        # to it and shows its panel.
        self.assertIsNotNone(eventually(tray_icon), "the new program's tray icon is embedded")
        self.assertEqual(session.launch_again(), 0)
        self.assertTrue(eventually(session.panel_visible, 10), "the panel shows")
        self.assertIsNone(session.process.poll())
        self.assertEqual(self.lines(session), ["[lumivale] update 0.1.3 downloaded"])

    def test_a_bundle_that_cannot_be_written_keeps_the_old_program(self):
        self.serve(self.good_site)
        bundle, session = self.start_installed("read-only")
        os.chmod(bundle, 0o555)
        session.start()
        self.wait_for_line(session, "[lumivale] update 0.1.3 downloaded")
        window, rows = self.open_tray_menu()
        self.assertEqual(kinds(rows)[:2], ["item", "separator"])
        self.choose(window, rows, 0)

        line = self.wait_for_line(session, "[lumivale] update install failed: ", 20)
        self.assertIn(f"the folder {bundle} cannot be written", line)
        self.assertIsNone(session.process.poll(), "the old program keeps running")
        self.assertEqual(marker_version(bundle), "0.1.2")
        self.assertTrue(same_file(f"/proc/{session.process.pid}/exe", self.old_program))
        self.assertIsNotNone(tray_icon(), "its tray icon stays")

    def test_a_release_whose_signature_does_not_match_is_not_offered(self):
        service = self.serve(self.bad_site)
        bundle, session = self.start_installed("bad-signature")
        session.start()
        self.wait_for_line(session, "[lumivale] update download failed: ")
        self.assertEqual(service.requests, ["/desktop/latest.json",
                                            "/desktop/lumivale-0.1.3-linux-x86_64.tar.gz"])
        window, rows = self.open_tray_menu()
        # The menu as it was, without the entry.
        self.assertEqual(kinds(rows), ["item", "item", "separator", "item", "separator", "item"])
        self.assertIsNone(session.process.poll(), "the old program keeps running")
        self.assertEqual(marker_version(bundle), "0.1.2")


if __name__ == "__main__":
    unittest.main(verbosity=2)
