#!/usr/bin/env python3
"""Outside check of `vmprobe raster` and `vmprobe box-view`.

Coverage is decided here with exact fractions by the rule top <= y < bottom,
left <= x < right on pixel centres; depths are the triangles' planes; the
perspective view (fountain-P11 camera 0005 at quarter size, or a pinhole of
the same shape when the data folder is absent) is ray cast with numpy;
texels are read from the PNG with PIL; normals are summed with numpy; box
visibility is decided by enumerating the vertices of the polytope box and
{near, far, guard-banded image} in double precision.
Usage: check_raster.py VMPROBE WORK_DIR [DATA_DIR]
"""
import itertools
import os
import random
import shutil
import subprocess
import sys
from fractions import Fraction

import numpy as np
from PIL import Image

probe, work = sys.argv[1], sys.argv[2]
data = sys.argv[3] if len(sys.argv) > 3 else ""
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
FAR = np.float32(3.4028235e38)


def run(args, timeout=120, expect_ok=True):
    try:
        done = subprocess.run([probe] + args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        failures.append(f"{args[:2]}: hung")
        return None
    if expect_ok and done.returncode != 0:
        failures.append(f"{args[:2]}: exit {done.returncode}: {done.stderr[-300:]!r}")
    return done


def path(name):
    return os.path.join(work, name)


def write_view(name, w, h, maxdepth, view, proj):
    with open(path(name), "w") as f:
        f.write(f"{w} {h} {maxdepth!r}\n")
        f.write(" ".join(repr(float(v)) for v in np.asarray(view, dtype=np.float32).ravel()) + "\n")
        f.write(" ".join(repr(float(v)) for v in np.asarray(proj, dtype=np.float32).ravel()) + "\n")
    return path(name)


def write_obj(name, vertices, faces, extra=""):
    with open(path(name), "w") as f:
        for v in vertices:
            f.write("v " + " ".join(repr(float(c)) if np.isfinite(c) else ("inf" if c > 0 else "-inf")
                                    for c in v) + "\n")
        for t in faces:
            f.write("f " + " ".join(str(i + 1) for i in t) + "\n")
        f.write(extra)
    return path(name)


def covers(tri, i, j):
    """tri: three (x, y) Fractions in screen coordinates (centres on integers)."""
    ys = sorted(range(3), key=lambda k: tri[k][1])
    top, mid, bot = (tri[k][1] for k in ys)
    if not (top <= j < bot):
        return False

    def at(a, b):
        (xa, ya), (xb, yb) = tri[a], tri[b]
        return xa + (xb - xa) * (j - ya) / (yb - ya)

    on_long = at(ys[0], ys[2])
    on_short = at(ys[0], ys[1]) if j < mid else at(ys[1], ys[2])
    return min(on_long, on_short) <= i < max(on_long, on_short)


def plane_depth(tri3, x, y):
    p = np.array(tri3, dtype=np.float64)
    n = np.cross(p[1] - p[0], p[2] - p[0])
    return p[0][2] - (n[0] * (x - p[0][0]) + n[1] * (y - p[0][1])) / n[2]


# --- exact coverage, orthographic 64 x 48 -----------------------------------
W, H = 64, 48
ident = np.eye(4)
ortho = write_view("ortho.txt", W, H, 1000.0, ident, ident)
rng = random.Random(66)
screen_tris, verts, faces = [], [], []
for n in range(60):
    h = 2 ** rng.randint(0, 4)
    y0 = Fraction(rng.randint(0, 4 * (47 - 2 * h)), 4)
    shape = rng.randint(0, 2)
    ys = [[y0, y0 + h, y0 + 2 * h], [y0, y0, y0 + h], [y0, y0 + h, y0 + h]][shape]
    xs = [Fraction(rng.randint(0, 4 * 63), 4) for _ in range(3)]
    if n % 4 == 0:
        xs[0] = Fraction(round(xs[0]))
    rng.shuffle(ys)
    zs = [rng.randint(1, 100) for _ in range(3)]
    screen_tris.append(([(xs[k], ys[k]) for k in range(3)], [(float(xs[k]), float(ys[k]), zs[k]) for k in range(3)]))

for idx, (tri, tri3) in enumerate(screen_tris):
    obj = write_obj(f"tri{idx}.obj", [(t[0] + 0.5, t[1] + 0.5, t[2]) for t in tri3], [(0, 1, 2)])
    run(["raster", "depth", ortho, obj, path("d.bin")])
    run(["raster", "depth-wide", ortho, obj, path("dw.bin")])
    depth = np.fromfile(path("d.bin"), dtype="<f4").reshape(H, W)
    wide = np.fromfile(path("dw.bin"), dtype="<u4").reshape(H, W, 2)
    expected = np.array([[covers(tri, i, j) for i in range(W)] for j in range(H)])
    drawn = depth != FAR
    if not np.array_equal(expected, drawn):
        bad = np.argwhere(expected != drawn)[:3]
        failures.append(f"coverage of triangle {idx} {tri}: differs at {bad.tolist()}")
        continue
    for j, i in np.argwhere(drawn):
        want = plane_depth(tri3, i, j)
        if abs(depth[j, i] - want) > 1e-5 * abs(want):
            failures.append(f"depth of triangle {idx} at {i},{j}: {depth[j, i]} vs {want}")
            break
    if not np.array_equal(wide[:, :, 0].view("<f4"), depth) or not np.all(wide[:, :, 1] == 0xA5A5A5A5):
        failures.append(f"depth-wide of triangle {idx} differs")

# --- perspective: the fountain camera 0005 at quarter size --------------------
cam = os.path.join(data, "fountain-P11", "gt_dense_cameras", "0005.jpg.camera") if data else ""
if cam and os.path.exists(cam):
    vals = [float(v) for v in open(cam).read().split()]
    K = np.array(vals[0:9]).reshape(3, 3)
    R = np.array(vals[12:21]).reshape(3, 3)
    C = np.array(vals[21:24])
    PW, PH = int(vals[24]) // 4, int(vals[25]) // 4
else:
    K = np.array([[2759.48, 0, 1520.69], [0, 2764.16, 1006.81], [0, 0, 1]])
    R, C = np.eye(3), np.zeros(3)
    PW, PH = 768, 512
fx, fy, cx, cy = K[0, 0] / 4, K[1, 1] / 4, K[0, 2] / 4, K[1, 2] / 4
NEAR, FARZ = 0.5, 100.0
view = np.eye(4)
view[:3, :3] = R          # row vectors: x_cam = (X - C) R
view[3, :3] = -C @ R
proj = np.zeros((4, 4))
proj[0, 0], proj[1, 1] = fx, fy
proj[2, :] = [cx, cy, 1, 1]
proj[3, 2] = -NEAR
persp = write_view("persp.txt", PW, PH, FARZ, view, proj)


def to_world(p):
    return np.asarray(p, dtype=np.float64) @ R.T + C


# Quads in camera coordinates: a slanted wall crossing the near plane, one
# crossing the image borders, and an occluder in front of part of it.
quads = [
    [(-3, -1.5, 0.2), (3, -1.5, 0.2), (3, 1.5, 12), (-3, 1.5, 12)],
    [(-20, -14, 30), (20, -14, 30), (20, 14, 40), (-20, 14, 40)],
    [(-0.8, -0.5, 6), (0.9, -0.6, 6.5), (0.7, 0.8, 7), (-0.6, 0.6, 6.2)],
]
cam_tris = []
for q in quads:
    cam_tris += [(q[0], q[1], q[2]), (q[0], q[2], q[3])]
pverts, pfaces = [], []
for t in cam_tris:
    base = len(pverts)
    pverts += [to_world(p) for p in t]
    pfaces.append((base, base + 1, base + 2))
pobj = write_obj("persp.obj", pverts, pfaces)
run(["raster", "depth", persp, pobj, path("p.bin")])
pdepth = np.fromfile(path("p.bin"), dtype="<f4").reshape(PH, PW)


def ray_depth(u, v):
    """Nearest camera z where the ray through pixel (u, v) meets a triangle, within [near, far]."""
    d = np.array([(u - cx) / fx, (v - cy) / fy, 1.0])
    best = None
    for t in cam_tris:
        a, b, c = (np.array(p, dtype=np.float64) for p in t)
        n = np.cross(b - a, c - a)
        den = n @ d
        if den == 0:
            continue
        s = (n @ a) / den
        p = s * d
        if s < NEAR or s > FARZ:
            continue
        ok = all(np.cross(q1 - q0, p - q0) @ n >= 0 for q0, q1 in ((a, b), (b, c), (c, a)))
        if ok and (best is None or s < best):
            best = s
    return best


persp_checked, persp_drawn = 0, 0
prng = np.random.default_rng(5)
samples = [(int(i), int(j)) for i, j in zip(prng.integers(0, PW, 1500), prng.integers(0, PH, 1500))]
for i, j in samples:
    centre = ray_depth(i + 0.5, j + 0.5)
    around = [ray_depth(i + 0.5 + dx, j + 0.5 + dy) for dx, dy in ((2e-3, 0), (-2e-3, 0), (0, 2e-3), (0, -2e-3))]
    if any((a is None) != (centre is None) or (a is not None and abs(a - centre) > 1e-3 * centre) for a in around):
        continue  # near an edge
    got = pdepth[j, i]
    persp_checked += 1
    persp_drawn += centre is not None
    if centre is None:
        if got != FAR:
            failures.append(f"perspective pixel {i},{j} drawn ({got}) but no surface")
    elif got == FAR or abs(got - centre) > 2e-4 * centre:
        failures.append(f"perspective pixel {i},{j}: depth {got} vs camera z {centre}")
    if len(failures) > 20:
        break

# Two triangles with an infinite corner leave the image byte for byte.
inf = float("inf")
iverts = pverts + [to_world((0, 0, 5)), (inf, inf, inf), to_world((1, 1, 5)), to_world((0.5, 0, 3)),
                   to_world((0, 0.5, 3)), (inf, inf, inf)]
n0 = len(pverts)
iobj = write_obj("inf.obj", iverts, pfaces + [(n0, n0 + 1, n0 + 2), (n0 + 3, n0 + 4, n0 + 5)])
run(["raster", "depth", persp, iobj, path("pi.bin")])
if open(path("pi.bin"), "rb").read() != open(path("p.bin"), "rb").read():
    failures.append("non-finite corners changed the perspective depth image")

# --- texture ------------------------------------------------------------------
S = 32
page = np.random.default_rng(7).integers(0, 256, (S, S, 4), dtype=np.uint8)
page[:, :, 3] = 255
Image.fromarray(page, "RGBA").save(path("page.png"))
texel = (page[:, :, 2].astype(np.uint32) | page[:, :, 1].astype(np.uint32) << 8 |
         page[:, :, 0].astype(np.uint32) << 16 | np.uint32(0xFF000000))
# The quad over the target: u' = x_world - 8, v' = y_world - 4 at pixel
# centres, which are k + 0.5 texel coordinates (clamped beyond the page).
tverts = [(0, 0, 50), (64, 0, 50), (64, 48, 50), (0, 48, 50),
          (20.5, 10.5, 10), (30.5, 10.5, 10), (20.5, 20.5, 10),   # names page 1
          (40.5, 30.5, 10), (50.5, 30.5, 10), (40.5, 40.5, 10)]   # NaN UVs
tfaces = [(0, 1, 2), (0, 2, 3), (4, 5, 6), (7, 8, 9)]
uvs = [((x - 7.5) / S, 1 - (y - 3.5) / S) for x, y, _ in tverts[:4]]
with open(path("uv.txt"), "w") as f:
    for u, v in uvs:
        f.write(f"uv {u!r} {v!r}\n")
    f.write("uv nan nan\n")
    f.write("rec 0 0 1 2\nrec 0 0 2 3\nrec 1 0 1 2\nrec 0 4 4 4\n")
tobj = write_obj("tex.obj", tverts, tfaces)
run(["raster", "textured", ortho, tobj, path("t.bin"), "--uv", path("uv.txt"), "--page", path("page.png")])
colours = np.fromfile(path("t.bin"), dtype="<u4").reshape(H, W)
tdepth = np.fromfile(path("t.bin.depth"), dtype="<f4").reshape(H, W)
nan_tri = [(Fraction(x) - Fraction(1, 2), Fraction(y) - Fraction(1, 2)) for x, y, _ in tverts[7:10]]
for j in range(H):
    for i in range(W):
        if covers(nan_tri, i, j):
            want, wd = texel[0, 0], 10.0
        else:
            tx = min(max(i - 8 + 0.5, 0), S - 1)
            ty = min(max(j - 4 + 0.5, 0), S - 1)
            want, wd = texel[int(np.ceil(ty)), int(np.ceil(tx))], 50.0
        if colours[j, i] != want or tdepth[j, i] != wd:
            failures.append(f"texture pixel {i},{j}: {colours[j, i]:#x} depth {tdepth[j, i]} vs {want:#x} {wd}")
            break
    else:
        continue
    break

# --- normals --------------------------------------------------------------------
nverts = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (5, 5, 5), (2, 2, 2), (2, 2, 2), (2, 2, 2), (1, 1, 0.3)]
nfaces = [(0, 1, 2), (1, 0, 3), (5, 6, 7), (1, 8, 2), (0, 5, 1)]
nobj = write_obj("normals.obj", nverts, nfaces)
out = run(["raster", "normals", nobj])
if out is not None and out.returncode == 0:
    P = np.array(nverts, dtype=np.float64)
    tn = []
    for a, b, c in nfaces:
        n = np.cross(P[b] - P[a], P[c] - P[a])
        ln = np.linalg.norm(n)
        tn.append(n / ln if ln > 0 else np.zeros(3))
    acc = np.zeros((len(P), 4))
    for t, f in zip(tn, nfaces):
        for v in f:
            acc[v, :3] += t
            acc[v, 3] += 1
    for line in out.stdout.decode().splitlines():
        parts = line.split()
        if parts[0] == "v":
            v = int(parts[1])
            got = np.array([float(x) for x in parts[2:6]])
            ln = np.linalg.norm(acc[v, :3])
            want = acc[v] / ln if ln > 0 else np.zeros(4)
            if not np.allclose(got, want, atol=1e-5, rtol=1e-5):
                failures.append(f"vertex normal {v}: {got} vs {want}")
        elif parts[0] == "e":
            a, b = int(parts[1]), int(parts[2])
            got = np.array([float(x) for x in parts[3:6]])
            ts = [tn[k] for k, f in enumerate(nfaces) if a in f and b in f]
            want = np.mean(ts, axis=0) if ts else np.zeros(3)
            if not np.allclose(got, want, atol=1e-5):
                failures.append(f"edge normal {a}-{b}: {got} vs {want}")

