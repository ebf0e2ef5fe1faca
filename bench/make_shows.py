#!/usr/bin/env python3
"""Five kinds of show for the export benchmarks, written as animation files:
  ball      a ball over a grey gradient
  texture   a bar and a block moving over a textured grey backdrop
  video     a plasma that changes every pixel of every frame, as a film does
  sprites   sprites moving over grey noise
  palette   colour bars cycling under a palette of 256 colours
and the hard ones, still backdrops under small moving things:
  dither    a dithered two-colour gradient (a checker of neighbouring colours)
            under a bouncing ball and a walking sprite
  noise     colour noise of 200 colours under three small squares
  speckle   a textured grey backdrop under a blinking cursor and a 6x6 dot
  tiles     a backdrop of 8x8 grey tiles under a bright bar and a dark block
  cycle     a still picture whose palette turns a step every frame, a small
            box moving over it (a palette record every frame)
    bench/make_shows.py FOLDER [FRAMES] [SHOW...]"""

import math
import os
import random
import struct
import sys

W, H = 320, 200


def tag(t):
    return struct.pack("<H", t)


def frame_records(before, after):
    """The changed pixel pairs of a frame as runs (a lone pair as a run of one)."""
    out = bytearray()
    words = len(after) // 2
    w = 0
    while w < words:
        if before[2 * w:2 * w + 2] == after[2 * w:2 * w + 2]:
            w += 1
            continue
        start = w
        while w < words and before[2 * w:2 * w + 2] != after[2 * w:2 * w + 2]:
            w += 1
        out += tag(0x3000) + struct.pack("<HH", start, w - start) + after[2 * start:2 * w]
    return bytes(out)


def write_show(path, screens, table=None):
    """table: one palette for the whole show, or a list of one a frame."""
    tables = table if isinstance(table, list) else [table] + [None] * (len(screens) - 1)
    data = bytearray()
    if tables[0] is not None:
        data += tag(0x5000) + bytes(tables[0])
    data += tag(0x4000) + bytes(screens[0]) + tag(0x1000)
    for a, b, t in zip(screens, screens[1:], tables[1:]):
        if t is not None:
            data += tag(0x5000) + bytes(t)
        data += frame_records(a, b) + tag(0x1000)
    data += tag(0x0000)
    with open(path, "wb") as f:
        f.write(data)


def grey(v):
    return (int(v) % 64) * 4


