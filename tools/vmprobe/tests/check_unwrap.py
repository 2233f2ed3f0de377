#!/usr/bin/env python3
"""Outside check of `vmprobe unwrap`: the default unwrap of a model.

A terrain of 3,200 triangles in 4 parts, side 256, gutter 2, texel 0.015
(two or more pages): result 0 and `overlaps 0 0 0`; every UV in [0, 1);
every triangle on a page of its part's range, part I + 1 starting no
earlier than part I's last page, and P = highest page + 1. Charts (the
triangles joined through shared UV indices) never share a texel: every
chart's triangles, shrunk by 1e-3 texel, are rasterised conservatively (each
texel they touch in (uS, (1 - v)S)). Within a chart no two UV triangles
overlap (exact open test) and no triangle is mirrored. Each chart's texel
box starts g after a multiple of B and is at most U B - 2g long. Each
chart's texel coordinates are an affine image of one axis of its 3-D
points per texel axis (residual below 1e-3 texel), with the slope
(B - 2g/U) U 0.9999 / w x shrink / T, w, U and the shrink to M computed
here from the chart's projected extent, within 1e-4 relative.

Adaptive mode: the textured-sphere scene of the colouring check (14 views
of 160 x 120 pixels with f = 140 at distance 4 about the unit sphere, 400
tie points listed with the views that face them and see them), its images
blank here (the probe names them, it does not decode them), with an
icosphere of 5,120 triangles in 2 parts, side 512, texel 0.002 (the chart
width), MIN 0.004, MAX 0.05. A chart's slope fixes its cell count U per
axis, (B U - 2g) 0.9999 / E for its projected extent E in model units; the
texel sizes d that reproduce it are those whose U(d) from w = E / d (and
the shrink to M) equals it on both axes. Every chart has such a d in [MIN,
MAX], and for 90 % of the charts one within a factor 1.4 of the smallest
depth / f over its vertices and the views facing them.

Two squares in 4 slices: the empty middle parts get first page 0 and no
pages.
Errors: side 7 with gutter 2, texel 0 and an adaptive MIN > MAX each give
`result 0x80070057`; `--cancel-after 2` gives 0x80004004 and `textured 0`.
Bad input: a truncated or bit-flipped OBJ, a face past the vertices and a
POINTS line naming an unknown camera exit non-zero without a crash or a
hang.
Usage: check_unwrap.py VMPROBE WORK_DIR (exit 77: numpy is missing)
"""
import math
import os
import random
import struct
import subprocess
import sys
import zlib
from fractions import Fraction

try:
    import numpy as np
except ImportError:
    print("numpy is missing")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from icosphere_model import icosphere  # noqa: E402
from surface_check_support import sphere_views  # noqa: E402

PROBE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(args, timeout=120):
    return subprocess.run([PROBE, "unwrap"] + args, capture_output=True, text=True, timeout=timeout)


def terrain(path, n=40):
    with open(path, "w") as f:
        for i in range(n + 1):
            for j in range(n + 1):
                x, y = i / n * 4, j / n * 4
                f.write("v %r %r %r\n" % (x, y, 0.3 * math.sin(1.7 * x) * math.cos(1.3 * y)))
        for i in range(n):
            for j in range(n):
                a = i * (n + 1) + j + 1
                b = a + n + 1
                f.write("f %d %d %d\nf %d %d %d\n" % (a, b, b + 1, a, b + 1, a + 1))


def fields(stdout):
    out = {}
    for line in stdout.splitlines():
        words = line.split()
        if words:
            out[words[0]] = words[1:]
    return out


def read_obj(path):
    verts, faces = [], []
    with open(path) as f:
        for line in f:
            w = line.split()
            if w and w[0] == "v":
                verts.append([float(x) for x in w[1:4]])
            elif w and w[0] == "f":
                faces.append([int(x) - 1 for x in w[1:4]])
    return np.array(verts), np.array(faces, dtype=np.int64)


def orient_sign(a, b, c):
    o = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
    if abs(o) > 1e-9:
        return 1 if o > 0 else -1
    fa = [Fraction(float(x)) for x in a]
    fb = [Fraction(float(x)) for x in b]
    fc = [Fraction(float(x)) for x in c]
    e = (fb[0] - fa[0]) * (fc[1] - fa[1]) - (fb[1] - fa[1]) * (fc[0] - fa[0])
    return (e > 0) - (e < 0)


