#!/usr/bin/env python3
"""Draws the dialog's icon, res/moravel-<size>.png for the sizes a desktop looks up.

A blue rounded square with a white camera hanging from its mount and a green tick: a
camera configured. Shapes are described in unit coordinates and drawn at each
size with 4 x 4 samples per pixel. Plain Python 3, no image library.

    python3 res/tools/make_icon.py            # writes res/moravel-48.png, -128, -256
    python3 res/tools/make_icon.py --check    # exit 1 when a file differs
"""

import math
import os
import struct
import sys
import zlib

SIZES = (48, 128, 256)
SAMPLES = 4

BLUE_TOP = (0x2A, 0x6C, 0xCC)
BLUE_BOTTOM = (0x17, 0x45, 0x8F)
WHITE = (0xFF, 0xFF, 0xFF)
GLASS = (0x12, 0x2A, 0x4F)
GLINT = (0x8C, 0xAD, 0xDF)
GREEN = (0x2E, 0xA0, 0x43)


def rounded_box(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius and left <= x <= right and top <= y <= bottom


def disc(x, y, cx, cy, radius):
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def near_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width


def colour_at(x, y):
    """The colour at a unit point, or None outside the icon; later shapes paint over earlier."""
    if not rounded_box(x, y, 0.04, 0.04, 0.96, 0.96, 0.18):
        return None
    t = (y - 0.04) / 0.92
    colour = tuple(round(a + (b - a) * t) for a, b in zip(BLUE_TOP, BLUE_BOTTOM))
    # Ceiling plate, arm and camera body.
    if rounded_box(x, y, 0.22, 0.13, 0.50, 0.19, 0.02) or rounded_box(x, y, 0.33, 0.17, 0.39, 0.34, 0.0):
        colour = WHITE
    if rounded_box(x, y, 0.12, 0.32, 0.64, 0.58, 0.07):
        colour = WHITE
    # Lens: a dark glass with a light glint, in a white hood.
    if rounded_box(x, y, 0.58, 0.29, 0.80, 0.61, 0.05):
        colour = WHITE
    if disc(x, y, 0.69, 0.45, 0.105):
        colour = GLASS
    if disc(x, y, 0.665, 0.425, 0.035):
        colour = GLINT
    # The tick badge, ringed in white so it reads against the camera.
    if disc(x, y, 0.72, 0.74, 0.19):
        colour = WHITE
    if disc(x, y, 0.72, 0.74, 0.155):
        colour = GREEN
    if near_segment(x, y, 0.645, 0.745, 0.70, 0.80, 0.03) or near_segment(
        x, y, 0.70, 0.80, 0.80, 0.685, 0.03
    ):
        colour = WHITE
    return colour


def pixels(size):
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            total = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                y = (py * SAMPLES + sy + 0.5) * step
                for sx in range(SAMPLES):
                    c = colour_at((px * SAMPLES + sx + 0.5) * step, y)
                    if c is not None:
                        covered += 1
                        for i in range(3):
                            total[i] += c[i]
            if covered:
                row += bytes(round(total[i] / covered) for i in range(3))
                row.append(round(255 * covered / (SAMPLES * SAMPLES)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        crc = zlib.crc32(kind + data) & 0xFFFFFFFF
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels(size), 9)) + chunk(b"IEND", b""))


def main():
    check = "--check" in sys.argv[1:]
    res = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    differs = False
    for size in SIZES:
        path = os.path.join(res, "moravel-%d.png" % size)
        data = png(size)
        if check:
            with open(path, "rb") as f:
                if f.read() != data:
                    print("%s differs from what make_icon.py draws" % path, file=sys.stderr)
                    differs = True
        else:
            with open(path, "wb") as f:
                f.write(data)
    return 1 if differs else 0


if __name__ == "__main__":
    sys.exit(main())
