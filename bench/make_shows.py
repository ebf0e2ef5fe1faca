#!/usr/bin/env python3
"""Five kinds of show for the export benchmarks, written as animation files:
  ball      a ball over a grey gradient
  texture   a bar and a block moving over a textured grey backdrop
  video     a plasma that changes every pixel of every frame, as a film does
  sprites   sprites moving over grey noise
  palette   colour bars cycling under a palette of 256 colours
    bench/make_shows.py FOLDER [FRAMES]"""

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
    data = bytearray()
    if table is not None:
        data += tag(0x5000) + bytes(table)
    data += tag(0x4000) + bytes(screens[0]) + tag(0x1000)
    for a, b in zip(screens, screens[1:]):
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


def main():
    folder = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    os.makedirs(folder, exist_ok=True)
    write_show(os.path.join(folder, "ball.anm"), ball(frames))
    write_show(os.path.join(folder, "texture.anm"), texture(frames))
    write_show(os.path.join(folder, "video.anm"), video(frames))
    write_show(os.path.join(folder, "sprites.anm"), sprites(frames))
    screens, table = palette(frames)
    write_show(os.path.join(folder, "palette.anm"), screens, table)


if __name__ == "__main__":
    main()