def open_overlap(t1, t2):
    """Whether the interiors of two non-degenerate triangles overlap."""
    for a, b in ((t1, t2), (t2, t1)):
        s = orient_sign(a[0], a[1], a[2])
        if s == 0:
            return False
        for k in range(3):
            p, q = a[k], a[(k + 1) % 3]
            if all(s * orient_sign(p, q, r) <= 0 for r in b):
                return False
    return True


def touches(tri, i, j):
    xs, ys = tri[:, 0], tri[:, 1]
    if xs.max() <= i or xs.min() >= i + 1 or ys.max() <= j or ys.min() >= j + 1:
        return False
    s = 1 if orient_sign(tri[0], tri[1], tri[2]) >= 0 else -1
    for k in range(3):
        p, q = tri[k], tri[(k + 1) % 3]
        if not any(s * ((q[0] - p[0]) * (cy - p[1]) - (q[1] - p[1]) * (cx - p[0])) > 0
                   for cx, cy in ((i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1))):
            return False
    return True


def charts_of(triangles):
    parent = {}

    def find(x):
        while parent.setdefault(x, x) != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for t in triangles:
        for k in (1, 2):
            ra, rb = find(t[0]), find(t[k])
            if ra != rb:
                parent[ra] = rb
    groups = {}
    for index, t in enumerate(triangles):
        groups.setdefault(find(t[0]), []).append(index)
    return list(groups.values())


def terrain_case():
    mesh = os.path.join(WORK, "terrain.obj")
    terrain(mesh)
    out = os.path.join(WORK, "terrain")
    S, g, T, N = 256, 2, 0.015, 4
    B = 2 * g + 4
    M = S * 0.5 - 2 * g - 2
    r = run([mesh, out, "--side", str(S), "--gutter", str(g), "--texel", repr(T), "--parts", str(N)])
    f = fields(r.stdout)
    check(r.returncode == 0 and f.get("result") == ["0x00000000"], "terrain: result %r %s" % (f.get("result"), r.stderr))
    check(f.get("overlaps") == ["0", "0", "0"], "terrain: overlaps %r" % f.get("overlaps"))
    if r.returncode != 0:
        return
    pages = int(f["pages"][0])
    check(pages >= 2, "terrain: %d pages" % pages)
    owner = {}
    highest = -1
    previous_last = 0
    orientation = set()
    total = 0
    for part in range(N):
        base = os.path.join(out, "part_%d" % part)
        uv = np.fromfile(base + ".uv", dtype=np.float32).reshape(-1, 2).astype(np.float64)
        rec = np.fromfile(base + ".trec", dtype=np.uint32).reshape(-1, 4)
        hdr = open(base + ".hdr").read().split()
        first, count = int(hdr[7]), int(hdr[5])
        verts, faces = read_obj(base + ".obj")
        total += len(rec)
        check(len(rec) == len(faces), "part %d: %d records for %d faces" % (part, len(rec), len(faces)))
        check(int(hdr[1]) == len(uv) and int(hdr[3]) == S, "part %d: header %r" % (part, hdr))
        check(np.all((uv >= 0) & (uv < 1)), "part %d: a UV outside [0, 1)" % part)
        check(np.all((rec[:, 0] >= first) & (rec[:, 0] < first + count)), "part %d: a page outside its range" % part)
        check(first >= previous_last, "part %d starts on page %d before %d" % (part, first, previous_last))
        previous_last = first + count - 1
        highest = max(highest, int(rec[:, 0].max()))
        texel = np.stack([uv[:, 0] * S, (1 - uv[:, 1]) * S], axis=1)
        for chart in charts_of(rec[:, 1:].tolist()):
            key = (part, chart[0])
            tris = [texel[rec[t, 1:]] for t in chart]
            page = int(rec[chart[0], 0])
            check(all(int(rec[t, 0]) == page for t in chart), "part %d: a chart on two pages" % part)
            for tri in tris:
                o = orient_sign(tri[0], tri[1], tri[2])
                if o:
                    orientation.add(o)
                c = tri.mean(axis=0)
                d = tri - c
                lengths = np.linalg.norm(d, axis=1)
                shrunk = tri - 1e-3 * d / np.where(lengths > 0, lengths, 1)[:, None]
                for j in range(int(math.floor(shrunk[:, 1].min())), int(shrunk[:, 1].max()) + 1):
                    for i in range(int(math.floor(shrunk[:, 0].min())), int(shrunk[:, 0].max()) + 1):
                        if touches(shrunk, i, j):
                            other = owner.setdefault((page, i, j), key)
                            check(other == key, "charts %r and %r share texel %r" % (other, key, (page, i, j)))
            # No two triangles of the chart overlap.
            boxes = [(t[:, 0].min(), t[:, 0].max(), t[:, 1].min(), t[:, 1].max()) for t in tris]
            for a in range(len(tris)):
                for b in range(a + 1, len(tris)):
                    if boxes[a][1] <= boxes[b][0] or boxes[b][1] <= boxes[a][0] or \
                            boxes[a][3] <= boxes[b][2] or boxes[b][3] <= boxes[a][2]:
                        continue
                    check(not open_overlap(tris[a], tris[b]), "part %d: chart triangles overlap" % part)
            # Gutter and exact sizes, per texel axis.
            points = verts[[int(faces[t][k]) for t in chart for k in range(3)]]
            coords = texel[[int(rec[t, 1 + k]) for t in chart for k in range(3)]]
            extents, slopes = [], []
            for axis in range(2):
                y = coords[:, axis]
                best = None
                for k in range(3):
                    x = points[:, k]
                    if np.ptp(x) == 0:
                        continue
                    A = np.stack([x, np.ones_like(x)], axis=1)
                    sol, *_ = np.linalg.lstsq(A, y, rcond=None)
                    residual = np.abs(A @ sol - y).max()
                    if residual < 1e-3 and (best is None or residual < best[0]):
                        best = (residual, abs(sol[0]), np.ptp(x))
                if best is None:
                    failures.append("part %d: a chart is no projection of one axis" % part)
                    break
                slopes.append(best[1])
                extents.append(best[2] / T)
                start = y.min()
                cell = round((start - g) / B)
                check(abs(start - (cell * B + g)) < 1e-3,
                      "part %d: a chart starts %g, not after its gutter" % (part, start))
            if len(slopes) != 2:
                continue
            w, h = [e if e != 0 else 0.1 for e in extents]
            shrink = 1.0
            if w > M or h > M:
                shrink = M / w if w / M > h / M else M / h
            for axis, extent in enumerate((w * shrink, h * shrink)):
                cells = max(1, math.ceil((2 * g + extent) * (1.0 / B)))
                predicted = (B - 2 * g / cells) * cells * 0.9998999834 / extent * shrink / T
                check(abs(slopes[axis] - predicted) <= 1e-4 * predicted,
                      "part %d: slope %g, predicted %g" % (part, slopes[axis], predicted))
                length = np.ptp(coords[:, axis])
                check(length <= cells * B - 2 * g + 1e-3, "part %d: a chart %g texels long in %d cells" %
                      (part, length, cells))
    check(total == 3200, "terrain: %d triangles" % total)
    check(pages == highest + 1, "terrain: pages %d, highest page %d" % (pages, highest))
    check(len(orientation) == 1, "terrain: mirrored triangles")


