"""The studio (BUILD/web/celstudio.html) in headless Chromium, opened from
disk: pictures made by Pillow when the test runs are given to the page, and
what it makes is compared with what the real celpress makes of the same
files, byte for byte.

    studio_test.py BUILD_DIR [unittest arguments]
"""

import base64
import gzip
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import shows  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build"
PAGE = os.path.join(BUILD, "web", "celstudio.html")
CELPRESS = os.path.join(BUILD, "bin", "celpress")
CELIMPORT = os.path.join(BUILD, "bin", "celimport")
CELEXPORT = os.path.join(BUILD, "bin", "celexport")
CELEDIT = os.path.join(BUILD, "bin", "celedit")
SCREEN = 320 * 200
# A colour clip's pictures in the studio against celimport's, in red, green
# and blue. On testsrc2 in VP9 at 4:4:4 they agree at 38.5 dB (the grey shows
# of the clip at 46 dB): each side decodes and scales its own way and then
# chooses its palettes from what it got, so the registers differ by a level
# or two here and there. A channel swapped, a palette lost or a frame out of
# step is far below this.
COLOUR_DB = 35


def cell(i, size=(320, 200)):
    """A colourful picture that moves with i: bands, a disc and a box."""
    w, h = size
    im = Image.new("RGB", size, (20 + 7 * i, 40, 90))
    d = ImageDraw.Draw(im)
    for band in range(8):
        d.rectangle([band * w // 8, 0, (band + 1) * w // 8 - 1, h // 5],
                    fill=((band * 37 + i * 11) % 256, (band * 53) % 256, (200 - band * 20) % 256))
    d.ellipse([10 + 23 * i, 60, 70 + 23 * i, 120], fill=(250, 200 - 10 * i, 30))
    d.rectangle([w - 60 - 9 * i, h - 50, w - 20 - 9 * i, h - 10], fill=(90, 255, 120))
    d.line([0, h - 1, w - 1, 0], fill=(255, 255, 255), width=1 + i % 3)
    return im


def drifting(i):
    """A picture whose left half brightens by 8 grey levels a cell (left out
    by a difference minimum of 8) and whose right half by 12 (kept)."""
    im = Image.new("RGB", (320, 200), (0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rectangle([0, 0, 159, 199], fill=(40 + 8 * i, 10, 10))
    d.rectangle([160, 0, 319, 199], fill=(10, 40 + 12 * i, 10))
    d.ellipse([20 * i, 80, 20 * i + 40, 120], fill=(200, 200, 255))
    return im


def save(im, path):
    """The picture in the format of the path's extension, as celpress takes it."""
    ext = os.path.splitext(path)[1].upper()
    if ext == ".GIF":
        im.convert("P", palette=Image.ADAPTIVE, colors=256).save(path, "GIF", interlace=False)
    elif ext == ".TGA":
        im.save(path, "TGA", compression=None)
    else:
        im.save(path, ext[1:].replace("JPG", "JPEG"))


def celpress(folder, *options):
    """The real celpress on every CELL* picture of the folder; the file it writes."""
    subprocess.run([CELPRESS, *options, "CELL*.*", "REAL.ANM"], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "REAL.ANM"), "rb") as f:
        return f.read()


def celimport(folder, inputs, *options, colour=False):
    """The real celimport on the inputs with its defaults for a grey show of
    the luminance (the studio's grey choice), or with its defaults (colour
    from a colour source) when colour is true; its show, and the speed of the
    play line it prints."""
    out = os.path.join(folder, "IMPORTED.ANM")
    # --overwrite: a test may import more than once into its folder
    grey = [] if colour or any(o.startswith("--grey") for o in options) else ["--grey", "luma"]
    said = subprocess.run([CELIMPORT, "--quiet", "--overwrite", *grey, *options, *inputs, out], check=True,
                          capture_output=True, text=True).stdout
    speed = int(re.search(r"^celshow \S+ (\d+)$", said, re.M).group(1))
    with open(out, "rb") as f:
        return f.read(), speed


def celedit(folder, anm, *options):
    """The real celedit with the options on the show given; the show it writes."""
    made, out = os.path.join(folder, "MADE.ANM"), os.path.join(folder, "EDITED.ANM")
    with open(made, "wb") as f:
        f.write(anm)
    subprocess.run([CELEDIT, "-q", "-y", *options, made, out], check=True, stdout=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def psnr(a, b):
    """The peak signal-to-noise ratio of two grey screens (or of two pictures
    of red, green and blue bytes), in dB."""
    noise = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
    return float("inf") if noise == 0 else 10 * math.log10(255 ** 2 / noise)


def photo(size=(400, 300)):
    """A colour photo: a red disc on a dark blue background."""
    w, h = size
    im = Image.new("RGB", size, (30, 60, 140))
    ImageDraw.Draw(im).ellipse([w // 4, h // 4, 3 * w // 4, 3 * h // 4], fill=(230, 20, 20))
    return im


def shown(frame):
    """A frame of shows.play as the screen shows it: red, green and blue bytes."""
    return shows.rgb(*frame)


def palettes(anm):
    """The colour registers of each palette record of a show, in order."""
    found = []
    for screen, dac in shows.play(anm):
        if not found or dac != found[-1]:
            found.append(dac)
    return [] if found == [shows.GREY_DAC] else found


def coloured_entries(dac):
    """The entries of a DAC whose red, green and blue are more than two levels apart."""
    return sum(1 for i in range(0, 768, 3) if max(dac[i:i + 3]) - min(dac[i:i + 3]) > 2)


def unstamped(ogg):
    """An Ogg stream with each page's serial number and checksum zeroed."""
    out, p = bytearray(ogg), 0
    while p + 27 <= len(out) and out[p:p + 4] == b"OggS":
        out[p + 14:p + 18] = out[p + 22:p + 26] = bytes(4)
        segments = out[p + 26]
        p += 27 + segments + sum(out[p + 27:p + 27 + segments])
    assert p == len(out), "not a whole Ogg stream"
    return bytes(out)


def first_frame(anm):
    """The grey bytes of the first frame: the whole screen after its tag."""
    assert anm[:2] == shows.tag(0x4000)
    return anm[2:2 + SCREEN]


class StudioPage(unittest.TestCase):
    """The studio opened from disk in a fresh browser, on the player's manual clock."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="celstudio-")
        self.browser = browser.Browser()
        self.browser.send("Network.enable")
        self.browser.open("file://" + PAGE + "?clock=manual")
        self.browser.eval("celstudio.ready.then(() => true)", await_promise=True)

    def tearDown(self):
        self.browser.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def pictures(self, named):
        """Writes {name: picture} into the test's folder; their paths."""
        paths = []
        for name, im in named.items():
            path = os.path.join(self.dir, name)
            if isinstance(im, bytes):
                with open(path, "wb") as f:
                    f.write(im)
            else:
                save(im, path)
            paths.append(path)
        return paths

    def give(self, paths):
        """Picks the files in the page's picture input; the state once they are compiled."""
        b = self.browser
        self.browser.eval("window.compiled = celstudio.next(); true")
        document = b.send("DOM.getDocument")["root"]["nodeId"]
        picker = b.send("DOM.querySelector", nodeId=document, selector="#cells")["nodeId"]
        b.send("DOM.setFileInputFiles", nodeId=picker, files=paths)
        return b.eval("window.compiled", await_promise=True)

    def options(self, **options):
        return self.browser.eval("celstudio.options(%s)" % json.dumps(options), await_promise=True)

    def output(self, kind="anm"):
        return base64.b64decode(self.browser.eval("celstudio.output(%s)" % json.dumps(kind), await_promise=True))

    def frames(self):
        """The show made last, up to and with its end record, after checking
        that the block of its facts follows; the chunks of that block."""
        frames, chunks = shows.split_facts(self.output())
        self.assertIsNotNone(chunks, "no block of facts after the end record")
        return frames, chunks


class Studio(StudioPage):
    def test_cells_in_five_formats_given_backwards_compile_to_celpress_bytes(self):
        formats = ["BMP", "PNG", "GIF", "PCX", "TGA"]
        self.options(grey="max")
        paths = self.pictures({"CELL%02d.%s" % (i, formats[i % 5]): cell(i) for i in range(10)})
        state = self.give(list(reversed(paths)))
        self.assertEqual((state["status"], state["cells"]), ("ready", 10), state["message"])
        real = celpress(self.dir)
        frames, chunks = self.frames()
        self.assertEqual(state["bytes"], len(self.output()))
        self.assertTrue(frames == real, "the page's frames differ from celpress's file")
        # after them the pace of pictures given one by one, and the pictures
        self.assertEqual(chunks[b"PACE"], struct.pack("<I", 1000))
        self.assertEqual(chunks[b"SRC "], struct.pack("<II", 0, 10) + b"CELL00.BMP")
        # the list shows the cells in the order they were compiled in
        names = self.browser.eval("[...document.querySelectorAll('#cell-list li')].map((li) => li.firstChild.textContent)")
        self.assertEqual(names, sorted(os.path.basename(p) for p in paths))

    def test_pictures_dropped_on_the_page_are_cells_not_a_show_for_the_player(self):
        self.options(grey="max")
        paths = self.pictures({"CELL%d.%s" % (i, ["BMP", "PNG", "PCX"][i]): cell(i) for i in range(3)})
        files = {os.path.basename(p): base64.b64encode(open(p, "rb").read()).decode() for p in reversed(paths)}
        self.browser.eval("window.compiled = celstudio.next(); true")
        self.browser.eval("(() => { const dt = new DataTransfer();"
                          " for (const [name, data] of Object.entries(%s))"
                          "   dt.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));"
                          " document.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, cancelable: true}));"
                          " return true; })()" % json.dumps(files))
        state = self.browser.eval("window.compiled", await_promise=True)
        self.assertEqual((state["status"], state["cells"]), ("ready", 3), state["message"])
        self.assertTrue(self.frames()[0] == celpress(self.dir))
        caption = self.browser.eval("document.getElementById('caption').textContent")
        self.assertTrue(caption.startswith("ANIMFILE.ANM"), caption)
        # a script's file may be named what no file on a disk is: its last part names the cell
        self.browser.eval("document.getElementById('clear').click()")
        self.browser.eval("window.compiled = celstudio.next(); true")
        self.browser.eval("(() => { const dt = new DataTransfer();"
                          " dt.items.add(new File([Uint8Array.from(atob(%s), (c) => c.charCodeAt(0))], '../CELL0.BMP'));"
                          " document.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, cancelable: true}));"
                          " return true; })()" % json.dumps(files["CELL0.BMP"]))
        state = self.browser.eval("window.compiled", await_promise=True)
        self.assertEqual((state["status"], state["cells"]), ("ready", 1), state["message"])
        self.assertEqual(self.browser.eval("document.querySelector('#cell-list li').firstChild.textContent"),
                         "CELL0.BMP")

    def test_jpeg_cells_come_within_the_decoders_rounding_of_celpress(self):
        self.options(grey="max")
        paths = self.pictures({"CELL%d.JPG" % i: cell(i) for i in range(3)})
        state = self.give(paths)
        self.assertEqual((state["status"], state["cells"]), ("ready", 3), state["message"])
        ours, real = shows.play(self.output()), shows.play(celpress(self.dir))
        self.assertEqual(len(ours), len(real))
        for k, ((a, _), (b, _)) in enumerate(zip(ours, real)):
            self.assertLessEqual(max(abs(x - y) for x, y in zip(a, b)), 8, "frame %d" % (k + 1))

    def test_ping_pong_and_a_difference_minimum_as_celpress_options(self):
        state = self.options(pingpong=True, diff=8, grey="max")
        self.assertEqual(state["status"], "empty")
        paths = self.pictures({"CELL%d.%s" % (i, ["PNG", "BMP"][i % 2]): drifting(i) for i in range(6)})
        state = self.give(paths)
        self.assertEqual((state["status"], state["cells"]), ("ready", 11), state["message"])
        frames, chunks = self.frames()
        self.assertTrue(frames == celpress(self.dir, "/P", "/D8"), "differs from celpress /P /D8")
        # the pictures given, not the frames of the way back
        self.assertEqual(chunks[b"SRC "][4:8], struct.pack("<I", 6))
        # the options change the show at once: without them it is celpress's plain file
        state = self.options(pingpong=False, diff=0)
        self.assertEqual((state["status"], state["cells"]), ("ready", 6))
        self.assertTrue(self.frames()[0] == celpress(self.dir), "differs from plain celpress")

    def test_a_picture_of_another_size_is_fitted_to_the_4_3_screen(self):
        paths = self.pictures({"WIDE.PNG": Image.new("RGB", (1280, 720), (255, 255, 255))})
        state = self.options(fit="fit")
        state = self.give(paths)
        self.assertEqual(state["status"], "ready", state["message"])
        rows = first_frame(self.output())
        black = [y for y in range(200) if not any(rows[y * 320:(y + 1) * 320])]
        self.assertLessEqual(abs(len(black) - 50), 5, "black rows: %d" % len(black))
        # as much above as below
        above = len([y for y in black if y < 100])
        self.assertLessEqual(abs(above - len(black) / 2), 1)
        self.assertEqual(rows[100 * 320 + 160], 252)
        for how in ("fill", "stretch"):
            state = self.options(fit=how)
            self.assertEqual(state["status"], "ready", how)
            self.assertEqual(set(first_frame(self.output())), {252}, how)
        # a portrait picture (3:4) fitted: 180 columns of the 320, bars left and right
        self.browser.eval("document.getElementById('clear').click()")
        self.options(fit="fit")
        state = self.give(self.pictures({"TALL.PNG": Image.new("RGB", (600, 800), (255, 255, 255))}))
        self.assertEqual(state["status"], "ready", state["message"])
        rows = first_frame(self.output())
        lit = [x for x in range(320) if rows[100 * 320 + x]]
        self.assertLessEqual(abs(len(lit) - 180), 5, "lit columns: %d" % len(lit))
        self.assertLessEqual(abs(lit[0] - (319 - lit[-1])), 1)

    def test_a_broken_or_refused_cell_is_named_and_the_show_before_stays(self):
        paths = self.pictures({"CELL1.PNG": cell(1), "CELL2.PNG": cell(2)})
        state = self.give(paths)
        self.assertEqual(state["status"], "ready")
        before = self.output()
        cases = {"BROKEN.PNG": b"a letter, not a picture\n" * 40,
                 "PACKED.TGA": None}
        cell(3).save(os.path.join(self.dir, "PACKED.TGA"), "TGA", compression="tga_rle")
        for name, data in cases.items():
            path = os.path.join(self.dir, name)
            if data is not None:
                with open(path, "wb") as f:
                    f.write(data)
            # celpress's own words for the file, from its box
            alone = os.path.join(self.dir, name.split(".")[0])
            os.mkdir(alone)
            shutil.copy(path, alone)
            said = subprocess.run([CELPRESS, name], cwd=alone, capture_output=True, text=True).stdout
            box = re.search(r"FATAL ERROR \[\d+\]:  .*?(?= *\u2588)", said).group(0)
            state = self.give([path])
            self.assertEqual(state["status"], "error", name)
            self.assertIn(name, state["message"])
            self.assertIn(box, state["message"])
            # what was made before is still there, and still plays
            self.assertEqual((state["cells"], state["bytes"]), (2, len(before)), name)
            self.assertTrue(self.output() == before, name)
            self.assertIn(name, self.browser.eval("document.getElementById('studio-status').textContent"))
            # leaving the cell out compiles the rest again
            self.browser.eval("window.compiled = celstudio.next(); true")
            self.browser.eval("[...document.querySelectorAll('#cell-list li')]"
                              ".find((li) => li.firstChild.textContent === %r).querySelector('button').click()" % name)
            state = self.browser.eval("window.compiled", await_promise=True)
            self.assertEqual(state["status"], "ready", name)
            self.assertTrue(self.output() == before, name)

    def test_the_show_plays_at_once_and_the_page_fetches_nothing(self):
        pictures = {"CELL%d.PNG" % i: cell(i) for i in range(4)}
        state = self.give(self.pictures(pictures))
        self.assertEqual(state["status"], "ready")
        anm = self.output()
        frames = shows.play(anm)
        self.assertEqual(len(frames), 4)
        player = self.browser.eval("celshow.state()")
        self.assertEqual((player["status"], player["pass"], player["frame"], player["video"]),
                         ("playing", 1, 1, 0x13))
        self.assertTrue(self.browser.canvas_pixels() == shows.rgb(*frames[0]), "frame 1 on the canvas")
        # pictures given one by one show a second each, as celimport shows them
        self.assertEqual(state["speed"], 1000)
        # at the show's stored pace, a second a picture: 71 retrace periods, the third frame at 2026 ms
        times = shows.draw_times(4, 1000)
        player = self.browser.eval("celshow.advance(%r)" % ((times[2] - 10**6) / 1e6))
        self.assertEqual(player["frame"], 2)
        # the player's own keys: at the end of the pass it waits, and Esc ends the show
        player = self.browser.eval("celshow.advance(%r)" % ((times[3] + 2 * 10**9 - times[2]) / 1e6))
        self.assertEqual((player["status"], player["frame"]), ("key", 4))
        self.assertTrue(self.browser.canvas_pixels() == shows.rgb(*frames[3]), "frame 4 on the canvas")
        self.browser.key("Escape", "Escape", 27)
        self.assertEqual(self.browser.eval("celshow.state()")["status"], "ended")
        requests = [e["params"]["request"]["url"] for e in self.browser.events
                    if e.get("method") == "Network.requestWillBeSent"]
        self.assertTrue(requests)
        for url in requests:
            self.assertRegex(url, r"^(file:|data:|blob:)", "a request off the page")

    def test_the_saved_page_is_the_one_celexport_writes(self):
        state = self.give(self.pictures({"CELL%d.BMP" % i: cell(i) for i in range(3)}))
        self.assertEqual(state["status"], "ready")
        state = self.options(speed=40, repeat=2)
        self.assertEqual(self.browser.eval("celshow.state()")["mode"], "counting")
        show = os.path.join(self.dir, "ANIMFILE.ANM")
        with open(show, "wb") as f:
            f.write(self.output())
        out = os.path.join(self.dir, "show.html")
        subprocess.run([os.path.join(BUILD, "bin", "celexport"), "--speed", "40", "--repeat", "2", show, out],
                       check=True)
        with open(out, "rb") as f:
            exported = f.read()
        page = base64.b64decode(self.browser.eval("celstudio.page()", await_promise=True))
        self.assertTrue(page == exported, "the studio's page differs from celexport's")
        # with no speed typed the show stores the pace of pictures, and the page plays at the stored pace
        state = self.options(speed=None)
        self.assertEqual(self.frames()[1][b"PACE"], struct.pack("<I", 1000))
        with open(show, "wb") as f:
            f.write(self.output())
        subprocess.run([os.path.join(BUILD, "bin", "celexport"), "-y", "--repeat", "2", show, out], check=True)
        with open(out, "rb") as f:
            exported = f.read()
        self.assertIn(b"speed: null", exported)
        page = base64.b64decode(self.browser.eval("celstudio.page()", await_promise=True))
        self.assertTrue(page == exported, "the studio's page differs from celexport's without --speed")

    def test_the_gif_is_the_one_celexport_writes(self):
        state = self.give(self.pictures({"CELL%d.PNG" % i: cell(i) for i in range(6)}))
        self.assertEqual((state["status"], state["cells"]), ("ready", 6), state["message"])
        show = os.path.join(self.dir, "ANIMFILE.ANM")
        out = os.path.join(self.dir, "show.gif")
        # the speed asked for, then one under 20 ms (sampled at 50 a second) played twice
        for speed, repeat in ((100, None), (10, 2)):
            with self.subTest(speed=speed, repeat=repeat):
                self.options(speed=speed, repeat=repeat)
                with open(show, "wb") as f:
                    f.write(self.output())
                again = ["--repeat", str(repeat)] if repeat else []
                subprocess.run([CELEXPORT, "-y", "--speed", str(speed), *again, show, out], check=True)
                with open(out, "rb") as f:
                    exported = f.read()
                ours = self.output("gif")
                self.assertEqual(ours[:6], b"GIF89a")
                self.assertTrue(ours == exported, "the studio's GIF (%d bytes) differs from celexport's (%d)" %
                                (len(ours), len(exported)))
        # Pillow reads it back: the six cells at 4:3 (320x240), each the time asked for
        self.options(speed=100, repeat=None)
        with open(out, "wb") as f:
            f.write(self.output("gif"))
        with Image.open(out) as im:
            self.assertEqual((im.n_frames, im.size), (6, (320, 240)))

    def test_colour_cells_are_celimports_colour_show_and_grey_cells_its_greys(self):
        paths = self.pictures({"CELL%d.PNG" % i: cell(i) for i in range(6)})
        state = self.give(paths)
        self.assertEqual((state["status"], state["cells"], state["colour"]), ("ready", 6, True), state["message"])
        # the browser decodes a PNG to the very colours that celimport reads:
        # celimport's own code on libimagequant makes the same show
        frames, chunks = self.frames()
        self.assertEqual(frames[:2], shows.tag(0x5000))
        self.assertTrue(frames == shows.split_facts(celimport(self.dir, paths, colour=True)[0])[0],
                        "the page's frames differ from celimport's colour show")
        self.assertGreaterEqual(coloured_entries(palettes(frames)[0]), 32)
        # the way back of ping-pong keeps each picture's palette, as celimport's
        state = self.options(pingpong=True)
        self.assertEqual((state["status"], state["cells"], state["colour"]), ("ready", 11, True))
        self.assertTrue(self.frames()[0] == shows.split_facts(celimport(self.dir, paths, "--pingpong",
                                                                         colour=True)[0])[0])
        # a difference minimum compares greys: a grey show, as celimport makes one with --diff
        state = self.options(pingpong=False, diff=8)
        self.assertEqual((state["status"], state["colour"]), ("ready", False))
        self.assertEqual(palettes(self.output()), [])
        # grey pictures: the luminance's greys, the very show of the grey choice, as celimport's
        self.options(diff=0)
        self.browser.eval("document.getElementById('clear').click()")
        greys = self.pictures({"GREY%d.PNG" % i: cell(i).convert("L").convert("RGB") for i in range(4)})
        state = self.give(greys)
        self.assertEqual((state["status"], state["cells"], state["colour"]), ("ready", 4, False), state["message"])
        made = self.output()
        self.assertEqual(palettes(made), [])
        state = self.options(grey="luma")
        self.assertEqual((state["status"], state["colour"]), ("ready", False))
        self.assertTrue(self.output() == made, "a grey source's show differs from the grey choice's")

    def test_the_speed_typed_is_the_pace_the_show_stores(self):
        state = self.give(self.pictures({"CELL%d.BMP" % i: cell(i) for i in range(3)}))
        self.assertEqual(state["status"], "ready")
        state = self.options(speed=250)
        self.assertEqual(state["status"], "ready")
        frames, chunks = self.frames()
        self.assertEqual(chunks[b"PACE"], struct.pack("<I", 250))
        show = os.path.join(self.dir, "TYPED.ANM")
        with open(show, "wb") as f:
            f.write(self.output())
        info = subprocess.run([os.path.join(BUILD, "bin", "celinfo"), "--json", show], capture_output=True,
                              check=True, text=True)
        [described] = json.loads(info.stdout)
        self.assertEqual((described["speed_from"], described["speed_ms"], described["facts"]["source"]),
                         ("stored", 250, {"name": "CELL0.BMP", "length_ms": 0, "pictures": 3}))
        # the frames are those of the show made with no speed
        state = self.options(speed=None)
        self.assertEqual(self.frames()[0], frames)


class Material(StudioPage):
    """Photos, clips and animated pictures, against celimport's defaults."""

    def test_a_photo_gets_celimports_colours_greys_pace_and_background(self):
        im = photo().convert("RGBA")
        # a transparent strip along the top: celimport lays it over black
        ImageDraw.Draw(im).rectangle([0, 0, 399, 29], fill=(255, 255, 255, 0))
        paths = self.pictures({"PHOTO.PNG": im})
        points = {"disc": (160, 100), "background": (20, 150), "strip": (160, 5)}
        # colour by default, as celimport's; the luminance's greys, as celimport --grey luma
        for grey in (None, "luma"):
            with self.subTest(grey=grey):
                state = self.options(grey=grey) if grey else self.give(paths)
                self.assertEqual(state["status"], "ready", state["message"])
                self.assertEqual((state["frames"], state["speed"], state["sound"], state["colour"]),
                                 (1, 1000, False, grey is None))
                real, speed = celimport(self.dir, paths, colour=grey is None)
                self.assertEqual(speed, 1000)
                [ours], [theirs] = shows.play(self.output()), shows.play(real)
                ours, theirs = shown(ours), shown(theirs)
                # the disc's middle, the background, and the strip (fitted: 4:3 fills the screen)
                for name, (x, y) in points.items():
                    a, b = ours[3 * (y * 320 + x):][:3], theirs[3 * (y * 320 + x):][:3]
                    self.assertLessEqual(max(abs(p - q) for p, q in zip(a, b)), 8,
                                         "%s: %s in the studio, %s from celimport" % (name, list(a), list(b)))
                self.assertEqual(theirs[3 * (5 * 320 + 160):][:3], b"\0\0\0")
                if grey is None:
                    # the disc's red, to the nearest of the screen's 6-bit registers
                    disc = ours[3 * (100 * 320 + 160):][:3]
                    self.assertLessEqual(max(abs(p - q) for p, q in zip(disc, (230, 20, 20))), 4, list(disc))
        # celpress's grey, the brightest channel, stays an option
        state = self.options(grey="max")
        self.assertEqual(state["status"], "ready")
        self.assertEqual(first_frame(self.output())[100 * 320 + 160], 228)

    def test_an_animated_gif_keeps_its_delays(self):
        pictures = [photo((160, 120)).rotate(30 * i) for i in range(4)]
        gif = os.path.join(self.dir, "moving.gif")
        pictures[0].save(gif, save_all=True, append_images=pictures[1:], duration=[100, 100, 100, 500], loop=0)
        self.options(grey="luma")
        state = self.give([gif])
        self.assertEqual(state["status"], "ready", state["message"])
        real, speed = celimport(self.dir, [gif])
        frames = len(shows.play(real))
        self.assertLessEqual(abs(state["frames"] - frames), 1, (state["frames"], frames))
        self.assertEqual(state["speed"], speed)
        # each of the four pictures shows in turn, as in celimport's show
        pictures = lambda anm: [f[0] for f in shows.play(anm)]
        ours, theirs = pictures(self.output()), pictures(real)
        self.assertEqual(len(set(ours)), 4)
        for k in (0, len(theirs) // 2, len(theirs) - 1):
            self.assertGreaterEqual(psnr(ours[min(k, len(ours) - 1)], theirs[k]), 28, k)
        # with ping-pong the frames come back without the last twice
        forwards = state["frames"]
        state = self.options(pingpong=True)
        self.assertEqual(state["frames"], 2 * forwards - 1)
        self.assertEqual(len(shows.play(self.output())), 2 * forwards - 1)
        state = self.options(pingpong=False)
        # a clip goes alone: given with a picture it is refused, and the show before stays
        before = self.output()
        state = self.give(self.pictures({"CELL1.PNG": cell(1)}) + [gif])
        self.assertEqual(state["status"], "error")
        self.assertIn("only input", state["message"])
        self.assertTrue(self.output() == before)


class Clips(StudioPage):
    """Videos made by ffmpeg, against celimport: read by the browser's own
    decoders, and out again as the browser's WebM."""

    # the containers and codecs that the page reads through Mediabunny and VideoDecoder
    CODECS = {".webm": ["-c:v", "libvpx", "-b:v", "2M", "-c:a", "libopus"],
              ".mp4": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"],
              ".mov": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"],
              ".mkv": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libopus"]}

    def clip(self, name, seconds, sound=True):
        """A 640x480 clip at 30 frames a second made by ffmpeg (VP8 and Opus in
        WebM, H.264 and AAC in MP4), with a beep every second unless sound is false."""
        clip = os.path.join(self.dir, name)
        beep = "if(lt(mod(t,1),0.1),0.5*sin(2*PI*1000*t),0)"
        audio = ["-f", "lavfi", "-i", "aevalsrc='%s':s=48000:d=%s" % (beep, seconds)] if sound else []
        codecs = self.CODECS[os.path.splitext(name)[1]]
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30",
                        *audio, "-t", str(seconds), *(codecs if sound else codecs[:-2]), clip], check=True)
        return clip

    def beeps(self, anm):
        """Where the beeps of a show's stored sound begin, in seconds (ffmpeg decodes it)."""
        ogg = os.path.join(self.dir, "sound.ogg")
        with open(ogg, "wb") as f:
            f.write(shows.split_facts(anm)[1][b"OPUS"])
        pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", ogg, "-f", "s16le", "-ac", "1", "-ar", "48000", "-"],
                             check=True, capture_output=True).stdout
        return shows.onsets(struct.unpack("<%dh" % (len(pcm) // 2), pcm))

    def test_a_video_keeps_its_pace_pictures_and_sound(self):
        self.options(grey="luma")
        for name in ("clip.mp4", "clip.webm"):
            with self.subTest(name=name):
                clip = self.clip(name, 2)
                state = self.give([clip])
                self.assertEqual((state["status"], state["reader"]), ("ready", "mediabunny"), state["message"])
                real, speed = celimport(self.dir, [clip])
                theirs = shows.play(real)
                self.assertLessEqual(abs(state["frames"] - len(theirs)), 1, (state["frames"], len(theirs)))
                self.assertEqual((state["speed"], state["sound"]), (speed, True))
                ours = shows.play(self.output())
                middle = len(theirs) // 2
                self.assertGreaterEqual(psnr(ours[middle][0], theirs[middle][0]), 28)
                # the facts: the pace, the clip and its length, and the sound in step with the pictures
                chunks = self.frames()[1]
                self.assertEqual(chunks[b"PACE"], struct.pack("<I", speed))
                self.assertEqual(chunks[b"SRC "][8:], name.encode())
                ours, theirs = self.beeps(self.output()), self.beeps(real)
                self.assertEqual(len(ours), len(theirs), (ours, theirs))
                for a, b in zip(ours, theirs):
                    self.assertLess(abs(a - b), 0.02, (ours, theirs))
        # the last one read (the WebM): the saved page carries the show, its sound with it
        self.assertIn(base64.b64encode(self.output()), self.output("html"))
        # the WebM by the browser's encoder: the show's pictures at 960x720 and their times, and its sound
        self.check_webm(self.output(), ours, speed)
        # a speed of the user's own leaves the sound out, which would not keep in step
        state = self.options(speed=speed + 50)
        self.assertEqual((state["status"], state["sound"]), ("ready", False))
        self.assertNotIn(b"OPUS", self.frames()[1])

    def test_a_colour_clip_gets_celimports_palettes_and_pictures(self):
        # VP9 at 4:4:4: at 4:2:0 the browser and libswscale bring the colour
        # samples to every pixel each their own way, and the colour bars'
        # edges alone took the shows down to 27 dB
        clip = os.path.join(self.dir, "colour.webm")
        beep = "if(lt(mod(t,1),0.1),0.5*sin(2*PI*1000*t),0)"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30", "-f", "lavfi",
                        "-i", "aevalsrc='%s':s=48000:d=2" % beep, "-t", "2", "-c:v", "libvpx-vp9", "-pix_fmt", "yuv444p",
                        "-b:v", "4M", "-c:a", "libopus", clip], check=True)
        state = self.give([clip])
        self.assertEqual((state["status"], state["colour"], state["sound"]), ("ready", True, True), state["message"])
        anm = self.output()
        # the palette record comes first, of the clip's colours
        self.assertEqual(anm[:2], shows.tag(0x5000))
        self.assertGreaterEqual(coloured_entries(palettes(anm)[0]), 32)
        real, speed = celimport(self.dir, [clip], colour=True)
        theirs, ours = shows.play(real), shows.play(anm)
        self.assertLessEqual(abs(len(ours) - len(theirs)), 1, (len(ours), len(theirs)))
        self.assertEqual(state["speed"], speed)
        # the browser's decoder and scaler against libavcodec's and
        # libswscale's, then each show's own palette: as the grey shows are
        # compared (28 dB), in red, green and blue
        for k in (0, len(theirs) // 2, len(theirs) - 1):
            self.assertGreaterEqual(psnr(shown(ours[min(k, len(ours) - 1)]), shown(theirs[k])), COLOUR_DB, k)
        # saved: the WebM in the show's colours, and the GIF that celexport writes of it
        self.check_webm(anm, self.beeps(anm), speed)
        show, out = os.path.join(self.dir, "COLOUR.ANM"), os.path.join(self.dir, "colour.gif")
        with open(show, "wb") as f:
            f.write(anm)
        subprocess.run([CELEXPORT, "-y", show, out], check=True, stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            self.assertTrue(self.output("gif") == f.read(), "the studio's GIF differs from celexport's")
        # the grey choice: no palette, and celimport --grey luma's greys
        state = self.options(grey="luma")
        self.assertEqual((state["status"], state["colour"]), ("ready", False))
        self.assertEqual(palettes(self.output()), [])
        theirs, ours = shows.play(celimport(self.dir, [clip])[0]), shows.play(self.output())
        middle = len(theirs) // 2
        self.assertGreaterEqual(psnr(ours[middle][0], theirs[middle][0]), 28)
        # and colour again: the show made first
        state = self.options(grey=None)
        self.assertEqual((state["status"], state["colour"]), ("ready", True))
        self.assertTrue(self.output() == anm)

    def check_webm(self, anm, beeps, speed):
        """output('webm') against the show: ffprobe's streams, ffmpeg's
        pictures (each within 28 dB of the show's screen) and the beeps of its sound."""
        video = os.path.join(self.dir, "ours.webm")
        with open(video, "wb") as f:
            f.write(self.output("webm"))
        probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json",
                                           video], check=True, capture_output=True, text=True).stdout)
        kinds = {st["codec_type"]: st for st in probe["streams"]}
        self.assertIn(kinds["video"]["codec_name"], ("vp8", "vp9"))
        self.assertEqual((kinds["video"]["width"], kinds["video"]["height"]), (960, 720))
        self.assertEqual(kinds["audio"]["codec_name"], "opus")
        screens = [shown(f) for f in shows.play(anm)]
        length = len(screens) * math.ceil(speed * 70.086 / 1000) / 70.086
        self.assertAlmostEqual(float(probe["format"]["duration"]), length, delta=0.05)
        # every picture, back at the screen's size, in the colours the screen shows
        rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-vf", "scale=320:200:flags=area",
                              "-fps_mode", "passthrough", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"],
                             check=True, capture_output=True).stdout
        pictures = [rgb[i:i + 3 * SCREEN] for i in range(0, len(rgb), 3 * SCREEN)]
        self.assertEqual(len(pictures), len(screens))
        for k in (0, len(screens) // 2, len(screens) - 1):
            self.assertGreaterEqual(psnr(pictures[k], screens[k]), 28, k)
        pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-vn", "-f", "s16le", "-ac", "1", "-ar", "48000",
                              "-"], check=True, capture_output=True).stdout
        heard = shows.onsets(struct.unpack("<%dh" % (len(pcm) // 2), pcm))
        self.assertEqual(len(heard), len(beeps), (heard, beeps))
        for a, b in zip(heard, beeps):
            self.assertLess(abs(a - b), 0.02, (heard, beeps))

    def test_a_long_video_stopped_keeps_what_was_read(self):
        clip = self.clip("long.webm", 10, sound=False)
        b = self.browser
        # Stop is pressed as soon as the status line tells the fifth frame read
        b.eval("""new MutationObserver((_, watch) => {
                    const m = /frame (\\d+) of (\\d+)/.exec(document.getElementById('studio-status').textContent);
                    if (m && +m[1] >= 5) { window.total = +m[2]; watch.disconnect();
                                           document.getElementById('stop').click(); }
                  }).observe(document.getElementById('studio-status'), {childList: true, characterData: true,
                                                                          subtree: true}); true""")
        state = self.give([clip])
        self.assertEqual(state["status"], "ready", state["message"])
        total = b.eval("window.total")
        self.assertGreaterEqual(state["frames"], 5)
        self.assertLess(state["frames"], total)
        self.assertEqual(len(shows.play(self.output())), state["frames"])
        self.assertIn("Reading was stopped", b.eval("document.getElementById('studio-status').textContent"))


class Containers(StudioPage):
    """Clips in every container that Mediabunny reads, against celimport: the
    frames, the pace and the pictures, and the reader named."""

    CODECS = Clips.CODECS
    clip = Clips.clip

    def setUp(self):
        super().setUp()
        # the greys that celimport --grey luma makes
        self.options(grey="luma")

    def portrait(self):
        """A 2 s clip stored landscape (stored.mp4), and the same pictures with
        a display matrix that turns them a quarter, as a phone stores a
        portrait clip (portrait.mp4)."""
        stored = os.path.join(self.dir, "stored.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30",
                        "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", stored], check=True)
        turned = os.path.join(self.dir, "portrait.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", stored, "-c", "copy", "-metadata:s:v", "rotate=90",
                        turned], check=True)
        return stored, turned

    def reopen_without(self, *names):
        """The page opened again in a browser without those globals (from its start)."""
        self.browser.send("Page.addScriptToEvaluateOnNewDocument",
                          source="".join("delete window.%s;" % name for name in names))
        self.browser.open("file://" + PAGE + "?clock=manual")
        self.browser.eval("celstudio.ready.then(() => true)", await_promise=True)

    def against_celimport(self, clip, state):
        """The studio's show of the clip against celimport's: within a frame,
        the same pace, the middle picture within 28 dB; celimport's show."""
        self.assertEqual((state["status"], state["reader"]), ("ready", "mediabunny"), state["message"])
        real, speed = celimport(self.dir, [clip])
        theirs = shows.play(real)
        self.assertLessEqual(abs(state["frames"] - len(theirs)), 1, (state["frames"], len(theirs)))
        self.assertEqual(state["speed"], speed)
        ours = shows.play(self.output())
        middle = len(theirs) // 2
        self.assertGreaterEqual(psnr(ours[middle][0], theirs[middle][0]), 28)
        return theirs

    def test_fragmented_mp4_mov_and_mkv_are_read_by_the_demuxer(self):
        # fragments of 10 pictures each, each picture in the order it shows
        # (without B-pictures the first one starts at 0, as the fragments say
        # no edit that would move it there)
        fragmented = os.path.join(self.dir, "fragmented.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25",
                        "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "10",
                        "-movflags", "frag_keyframe+empty_moov", fragmented], check=True)
        for clip in (fragmented, self.clip("clip.mov", 2, sound=False), self.clip("clip.mkv", 2)):
            with self.subTest(clip=os.path.basename(clip)):
                self.against_celimport(clip, self.give([clip]))

    def test_a_portrait_clip_stored_sideways_stands_upright(self):
        # a 2 s portrait clip as a phone stores it: landscape, with a display
        # matrix that turns it a quarter; and the same pictures without it
        stored, turned = self.portrait()
        state = self.give([turned])
        self.assertIn(state["turn"], (90, 270))
        upright = self.against_celimport(turned, state)
        sideways = shows.play(celimport(self.dir, [stored])[0])
        middle = len(upright) // 2
        ours = shows.play(self.output())[middle][0]
        self.assertLess(psnr(ours, sideways[middle][0]), 28)
        # upright, the picture stands in a narrow band in the middle of the screen
        self.assertEqual(max(ours[100 * 320 + x] for x in range(0, 40)), 0)
        self.assertGreater(max(ours[100 * 320 + x] for x in range(140, 180)), 0)

    def test_a_browser_without_webcodecs_plays_the_clip_in_a_video_element(self):
        # no WebCodecs (and so no demuxed reading): the clip is played by a
        # <video> element, in time, and state() names that reader
        self.reopen_without("VideoDecoder", "Worker")
        self.options(grey="luma")
        clip = self.clip("clip.webm", 2)
        state = self.give([clip])
        self.assertEqual((state["status"], state["reader"], state["worker"]), ("ready", "video-element", False),
                         state["message"])
        # the element's pace comes from the pictures it presents in time, which a
        # busy machine may skip; the first picture is taken before it plays
        self.assertGreater(state["frames"], 1)
        theirs = shows.play(celimport(self.dir, [clip])[0])
        self.assertGreaterEqual(psnr(shows.play(self.output())[0][0], theirs[0][0]), 28)

    def test_the_worker_decodes_the_show_that_the_page_decodes_itself(self):
        # the pictures decoded, turned and placed in the page's worker, against
        # the same page without workers, which decodes them on its own thread:
        # a WebM with sound, and a portrait clip stored sideways and fitted
        _, turned = self.portrait()
        clips = [(self.clip("clip.webm", 2), {}), (turned, {"fit": "fill"})]
        # in colour, the default, which a fresh page starts with again
        self.options(grey=None)
        shown = []
        for clip, options in clips:
            if options:
                self.options(**options)
            state = self.give([clip])
            self.assertEqual((state["status"], state["reader"], state["worker"]), ("ready", "mediabunny", True),
                             state["message"])
            shown.append(self.output())
        self.reopen_without("Worker")
        for (clip, options), theirs in zip(clips, shown):
            with self.subTest(clip=os.path.basename(clip)):
                if options:
                    self.options(**options)
                state = self.give([clip])
                self.assertEqual((state["status"], state["reader"], state["worker"]), ("ready", "mediabunny", False),
                                 state["message"])
                self.assertGreater(state["frames"], 1)
                ours, theirs = shows.split_facts(self.output()), shows.split_facts(theirs)
                self.assertEqual(ours[0], theirs[0])
                # the facts, the sound's Ogg pages without the stream's serial number, which the muxer draws
                # at random, and the checksum that covers it
                self.assertEqual({t: unstamped(c) if t == b"OPUS" else c for t, c in ours[1].items()},
                                 {t: unstamped(c) if t == b"OPUS" else c for t, c in theirs[1].items()})


class Edit(StudioPage):
    """The save area's trim and reverse against the real celedit, byte for byte."""

    CODECS = Clips.CODECS
    clip = Clips.clip

    def ask(self, start="", end="", reverse=False):
        """Types the times and sets the box as a user would."""
        self.browser.eval("(() => { const f = document.getElementById('edit-from'), t = document.getElementById('edit-to');"
                          " f.value = %s; t.value = %s; document.getElementById('edit-reverse').checked = %s;"
                          " t.dispatchEvent(new Event('input')); return true; })()"
                          % (json.dumps(start), json.dumps(end), json.dumps(reverse)))

    def refused(self):
        """Clicks Save .ANM; what the page says next to the fields."""
        self.browser.eval("document.getElementById('save-anm').click()")
        self.browser.eval("celstudio.saving()", await_promise=True)
        return self.browser.eval("document.getElementById('edit-message').textContent")

    def test_a_trim_and_reverse_save_the_bytes_celedit_writes(self):
        # a second a picture: frames start at 0, 1, 2... s
        paths = self.pictures({"CELL%d.BMP" % i: cell(i) for i in range(6)})
        state = self.give(paths)
        self.assertEqual((state["status"], state["cells"]), ("ready", 6), state["message"])
        made = self.output()
        screens = [f[0] for f in shows.play(made)]
        # the times typed, the box, celedit's options, and the pictures kept
        cases = [("1.5", "4.5", True, ["--from", "1.5", "--to", "4.5", "--reverse"], [4, 3, 2]),
                 ("2", "", False, ["--from", "2"], [2, 3, 4, 5]),
                 ("", "3", True, ["--to", "3", "--reverse"], [2, 1, 0]),
                 ("", "", True, ["--reverse"], [5, 4, 3, 2, 1, 0]),
                 ("1", "2", False, ["--from", "1", "--to", "2"], [1])]
        for start, end, reverse, options, kept in cases:
            with self.subTest(options=options):
                self.ask(start, end, reverse)
                ours = self.output()
                self.assertTrue(ours == celedit(self.dir, made, *options), "the page's show differs from celedit's")
                self.assertEqual([f[0] for f in shows.play(ours)], [screens[k] for k in kept])
                self.assertFalse(self.browser.eval("document.getElementById('edit-note').hidden"))
                self.assertEqual(self.refused(), "")
        # nothing asked: the show as made
        self.ask()
        self.assertTrue(self.output() == made)
        self.assertTrue(self.browser.eval("document.getElementById('edit-note').hidden"))
        # values that make no show are said on the page
        for start, end, says in [("3", "2", "Keep to must come after keep from"),
                                 ("-1", "", "Keep from takes seconds from 0 on"),
                                 ("7", "", "no frame starts from 7.000 s: the show lasts 6.078 s")]:
            with self.subTest(start=start, end=end):
                self.ask(start, end)
                self.assertIn(says, self.refused())

    def test_a_clip_without_sound_is_celedits_and_with_sound_celedits_without_it(self):
        clip = self.clip("quiet.mp4", 2, sound=False)
        state = self.give([clip])
        self.assertEqual((state["status"], state["sound"]), ("ready", False), state["message"])
        made = self.output()
        self.ask("0.4", "1.3", True)
        ours = self.output()
        self.assertTrue(ours == celedit(self.dir, made, "--from", "0.4", "--to", "1.3", "--reverse"))
        self.assertGreater(len(shows.play(ours)), 5)
        self.ask()
        # the sound cannot be encoded again in the page: left out, and the page says so
        clip = self.clip("loud.webm", 2)
        state = self.give([clip])
        self.assertEqual((state["status"], state["sound"]), ("ready", True), state["message"])
        made = self.output()
        self.assertIn(b"OPUS", shows.split_facts(made)[1])
        self.ask("0.5", "", True)
        self.assertIn("without the sound", self.browser.eval("document.getElementById('edit-note').textContent"))
        ours = self.output()
        self.assertNotIn(b"OPUS", shows.split_facts(ours)[1])
        self.assertTrue(ours == celedit(self.dir, made, "--from", "0.5", "--reverse", "--no-sound"))


class Bundled(StudioPage):
    """docs/studio.png: the bundled example's cells in the studio (saved when
    CEL_STUDIO_SCREENSHOT names a file)."""

    def test_the_bundled_example_cells_compile_as_celpress_compiles_them(self):
        real = shows.bundled_example(BUILD, self.dir)
        self.options(grey="max")
        folder = os.path.join(self.dir, "cells")
        paths = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".IPI"))
        state = self.give(paths)
        self.assertEqual((state["status"], state["cells"]), ("ready", 30), state["message"])
        self.assertTrue(self.frames()[0] == real)
        self.browser.eval("celshow.advance(1000)")
        target = os.environ.get("CEL_STUDIO_SCREENSHOT")
        if target:
            self.browser.screenshot().save(target)


