#!/usr/bin/python3
"""The studio measured in headless Chromium, against the native celpress.

The same 100 cells of 320x200 (made by Pillow: BMP, then PNG) are compiled by
build/bin/celpress and by the studio page (opened from disk; from picking the
files to the show playing: reading them, the browser's PNG decoding, a fresh
instance of the compiler, the compile and the start of the show). Median wall
time of three runs each; the studio's result is checked to be celpress's file.

Then the GIF of that show at speed 100: celexport against the studio's Save
GIF (celexport's writer in WebAssembly, output('gif')), the bytes checked to
be the same, and the size of the page gzipped.

Then a phone's clip: 8 s of 1080x1920 at 30 frames a second with sound
(H.264 and AAC in MP4, made by ffmpeg), imported by celimport and by the
studio (from picking the file to the show made: the container read by
Mediabunny, the pictures decoded by the browser, the sound encoded, the
compile), back to back, one run each at a time; the frames, the pace and the
sound of both told.

Usage: bench/studio.py [BUILD_DIR] [--clip]   (default: build; --clip: only the clip)
"""
import base64
import gzip
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ONLY_CLIP = "--clip" in sys.argv
if ONLY_CLIP:
    sys.argv.remove("--clip")
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
sys.argv[1:] = [BUILD]  # the test module takes the build folder from the command line
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
import browser  # noqa: E402
import shows  # noqa: E402
import studio_test  # noqa: E402
PAGE = os.path.join(BUILD, "web", "celstudio.html")
RUNS = 3
CELLS = 100


def native(folder):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run([os.path.join(BUILD, "bin", "celpress"), "CELL*.*", "REAL.ANM"], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    with open(os.path.join(folder, "REAL.ANM"), "rb") as f:
        return statistics.median(times), f.read()


def studio(paths, expected):
    times = []
    for _ in range(RUNS):
        b = browser.Browser()
        try:
            b.open("file://" + PAGE + "?clock=manual")
            b.eval("celstudio.ready.then(() => true)", await_promise=True)
            # celpress's grey, so that the file is celpress's
            b.eval("celstudio.options({grey: 'max'})", await_promise=True)
            document = b.send("DOM.getDocument")["root"]["nodeId"]
            picker = b.send("DOM.querySelector", nodeId=document, selector="#cells")["nodeId"]
            b.eval("window.compiled = celstudio.next(); true")
            start = time.perf_counter()
            b.send("DOM.setFileInputFiles", nodeId=picker, files=paths)
            state = b.eval("window.compiled", await_promise=True)
            times.append(time.perf_counter() - start)
            assert state["status"] == "ready", state
            # celpress's file, then the block of the show's facts
            ours = base64.b64decode(b.eval("celstudio.output()", await_promise=True))
            assert shows.split_facts(ours)[0] == expected, "not celpress's file"
        finally:
            b.close()
    return statistics.median(times)


def gif(paths, folder):
    """The median times of celexport and of the studio writing the show's GIF at speed 100."""
    show = os.path.join(folder, "REAL.ANM")
    out = os.path.join(folder, "REAL.GIF")
    native_times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run([os.path.join(BUILD, "bin", "celexport"), "-y", "-q", "--speed", "100", show, out], check=True)
        native_times.append(time.perf_counter() - start)
    with open(out, "rb") as f:
        expected = f.read()
    b = browser.Browser()
    try:
        b.open("file://" + PAGE + "?clock=manual")
        b.eval("celstudio.ready.then(() => true)", await_promise=True)
        b.eval("celstudio.options({grey: 'max', speed: 100})", await_promise=True)
        document = b.send("DOM.getDocument")["root"]["nodeId"]
        picker = b.send("DOM.querySelector", nodeId=document, selector="#cells")["nodeId"]
        b.eval("window.compiled = celstudio.next(); true")
        b.send("DOM.setFileInputFiles", nodeId=picker, files=paths)
        assert b.eval("window.compiled", await_promise=True)["status"] == "ready"
        page_times = []
        for _ in range(RUNS):
            start = time.perf_counter()
            ours = base64.b64decode(b.eval("celstudio.output('gif')", await_promise=True))
            page_times.append(time.perf_counter() - start)
            assert ours == expected, "not celexport's GIF"
    finally:
        b.close()
    return statistics.median(native_times), statistics.median(page_times), len(expected)


def clip():
    """celimport and the studio on the same 8 s portrait clip, back to back."""
    folder = tempfile.mkdtemp(prefix="celstudio-bench-")
    try:
        path = os.path.join(folder, "phone.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1080x1920:rate=30",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "8",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path], check=True)
        native_times, page_times = [], []
        for _ in range(RUNS):
            out = os.path.join(folder, "IMPORTED.ANM")
            start = time.perf_counter()
            said = subprocess.run([os.path.join(BUILD, "bin", "celimport"), "--quiet", "--overwrite", path, out],
                                  check=True, capture_output=True, text=True).stdout
            native_times.append(time.perf_counter() - start)
            with open(out, "rb") as f:
                real = f.read()
            b = browser.Browser()
            try:
                b.open("file://" + PAGE + "?clock=manual")
                b.eval("celstudio.ready.then(() => true)", await_promise=True)
                document = b.send("DOM.getDocument")["root"]["nodeId"]
                picker = b.send("DOM.querySelector", nodeId=document, selector="#cells")["nodeId"]
                b.eval("window.compiled = celstudio.next(); true")
                start = time.perf_counter()
                b.send("DOM.setFileInputFiles", nodeId=picker, files=[path])
                state = b.eval("window.compiled", await_promise=True)
                page_times.append(time.perf_counter() - start)
                assert state["status"] == "ready", state
            finally:
                b.close()
        frames = len(shows.play(real))
        sound = b"OPUS" in shows.split_facts(real)[1]
        print("  8 s 1080x1920 clip at 30 fps with sound, median of %d runs: celimport %.2f s (%d frames, %s, "
              "sound %s), the studio %.2f s (%d frames, %d ms a frame, sound %s, read by %s): %.1fx"
              % (RUNS, statistics.median(native_times), frames, said.strip().splitlines()[-1], sound,
                 statistics.median(page_times), state["frames"], state["speed"], state["sound"], state["reader"],
                 statistics.median(page_times) / statistics.median(native_times)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if ONLY_CLIP:
        clip()
        return
    print("celstudio against celpress, %d cells of 320x200, median of %d runs" % (CELLS, RUNS))
    for ext in ("BMP", "PNG"):
        folder = tempfile.mkdtemp(prefix="celstudio-bench-")
        try:
            paths = []
            for i in range(CELLS):
                path = os.path.join(folder, "CELL%03d.%s" % (i, ext))
                studio_test.save(studio_test.cell(i % 12), path)
                paths.append(path)
            ours_native, expected = native(folder)
            ours_page = studio(paths, expected)
            print("  %s: celpress %.0f ms, the studio %.0f ms (%.1fx)" %
                  (ext, ours_native * 1000, ours_page * 1000, ours_page / ours_native))
            if ext == "PNG":
                gif_native, gif_page, size = gif(paths, folder)
                print("  GIF at speed 100 (%d bytes, the same from both): celexport %.0f ms, the studio %.0f ms (%.1fx)"
                      % (size, gif_native * 1000, gif_page * 1000, gif_page / gif_native))
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    clip()


if __name__ == "__main__":
    main()
    with open(PAGE, "rb") as f:
        page = f.read()
    print("  the page: %d bytes, %d gzipped" % (len(page), len(gzip.compress(page, 9))))