def fit_axes(points, coords):
    """Per texel axis: (slope, 3-D axis) of the class projection whose
    affine image the coordinates are, or None."""
    out = []
    for axis in range(2):
        y = coords[:, axis]
        best = None
        for k in range(3):
            x = points[:, k]
            if np.ptp(x) == 0:
                continue
            A = np.stack([x, np.ones_like(x)], axis=1)
            sol, *_ = np.linalg.lstsq(A, y, rcond=None)
            residual = np.abs(A @ sol - y).max()
            if residual < 1e-3 and (best is None or residual < best[0]):
                best = (residual, abs(sol[0]), k)
        if best is None:
            return None
        out.append((best[1], best[2]))
    return out


def write_png(path, width, height):
    rows = b"".join(b"\0" + bytes(4 * width) for _ in range(height))

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows)))
        f.write(chunk(b"IEND", b""))


SPHERE_W, SPHERE_H, SPHERE_F = 160, 120, 140.0


def sphere_scene():
    """The scene folder, the POINTS file, the mesh and the views (R with the
    camera axes as columns, centre C)."""
    scene = os.path.join(WORK, "sphere_scene")
    os.makedirs(scene, exist_ok=True)
    views = sphere_views(4.0)
    K = np.array([[SPHERE_F, 0, SPHERE_W / 2], [0, SPHERE_F, SPHERE_H / 2], [0, 0, 1]])
    names = []
    for k, (R, C) in enumerate(views):
        name = "view%02d.png" % k
        names.append(name)
        write_png(os.path.join(scene, name), SPHERE_W, SPHERE_H)
        numbers = list(K.reshape(-1)) + [0, 0, 0] + list(R.reshape(-1)) + list(C) + [SPHERE_W, SPHERE_H]
        with open(os.path.join(scene, name + ".camera"), "w") as f:
            f.write(" ".join("%.17g" % n for n in numbers) + "\n")
    rng = np.random.default_rng(73)
    P = rng.normal(size=(400, 3))
    P /= np.linalg.norm(P, axis=1, keepdims=True)
    lines = []
    for X in P:
        seen = []
        for name, (R, C) in zip(names, views):
            q = (X - C) @ R
            u, v = SPHERE_F * q[0] / q[2] + K[0, 2], SPHERE_F * q[1] / q[2] + K[1, 2]
            if X @ (C - X) > 0.1 * np.linalg.norm(C - X) and 1 <= u <= SPHERE_W - 2 and 1 <= v <= SPHERE_H - 2:
                seen.append(name)
        if len(seen) >= 2:
            lines.append("%.9g %.9g %.9g %s" % (X[0], X[1], X[2], " ".join(seen)))
    points = os.path.join(WORK, "sphere_points.txt")
    with open(points, "w") as f:
        f.write("\n".join(lines) + "\n")
    V, F = icosphere(4)
    mesh = os.path.join(WORK, "sphere.obj")
    with open(mesh, "w") as f:
        f.write("".join("v %.9g %.9g %.9g\n" % tuple(v) for v in V))
        f.write("".join("f %d %d %d\n" % (a + 1, b + 1, c + 1) for a, b, c in F))
    return scene, points, mesh, views, len(F)


