"""Start-up figures of the built program on a virtual desktop: the time from process start to
the tray icon embedded and to the panel mapped, and the resident memory of the program with
all its WebKit processes once the panel shows. Prints one row per run and the medians."""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from desktop_session import ProgramSession, eventually  # noqa: E402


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


def resident_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def one_run(program):
    session = ProgramSession(program).start()
    try:
        icon = eventually(session.tray_icon, 30, 0.005)
        icon_at = time.monotonic() - session.started_at
        panel = eventually(session.panel, 30, 0.005)
        panel_at = time.monotonic() - session.started_at
        if not icon or not panel:
            raise RuntimeError("the tray icon or the panel did not appear")
        time.sleep(2)  # the page's web process settles
        processes = descendants(session.process.pid)
        return icon_at * 1000, panel_at * 1000, resident_kib(processes) / 1024, len(processes)
    finally:
        session.stop()


def main():
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    print(f"{'run':>4} {'tray icon ms':>13} {'panel ms':>9} {'resident MiB':>13} {'processes':>10}")
    rows = []
    for index in range(runs):
        row = one_run(program)
        rows.append(row)
        print(f"{index + 1:>4} {row[0]:>13.0f} {row[1]:>9.0f} {row[2]:>13.1f} {row[3]:>10}")
    medians = [statistics.median(column) for column in zip(*rows)]
    print(f"{'med':>4} {medians[0]:>13.0f} {medians[1]:>9.0f} {medians[2]:>13.1f} {medians[3]:>10.0f}")


if __name__ == "__main__":
    main()
