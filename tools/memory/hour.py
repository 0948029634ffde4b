#!/usr/bin/env python3
"""Memory of the whole program over a long recording, measured from outside.

  hour.py BUILD [--shell headless|gtk] [--minutes 60] [--every 30] [--out FILE.csv]

Starts the fake service and movrel-desktop-local in the simulated computer, where a meeting runs
longer than the measurement, and samples every process of the program's tree (for the GTK shell the
web and network processes too) from the moment the first piece file appears: resident memory
(VmRSS), its anonymous part (RssAnon) and the proportional share (Pss). Writes one CSV row per
process and sample, then prints per process the figures at the start, 10, 30 and 60 minutes and the
least-squares slope in MiB per hour, over the whole run and over its second half (after warm-up).

  headless: no display, the program runs its headless shell.
  gtk:      the GTK shell on a private virtual display with a window manager and a session bus
            (tests/shell_gtk/with_display, as the whole-program tests run it).

BUILD is a build folder (e.g. build/release) holding movrel-desktop-local and the fake service.
Run it pinned to the cores it may use (taskset -c 2-7 tools/memory/hour.py …).
"""
import argparse
import csv
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tools/page-speed"))
from measure import FakeService, name, stop, tree, wait_for_first_piece  # noqa: E402


def memory_kib(pid):
    """(VmRSS, RssAnon, Pss) of one process in KiB, or None once it is gone."""
    try:
        status = Path(f"/proc/{pid}/status").read_text().splitlines()
        rollup = Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()
    except OSError:
        return None
    fields = {}
    for line in status + rollup:
        key, _, rest = line.partition(":")
        if rest.strip().endswith("kB"):
            fields.setdefault(key, int(rest.split()[0]))
    return fields.get("VmRSS", 0), fields.get("RssAnon", 0), fields.get("Pss", 0)


def world_file(tmp, minutes):
    """The scenario's meeting, lasting well past the measurement."""
    world = json.loads((ROOT / "tools/scenarios/meeting.json").read_text())
    for a in world["assertions"]:
        a["fromMs"], a["untilMs"] = 2000, (minutes + 15) * 60_000
    path = tmp / "world.json"
    path.write_text(json.dumps(world))
    return path


def slope_per_hour(points):
    """Least-squares slope of (seconds, MiB) points, in MiB per hour."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    sxy = sum((p[0] - mx) * (p[1] - my) for p in points)
    return sxy / sxx * 3600 if sxx else 0.0


def at(points, seconds):
    """The value of the sample nearest to `seconds`."""
    return min(points, key=lambda p: abs(p[0] - seconds))[1] if points else float("nan")


def summary(rows, minutes):
    """Figures per process."""
    by_pid = {}
    for t, pid, comm, rss, anon, pss in rows:
        by_pid.setdefault((comm, pid), []).append((t, rss / 1024, anon / 1024, pss / 1024))
    marks = [m for m in (0, 10, 30, 60) if m <= minutes] + ([minutes] if minutes not in (0, 10, 30, 60) else [])
    print(f"{'process':<24} {'MiB':<5} " + " ".join(f"{m:>5} min" for m in marks) +
          "   slope/h whole   slope/h 2nd half")
    for (comm, pid), samples in sorted(by_pid.items()):
        end = samples[-1][0]
        for col, label in ((1, "rss"), (2, "anon"), (3, "pss")):
            pts = [(s[0], s[col]) for s in samples]
            half = [p for p in pts if p[0] >= end / 2]
            print(f"{comm + ' ' + str(pid):<24} {label:<5} " + " ".join(f"{at(pts, m * 60):9.1f}" for m in marks) +
                  f"   {slope_per_hour(pts):+13.2f}   {slope_per_hour(half):+16.2f}")


def measure(args):
    # The run on a private display inherits SIGINT ignored from the one that started it.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    build = Path(args.build).resolve()
    tmp = Path(tempfile.mkdtemp(prefix="memory-hour-"))
    service = FakeService(build, tmp)
    home = tmp / "home"
    data = home / "Library/Application Support/com.movrel.desktop"
    data.mkdir(parents=True)
    (data / "prefs.json").write_text('{"firstRunDone": true}')
    env = dict(os.environ, HOME=str(home), MOVREL_SERVICE_URL=service.web, MOVREL_REFRESH_TOKEN=service.token,
               MOVREL_SIM_WORLD=str(world_file(tmp, args.minutes)), LANG="C.UTF-8")
    if args.shell == "headless":
        for var in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(var, None)
    app = subprocess.Popen([str(build / "movrel-desktop-local")], stdout=subprocess.DEVNULL, cwd=tmp,
                           stderr=open(tmp / "app.err", "w"), env=env)
    out = open(args.out, "w", newline="")
    writer = csv.writer(out)
    writer.writerow(["seconds", "pid", "process", "rss_kib", "anon_kib", "pss_kib"])
    rows = []
    try:
        wait_for_first_piece(app, home)
        t0 = time.monotonic()
        end = t0 + args.minutes * 60
        next_sample = t0
        while True:
            now = time.monotonic()
            if app.poll() is not None:
                raise SystemExit(f"the program ended with status {app.returncode} after {now - t0:.0f} s")
            t = round(now - t0, 1)
            for pid in tree(app.pid):
                m = memory_kib(pid)
                if m is None:
                    continue
                row = (t, pid, name(pid), *m)
                rows.append(row)
                writer.writerow(row)
            out.flush()
            if now >= end:
                break
            next_sample += args.every
            time.sleep(max(0.0, min(next_sample, end) - time.monotonic()))
        meetings = [l for l in service.out.read_text().splitlines() if l.startswith("meeting ")]
        print(f"{args.shell}: {args.minutes} min of recording, a sample every {args.every} s, rows in {args.out}")
        print("the fake service last saw: " + (meetings[-1] if meetings else "no meeting"))
        summary(rows, args.minutes)
    finally:
        out.close()
        stop(app)
        service.close()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--shell", choices=("headless", "gtk"), default="headless")
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--every", type=float, default=30, help="seconds between samples")
    parser.add_argument("--out", default=None, help="CSV of every sample (default memory-SHELL.csv here)")
    parser.add_argument("--on-display", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.out = str(Path(args.out or f"memory-{args.shell}.csv").resolve())
    if args.shell == "gtk" and not args.on_display:
        # Once more, on a private display with a window manager and a session bus.
        wrapper = ROOT / "tests/shell_gtk/with_display"
        cmd = [str(wrapper), sys.executable, str(Path(__file__).resolve()), "--on-display", *sys.argv[1:]]
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        sys.exit(subprocess.run(cmd).returncode)
    measure(args)


if __name__ == "__main__":
    main()