def sphere_case():
    scene, points, mesh, views, triangles = sphere_scene()
    out = os.path.join(WORK, "sphere")
    S, g, T, MIN, MAX = 512, 2, 0.002, 0.004, 0.05
    B = 2 * g + 4
    M = S * 0.5 - 2 * g - 2
    r = run([mesh, out, "--side", str(S), "--gutter", str(g), "--texel", repr(T), "--parts", "2",
             "--adaptive", repr(MIN), repr(MAX), "--scene", scene, "--points", points], 300)
    f = fields(r.stdout)
    check(r.returncode == 0 and f.get("result") == ["0x00000000"], "sphere: result %r %s" % (f.get("result"), r.stderr))
    check(f.get("overlaps") == ["0", "0", "0"], "sphere: overlaps %r" % f.get("overlaps"))
    if r.returncode != 0:
        return
    # Candidate texel sizes, finely spaced.
    grid = np.geomspace(1e-4, 1.0, 60001)
    charts = near = total = 0
    for part in range(2):
        base = os.path.join(out, "part_%d" % part)
        uv = np.fromfile(base + ".uv", dtype=np.float32).reshape(-1, 2).astype(np.float64)
        rec = np.fromfile(base + ".trec", dtype=np.uint32).reshape(-1, 4)
        verts, faces = read_obj(base + ".obj")
        total += len(rec)
        check(np.all((uv >= 0) & (uv < 1)), "sphere part %d: a UV outside [0, 1)" % part)
        texel = np.stack([uv[:, 0] * S, (1 - uv[:, 1]) * S], axis=1)
        for chart in charts_of(rec[:, 1:].tolist()):
            corners = [int(faces[t][k]) for t in chart for k in range(3)]
            P = verts[corners]
            coords = texel[[int(rec[t, 1 + k]) for t in chart for k in range(3)]]
            fit = fit_axes(P, coords)
            if fit is None:
                failures.append("sphere part %d: a chart is no projection of one axis" % part)
                continue
            charts += 1
            E = [np.ptp(P[:, k]) for _, k in fit]
            cells = []
            for (slope, _), e in zip(fit, E):
                u = (slope * e / 0.9998999834 + 2 * g) / B
                cells.append(round(u))
                check(abs(u - round(u)) < 1e-3, "sphere part %d: a chart spans %g cells" % (part, u))
            # The cell counts each candidate size gives, as the sizing computes them.
            w = [np.where(e / grid == 0, 0.1, e / grid) for e in E]
            largest = np.maximum(w[0], w[1])
            shrink = np.where(largest > M, M / largest, 1.0)
            match = np.ones_like(grid, dtype=bool)
            for axis in range(2):
                U = np.maximum(1, np.ceil((2 * g + w[axis] * shrink) * (1.0 / B)))
                match &= U == cells[axis]
            sizes = grid[match]
            check(np.any((sizes >= MIN * (1 - 1e-6)) & (sizes <= MAX * (1 + 1e-6))),
                  "sphere part %d: no texel size in [MIN, MAX] gives cells %r of extents %r" % (part, cells, E))
            # The finest view facing one of its vertices.
            finest = math.inf
            for X in np.unique(P, axis=0):
                n = X / np.linalg.norm(X)
                for R, C in views:
                    if n @ (C - X) > 0:
                        finest = min(finest, (X - C) @ R[:, 2] / SPHERE_F)
            if np.any((sizes >= finest / 1.4) & (sizes <= finest * 1.4)):
                near += 1
    check(total == triangles, "sphere: %d triangles of %d" % (total, triangles))
    check(charts > 0 and near >= 0.9 * charts, "sphere: %d of %d charts near the finest view" % (near, charts))
    print("sphere: %d charts, %d near the finest view's depth / f" % (charts, near))