# --- boxes ----------------------------------------------------------------------
S_FOOT = 1.0 / fx
Rinv = R


def camera_constraints():
    """Half-spaces a . x_cam >= b in camera coordinates."""
    g = 0.49  # pixel centre shift (0.5) less the guard band (0.01)
    return [
        (np.array([0, 0, 1.0]), NEAR),
        (np.array([0, 0, -1.0]), -FARZ),
        (np.array([fx, 0, cx - g]), 0.0),
        (np.array([-fx, 0, PW - g - cx]), 0.0),
        (np.array([0, fy, cy - g]), 0.0),
        (np.array([0, -fy, PH - g - cy]), 0.0),
    ]


def feasible(lo, hi, slack):
    """Whether box [lo, hi] (world) meets the view volume, each constraint moved by slack."""
    cons = []
    for k in range(3):
        e = np.zeros(3)
        e[k] = 1
        cons += [(e, lo[k]), (-e, -hi[k])]
    for a, b in camera_constraints():
        # a . ((X - C) R) >= b  <=>  (R a) . X >= b + (R a) . C
        aw = R @ a
        scale = np.linalg.norm(aw)
        cons.append((aw / scale, (b + aw @ C) / scale))
    A = np.array([c[0] for c in cons])
    B = np.array([c[1] for c in cons]) - slack
    for trio in itertools.combinations(range(len(cons)), 3):
        M = A[list(trio)]
        if abs(np.linalg.det(M)) < 1e-12:
            continue
        x = np.linalg.solve(M, B[list(trio)])
        if np.all(A @ x >= B - 1e-9):
            return True
    return False


