#!/usr/bin/env python3
"""Outside check of `vmprobe fuse` on the plane z = 0 seen by five views.

The script writes exact depth results of five 200 x 150 pinhole views of
the plane (the block grid of each view with its piece depth ranges, and its
depth map with the true depth, texture codes 10-50 and footprint codes
16-40), runs the probe, and checks the fused points against the plane and
the views, the stored cell grid ('TBCS'), pyramid ('TBLS') and sample set
('TBSS') against their layouts and formulas, box queries through
`fuse-read`, and damaged copies of every file.
Usage: check_fuse.py VMPROBE WORK_DIR
"""
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib
from fractions import Fraction

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import depth_samples_support as ds  # noqa: E402

W, H = 200, 150
PIECE = 50  # pixels per piece side: 4 x 3 pieces
FOCAL = 0.9 * W
BASE = 1.0  # the anchor's base cell
failures = []


def fail(what, detail=""):
    failures.append(f"{what}: {detail}")


def f32(v):
    return float(np.float32(v))


# --- the scene ----------------------------------------------------------------

def look_at(centre, target):
    z = target - centre
    z /= np.linalg.norm(z)
    x = np.cross(z, [0.0, 1.0, 0.0])
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    return np.stack([x, y, z], axis=1)  # columns: camera axes in the world


def make_views(rng):
    centres = [np.array([0.05, -0.03, 2.2])]
    for i in range(4):
        a = 2 * np.pi * i / 4 + 0.3
        centres.append(np.array([0.9 * np.cos(a), 0.9 * np.sin(a), 2.0 + 0.1 * i]))
    views = []
    for i, c in enumerate(centres):
        target = np.array([0.1 * np.cos(i), 0.1 * np.sin(i), 0.0])
        R = look_at(c, target)
        views.append({"centre": c, "R": R, "key": 100 + i, "index": i})
    return views


def depth_map(view):
    """The true depth of every pixel centre (-1 where the ray misses)."""
    xs, ys = np.meshgrid(np.arange(W) + 0.5, np.arange(H) + 0.5)
    cam = np.stack([(xs - 0.5 * W) / FOCAL, (ys - 0.5 * H) / FOCAL, np.ones_like(xs)], axis=-1)
    world = cam @ view["R"].T
    t = -view["centre"][2] / world[..., 2]
    return np.where(t > 0, t, -1.0).astype(np.float32)


def tile_edges(count, cell, limit):
    return [min(limit, int(f32(f32(float(t)) * f32(cell)))) for t in range(count + 1)]