def unknown_camera():
    scene, points, mesh, _, _ = sphere_scene()
    bad = os.path.join(WORK, "unknown_camera.txt")
    lines = open(points).read().splitlines()
    lines[len(lines) // 2] += " view99.png"
    with open(bad, "w") as f:
        f.write("\n".join(lines) + "\n")
    try:
        r = run([mesh, os.path.join(WORK, "bad"), "--side", "512", "--gutter", "2", "--texel", "0.002",
                 "--adaptive", "0.004", "0.05", "--scene", scene, "--points", bad], 60)
    except subprocess.TimeoutExpired:
        failures.append("a POINTS line naming an unknown camera hangs")
        return
    check(r.returncode > 0, "a POINTS line naming an unknown camera: exit %d" % r.returncode)


def error_cases():
    mesh = os.path.join(WORK, "terrain.obj")
    out = os.path.join(WORK, "errors")
    for args in (["--side", "7", "--gutter", "2", "--texel", "0.015"],
                 ["--side", "256", "--gutter", "2", "--texel", "0"],
                 ["--side", "256", "--gutter", "2", "--texel", "0.015", "--adaptive", "0.05", "0.004",
                  "--scene", WORK, "--points", mesh]):
        r = run([mesh, out] + args)
        check(r.returncode != 0 and fields(r.stdout).get("result") == ["0x80070057"],
              "errors %r: %r" % (args, r.stdout))
    r = run([mesh, out, "--side", "256", "--gutter", "2", "--texel", "0.015", "--parts", "4", "--cancel-after", "2"])
    f = fields(r.stdout)
    check(r.returncode != 0 and f.get("result") == ["0x80004004"] and f.get("textured") == ["0"],
          "cancel: %r" % r.stdout)


def empty_parts():
    """Two squares with a gap between them in 4 slices: the middle parts
    have no triangles and get first page 0 and no pages."""
    path = os.path.join(WORK, "gap.obj")
    with open(path, "w") as f:
        f.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 3 0 0\nv 4 0 0\nv 4 1 0\nv 3 1 0\n")
        f.write("f 1 2 3\nf 1 3 4\nf 5 6 7\nf 5 7 8\n")
    out = os.path.join(WORK, "gap")
    r = run([path, out, "--side", "64", "--gutter", "2", "--texel", "0.1", "--parts", "4"])
    check(r.returncode == 0, "gap: %r" % r.stdout)
    if r.returncode == 0:
        headers = [open(os.path.join(out, "part_%d.hdr" % i)).read().split() for i in range(4)]
        check([h[5] for h in headers] == ["1", "0", "0", "1"] and headers[1][7] == headers[2][7] == "0",
              "gap: headers %r" % headers)


def bad_input():
    mesh = os.path.join(WORK, "terrain.obj")
    data = open(mesh, "rb").read()
    rng = random.Random(11)
    variants = [data[: len(data) // 3], data[: len(data) - 7]]
    for _ in range(6):
        b = bytearray(data)
        for _ in range(20):
            b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
        variants.append(bytes(b))
    variants.append(b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n")
    for index, v in enumerate(variants):
        path = os.path.join(WORK, "bad_%d.obj" % index)
        open(path, "wb").write(v)
        try:
            r = run([path, os.path.join(WORK, "bad"), "--side", "256", "--gutter", "2", "--texel", "0.015"], 60)
        except subprocess.TimeoutExpired:
            failures.append("bad input %d hangs" % index)
            continue
        check(r.returncode >= 0, "bad input %d crashes (%d)" % (index, r.returncode))
        if index < 2 or index == len(variants) - 1:
            check(r.returncode != 0, "bad input %d accepted" % index)


terrain_case()
sphere_case()
error_cases()
empty_parts()
bad_input()
unknown_camera()
for f in failures[:30]:
    print("FAIL:", f)
print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
sys.exit(1 if failures else 0)
