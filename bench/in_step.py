#!/usr/bin/python3
"""Pictures in step with their sound, under load and after a stall.

The flash-and-beep clip (SECONDS long, made by ffmpeg: 70.086 / 7 pictures a
second, a white picture and a 1 kHz beep every tenth), imported by celimport
with its sound, is played by celshow at its stored pace against a headless
device that records in real time (index.tsv and sound.wav), three times:

  idle     nothing else of ours runs (the machine's own load is printed)
  load     beside stress-ng --cpu 3
  stall    celshow stopped (SIGSTOP) at 10.3 s for 0.5 s, then continued (SIGCONT)

For each run it pairs every flash picture of the recording with the nearest
beep of sound.wav and prints the worst offset (picture time less beep time,
positive when the picture is late), the flashes further off than one retrace
period + 5 ms, and for the stall the worst from 2 s after it on.

Usage: bench/in_step.py [BUILD_DIR] [SECONDS]   (default: build 30). Run it
with two builds to compare (before and after a change).
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

PERIOD_MS = 1000.0 / 70.086
GOAL_MS = PERIOD_MS + 5
STALL_AT_S = 10.3
STALL_S = 0.5


def clip_and_show(bin_dir, work, seconds):
    clip = os.path.join(work, "clip.mp4")
    rate = "35043/3500"
    flash = f"lt(mod(t*{rate},10),0.5)"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c=black:s=640x480:r={rate}:d={seconds},format=yuv420p,"
                    "geq=lum='if(eq(mod(N,10),0),235,16)':cb=128:cr=128",
                    "-f", "lavfi", "-i",
                    f"aevalsrc='if({flash},0.5*sin(2*PI*1000*t),0)|if({flash},0.5*sin(2*PI*1000*t),0)'"
                    f":s=48000:d={seconds}",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", clip], check=True)
    show = os.path.join(work, "show.anm")
    out = subprocess.run([os.path.join(bin_dir, "celimport"), "-q", "-y", clip, show], check=True,
                         capture_output=True, text=True).stdout
    return show, out.split()[-1]  # the play line's speed: the show's pace


def flashes(record):
    """The ms of the recording at which the screen turned white (top left pixel)."""
    found, white = [], False
    with open(os.path.join(record, "index.tsv")) as f:
        for line in f:
            _, ms, mode, name = line.split()
            if mode != "13":
                continue
            with open(os.path.join(record, name), "rb") as p:
                data = p.read()
            # P6, width, height, 255, then RGB: the first pixel is the last 64000 * 3 bytes' first
            now = data[len(data) - 320 * 200 * 3] > 128
            if now and not white:
                found.append(float(ms))
            white = now
    return found


def beeps(record):
    """The ms at which each beep begins: the first sample above a quarter of
    the loudest after at least 0.3 s below it."""
    path = os.path.join(record, "sound.wav")
    if not os.path.exists(path):
        return []
    with wave.open(path) as w:
        rate, channels, n = w.getframerate(), w.getnchannels(), w.getnframes()
        raw = w.readframes(n)
    left = struct.unpack(f"<{len(raw) // 2}h", raw)[::channels]
    loud = max((abs(s) for s in left), default=0)
    if loud == 0:
        return []
    limit, quiet_needed = loud / 4, int(0.3 * rate)
    found, quiet = [], quiet_needed
    for i, s in enumerate(left):
        if abs(s) > limit:
            if quiet >= quiet_needed:
                found.append(i * 1000.0 / rate)
            quiet = 0
        else:
            quiet += 1
    return found


def play(bin_dir, work, show, speed, name, load=False, stall=False):
    runtime = os.path.join(work, "run-" + name)
    os.mkdir(runtime, 0o700)
    record = os.path.join(work, "rec-" + name)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    display = os.path.join(bin_dir, "celdisplay")
    device = subprocess.Popen([display, "--headless", "--record", record], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for _ in range(500):
        if subprocess.run([display, "--status"], env=env, capture_output=True).returncode == 0:
            break
        time.sleep(0.01)
    hogs = None
    if load:
        hogs = subprocess.Popen(["stress-ng", "--cpu", "3", "--timeout", "600s", "--quiet"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(1)  # the hogs at work before the show
    load_before = open("/proc/loadavg").read().split()[0]
    start = time.monotonic()
    celshow = subprocess.Popen([os.path.join(bin_dir, "celshow"), show, speed, "1"], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stall:
        time.sleep(max(0.0, start + STALL_AT_S - time.monotonic()))
        celshow.send_signal(signal.SIGSTOP)
        time.sleep(STALL_S)
        celshow.send_signal(signal.SIGCONT)
    celshow.wait()
    if hogs:
        os.killpg(hogs.pid, signal.SIGTERM)
        hogs.wait()
    subprocess.run([display, "--stop"], env=env, capture_output=True)
    said = device.communicate()[1]
    f, b = flashes(record), beeps(record)
    shutil.rmtree(record)
    # each flash against its beep, in the beeps' time from the first one: in
    # order when every flash was shown, else the last beep before the flash
    # (a picture is never early by more than a period)
    pairs = []
    for k, t in enumerate(f):
        if len(f) == len(b):
            own = b[k]
        else:
            own = max((x for x in b if x <= t + PERIOD_MS), default=float("nan"))
        pairs.append((own - b[0] if b else float("nan"), t - own))
    return {"flashes": len(f), "beeps": len(b), "pairs": pairs, "load": load_before,
            "said": [line for line in said.splitlines() if "behind" in line]}


def report(name, r, after_s=None):
    pairs = r["pairs"] if after_s is None else [p for p in r["pairs"] if p[0] >= after_s * 1000]
    worst = max(pairs, key=lambda p: abs(p[1])) if pairs else (float("nan"), float("nan"))
    off = sum(1 for _, o in pairs if abs(o) > GOAL_MS)
    scope = "all flashes" if after_s is None else f"flashes from {after_s:.1f} s on"
    print(f"{name:6} {scope:22} {len(pairs):3} flashes ({r['beeps']} beeps), worst {worst[1]:+8.1f} ms "
          f"(at {worst[0] / 1000:5.1f} s), {off} beyond {GOAL_MS:.1f} ms; load {r['load']}")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    bin_dir = os.path.join(build, "bin")
    for tool in ("ffmpeg", "stress-ng"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is missing (scripts/setup installs it)")
    work = tempfile.mkdtemp(prefix="celinstep-")
    try:
        show, speed = clip_and_show(bin_dir, work, seconds)
        print(f"{build}: a {seconds} s show at speed {speed}; goal: every flash within {GOAL_MS:.1f} ms of its beep")
        report("idle", play(bin_dir, work, show, speed, "idle"))
        report("load", play(bin_dir, work, show, speed, "load", load=True))
        r = play(bin_dir, work, show, speed, "stall", stall=True)
        report("stall", r)
        report("stall", r, STALL_AT_S + STALL_S + 2)
        for line in r["said"]:
            print("        device:", line)
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
