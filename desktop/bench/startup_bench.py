"""The program side by side with Debian's surf, one WebKitGTK window showing the same page from
a loopback server: start-up to the window mapped, to its first paint and to its complete paint
(from grabs of the window each time the X server reports damage to it), the memory of each with
all its WebKit processes after 5 s idle, on the setup page and on a loopback dashboard; the
program's shortcut toggle, pressed through XTest from this process; the size of the binaries.

Runs come in pairs, the program and surf one after the other, the order swapped from one pair to
the next, so that a change in the machine's load reaches both. Needs DISPLAY
(scripts/with-desktop) and surf (scripts/setup-deps).

    startup_bench.py PROGRAM [PAIRS [TOGGLES_PER_PAIR]]
"""

import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import frames as frame_reading  # noqa: E402
import x_client  # noqa: E402
from desktop_session import ProgramSession  # noqa: E402

PAGES = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "src"))
DASHBOARD_PATH = "/lumivale?app=1"
SURF = shutil.which("surf") or "/usr/bin/surf"
SHORTCUT = ["Control_L", "Alt_L", "h"]
# How long the window is watched after it maps, and the last part of that in which pixels that
# still change count as blinking rather than as painting.
CAPTURE_SECONDS = 3.0
SETTLE_SECONDS = 1.2
IDLE_SECONDS = 5.0
# The program does not show its panel again this soon after hiding it (toggle.h).
RESHOW_GUARD_SECONDS = 0.45
# How long the program idles, its page loaded, before the first show.
FIRST_SHOW_IDLE_SECONDS = 2.0

# A dashboard like Home Assistant's, small: the page draws its cards from script once loaded.
DASHBOARD = b"""<!doctype html><html><head><meta charset="utf-8"><title>Home</title><style>
body{margin:0;font:15px system-ui,sans-serif;background:#111827;color:#e5e7eb}
header{padding:14px 18px;background:#1f2937;font-weight:600;font-size:18px}
main{display:grid;grid-template-columns:1fr 1fr;gap:12px;padding:14px}
.card{background:#1f2937;border-radius:12px;padding:14px;box-shadow:0 2px 6px #0006}
.card b{display:block;font-size:22px;margin-top:6px;color:#fbbf24}
</style></head><body><header>Home</header><main id="cards"></main><script>
const rooms = ["Living room", "Kitchen", "Bedroom", "Office", "Hall", "Garden", "Garage", "Bath"];
document.getElementById("cards").innerHTML = rooms.map((room, index) =>
  `<div class="card">${room}<b>${(19 + index * 0.7).toFixed(1)} \u00b0C</b>` +
  `<small>${index % 2 ? "Lights off" : "Lights on"}</small></div>`).join("");
</script></body></html>"""


class LoopbackServer:
    """The pages on 127.0.0.1: the setup page's files for surf, and the dashboard for both."""

    def __init__(self):
        requests = self.requests = []

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=PAGES, **kwargs)

            def do_GET(self):
                requests.append(self.path)
                if self.path != DASHBOARD_PATH:
                    return super().do_GET()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(DASHBOARD)))
                self.end_headers()
                self.wfile.write(DASHBOARD)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def dashboard_loads(self):
        return self.requests.count(DASHBOARD_PATH)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# Memory: proportional set sizes, so that pages shared between processes count once in all.
def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue.extend(children.get(current, []))
    return found


def proportional_memory_mib(pid):
    totals = {"Pss": 0, "Pss_Anon": 0}
    for process in descendants(pid):
        try:
            with open(f"/proc/{process}/smaps_rollup") as rollup:
                for line in rollup:
                    name, _, rest = line.partition(":")
                    if name in totals:
                        totals[name] += int(rest.split()[0])
        except OSError:
            pass
    return {name: kib / 1024 for name, kib in totals.items()}


