#!/usr/bin/env python3
"""Outside check of `vmprobe texel-set`, the texel sample set.

R = 64 texels a UV unit, one block per unit square (two triangles, in
z = 0 with +z normals, square q shifted by 2q in x):
- square 0 mapped mirrored onto [0.26, 0.74] x [0.27, 0.73], so every UV
  triangle is wound backwards;
- square 1 mapped onto u in [0.5, 1.0], its maximum on the page edge;
- square 2 mapped onto u in [0.0, 0.3], touching the page's left edge.
The check's own rules: a texel is interior when its centre lies inside the
UV square (no square edge passes through a centre here); the border edges
(the square's four sides, directed as the triangles run them) are walked
as axis-parallel segments: column floor(x) and rows from floor(y0) while
below y1 going up, from ceil(y0 - 1) while at or above floor(y1) going
down (the same over columns for horizontal sides); each edge end point's
coordinates rounded half up (column floor(x + 0.5), row floor(y + 0.5);
the end points lie well inside their block's margin, so clamping to the
block never applies) give a texel covered too; all of it clipped to the
page.
- the first square alone gives 962 texels: its corners at (16.64, 46.72)
  and (47.36, 46.72) add (17, 47) and (47, 47) to the border walk;
- the covered texels of each block are exactly interior plus border;
- interior texels show the affine map at their centre (1e-5);
- every normal packs as 0x007F7FFF;
- runs, rows and blocks follow the index invariants (a row's runs are the
  stretches of its covered texels, left to right with gaps between them:
  one a row here but for the squares' far rows, where the two end texels
  stand apart; runs consecutive in the texels, rows consecutive, first
  row = previous first row + count);
- the third block starts at atlas x 0 (its margin column is dropped); the
  second one does not reach past the page.
- Bad input (a UV index out of range, a block naming a missing triangle)
  exits non-zero without a crash.
Usage: check_texel_set.py VMPROBE WORK_DIR (exit 77: numpy is missing)
"""
import math
import os
import re
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is missing")
    sys.exit(77)

R = 64
SQUARES = [
    [(0.74, 0.27), (0.26, 0.27), (0.26, 0.73), (0.74, 0.73)],
    [(0.5, 0.1), (1.0, 0.1), (1.0, 0.4), (0.5, 0.4)],
    [(0.0, 0.5), (0.3, 0.5), (0.3, 0.9), (0.0, 0.9)],
]
CORNERS = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def f32(x):
    return float(np.float32(x))


def texel_coord(a):
    """A UV coordinate in texels as the probe computes it (float32)."""
    return f32(np.float32(a) * np.float32(R))


def walk(x0, y0, x1, y1):
    cells = []
    if x0 == x1:
        col = math.trunc(x0)
        if y1 > y0:
            j = math.floor(y0)
            while j < y1:
                cells.append((col, j))
                j += 1
        else:
            j = math.ceil(y0 - 1)
            while j >= math.floor(y1):
                cells.append((col, j))
                j -= 1
    elif y0 == y1:
        row = math.trunc(y0)
        if x1 > x0:
            i = math.floor(x0)
            while i < x1:
                cells.append((i, row))
                i += 1
        else:
            i = math.ceil(x0 - 1)
            while i >= math.floor(x1):
                cells.append((i, row))
                i -= 1
    else:
        raise ValueError("only axis-parallel sides here")
    return cells


def end_texel(point):
    """The texel of an edge end point: its coordinates rounded half up."""
    return math.floor(point[0] + 0.5), math.floor(point[1] + 0.5)


def expected_cells(square):
    us = [texel_coord(u) for u, _ in square]
    vs = [texel_coord(v) for _, v in square]
    umin, umax, vmin, vmax = min(us), max(us), min(vs), max(vs)
    interior = set()
    for j in range(0, R):
        for i in range(0, R):
            cu, cv = i + 0.5, j + 0.5
            if umin < cu < umax and vmin < cv < vmax:
                interior.add((i, j))
    border = set()
    for k in range(4):
        a, b = (us[k], vs[k]), (us[(k + 1) % 4], vs[(k + 1) % 4])
        border.update(walk(a[0], a[1], b[0], b[1]))
        border.add(end_texel(a))
        border.add(end_texel(b))
    border = {(i, j) for i, j in border if 0 <= i < R and 0 <= j < R}
    return interior, interior | border


def stretch_count(columns):
    """How many stretches of consecutive columns a sorted list holds."""
    return sum(1 for k, i in enumerate(columns) if k == 0 or columns[k - 1] != i - 1)


def surface_point(q, square, cu, cv):
    """Mesh point at UV (cu, cv) of square q (texel units)."""
    (u0, v0), (u1, _), _, (_, v3) = [(texel_coord(u), texel_coord(v)) for u, v in square]
    s = (cu - u0) / (u1 - u0)
    t = (cv - v0) / (v3 - v0)
    return 2.0 * q + s, t


