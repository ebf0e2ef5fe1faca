"""The browser player in headless Chromium, on the page's manual clock: every
frame on the canvas is compared with a plain reading of the file, at the
emulated time it is due.

    web_test.py BUILD_DIR [unittest arguments]
"""

import base64
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import shows  # noqa: E402
from shows import END, END_FRAME, full, gradient, palette, run, word  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build"
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
INVERSE_DAC = bytes(63 - i // 4 for i in range(256) for _ in range(3))

# Four frames: a whole screen, a pair and a row, a palette of its own with a
# pair, and a whole screen again under that palette.
SHOW = (full(gradient(0)) + END_FRAME
        + word(100, 252, 0) + run(160 * 100, bytes([128]) * 320) + END_FRAME
        + palette(INVERSE_DAC) + word(31999, 8, 200) + END_FRAME
        + full(gradient(17)) + END_FRAME
        + END)


def font():
    """The 8x8 character set of our video BIOS, read from its source."""
    with open(os.path.join(SOURCE, "platform", "pc", "font8x8.cpp")) as f:
        rows = re.findall(r"\{(0x[0-9A-Fa-f]{2}(?:, 0x[0-9A-Fa-f]{2}){7})\}", f.read())
    assert len(rows) == 256
    return [[int(v, 16) for v in r.split(", ")] for r in rows]


def with_text(screen, text, row, colour):
    """The screen with text drawn at a row of the 40x25 teletype, colour on 0."""
    out = bytearray(screen)
    glyphs = font()
    for col, ch in enumerate(text.encode("ascii")):
        for y in range(8):
            bits = glyphs[ch][y]
            for x in range(8):
                out[(row * 8 + y) * 320 + col * 8 + x] = colour if bits & (0x80 >> x) else 0
    return bytes(out)


class Page(unittest.TestCase):
    """A served copy of the player and a fresh browser for each test. The page
    draws on a 2D canvas, as it does where the browser has only a software
    GPU (headless Chromium with --disable-gpu), or through WebGL 2 where the
    class tells it to (which the software GPU has)."""

    draw = None  # "webgl": the page is told to draw through WebGL 2 all the same

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="celweb-")
        browser.copy_player(BUILD, self.dir)
        self.server = browser.Server(self.dir)
        self.browser = browser.Browser()
        self.now = 0

    def tearDown(self):
        self.browser.close()
        self.server.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def put(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def start(self, query, url=None):
        if self.draw:
            query += "&draw=" + self.draw
        self.browser.open((url or self.server.url + "celshow.html") + "?clock=manual&" + query)
        state = self.browser.eval("celshow.ready.then(() => celshow.state())", await_promise=True)
        # the canvas draws the way the test means it to
        self.assertEqual(self.browser.eval("document.getElementById('screen').getContext('webgl2') !== null"),
                         self.draw == "webgl")
        return state

    def state(self):
        return self.browser.eval("celshow.state()")

    def advance_to(self, t_ns):
        """Moves the page's clock to t_ns from its start."""
        state = self.browser.eval("celshow.advance(%r)" % ((t_ns - self.now) / 1e6))
        self.now = t_ns
        return state

    def assertShows(self, screen, dac, why):
        self.assertTrue(self.browser.canvas_pixels() == shows.rgb(screen, dac), why)

    def key(self, name):
        keys = {"a": ("a", "KeyA", 65, "a"), "Escape": ("Escape", "Escape", 27, None),
                "ArrowUp": ("ArrowUp", "ArrowUp", 38, None), "Space": (" ", "Space", 32, " ")}
        self.browser.key(*keys[name])


class Frames(Page):
    def assertEachFrameDue(self, frames, times):
        """Each frame after the first is on the canvas at its time, not a microsecond before."""
        for i in range(1, len(frames)):
            state = self.advance_to(times[i] - 1000)
            self.assertEqual(state["frame"], i, "frame %d a microsecond before it is due" % (i + 1))
            state = self.advance_to(times[i])
            self.assertEqual(state["frame"], i + 1)
            self.assertShows(*frames[i], "frame %d" % (i + 1))

    def test_each_frame_is_on_the_canvas_exactly_when_it_is_due(self):
        self.put("show.anm", SHOW)
        frames = shows.play(SHOW)
        times = shows.draw_times(len(frames), 30)
        state = self.start("src=show.anm&speed=30")
        self.assertEqual((state["video"], state["pass"], state["frame"]), (0x13, 1, 1))
        self.assertShows(*frames[0], "frame 1")
        self.assertEachFrameDue(frames, times)
        # the end of the pass: the last frame stays and the show waits for a key
        state = self.advance_to(times[-1] + 2 * 10**9)
        self.assertEqual((state["status"], state["video"], state["pass"]), ("key", 0x13, 1))
        self.assertShows(*frames[-1], "the last frame while waiting")

    def test_the_retrace_paces_a_show_without_delay(self):
        self.put("show.anm", SHOW)
        frames = shows.play(SHOW)
        self.start("src=show.anm&speed=0")
        for i in range(1, len(frames)):
            state = self.advance_to(i * shows.RETRACE_NS - 1000)
            self.assertEqual(state["frame"], i)
            state = self.advance_to(i * shows.RETRACE_NS)
            self.assertEqual(state["frame"], i + 1)
        self.assertShows(*frames[-1], "the last frame")

    def test_with_no_speed_a_show_plays_at_the_pace_stored_after_its_end(self):
        stored = SHOW + shows.facts_block([(b"OPUS", bytes(40)), (b"PACE", struct.pack("<I", 45))])
        damaged = bytearray(stored)
        damaged[-20] ^= 1  # in the pace: the CRC no longer matches
        # a chunk that runs past the block, after the pace: the block is damaged all the same
        overrun = SHOW + shows.facts_block([(b"PACE", struct.pack("<I", 45))], tail=b"ZZZZ" + struct.pack("<I", 9))
        # the parts of a joined show, read by the show library in the page's module as everywhere
        parts = SHOW + shows.facts_block([(b"PART", struct.pack("<II", 0, 2)), (b"PACE", struct.pack("<I", 45))])
        backwards = SHOW + shows.facts_block([(b"PART", struct.pack("<II", 0, 0)), (b"PACE", struct.pack("<I", 45))])
        frames = shows.play(SHOW)
        # the stored pace; a damaged block is none (0: a frame each retrace); a speed given decides
        for name, data, query, speed in (("stored.anm", stored, "", 45), ("damaged.anm", bytes(damaged), "", 0),
                                         ("overrun.anm", overrun, "", 0), ("given.anm", stored, "&speed=30", 30),
                                         ("parts.anm", parts, "", 45), ("backwards.anm", backwards, "", 0)):
            with self.subTest(name):
                self.put(name, data)
                self.now = 0
                self.start("src=" + name + query)
                self.assertEqual(self.browser.eval("document.getElementById('speed').value"),
                                 "" if not query else "30")
                times = shows.draw_times(len(frames), speed) if speed else \
                    [i * shows.RETRACE_NS for i in range(len(frames))]
                self.assertEachFrameDue(frames, times)

    def test_a_damaged_record_shows_file_error_in_the_bios_font(self):
        damaged = full(gradient(5)) + END_FRAME + word(40, 252, 252) + shows.tag(0x6000) + END
        self.put("bad.anm", damaged)
        frames = shows.play(damaged)
        times = shows.draw_times(2, 30)
        self.start("src=bad.anm&speed=30&repeat=2")
        state = self.advance_to(times[1])
        self.assertEqual(state["console"], "File error!\n")
        screen, dac = frames[1]
        # drawn at the cursor, top left after the mode set, in the brightest colour
        self.assertShows(with_text(screen, "File error!", 0, 252), dac, "the message on the screen")
        # counting mode: the second pass meets the same record, then the show ends
        state = self.advance_to(times[1] + 10**9)
        self.assertEqual(state["console"].count("File error!"), 2)
        self.assertEqual((state["status"], state["video"], state["exitStatus"]), ("ended", 0x03, 2))


class Keys(Page):
    def test_waiting_mode_any_key_replays_and_esc_ends(self):
        self.put("show.anm", SHOW)
        frames = shows.play(SHOW)
        times = shows.draw_times(len(frames), 30)
        self.start("src=show.anm&speed=30")
        state = self.advance_to(times[-1] + 10**9)
        self.assertEqual(state["status"], "key")
        for name, passes in (("ArrowUp", 2), ("a", 3)):
            self.key(name)
            state = self.advance_to(self.now + shows.RETRACE_NS)
            self.assertEqual((state["status"], state["pass"], state["frame"]), ("playing", passes, 1), name)
            # the palette that the show loaded stays
            self.assertShows(frames[0][0], INVERSE_DAC, "the replay starts with frame 1")
            state = self.advance_to(self.now + 10**9)
            self.assertEqual(state["status"], "key")
        self.key("Escape")
        state = self.state()
        self.assertEqual((state["status"], state["video"]), ("ended", 0x03))
        self.assertIn("Celshow", state["console"])

    def test_waiting_mode_a_key_during_a_pass_restarts_it(self):
        self.put("show.anm", SHOW)
        times = shows.draw_times(4, 30)
        self.start("src=show.anm&speed=30")
        self.advance_to(times[1])
        self.key("Space")
        # the pass ends after the current frame; the key is read and the show replays
        state = self.advance_to(times[2])
        self.assertEqual((state["pass"], state["frame"]), (2, 1))

    def test_counting_mode_a_key_ends_the_pass_and_esc_the_show(self):
        self.put("show.anm", SHOW)
        frames = shows.play(SHOW)
        times = shows.draw_times(len(frames), 30)
        self.start("src=show.anm&speed=30&repeat=3")
        self.advance_to(times[1])
        self.key("a")
        state = self.advance_to(times[2])
        self.assertEqual((state["mode"], state["pass"], state["frame"]), ("counting", 2, 1))
        self.assertShows(frames[0][0], shows.GREY_DAC, "the next pass from its first frame")
        self.key("Escape")
        state = self.advance_to(times[3])
        self.assertEqual((state["status"], state["video"], state["pass"]), ("ended", 0x03, 2))

    def test_f_and_alt_enter_switch_full_screen_and_never_reach_the_show(self):
        self.put("show.anm", SHOW)
        self.start("src=show.anm&speed=30")
        state = self.advance_to(10**9)
        self.assertEqual(state["status"], "key")
        changed = ("new Promise((done) => document.addEventListener('fullscreenchange',"
                   " () => done(document.fullscreenElement ? document.fullscreenElement.id : null),"
                   " {once: true}))")
        self.browser.eval("window.change = %s; true" % changed)
        self.browser.key("f", "KeyF", 70, "f")
        self.assertEqual(self.browser.eval("window.change", await_promise=True), "stage")
        self.browser.eval("window.change = %s; true" % changed)
        self.browser.key("Enter", "Enter", 13, "\r", modifiers=1)  # Alt
        self.assertIsNone(self.browser.eval("window.change", await_promise=True))
        state = self.advance_to(2 * 10**9)
        self.assertEqual((state["status"], state["pass"]), ("key", 1))

    def test_counting_mode_ends_after_its_passes(self):
        self.put("show.anm", SHOW)
        self.start("src=show.anm&speed=30&repeat=2")
        state = self.advance_to(10 * 10**9)
        self.assertEqual((state["status"], state["pass"], state["frames"]), ("ended", 2, 8))


class Segments(Page):
    def test_three_files_play_as_one_show_on_one_canvas(self):
        first = full(gradient(3)) + END_FRAME + word(0, 252, 252) + END_FRAME + END
        # the next segments draw on what the one before left: no whole screens
        second = run(320 * 50, bytes([200]) * 640) + END_FRAME + END
        last = word(160 * 199 + 10, 60, 60) + END_FRAME + END
        for name, data in (("a.anm", first), ("b.anm", second), ("c.anm", last)):
            self.put(name, data)
        expected = shows.play(first[:-2] + second[:-2] + last)
        state = self.start("src=a.anm&src=b.anm&src=c.anm&speed=30")
        self.browser.eval("window.firstCanvas = document.getElementById('screen'); true")
        self.assertEqual((state["mode"], state["segments"], state["segment"]), ("segment", 3, 0))
        seen = []
        step = 5 * 10**6
        while len(seen) < len(expected):
            state = self.advance_to(self.now + step)
            mark = (state["segment"], state["frame"])
            if state["video"] == 0x13 and (not seen or seen[-1] != mark):
                seen.append(mark)
                self.assertShows(*expected[len(seen) - 1], "segment %d, frame %d" % mark)
            self.assertLess(self.now, 10 * 10**9, "the show stalled at %r" % (state,))
        self.assertEqual(seen, [(0, 1), (0, 2), (1, 1), (2, 1)])
        state = self.advance_to(self.now + 10**9)
        self.assertEqual((state["status"], state["video"]), ("ended", 0x03))
        # the screen the show left, in text mode: not shown
        self.assertTrue(self.browser.canvas_pixels() == bytes(3 * 320 * 200), "black after the show")
        self.assertTrue(self.browser.eval(
            "document.querySelectorAll('canvas').length === 1 && "
            "document.getElementById('screen') === window.firstCanvas"))


    def test_files_picked_or_dropped_play_in_the_order_of_their_names(self):
        parts = {"1.anm": full(gradient(1)) + END_FRAME + END,
                 "2.anm": word(5, 252, 252) + END_FRAME + END,
                 "3.anm": word(6, 4, 4) + END_FRAME + END}
        for name, data in parts.items():
            self.put(name, data)
        expected = shows.play(b"".join(d[:-2] for d in parts.values()) + END)
        self.start("speed=30")
        document = self.browser.send("DOM.getDocument")["root"]["nodeId"]
        picker = self.browser.send("DOM.querySelector", nodeId=document, selector="#open")["nodeId"]
        self.browser.eval("window.started = celshow.nextShow(); true")
        self.browser.send("DOM.setFileInputFiles", nodeId=picker,
                          files=[os.path.join(self.dir, n) for n in ("3.anm", "1.anm", "2.anm")])
        drop = ("(async () => { const dt = new DataTransfer();"
                " for (const n of ['2.anm', '3.anm', '1.anm'])"
                "   dt.items.add(new File([await (await fetch(n)).arrayBuffer()], n));"
                " document.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, cancelable: true}));"
                " return true; })()")
        for how in ("picked", "dropped"):
            if how == "dropped":
                self.browser.eval("window.started = celshow.nextShow(); true")
                self.browser.eval(drop, await_promise=True)
            state = self.browser.eval("window.started.then(() => celshow.state())", await_promise=True)
            self.assertEqual((state["segments"], state["segment"]), (3, 0), how)
            self.now = round(state["time"] * 10**6)
            # the first frame waits for the next retrace
            state = self.advance_to(shows.next_draw(self.now))
            self.assertEqual(state["frames"], 1, how)
            self.assertShows(*expected[0], how + ": 1.anm first")
            while state["segment"] < 2:
                state = self.advance_to(self.now + 5 * 10**6)
            self.assertShows(*expected[2], how + ": 2.anm, then 3.anm")
            state = self.advance_to(self.now + 10**9)
            self.assertEqual((state["status"], state["frames"]), ("ended", 3), how)
            caption = self.browser.eval("document.getElementById('caption').textContent")
            self.assertTrue(caption.startswith("1.anm, 2.anm, 3.anm"), caption)


class Sound(Page):
    """The show's sound on the page: the flash-and-beep clip imported by the
    real celimport with its sound. What the page plays, rendered offline from
    its own plan, holds each beep where its flash frame is drawn on the
    page's clock; the page makes no sound before a click or a key, as browsers
    require, and plays none at a speed other than the show's pace."""

    PACE = 93  # celimport's pace for the clip: 7 retrace periods a frame
    FRAMES = 56  # of 5.5 s, the last one dark

    def setUp(self):
        super().setUp()
        clip = os.path.join(self.dir, "clip.mp4")
        shows.flash_beep_clip(clip, 5.5)
        subprocess.run([os.path.join(BUILD, "bin", "celimport"), "-q", clip, os.path.join(self.dir, "show.anm")],
                       check=True, stdout=subprocess.DEVNULL)

    def heard(self, to_ms):
        """The beeps (ms of the page's clock) of what the page plays from its start to to_ms."""
        data = base64.b64decode(self.browser.eval("celshow.soundBetween(0, %r)" % to_ms, await_promise=True))
        samples = struct.unpack("<%dh" % (len(data) // 2), data)
        return [t * 1000 for t in shows.onsets(samples)]

    def test_each_beep_is_where_its_flash_is_drawn_in_every_pass(self):
        self.start("src=show.anm&repeat=2")
        # the show plays at its stored pace: a frame every 7 periods; the end
        # record is met at the retrace after the last delay, and the next pass
        # draws at the retrace after that
        first = shows.draw_times(self.FRAMES, self.PACE)
        second = shows.draw_times(self.FRAMES, self.PACE,
                                  shows.next_draw(first[-1] + self.PACE * 10**6) + shows.RETRACE_NS)
        flashes = [t / 1e6 for times in (first, second) for k, t in enumerate(times) if k % shows.FLASH_EVERY == 0]
        # those are the page's own draw times
        state = self.advance_to(second[0] - 1000)
        self.assertEqual((state["pass"], state["frame"]), (1, self.FRAMES))
        state = self.advance_to(second[0])
        self.assertEqual((state["pass"], state["frame"]), (2, 1))
        state = self.advance_to(second[-1] + 10**9)
        self.assertEqual((state["status"], state["pass"]), ("ended", 2))
        beeps = self.heard(second[-1] / 1e6 + 1000)
        self.assertEqual(len(beeps), len(flashes), (beeps, flashes))
        for beep, flash in zip(beeps, flashes):
            self.assertAlmostEqual(beep, flash, delta=3, msg="a beep %.2f ms from its flash" % (beep - flash))

    def test_the_first_click_lets_the_page_play_it(self):
        self.start("src=show.anm")
        self.assertEqual(self.browser.eval("celshow.soundState()"), {"context": "none", "waiting": True, "playing": False})
        self.assertFalse(self.browser.eval("document.getElementById('sound').hidden"), "the bar says how to hear it")
        for kind in ("mousePressed", "mouseReleased"):
            self.browser.send("Input.dispatchMouseEvent", type=kind, x=100, y=100, button="left", clickCount=1)
        self.browser.eval("celshow.soundAllowed().then(() => true)", await_promise=True)
        sound = self.browser.eval("celshow.soundState()")
        self.assertEqual((sound["context"], sound["waiting"]), ("running", False))
        self.assertTrue(self.browser.eval("document.getElementById('sound').hidden"))
        # on the clock where the sound is, it plays (once the browser has decoded it)
        self.browser.eval("celshow.soundDecoded().then(() => true)", await_promise=True)
        self.advance_to(500 * 10**6)
        self.assertTrue(self.browser.eval("celshow.soundState()")["playing"])

    def test_the_one_file_page_carries_it(self):
        page = os.path.join(self.dir, "show.html")
        subprocess.run([os.path.join(BUILD, "bin", "celexport"), "-q", os.path.join(self.dir, "show.anm"), page],
                       check=True)
        b = browser.Browser()
        self.addCleanup(b.close)
        b.open("file://" + page + "?clock=manual")
        b.eval("celshow.ready.then(() => celshow.state())", await_promise=True)
        b.eval("celshow.advance(3000)")
        data = base64.b64decode(b.eval("celshow.soundBetween(0, 3000)", await_promise=True))
        beeps = [t * 1000 for t in shows.onsets(struct.unpack("<%dh" % (len(data) // 2), data))]
        # the flashes of the first three seconds, where the page draws them
        flashes = [t / 1e6 for k, t in enumerate(shows.draw_times(31, self.PACE)) if k % shows.FLASH_EVERY == 0]
        self.assertEqual(len(beeps), len(flashes), beeps)
        for beep, flash in zip(beeps, flashes):
            self.assertAlmostEqual(beep, flash, delta=3)

    def test_another_speed_plays_without_it(self):
        self.start("src=show.anm&speed=50")
        state = self.advance_to(10 * 10**9)
        self.assertEqual(state["frames"], self.FRAMES)
        self.assertEqual(self.browser.eval("celshow.soundState()")["waiting"], False)
        self.assertEqual(self.heard(6000), [])


class FramesOnWebgl(Frames):
    draw = "webgl"

    def test_a_lost_context_comes_back_with_the_screen_as_it_is_then(self):
        self.put("show.anm", SHOW)
        frames = shows.play(SHOW)
        times = shows.draw_times(len(frames), 30)
        self.start("src=show.anm&speed=30")
        self.advance_to(times[1])
        self.assertShows(*frames[1], "frame 2")
        self.browser.eval("window.screenGl = document.getElementById('screen').getContext('webgl2')"
                          ".getExtension('WEBGL_lose_context');"
                          " window.lost = new Promise((done) => document.getElementById('screen')"
                          ".addEventListener('webglcontextlost', () => done(true), {once: true}));"
                          " screenGl.loseContext(); true")
        self.assertTrue(self.browser.eval("window.lost", await_promise=True))
        # frame 3 (a new palette) is due while the GPU is gone
        state = self.advance_to(times[2])
        self.assertEqual(state["frame"], 3)
        self.assertTrue(self.browser.eval(
            "new Promise((done) => { document.getElementById('screen').addEventListener("
            "'webglcontextrestored', () => done(true), {once: true}); screenGl.restoreContext(); })",
            await_promise=True))
        self.assertShows(*frames[2], "frame 3, drawn whole when the context is back")
        state = self.advance_to(times[3])
        self.assertShows(*frames[3], "frame 4")


class SegmentsOnWebgl(Segments):
    draw = "webgl"


class OneFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="celweb-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def export(self, name, data, *options):
        show = os.path.join(self.dir, name)
        with open(show, "wb") as f:
            f.write(data)
        out = os.path.join(self.dir, name + ".html")
        subprocess.run([os.path.join(BUILD, "bin", "celexport"), *options, show, out], check=True)
        return out

    def open_page(self, page):
        b = browser.Browser()
        self.addCleanup(b.close)
        b.send("Network.enable")
        b.open("file://" + page + "?clock=manual")
        return b, b.eval("celshow.ready.then(() => celshow.state())", await_promise=True)

    def test_the_exported_page_plays_from_disk_without_network(self):
        page = self.export("SHOW.ANM", SHOW, "--speed", "30")
        frames = shows.play(SHOW)
        times = shows.draw_times(len(frames), 30)
        b, state = self.open_page(page)
        self.assertEqual((state["frame"], state["mode"]), (1, "waiting"))
        self.assertTrue(b.canvas_pixels() == shows.rgb(*frames[0]))
        b.eval("celshow.advance(%r)" % (times[1] / 1e6))
        self.assertTrue(b.canvas_pixels() == shows.rgb(*frames[1]))
        # it names its show and says how to end it
        caption = b.eval("document.getElementById('caption').textContent")
        self.assertIn("SHOW.ANM", caption)
        self.assertIn("Esc ends the show", caption)
        self.assertIn("SHOW.ANM", b.eval("document.title"))
        requests = [e["params"]["request"]["url"] for e in b.events
                    if e.get("method") == "Network.requestWillBeSent"]
        self.assertTrue(requests)
        for url in requests:
            self.assertRegex(url, r"^(file://%s|data:)" % re.escape(page), "a request off the page")

    def test_a_page_made_with_no_speed_plays_each_file_at_its_stored_pace(self):
        first = full(gradient(3)) + END_FRAME + word(5, 252, 252) + END_FRAME + END
        second = word(7, 252, 252) + END_FRAME + word(9, 8, 8) + END_FRAME + END
        paces = {"A.ANM": 100, "B.ANM": 40}
        for name, data in (("A.ANM", first), ("B.ANM", second)):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data + shows.facts_block([(b"PACE", struct.pack("<I", paces[name]))]))
        page = os.path.join(self.dir, "ab.html")
        subprocess.run([os.path.join(BUILD, "bin", "celhtml"), os.path.join(self.dir, "A.ANM"),
                        os.path.join(self.dir, "B.ANM"), page], check=True)
        with open(page, "rb") as f:
            self.assertIn(b"speed: null", f.read())
        b, state = self.open_page(page)
        self.assertEqual((state["segment"], state["frame"]), (0, 1))
        # A's second frame after 100 ms, B's first one period after the end of A's pass,
        # its second 40 ms later
        a = shows.draw_times(2, 100)
        b_first = shows.next_draw(a[1] + 100 * 10**6)
        b_times = shows.draw_times(2, 40, b_first)
        now = 0
        for t, seen in ((a[1] - 1000, (0, 1)), (a[1], (0, 2)), (b_times[1] - 1000, (1, 1)), (b_times[1], (1, 2))):
            state = b.eval("celshow.advance(%r)" % ((t - now) / 1e6))
            now = t
            self.assertEqual((state["segment"], state["frame"]), seen, "at %d ns" % t)

    def test_the_repeat_count_goes_into_the_page(self):
        page = self.export("SHOW.ANM", SHOW, "--speed", "30", "--repeat", "2")
        b, state = self.open_page(page)
        self.assertEqual(state["mode"], "counting")
        state = b.eval("celshow.advance(10000)")
        self.assertEqual((state["status"], state["pass"], state["frames"]), ("ended", 2, 8))
        self.assertIn("Esc ends the show", b.eval("document.getElementById('caption').textContent"))

    def test_several_files_make_one_segmented_page(self):
        first = full(gradient(3)) + END_FRAME + END
        second = word(7, 252, 252) + END_FRAME + END
        for name, data in (("A.ANM", first), ("B.ANM", second)):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        page = os.path.join(self.dir, "ab.html")
        subprocess.run([os.path.join(BUILD, "bin", "celhtml"), "--speed", "30", os.path.join(self.dir, "A.ANM"),
                        os.path.join(self.dir, "B.ANM"), page], check=True)
        b, state = self.open_page(page)
        self.assertEqual((state["mode"], state["segments"], state["segment"]), ("segment", 2, 0))
        state = b.eval("celshow.advance(%r)" % (shows.next_draw(30 * 10**6) / 1e6))
        self.assertEqual((state["segment"], state["frame"]), (1, 1))
        self.assertTrue(b.canvas_pixels() == shows.rgb(*shows.play(first[:-2] + second)[1]))

    def test_the_player_without_the_show_stays_under_100_kb_gzipped(self):
        page = self.export("TINY.ANM", END_FRAME + END)
        with open(page, "rb") as f:
            size = len(gzip.compress(f.read(), 9))
        self.assertLessEqual(size, 100 * 1024)

    def test_names_that_would_break_the_page_stay_text(self):
        name = 'x"<b>&amp;<script>.anm'
        page = self.export(name, SHOW)
        b, state = self.open_page(page)
        self.assertEqual(state["frame"], 1)
        self.assertIn(name, b.eval("document.getElementById('caption').textContent"))
        self.assertIn(name, b.eval("document.title"))
        self.assertEqual(b.eval("document.querySelectorAll('b').length"), 0)
        self.assertEqual(b.eval("document.scripts.length"), 3)

    def test_a_damaged_show_is_exported_and_said_to_be_damaged(self):
        damaged = full(gradient(5)) + END_FRAME + shows.tag(0x6000)
        show = os.path.join(self.dir, "BAD.ANM")
        with open(show, "wb") as f:
            f.write(damaged)
        out = os.path.join(self.dir, "bad.html")
        r = subprocess.run([os.path.join(BUILD, "bin", "celexport"), show, out], capture_output=True, text=True)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("damaged", r.stderr)
        b, state = self.open_page(out)
        self.assertEqual(state["console"], "")
        state = b.eval("celshow.advance(100)")
        self.assertEqual(state["console"], "File error!\n")

    def test_options_for_pictures_are_refused_for_a_page(self):
        show = os.path.join(self.dir, "SHOW.ANM")
        with open(show, "wb") as f:
            f.write(SHOW)
        for option in (["--loop", "2"], ["--scale", "2"], ["--aspect"]):
            r = subprocess.run([os.path.join(BUILD, "bin", "celexport"), *option, show,
                                os.path.join(self.dir, "x.html")], capture_output=True, text=True)
            self.assertEqual(r.returncode, 2, option)
            self.assertFalse(os.path.exists(os.path.join(self.dir, "x.html")))


class Picture(Page):
    """docs/web.png: the bundled example on the page (saved when CEL_WEB_SCREENSHOT names a file)."""

    def test_the_bundled_example_plays_on_the_page(self):
        data = shows.bundled_example(BUILD, self.dir)
        self.put("DEMO.ANM", data)
        frames = shows.play(data)
        self.assertEqual(len(frames), 30)
        state = self.start("src=DEMO.ANM&speed=20")
        state = self.advance_to(10 * 10**9)
        self.assertEqual((state["status"], state["frame"]), ("key", 30))
        self.assertShows(*frames[-1], "the last cell")
        target = os.environ.get("CEL_WEB_SCREENSHOT")
        if target:
            self.browser.screenshot().save(target)


if __name__ == "__main__":
    unittest.main(verbosity=2)
