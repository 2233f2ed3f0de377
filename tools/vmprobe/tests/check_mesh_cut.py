#!/usr/bin/env python3
"""Outside check of `vmprobe mesh-cut` and `vmprobe block-partition`.

The meshes are made here: an icosphere of 1,280 triangles (three
subdivisions of the icosahedron, float32 vertices on the unit sphere) and a
40 x 40 terrain of 3,200 triangles. The clipper is the check's own: a
float64 Sutherland-Hodgman clipper of each input triangle against the six
planes of the box in the turned frame R p.

- Crop of the sphere by a box through it, without and with the rotation
  R = Rz(30 deg) Rx(20 deg), with the planar UV map ((x + 1) / 2,
  (y + 1) / 2): every output vertex inside the box in the turned frame
  (1e-5); the output area equal to the clipped area (1e-5 relative); no two
  output vertices at one place; every triangle on the input face its source
  names; every output UV equal to the map at its vertex (1e-5).
- Cut of the sphere with --label 777, without and with R: the area
  unchanged; the mesh closed (two triangles per edge, each directed edge
  once, Euler characteristic 2); every triangle wholly inside or wholly
  outside the box (1e-5); the new vertices exactly those with record
  (777, k, 0), k = 0, 1, ... consecutive; kept vertices bit-identical to
  their input; only new triangles without a source.
- Block partition of the terrain into four quadrant boxes, the first 1,000
  faces with sources 0 ... 999 and counts 250 each, the rest -1: every face
  in exactly one block, ranged faces by range and the others in the box
  holding their float32 centroid; the boundary group of each block exactly
  the vertices on an edge shared with another block's face; no extra
  vertices; positions unchanged; "end" after the fourth block.
- Bad input (a truncated OBJ, an OBJ index out of range, a NaN in BOXES, an
  SRC shorter than the faces) exits non-zero, without a crash, in time.
Usage: check_mesh_cut.py VMPROBE WORK_DIR (exit 77: numpy is missing)
"""
import math
import os
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is missing")
    sys.exit(77)

failures = []


def fail(what, detail):
    failures.append(f"{what}: {detail}")


