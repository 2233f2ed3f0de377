"""Outside check of `vmprobe part-points`: the point sets of two adjacent
parts and how their seams agree.

`vmprobe region` partitions eight exact 400 x 300 depth results of a plane
with the part point limit 20,000 into two parts A and B (the results are made
as in check_parts.py); `part-points` then writes each part's samples. Read
here from the files alone ('ovsl', 'slsd', the exported cell grids):

1. Pair-zone sites (level bit 31 with the pair code min + cells * max) that
   lie inside both parts' working boxes W (inside their reach boxes K) are
   present in both outputs with bit-identical positions.
2. The other part's neighbour samples in a part's output are exactly that
   part's stored cell-grid points inside its box cut by this part's W (half
   open), with their stored point indices as codes, their scale as w and
   their radius.
3. Every grid site (code bit 31; base-lattice sites with the level all ones
   aside) is G + n D + (n.z mod 2, n.x mod 2, n.y mod 2) D / 128 of the grid
   its level names (a part's O2, C2 from store.slsd, or the pair grid
   min(O2), min(C2, C / 4)), clamped to K, to 1e-6 relative.
4. Far-field points (code bits 31, 30 = 0, 1) have w = step / 8 with step
   C.x 2^l / 64, at the centres of that snapping lattice.
5. No position occurs twice in an output; W lies in K.
6. Bad input: an absent part and a missing folder exit non-zero.

usage: check_part_points.py VMPROBE WORKDIR"""
import os
import shutil
import struct
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_parts as plane  # noqa: E402  (the plane results and the 'ovsl' reader)
import depth_samples_support as ds  # noqa: E402  (the 'TBCS' reader)

PROBE, WORK = sys.argv[1], sys.argv[2]
FAILURES = []
GRID_BIT, FAR_BIT = 0x80000000, 0x40000000
RECORD = np.dtype([("p", "<f4", 4), ("code", "<u4"), ("level", "<u4"), ("radius", "<f4")])


def check(ok, message):
    if not ok:
        FAILURES.append(message)
        print("FAIL:", message)


def run(*args, timeout=300):
    return subprocess.run([PROBE, *args], capture_output=True, text=True, timeout=timeout)


def part_grids(path):
    """(O2, C2) per part from an 'slsd' block."""
    with open(path, "rb") as f:
        data = f.read()
    tag, version, n = struct.unpack_from("<4sIQ", data, 0)
    assert tag == b"slsd" and version == 1
    grids = []
    for i in range(n):
        v = struct.unpack_from("<24f", data, 16 + 112 * i)
        grids.append((np.array(v[0:3], np.float32), np.array(v[4:7], np.float32)))
    return grids


def stored_points(path):
    """A cell grid's points: x y z scale radius and point index."""
    with open(path, "rb") as f:
        grid = ds.parse_tbcs(f.read())
    rows = []
    points = iter(grid["points"])
    for _, first, n, _, _ in grid["cells"]:
        for j in range(n):
            rows.append(next(points) + (first + j,))
    return rows


def run_part(region, results, part):
    out = os.path.join(WORK, "points%d.bin" % part)
    r = run("part-points", region, results, "--part", str(part), "--out", out)
    check(r.returncode == 0, "part-points %d: %r" % (part, r.stderr))
    if r.returncode != 0:
        return None
    words = r.stdout.split()
    ok = len(words) == 15 and words[0] == "boxes" and words[1] == "W" and words[8] == "K"
    check(ok, "boxes line: %r" % r.stdout)
    if not ok:
        return None
    w = np.array([float(v) for v in words[2:8]], np.float32).reshape(2, 3)
    k = np.array([float(v) for v in words[9:15]], np.float32).reshape(2, 3)
    check(np.all(w[0] >= k[0]) and np.all(w[1] <= k[1]), "part %d: W inside K" % part)
    size = os.path.getsize(out)
    check(size % RECORD.itemsize == 0, "part %d: record size" % part)
    records = np.fromfile(out, dtype=RECORD)
    return {"W": w, "K": k, "r": records}


