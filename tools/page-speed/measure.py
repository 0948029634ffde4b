#!/usr/bin/env python3
"""How the windows cost, measured from outside on a private virtual display.

  measure.py recording BUILD [--seconds 60] [--runs 3] [--popover]
      CPU of the whole process tree (program, web and network processes) while
      movrel-desktop-local records the simulated meeting under the GTK shell, per process and per
      thread, with every window hidden (or the tray popover open); each run starts afresh,
      medians printed.
  measure.py startup BUILD [--runs 5] [--settle 10]
      From start to the first painted window, the tree's CPU until then and its idle PSS, for the
      program (signed out: the sign-in window) and for a bare GTK + WebKitGTK window showing a
      one-line page, which this run builds itself; runs interleaved, medians printed.
  measure.py scripts BUILD
      The page scripts' size, plain and after Brotli (quality 11, 22-bit window, as packed).

BUILD is a build folder (e.g. build/release) holding movrel-desktop-local and the fake service.
Run it pinned to the cores it may use (taskset -c 2-7 tools/page-speed/measure.py …).
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
TICK = os.sysconf("SC_CLK_TCK")


def tree(pid):
    """pid and all its descendants that are alive."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def cpu_seconds(pid):
    """CPU time of one process and its reaped children, in seconds."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return sum(int(f) for f in fields[11:15]) / TICK


def name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def pss_mib(pid):
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Display:
    """A private Xvfb; no window manager, so every top-level window is a child of the root."""

    def __enter__(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="page-speed-"))
        # A display number of our own, well away from the low numbers other servers on the
        # machine pick; a number in use is skipped.
        base = 300 + os.getpid() % 500
        for number in range(base, base + 40):
            self.server = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
                stderr=subprocess.DEVNULL)
            self.env = dict(os.environ, DISPLAY=f":{number}", NO_AT_BRIDGE="1",
                            XDG_DATA_HOME=str(self.tmp / "data"), XDG_CACHE_HOME=str(self.tmp / "cache"),
                            XDG_CONFIG_HOME=str(self.tmp / "config"))
            for var in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XAUTHORITY"):
                self.env.pop(var, None)
            for _ in range(100):
                if self.server.poll() is not None:
                    break
                if subprocess.run(["xdpyinfo"], env=self.env, capture_output=True).returncode == 0:
                    return self
                time.sleep(0.1)
            stop(self.server)
        raise SystemExit("the virtual display does not answer")

    def __exit__(self, *exc):
        stop(self.server)
        shutil.rmtree(self.tmp, ignore_errors=True)


def compile_c(source, out, packages):
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", *packages], check=True, capture_output=True,
                           text=True).stdout.split() if packages else []
    subprocess.run(["cc", "-O2", str(source), "-o", str(out), *flags], check=True)


class FakeService:
    def __init__(self, build, tmp, record_mode="auto"):
        self.out = tmp / "fake.out"
        self.proc = subprocess.Popen(
            [str(build / "tools/fake-service/movrel-fake-service"), "--record-mode", record_mode],
            stdout=open(self.out, "w"), stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            lines = self.out.read_text().splitlines() if self.out.exists() else []
            found = {l.split(": ", 1)[0]: l.split(": ", 1)[1] for l in lines if ": " in l}
            if "web address" in found and "refresh token" in found:
                self.web, self.token = found["web address"], found["refresh token"]
                return
            time.sleep(0.1)
        raise SystemExit("the fake service did not start")

    def close(self):
        stop(self.proc)


def app_env(display, home, service, token=None, world=None):
    env = dict(display.env, HOME=str(home), MOVREL_SERVICE_URL=service.web)
    if token:
        env["MOVREL_REFRESH_TOKEN"] = token
    if world:
        env["MOVREL_SIM_WORLD"] = str(world)
    return env


def threads(pid):
    """Each live thread of one process by thread id: (name, seconds on a CPU, times it went to sleep).

    The seconds are the scheduler's own count in nanoseconds (schedstat), not the clock ticks of
    /proc/PID/stat: a tick charges a whole tick to whichever thread it finds running, which over-
    or under-counts threads that wake briefly at a steady rate, and those are what a recording has."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        task = Path(f"/proc/{pid}/task/{tid}")
        try:
            ns = int((task / "schedstat").read_text().split()[0])
            comm = (task / "comm").read_text().strip()
            sleeps = next(int(l.split()[1]) for l in (task / "status").read_text().splitlines()
                          if l.startswith("voluntary_ctxt_switches:"))
        except (OSError, StopIteration, ValueError, IndexError):
            continue
        out[int(tid)] = (comm, ns / 1e9, sleeps)
    return out


