#!/usr/bin/env python3
"""Draws the application icon at the sizes the desktop asks for.

The 32 x 32 window icon (config/window-icon.rgba) is the reference picture: a
ring whose colour runs from teal at the top through violet to pink at the
bottom, around a four-pointed star. This draws the same picture as a shape, so
the larger sizes are sharp rather than scaled up, and writes 32x32.png from
the reference pixels unchanged (the host's tests read it back against them).

    python3 config/icons/draw_icons.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, "..", "window-icon.rgba")

# The ring's colour turns with the angle from the top, clockwise.
RING_STOPS = (
    (0.0, (0x7C, 0xF1, 0xE4)),
    (105.0, (0x8B, 0x7B, 0xFC)),
    (200.0, (0xF7, 0x7B, 0xD8)),
    (300.0, (0x8C, 0x7B, 0xFF)),
    (360.0, (0x7C, 0xF1, 0xE4)),
)
STAR = (0xEC, 0xEA, 0xF6)

# In units of the 32-pixel reference, centre at (16, 16).
OUTER, INNER = 15.1, 11.7
STAR_REACH, STAR_POWER = 5.3, 0.7


def ring_colour(x, y):
    angle = math.degrees(math.atan2(x - 16.0, 16.0 - y)) % 360.0
    for (a0, c0), (a1, c1) in zip(RING_STOPS, RING_STOPS[1:]):
        if a0 <= angle <= a1:
            t = (angle - a0) / (a1 - a0)
            return [c0[i] + (c1[i] - c0[i]) * t for i in range(3)]
    return list(RING_STOPS[0][1])


def in_star(x, y):
    # A four-pointed star: inside |dx|^p + |dy|^p = r^p, whose p < 1 pulls
    # the sides in towards the centre.
    dx, dy = abs(x - 16.0), abs(y - 16.0)
    return (dx / STAR_REACH) ** STAR_POWER + (dy / STAR_REACH) ** STAR_POWER <= 1.0


def draw(size, samples=6):
    scale = 32.0 / size
    out = bytearray()
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    r = math.hypot(x - 16.0, y - 16.0)
                    colour = None
                    if INNER <= r <= OUTER:
                        colour = ring_colour(x, y)
                    elif in_star(x, y):
                        colour = STAR
                    if colour:
                        cover += 1
                        for i in range(3):
                            acc[i] += colour[i]
            n = samples * samples
            if cover:
                out += bytes(round(acc[i] / cover) for i in range(3))
                out.append(round(255 * cover / n))
            else:
                out += b"\0\0\0\0"
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered_rows(size, rgba, cycle):
    # Each row takes the filter that leaves the smallest sum, as common
    # encoders choose; it keeps the files small. With `cycle` the rows take
    # the five filters in turn instead, so that a reader meets every one.
    stride = size * 4
    previous = bytes(stride)
    for y in range(size):
        row = rgba[y * stride:(y + 1) * stride]
        candidates = []
        for kind in range(5):
            out = bytearray()
            for i, x in enumerate(row):
                a = row[i - 4] if i >= 4 else 0
                b = previous[i]
                c = previous[i - 4] if i >= 4 else 0
                predicted = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
                out.append((x - predicted) & 0xFF)
            candidates.append((sum(v if v < 128 else 256 - v for v in out), kind, bytes(out)))
        _, kind, best = candidates[y % 5] if cycle else min(candidates)
        yield bytes([kind]) + best
        previous = row


def write_png(path, size, rgba, cycle=False):
    raw = b"".join(filtered_rows(size, rgba, cycle))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    with open(REFERENCE, "rb") as f:
        reference = f.read()
    write_png(os.path.join(HERE, "32x32.png"), 32, reference, cycle=True)
    for name, size in (("128x128.png", 128), ("128x128@2x.png", 256)):
        write_png(os.path.join(HERE, name), size, draw(size))


if __name__ == "__main__":
    main()