boxes = []
brng = np.random.default_rng(11)
for _ in range(150):
    centre_cam = np.array([brng.uniform(-8, 8), brng.uniform(-6, 6), brng.uniform(-5, 110)])
    half = brng.uniform(0.05, 4, 3)
    corners = [to_world(centre_cam + half * np.array(s)) for s in itertools.product((-1, 1), repeat=3)]
    boxes.append((np.min(corners, axis=0), np.max(corners, axis=0)))
inner = []
for _ in range(20):
    z = brng.uniform(2, 60)
    centre_cam = np.array([brng.uniform(-0.2, 0.2) * z, brng.uniform(-0.15, 0.15) * z, z])
    corners = [to_world(centre_cam + 0.05 * np.array(s)) for s in itertools.product((-1, 1), repeat=3)]
    inner.append(len(boxes))
    boxes.append((np.min(corners, axis=0), np.max(corners, axis=0)))
whole = len(boxes)
boxes.append((C - 300, C + 300))
behind = len(boxes)
bc = [to_world(p) for p in [(-1, -1, -6), (1, 1, -2)]]
boxes.append((np.minimum(*bc), np.maximum(*bc)))
with open(path("boxes.txt"), "w") as f:
    for lo, hi in boxes:
        f.write(" ".join(repr(float(v)) for v in list(lo) + list(hi)) + "\n")