class Watch:
    """The top-level window of one process on the X server: when it maps and unmaps, and a grab
    of it each time it is damaged."""

    MIN_WIDTH = 200  # the program's tray icon is a small window of the same process

    def __init__(self, display):
        self.display = display
        self.pid = None
        self.window = None
        self.damage = None
        self.maps, self.unmaps, self.frames = [], [], []

    def pump(self, seconds, until=None):
        for at, event in self.display.events(seconds):
            self.handle(at, event)
            if until and until():
                return True
        return bool(until and until())

    def handle(self, at, event):
        kind = event.type
        if kind == x_client.CREATE_NOTIFY and event.create.parent == self.display.root:
            self.display.watch(event.create.window)
        elif kind == x_client.MAP_NOTIFY and self.is_target(event.any.window):
            self.maps.append(at)
            self.grab()
        elif kind == x_client.UNMAP_NOTIFY and event.any.window == self.window:
            self.unmaps.append(at)
        elif kind == self.display.damage_notify and event.damage.damage == self.damage:
            self.display.clear_damage(self.damage)
            self.grab()

    def is_target(self, window):
        if self.window is not None:
            return window == self.window
        size = self.display.size_of(window)
        if not size or size[0] < self.MIN_WIDTH or self.display.pid_of(window) != self.pid:
            return False
        self.window = window
        self.damage = self.display.track_damage(window)
        return True

    def grab(self):
        frame = self.display.grab(self.window)
        if frame and (not self.frames or self.frames[-1].pixels != frame.pixels):
            self.frames.append(frame)

    def reading(self, origin):
        if not self.frames:
            return None
        return frame_reading.Reading(self.frames, origin, self.frames[-1].at - SETTLE_SECONDS)

    def close(self):
        if self.damage:
            self.display.drop_damage(self.damage)


def surf_environment(home):
    environment = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                       XDG_CONFIG_HOME=os.path.join(home, "config"),
                       XDG_CACHE_HOME=os.path.join(home, "cache"), LANG="C.UTF-8")
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        environment.pop(name, None)
    return environment


class SurfSession:
    def __init__(self, url):
        self.url = url
        self.home = tempfile.mkdtemp(prefix="surf-bench-")

    def start(self):
        self.started_at = time.monotonic()
        self.process = subprocess.Popen([SURF, self.url], env=surf_environment(self.home),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def store_server(session, origin):
    folder = os.path.join(session.environment["XDG_DATA_HOME"], "io.lumivale.desktop")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w") as file:
        json.dump({"server": origin}, file)


def watch_start(display, session):
    """Starts the session and watches its window until it has settled; answers the figures of
    the start in milliseconds and the Watch."""
    watch = Watch(display)
    session.start()
    watch.pid = session.process.pid
    if not watch.pump(30, until=lambda: watch.maps):
        raise RuntimeError("the window did not map")
    watch.pump(CAPTURE_SECONDS)
    return start_figures(watch, session.started_at), watch


def start_figures(watch, origin):
    reading = watch.reading(origin)
    figures = {"mapped": (watch.maps[0] - origin) * 1000}
    if reading and reading.first_paint is not None:
        figures["first paint"] = reading.first_paint * 1000
        figures["no texts"] = 0 if reading.first_frame_complete else 1
        figures["empty frames"] = reading.empty_frames
    if reading and reading.complete is not None:
        figures["complete"] = reading.complete * 1000
    return figures


def idle_memory(watch, pid, seconds=IDLE_SECONDS):
    watch.pump(seconds)
    return proportional_memory_mib(pid)


def program_setup_run(display, program):
    session = ProgramSession(program)
    try:
        figures, watch = watch_start(display, session)
        memory = idle_memory(watch, session.process.pid)
        watch.close()
        figures.update({"setup Pss": memory["Pss"], "setup Pss_Anon": memory["Pss_Anon"]})
        return figures
    finally:
        session.stop()


def surf_run(display, url, prefix):
    session = SurfSession(url)
    try:
        figures, watch = watch_start(display, session)
        memory = idle_memory(watch, session.process.pid)
        watch.close()
        if prefix == "dashboard":
            figures = {}
        figures.update({f"{prefix} Pss": memory["Pss"], f"{prefix} Pss_Anon": memory["Pss_Anon"]})
        return figures
    finally:
        session.stop()


def press_and_wait(watch, events, timeout=3.0):
    before = len(events)
    pressed = watch.display.press(SHORTCUT)
    if not watch.pump(timeout, until=lambda: len(events) > before):
        return None
    return (events[before] - pressed) * 1000


def program_dashboard_run(display, program, server, toggles):
    """A start with a stored server: the panel stays hidden while the dashboard loads; the first
    show, the memory once shown and idle, then shows and hides by the shortcut."""
    session = ProgramSession(program)
    store_server(session, server.origin)
    loads = server.dashboard_loads()
    watch = Watch(display)
    try:
        session.start()
        watch.pid = session.process.pid
        if not watch.pump(30, until=lambda: server.dashboard_loads() > loads):
            raise RuntimeError("the dashboard was not asked for")
        watch.pump(FIRST_SHOW_IDLE_SECONDS)  # the page loads and its web process settles
        figures = {"first show": press_and_wait(watch, watch.maps)}
        watch.pump(CAPTURE_SECONDS)
        reading = watch.reading(watch.maps[0]) if watch.maps else None
        if reading and reading.complete is not None:
            figures["first show complete"] = reading.complete * 1000
        memory = idle_memory(watch, session.process.pid)
        figures.update({"dashboard Pss": memory["Pss"], "dashboard Pss_Anon": memory["Pss_Anon"]})
        shows, hides = [], []
        for _ in range(toggles):
            watch.pump(0.3)  # the window manager hands the panel the focus
            hides.append(press_and_wait(watch, watch.unmaps))
            watch.pump(RESHOW_GUARD_SECONDS)
            shows.append(press_and_wait(watch, watch.maps))
        # A later show after as long an idle as the first one had: the machine's own wake-up
        # from idle, told apart from what a first show costs the program.
        watch.pump(0.3)
        hides.append(press_and_wait(watch, watch.unmaps))
        watch.pump(FIRST_SHOW_IDLE_SECONDS)
        figures["idle show"] = press_and_wait(watch, watch.maps)
        figures["shows"], figures["hides"] = shows, hides
        watch.close()
        return figures
    finally:
        session.stop()


def stripped_size(path):
    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, "stripped")
        subprocess.run(["strip", "-o", copy, path], check=True)
        return os.path.getsize(copy)


