#!/usr/bin/python3
"""Draws the panorama preview's sprite sheet,
applications/ui/qt/resources/panorama-layouts.png: one line-art sketch per
projection layout of the panorama cutter, each at its place in the
1674 x 256 sheet, on a clear background. Faces are outlined in opaque
light grey over a faint translucent fill, the front face tinted, so that
the panorama shows through the sketch.

Run it again only to change the sketches, then commit the picture:
    /usr/bin/python3 scripts/draw-panorama-layouts.py [OUT.png]"""

import os
import sys

import numpy
from PIL import Image

WIDTH, HEIGHT = 1674, 256
LINE = (232, 232, 232, 255)
FILL = (255, 255, 255, 48)
FRONT = (255, 170, 40, 96)

# (left, top, right, bottom) of each layout's sketch, by layout.
SPRITES = [
    (0, 0, 216, 162), (216, 0, 378, 216), (378, 0, 594, 162), (594, 0, 756, 216), (756, 0, 972, 36),
    (972, 0, 1008, 216), (756, 36, 972, 180), (1008, 0, 1418, 204), (1418, 0, 1674, 256),
]

# Cube layouts: cell side and the (column, row) of the six faces, the front
# face first.
CUBES = {
    0: (54, [(1, 1), (1, 0), (0, 1), (2, 1), (3, 1), (1, 2)]),
    1: (54, [(1, 1), (1, 0), (0, 1), (2, 1), (1, 2), (1, 3)]),
    2: (54, [(1, 0), (0, 0), (2, 0), (3, 0), (1, 1), (1, 2)]),
    3: (54, [(1, 1), (0, 0), (1, 0), (2, 0), (1, 2), (1, 3)]),
    4: (36, [(i, 0) for i in range(6)]),
    5: (36, [(0, i) for i in range(6)]),
    6: (72, [(c, r) for r in range(2) for c in range(3)]),
}


def outline(sheet, x0, y0, x1, y1):
    sheet[y0, x0:x1] = LINE
    sheet[y1 - 1, x0:x1] = LINE
    sheet[y0:y1, x0] = LINE
    sheet[y0:y1, x1 - 1] = LINE


def cube(sheet, left, top, side, faces):
    for i, (c, r) in enumerate(faces):
        x0, y0 = left + c * side, top + r * side
        sheet[y0:y0 + side, x0:x0 + side] = FRONT if i == 0 else FILL
        outline(sheet, x0, y0, x0 + side, y0 + side)


def equirectangular(sheet, left, top, right, bottom):
    sheet[top:bottom, left:right] = FILL
    w, h = right - left, bottom - top
    for i in range(1, 8):
        sheet[top:bottom, left + i * w // 8] = LINE
    for i in range(1, 4):
        sheet[top + i * h // 4, left:right] = LINE
    # The front quarter around the centre.
    sheet[top + h // 4 + 1:top + 3 * h // 4, left + 3 * w // 8 + 1:left + 5 * w // 8] = FRONT
    outline(sheet, left, top, right, bottom)


def cylinder(sheet, left, top, right, bottom):
    w, h = right - left, bottom - top
    cx, rx, ry = left + w / 2 - 0.5, 100.0, 24.0
    upper, lower = top + 40, top + h - 40
    ys, xs = numpy.mgrid[top:bottom, left:right]
    side = (numpy.abs(xs - cx) <= rx) & (ys >= upper) & (ys <= lower)
    for cy in (upper, lower):
        inside = ((xs - cx) / rx) ** 2 + ((ys - cy) / ry) ** 2 <= 1.0
        side |= inside
    sheet[top:bottom, left:right][side] = FILL
    front = (numpy.abs(xs - cx) <= rx / 2) & (ys > upper + ry) & (ys < lower)
    sheet[top:bottom, left:right][front] = FRONT
    for cy in (upper, lower):
        d = ((xs - cx) / rx) ** 2 + ((ys - cy) / ry) ** 2
        ring = (d <= 1.0) & (d >= 0.94)
        if cy == lower:
            ring &= ys >= cy
        sheet[top:bottom, left:right][ring] = LINE
    for x in (int(round(cx - rx)), int(round(cx + rx))):
        sheet[upper:lower + 1, x] = LINE


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "applications", "ui", "qt", "resources",
        "panorama-layouts.png")
    sheet = numpy.zeros((HEIGHT, WIDTH, 4), dtype=numpy.uint8)
    for layout, (side, faces) in CUBES.items():
        left, top = SPRITES[layout][:2]
        cube(sheet, left, top, side, faces)
    equirectangular(sheet, *SPRITES[7])
    cylinder(sheet, *SPRITES[8])
    Image.fromarray(sheet, "RGBA").save(out, optimize=True)


if __name__ == "__main__":
    main()
