"""The single-instance socket of the real program: what the test puts in its place ends the
program with a message that says what to remove, and a running instance holds against junk,
huge length prefixes, floods and held connections."""

import os
import socket
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop_session import ProgramSession, eventually, key

PROGRAM = os.environ["LUMIVALE_PROGRAM"]
IDENTIFIER = "io.lumivale.desktop"


class InstanceSocket(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X display (scripts/with-desktop)")
        self.session = ProgramSession(PROGRAM)
        self.addCleanup(self.session.stop)
        self.folder = os.path.join(self.session.environment["XDG_RUNTIME_DIR"], IDENTIFIER)
        self.socket = os.path.join(self.folder, "instance.sock")

    def start_and_end(self):
        """Runs the program, which must end by itself: its exit code and standard error."""
        ended = subprocess.run([PROGRAM], env=self.session.environment, capture_output=True,
                               text=True, timeout=60)
        return ended.returncode, ended.stderr

    def test_what_is_in_the_way_is_named_for_removal(self):
        elsewhere = os.path.join(self.session.home, "elsewhere")
        os.makedirs(elsewhere, mode=0o700)

        def regular_file():
            with open(self.socket, "w") as file:
                file.write("keep me")

        def link():
            os.symlink(os.path.join(elsewhere, "instance.sock"), self.socket)

        def lock_link():
            os.symlink(os.path.join(elsewhere, "lock"), self.socket + ".lock")

        cases = [
            ("a regular file at the socket's place", regular_file, self.socket),
            ("a symbolic link at the socket's place", link, self.socket),
            ("a symbolic link at the lock's place", lock_link, self.socket + ".lock"),
        ]
        for name, make, in_the_way in cases:
            with self.subTest(name):
                os.makedirs(self.folder, mode=0o700, exist_ok=True)
                for entry in os.listdir(self.folder):
                    os.remove(os.path.join(self.folder, entry))
                make()
                code, diagnostics = self.start_and_end()
                self.assertNotEqual(code, 0)
                self.assertIn(f"remove {in_the_way}", diagnostics)
                self.assertTrue(os.path.lexists(in_the_way), "nothing is removed for the user")
        self.assertEqual(os.listdir(elsewhere), [])

        os.chmod(self.folder, 0o755)
        code, diagnostics = self.start_and_end()
        self.assertNotEqual(code, 0)
        self.assertIn("mode 0755", diagnostics)
        self.assertIn(f"remove the folder {self.folder}", diagnostics)
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o755)

    def test_the_running_instance_holds_against_junk_and_floods(self):
        self.session.start()
        self.assertIsNotNone(self.session.panel(), "the first start shows the panel")
        self.assertTrue(eventually(lambda: os.path.exists(self.socket), 20))
        key("ctrl+alt+h")
        self.assertTrue(eventually(lambda: not self.session.panel_visible(), 10))

        def connect():
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            client.connect(self.socket)
            return client

        held = [connect() for _ in range(40)]  # connected, never a byte
        for payload in (b"GET / HTTP/1.1\r\n\r\n", b"\x00" * 70_000,
                        b"LVI1\x7f\xff\xff\xff" + b"a" * 1000, b"LVI1\xff\xff\xff\xff"):
            client = connect()
            try:
                client.sendall(payload)
            except OSError:
                pass  # the instance may drop it while it is still being sent
            client.close()
        for _ in range(300):  # a flood of connections that close at once
            connect().close()

        # A real second launch still gets through and shows the panel.
        self.assertEqual(self.session.launch_again(timeout=60), 0)
        self.assertTrue(eventually(self.session.panel_visible, 15))
        self.assertIsNone(self.session.process.poll(), "the first instance keeps running")
        for client in held:
            client.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
