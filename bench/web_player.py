#!/usr/bin/python3
"""The browser player measured in headless Chromium.

1. The frame decoder in WebAssembly against the native decoder, on the same
   shows: bench/show_decode (one source, built natively and with em++) decodes
   every frame of a show many times with a retrace that never waits, and
   reports nanoseconds per frame. Median of five runs each.
2. The player's time a frame against the native time a frame: the page on
   its manual clock plays every frame of each show (decoding it, making its
   picture and putting what changed on the canvas), timed in the page; the
   native figure is the decoder and the same picture made natively
   (bench/show_decode ... draw). Median of five runs each.
3. The page's CPU while it plays at 70 Hz: the churning show at speed 0 (a
   frame every retrace) on the real clock for a while, the CPU time of all of
   Chromium's processes as a share of one core (the software GPU's process
   included), next to the same browser showing an empty page; for each way
   of drawing.

Shows: the bundled example (30 cells, a moving square), a ball rolling over a
gradient (bench/bench_shows.py), a churning show (nearly every pair changes,
in runs and single words), and whole screens only.

Usage: bench/web_player.py [BUILD_DIR]   (default: build). Exits 1 when the
WebAssembly decoder is more than 2x slower than the native one on a show.
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
import browser  # noqa: E402
import shows  # noqa: E402
sys.path.insert(0, HERE)
import bench_shows  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
RUNS = 5
# Plays the given number of frames on the page's manual clock, a retrace at a
# time (speed 0: a frame each); nanoseconds a frame, timed in the page. Where
# the page draws through WebGL, the time runs until the GPU has done every
# draw (finish): the GPU's work is counted as time the frames took, though
# here it is Chromium's software GPU, on a process of its own.
PAGE_FRAMES = """(() => {
  const gl = document.getElementById('screen').getContext('webgl2');
  const period = 14.268185, want = %d, f0 = celshow.state().frames;
  const t0 = performance.now();
  while (celshow.state().frames - f0 < want && celshow.state().status === 'playing') celshow.advance(period);
  if (gl) gl.finish();
  return (performance.now() - t0) * 1e6 / Math.max(1, celshow.state().frames - f0);
})()"""
# How the page draws: as it chooses (on a 2D canvas here, where headless
# Chromium has only a software GPU), and through WebGL 2 all the same.
DRAWS = (("as it chooses", ""), ("WebGL forced", "&draw=webgl"))
PLAY_SECONDS = 10


def churning(frames=100):
    out = bytearray(struct.pack("<H", 0x4000))
    out += bytes(((i * 7 + i // 320 * 13) % 64) * 4 for i in range(64000))
    out += struct.pack("<H", 0x1000)
    for k in range(1, frames):
        pos = k % 7
        while pos + 44 < 32000:
            out += struct.pack("<HHH", 0x3000, pos, 40) + bytes([(k * 4 + pos) % 256 & 0xFC]) * 80
            out += struct.pack("<HHH", 0x2000, pos + 42, 0x8080)
            pos += 44
        out += struct.pack("<H", 0x1000)
    return bytes(out + struct.pack("<H", 0))


def whole_screens(frames=30):
    out = bytearray()
    for k in range(frames):
        out += struct.pack("<H", 0x4000) + bytes(((i + k * 5) % 64) * 4 for i in range(64000))
        out += struct.pack("<H", 0x1000)
    return bytes(out + struct.pack("<H", 0))


def load():
    """The machine's load averages as /proc/loadavg gives them."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def tree_cpu_seconds(pid):
    """User and system CPU time of a process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append((int(entry), fields))
            except OSError:
                pass
    tick = os.sysconf("SC_CLK_TCK")
    total, todo = 0.0, [pid]
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    total += (int(fields[11]) + int(fields[12])) / tick
    while todo:
        for child, fields in children.get(todo.pop(), []):
            total += (int(fields[11]) + int(fields[12])) / tick
            todo.append(child)
    return total


def main():
    work = tempfile.mkdtemp(prefix="celweb-bench-")
    try:
        films = {"example": shows.bundled_example(BUILD, work), "ball": bench_shows.ball(140),
                 "churning": churning(), "whole screens": whole_screens()}
        folder = os.path.join(work, "site")
        os.mkdir(folder)
        browser.copy_player(BUILD, folder)
        for name in ("show_decode.js", "show_decode.wasm"):
            shutil.copy(os.path.join(BUILD, "bench", "web", name), folder)
        with open(os.path.join(folder, "decode.html"), "w") as f:
            f.write("<!DOCTYPE html><script src='show_decode.js'></script><script>\n"
                    "window.decode = async (url, passes) => {\n"
                    "  const m = await Module();\n"
                    "  const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());\n"
                    "  const p = m._malloc(bytes.length); m.HEAPU8.set(bytes, p);\n"
                    "  return m._DecodeShow(p, bytes.length, passes);\n"
                    "};\n</script>\n")
        for name, data in films.items():
            with open(os.path.join(folder, name.replace(" ", "_") + ".anm"), "wb") as f:
                f.write(data)
        server = browser.Server(folder)
        b = browser.Browser()
        failed = False
        try:
            print("frame decoder, ns per frame (median of %d runs)" % RUNS)
            print("| show | frames | native | WebAssembly | ratio |")
            print("|---|---|---|---|---|")
            b.open(server.url + "decode.html")
            for name, data in films.items():
                path = os.path.join(folder, name.replace(" ", "_") + ".anm")
                frames = shows_frames(data)
                passes = max(1, 20000 // frames)
                native = statistics.median(
                    float(subprocess.run([os.path.join(BUILD, "bench", "show_decode"), path, str(passes)],
                                         check=True, capture_output=True, text=True).stdout)
                    for _ in range(RUNS))
                wasm = statistics.median(
                    b.eval("decode(%r, %d)" % (os.path.basename(path), passes), await_promise=True)
                    for _ in range(RUNS))
                ratio = wasm / native
                failed |= ratio > 2
                print("| %s | %d | %.0f | %.0f | %.2f |" % (name, frames, native, wasm, ratio))

            print()
            print("player time a frame against native, ns (median of %d runs); load %s"
                  % (RUNS, load()))
            print("| show | frames | native decode + picture | %s |"
                  % " | ".join("page (%s) | ratio" % how for how, _ in DRAWS))
            print("|---|---|---|%s" % ("---|---|" * len(DRAWS)))
            for name, data in films.items():
                path = os.path.join(folder, name.replace(" ", "_") + ".anm")
                frames = shows_frames(data)
                passes = max(1, 2000 // frames)
                native = statistics.median(
                    float(subprocess.run([os.path.join(BUILD, "bench", "show_decode"), path, str(passes), "draw"],
                                         check=True, capture_output=True, text=True).stdout)
                    for _ in range(RUNS))
                cells = []
                for _, query in DRAWS:
                    page = []
                    for _ in range(RUNS):
                        b.open(server.url + "celshow.html?clock=manual&speed=0&repeat=%d&src=%s%s"
                               % (passes, os.path.basename(path), query))
                        b.eval("celshow.ready", await_promise=True)
                        page.append(b.eval(PAGE_FRAMES % (frames * passes)))
                    page = statistics.median(page)
                    cells.append("%.0f | %.2f" % (page, page / native))
                print("| %s | %d | %.0f | %s |" % (name, frames, native, " | ".join(cells)))

            # CPU of the whole browser while the page plays at 70 Hz, next to an empty page
            b.open("about:blank")
            time.sleep(2)
            idle0, t0 = tree_cpu_seconds(b.proc.pid), time.monotonic()
            time.sleep(PLAY_SECONDS)
            idle = (tree_cpu_seconds(b.proc.pid) - idle0) / (time.monotonic() - t0)
            print()
            for how, query in DRAWS:
                b.open(server.url + "celshow.html?src=churning.anm&speed=0&repeat=65535" + query)
                b.eval("celshow.ready", await_promise=True)
                time.sleep(2)
                f0 = b.eval("celshow.state().frames")
                cpu0, t0 = tree_cpu_seconds(b.proc.pid), time.monotonic()
                time.sleep(PLAY_SECONDS)
                cpu = (tree_cpu_seconds(b.proc.pid) - cpu0) / (time.monotonic() - t0)
                rate = (b.eval("celshow.state().frames") - f0) / (time.monotonic() - t0)
                print("page (%s) playing the churning show at speed 0: %.1f frames/s decoded, "
                      "Chromium %.1f%% of a core (empty page: %.1f%%); load %s"
                      % (how, rate, 100 * cpu, 100 * idle, load()))
        finally:
            b.close()
            server.close()
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def shows_frames(data):
    """Frames of a show, by walking its records."""
    p, n = 0, 0
    while p + 2 <= len(data):
        t, = struct.unpack_from("<H", data, p)
        if t == 0x1000:
            n += 1
            p += 2
        elif t == 0x2000:
            p += 6
        elif t == 0x3000:
            p += 6 + 2 * struct.unpack_from("<H", data, p + 4)[0]
        elif t == 0x4000:
            p += 64002
        elif t == 0x5000:
            p += 770
        else:
            break
    return n


if __name__ == "__main__":
    sys.exit(main())