class Glance(StudioPage):
    """The strip of frames and the plot of the changes under the player."""

    def changed_pairs(self, anm):
        """The pairs that each frame changed, from a plain reading of the file:
        the first frame against the black screen of the mode set."""
        before = bytes(SCREEN)
        counts = []
        for screen, _ in shows.play(anm):
            counts.append(sum(1 for i in range(0, SCREEN, 2) if screen[i:i + 2] != before[i:i + 2]))
            before = screen
        return counts

    def test_the_strip_and_the_plot_tell_each_frame_and_a_click_shows_it(self):
        state = self.give(self.pictures({"CELL%d.PNG" % i: cell(i) for i in range(6)}))
        self.assertEqual((state["status"], state["cells"]), ("ready", 6), state["message"])
        anm = self.output()
        seen = self.browser.eval("celstudio.glance()", await_promise=True)
        frames = seen["frames"]
        self.assertEqual([f["frame"] for f in frames], [1, 2, 3, 4, 5, 6])
        self.assertEqual([f["pairs"] for f in frames], self.changed_pairs(anm))
        self.assertFalse(any(f["damaged"] for f in frames))
        # pictures given one by one show a second each: 71 retrace periods a frame
        for k, f in enumerate(frames):
            self.assertAlmostEqual(f["time"], k * 71 * shows.RETRACE_NS / 1e6, places=3)
        # the same counts as celinfo's, which walks the records without drawing
        path = os.path.join(self.dir, "SHOW.ANM")
        with open(path, "wb") as f:
            f.write(anm)
        info = json.loads(subprocess.run([os.path.join(BUILD, "bin", "celinfo"), "--json", path],
                                         check=True, capture_output=True, text=True).stdout)[0]
        pairs = sorted(f["pairs"] for f in frames)
        self.assertEqual((info["changed_pairs"]["min"], info["changed_pairs"]["max"]), (pairs[0], pairs[-1]))
        # the strip: every frame of a short show; a click stops the show on that frame
        self.assertEqual(seen["strip"], [1, 2, 3, 4, 5, 6])
        self.assertEqual(self.browser.eval("document.querySelectorAll('#strip button').length"), 6)
        self.browser.eval("document.querySelector('#strip button[data-frame=\"4\"]').click()")
        player = self.browser.eval("celshow.state()")
        self.assertEqual(player["status"], "still")
        self.assertTrue(self.browser.canvas_pixels() == shows.rgb(*shows.play(anm)[3]), "frame 4 on the canvas")
        self.assertEqual(self.browser.eval("celstudio.glance()", await_promise=True)["shown"], 4)
        # the strip and the plot stand under the player, and the plot is drawn
        below = self.browser.eval("(() => { const s = document.getElementById('stage').getBoundingClientRect();"
                                  " const g = document.getElementById('glance').getBoundingClientRect();"
                                  " return g.top >= s.bottom && g.height > 0; })()")
        self.assertTrue(below)
        drawn = self.browser.eval("(() => { const c = document.getElementById('change-plot');"
                                  " const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                                  " let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i]) ++n; return n; })()")
        self.assertGreater(drawn, 500)
        # another speed: the frames come later
        self.options(speed=40)
        frames = self.browser.eval("celstudio.glance()", await_promise=True)["frames"]
        self.assertAlmostEqual(frames[5]["time"], 5 * 3 * shows.RETRACE_NS / 1e6, places=3)

    def test_a_long_show_gets_evenly_spaced_frames_in_the_strip(self):
        state = self.give(self.pictures({"CELL%02d.BMP" % i: cell(i % 12) for i in range(60)}))
        self.assertEqual((state["status"], state["cells"]), ("ready", 60), state["message"])
        seen = self.browser.eval("celstudio.glance()", await_promise=True)
        self.assertEqual(len(seen["frames"]), 60)
        strip = seen["strip"]
        self.assertEqual(len(strip), 48)
        self.assertEqual((strip[0], strip[-1]), (1, 60))
        gaps = {b - a for a, b in zip(strip, strip[1:])}
        self.assertLessEqual(gaps, {1, 2})
        # the last frame of the strip is the show's last, as celshow draws it
        self.browser.eval("celstudio.showFrame(60)", await_promise=True)
        self.assertTrue(self.browser.canvas_pixels() == shows.rgb(*shows.play(self.output())[59]))
        # no pictures: no strip
        self.browser.eval("window.compiled = celstudio.next(); true")
        self.browser.eval("document.getElementById('clear').click()")
        self.browser.eval("window.compiled", await_promise=True)
        self.assertTrue(self.browser.eval("document.getElementById('glance').hidden"))


class Size(unittest.TestCase):
    def test_the_page_is_at_most_400_kb_gzipped(self):
        with open(PAGE, "rb") as f:
            page = f.read()
        self.assertLessEqual(len(gzip.compress(page, 9)), 400 * 1024)
        # one file: nothing outside it is named for loading
        self.assertIsNone(re.search(rb"<script[^>]+src=|<link[^>]+href=", page))

    def test_the_modules_ask_the_module_for_time_and_mediabunny_for_containers(self):
        # no copy of the retrace rate or the PIT's clock, of a box type of
        # MP4 or of an element of EBML in the page's own scripts
        folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "studio")
        copies = re.compile(r"70\.08|1193182|14\.26|'(moov|trak|mdia|stbl|stsd|ftyp|moof|mvex)'|"
                            r"0x(1a45dfa3|18538067|1f43b675|1654ae6b|1549a966|a3|ae)\b", re.I)
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    self.assertIsNone(copies.search(line), "%s:%d: %s" % (name, number, line.strip()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
