#!/usr/bin/env python3
"""Draws the "please wait" spinner, res/wait.gif (resource 129 of type "GIF").

A 32 x 32 GIF89a of 12 frames, 5 hundredths of a second each, disposal 1,
looping for ever: 12 dots on a circle, one dark dot with a fading tail that
moves a dot clockwise per frame. Plain Python 3; the LZW coder is our own.

    python3 res/tools/make_wait_gif.py            # writes res/wait.gif
    python3 res/tools/make_wait_gif.py --check    # exit 1 when res/wait.gif differs
"""

import math
import os
import struct
import sys

SIZE = 32
FRAMES = 12
DELAY = 5  # hundredths of a second
DISPOSAL = 1  # leave the frame in place
DOT_RADIUS = 2.2
RING_RADIUS = 11.5
SUPERSAMPLE = 4

# Index 0 is transparent so the control's own background shows around the dots.
PALETTE = [
    (0xF0, 0xF0, 0xF0),  # transparent
    (0x1F, 0x5F, 0xBF),  # head
    (0x55, 0x86, 0xCF),  # tail 1
    (0x8C, 0xAD, 0xDF),  # tail 2
    (0xC4, 0xCE, 0xDB),  # resting dot
    (0x00, 0x00, 0x00),
    (0x00, 0x00, 0x00),
    (0x00, 0x00, 0x00),
]
TABLE_BITS = 3  # 2^3 = len(PALETTE)
TRANSPARENT = 0
HEAD, TAIL1, TAIL2, REST = 1, 2, 3, 4


def dot_centres():
    centre = (SIZE - 1) / 2.0
    for i in range(FRAMES):
        angle = 2.0 * math.pi * i / FRAMES  # clockwise from 12 o'clock
        yield centre + RING_RADIUS * math.sin(angle), centre - RING_RADIUS * math.cos(angle)


def frame_pixels(head):
    shade = {}
    for i in range(FRAMES):
        shade[i] = REST
    shade[head] = HEAD
    shade[(head - 1) % FRAMES] = TAIL1
    shade[(head - 2) % FRAMES] = TAIL2
    centres = list(dot_centres())
    pixels = bytearray(SIZE * SIZE)
    step = 1.0 / SUPERSAMPLE
    for y in range(SIZE):
        for x in range(SIZE):
            for i, (cx, cy) in enumerate(centres):
                # A pixel belongs to a dot when at least half of it is covered.
                covered = 0
                for sy in range(SUPERSAMPLE):
                    for sx in range(SUPERSAMPLE):
                        px = x + (sx + 0.5) * step
                        py = y + (sy + 0.5) * step
                        if (px - 0.5 - cx) ** 2 + (py - 0.5 - cy) ** 2 <= DOT_RADIUS**2:
                            covered += 1
                if covered * 2 >= SUPERSAMPLE * SUPERSAMPLE:
                    pixels[y * SIZE + x] = shade[i]
                    break
    return bytes(pixels)


class BitWriter:
    """Packs codes least significant bit first, as GIF wants."""

    def __init__(self):
        self.out = bytearray()
        self.bits = 0
        self.count = 0

    def put(self, code, width):
        self.bits |= code << self.count
        self.count += width
        while self.count >= 8:
            self.out.append(self.bits & 0xFF)
            self.bits >>= 8
            self.count -= 8

    def finish(self):
        if self.count:
            self.out.append(self.bits & 0xFF)
        return bytes(self.out)


def lzw_encode(pixels, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    writer = BitWriter()

    def reset():
        return {}, end + 1, min_code_size + 1

    table, next_code, width = reset()
    writer.put(clear, width)
    prefix = pixels[0]
    for pixel in pixels[1:]:
        key = (prefix, pixel)
        if key in table:
            prefix = table[key]
            continue
        writer.put(prefix, width)
        # The decoder adds its entry one code later than we do, so it widens
        # its codes when our next free code has passed the width's range.
        table[key] = next_code
        next_code += 1
        if next_code > (1 << width) and width < 12:
            width += 1
        if next_code >= 4094:  # start afresh well before the 4096-entry limit
            writer.put(clear, width)
            table, next_code, width = reset()
        prefix = pixel
    writer.put(prefix, width)
    writer.put(end, width)
    return writer.finish()


def sub_blocks(data):
    out = bytearray()
    for start in range(0, len(data), 255):
        chunk = data[start : start + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def build_gif():
    out = bytearray(b"GIF89a")
    # Global table present, 8 bits per primary, 2^(TABLE_BITS) entries.
    packed = 0x80 | (7 << 4) | (TABLE_BITS - 1)
    out += struct.pack("<HHBBB", SIZE, SIZE, packed, TRANSPARENT, 0)
    for red, green, blue in PALETTE:
        out += bytes((red, green, blue))
    # NETSCAPE2.0: loop count 0 = for ever.
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for head in range(FRAMES):
        control = (DISPOSAL << 2) | 1  # transparent index in use
        out += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, control, DELAY, TRANSPARENT, 0)
        out += struct.pack("<BHHHHB", 0x2C, 0, 0, SIZE, SIZE, 0)
        out.append(TABLE_BITS if TABLE_BITS >= 2 else 2)
        out += sub_blocks(lzw_encode(frame_pixels(head), max(2, TABLE_BITS)))
    out.append(0x3B)
    return bytes(out)


def main():
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "wait.gif")
    data = build_gif()
    if "--check" in sys.argv[1:]:
        with open(target, "rb") as existing:
            same = existing.read() == data
        print("res/wait.gif is " + ("up to date" if same else "stale"))
        return 0 if same else 1
    with open(target, "wb") as out:
        out.write(data)
    print("wrote %s (%d bytes)" % (os.path.normpath(target), len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
