#!/usr/bin/python3
"""The studio measured in headless Chromium, against the native celpress.

The same 100 cells of 320x200 (made by Pillow: BMP, then PNG) are compiled by
build/bin/celpress and by the studio page (opened from disk; from picking the
files to the show playing: reading them, the browser's PNG decoding, a fresh
instance of the compiler, the compile and the start of the show). Median wall
time of three runs each; the studio's result is checked to be celpress's file.

Usage: bench/studio.py [BUILD_DIR]   (default: build)
"""
import base64
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
sys.argv[1:] = [BUILD]  # the test module takes the build folder from the command line
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
import browser  # noqa: E402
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
            document = b.send("DOM.getDocument")["root"]["nodeId"]
            picker = b.send("DOM.querySelector", nodeId=document, selector="#cells")["nodeId"]
            b.eval("window.compiled = celstudio.next(); true")
            start = time.perf_counter()
            b.send("DOM.setFileInputFiles", nodeId=picker, files=paths)
            state = b.eval("window.compiled", await_promise=True)
            times.append(time.perf_counter() - start)
            assert state["status"] == "ready", state
            assert base64.b64decode(b.eval("celstudio.output()")) == expected, "not celpress's file"
        finally:
            b.close()
    return statistics.median(times)


def main():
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
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
