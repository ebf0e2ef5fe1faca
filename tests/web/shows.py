"""Hand-built animation files for the browser player's tests, and a plain
reading of them into the screens and colours that a VGA would show."""

import os
import struct
import subprocess
import zlib

RETRACE_NS = 14268185   # one period of the 70.086 Hz retrace
RETRACE_LENGTH_NS = 64000
SCREEN = 64000


def tag(t):
    return struct.pack("<H", t)


def full(screen):
    assert len(screen) == SCREEN
    return tag(0x4000) + bytes(screen)


def word(pos, low, high):
    return tag(0x2000) + struct.pack("<HBB", pos, low, high)


def run(pos, pixels):
    assert len(pixels) % 2 == 0
    return tag(0x3000) + struct.pack("<HH", pos, len(pixels) // 2) + bytes(pixels)


def palette(table):
    assert len(table) == 768
    return tag(0x5000) + bytes(table)


END_FRAME = tag(0x1000)
END = tag(0x0000)

GREY_DAC = bytes(i // 4 for i in range(256) for _ in range(3))


def gradient(seed):
    return bytes((((x + seed) ^ (y * 3)) % 64) * 4 for y in range(200) for x in range(320))


def play(data):
    """Screens and DACs after each frame, by walking the records; stops at the
    end record or at a damaged one (whose drawn part stays)."""
    screen = bytearray(SCREEN)
    dac = bytearray(GREY_DAC)
    frames = []
    p = 0
    while p + 2 <= len(data):
        t, = struct.unpack_from("<H", data, p)
        if t == 0x2000:
            pos, = struct.unpack_from("<H", data, p + 2)
            screen[2 * pos:2 * pos + 2] = data[p + 4:p + 6]
            p += 6
        elif t == 0x3000:
            pos, n = struct.unpack_from("<HH", data, p + 2)
            screen[2 * pos:2 * pos + 2 * n] = data[p + 6:p + 6 + 2 * n]
            p += 6 + 2 * n
        elif t == 0x4000:
            screen[:] = data[p + 2:p + 2 + SCREEN]
            p += 2 + SCREEN
        elif t == 0x5000:
            dac[:] = bytes(v & 63 for v in data[p + 2:p + 2 + 768])
            p += 770
        elif t == 0x1000:
            frames.append((bytes(screen), bytes(dac)))
            p += 2
        else:
            if t != 0:
                frames.append((bytes(screen), bytes(dac)))
            break
    return frames


def rgb(screen, dac):
    """What the screen shows: every pixel through the DAC, six bits widened to eight."""
    wide = bytes(((v << 2) | (v >> 4)) for v in dac)
    out = bytearray(3 * SCREEN)
    for i, c in enumerate(screen):
        out[3 * i:3 * i + 3] = wide[3 * c:3 * c + 3]
    return bytes(out)


def next_draw(t_ns):
    """When a frame whose wait for the retrace starts at t_ns is drawn: at once
    inside a retrace, else at the start of the next one."""
    n = t_ns // RETRACE_NS
    if t_ns - n * RETRACE_NS < RETRACE_LENGTH_NS:
        return t_ns
    return (n + 1) * RETRACE_NS


def draw_times(frames, speed_ms, start=0):
    """Draw times of a pass's frames (the first at start) with a delay of
    speed_ms after each; the delay must be longer than a retrace period."""
    assert speed_ms * 1000000 > RETRACE_NS
    times = [start]
    for _ in range(frames - 1):
        times.append(next_draw(times[-1] + speed_ms * 1000000))
    return times


def facts_block(chunks, version=1, tail=b""):
    """The block of facts that follows a show's end record (celanm(5)): the
    chunks ([(type, data)]), then the bytes of tail, and the trailer, its CRC
    by Python's zlib."""
    body = b"".join(t + struct.pack("<I", len(d)) + d for t, d in chunks) + tail
    head = body + struct.pack("<II", version, len(body))
    return head + struct.pack("<I", zlib.crc32(head)) + b"CELF"


def split_facts(data):
    """A show's file as its frames (up to and with the end record) and the
    chunks of the block after them ({type: data}), read by Python's struct and
    zlib; the chunks are None when no intact block ends the file."""
    if len(data) < 16 or data[-4:] != b"CELF":
        return data, None
    version, n, crc = struct.unpack("<III", data[-16:-4])
    if version != 1 or n > len(data) - 16 or zlib.crc32(data[-16 - n:-8]) != crc:
        return data, None
    chunks, p = {}, len(data) - 16 - n
    while p < len(data) - 16:
        t, size = struct.unpack("<4sI", data[p:p + 8])
        chunks.setdefault(t, data[p + 8:p + 8 + size])
        p += 8 + size
    return data[:-16 - n], chunks


def bundled_example(build, folder):
    """The bundled example as celpress compiles it: drawcells' 30 cells in
    folder/cells, compiled there into DEMO.ANM; returns the file's bytes."""
    cells = os.path.join(folder, "cells")
    os.mkdir(cells)
    subprocess.run([os.path.join(build, "examples", "drawcells"), cells, "30"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(build, "bin", "celpress"), "CELL*.IPI", "DEMO.ANM"], cwd=cells,
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(cells, "DEMO.ANM"), "rb") as f:
        return f.read()


# The flash-and-beep clip, as the native tests make it (tests/support/flash_beep.*):
# pictures at 70.086 / 7 a second, every tenth white, and a 1 kHz beep for
# half a picture from the moment each white one starts.
CLIP_RATE = "35043/3500"
FLASH_EVERY = 10


def flash_beep_clip(path, seconds):
    """Makes the clip with ffmpeg (MP4: H.264 and AAC)."""
    flash = "lt(mod(t*%s,%d),0.5)" % (CLIP_RATE, FLASH_EVERY)
    beep = "if(%s,0.5*sin(2*PI*1000*t),0)" % flash
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "color=c=black:s=320x240:r=%s:d=%s,format=yuv420p,"
                    "geq=lum='if(eq(mod(N,%d),0),235,16)':cb=128:cr=128" % (CLIP_RATE, seconds, FLASH_EVERY),
                    "-f", "lavfi", "-i", "aevalsrc='%s|%s':s=48000:d=%s" % (beep, beep, seconds),
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path], check=True)


def onsets(samples, rate=48000):
    """Where each beep begins, in seconds: the first sample above a quarter of
    the loudest after at least 0.3 s below it (as the native tests find them)."""
    loudest = max((abs(v) for v in samples), default=0)
    found = []
    if loudest == 0:
        return found
    threshold, quiet, needed = loudest // 4, rate, rate * 3 // 10
    for i, v in enumerate(samples):
        if abs(v) > threshold:
            if quiet >= needed:
                found.append(i / rate)
            quiet = 0
        else:
            quiet += 1
    return found