def exported_symbols(path):
    """Dynamic symbols the file defines, as opposed to the ones it imports."""
    listing = subprocess.run(["readelf", "--dyn-syms", "-W", path], capture_output=True,
                             text=True).stdout
    return sum(1 for line in listing.splitlines()
               if line.strip()[:1].isdigit() and line.split()[6] not in ("UND", "0"))


def spread(values):
    values = [value for value in values if value is not None]
    if not values:
        return None
    return min(values), statistics.median(values), max(values)


def row(name, unit, ours, theirs=None, digits=0):
    def cell(numbers):
        if numbers is None:
            return f"{'-':>22}"
        low, middle, high = numbers
        return f"{low:>6.{digits}f} {middle:>7.{digits}f} {high:>7.{digits}f}"

    ratio = "-"
    if ours and theirs and theirs[1]:
        ratio = f"{ours[1] / theirs[1]:.2f}x"
    print(f"{name:<34} {unit:<4} {cell(ours)}  {cell(theirs)}  {ratio:>7}")


def report(ours, theirs, shows, hides, first_shows, program):
    def column(rows, key):
        return spread([run.get(key) for run in rows])

    print()
    print(f"{'':<34} {'':<4} {'program min / median / max':>24}  "
          f"{'surf min / median / max':>22}  {'ratio':>7}")
    print("setup page, first start")
    row("  start to panel mapped", "ms", column(ours, "mapped"), column(theirs, "mapped"))
    row("  start to first paint", "ms", column(ours, "first paint"), column(theirs, "first paint"))
    row("  start to complete paint", "ms", column(ours, "complete"), column(theirs, "complete"))
    row("  Pss after 5 s idle", "MiB", column(ours, "setup Pss"), column(theirs, "setup Pss"), 1)
    row("  Pss_Anon after 5 s idle", "MiB", column(ours, "setup Pss_Anon"),
        column(theirs, "setup Pss_Anon"), 1)
    for key, label, unit in (("no texts", "first frame without its texts", "runs"),
                             ("empty frames", "empty frames before the page", "all")):
        counts = [sum(run.get(key, 0) for run in rows) for rows in (ours, theirs)]
        print(f"  {label:<32} {unit:<4} {counts[0]:>14} in {len(ours):<3}  {counts[1]:>14} in "
              f"{len(theirs):<3}")
    print("loopback dashboard")
    row("  Pss after 5 s idle, shown", "MiB", column(ours, "dashboard Pss"),
        column(theirs, "dashboard Pss"), 1)
    row("  Pss_Anon after 5 s idle, shown", "MiB", column(ours, "dashboard Pss_Anon"),
        column(theirs, "dashboard Pss_Anon"), 1)
    print(f"shortcut toggle (XTest), program only: {len([s for s in shows if s])} shows, "
          f"{len([h for h in hides if h])} hides")
    row("  shortcut to mapped", "ms", spread(shows), None, 1)
    row("  shortcut to unmapped", "ms", spread(hides), None, 1)
    row("  first show after start, stored", "ms", spread(first_shows), None, 1)
    idle = column(ours, "idle show")
    row(f"  later show after {FIRST_SHOW_IDLE_SECONDS:.0f} s idle too", "ms", idle, None, 1)
    later = spread(shows)
    first = spread(first_shows)
    if later and first:
        print(f"  first show / later show (medians) {first[1] / later[1]:>20.2f}x")
    if idle and first:
        print(f"  first show / later show after idle {first[1] / idle[1]:>19.2f}x")
    row("  first show to complete paint", "ms", column(ours, "first show complete"), None)
    print("binary")
    ours_size, theirs_size = stripped_size(program), stripped_size(SURF)
    print(f"  {'stripped size':<32} KiB  {ours_size / 1024:>22.0f}  {theirs_size / 1024:>22.0f}  "
          f"{ours_size / theirs_size:>6.2f}x")
    print(f"  {'exported dynamic symbols':<32} {'':<4} {exported_symbols(program):>22}  "
          f"{exported_symbols(SURF):>22}")


