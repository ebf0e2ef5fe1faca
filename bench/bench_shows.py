"""The shows that the playback benchmarks play, built from the records of
tests/web/shows.py:

  ball:           a ball rolling over a gradient, bouncing off the edges: a
                  few percent of the screen changes from frame to frame;
  whole screens:  a different whole screen every frame.

Run as a program, writes one to a file:
  bench/bench_shows.py ball|whole FRAMES OUT.ANM
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import shows  # noqa: E402

WIDTH, HEIGHT = 320, 200
RADIUS = 14
BALL = 255

# a smooth ramp of colours over registers 0-254, the ball in register 255
RAMP_DAC = bytes(v for i in range(255) for v in (i // 4, (i * 3 // 8) % 64, 63 - i // 4)) + bytes((63, 63, 40))


def background(x, y):
    return (x * 200 // WIDTH + y * 54 // HEIGHT) % 255


def ball_at(k):
    """The ball's centre in frame k: 3 pixels right and 2 down a frame, bouncing."""
    def bounce(p, span):
        p %= 2 * span
        return p if p < span else 2 * span - 1 - p
    return RADIUS + bounce(3 * k, WIDTH - 2 * RADIUS), RADIUS + bounce(2 * k, HEIGHT - 2 * RADIUS)


def picture(k):
    cx, cy = ball_at(k)
    screen = bytearray(background(x, y) for y in range(HEIGHT) for x in range(WIDTH))
    for y in range(cy - RADIUS, cy + RADIUS + 1):
        for x in range(cx - RADIUS, cx + RADIUS + 1):
            if (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS * RADIUS:
                screen[y * WIDTH + x] = BALL
    return screen


def ball(frames):
    """Frame 0 whole; each later frame rewrites, row by row, the span that the
    ball covered before or covers now (whole words, as the records hold them)."""
    out = bytearray(shows.palette(RAMP_DAC) + shows.full(picture(0)) + shows.END_FRAME)
    before = picture(0)
    for k in range(1, frames):
        now = picture(k)
        (ax, ay), (bx, by) = ball_at(k - 1), ball_at(k)
        x0 = (min(ax, bx) - RADIUS) & ~1
        x1 = (max(ax, bx) + RADIUS + 2) & ~1
        for y in range(min(ay, by) - RADIUS, max(ay, by) + RADIUS + 1):
            row = now[y * WIDTH + x0:y * WIDTH + x1]
            if row != before[y * WIDTH + x0:y * WIDTH + x1]:
                out += shows.run((y * WIDTH + x0) // 2, row)
        out += shows.END_FRAME
        before = now
    return bytes(out + shows.END)


def whole_screens(frames):
    """A whole screen every frame, each one the gradient moved on."""
    out = bytearray(shows.palette(RAMP_DAC))
    for k in range(frames):
        out += shows.full(bytes((background(x, y) + 5 * k) % 255 for y in range(HEIGHT) for x in range(WIDTH)))
        out += shows.END_FRAME
    return bytes(out + shows.END)


if __name__ == "__main__":
    kind, frames, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    data = ball(frames) if kind == "ball" else whole_screens(frames)
    with open(path, "wb") as f:
        f.write(data)
