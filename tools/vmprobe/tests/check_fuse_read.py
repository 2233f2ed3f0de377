#!/usr/bin/env python3
"""Outside check of `vmprobe fuse-read` against blocks written here.

Cell grids ('TBCS'), sample pyramids ('TBLS') and sample sets ('TBSS') are
written with struct and zlib from their byte layouts: the grid's cell counts
from its origin and cell edge, points sorted into cells x fastest, small
cells raw and large ones compressed with their records and references in
byte-plane order. The probe must report their counts, answer box queries
with exactly the points of the covered cells and their lists, refuse
damaged blocks, and survive truncations and flipped bits.
Usage: check_fuse_read.py VMPROBE WORK_DIR
"""
import math
import os
import random
import struct
import subprocess
import sys
import zlib
from fractions import Fraction

failures = []


def fail(what, detail):
    failures.append(f"{what}: {detail}")


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def planes(data, width):
    if len(data) % width:
        return data
    n = len(data) // width
    return bytes(data[i * width + b] for b in range(width) for i in range(n))


def floor_div(a, b):
    return math.floor(Fraction(a) / Fraction(b))


# --- cell grid ---------------------------------------------------------------

def grid_dims(lo, hi, origin, c):
    return [math.floor(Fraction(hi[a] - origin[a]) / Fraction(c) + 1) - floor_div(lo[a] - origin[a], c)
            for a in range(3)]


def write_cell_grid(points, lists, origin, c, part=5):
    """points: [(x, y, z, scale, radius)]; lists: [(key, index, [point...])]."""
    lo = [min(p[a] for p in points) for a in range(3)]
    hi = [max(p[a] for p in points) for a in range(3)]
    n = grid_dims(lo, hi, origin, c)
    cell_of = []
    for p in points:
        ix = [floor_div(p[a] - lo[a], c) for a in range(3)]
        cell_of.append(ix[0] + n[0] * ix[1] + n[0] * n[1] * ix[2])
    order = sorted(range(len(points)), key=lambda i: (cell_of[i], i))
    new_index = {old: new for new, old in enumerate(order)}
    refs = {new: [] for new in range(len(points))}
    list_records = []
    first = 0
    for k, (key, image, members) in enumerate(lists):
        for old in members:
            refs[new_index[old]].append(k)
        list_records.append((key, image, first, len(members)))
        first += len(members)
    cells = []
    body = b""
    header_len = 80 + 8 + 16 * len(lists) + 8 + 20 * n[0] * n[1] * n[2]
    start = 0
    layout = []
    for cell in range(n[0] * n[1] * n[2]):
        members = [new_index[i] for i in order if cell_of[i] == cell]
        members.sort()
        ref_total = sum(len(refs[m]) for m in members)
        records = b""
        cell_refs = []
        for m in members:
            p = points[order[m]]
            records += struct.pack("<5f2I", p[0], p[1], p[2], p[3], p[4], len(cell_refs), len(refs[m]))
            cell_refs += refs[m]
        ref_bytes = struct.pack(f"<{len(cell_refs)}I", *cell_refs)
        offset = header_len + len(body)
        if not members:
            data, word = b"", 0
        elif len(members) <= 128:
            data, word = records + ref_bytes, offset
        else:
            packed = zlib.compress(planes(records, 28) + planes(ref_bytes, 4))
            data, word = struct.pack("<Q", len(packed)) + packed, offset | 0x80000000
        layout.append((word if members else 0, len(members), offset))
        cells.append(struct.pack("<5I", word if members else 0, start, len(members), 0, ref_total))
        start += len(members)
        body += data
    # First references: running totals.
    table = b""
    total = 0
    for raw in cells:
        word, first_point, count, _, ref_count = struct.unpack("<5I", raw)
        table += struct.pack("<5I", word, first_point, count, total, ref_count)
        total += ref_count
    out = b"TBCS" + struct.pack("<3I", 2, part, len(points))
    out += struct.pack("<4f", *lo, 0) + struct.pack("<4f", *hi, 0)
    out += struct.pack("<4f", *origin, 0) + struct.pack("<4f", c, c, c, c)
    out += struct.pack("<Q", len(lists)) + b"".join(struct.pack("<4I", *r) for r in list_records)
    out += struct.pack("<Q", len(cells)) + table + body
    grid = {"lo": lo, "hi": hi, "n": n, "c": c, "order": order, "cell_of": cell_of, "refs": refs,
            "layout": layout}
    return out, grid


