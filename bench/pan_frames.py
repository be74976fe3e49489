#!/usr/bin/env python3
"""Writes COUNT frames of WIDTH x HEIGHT as PNG files: a camera pan across a
24-bit BMP photograph, for timing `zgif animate` against other GIF makers. A
frame larger than the photograph pans across it mirrored at its edges.

    pan_frames.py PHOTO.bmp OUTDIR [COUNT [WIDTH HEIGHT]]

Needs only the Python standard library."""
import os
import struct
import sys
import zlib


def read_bmp(path):
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    if bits != 24:
        sys.exit(f"{path}: a 24-bit BMP is needed, not {bits} bits")
    stride = (width * 3 + 3) // 4 * 4
    rows = []  # top row first, as R, G, B bytes
    for y in range(abs(height)):
        stored = abs(height) - 1 - y if height > 0 else y
        row = data[offset + stored * stride: offset + stored * stride + 3 * width]
        rgb = bytearray(3 * width)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::3], row[1::3], row[0::3]
        rows.append(bytes(rgb))
    return width, abs(height), rows


def mirrored_to(width, height, source_width, source_height, rows):
    """The photograph grown to at least width x height by mirroring it at its right
    and bottom edges, so that any frame size can pan across it; a photograph large
    enough stays as it is."""
    while source_width < width:
        rows = [row + b"".join(row[3 * x: 3 * x + 3] for x in range(source_width - 1, -1, -1)) for row in rows]
        source_width *= 2
    while source_height < height:
        rows = rows + rows[::-1]
        source_height *= 2
    return source_width, source_height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (3, 4, 6):
        sys.exit(__doc__)
    photo, folder = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    width, height = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) == 6 else (480, 270)
    source_width, source_height, rows = read_bmp(photo)
    source_width, source_height, rows = mirrored_to(width, height, source_width, source_height, rows)
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        # Diagonally across the photograph, a few pixels per frame.
        t = i / max(count - 1, 1)
        left = round(t * (source_width - width))
        top = round(t * (source_height - height))
        frame = [row[3 * left: 3 * (left + width)] for row in rows[top: top + height]]
        write_png(os.path.join(folder, f"frame-{i:03d}.png"), width, height, frame)


if __name__ == "__main__":
    main()
