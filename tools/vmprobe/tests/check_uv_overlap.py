#!/usr/bin/env python3
"""Outside check of `vmprobe uv-overlap`: the UV overlap counts, the atlas
map of a part and its split back into pages.

Setup: random triangles on a 1/64 grid spread over 3 parts and 5 pages, and
crafted pairs: sharing an edge; sharing a corner; a corner on an edge; one
inside the other; crossing, across two parts; the same local UVs on
different pages; a collapsed triangle whose segment runs through another;
a collapsed triangle on its neighbour's edge (sharing two UV indices); a chart folded over
itself.

The check lays the parts out in the atlas itself (float32, 3 columns for 5
pages, v flipped, local coordinates kept below 1 by 0.99999), recomputes
the 1001 x 1001 grid in float64 from the float32 atlas positions, and counts
every overlapping pair (exact open test) once per cell both boxes touch;
count, inter and intra must match exactly. Pairs where a collapsed
triangle shares two UV indices with the other are not counted.

The atlas map of part 0 matches the check's layout (within 1e-6); its split
back gives the input UVs and pages (within 2e-5). Truncated and bit-flipped
files, and NaN and infinite UVs, never crash or hang (the non-finite ones
are left out of the counts); a `tri` naming a UV past its part's count
exits non-zero.
Usage: check_uv_overlap.py VMPROBE WORK_DIR (exit 77: numpy is missing)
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uv_geometry import candidate_pairs, edge_components, exact, orient, overlap, read_hnu  # noqa: E402

failures = []
PAGES = 5
SIDE = 4


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


def random_parts(rng):
    parts = [{"uv": [], "tri": []} for _ in range(3)]
    for p in parts:
        for _ in range(90):
            page = int(rng.integers(0, PAGES))
            centre = rng.integers(0, 65, size=2)
            base = len(p["uv"])
            for _ in range(3):
                q = np.clip(centre + rng.integers(-14, 15, size=2), 0, 64) / 64.0
                p["uv"].append((float(q[0]), float(q[1])))
            p["tri"].append((page, base, base + 1, base + 2))
    return parts


def add(part, page, points, triangles):
    base = len(part["uv"])
    part["uv"] += [(x / 64.0, y / 64.0) for x, y in points]
    part["tri"] += [(page, base + a, base + b, base + c) for a, b, c in triangles]


def crafted(parts):
    # Page 3 is left to these, away from the random ones' page choices only
    # by luck: the counts include whatever they meet.
    add(parts[0], 3, [(2, 2), (10, 2), (2, 10), (10, 10)], [(0, 1, 2), (1, 3, 2)])            # shared edge
    add(parts[0], 3, [(20, 2), (28, 2), (20, 10), (36, 2), (36, 10)], [(0, 1, 2), (1, 3, 4)])  # shared corner
    add(parts[0], 3, [(40, 2), (56, 2), (40, 18), (48, 10), (60, 14), (60, 6)], [(0, 1, 2), (3, 4, 5)])  # corner on edge
    add(parts[1], 3, [(2, 30), (30, 30), (2, 58), (6, 34), (12, 34), (6, 40)], [(0, 1, 2), (3, 4, 5)])   # inside
    add(parts[1], 1, [(2, 2), (20, 2), (10, 20)], [(0, 1, 2)])                                 # crossing ...
    add(parts[2], 1, [(2, 12), (20, 12), (10, -4 + 4)], [(0, 1, 2)])                           # ... in another part
    add(parts[2], 2, [(40, 40), (60, 40), (40, 60)], [(0, 1, 2)])                              # same local UVs ...
    add(parts[2], 4, [(40, 40), (60, 40), (40, 60)], [(0, 1, 2)])                              # ... on page 4
    add(parts[1], 3, [(34, 30), (60, 30), (34, 56), (30, 40), (62, 44), (46, 42)], [(0, 1, 2), (3, 4, 5)])  # segment through
    add(parts[2], 3, [(34, 34), (60, 34), (34, 60), (47, 34)], [(0, 1, 2), (0, 1, 3)])         # collapsed on the edge
    # A chart folded over itself across a shared edge (within one chart).
    add(parts[2], 0, [(4, 40), (24, 40), (4, 60), (8, 44)], [(0, 1, 2), (1, 3, 2)])
    # u = 1 and v = 0 on page 4 of part 0 (kept below 1 in the atlas).
    add(parts[0], 4, [(64, 32), (48, 0), (64, 0)], [(0, 1, 2)])


def write_file(path, parts, extra=""):
    with open(path, "w") as f:
        f.write("pages %d side %d\n" % (PAGES, SIDE))
        for p in parts:
            f.write("part\n")
            for u, v in p["uv"]:
                f.write("uv %s %s\n" % (fmt(u), fmt(v)))
            for t in p["tri"]:
                f.write("tri %d %d %d %d\n" % t)
        f.write(extra)


def fmt(x):
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return "%.9g" % x


def atlas(part):
    """The atlas map the probe should make, in float32."""
    cols = math.isqrt(PAGES - 1) + 1
    uv = np.array(part["uv"], dtype=np.float32).reshape(-1, 2)
    pages = np.zeros(len(uv), dtype=np.int64)
    aside = []
    for k, (page, a, b, c) in enumerate(part["tri"]):
        if page >= PAGES or a == b == c:
            aside.append(k)
            continue
        pages[[a, b, c]] = page
    one = np.float32(0.99999)
    with np.errstate(invalid="ignore"):
        u = np.where(uv[:, 0] < one, uv[:, 0], np.where(np.isnan(uv[:, 0]), uv[:, 0], one))
        flip = np.float32(1) - uv[:, 1]
        v = np.where(flip < one, flip, np.where(np.isnan(flip), flip, one))
    points = [np.stack([(pages % cols).astype(np.float32) + u, (pages // cols).astype(np.float32) + v], 1)]
    tris = []
    extra = []
    first = min([t[0] for t in part["tri"] if t[0] < PAGES], default=0)
    nxt = len(uv)
    for k, (page, a, b, c) in enumerate(part["tri"]):
        if k not in aside:
            tris.append((a, b, c))
            continue
        corner = points[0][a] if page < PAGES else np.array([first % cols, first // cols], dtype=np.float32)
        extra += [corner] * 3
        tris.append((nxt, nxt + 1, nxt + 2))
        nxt += 3
    if extra:
        points.append(np.array(extra, dtype=np.float32))
    return np.concatenate(points).astype(np.float32), np.array(tris, dtype=np.int64).reshape(-1, 3)


def expected_counts(parts):
    maps = [atlas(p) for p in parts]
    finite = [np.isfinite(pts).all(1) for pts, _ in maps]
    allpts = np.concatenate([pts[ok] for (pts, _), ok in zip(maps, finite)]).astype(np.float64)
    u0, v0 = allpts.min(0) - 1.0
    u1, v1 = allpts.max(0)
    cw, ch = (u1 - u0) / 1000.0, (v1 - v0) / 1000.0
    cols, rows = int((u1 - u0) / cw + 1.0), int((v1 - v0) / ch + 1.0)
    entries = []  # (part, triangle, chart, corners, index triple, cell ranges)
    base = 0
    for i, (pts, tris) in enumerate(maps):
        labels = edge_components(tris)
        for t, tri in enumerate(tris):
            if not finite[i][tri].all():
                continue
            q = pts[tri].astype(np.float64)
            lo, hi = q.min(0), q.max(0)

            def cell(x, origin, size, n):
                f = math.floor((x - origin) / size)
                return 0 if f < 0 else (n - 1 if f >= n else f)

            cells = (cell(lo[0], u0, cw, cols), cell(hi[0], u0, cw, cols), cell(lo[1], v0, ch, rows),
                     cell(hi[1], v0, ch, rows))
            entries.append((i, t, base + labels[t], pts[tri], tuple(int(x) for x in tri), cells))
        base += max(labels, default=-1) + 1
    boxes = np.array([[e[5][0], e[5][2], e[5][1], e[5][3]] for e in entries], dtype=np.int64).reshape(-1, 4)
    count = inter = intra = 0
    for a, b in candidate_pairs(boxes):
        ea, eb = entries[a], entries[b]
        if not overlap(ea[3], eb[3]):
            continue
        deg = any(orient(*[exact(p) for p in e[3]]) == 0 for e in (ea, eb))
        if deg and len(set(ea[4]) & set(eb[4])) >= 2:
            continue
        shared = ((min(ea[5][1], eb[5][1]) - max(ea[5][0], eb[5][0]) + 1) *
                  (min(ea[5][3], eb[5][3]) - max(ea[5][2], eb[5][2]) + 1))
        count += shared
        if ea[2] == eb[2]:
            intra += shared
        else:
            inter += shared
    return count, inter, intra


def run(vmprobe, args, timeout=300):
    return subprocess.run([vmprobe, "uv-overlap"] + args, capture_output=True, text=True, timeout=timeout)


def parse_counts(out):
    m = re.search(r"^count (\d+) inter (\d+) intra (\d+)$", out, re.M)
    return tuple(int(x) for x in m.groups()) if m else None


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vmprobe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(213)
    parts = random_parts(rng)
    crafted(parts)
    path = os.path.join(work, "model.txt")
    write_file(path, parts)
    atlas_out, split_out = os.path.join(work, "atlas.hnu"), os.path.join(work, "split.txt")
    r = run(vmprobe, [path, "--atlas", "0", atlas_out, "--split", "0", split_out])
    check(r.returncode == 0, "exit 0 (%d: %s %s)" % (r.returncode, r.stdout.strip(), r.stderr.strip()))
    got = parse_counts(r.stdout)
    want = expected_counts(parts)
    print("counts %s, expected %s" % (got, want))
    check(got == want, "count, inter and intra match the check's (%s vs %s)" % (got, want))
    check(want[1] > 0 and want[2] > 0, "the setup has overlaps between and within charts")

    # Each crafted pair alone.
    pairs = {
        "shared edge": ([(2, 2), (10, 2), (2, 10), (10, 10)], [(0, 1, 2), (1, 3, 2)], False),
        "shared corner": ([(20, 2), (28, 2), (20, 10), (36, 2), (36, 10)], [(0, 1, 2), (1, 3, 4)], False),
        "corner on edge": ([(40, 2), (56, 2), (40, 18), (48, 10), (60, 14), (60, 6)], [(0, 1, 2), (3, 4, 5)], False),
        "inside": ([(2, 30), (30, 30), (2, 58), (6, 34), (12, 34), (6, 40)], [(0, 1, 2), (3, 4, 5)], True),
        "segment through": ([(34, 30), (60, 30), (34, 56), (30, 40), (62, 44), (46, 42)], [(0, 1, 2), (3, 4, 5)],
                            True),
        "collapsed on the edge": ([(34, 34), (60, 34), (34, 60), (47, 34)], [(0, 1, 2), (0, 1, 3)], False),
        "fold": ([(4, 40), (24, 40), (4, 60), (8, 44)], [(0, 1, 2), (1, 3, 2)], True),
    }
    for name, (points, tris, overlapping) in pairs.items():
        one = [{"uv": [], "tri": []}]
        add(one[0], 0, points, tris)
        p = os.path.join(work, "pair.txt")
        write_file(p, one)
        r = run(vmprobe, [p])
        c = parse_counts(r.stdout)
        check(c == expected_counts(one), "%s: counts %s = %s" % (name, c, expected_counts(one)))
        check(c is not None and (c[0] > 0) == overlapping, "%s: %s" % (name, "counted" if overlapping else "not"))
    across = [{"uv": [], "tri": []}, {"uv": [], "tri": []}]
    add(across[0], 1, [(2, 2), (20, 2), (10, 20)], [(0, 1, 2)])
    add(across[1], 1, [(2, 12), (20, 12), (10, 0)], [(0, 1, 2)])
    p = os.path.join(work, "across.txt")
    write_file(p, across)
    c = parse_counts(run(vmprobe, [p]).stdout)
    check(c is not None and c[0] > 0 and c[0] == c[1] and c[2] == 0, "crossing across two parts: inter only (%s)" %
          (c,))
    pages = [{"uv": [], "tri": []}]
    add(pages[0], 2, [(40, 40), (60, 40), (40, 60)], [(0, 1, 2)])
    add(pages[0], 4, [(40, 40), (60, 40), (40, 60)], [(0, 1, 2)])
    p = os.path.join(work, "pages.txt")
    write_file(p, pages)
    c = parse_counts(run(vmprobe, [p]).stdout)
    check(c == (0, 0, 0), "the same local UVs on different pages never meet (%s)" % (c,))

    # The atlas map of part 0 and its split back.
    if os.path.exists(atlas_out):
        pts, tris = read_hnu(atlas_out)
        want_pts, want_tris = atlas(parts[0])
        check(pts.shape == want_pts.shape and np.allclose(pts, want_pts, atol=1e-6, rtol=0),
              "the atlas map's positions are the layout's (within 1e-6)")
        check(tris.shape == want_tris.shape and (tris == want_tris).all(), "the atlas map's triangles")
        last = parts[0]["tri"][-1]
        q = pts[list(last[1:])]
        check(np.all((q >= 1) & (q < 2)), "page 4 lies in cell (1, 1) of 3 columns")
        check(abs(float(q[0, 0]) - 1.99999) < 1e-6 and abs(float(q[1, 1]) - 1.99999) < 1e-6,
              "u = 1 and v = 0 are placed at 0.99999")
        check(abs(float(q[0, 1]) - 1.5) < 1e-6, "v is flipped")
    if os.path.exists(split_out):
        with open(split_out) as f:
            lines = f.read().split("\n")
        m = re.match(r"first (\d+) pages (\d+)$", lines[0])
        uvs = [tuple(float(x) for x in l.split()[1:]) for l in lines if l.startswith("uv ")]
        tris = [tuple(int(x) for x in l.split()[1:]) for l in lines if l.startswith("tri ")]
        used = sorted({t[0] for t in parts[0]["tri"] if t[0] < PAGES})
        check(m and int(m.group(1)) == used[0] and int(m.group(2)) == used[-1] - used[0] + 1,
              "the split's first page and page count (%s)" % lines[0])
        n = len(parts[0]["uv"])
        src = np.array(parts[0]["uv"], dtype=np.float64)
        back = np.array(uvs[:n], dtype=np.float64)
        check(back.shape == src.shape and np.abs(back - src).max() <= 2e-5,
              "the split gives the input UVs back (within 2e-5, v not mirrored)")
        same = all(tuple(t) == tuple(s) for t, s in zip(tris, parts[0]["tri"]))
        check(len(tris) == len(parts[0]["tri"]) and same, "the split gives the pages and indices back")

    # Bad input.
    with open(path, "rb") as f:
        data = f.read()
    cases = {"truncated": data[:len(data) // 3]}
    for k in range(6):
        flipped = bytearray(data)
        at = int(rng.integers(0, len(data)))
        flipped[at] ^= 1 << int(rng.integers(0, 8))
        cases["flipped%d" % k] = bytes(flipped)
    for name, content in cases.items():
        p = os.path.join(work, "bad-%s.txt" % name)
        with open(p, "wb") as f:
            f.write(content)
        r = run(vmprobe, [p], timeout=120)
        check(r.returncode >= 0, "%s file: no crash (%d)" % (name, r.returncode))
    broken = [dict(uv=list(p["uv"]), tri=list(p["tri"])) for p in parts]
    base = len(broken[1]["uv"])
    broken[1]["uv"] += [(float("nan"), 0.5), (0.5, float("inf")), (float("-inf"), 0.25)]
    broken[1]["tri"] += [(0, base, base + 1, base + 2), (0, 0, 1, base)]
    p = os.path.join(work, "nonfinite.txt")
    write_file(p, broken)
    r = run(vmprobe, [p], timeout=120)
    c = parse_counts(r.stdout)
    check(r.returncode == 0 and c == expected_counts(broken),
          "NaN and infinite UVs are left out (%s vs %s)" % (c, expected_counts(broken)))
    only = [{"uv": [(float("nan"), 0.0), (0.0, float("nan")), (float("nan"), float("nan"))], "tri": [(0, 0, 1, 2)]}]
    p = os.path.join(work, "allnan.txt")
    write_file(p, only)
    r = run(vmprobe, [p], timeout=60)
    check(r.returncode > 0 and "result 0x" in r.stdout, "no finite UV exits non-zero (%d)" % r.returncode)
    p = os.path.join(work, "badindex.txt")
    with open(p, "w") as f:
        f.write("pages 1 side 4\npart\nuv 0 0\nuv 1 0\nuv 0 1\ntri 0 0 1 3\n")
    r = run(vmprobe, [p], timeout=60)
    check(r.returncode > 0, "a tri naming a UV past its part's count exits non-zero (%d)" % r.returncode)

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("uv-overlap check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