def bits(p):
    return [tuple(v) for v in np.ascontiguousarray(p[:, :3]).view(np.uint32)]


def check_unique(name, out):
    keys = bits(out["r"]["p"])
    check(len(set(keys)) == len(keys), "%s: %d positions occur twice" % (name, len(keys) - len(set(keys))))


def inside_closed(p, box):
    return np.all((p >= box[0]) & (p <= box[1]), axis=1)


def check_pair_sites(outs, cells):
    a, b = 0, 1
    pair = GRID_BIT | (min(a, b) + cells * max(a, b))
    held = {i: set(bits(outs[i]["r"]["p"])) for i in outs}
    for i, j in ((a, b), (b, a)):
        r = outs[i]["r"]
        mask = r["level"] == pair
        p = r["p"][mask][:, :3]
        both = inside_closed(p, outs[i]["W"]) & inside_closed(p, outs[j]["W"])
        both &= inside_closed(p, outs[i]["K"]) & inside_closed(p, outs[j]["K"])
        shared = bits(r["p"][mask][both])
        missing = [s for s in shared if s not in held[j]]
        check(len(shared) > 0, "part %d holds pair-zone sites inside both working boxes" % i)
        check(not missing, "part %d: %d of %d pair-zone sites missing from part %d, e.g. %r" %
              (i, len(missing), len(shared), j, missing[:2]))
        print("pair-zone sites of part %d inside both boxes: %d" % (i, len(shared)))


def check_neighbour_samples(outs, ovsl, region):
    for i, j in ((0, 1), (1, 0)):
        r = outs[i]["r"]
        mask = (r["level"] == j) & ((r["code"] & (GRID_BIT | FAR_BIT)) == 0)
        got = sorted(zip(bits(r["p"][mask]), r["code"][mask].tolist(), r["p"][mask][:, 3].view(np.uint32).tolist(),
                         r["radius"][mask].view(np.uint32).tolist()))
        part = ovsl["parts"][j]
        lo = np.maximum(np.array(part["min"][:3], np.float32), outs[i]["W"][0])
        hi = np.minimum(np.array(part["max"][:3], np.float32), outs[i]["W"][1])
        rows = stored_points(os.path.join(region, "parts", "%d.tbcs" % j))
        pts = np.array([row[:5] for row in rows], np.float32).reshape(-1, 5)
        index = np.array([row[5] for row in rows], np.uint32)
        keep = np.all((pts[:, :3] >= lo) & (pts[:, :3] < hi), axis=1)
        want = sorted(zip(bits(pts[keep]), index[keep].tolist(), pts[keep][:, 3].view(np.uint32).tolist(),
                          pts[keep][:, 4].view(np.uint32).tolist()))
        check(len(want) > 0, "part %d has stored points inside part %d's working box" % (j, i))
        check(got == want, "part %d: neighbour samples of part %d: %d held, %d stored inside W" %
              (i, j, len(got), len(want)))
        print("neighbour samples of part %d in part %d: %d" % (j, i, len(got)))


def grid_of(level, grids, cells, c):
    if level < cells:
        return grids[level]
    if level & GRID_BIT:
        v = level & 0x7FFFFFFF
        lo, hi = v % cells, v // cells
        if lo < hi < cells:
            g = np.minimum(grids[lo][0], grids[hi][0])
            d = np.minimum(np.minimum(grids[lo][1], grids[hi][1]), np.float32(0.25) * c)
            return g, d
    return None