out = run(["box-view", persp, path("boxes.txt"), "--footprint-scale", repr(S_FOOT)])
lines = out.stdout.decode().splitlines() if out is not None else []
if len(lines) != len(boxes):
    failures.append(f"box-view printed {len(lines)} lines for {len(boxes)} boxes")
checked = 0
for line in lines:
    p = line.split()
    k, vis, prj, foot = int(p[1]), int(p[3]), int(p[5]), float(p[7])
    rect = [float(v) for v in p[9:13]]
    lo, hi = boxes[k]
    sure_in, sure_out = feasible(lo, hi, -1e-4), not feasible(lo, hi, 1e-4)
    if sure_in or sure_out:
        checked += 1
        want = 1 if sure_in else 0
        if vis != want or prj != want:
            failures.append(f"box {k}: visible {vis} project {prj}, wanted {want}")
    if k in inner:
        cs = [((np.array(c) - C) @ R) for c in itertools.product(*zip(lo, hi))]
        sx = [fx * q[0] / q[2] + cx - 0.5 for q in cs]
        sy = [fy * q[1] / q[2] + cy - 0.5 for q in cs]
        want_rect = [min(sx), min(sy), max(sx), max(sy)]
        if not np.allclose(rect, want_rect, atol=1e-3, rtol=0) or not np.isclose(
                foot, S_FOOT * max(q[2] for q in cs), rtol=1e-5):
            failures.append(f"inner box {k}: rect {rect} footprint {foot} vs {want_rect} {S_FOOT * max(q[2] for q in cs)}")
    if k == whole:
        want_rect = [-0.01, -0.01, PW - 0.99, PH - 0.99]
        if prj != 1 or not np.allclose(rect, want_rect, atol=1e-4) or not np.isclose(foot, S_FOOT * FARZ, rtol=1e-6):
            failures.append(f"whole-view box: project {prj} rect {rect} footprint {foot}")
    if k == behind and (vis != 0 or prj != 0 or foot != 0):
        failures.append(f"box behind the camera: {line}")
