"""The built program on a real X desktop, driven as a person would: xdotool clicks and keys,
xwininfo and xprop to read what is on the screen. Needs DISPLAY (scripts/with-desktop)."""

import os
import re
import shutil
import subprocess
import tempfile
import time


def run(*args, check=False):
    result = subprocess.run(args, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise RuntimeError(f"{args} failed: {result.stderr}")
    return result.stdout


def eventually(probe, timeout=20.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(step)
    return probe()


def geometry(window):
    text = run("xwininfo", "-id", str(window))
    field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", text).group(1))
    return {"x": field("Absolute upper-left X"), "y": field("Absolute upper-left Y"),
            "width": field("Width"), "height": field("Height"),
            "viewable": "IsViewable" in text}


def work_area():
    numbers = re.findall(r"\d+", run("xprop", "-root", "_NET_WORKAREA").split("=", 1)[1])
    x, y, width, height = (int(n) for n in numbers[:4])
    return {"x": x, "y": y, "width": width, "height": height}


def windows_named(name, visible_only=True):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--name", name]
    return [int(line) for line in run(*args).split()]


class ProgramSession:
    """One run of the program with folders of its own, so that its settings start empty."""

    def __init__(self, program, language="C.UTF-8"):
        self.program = program
        self.home = tempfile.mkdtemp(prefix="lumivale-e2e-")
        self.environment = dict(os.environ)
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.environment.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": runtime,
            "LANG": language,
            # The program checks for updates 20 s after it starts: in a test that check stays on
            # this machine, failing at once unless it asks a loopback service.
            "https_proxy": "http://127.0.0.1:9",
            "no_proxy": "127.0.0.1,localhost",
        })
        for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            self.environment.pop(name, None)
        self.process = None
        self.stderr_path = os.path.join(self.home, "stderr.log")

    def start(self):
        self.stderr = open(self.stderr_path, "w")
        self.started_at = time.monotonic()
        self.process = subprocess.Popen([self.program], env=self.environment,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)
        return self

    def launch_again(self, timeout=20):
        """A second launch: answers its exit code."""
        return subprocess.run([self.program], env=self.environment, timeout=timeout,
                              capture_output=True).returncode

    def panel(self, timeout=20.0):
        """The panel's X window once it is mapped: the visible "Lumivale" window that is not
        the tray icon."""
        def find():
            for window in windows_named("^Lumivale$"):
                if geometry(window)["width"] >= 200:
                    return window
            return None
        return eventually(find, timeout)

    def panel_visible(self):
        for window in windows_named("^Lumivale$", visible_only=False):
            shape = geometry(window)
            if shape["width"] >= 200 and shape["viewable"]:
                return True
        return False

    def tray_icon(self, timeout=20.0):
        """The tray icon's window: small, embedded in the tray (its top-level parent is not the
        root window)."""
        def find():
            for window in windows_named("^Lumivale$"):
                shape = geometry(window)
                if shape["width"] < 100:
                    return window
            return None
        return eventually(find, timeout)

    def open_tray_menu(self, timeout=10.0):
        """Right-clicks the tray icon and answers the menu's windows once they are mapped."""
        before = mapped_windows_of(self.process.pid)
        icon = geometry(self.tray_icon())
        click(icon["x"] + icon["width"] // 2, icon["y"] + icon["height"] // 2, button=3)
        return eventually(lambda: mapped_windows_of(self.process.pid) - before, timeout)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.stderr.close()
        shutil.rmtree(self.home, ignore_errors=True)


def pixel(window, x, y):
    """The colour at a point of the window, as (red, green, blue) from 0 to 255."""
    text = run("import", "-window", str(window), "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-")
    match = re.search(r"\((\d+),(\d+),(\d+)", text.splitlines()[-1] if text else "")
    return tuple(int(v) for v in match.groups()) if match else None


def colour_count(window):
    """How many colours the window shows: one or two while its page has not painted, many once
    text and pictures are drawn."""
    text = run("import", "-window", str(window), "-format", "%k", "info:-").strip()
    return int(text) if text.isdigit() else 0


def shows_colour(window, rgb):
    """Whether some pixel of the window has exactly this colour, (red, green, blue)."""
    text = run("import", "-window", str(window), "-depth", "8", "-format", "%c", "histogram:info:-")
    return "(%d,%d,%d)" % rgb in text.replace(" ", "")


def active_window():
    text = run("xdotool", "getactivewindow").strip()
    return int(text) if text.isdigit() else None


def mapped_windows_of(pid):
    """The viewable windows that the process made, menus among them."""
    windows = set()
    for line in run("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split():
        windows.add(int(line))
    return windows


def drag(window, x, y, dx, dy, timeout=10.0):
    """Presses the left button at the point and moves the pointer on, a few pixels at a time at
    a hand's pace, until the window follows (the window manager took the move) and the pointer
    has gone (dx, dy); then lets go. Answers the window's geometry before and after."""
    before = geometry(window)
    run("xdotool", "mousemove", str(x), str(y), "mousedown", "1")
    deadline = time.monotonic() + timeout
    step = 0
    while time.monotonic() < deadline:
        step += 1
        fraction = min(step / 20, 1.0)
        wobble = step % 2 if fraction == 1.0 else 0  # a resting hand still moves a little
        run("xdotool", "mousemove", str(x + round(dx * fraction) + wobble),
            str(y + round(dy * fraction)))
        if fraction == 1.0 and geometry(window)["x"] != before["x"]:
            break
        time.sleep(0.03)  # a hand moves the mouse a few pixels at a time
    run("xdotool", "mouseup", "1")
    return before, geometry(window)


def click(x, y, button=1):
    run("xdotool", "mousemove", str(x), str(y), "click", str(button))


def key(combination):
    run("xdotool", "key", combination)


def screenshot(path):
    run("import", "-window", "root", path)
    return path
