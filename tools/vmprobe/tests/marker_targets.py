"""What the coded-target checks share, written from the targets' own
geometry and the control points' stored form, without the program's code:
the code bits and sheet labels of the four marker types, a target drawn
into a square 8-bit grey image (centre disc R with a small white dot for
one ring, quiet ring to 2R, code ring to 3R with sector k at angles
k 2pi/n counter-clockwise, y up; "2x12" adds a black orientation ring to
4R with a white first twelfth), and the points and image sets of a
version-6 'PCBM' block."""

import math
import struct

import numpy as np

BITS = {0: 12, 1: 16, 2: 20, 3: 12}
LABEL = {0: "1x12", 1: "1x16", 2: "1x20", 3: "2x12"}


def draw_target(t, code, size):
    """The target of `code` filling a size x size square, white outside."""
    rings = 2 if t == 3 else 1
    r = (size - 6) // (2 * rings + 4)
    half = size // 2
    ys, xs = np.mgrid[0:size, 0:size]
    x = xs - half
    y = half - ys
    d = x * x + y * y
    a = np.arctan2(y, x) % (2 * math.pi)
    n = BITS[t]
    sector = np.floor(a / (2 * math.pi / n)).astype(int) % n
    bit = (code >> sector) & 1
    img = np.full((size, size), 255, np.uint8)
    img[(d > 4 * r * r) & (d <= 9 * r * r) & (bit == 1)] = 0
    img[d <= r * r] = 0
    if rings == 1:
        img[d * 150 <= r * r] = 255
    else:
        ring = (d > 9 * r * r) & (d <= 16 * r * r)
        img[ring & ~((a > 0) & (a < 2 * math.pi / 12))] = 0
    return img, r


def parse_points(data):
    """Points (name) and image sets (input, defined [(x, y, point)]) of a
    version-6 'PCBM' block."""
    tag, version, np_, ns, nc = struct.unpack_from("<5I", data, 0)
    at = 20
    names = []
    for _ in range(np_):
        (n,) = struct.unpack_from("<I", data, at)
        at += 4
        names.append(data[at:at + 2 * n].decode("utf-16-le"))
        at += 2 * n + 1 + 48 + 16 + 72 + 4 + 48 + 48
        (nr,) = struct.unpack_from("<Q", data, at)
        at += 8 + 4 * nr + 16
    sets = []
    for _ in range(ns):
        (input_id,) = struct.unpack_from("<I", data, at)
        at += 4
        arrays = []
        for _ in range(2):
            (n,) = struct.unpack_from("<Q", data, at)
            at += 8
            arrays.append([struct.unpack_from("<4fIii", data, at + 28 * k) for k in range(n)])
            at += 28 * n
        sets.append((input_id, arrays[0]))
    return tag, version, names, sets