def covered(grid, qlo, qhi):
    lo, hi, n, c = grid["lo"], grid["hi"], grid["n"], grid["c"]
    if any(hi[a] <= qlo[a] or qhi[a] <= lo[a] for a in range(3)):
        return set()
    ranges = []
    for a in range(3):
        a0 = max(floor_div(max(qlo[a], lo[a]) - lo[a], c), 0)
        a1 = min(floor_div(min(qhi[a], hi[a]) - lo[a], c), n[a] - 1)
        if a0 > a1:
            return set()
        ranges.append(range(a0, a1 + 1))
    return {x + n[0] * y + n[0] * n[1] * z for z in ranges[2] for y in ranges[1] for x in ranges[0]}


# --- pyramid and sample set ---------------------------------------------------

def write_pyramid(levels):
    payload, descs = b"", b""
    for positions, pairs, lists in levels:
        descs += struct.pack("<4I", len(payload), len(positions), len(pairs), len(lists))
        payload += b"".join(struct.pack("<3f", *p) for p in positions)
        payload += b"".join(struct.pack("<If", *q) for q in pairs)
        payload += b"".join(struct.pack("<4I", *r) for r in lists)
    return b"TBLS" + struct.pack("<I", 2) + descs + payload


def write_sample_set(points, radii, pairs, lists):
    out = b"TBSS" + struct.pack("<3I", 2, 0x80000000, 0)
    out += struct.pack("<16f", -1, -1, -1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5)
    body = b""
    for width, items, fmt in ((16, points, "<4f"), (4, radii, "<f"), (8, pairs, "<If"), (16, lists, "<4I")):
        body += planes(struct.pack("<Q", len(items)), width)
        data = b"".join(struct.pack(fmt, *(i if isinstance(i, tuple) else (i,))) for i in items)
        if data:
            body += planes(data, width)
    return out + zlib.compress(body)


# --- running the probe ---------------------------------------------------------