if checked < 100:
    failures.append(f"only {checked} boxes decided")
zero = write_view("zero.txt", PW, PH, FARZ, view, np.zeros((4, 4)))
out = run(["box-view", zero, path("boxes.txt"), "--footprint-scale", "1"], expect_ok=False)
if out is None or out.returncode == 0 or b"result 0x86000008" not in out.stdout:
    failures.append(f"all-zero projection: {out.stdout if out else None!r}")

# --- bad input ------------------------------------------------------------------
open(path("short.txt"), "w").write("64 48 1000\n1 0 0")
png = open(path("page.png"), "rb").read()
open(path("short.png"), "wb").write(png[: len(png) // 2])
badobj = write_obj("bad.obj", [(0, 0, 1), (1, 0, 1), (0, 1, 1)], [(0, 1, 7)])
for args in (["raster", "depth", path("short.txt"), tobj, path("x.bin")],
             ["raster", "textured", ortho, tobj, path("x.bin"), "--uv", path("uv.txt"), "--page", path("short.png")],
             ["raster", "depth", ortho, badobj, path("x.bin")],
             ["box-view", path("short.txt"), path("boxes.txt"), "--footprint-scale", "1"]):
    out = run(args, timeout=60, expect_ok=False)
    if out is None or out.returncode <= 0:
        failures.append(f"bad input {args[:3]}: exit {out.returncode if out else 'hung'}")

print(f"perspective: {persp_checked} pixels checked, {persp_drawn} on a surface; boxes: {checked} decided")
if persp_drawn < 300:
    failures.append("too few perspective pixels on a surface")
for f in failures[:40]:
    print("FAIL:", f)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
