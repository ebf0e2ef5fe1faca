#!/usr/bin/python3
"""Exactness of the virtual clock: the same hand-built shows, recorded on the
virtual clock RUNS times in a row (default 20), must give identical recordings,
picture for picture and time for time, however loaded the machine is.

The shows: two frames with a run and a word; a damaged record in the third
frame played twice; a show that waits for keys given in advance (--key-at); a
segmented show (FIRST, NEXT, LAST) on one clock; and 200 frames at speed 30.

Usage: bench/virtual_repeat.py [BUILD_DIR] [RUNS] [--load]   (default: build, 20).
With --load, two CPU hogs (stress-ng --cpu 2) run beside it. Prints the real
time each round took and exits 1 when any round differs from the first.
"""
import hashlib
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time


def tag(t):
    return struct.pack("<H", t)


def pattern(seed):
    return bytes(((i * 7 + seed * 13 + i // 320 * 5) % 64) * 4 for i in range(64000))


def full(screen):
    return tag(0x4000) + screen


def word(pos, a, b):
    return tag(0x2000) + struct.pack("<H", pos) + bytes([a, b])


def run_(pos, pairs):
    return tag(0x3000) + struct.pack("<HH", pos, len(pairs) // 2) + pairs


END_FRAME, END = tag(0x1000), tag(0x0000)


def two_frames(seed):
    return full(pattern(seed)) + END_FRAME + run_(320, bytes([252] * 8)) + word(500, 0, 128) + END_FRAME


def shows():
    many = full(pattern(2)) + END_FRAME
    for i in range(1, 200):
        many += word((i * 97) % 32000, 252, 0) + END_FRAME
    return [
        ("two_frames", [], [(two_frames(1) + END, ["20", "1"])]),
        ("damaged_twice", [], [(two_frames(1) + word(0, 4, 8) + tag(0x6000) + END_FRAME + END, ["20", "2"])]),
        ("keys_at", ["1000:32", "2000:0:72", "3000:27"], [(two_frames(7) + END, ["20"])]),
        ("segments", [], [(two_frames(5) + END, ["20", "FIRST"]), (word(5, 40, 44) + END_FRAME + END, ["20", "next"]),
                          (run_(15000, bytes([60] * 6)) + END_FRAME + END, ["20", "Last"])]),
        ("many_speed_30", [], [(many + END, ["30", "1"])]),
    ]


def record(bin_dir, work, name, keys, parts):
    runtime = os.path.join(work, "run-" + name)
    os.mkdir(runtime, 0o700)
    rec = os.path.join(work, "rec-" + name)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, DISPLAY="", WAYLAND_DISPLAY="")
    r, w = os.pipe()
    args = [os.path.join(bin_dir, "celdisplay"), "--headless", "--record", rec, "--virtual-clock",
            "--ready-fd", str(w)]
    for k in keys:
        args += ["--key-at", k]
    device = subprocess.Popen(args, env=env, pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    while os.read(r, 1):
        pass
    os.close(r)
    outs = []
    for i, (data, args) in enumerate(parts):
        anm = os.path.join(work, f"{name}-{i}.anm")
        with open(anm, "wb") as f:
            f.write(data)
        p = subprocess.run([os.path.join(bin_dir, "celshow"), anm] + args, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=600)
        outs.append((p.returncode, p.stdout))
    subprocess.run([os.path.join(bin_dir, "celdisplay"), "--stop"], env=env, capture_output=True)
    device.wait(60)
    digest = hashlib.sha256()
    with open(os.path.join(rec, "index.tsv"), "rb") as f:
        index = f.read()
    digest.update(index)
    for line in index.decode().splitlines():
        picture = line.split("\t")[3]
        if picture != "-":
            with open(os.path.join(rec, picture), "rb") as f:
                digest.update(f.read())
    digest.update(repr(outs).encode())
    shutil.rmtree(rec)
    shutil.rmtree(runtime)
    return digest.hexdigest(), len(index.splitlines())


def main():
    args = [a for a in sys.argv[1:] if a != "--load"]
    load = "--load" in sys.argv[1:]
    bin_dir = os.path.join(args[0] if args else "build", "bin")
    runs = int(args[1]) if len(args) > 1 else 20
    hogs = None
    if load:
        hogs = subprocess.Popen(["stress-ng", "--cpu", "2", "--timeout", "1800s", "--quiet"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        print("with two CPU hogs (stress-ng --cpu 2) beside it")
    work = tempfile.mkdtemp(prefix="celvirtual-")
    first = None
    differ = 0
    try:
        for n in range(runs):
            start = time.monotonic()
            got = {name: record(bin_dir, work, name, keys, parts) for name, keys, parts in shows()}
            took = time.monotonic() - start
            if first is None:
                first = got
                print("screens recorded: " + ", ".join(f"{k} {v[1]}" for k, v in got.items()))
            same = got == first
            differ += not same
            print(f"round {n + 1}: {'identical' if same else 'DIFFERS'} ({took:.2f} s real time)")
    finally:
        shutil.rmtree(work)
        if hogs:
            os.killpg(hogs.pid, signal.SIGTERM)
            hogs.wait(10)
    print(f"{runs - differ} of {runs} rounds identical to the first")
    sys.exit(1 if differ else 0)


main()