def compile_probe(tmp):
    probe = tmp / "wake-probe"
    compile_c(HERE / "wake_probe.c", probe, [])
    return probe


def wait_for_first_piece(app, home, within=120):
    """Waits until the program has written its first piece file; ends the run with its log if not."""
    deadline = time.monotonic() + within
    while not any(home.rglob("*.opus")):
        if time.monotonic() > deadline or app.poll() is not None:
            logs = "".join(f.read_text() for f in home.rglob("*.log"))
            raise SystemExit("no recording began:\n" + logs[-3000:])
        time.sleep(0.2)


def record_once(build, seconds, popover):
    """One recording: % of a core per process (by name) and per thread (by process and name)."""
    with Display() as display:
        tmp = display.tmp
        service = FakeService(build, tmp)
        home = tmp / "home"
        data = home / "Library/Application Support/com.movrel.desktop"
        data.mkdir(parents=True)
        (data / "prefs.json").write_text('{"firstRunDone": true}')
        # The scenario's meeting, lasting well past the measurement.
        world = json.loads((ROOT / "tools/scenarios/meeting.json").read_text())
        for a in world["assertions"]:
            a["fromMs"], a["untilMs"] = 2000, 3_600_000
        (tmp / "world.json").write_text(json.dumps(world))
        # Started as the login item starts it, every window stays hidden, as while a meeting is
        # recorded with the popover closed; else the launch opens the popover, and with no window
        # manager here nothing takes its focus away, so it stays open and draws each second.
        cmd = [str(build / "movrel-desktop-local")] + ([] if popover else ["--autostarted"])
        app = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, cwd=tmp,
                               stderr=open(tmp / "app.err", "w"),
                               env=app_env(display, home, service, service.token, tmp / "world.json"))
        try:
            wait_for_first_piece(app, home)
            time.sleep(5)  # the recording's own start-up work is not what is measured
            # The reference beside it: one thread that wakes every 10 ms and does nothing else.
            probe = subprocess.Popen([str(compile_probe(tmp)), "10"])
            pids = tree(app.pid) + [probe.pid]
            before = {p: threads(p) for p in pids}
            written = sum(f.stat().st_size for f in home.rglob("*.opus"))
            t0 = time.monotonic()
            time.sleep(seconds)
            after = {p: threads(p) for p in pids}
            # A figure is only one of a recording when audio kept reaching the pieces throughout.
            if app.poll() is not None or sum(f.stat().st_size for f in home.rglob("*.opus")) <= written:
                logs = "".join(f.read_text() for f in home.rglob("*.log"))
                raise SystemExit("the recording did not go on through the measurement:\n" + logs[-3000:])
            wall = time.monotonic() - t0
            probe.kill()
            probe.wait()
            procs, per_thread = {}, {}
            for p in pids:
                n = "program" if p == app.pid else "reference: 100 wakes/s" if p == probe.pid else name(p)
                for tid, (comm, secs, sleeps) in after[p].items():
                    _, secs0, sleeps0 = before[p].get(tid, (comm, 0.0, 0))
                    pct, wakes = (secs - secs0) / wall * 100, (sleeps - sleeps0) / wall
                    procs[n] = procs.get(n, 0.0) + pct
                    if p != probe.pid:
                        old = per_thread.get((n, comm), (0.0, 0.0))
                        per_thread[(n, comm)] = (old[0] + pct, old[1] + wakes)
            return procs, per_thread
        finally:
            stop(app)
            service.close()


def recording(args):
    build = Path(args.build).resolve()
    procs, per_thread = {}, {}
    for run in range(args.runs):
        p, t = record_once(build, args.seconds, args.popover)
        tree_pct = sum(v for n, v in p.items() if not n.startswith("reference"))
        print(f"run {run + 1}: whole tree {tree_pct:.2f} % of a core ("
              + ", ".join(f"{n} {v:.2f}" for n, v in sorted(p.items(), key=lambda r: -r[1])) + ")", flush=True)
        procs.setdefault("whole tree", []).append(tree_pct)
        for n, v in p.items():
            procs.setdefault(n, []).append(v)
        for n, v in t.items():
            per_thread.setdefault(n, []).append(v)
    # A process or thread missing from a run counts as 0 there.
    med = lambda vals: statistics.median(vals + [0.0] * (args.runs - len(vals)))
    shown = "the tray popover open" if args.popover else "every window hidden"
    print(f"recording with {shown}, {args.seconds} s, medians of {args.runs} runs, % of a core:")
    for n, vals in sorted(procs.items(), key=lambda r: -med(r[1])):
        print(f"  {n:<24} {med(vals):6.2f}")
    print("  threads by process (% of a core, wakes a second):")
    rows = {n: (med([v[0] for v in vals]), med([v[1] for v in vals])) for n, vals in per_thread.items()}
    for (proc, n), (pct, wakes) in sorted(rows.items(), key=lambda r: (-med(procs[r[0][0]]), -r[1][0])):
        if pct >= 0.005 or wakes >= 0.5:
            print(f"    {proc[:15]:<16} {n:<22} {pct:6.2f} {wakes:8.1f}")


