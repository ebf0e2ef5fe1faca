#!/usr/bin/python3
"""The show in a terminal against the chafa command, side by side in one run.

Plays two shows at speed 0, one frame each retrace (70 a second), each as a
FIRST segment on a pseudo-terminal that this script reads, with the device's
terminal screen in symbols mode at 80x24 and at 200x60, and in kitty and
sixel mode at 80x24 with cells of 10x20 pixels. The shows (bench/bench_shows.py):
a ball rolling over a gradient (a few percent of the screen changes from frame
to frame), and a whole new screen every frame. For each run it reports:

  - pictures drawn and dropped (from celdisplay --status);
  - bytes written to the terminal per picture drawn;
  - the device's CPU time as a share of one core over the show.

Then chafa draws the same pictures, exported as PNG files by celexport, at the
same sizes in one process per mode, and the script reports its bytes and CPU
time per picture. The ratio columns are ours over chafa's, per picture.

Last, a summary of the figures that the terminal screen is held to, each as
ours, chafa's and the ratio beside its goal: sixels at 80x24 on the ball
show, CPU and bytes a picture (at most 0.2x and 0.1x chafa's); symbols at
80x24, CPU a picture on the ball show (at most 0.15x) and bytes a picture on
the show that changes everywhere (no more than chafa's).

Usage: bench/terminal_vs_chafa.py [BUILD_DIR [MODE...]]   (default: build, every mode).
MODE is symbols, kitty or sixel: only those runs.
Exits 1 when symbols mode at 80x24 does not keep up: CPU above one core.
"""

import fcntl
import glob
import os
import pty
import resource
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_shows  # noqa: E402

SHOWS = {"ball": lambda: bench_shows.ball(140), "whole": lambda: bench_shows.whole_screens(70)}
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def display(bindir, env, *args):
    return subprocess.run([os.path.join(bindir, "celdisplay"), *args], env=env,
                          capture_output=True, text=True)


def status_fields(bindir, env):
    out = display(bindir, env, "--status").stdout.strip().split("\t")
    fields = {"pid": int(out[1]) if len(out) > 1 else 0}
    for f in out[3:]:
        # the counters are "name N"; the clock and the pictures lost read otherwise
        k, _, v = f.partition(" ")
        if v.isdigit():
            fields[k] = int(v)
    return fields


def on_pty(program, args, env, cols, rows):
    """Starts the program on a new pty of cols x rows, cells of 10 x 20 pixels;
    returns (pid, master)."""
    size = struct.pack("HHHH", rows, cols, cols * 10, rows * 20)
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(1, termios.TIOCSWINSZ, size)
        os.execvpe(program, args, env)
    fcntl.ioctl(master, termios.TIOCSWINSZ, size)
    return pid, master


def read_rest(master, deadline=None):
    """The number of bytes read from the pty until it ends; with a deadline
    (time.monotonic()), only until it is quiet for 0.1 s or the deadline passes."""
    received = 0
    while deadline is None or time.monotonic() < deadline:
        if deadline is not None:
            r, _, _ = select.select([master], [], [], 0.1)
            if not r:
                break
        try:
            data = os.read(master, 1 << 16)
        except OSError:
            break
        if not data:
            break
        received += len(data)
    return received


def play(bindir, film, mode, cols, rows, env_base):
    """One FIRST segment on a pty of cols x rows; returns (drawn, dropped, bytes, cpu, seconds)."""
    env = dict(env_base)
    env.update({"CELSHOW_SCREEN": "terminal", "CELSHOW_TERMINAL": mode,
                "TERM": "xterm-kitty" if mode == "kitty" else "xterm-256color",
                "COLORTERM": "truecolor"})
    pid, master = on_pty(os.path.join(bindir, "celshow"), ["celshow", film, "0", "FIRST"], env, cols, rows)
    received = 0
    device = 0
    cpu_start = None
    start = time.monotonic()
    done = False
    while not done:
        r, _, _ = select.select([master], [], [], 0.05)
        if r:
            try:
                data = os.read(master, 1 << 16)
            except OSError:
                data = b""
            if not data:
                done = True
            received += len(data)
        if device == 0:
            device = status_fields(bindir, env).get("pid", 0)
            if device:
                cpu_start = cpu_seconds(device)
        if os.waitpid(pid, os.WNOHANG)[0] == pid:
            done = True
    seconds = time.monotonic() - start
    received += read_rest(master, time.monotonic() + 2)  # what is still on its way
    s = status_fields(bindir, env)
    cpu = cpu_seconds(device) - cpu_start if device else float("nan")
    display(bindir, env, "--stop")
    os.close(master)
    return s.get("drawn", 0), s.get("dropped", 0), received, cpu, seconds