def main():
    program = os.path.abspath(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    toggles = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    if not os.path.exists(SURF):
        sys.exit("startup_bench: surf is missing (scripts/setup-deps)")
    display = x_client.Display()
    server = LoopbackServer()
    ours, theirs, shows, hides, first_shows = [], [], [], [], []
    print(f"{pairs} pairs, program and surf interleaved; load average "
          f"{os.getloadavg()[0]:.2f} at the start")
    print(f"{'pair':>4} {'who':<8} {'mapped':>7} {'first':>7} {'complete':>8} {'Pss':>6} "
          f"{'Anon':>6} {'dash Pss':>8} {'dash Anon':>9} {'1st show':>8}")
    try:
        for pair in range(pairs):
            runs = [("program", lambda: (program_setup_run(display, program),
                                         program_dashboard_run(display, program, server,
                                                               toggles))),
                    ("surf", lambda: (surf_run(display, f"{server.origin}/setup.html", "setup"),
                                      surf_run(display, server.origin + DASHBOARD_PATH,
                                               "dashboard")))]
            if pair % 2:
                runs.reverse()
            for who, run in runs:
                setup, dashboard = run()
                shows += dashboard.pop("shows", [])
                hides += dashboard.pop("hides", [])
                if "first show" in dashboard:
                    first_shows.append(dashboard["first show"])
                setup.update(dashboard)
                (ours if who == "program" else theirs).append(setup)
                print_run(pair + 1, who, setup)
    finally:
        server.close()
    report(ours, theirs, shows, hides, first_shows, program)
    print(f"load average {os.getloadavg()[0]:.2f} at the end")


def print_run(pair, who, figures):
    def value(key, digits=0):
        number = figures.get(key)
        return "-" if number is None else f"{number:.{digits}f}"

    print(f"{pair:>4} {who:<8} {value('mapped'):>7} {value('first paint'):>7} "
          f"{value('complete'):>8} {value('setup Pss', 1):>6} {value('setup Pss_Anon', 1):>6} "
          f"{value('dashboard Pss', 1):>8} {value('dashboard Pss_Anon', 1):>9} "
          f"{value('first show', 1):>8}", flush=True)


if __name__ == "__main__":
    main()
