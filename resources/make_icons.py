#!/usr/bin/env python3
"""Draws the installer's icon, a square with soft rounded corners, twice:
a 64 x 64 ICO file (one 32-bit PNG-compressed image) for the executable's
icon resource, and a C++ source with the 32 x 32 window icon as raw BGRA
pixels, rows top-down, colours not premultiplied.

Usage: make_icons.py ICO_FILE PIXELS_CPP
"""
import struct
import sys
import zlib

SUBSAMPLES = 4  # per axis, for the soft edge of the corners


def corner_coverage(x, y, size, radius):
    """Share of pixel (x, y) inside the rounded square; 1 outside the corner boxes."""
    cx = radius if x < radius else size - radius if x >= size - radius else None
    cy = radius if y < radius else size - radius if y >= size - radius else None
    if cx is None or cy is None:
        return 1.0
    inside = 0
    for i in range(SUBSAMPLES):
        for j in range(SUBSAMPLES):
            px = x + (i + 0.5) / SUBSAMPLES
            py = y + (j + 0.5) / SUBSAMPLES
            if (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius:
                inside += 1
    return inside / SUBSAMPLES**2


def colour(y, size):
    """A vertical blend from teal at the top to a deep blue at the bottom, as (r, g, b)."""
    t = y / (size - 1)
    top, bottom = (38, 166, 154), (21, 62, 128)
    return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))


def rgba_rows(size, radius):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            alpha = round(255 * corner_coverage(x, y, size, radius))
            row.append(colour(y, size) + (alpha,))
        rows.append(row)
    return rows


def png_bytes(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8 bits a channel, RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico_bytes(rows):
    image = png_bytes(rows)
    size = len(rows)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def pixels_source(rows):
    bgra = [v for row in rows for (red, green, blue, alpha) in row for v in (blue, green, red, alpha)]
    lines = [", ".join(str(v) for v in bgra[i : i + 16]) for i in range(0, len(bgra), 16)]
    body = ",\n    ".join(lines)
    return (
        "// Made by resources/make_icons.py at build time.\n"
        '#include "main_window.h"\n\n'
        f"const unsigned char iconPixels[{len(bgra)}] = {{\n    {body}}};\n"
    )


def main():
    ico_path, pixels_path = sys.argv[1:3]
    with open(ico_path, "wb") as out:
        out.write(ico_bytes(rgba_rows(64, 12)))
    with open(pixels_path, "w") as out:
        out.write(pixels_source(rgba_rows(32, 6)))


if __name__ == "__main__":
    main()
