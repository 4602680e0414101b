#!/usr/bin/env python3
"""Draws the program icon (a dark rounded tile with three price candles) at 32, 128 and 256 pixels and
writes 32x32.png, 128x128.png, 256x256.png and icon.ico (PNG entries) next to this script.
Run it by hand after changing the drawing; the images are committed."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SUPERSAMPLE = 4

TILE = (24, 28, 38)
GREEN = (38, 194, 129)
RED = (230, 76, 76)
WICK = (150, 160, 175)

# Shapes on a unit square: (x0, y0, x1, y1, colour); candles with their wicks.
SHAPES = [
    (0.245, 0.22, 0.265, 0.78, WICK), (0.19, 0.36, 0.32, 0.66, GREEN),
    (0.49, 0.14, 0.51, 0.70, WICK), (0.435, 0.24, 0.565, 0.52, RED),
    (0.735, 0.26, 0.755, 0.86, WICK), (0.68, 0.44, 0.81, 0.76, GREEN),
]


def inside_tile(x, y):
    r = 0.2  # corner radius
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def sample(x, y):
    if not inside_tile(x, y):
        return (0, 0, 0, 0)
    colour = TILE
    for x0, y0, x1, y1, c in SHAPES:
        if x0 <= x <= x1 and y0 <= y <= y1:
            colour = c
    return colour + (255,)


def render(size):
    n = size * SUPERSAMPLE
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    r, g, b, a = sample((px * SUPERSAMPLE + sx + 0.5) / n, (py * SUPERSAMPLE + sy + 0.5) / n)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            count = SUPERSAMPLE * SUPERSAMPLE
            alpha = acc[3] / count
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size):
    raw = b"".join(b"\x00" + row for row in render(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    images = []
    for size in (32, 128, 256):
        data = png(size)
        with open(os.path.join(HERE, f"{size}x{size}.png"), "wb") as f:
            f.write(data)
        images.append((size, data))
    with open(os.path.join(HERE, "icon.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