def write_inputs(work, squares, bad_uv=False, bad_block=False):
    obj = os.path.join(work, "mesh.obj")
    uv = os.path.join(work, "uv.txt")
    blocks = os.path.join(work, "blocks.txt")
    with open(obj, "w") as f:
        for q in range(len(squares)):
            for x, y in CORNERS:
                f.write("v %.9g %.9g 0\n" % (x + 2 * q, y))
        for q in range(len(squares)):
            b = 4 * q + 1
            f.write("f %d %d %d\nf %d %d %d\n" % (b, b + 1, b + 2, b, b + 2, b + 3))
    with open(uv, "w") as f:
        for square in squares:
            for u, v in square:
                f.write("uv %.9g %.9g\n" % (u, v))
        for q in range(len(squares)):
            b = 4 * q
            last = 4 * len(squares) if bad_uv and q == 0 else b + 2
            f.write("tri %d %d %d\ntri %d %d %d\n" % (b, b + 1, last, b, b + 2, b + 3))
    with open(blocks, "w") as f:
        for q in range(len(squares)):
            f.write("%d %d\n" % (2 * q, 2 * q + 1 if not (bad_block and q == 1) else 2 * len(squares) + 5))
    return obj, uv, blocks


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vmprobe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    obj, uv, blocks = write_inputs(work, SQUARES)
    prefix = os.path.join(work, "set")
    r = subprocess.run([vmprobe, "texel-set", obj, uv, blocks, prefix, "--texels-per-unit", str(R)],
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "texel-set exits 0 (%d: %s)" % (r.returncode, r.stderr.strip()))
    if r.returncode == 0:
        lines = r.stdout.splitlines()
        m = re.fullmatch(r"texels (\d+) runs (\d+) rows (\d+) blocks (\d+)", lines[0])
        check(m is not None, "the count line")
        n_texels, n_runs, n_rows, n_blocks = map(int, m.groups())
        block_lines = []
        for line in lines[1:]:
            bm = re.fullmatch(r"block (\d+) x (-?\d+) y (-?\d+) w (\d+) h (\d+) firstRow (\d+) rows (\d+)", line)
            if bm:
                block_lines.append(tuple(map(int, bm.groups())))
        check(n_blocks == 3 and len(block_lines) == 3, "three blocks")
        texels = np.fromfile(prefix + ".texels", dtype=np.dtype([("p", "<f4", 3), ("n", "<u4")]))
        runs = np.fromfile(prefix + ".runs", dtype="<u4").reshape(-1, 3)
        rows = np.fromfile(prefix + ".rows", dtype="<u4").reshape(-1, 2)
        check(len(texels) == n_texels and len(runs) == n_runs and len(rows) == n_rows, "file sizes match the counts")
        check(bool(np.all(texels["n"] == 0x007F7FFF)), "every normal packs as 0x007F7FFF")
        next_row = 0
        next_texel = 0
        for index, x, y, w, h, first_row, row_count in block_lines:
            q = index
            check(first_row == next_row, "block %d first row follows the previous block" % q)
            check(row_count == h, "block %d row count is its height" % q)
            interior, want = expected_cells(SQUARES[q])
            covered = {}
            for rr in range(row_count):
                first_run, run_count = rows[first_row + rr]
                stretches = stretch_count(sorted(i for i, j in want if j == y + rr))
                check(run_count == stretches, "block %d row %d has %d runs, wants %d" % (q, rr, run_count, stretches))
                end = -1
                for k in range(run_count):
                    col, first_texel, count = runs[first_run + k]
                    check(count > 0 and col > end, "block %d row %d runs are apart, left to right" % (q, rr))
                    end = col + count
                    check(first_texel == next_texel, "block %d runs are consecutive in the texels" % q)
                    check(col + count <= w, "block %d run inside the block" % q)
                    for c in range(count):
                        covered[(x + col + c, y + rr)] = texels[first_texel + c]
                    next_texel += count
            next_row += row_count
            got = set(covered)
            check(len(interior) > 100 and (q == 1 or len(want) > len(interior)),
                  "block %d has interior (and, but for the page-edge block, border) texels" % q)
            check(got == want, "block %d covers interior plus border (%d extra, %d missing)" %
                  (q, len(got - want), len(want - got)))
            worst = 0.0
            for (i, j) in interior & got:
                sx, sy = surface_point(q, SQUARES[q], i + 0.5, j + 0.5)
                p = covered[(i, j)]["p"]
                worst = max(worst, abs(float(p[0]) - sx), abs(float(p[1]) - sy), abs(float(p[2])))
            check(worst <= 1e-5, "block %d interior positions follow the map (worst %.3g)" % (q, worst))
            check(all(0 <= i < R and 0 <= j < R for i, j in got), "block %d texels lie inside the page" % q)
            if q == 2:
                check(x == 0, "the block on the page's left edge starts at atlas x 0 (%d)" % x)
            if q == 1:
                check(x + w <= R, "the page-edge block ends inside the page (%d)" % (x + w))
        check(next_row == n_rows and next_texel == n_texels, "blocks and runs cover every row and texel")

    # The mirrored square alone: its set is exactly its covered texels.
    alone = os.path.join(work, "first_square")
    os.makedirs(alone, exist_ok=True)
    obj, uv, blocks = write_inputs(alone, SQUARES[:1])
    r = subprocess.run([vmprobe, "texel-set", obj, uv, blocks, os.path.join(alone, "set"), "--texels-per-unit",
                        str(R)], capture_output=True, text=True, timeout=60)
    m = re.match(r"texels (\d+) ", r.stdout) if r.returncode == 0 else None
    want = len(expected_cells(SQUARES[0])[1])
    check(m is not None and int(m.group(1)) == want,
          "the first square alone gives %d texels (%s)" % (want, r.stdout.splitlines()[:1]))

    for name, kwargs in (("uv index", {"bad_uv": True}), ("block triangle", {"bad_block": True})):
        bad_dir = os.path.join(work, name.replace(" ", "_"))
        os.makedirs(bad_dir, exist_ok=True)
        obj, uv, blocks = write_inputs(bad_dir, SQUARES, **kwargs)
        r = subprocess.run([vmprobe, "texel-set", obj, uv, blocks, os.path.join(bad_dir, "set"),
                            "--texels-per-unit", str(R)], capture_output=True, text=True, timeout=60)
        check(r.returncode > 0, "a bad %s exits non-zero without a crash (%d)" % (name, r.returncode))

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("texel-set check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
