#!/usr/bin/env python3
"""Draws the application icon and writes app_icon.ico: one group with 16, 24, 32, 48, 64 and
256 pixel images at 32 bits per pixel (the 256 one as PNG, as Windows expects at that size).

Run it again after changing the drawing: python3 win/make_app_icon.py
"""
import math
import os
import struct
import zlib

SIZES = [16, 24, 32, 48, 64, 256]
SUPERSAMPLE = 4


def coverage(size, inside):
    """Fraction of each pixel inside the shape, sampled SUPERSAMPLE^2 times per pixel."""
    steps = [(i + 0.5) / SUPERSAMPLE for i in range(SUPERSAMPLE)]
    out = []
    for y in range(size):
        row = []
        for x in range(size):
            hits = 0
            for sy in steps:
                for sx in steps:
                    if inside((x + sx) / size, (y + sy) / size):
                        hits += 1
            row.append(hits / (SUPERSAMPLE * SUPERSAMPLE))
        out.append(row)
    return out


def rounded_square(u, v):
    r = 0.2
    m = 0.04
    cx = min(max(u, m + r), 1 - m - r)
    cy = min(max(v, m + r), 1 - m - r)
    return (u - cx) ** 2 + (v - cy) ** 2 <= r * r


def distance_to_segment(u, v, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(u - (ax + t * dx), v - (ay + t * dy))


def pen(u, v):
    # A pen lying from the top right to the bottom left, with its tip.
    body = distance_to_segment(u, v, (0.74, 0.26), (0.40, 0.60)) <= 0.085
    # The tip: a triangle from the end of the body to the point.
    px, py = u - 0.27, v - 0.73
    along = (px * 1 + py * -1) / math.sqrt(2)
    across = (px * 1 + py * 1) / math.sqrt(2)
    tip = 0 <= along <= 0.19 and abs(across) <= along * 0.45
    return body or tip


def stroke(u, v):
    # The line the pen has drawn.
    return 0.14 <= u <= 0.86 and abs(v - 0.84) <= 0.025 and u >= 0.30


def image(size):
    """Rows of (b, g, r, a) from the top."""
    back = coverage(size, rounded_square)
    ink = coverage(size, lambda u, v: pen(u, v) or stroke(u, v))
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            a = back[y][x]
            k = ink[y][x]
            # Teal tile, white pen.
            r = (1 - k) * 0x12 + k * 0xFF
            g = (1 - k) * 0x8C + k * 0xFF
            b = (1 - k) * 0x8F + k * 0xFF
            row.append((round(b), round(g), round(r), round(255 * a)))
        rows.append(row)
    return rows


def bmp_entry(size, rows):
    # BITMAPINFOHEADER with twice the height (colour and mask), bottom-up rows, then the AND mask.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(p for pixel in row for p in pixel) for row in reversed(rows))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # alpha decides; the mask is all zeros
    return header + pixels + mask


def png_entry(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + bytes(c for (b, g, r, a) in row for c in (r, g, b, a)) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    entries = []
    for size in SIZES:
        rows = image(size)
        entries.append((size, png_entry(size, rows) if size >= 256 else bmp_entry(size, rows)))
    offset = 6 + 16 * len(entries)
    directory = struct.pack("<HHH", 0, 1, len(entries))
    data = b""
    for size, blob in entries:
        dim = size if size < 256 else 0  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "app_icon.ico")
    with open(path, "wb") as out:
        out.write(directory + data)


if __name__ == "__main__":
    main()