def check_grid_sites(name, out, grids, cells, c):
    r = out["r"]
    mask = ((r["code"] & GRID_BIT) != 0) & (r["level"] != 0xFFFFFFFF)
    levels = r["level"][mask]
    p = r["p"][mask][:, :3].astype(np.float64)
    kmin, kmax = out["K"].astype(np.float64)
    checked = 0
    for level in np.unique(levels):
        grid = grid_of(int(level), grids, cells, c)
        check(grid is not None, "%s: grid site level 0x%08X names no grid" % (name, level))
        if grid is None:
            continue
        g, d = grid[0].astype(np.float64), grid[1].astype(np.float64)
        q = p[levels == level]
        base = np.floor((q - g) / d + 0.5).astype(np.int64)
        best = np.full(len(q), np.inf)
        for off in np.array(np.meshgrid([-1, 0, 1], [-1, 0, 1], [-1, 0, 1])).reshape(3, -1).T:
            n = base + off
            parity = np.stack([n[:, 2] % 2, n[:, 0] % 2, n[:, 1] % 2], axis=1)  # numpy % is a floor-mod
            e = np.clip(g + n * d + parity * (d / 128.0), kmin, kmax)
            err = np.max(np.abs(q - e) / (np.abs(e) + np.abs(g) + d), axis=1)
            best = np.minimum(best, err)
        bad = int(np.sum(best > 1e-6))
        check(bad == 0, "%s: %d of %d sites of level 0x%08X off their grid (worst %.3g)" %
              (name, bad, len(q), level, float(best.max())))
        checked += len(q)
    check(checked > 0, "%s: grid sites present" % name)
    print("%s: %d grid sites on their grids" % (name, checked))


def check_far_field(name, out, origin, c):
    r = out["r"]
    mask = (r["code"] & (GRID_BIT | FAR_BIT)) == FAR_BIT
    p = r["p"][mask].astype(np.float64)
    check(len(p) > 0, "%s: far-field points present" % name)
    if not len(p):
        return
    step = 8.0 * p[:, 3]
    level = np.log2(step / (float(c[0]) / 64.0))
    whole = np.abs(level - np.round(level)) < 1e-6
    check(bool(np.all(whole)), "%s: %d far-field steps not C/64 times a power of two" % (name, int(np.sum(~whole))))
    s = np.float64(c)[None, :] * (np.exp2(np.round(level)) / 64.0)[:, None]
    k = (p[:, :3] - np.float64(origin)[None, :]) / s - 0.5
    off = np.abs(k - np.round(k))
    check(bool(np.all(off < 1e-3)), "%s: %d far-field points off their snapped centres (worst %.3g)" %
          (name, int(np.sum(np.any(off >= 1e-3, axis=1))), float(off.max())))
    print("%s: %d far-field points" % (name, len(p)))


def main():
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    results = os.path.join(WORK, "plane")
    region = os.path.join(WORK, "region")
    os.makedirs(results)
    plane.make_plane_results(results)
    r = run("region", results, "--out", region, "--max-points", "20000")
    check(r.returncode == 0, "region: %r" % (r.stderr,))
    if r.returncode != 0:
        return
    with open(os.path.join(region, "region.ovsl"), "rb") as f:
        ovsl = plane.read_ovsl(f.read())
    cells = len(ovsl["parts"])
    check(cells == 2, "two parts, got %d" % cells)
    if cells != 2:
        return
    origin = np.array(ovsl["origin"][:3], np.float32)
    c = np.array(ovsl["cell"][:3], np.float32)
    grids = part_grids(os.path.join(region, "store.slsd"))
    outs = {}
    for part in range(2):
        out = run_part(region, results, part)
        if out is None:
            return
        outs[part] = out
    for part, out in outs.items():
        name = "part %d" % part
        check_unique(name, out)
        check_grid_sites(name, out, grids, cells, c)
        check_far_field(name, out, origin, c)
    check_pair_sites(outs, cells)
    check_neighbour_samples(outs, ovsl, region)

    # Bad input.
    out = os.path.join(WORK, "bad.bin")
    check(run("part-points", region, results, "--part", "2", "--out", out).returncode not in (0, -11, -6),
          "an absent part exits non-zero without a crash")
    check(run("part-points", os.path.join(WORK, "none"), results, "--part", "0", "--out", out).returncode
          not in (0, -11, -6), "a missing folder exits non-zero without a crash")


if __name__ == "__main__":
    main()
    if FAILURES:
        print("%d failures" % len(FAILURES))
        sys.exit(1)
    print("ok")
