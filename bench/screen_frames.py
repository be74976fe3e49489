#!/usr/bin/env python3
"""Writes COUNT frames of a made-up screen recording as PNG files: flat colours,
a window whose text is typed a few characters a frame, a blinking cursor, a
mouse pointer that moves, and a scroll of the text half way. The material a GIF
optimiser meets in screen captures.

    screen_frames.py OUTDIR [COUNT [WIDTH HEIGHT]]     (default 60 frames, 640 x 360)

Needs only the Python standard library."""
import os
import sys

from pan_frames import write_png

DESKTOP = (0x3A, 0x6E, 0xA5)
WINDOW = (0xF4, 0xF4, 0xF4)
TITLE = (0x2B, 0x2B, 0x2B)
TEXT = (0x20, 0x20, 0x20)
KEYWORD = (0x00, 0x55, 0xAA)
POINTER = (0xFF, 0xFF, 0xFF)

GLYPH_W, GLYPH_H, LINE_H = 6, 9, 13
SOURCE = ("def optimise(frames):\n    for frame in frames:\n        area = changed(frame)\n"
          "        if area.empty():\n            continue\n        write(frame, area)\n"
          "    return frames\n\n# screen recordings hold flat colours and text\n") * 4


def glyph(ch):
    """A 5 x 7 block pattern that stands for the character."""
    if ch == " ":
        return [0] * 7
    seed = (ord(ch) * 2654435761) & 0xFFFFFFFF
    return [(seed >> (3 * r)) & 0x1F | 0x01 for r in range(7)]


def frame_pixels(width, height, typed, scroll, cursor_on, pointer):
    px = [list(DESKTOP) * width for _ in range(height)]

    def fill(x0, y0, x1, y1, color):
        for y in range(max(0, y0), min(height, y1)):
            row = px[y]
            for x in range(max(0, x0), min(width, x1)):
                row[3 * x: 3 * x + 3] = color

    wx0, wy0, wx1, wy1 = width // 10, height // 10, width * 9 // 10, height * 9 // 10
    fill(wx0, wy0, wx1, wy1, WINDOW)
    fill(wx0, wy0, wx1, wy0 + 16, TITLE)
    x, y = wx0 + 8, wy0 + 24 - scroll
    word = 0
    for ch in SOURCE[:typed]:
        if ch == "\n":
            x, y, word = wx0 + 8, y + LINE_H, 0
            continue
        color = KEYWORD if word == 0 and ch != " " else TEXT
        if ch == " ":
            word += 1
        if wy0 + 18 <= y and y + GLYPH_H <= wy1 and x + GLYPH_W <= wx1:
            for r, bits in enumerate(glyph(ch)):
                for c in range(5):
                    if bits >> c & 1:
                        fill(x + c, y + r, x + c + 1, y + r + 1, color)
        x += GLYPH_W
    if cursor_on and wy0 + 18 <= y and y + GLYPH_H <= wy1:
        fill(x, y - 1, x + 1, y + GLYPH_H, TEXT)
    px_, py_ = pointer
    for r in range(12):
        fill(px_, py_ + r, px_ + r // 2 + 1, py_ + r + 1, POINTER)
    return [bytes(row) for row in px]


def main():
    if len(sys.argv) not in (2, 3, 5):
        sys.exit(__doc__)
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    width, height = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) == 5 else (640, 360)
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        typed = 6 * i
        scroll = 0 if i < count // 2 else LINE_H * ((i - count // 2) // 3)
        pointer = (width // 2 + 4 * i, height // 3 + (i % 20) * 3)
        rows = frame_pixels(width, height, typed, scroll, (i // 4) % 2 == 0, pointer)
        write_png(os.path.join(folder, f"frame-{i:03d}.png"), width, height, rows)


if __name__ == "__main__":
    main()
