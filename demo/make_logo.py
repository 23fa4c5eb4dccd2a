#!/usr/bin/env python3
"""Writes the demo customer's title logo: a small PNG drawn here, no image library."""
import struct
import sys
import zlib


def png(width, height, pixel):
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height)
    )

    def chunk(kind, data):
        crc = zlib.crc32(kind + data) & 0xFFFFFFFF
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def logo(x, y):
    # A blue band with a white stripe: reads as a customer's logo at 120 x 28.
    if 11 <= y <= 16 and 8 <= x <= 111:
        return (255, 255, 255)
    return (20, 70 + y * 4, 160 + x // 2)


with open(sys.argv[1], "wb") as out:
    out.write(png(120, 28, logo))