def chafa(files, fmt, cols, rows, term_cols, term_rows):
    """chafa drawing every file once, in one process, on a pty of the same size
    and cells as ours (so that it sizes pictures of pixels alike); returns
    (bytes, cpu seconds)."""
    args = ["chafa", "--format", fmt, "--size", f"{cols}x{rows}", "--stretch", "--animate", "off"]
    if fmt == "symbols":
        args += ["--symbols", "block+space", "--colors", "full"]
    term = "xterm-kitty" if fmt == "kitty" else "xterm-256color"
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    pid, master = on_pty("chafa", args + files, dict(os.environ, TERM=term, COLORTERM="truecolor"),
                         term_cols, term_rows)
    received = read_rest(master)
    os.waitpid(pid, 0)
    os.close(master)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return received, cpu


# The figures the terminal screen is held to: (show, mode, what, goal for ours over chafa's).
GOALS = [("ball", "sixel", "cpu", 0.2), ("ball", "sixel", "bytes", 0.1),
         ("ball", "symbols", "cpu", 0.15), ("whole", "symbols", "bytes", 1.0)]


def summary(results):
    """Prints ours, chafa's and the ratio of each figure of GOALS at 80x24 that was measured."""
    lines = []
    for show, mode, what, goal in GOALS:
        r = results.get((show, mode, 80, 24))
        if r is None:
            continue
        ours, theirs = (r[0], r[1]) if what == "bytes" else (r[2], r[3])
        ratio = ours / max(theirs, 1e-9)
        unit = "bytes/pic" if what == "bytes" else "cpu ms/pic"
        lines.append(f"{mode:8} 80x24  {show:6} {unit:10} ours {ours:>10.2f}  chafa {theirs:>10.2f}"
                     f"  ratio {ratio:5.2f}  goal <= {goal:4.2f}  {'met' if ratio <= goal else 'MISSED'}")
    if lines:
        print("summary:")
        for line in lines:
            print("  " + line)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    modes = set(sys.argv[2:]) or {"symbols", "kitty", "sixel"}
    bindir = os.path.abspath(os.path.join(build, "bin"))
    for tool in ("chafa",):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (scripts/setup installs it)")
    work = tempfile.mkdtemp(prefix="celbench-")
    try:
        run = os.path.join(work, "run")
        os.mkdir(run, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=run, DISPLAY="", WAYLAND_DISPLAY="")
        with open("/proc/loadavg") as f:
            print("load before:", f.read().strip())
        print(f"{'show':6} {'mode':8} {'terminal':>8} {'drawn':>6} {'dropped':>7} {'bytes/pic':>10} {'cpu %core':>9}"
              f" {'chafa bytes/pic':>15} {'chafa ms/pic':>12} {'our ms/pic':>10} {'bytes ratio':>11}"
              f" {'cpu ratio':>9}")
        failed = False
        results = {}  # (show, mode, cols, rows): (our bytes, chafa's, our ms, chafa's) a picture
        for show, make in SHOWS.items():
            film = os.path.join(work, show + ".anm")
            with open(film, "wb") as f:
                f.write(make())
            frames = os.path.join(work, show + "-frames")
            os.mkdir(frames)
            subprocess.run([os.path.join(bindir, "celexport"), "-q", "--aspect", film,
                            os.path.join(frames, "F%04d.png")], check=True, stdout=subprocess.DEVNULL)
            files = sorted(glob.glob(os.path.join(frames, "F*.png")))
            runs = [("symbols", 80, 24, 64, 24), ("symbols", 200, 60, 160, 60),
                    ("kitty", 80, 24, 61, 23), ("sixel", 80, 24, 61, 23)]
            for mode, cols, rows, pcols, prows in [r for r in runs if r[0] in modes]:
                drawn, dropped, received, cpu, seconds = play(bindir, film, mode, cols, rows, env)
                fmt = "sixels" if mode == "sixel" else mode
                cbytes, ccpu = chafa(files, fmt, pcols, prows, cols, rows)
                ours_bytes = received / max(drawn, 1)
                ours_ms = 1000 * cpu / max(drawn, 1)
                chafa_bytes = cbytes / len(files)
                chafa_ms = 1000 * ccpu / len(files)
                share = 100 * cpu / seconds
                results[(show, mode, cols, rows)] = (ours_bytes, chafa_bytes, ours_ms, chafa_ms)
                print(f"{show:6} {mode:8} {cols:>4}x{rows:<3} {drawn:>6} {dropped:>7} {ours_bytes:>10.0f}"
                      f" {share:>9.1f} {chafa_bytes:>15.0f} {chafa_ms:>12.2f} {ours_ms:>10.2f}"
                      f" {ours_bytes / chafa_bytes:>11.2f} {ours_ms / max(chafa_ms, 1e-9):>9.2f}", flush=True)
                if mode == "symbols" and cols == 80 and share > 100:
                    failed = True
        with open("/proc/loadavg") as f:
            print("load after:", f.read().strip())
        summary(results)
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