def icosphere():
    t = (1 + 5 ** 0.5) / 2
    v = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
         (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    f = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4),
         (11, 10, 2), (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8),
         (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    v = [np.array(p, float) / np.linalg.norm(p) for p in v]
    for _ in range(3):
        cache = {}
        nf = []

        def mid(a, b):
            k = (min(a, b), max(a, b))
            if k not in cache:
                m = v[a] + v[b]
                v.append(m / np.linalg.norm(m))
                cache[k] = len(v) - 1
            return cache[k]

        for a, b, c in f:
            ab, bc, ca = mid(a, b), mid(b, c), mid(c, a)
            nf += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        f = nf
    return np.array(v, np.float32), np.array(f, np.int64)


def terrain():
    n = 40
    xs, ys = np.meshgrid(np.arange(n + 1, dtype=np.float64), np.arange(n + 1, dtype=np.float64))
    z = 0.3 * np.sin(xs * 0.37) * np.cos(ys * 0.23)
    V = np.column_stack([xs.ravel(), ys.ravel(), z.ravel()]).astype(np.float32)
    F = []
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i
            F.append((a, a + 1, a + n + 2))
            F.append((a, a + n + 2, a + n + 1))
    return V, np.array(F, np.int64)


def write_obj(path, V, F):
    with open(path, "w") as f:
        for p in V:
            f.write("v %.9g %.9g %.9g\n" % (p[0], p[1], p[2]))
        for a, b, c in F:
            f.write("f %d %d %d\n" % (a + 1, b + 1, c + 1))


def read_out(path):
    V, VT, F, FT, rec, src, groups = [], [], [], [], [], [], None
    vtext = []
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "v":
                V.append([float(x) for x in w[1:4]])
                vtext.append(" ".join(w[1:4]))
            elif w[0] == "vt":
                VT.append([float(x) for x in w[1:3]])
            elif w[0] == "f":
                F.append([int(x.split("/")[0]) - 1 for x in w[1:4]])
                if "/" in w[1]:
                    FT.append([int(x.split("/")[1]) - 1 for x in w[1:4]])
            elif w[:2] == ["#", "groups"]:
                groups = [int(x) for x in w[2:7]]
            elif w[:2] == ["#", "rec"]:
                rec.append([int(x) for x in w[3:6]])
            elif w[:2] == ["#", "src"]:
                src.append(int(w[3]))
    return dict(V=np.array(V, np.float64).reshape(-1, 3), VT=np.array(VT).reshape(-1, 2),
                F=np.array(F, np.int64).reshape(-1, 3), FT=np.array(FT, np.int64).reshape(-1, 3),
                rec=np.array(rec, np.int64).reshape(-1, 3), src=np.array(src, np.int64), groups=groups,
                vtext=vtext)


def run(args, expect_ok=True):
    try:
        p = subprocess.run(args, capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        fail(" ".join(args[1:3]), "timed out")
        return None
    if expect_ok and p.returncode != 0:
        fail(" ".join(args[1:3]), f"exit {p.returncode}: {p.stderr.strip()}")
        return None
    return p


def rotation():
    a, b = math.radians(30), math.radians(20)
    Rz = np.array([[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]])
    Rx = np.array([[1, 0, 0], [0, math.cos(b), -math.sin(b)], [0, math.sin(b), math.cos(b)]])
    return Rz @ Rx


def clip_polygon(poly, lo, hi):
    for axis in range(3):
        for bound, keep in ((hi[axis], lambda d: d <= 0), (lo[axis], lambda d: d >= 0)):
            out = []
            n = len(poly)
            for i in range(n):
                q, r = poly[i], poly[(i + 1) % n]
                dq, dr = q[axis] - bound, r[axis] - bound
                if keep(dq):
                    out.append(q)
                if (dq < 0 < dr) or (dr < 0 < dq):
                    t = (bound - q[axis]) / (r[axis] - q[axis])
                    out.append(q + (r - q) * t)
            poly = out
            if not poly:
                return []
    return poly


def polygon_area(poly):
    if len(poly) < 3:
        return 0.0
    s = np.zeros(3)
    for i in range(1, len(poly) - 1):
        s += np.cross(poly[i] - poly[0], poly[i + 1] - poly[0])
    return 0.5 * np.linalg.norm(s)


def areas(V, F):
    return 0.5 * np.linalg.norm(np.cross(V[F[:, 1]] - V[F[:, 0]], V[F[:, 2]] - V[F[:, 0]]), axis=1)


def closed_check(what, F, nv):
    directed = {}
    for a, b, c in F:
        for e in ((a, b), (b, c), (c, a)):
            directed[e] = directed.get(e, 0) + 1
    if any(n != 1 for n in directed.values()):
        fail(what, "a directed edge occurs more than once")
    undirected = {}
    for (a, b), n in directed.items():
        k = (min(a, b), max(a, b))
        undirected[k] = undirected.get(k, 0) + n
    bad = sum(1 for n in undirected.values() if n != 2)
    if bad:
        fail(what, f"{bad} edges not in exactly two triangles")
    used = len(set(F.ravel().tolist()))
    euler = used - len(undirected) + len(F)
    if euler != 2:
        fail(what, f"Euler characteristic {euler}")


def check_crop(probe, work, V, F, lo, hi, R, label):
    mesh = os.path.join(work, "sphere.obj")
    out = os.path.join(work, f"crop_{label}.obj")
    args = [probe, "mesh-cut", "crop", mesh, out, "--box"] + [repr(float(x)) for x in lo + hi]
    args += ["--uv", os.path.join(work, "sphere_uv.txt")]
    if R is not None:
        args += ["--rotation"] + [repr(float(x)) for x in R.ravel()]
    if run(args) is None:
        return
    o = read_out(out)
    what = f"crop {label}"
    Rm = np.eye(3) if R is None else R
    Vin = V.astype(np.float64)
    T = o["V"] @ Rm.T
    if len(T) == 0 or len(o["F"]) == 0:
        fail(what, "empty output")
        return
    if (T < np.array(lo) - 1e-5).any() or (T > np.array(hi) + 1e-5).any():
        fail(what, "a vertex lies outside the box")
    expected = 0.0
    for f in F:
        expected += polygon_area(clip_polygon([Rm @ Vin[i] for i in f], lo, hi))
    got = areas(o["V"], o["F"]).sum()
    if abs(got - expected) > 1e-5 * expected:
        fail(what, f"area {got!r} against {expected!r}")
    d = np.linalg.norm(o["V"][:, None, :] - o["V"][None, :, :], axis=2)
    np.fill_diagonal(d, 1.0)
    if (d < 1e-7).any():
        fail(what, f"{int((d < 1e-7).sum() // 2)} pairs of coinciding vertices")
    bad = 0
    for t, s in zip(o["F"], o["src"]):
        if s < 0 or s >= len(F):
            bad += 1
            continue
        a, b, c = Vin[F[s]]
        n = np.cross(b - a, c - a)
        M = np.column_stack([b - a, c - a, n])
        for p in o["V"][t]:
            u, w, h = np.linalg.solve(M, p - a)
            if abs(h) * np.linalg.norm(n) > 1e-5 or u < -1e-5 or w < -1e-5 or u + w > 1 + 1e-5:
                bad += 1
                break
    if bad:
        fail(what, f"{bad} triangles off their source face")
    if len(o["FT"]) != len(o["F"]):
        fail(what, "the UV triples are missing")
    else:
        uv = o["VT"][o["FT"]]
        want = (o["V"][o["F"]][:, :, :2] + 1) / 2
        err = np.abs(uv - want).max()
        if err > 1e-5:
            fail(what, f"UV off the planar map by {err}")


def check_cut(probe, work, V, F, lo, hi, R, label):
    mesh = os.path.join(work, "sphere.obj")
    out = os.path.join(work, f"cut_{label}.obj")
    args = [probe, "mesh-cut", "cut", mesh, out, "--box"] + [repr(float(x)) for x in lo + hi]
    args += ["--label", "777"]
    if R is not None:
        args += ["--rotation"] + [repr(float(x)) for x in R.ravel()]
    if run(args) is None:
        return
    o = read_out(out)
    what = f"cut {label}"
    Rm = np.eye(3) if R is None else R
    Vin = V.astype(np.float64)
    before = areas(Vin, F).sum()
    after = areas(o["V"], o["F"]).sum()
    if abs(after - before) > 1e-5 * before:
        fail(what, f"area {after!r} against {before!r}")
    closed_check(what, o["F"], len(o["V"]))
    T = o["V"] @ Rm.T
    lo_a, hi_a = np.array(lo), np.array(hi)
    straddling = 0
    for t in o["F"]:
        P = T[t]
        if (P >= lo_a - 1e-5).all() and (P <= hi_a + 1e-5).all():
            continue
        if polygon_area(clip_polygon(list(P), lo_a + 1e-5, hi_a - 1e-5)) > 1e-12:
            straddling += 1
    if straddling:
        fail(what, f"{straddling} triangles reach across the box surface")
    rec = o["rec"]
    new = rec[:, 0] == 777
    kept = rec[:, 0] == 100
    if not (new | kept).all() or (rec[:, 2] != 0).any():
        fail(what, "vertex records other than (100, i, 0) and (777, k, 0)")
    if sorted(rec[new, 1].tolist()) != list(range(int(new.sum()))):
        fail(what, "the new vertices are not numbered 0, 1, ... consecutively")
    if new.sum() == 0:
        fail(what, "the cut made no vertex")
    if sorted(rec[kept, 1].tolist()) != list(range(len(V))):
        fail(what, "not every input vertex is kept once")
    in_text = ["%.9g %.9g %.9g" % tuple(p) for p in V]
    moved = sum(1 for i in np.nonzero(kept)[0] if o["vtext"][i] != in_text[rec[i, 1]])
    if moved:
        fail(what, f"{moved} kept vertices moved")
    faces = {tuple(sorted(f)): k for k, f in enumerate(F.tolist())}
    wrong = 0
    for t, s in zip(o["F"], o["src"]):
        if any(not kept[i] for i in t):
            wrong += s != -1
            continue
        mapped = [int(rec[i, 1]) for i in t]
        k = faces.get(tuple(sorted(mapped)))
        if s == -1:
            wrong += k is not None
        else:
            wrong += not (0 <= s < len(F)) or list(np.roll(F[s], -list(F[s]).index(mapped[0]))) != mapped \
                if mapped[0] in F[s] else 1
    if wrong:
        fail(what, f"{wrong} triangles with a wrong source")


def check_blocks(probe, work):
    V, F = terrain()
    mesh = os.path.join(work, "terrain.obj")
    write_obj(mesh, V, F)
    boxes = [(-1, -1, -5, 20, 20, 5), (20, -1, -5, 41, 20, 5), (-1, 20, -5, 20, 41, 5), (20, 20, -5, 41, 41, 5)]
    with open(os.path.join(work, "boxes.txt"), "w") as f:
        for b in boxes:
            f.write(" ".join(repr(float(x)) for x in b) + "\n")
    src = [i if i < 1000 else -1 for i in range(len(F))]
    with open(os.path.join(work, "src.txt"), "w") as f:
        f.write("\n".join(str(s) for s in src) + "\n")
    prefix = os.path.join(work, "block")
    p = run([probe, "block-partition", mesh, os.path.join(work, "boxes.txt"), os.path.join(work, "src.txt"), prefix,
             "--counts", "250,250,250,250"])
    if p is None:
        return
    lines = p.stdout.split("\n")
    lines = [l for l in lines if l]
    if len(lines) != 5 or lines[-1] != "end" or any(not l.startswith(f"block {i} ") for i, l in enumerate(lines[:4])):
        fail("block-partition", f"unexpected output {lines!r}")
        return
    third = np.float32(0.33333334)
    expected = np.empty(len(F), np.int64)
    for t, (a, b, c) in enumerate(F):
        if t < 1000:
            expected[t] = t // 250
            continue
        centroid = ((V[c] + V[b]) + V[a]) * third
        hits = [k for k, bx in enumerate(boxes)
                if all(bx[i] <= centroid[i] < bx[i + 3] for i in range(3))]
        expected[t] = hits[0] if len(hits) == 1 else -1
    seen = np.full(len(F), -1)
    outs = []
    for k in range(4):
        o = read_out(f"{prefix}_{k}.obj")
        outs.append(o)
        for s in o["src"]:
            if seen[s] != -1:
                fail("block-partition", f"face {s} in two blocks")
            seen[s] = k
        g = o["groups"]
        if g is None or g[2] != 0:
            fail("block-partition", f"block {k} has extra vertices")
        if f"faces {len(o['F'])} groups {g[0]} {g[1]} {g[2]}" not in lines[k]:
            fail("block-partition", f"block {k} line does not match its mesh")
        in_text = ["%.9g %.9g %.9g" % tuple(p) for p in V]
        if any(o["vtext"][i] != in_text[o["rec"][i, 1]] for i in range(len(o["V"]))):
            fail("block-partition", f"block {k} moved a vertex")
        mapped = o["rec"][:, 1][o["F"]]
        if (mapped != F[o["src"]]).any():
            fail("block-partition", f"block {k} triangles differ from their source faces")
    if (seen == -1).any():
        fail("block-partition", f"{int((seen == -1).sum())} faces in no block")
    if (seen != expected).any():
        fail("block-partition", f"{int((seen != expected).sum())} faces in the wrong block")
    edge_faces = {}
    for t, f in enumerate(F.tolist()):
        for e in ((f[0], f[1]), (f[1], f[2]), (f[2], f[0])):
            edge_faces.setdefault((min(e), max(e)), []).append(t)
    for k, o in enumerate(outs):
        want = set()
        for e, ts in edge_faces.items():
            blocks = {int(seen[t]) for t in ts}
            if k in blocks and len(blocks) > 1:
                want.update(e)
        g = o["groups"]
        got = set(o["rec"][g[0]:g[0] + g[1], 1].tolist())
        if got != want:
            fail("block-partition", f"block {k}: {len(got ^ want)} boundary vertices differ")


def check_bad_input(probe, work):
    sphere = os.path.join(work, "sphere.obj")
    text = open(sphere).read()
    cut_at = text.index("\nf ", len(text) // 2) + 4
    bad = os.path.join(work, "truncated.obj")
    with open(bad, "w") as f:
        f.write(text[:cut_at])
    far = os.path.join(work, "far_index.obj")
    with open(far, "w") as f:
        f.write(text + "f 1 2 100000\n")
    nan_boxes = os.path.join(work, "nan_boxes.txt")
    with open(nan_boxes, "w") as f:
        f.write("-1 -1 -5 20 20 5\n20 -1 nan 41 20 5\n")
    short_src = os.path.join(work, "short_src.txt")
    with open(short_src, "w") as f:
        f.write("\n".join(str(i) for i in range(100)) + "\n")
    box = ["--box", "-0.5", "-0.5", "-0.5", "0.5", "0.5", "0.5"]
    terrain_obj = os.path.join(work, "terrain.obj")
    cases = [
        ("truncated OBJ", [probe, "mesh-cut", "crop", bad, os.path.join(work, "x.obj")] + box),
        ("OBJ index out of range", [probe, "mesh-cut", "cut", far, os.path.join(work, "x.obj")] + box),
        ("NaN in BOXES", [probe, "block-partition", terrain_obj, nan_boxes, os.path.join(work, "src.txt"),
                          os.path.join(work, "bad")]),
        ("short SRC", [probe, "block-partition", terrain_obj, os.path.join(work, "boxes.txt"), short_src,
                       os.path.join(work, "bad")]),
    ]
    for what, args in cases:
        p = run(args, expect_ok=False)
        if p is None:
            continue
        if p.returncode == 0:
            fail(what, "accepted")
        elif p.returncode < 0 or p.returncode >= 128:
            fail(what, f"crashed with {p.returncode}")


def main():
    probe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    V, F = icosphere()
    if len(F) != 1280:
        print("the icosphere is wrong")
        return 1
    write_obj(os.path.join(work, "sphere.obj"), V, F)
    with open(os.path.join(work, "sphere_uv.txt"), "w") as f:
        for p in V:
            f.write("uv %.9g %.9g\n" % ((p[0] + 1) / 2, (p[1] + 1) / 2))
    lo, hi = [-0.3, -0.4, -2.0], [2.0, 0.7, 0.5]
    R = rotation()
    check_crop(probe, work, V, F, lo, hi, None, "plain")
    check_crop(probe, work, V, F, lo, hi, R, "turned")
    check_cut(probe, work, V, F, lo, hi, None, "plain")
    check_cut(probe, work, V, F, lo, hi, R, "turned")
    check_blocks(probe, work)
    check_bad_input(probe, work)
    for f in failures:
        print("FAIL", f)
    if failures:
        return 1
    print("mesh-cut and block-partition: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