def startup(args):
    build = Path(args.build).resolve()
    with Display() as display:
        tmp = display.tmp
        bare = tmp / "bare-window"
        watch = tmp / "paint-watch"
        compile_c(HERE / "bare_window.c", bare, ["webkit2gtk-4.1", "gtk+-3.0"])
        compile_c(HERE / "paint_watch.c", watch, ["x11"])
        service = FakeService(build, tmp)
        results = {"bare": [], "program": []}
        try:
            for run in range(args.runs):
                for kind in ("bare", "program"):
                    home = tmp / f"home-{kind}-{run}"
                    home.mkdir()
                    if kind == "bare":
                        cmd, env = [str(bare)], dict(display.env, HOME=str(home))
                    else:
                        cmd, env = [str(build / "movrel-desktop-local")], app_env(display, home, service)
                    start = time.monotonic_ns()
                    watcher = subprocess.Popen([str(watch), str(start), "120"], stdout=subprocess.PIPE, text=True,
                                               env=display.env)
                    proc = subprocess.Popen(cmd, env=env, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    try:
                        out, _ = watcher.communicate(timeout=130)
                        cpu = sum(cpu_seconds(p) for p in tree(proc.pid))
                        if watcher.returncode != 0:
                            raise SystemExit(f"{kind}: nothing was painted")
                        paint_ms = float(out.split()[0])
                        time.sleep(args.settle)
                        parts = {}
                        for p in tree(proc.pid):
                            role = "program" if p == proc.pid else name(p)
                            parts[role] = parts.get(role, 0.0) + pss_mib(p)
                        pss = sum(parts.values())
                    finally:
                        stop(proc)
                        stop(watcher)
                    results[kind].append((paint_ms, cpu, pss))
                    split = ", ".join(f"{role} {mib:.1f}" for role, mib in sorted(parts.items()))
                    print(f"run {run + 1} {kind:<8} painted {paint_ms:7.0f} ms  cpu {cpu:5.2f} s  idle PSS {pss:6.1f} MiB"
                          f" ({split})", flush=True)
        finally:
            service.close()
    med = {k: [statistics.median(v[i] for v in results[k]) for i in range(3)] for k in results}
    b, p = med["bare"], med["program"]
    print(f"medians of {args.runs}: bare painted {b[0]:.0f} ms, cpu {b[1]:.2f} s, PSS {b[2]:.1f} MiB; "
          f"program painted {p[0]:.0f} ms ({p[0] / b[0]:.2f}x), cpu {p[1]:.2f} s ({p[1] / b[1]:.2f}x), "
          f"PSS {p[2]:.1f} MiB (+{p[2] - b[2]:.1f} MiB)")


def scripts(args):
    dist = Path(args.build).resolve() / "ui/dist/assets"
    code = ("const z=require('zlib'),fs=require('fs');let p=0,b=0;for(const f of process.argv.slice(1)){"
            "const d=fs.readFileSync(f);p+=d.length;b+=z.brotliCompressSync(d,{params:{"
            "[z.constants.BROTLI_PARAM_QUALITY]:11,[z.constants.BROTLI_PARAM_LGWIN]:22}}).length}"
            "console.log(`page scripts: ${process.argv.length-1} files, ${p} B plain, ${b} B after Brotli`)")
    subprocess.run(["node", "-e", code, *sorted(str(f) for f in dist.glob("*.js"))], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="what", required=True)
    r = sub.add_parser("recording")
    r.add_argument("build")
    r.add_argument("--seconds", type=int, default=60)
    r.add_argument("--runs", type=int, default=3)
    r.add_argument("--popover", action="store_true", help="keep the popover the launch opens")
    s = sub.add_parser("startup")
    s.add_argument("build")
    s.add_argument("--runs", type=int, default=5)
    s.add_argument("--settle", type=int, default=10)
    z = sub.add_parser("scripts")
    z.add_argument("build")
    args = parser.parse_args()
    {"recording": recording, "startup": startup, "scripts": scripts}[args.what](args)


if __name__ == "__main__":
    main()