def ball(frames):
    back = bytearray(grey(x * 64 // W) for y in range(H) for x in range(W))
    out = []
    for t in range(frames):
        s = bytearray(back)
        cx, cy = 30 + t * 260 // max(frames - 1, 1), 100 + int(60 * math.sin(t / 4))
        for y in range(cy - 20, cy + 21):
            for x in range(cx - 20, cx + 21):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if 0 <= x < W and 0 <= y < H and d <= 400:
                    s[y * W + x] = grey(63 - d // 16)
        out.append(s)
    return out


def texture(frames):
    back = bytearray(grey((x * 7 ^ y * 13) + (x // 8 + y // 8)) for y in range(H) for x in range(W))
    out = []
    for t in range(frames):
        s = bytearray(back)
        bx = t * 7 % (W - 24)
        for y in range(H):
            s[y * W + bx:y * W + bx + 24] = bytes([grey(63)]) * 24
        by = 20 + t * 4 % (H - 60)
        for y in range(by, by + 40):
            s[y * W + 200:y * W + 260] = bytes([grey(10)]) * 60
        out.append(s)
    return out


def video(frames):
    out = []
    for t in range(frames):
        s = bytearray(W * H)
        for y in range(H):
            a = math.sin(y / 11.0 - t / 5.0)
            for x in range(W):
                v = a + math.sin(x / 17.0 + t / 3.0) + math.sin((x + y) / 23.0 + t / 7.0)
                s[y * W + x] = grey(32 + v * 10)
        out.append(s)
    return out


def sprites(frames):
    rnd = random.Random(24)
    back = bytearray(grey(rnd.randrange(64)) for _ in range(W * H))
    sprite = [[grey(63 if (x - 8) ** 2 + (y - 8) ** 2 < 40 else 20 + x + y) for x in range(16)] for y in range(16)]
    movers = [(rnd.randrange(W - 16), rnd.randrange(H - 16), rnd.choice((-3, 3)), rnd.choice((-2, 2))) for _ in range(6)]
    out = []
    for t in range(frames):
        s = bytearray(back)
        for (x0, y0, dx, dy) in movers:
            x = (x0 + dx * t) % (W - 16)
            y = (y0 + dy * t) % (H - 16)
            for j in range(16):
                s[(y + j) * W + x:(y + j) * W + x + 16] = bytes(sprite[j])
        out.append(s)
    return out


def palette(frames):
    # indices 0..255 as 256 colours of a wheel; bars that move, a disc that grows
    table = bytearray()
    for i in range(256):
        a = i / 256 * 2 * math.pi
        table += bytes(int(31.5 + 31.5 * math.sin(a + k * 2 * math.pi / 3)) for k in range(3))
    out = []
    for t in range(frames):
        s = bytearray(((x + 3 * t) // 5 + y // 50 * 64) % 256 for y in range(H) for x in range(W))
        r = 10 + t * 2
        for y in range(max(0, 100 - r), min(H, 100 + r)):
            for x in range(max(0, 160 - r), min(W, 160 + r)):
                if (x - 160) ** 2 + (y - 100) ** 2 < r * r:
                    s[y * W + x] = (x * y // 64 + t) % 256
        out.append(s)
    return out, table


def wheel(i, n=256):
    """Colour i of a wheel of n, 0..63 a channel (the DAC's six bits)."""
    a = i / n * 2 * math.pi
    return bytes(int(31.5 + 31.5 * math.sin(a + k * 2 * math.pi / 3)) for k in range(3))


def disc(s, cx, cy, r, colour):
    for y in range(max(0, cy - r), min(H, cy + r + 1)):
        for x in range(max(0, cx - r), min(W, cx + r + 1)):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                s[y * W + x] = colour


def box(s, x0, y0, w, h, colour):
    for y in range(max(0, y0), min(H, y0 + h)):
        for x in range(max(0, x0), min(W, x0 + w)):
            s[y * W + x] = colour if isinstance(colour, int) else colour(x - x0, y - y0)


def dither(frames):
    # 16 colours of a ramp; each pixel the lower or the upper of two
    # neighbours by a 4x4 Bayer matrix, so that no two neighbours agree
    table = bytearray()
    for i in range(256):
        table += wheel(i * 5, 256 * 4) if i < 16 else bytes(3)
    table[3 * 20:3 * 24] = bytes((63, 63, 63, 0, 0, 0, 63, 0, 0, 0, 63, 0))  # white, black, red, green
    bayer = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]
    back = bytearray(W * H)
    for y in range(H):
        for x in range(W):
            v = (x + y / 2) / (W + H / 2) * 15
            lo = int(v)
            back[y * W + x] = min(15, lo + (1 if (v - lo) * 16 > bayer[y % 4][x % 4] else 0))
    out = []
    for t in range(frames):
        s = bytearray(back)
        disc(s, 20 + t * 6 % (W - 40), 100 + int(70 * math.sin(t / 5)), 9, 20)
        box(s, W - 30 - t * 3 % (W - 40), 150, 12, 20, lambda x, y: 21 + (x + y + t) % 3)
        out.append(s)
    return out, table


def noise(frames):
    rnd = random.Random(7)
    table = bytearray()
    for i in range(256):
        table += wheel(i * 37 % 200, 200) if i < 200 else bytes((63, 63, 63))
    back = bytearray(rnd.randrange(200) for _ in range(W * H))
    out = []
    for t in range(frames):
        s = bytearray(back)
        box(s, 10 + t * 5 % (W - 30), 30, 10, 10, 200)
        box(s, 150, 10 + t * 3 % (H - 30), 8, 8, 201)
        box(s, W - 20 - t * 4 % (W - 30), 160 - t * 2 % 100, 6, 6, 202)
        out.append(s)
    return out, table


def speckle(frames):
    back = bytearray(grey((x * 5 ^ y * 11) % 37 + (x * y) % 5 + 10) for y in range(H) for x in range(W))
    out = []
    for t in range(frames):
        s = bytearray(back)
        if t % 4 < 2:  # a cursor blinking where the text ends
            box(s, 40 + t // 8 * 8, 60, 8, 2, grey(63))
        box(s, 100 + t * 3 % 150, 120 + int(20 * math.sin(t / 3)), 6, 6, grey(0))
        out.append(s)
    return out


def tiles(frames):
    back = bytearray(100 + (x % 8) * 5 + (y % 8) * 3 for y in range(H) for x in range(W))
    out = []
    for t in range(frames):
        s = bytearray(back)
        box(s, t * 7 % (W - 24), 0, 24, H, 255)
        box(s, 200, 20 + t * 4 % (H - 60), 60, 40, 20)
        out.append(s)
    return out


def cycle(frames):
    # a still picture of bands over 64 of the indices whose colours turn, a
    # still frame of grey and a box moving over it; a palette a frame
    back = bytearray(64 + ((x + 2 * y) // 6 + (x * x + y * y) // 900) % 64 for y in range(H) for x in range(W))
    box(back, 0, 0, W, 12, lambda x, y: 1 + x // 20)
    out, tables = [], []
    for t in range(frames):
        s = bytearray(back)
        box(s, 20 + t * 4 % (W - 60), 80, 20, 14, 30)
        out.append(s)
        table = bytearray()
        for i in range(256):
            if 64 <= i < 128:
                table += wheel((i - 64 + t) % 64, 64)
            else:
                table += bytes((i % 64,) * 3)
        tables.append(table)
    return out, tables


SHOWS = {"ball": ball, "texture": texture, "video": video, "sprites": sprites, "palette": palette, "dither": dither,
         "noise": noise, "speckle": speckle, "tiles": tiles, "cycle": cycle}


def main():
    folder = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    os.makedirs(folder, exist_ok=True)
    for name in sys.argv[3:] or SHOWS:
        made = SHOWS[name](frames)
        screens, table = made if isinstance(made, tuple) else (made, None)
        write_show(os.path.join(folder, name + ".anm"), screens, table)


if __name__ == "__main__":
    main()