def write_tbdm(path, depth, value):
    tx, ty = W // PIECE, H // PIECE
    xs, ys = tile_edges(tx, PIECE, W), tile_edges(ty, PIECE, H)
    header = b"TBDM" + struct.pack("<IIIIIIff", 1, 0, W, H, tx, ty, PIECE, PIECE) + b"\0" * 36
    index, body = b"", b""
    offset = 72 + 16 * tx * ty
    for i in range(tx * ty):
        x0, x1, y0, y1 = xs[i % tx], xs[i % tx + 1], ys[i // tx], ys[i // tx + 1]
        rec = np.zeros((y1 - y0, x1 - x0), dtype=[("d", "<f4"), ("v", "<u4")])
        rec["d"] = depth[y0:y1, x0:x1]
        rec["v"] = value[y0:y1, x0:x1]
        packed = zlib.compress(ds.planes(rec.tobytes(), 8))
        index += struct.pack("<QII", offset + len(body), (x1 - x0) * (y1 - y0), len(packed))
        body += packed
    with open(path, "wb") as f:
        f.write(header + index + body)


def write_results(folder, views, rng):
    for v in views:
        depth = depth_map(v)
        t = rng.integers(10, 51, depth.shape)
        f = rng.integers(16, 41, depth.shape)
        value = (t << 8 | f << 16 | 1 << 24).astype(np.uint32)
        pieces = np.zeros((H // PIECE, W // PIECE, 3))
        for py in range(H // PIECE):
            for px in range(W // PIECE):
                d = depth[py * PIECE:(py + 1) * PIECE, px * PIECE:(px + 1) * PIECE]
                good = d[d > 0]
                if good.size:
                    pieces[py, px] = (good.min(), good.max(), good.size)
        rays = np.array([[1 / FOCAL, 0, 0], [0, 1 / FOCAL, 0], [-0.5 * W / FOCAL, -0.5 * H / FOCAL, 1.0]])
        rows = np.zeros((4, 4))
        for k in range(3):
            rows[k, :3] = v["R"] @ rays[k]
        rows[3, 3] = 1.0
        name = os.path.join(folder, "view%02d" % v["index"])
        ds.write_tbth(name + ".tbth", rows, v["centre"], v["index"], v["key"], 1.0, 1.0, float(PIECE), float(PIECE),
                      pieces, (0, 0, W, H))
        write_tbdm(name + ".tbdm", depth, value)


def sees(view, p, scale=None):
    """Whether the view sees world points p (N x 3): in front and inside its
    image, widened by half a pixel, or for fused points of the given scales
    by the scale in the view's pixels (the point's patch reaches into the
    image; a point fused from samples of several views may sit up to its
    size past the border of a view that saw part of its patch)."""
    cam = (p - view["centre"]) @ view["R"]
    x = cam[:, 0] / cam[:, 2] * FOCAL + 0.5 * W
    y = cam[:, 1] / cam[:, 2] * FOCAL + 0.5 * H
    margin = 0.5 if scale is None else np.maximum(0.5, np.asarray(scale) * FOCAL / np.abs(cam[:, 2]))
    return (cam[:, 2] > 0) & (x >= -margin) & (y >= -margin) & (x <= W + margin) & (y <= H + margin)


# --- the stored forms ----------------------------------------------------------

def floor_div(a, b):
    return math.floor(Fraction(a) / Fraction(b))


def parse_tbss(data):
    tag, version, part = struct.unpack_from("<4s2I", data, 0)
    assert tag == b"TBSS" and version == 2
    body = zlib.decompress(data[80:])
    at = 0
    arrays = []
    for width, fmt in ((16, "<4f"), (4, "<f"), (8, "<If"), (16, "<4I")):
        (n,) = struct.unpack("<Q", ds.unplanes(body[at:at + 8], width))
        at += 8
        items = []
        done = 0
        while done < n:
            k = min(65536, n - done)
            chunk = ds.unplanes(body[at:at + k * width], width)
            at += k * width
            items += [struct.unpack_from(fmt, chunk, width * i) for i in range(k)]
            done += k
        arrays.append(items)
    assert at == len(body), "trailing bytes"
    return arrays


def parse_tbls(data):
    tag, version = struct.unpack_from("<4sI", data, 0)
    assert tag == b"TBLS" and version == 2
    levels = []
    for level in range(3):
        offset, p, q, r = struct.unpack_from("<4I", data, 8 + 16 * level)
        at = 56 + offset
        positions = [struct.unpack_from("<3f", data, at + 12 * i) for i in range(p)]
        at += 12 * p
        pairs = [struct.unpack_from("<If", data, at + 8 * i) for i in range(q)]
        at += 8 * q
        lists = [struct.unpack_from("<4I", data, at + 16 * i) for i in range(r)]
        levels.append({"offset": offset, "positions": positions, "pairs": pairs, "lists": lists})
    return levels


def snap(v, o, s):
    """(floor((v - o) / s) + 0.5) s + o in float32 rounding toward -inf."""
    q = Fraction(f32(v)) - Fraction(f32(o))
    d = rd32(q)
    k = math.floor(rd32(Fraction(d) / Fraction(s)))
    m = rd32(Fraction(k) + Fraction(1, 2))
    return rd32(Fraction(rd32(Fraction(m) * Fraction(s))) + Fraction(f32(o)))


def rd32(x):
    """The float32 value at or below the exact rational x."""
    v = np.float32(float(x))
    if Fraction(float(v)) > x:
        v = np.nextafter(v, np.float32(-np.inf))
    return float(v)


# --- running ---------------------------------------------------------------------

def run(probe, args, timeout=120):
    try:
        r = subprocess.run([probe] + args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "", ""
    return r.returncode, r.stdout, r.stderr


def nearest_distances(p, q=None, chunk=512):
    """Distance from every row of p to its nearest row of q (itself excluded
    when q is p), and the index."""
    same = q is None
    q = p if same else q
    best = np.empty(len(p))
    index = np.empty(len(p), dtype=np.int64)
    for start in range(0, len(p), chunk):
        d = ((p[start:start + chunk, None, :] - q[None, :, :]) ** 2).sum(axis=2)
        if same:
            d[np.arange(d.shape[0]), np.arange(start, start + d.shape[0])] = np.inf
        index[start:start + chunk] = d.argmin(axis=1)
        best[start:start + chunk] = np.sqrt(d.min(axis=1))
    return best, index


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    probe, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    results, out = os.path.join(work, "results"), os.path.join(work, "out")
    os.makedirs(results)
    os.makedirs(out)
    rng = np.random.default_rng(69)
    views = make_views(rng)
    write_results(results, views, rng)
    frame = np.mean([v["centre"] for v in views], axis=0)  # the object's frame origin
    anchor = [f32(-3.0 - frame[0] + 0.5), f32(-3.0 - frame[1] + 0.25), f32(-1.0 - frame[2])]
    # A node box much deeper than the plane's thin slab: cells large enough
    # to hold more than 128 points somewhere and fewer elsewhere.
    box = [-2.5 - frame[0], -2.5 - frame[1], -0.75 - frame[2], 2.5 - frame[0], 2.5 - frame[1], 0.75 - frame[2]]
    code, stdout, stderr = run(probe, ["fuse", results, "--anchor", *map(repr, anchor), repr(BASE), "--out", out,
                                       "--box", *map(repr, box)])
    if code != 0:
        print("FAIL: fuse exited", code, stderr)
        return 1
    lines = stdout.split("\n")
    grid_line = [line.split() for line in lines if line.startswith("grid ")]
    set_line = [line.split() for line in lines if line.startswith("set ")]
    with open(os.path.join(out, "cells.tbcs"), "rb") as f:
        tbcs_bytes = f.read()
    with open(os.path.join(out, "levels.tbls"), "rb") as f:
        tbls_bytes = f.read()
    with open(os.path.join(out, "set.tbss"), "rb") as f:
        tbss_bytes = f.read()
    with open(os.path.join(out, "set2.tbss"), "rb") as f:
        tbss2_bytes = f.read()
    g = ds.parse_tbcs(tbcs_bytes)
    pts = np.array([p[:4] for p in g["points"]], dtype=np.float64)
    n = len(pts)
    compressed = sum(1 for k in g["kinds"] if k == "compressed")
    if not grid_line or grid_line[0][1:] != ["points", str(n), "lists", str(len(g["lists"])), "cells",
                                             str(len(g["cells"])), "compressed", str(compressed)]:
        fail("grid line", grid_line)
    if n < 1000:
        fail("too few points", n)

    # Accuracy.
    world = pts[:, :3] + frame
    off = np.abs(world[:, 2]).max() if n else 0.0
    if off > 1e-4:
        fail("grid point off the plane", off)
    list_view = {}
    for k, (key, index, first, count) in enumerate(g["lists"]):
        matches = [v for v in views if v["key"] == key and v["index"] == index]
        if not matches:
            fail("list names no view", (key, index))
        else:
            list_view[k] = matches[0]
    seen_ok = total_refs = 0
    per_list = np.zeros(len(g["lists"]), dtype=np.int64)
    for i, refs in enumerate(g["refs"]):
        for k in refs:
            per_list[k] += 1
            total_refs += 1
            if k in list_view and sees(list_view[k], world[i:i + 1], pts[i:i + 1, 3])[0]:
                seen_ok += 1
    if total_refs == 0 or seen_ok < 0.995 * total_refs:
        fail("references naming a view that sees the point", f"{seen_ok} of {total_refs}")
    twice = sum(1 for refs in g["refs"] if len(refs) >= 2)
    if twice < 0.9 * n:
        fail("points seen twice or more", f"{twice} of {n}")

    # Coverage and spacing.
    loc = np.column_stack([rng.uniform(-1.5, 1.5, 6000), rng.uniform(-1.5, 1.5, 6000), np.zeros(6000)])
    count = sum(sees(v, loc).astype(int) for v in views)
    loc = loc[count >= 2][:2000]
    dist, index = nearest_distances(loc, world)
    covered = np.mean(dist <= 3 * pts[index, 3])
    if covered < 0.98:
        fail("plane locations with a point within 3 scales", covered)
    nn, nn_index = nearest_distances(world)
    if np.median(nn) < 0.6 * np.median(pts[:, 3]):
        fail("median nearest distance", (np.median(nn), np.median(pts[:, 3])))
    crowded = np.mean(nn < 0.2 * np.minimum(pts[:, 3], pts[nn_index, 3]))
    if crowded >= 0.01:
        fail("points with a too near neighbour", crowded)

    # TBCS structure.
    c = g["cell"][0]
    k = round(math.log2(BASE / c))
    if Fraction(c) != Fraction(BASE) / 2 ** k or g["cell"] != (c, c, c, c):
        fail("cell size is not base / 2^k", g["cell"])
    if [f32(v) for v in g["origin"][:3]] != anchor:
        fail("origin is not the anchor", (g["origin"], anchor))
    lo, hi, origin = g["lo"], g["hi"], g["origin"]
    dims = [floor_div(Fraction(hi[a]) - Fraction(origin[a]), c) + 1 - floor_div(Fraction(lo[a]) - Fraction(origin[a]), c)
            for a in range(3)]
    if dims[0] * dims[1] * dims[2] != len(g["cells"]):
        fail("cell table count", (dims, len(g["cells"])))
    running = 0
    point = 0
    for ci, (word, first, cnt, first_ref, ref_count) in enumerate(g["cells"]):
        if first != running:
            fail("first point is not the running sum", ci)
            break
        running += cnt
        if cnt and (cnt <= 128) != (g["kinds"][ci] == "raw"):
            fail("raw or compressed by count", (ci, cnt, g["kinds"][ci]))
        for _ in range(cnt):
            p = g["points"][point]
            ix = [min(max(floor_div(Fraction(p[a]) - Fraction(lo[a]), c), 0), dims[a] - 1) for a in range(3)]
            if ix[0] + dims[0] * ix[1] + dims[0] * dims[1] * ix[2] != ci:
                fail("point outside its cell", (point, ci, ix))
            point += 1
    if running != n or g["count"] != n:
        fail("point total", (running, n, g["count"]))
    sizes = [cnt for (_, _, cnt, _, _) in g["cells"] if cnt]
    if not any(s <= 128 for s in sizes) or not any(s >= 129 for s in sizes):
        fail("raw and compressed cells both occur", (min(sizes, default=0), max(sizes, default=0)))
    for i, refs in enumerate(g["refs"]):
        if list(refs) != sorted(set(refs)):
            fail("references do not ascend", i)
            break
    if [int(v) for v in per_list] != [lst[3] for lst in g["lists"]]:
        fail("references against the lists' pair counts", (list(per_list), [lst[3] for lst in g["lists"]]))

    # TBLS.
    levels = parse_tbls(tbls_bytes)
    spacing = BASE / 64
    source = [(p[0], p[1], p[2]) for p in g["points"]]
    expected_offset = 0
    for level, data in enumerate(levels):
        want = {(snap(x, anchor[0], spacing), snap(y, anchor[1], spacing), snap(z, anchor[2], spacing))
                for (x, y, z) in source}
        have = set(data["positions"])
        if have != want or len(have) != len(data["positions"]):
            fail("level positions are not the snap", (level, len(have), len(want)))
        if data["offset"] != expected_offset:
            fail("level offset", (level, data["offset"], expected_offset))
        expected_offset += 12 * len(data["positions"]) + 8 * len(data["pairs"]) + 16 * len(data["lists"])
        if any(q[0] >= len(data["positions"]) for q in data["pairs"]):
            fail("level pair out of range", level)
        first = 0
        for lst in data["lists"]:
            if lst[2] != first:
                fail("level list first pair", (level, lst))
            first += lst[3]
        if first != len(data["pairs"]):
            fail("level lists against pairs", level)
        source = data["positions"]
        spacing *= 4
    if 56 + expected_offset != len(tbls_bytes):
        fail("pyramid length", (len(tbls_bytes), expected_offset))

    # TBSS.
    try:
        points, radii, pairs, lists = parse_tbss(tbss_bytes)
        if len(radii) != len(points) or not points:
            fail("sample set counts", (len(points), len(radii)))
        zs = np.abs(np.array([p[2] for p in points]) + frame[2])
        if zs.max() > 1e-4:
            fail("sample set point off the plane", zs.max())
        if any(q[0] >= len(points) for q in pairs):
            fail("sample set pair out of range")
        if not set_line or set_line[0][1:] != ["points", str(len(points)), "lists", str(len(lists))]:
            fail("set line", set_line)
    except Exception as e:  # noqa: BLE001
        fail("sample set does not parse", e)
    if tbss_bytes != tbss2_bytes:
        fail("set2.tbss differs from set.tbss")

    # Queries.
    cells_path = os.path.join(out, "cells.tbcs")
    qlo = [lo[0] + 0.3 * (hi[0] - lo[0]), lo[1] + 0.2 * (hi[1] - lo[1]), lo[2] - 1.0]
    qhi = [lo[0] + 0.6 * (hi[0] - lo[0]), lo[1] + 0.5 * (hi[1] - lo[1]), hi[2] + 1.0]
    qlo, qhi = [f32(v) for v in qlo], [f32(v) for v in qhi]
    code, stdout, _ = run(probe, ["fuse-read", cells_path, "--box", *map(repr, qlo), *map(repr, qhi)])
    if code != 0:
        fail("query exited", code)
    else:
        ranges = []
        for a in range(3):
            a0 = max(floor_div(Fraction(max(qlo[a], lo[a])) - Fraction(lo[a]), c), 0)
            a1 = min(floor_div(Fraction(min(qhi[a], hi[a])) - Fraction(lo[a]), c), dims[a] - 1)
            ranges.append(range(a0, a1 + 1))
        wanted = {x + dims[0] * y + dims[0] * dims[1] * z for z in ranges[2] for y in ranges[1] for x in ranges[0]}
        expect = set()
        for ci in wanted:
            _, first, cnt, _, _ = g["cells"][ci]
            for j in range(first, first + cnt):
                p = g["points"][j]
                expect.add((f32(p[0]), f32(p[1]), f32(p[2])))
        got = set()
        body = stdout.split("\n")
        for line in body[2:]:
            parts = line.split()
            if len(parts) >= 6:
                got.add((f32(float(parts[0])), f32(float(parts[1])), f32(float(parts[2]))))
        if got != expect:
            fail("query points", (len(got), len(expect)))
    below = [lo[0], lo[1], f32(lo[2] - 1.0)]
    code, stdout, _ = run(probe, ["fuse-read", cells_path, "--box", *map(repr, below), repr(hi[0]), repr(hi[1]),
                                  repr(lo[2])])
    if code != 0 or "query points 0" not in stdout:
        fail("a box touching the lower face", (code, stdout[:200]))

    # The minimum-camera rule under a stricter strength: three cameras.
    strict = os.path.join(work, "strict")
    os.makedirs(strict)
    code, stdout, stderr = run(probe, ["fuse", results, "--anchor", *map(repr, anchor), repr(BASE), "--out", strict,
                                       "--box", *map(repr, box), "--strength", "3"])
    if code != 0:
        fail("fuse --strength 3 exited", (code, stderr))
    else:
        with open(os.path.join(strict, "cells.tbcs"), "rb") as f:
            gs = ds.parse_tbcs(f.read())
        thrice = sum(1 for refs in gs["refs"] if len(refs) >= 3)
        if not 0 < len(gs["points"]) < n or thrice < 0.9 * len(gs["points"]):
            fail("strength 3", (len(gs["points"]), n, thrice))

    # Bad input.
    rnd = random.Random(69)
    for name, data in (("cells.tbcs", tbcs_bytes), ("levels.tbls", tbls_bytes), ("set.tbss", tbss_bytes)):
        for trial in range(30):
            damaged = bytearray(data)
            if trial % 2 == 0:
                damaged = damaged[:rnd.randrange(len(damaged))]
            else:
                for _ in range(rnd.randint(1, 4)):
                    i = rnd.randrange(len(damaged))
                    damaged[i] ^= 1 << rnd.randrange(8)
            path = os.path.join(work, "damaged_" + name)
            with open(path, "wb") as f:
                f.write(damaged)
            code, _, _ = run(probe, ["fuse-read", path, "--box", "-10", "-10", "-10", "10", "10", "10"], timeout=30)
            if code is None or code < 0:
                fail("damaged file crashed or hung fuse-read", (name, trial, code))
    raw_cell = next((ci for ci, k in enumerate(g["kinds"]) if k == "raw" and g["cells"][ci][4]), None)
    if raw_cell is None:
        fail("no raw cell with references to damage")
    else:
        word, first, cnt, first_ref, ref_count = g["cells"][raw_cell]
        damaged = bytearray(tbcs_bytes)
        struct.pack_into("<I", damaged, word + 28 * cnt, 999)
        path = os.path.join(work, "ref999.tbcs")
        with open(path, "wb") as f:
            f.write(damaged)
        code, _, _ = run(probe, ["fuse-read", path])
        if code == 0 or code is None or code < 0:
            fail("a raw cell referencing list 999 was not refused", code)
    if failures:
        for f in failures:
            print("FAIL:", f)
        return 1
    print("fuse: %d grid points, %d lists, %d cells (%d compressed), ok" % (n, len(g["lists"]), len(g["cells"]),
                                                                           compressed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
