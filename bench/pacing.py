#!/usr/bin/python3
"""Pacing and cost of a show, measured by a recording display device.

Plays a 200-frame animation (every frame a different screen) once with speed 0
and once with speed 50 against `celdisplay --record`, headless, and once more
at speed 0 with the device's window on an X server of its own (Xvfb), and
reports for each run:

  - frames recorded and frames missing (every frame must show, once);
  - the median and spread of the time from one frame to the next against the
    schedule: a frame every ceil((draw + speed) / 14.268 ms) retraces, that is
    one retrace at speed 0 and four at speed 50;
  - the CPU time of celshow plus the device during the show, as a share of
    one core (and of Xvfb, for the window run); once more for a headless
    device that records nothing, as a device started by celshow runs.

Usage: bench/pacing.py [BUILD_DIR] [--load]   (default: build). Exits 1 when a
check of a headless run fails: a frame missing, a latched picture lost, the
median more than 1 ms off the schedule, or speed 0 above 5% of a core. The
window run is reported only.

With --load, two CPU hogs (stress-ng --cpu 2) run beside every show: frames
may then come late, but none may be lost; the median and the CPU share are
reported, not checked.
"""
import math
import os
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

PERIOD_MS = 1000.0 / 70.086
FRAMES = 200


def animation():
    """A full first frame, then 199 frames that each change a different pair
    (to colour 255, which the first frame never uses)."""
    out = bytearray()
    screen = bytes((x // 4 * 4) & 0xFC for x in range(320)) * 200
    out += struct.pack("<H", 0x4000) + screen + struct.pack("<H", 0x1000)
    for k in range(1, FRAMES):
        out += struct.pack("<HHH", 0x2000, (k * 97) % 32000, 0xFFFF) + struct.pack("<H", 0x1000)
    out += struct.pack("<H", 0x0000)
    return bytes(out)


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def wait_for(condition, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return False


def start_xvfb():
    if not shutil.which("Xvfb"):
        return None, None
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.endswith(b"\n"):
        xvfb.kill()
        return None, None
    return xvfb, ":" + number.decode().strip()


def run(bin_dir, speed, window, record_screens=True):
    work = tempfile.mkdtemp(prefix="celpacing-")
    runtime = os.path.join(work, "run")
    os.mkdir(runtime, 0o700)
    record = os.path.join(work, "rec")
    anm = os.path.join(work, "pacing.anm")
    with open(anm, "wb") as f:
        f.write(animation())
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("WAYLAND_DISPLAY", None)
    xvfb = None
    if window:
        xvfb, display = start_xvfb()
        if not xvfb:
            shutil.rmtree(work)
            return None
        env["DISPLAY"] = display
    else:
        env.pop("DISPLAY", None)
    display_bin = os.path.join(bin_dir, "celdisplay")
    args = [display_bin] + (["--record", record] if record_screens else []) + ([] if window else ["--headless"])
    log = open(os.path.join(work, "device.log"), "w")
    device = subprocess.Popen(args, env=env, stdout=log, stderr=log)
    ok = wait_for(lambda: subprocess.run([display_bin, "--status"], env=env,
                                         capture_output=True).returncode == 0)
    if not ok:
        device.kill()
        raise SystemExit("the device did not start")
    time.sleep(0.3)  # let a window settle before measuring
    dev0 = cpu_ticks(device.pid)
    x0 = cpu_ticks(xvfb.pid) if xvfb else 0
    start = time.monotonic()
    show = subprocess.Popen([os.path.join(bin_dir, "celshow"), anm, str(speed), "1"], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(show.pid, 0)
    wall = time.monotonic() - start
    dev1 = cpu_ticks(device.pid)
    x1 = cpu_ticks(xvfb.pid) if xvfb else 0
    subprocess.run([display_bin, "--stop"], env=env, capture_output=True)
    device.wait(10)
    log.close()
    with open(os.path.join(work, "device.log")) as f:
        found = re.search(r"(\d+) lost", f.read())
    lost = int(found.group(1)) if found else 0
    if xvfb:
        os.killpg(xvfb.pid, signal.SIGTERM)
        xvfb.wait(10)
    hz = os.sysconf("SC_CLK_TCK")
    celshow_cpu = usage.ru_utime + usage.ru_stime
    device_cpu = (dev1 - dev0) / hz
    shots = []
    if not record_screens:
        shutil.rmtree(work)
        return {"status": status, "wall_s": wall, "celshow_cpu_s": celshow_cpu, "lost": lost,
                "device_cpu_s": device_cpu, "share": 100.0 * (celshow_cpu + device_cpu) / wall}
    with open(os.path.join(record, "index.tsv")) as f:
        for line in f:
            seq, ms, mode, name = line.split()
            if mode == "13":
                shots.append((float(ms), os.path.join(record, name)))
    # The mode set may show a black screen before the first frame: not a frame.
    if shots:
        with open(shots[0][1], "rb") as f:
            data = f.read()
        if data.endswith(bytes(320 * 200 * 3)):
            shots.pop(0)
    frames = [ms for ms, _ in shots]
    shutil.rmtree(work)
    gaps = [b - a for a, b in zip(frames, frames[1:])]
    periods = max(1, math.ceil(speed / PERIOD_MS + 0.001))
    return {
        "status": status,
        "lost": lost,
        "frames": len(frames),
        "expected_ms": periods * PERIOD_MS,
        "median_ms": statistics.median(gaps) if gaps else float("nan"),
        "min_ms": min(gaps) if gaps else float("nan"),
        "max_ms": max(gaps) if gaps else float("nan"),
        "off_schedule": sum(1 for g in gaps if abs(g - periods * PERIOD_MS) > 1.0),
        "wall_s": wall,
        "celshow_cpu_s": celshow_cpu,
        "device_cpu_s": device_cpu,
        "share": 100.0 * (celshow_cpu + device_cpu) / wall,
        "xvfb_share": 100.0 * (x1 - x0) / hz / wall if xvfb else None,
    }


def main():
    args = [a for a in sys.argv[1:] if a != "--load"]
    load = "--load" in sys.argv[1:]
    build = args[0] if args else "build"
    bin_dir = os.path.join(build, "bin")
    hogs = None
    if load:
        hogs = subprocess.Popen(["stress-ng", "--cpu", "2", "--timeout", "600s", "--quiet"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(1)  # the hogs at work before the first show
        print("with two CPU hogs (stress-ng --cpu 2) beside every show")
    failed = False
    runs = (("headless, speed 0", 0, False), ("headless, speed 50", 50, False))
    if not load:
        runs += (("window under Xvfb, speed 0", 0, True),)
    try:
        for name, speed, window in runs:
            r = run(bin_dir, speed, window)
            if r is None:
                print(f"{name}: skipped (no Xvfb)")
                continue
            print(f"{name}: {r['frames']}/{FRAMES} frames, {r['lost']} latched pictures lost; frame to frame "
                  f"median {r['median_ms']:.3f} ms (schedule {r['expected_ms']:.3f}), min {r['min_ms']:.3f}, "
                  f"max {r['max_ms']:.3f}, {r['off_schedule']} gaps more than 1 ms off; wall {r['wall_s']:.2f} s; "
                  f"CPU celshow {r['celshow_cpu_s']:.3f} s + device {r['device_cpu_s']:.3f} s "
                  f"= {r['share']:.2f}% of a core"
                  + (f"; Xvfb {r['xvfb_share']:.1f}%" if r["xvfb_share"] is not None else ""))
            # The window's figures are for the record: under Xvfb every picture is
            # drawn by a software GL on this machine's cores.
            if not window and (r["frames"] != FRAMES or r["lost"] != 0):
                failed = True
            if not window and not load and abs(r["median_ms"] - r["expected_ms"]) > 1.0:
                failed = True
            if not window and not load and speed == 0 and r["share"] >= 5.0:
                failed = True
        r = run(bin_dir, 0, False, record_screens=False)
        print(f"headless without recording, speed 0: wall {r['wall_s']:.2f} s; CPU celshow "
              f"{r['celshow_cpu_s']:.3f} s + device {r['device_cpu_s']:.3f} s = {r['share']:.2f}% of a core")
        if not load and r["share"] >= 5.0:
            failed = True
    finally:
        if hogs:
            os.killpg(hogs.pid, signal.SIGTERM)
            hogs.wait(10)
    sys.exit(1 if failed else 0)


main()