def run(probe, args, timeout=20):
    try:
        r = subprocess.run([probe, "fuse-read"] + args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, ""
    return r.returncode, r.stdout


def save(work, name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def main():
    probe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    rng = random.Random(69)

    # A grid of 0.25 cells: a dense cluster (over 128 points in one cell) and
    # scattered points; three images.
    points = []
    for i in range(150):
        points.append((f32(0.30 + 0.0009 * (i % 40)), f32(0.55 + 0.001 * (i // 40)), f32(0.1 + 0.0005 * i),
                       f32(0.01), f32(0.02)))
    for i in range(120):
        points.append((f32(rng.uniform(0.0, 1.2)), f32(rng.uniform(0.0, 0.9)), f32(rng.uniform(0.0, 0.6)),
                       f32(0.01 + 0.001 * (i % 5)), f32(0.03)))
    lists = [(70, 0, list(range(0, 270, 1))), (71, 1, list(range(0, 270, 3))), (72, 2, list(range(150, 270)))]
    origin = (f32(-0.4), f32(-0.1), f32(0.0))
    data, grid = write_cell_grid(points, lists, origin, 0.25)
    tbcs = save(work, "cells.tbcs", data)
    kinds = [w & 0x80000000 for w, count, _ in grid["layout"] if count]
    if not (any(kinds) and not all(kinds)):
        fail("grid", "wants both raw and compressed cells")

    rc, out = run(probe, [tbcs])
    pair_total = sum(len(m) for _, _, m in lists)
    if rc != 0 or out.split("\n")[0] != f"chunk points {len(points)} pairs {pair_total} lists 3":
        fail("chunk", f"rc {rc} output {out[:200]!r}")

    for qlo, qhi in (((0.2, 0.4, 0.0), (0.7, 0.8, 0.3)), ((0.0, 0.0, 0.0), (0.3, 0.3, 0.7)),
                     ((-5, -5, -5), (5, 5, 5))):
        rc, out = run(probe, [tbcs, "--box", *map(str, qlo), *map(str, qhi)])
        lines = out.split("\n")
        cells = covered(grid, qlo, qhi)
        expected = {}
        for new, old in enumerate(grid["order"]):
            if grid["cell_of"][old] in cells:
                expected[new] = (points[old], grid["refs"][new])
        whole = qlo[0] < -1
        if (len(expected) == len(points)) != whole or not expected:
            fail("query", f"box {qlo} {qhi} should cover {'all' if whole else 'some'} points: {len(expected)}")
        if rc != 0 or len(lines) < 2 or lines[1] != f"query points {len(expected)}":
            fail("query", f"box {qlo} {qhi}: rc {rc} head {lines[:2]} want {len(expected)}")
            continue
        got = {}
        for line in lines[2:]:
            if not line:
                continue
            t = line.split()
            got[int(t[5])] = ([float(v) for v in t[:5]], [int(v) for v in t[6:]])
        for index, (p, refs) in expected.items():
            if index not in got:
                fail("query", f"point {index} missing")
                break
            values, lists_got = got[index]
            if any(abs(values[k] - p[k]) > 1e-7 for k in range(5)) or lists_got != refs:
                fail("query", f"point {index}: {values} {lists_got} want {p} {refs}")
                break
        if set(got) != set(expected):
            fail("query", f"box {qlo} {qhi}: extra points {sorted(set(got) - set(expected))[:5]}")

    lo = grid["lo"]
    rc, out = run(probe, [tbcs, "--box", "-1", "-1", "-1", str(lo[0]), "2", "2"])
    if rc != 0 or "query points 0" not in out:
        fail("lower face", f"rc {rc} output {out[:120]!r}")

    # A raw cell whose first reference names list 999 is refused.
    raw = next((word, count, off) for word, count, off in grid["layout"] if count and not word & 0x80000000)
    word, count, off = raw
    damaged = bytearray(data)
    damaged[off + 28 * count:off + 28 * count + 4] = struct.pack("<I", 999)
    rc, _ = run(probe, [save(work, "ref999.tbcs", bytes(damaged))])
    if rc in (0, None):
        fail("reference 999", f"rc {rc}")

    levels = [([(0.5, 0.5, 0.5), (1.5, 0.5, 0.5), (2.5, 0.5, 0.5)], [(0, 1.0), (2, 2.0)], [(7, 0, 0, 2)]),
              ([(2.0, 2.0, 2.0)], [(0, 3.0)], [(7, 0, 0, 1)]),
              ([(8.0, 8.0, 8.0)], [(0, 3.0), (0, 1.0)], [(7, 0, 0, 1), (8, 1, 1, 1)])]
    tbls = save(work, "levels.tbls", write_pyramid(levels))
    for level, (p, q, r) in enumerate(levels):
        rc, out = run(probe, [tbls, "--level", str(level)])
        if rc != 0 or out.strip() != f"positions {len(p)} pairs {len(q)} lists {len(r)}":
            fail("level", f"{level}: rc {rc} output {out!r}")
    rc, _ = run(probe, [tbls, "--level", "3"])
    if rc in (0, None):
        fail("level 3", f"rc {rc}")
    bad = [list(l) for l in levels]
    bad[0] = (levels[0][0], [(3, 1.0), (2, 2.0)], levels[0][2])
    rc, _ = run(probe, [save(work, "badpair.tbls", write_pyramid(bad)), "--level", "0"])
    if rc in (0, None):
        fail("pyramid pair beyond positions", f"rc {rc}")

    set_points = [(0.0, 0.0, 0.0, 0.1), (0.5, 0.5, 0.0, 0.2), (0.9, 0.1, 0.0, 0.1)]
    tbss = save(work, "set.tbss", write_sample_set(set_points, [0.1, 0.2, 0.3], [(0, 1.0), (2, 1.0), (1, 0.5)],
                                                   [(5, 0, 0, 2), (6, 1, 2, 1)]))
    rc, out = run(probe, [tbss])
    if rc != 0 or out.strip() != "points 3 pairs 3 lists 2":
        fail("sample set", f"rc {rc} output {out!r}")
    rc, _ = run(probe, [save(work, "badset.tbss", write_sample_set(set_points, [0.1, 0.2], [(0, 1.0)], []))])
    if rc in (0, None):
        fail("sample set radii", f"rc {rc}")

    # Truncations and flipped bits end with a code, never a crash or a hang.
    for name, blob in (("cells", data), ("levels", open(tbls, "rb").read()), ("set", open(tbss, "rb").read())):
        for trial in range(30):
            cut = bytearray(blob[:rng.randrange(0, len(blob))])
            flipped = bytearray(blob)
            for _ in range(1 + trial % 4):
                flipped[rng.randrange(len(flipped))] ^= 1 << rng.randrange(8)
            for kind, variant in (("cut", cut), ("flip", flipped)):
                path = save(work, f"{name}_{kind}.bin", bytes(variant))
                extra = ["--box", "-5", "-5", "-5", "5", "5", "5"] if name == "cells" else []
                rc, _ = run(probe, [path] + extra)
                if rc is None or rc not in (0, 1):
                    fail("damaged input", f"{name} {kind} trial {trial}: rc {rc}")

    if failures:
        for f in failures[:40]:
            print("FAIL", f)
        return 1
    print("fuse-read outside check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
