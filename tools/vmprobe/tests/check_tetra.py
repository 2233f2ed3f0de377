#!/usr/bin/env python3
"""Outside check of `vmprobe tetra`: the tetrahedralisation of a point file.

The output file is read back from its byte layout and checked on its own
terms with numpy: every tetrahedron positively oriented (exact rational
arithmetic where the double value is near zero), neighbour references
symmetric with matching shared faces, every unshared face on the box's
boundary, volumes summing to the box, the empty-circumsphere property
(locally across every inner face, which on a triangulated box is the global
property, and globally for a sample of tetrahedra against all vertices),
every input position a vertex, no outer lattice site used, every location
cell naming a tetrahedron, the same tetrahedra on a second run, and refused
input (NaN, a length that is not a multiple of 12) exiting non-zero without
a crash.
Usage: check_tetra.py VMPROBE WORK_DIR
"""
import os
import struct
import subprocess
import sys
from fractions import Fraction

import numpy as np

FACES = np.array([[3, 2, 1], [3, 0, 2], [3, 1, 0], [0, 1, 2]])
failures = []


def fail(what, detail):
    failures.append(f"{what}: {detail}")


def run_probe(probe, points_file, grid, box, out):
    args = [probe, "tetra", points_file, "--grid", *map(repr, grid), "--box", *map(repr, box), "--out", out]
    return subprocess.run(args, capture_output=True, text=True, timeout=600)


def read_output(path):
    data = open(path, "rb").read()
    off = 0
    (v,) = struct.unpack_from("<I", data, off)
    off += 4
    rec = np.frombuffer(data, dtype=np.dtype([("p", "<f4", 4), ("code", "<u4"), ("level", "<u4")]), count=v, offset=off)
    off += 24 * v
    (t,) = struct.unpack_from("<I", data, off)
    off += 4
    tets = np.frombuffer(data, dtype="<u4", count=8 * t, offset=off).reshape(t, 8)
    off += 32 * t
    (levels,) = struct.unpack_from("<I", data, off)
    off += 4
    grids = []
    for _ in range(levels):
        gx, gy, gz = struct.unpack_from("<3I", data, off)
        off += 12
        n = (gx + 1) * (gy + 1) * (gz + 1)
        grids.append(((gx, gy, gz), np.frombuffer(data, dtype="<u4", count=n, offset=off)))
        off += 4 * n
    if off != len(data):
        fail("layout", f"{len(data) - off} bytes left over")
    return rec, tets[:, :4].astype(np.int64), tets[:, 4:], grids


def exact_orient(a, b, c, d):
    u = [Fraction(float(a[i])) - Fraction(float(d[i])) for i in range(3)]
    v = [Fraction(float(b[i])) - Fraction(float(d[i])) for i in range(3)]
    w = [Fraction(float(c[i])) - Fraction(float(d[i])) for i in range(3)]
    return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] + (u[0] * v[1] - u[1] * v[0]) * w[2]


def orient(P, T):
    a, b, c, d = (P[T[:, k]] for k in range(4))
    return np.einsum("ij,ij->i", np.cross(a - d, b - d), c - d)


def check_structure(name, rec, T, N, grids, box, local_delaunay=True, sample_global=0):
    P = rec["p"][:, :3].astype(np.float64)
    nt = len(T)
    if nt == 0:
        fail(name, "no tetrahedra")
        return
    if (T >= len(rec)).any():
        fail(name, "vertex index out of range")
        return
    if (rec["code"][T] == 0xFFFFFFFF).any():
        fail(name, "an outer lattice site is used")
    # Orientation.
    vol = orient(P, T)
    scale = np.abs(P[T]).max(axis=(1, 2)) + 1.0
    near = np.nonzero(np.abs(vol) < 1e-9 * scale ** 3)[0]
    bad = int((vol <= 0).sum() - (vol[near] <= 0).sum())
    for i in near:
        pts = rec["p"][T[i], :3]
        if exact_orient(*pts) <= 0:
            bad += 1
    if bad:
        fail(name, f"{bad} tetrahedra not positively oriented")
    # Volumes.
    lo = np.array(box[:3], np.float32).astype(np.float64)
    hi = np.array(box[3:], np.float32).astype(np.float64)
    box_vol = float(np.prod(hi - lo))
    total = float(vol.sum()) / 6.0
    if abs(total - box_vol) > 1e-6 * box_vol:
        fail(name, f"volumes sum to {total}, box {box_vol}")
    # Neighbour links.
    face_vertices = np.sort(T[:, FACES], axis=2)  # (T, 4, 3)
    has = N != 0xFFFFFFFF
    j = (N >> 2).astype(np.int64)
    g = (N & 3).astype(np.int64)
    ti, fi = np.nonzero(has)
    jj, gg = j[ti, fi], g[ti, fi]
    if (jj >= nt).any():
        fail(name, "neighbour index out of range")
        return
    back = N[jj, gg].astype(np.int64)
    if (back != ti * 4 + fi).any():
        fail(name, f"{int((back != ti * 4 + fi).sum())} neighbour references not symmetric")
    if (face_vertices[ti, fi] != face_vertices[jj, gg]).any():
        fail(name, "shared faces do not match")
    # Faces: inner ones shared twice, the others on the box's sides.
    keys = face_vertices.reshape(-1, 3)
    _, counts = np.unique(keys, axis=0, return_counts=True)
    if (counts > 2).any():
        fail(name, "a face shared by more than two tetrahedra")
    hi_t, hi_f = np.nonzero(~has)
    hull = P[face_vertices[hi_t, hi_f]]  # (H, 3, 3)
    on_side = np.zeros(len(hull), bool)
    for axis in range(3):
        for value in (lo[axis], hi[axis]):
            on_side |= (hull[:, :, axis] == value).all(axis=1)
    if not on_side.all():
        fail(name, f"{int((~on_side).sum())} unshared faces off the box's boundary")
    if len(counts) != (counts == 2).sum() + len(hull):
        fail(name, "unshared faces without a hull mark")
    # Location cells.
    for dims, cells in grids:
        if (cells >= nt).any():
            fail(name, f"a location cell names no tetrahedron (level {dims})")
    if not local_delaunay:
        return
    # Circumspheres.
    a = P[T[:, 0]]
    A = np.stack([P[T[:, k]] - a for k in (1, 2, 3)], axis=1)
    rhs = 0.5 * np.einsum("ijk,ijk->ij", A, A)
    centre = a + np.linalg.solve(A, rhs[:, :, None])[:, :, 0]
    radius2 = np.einsum("ij,ij->i", centre - a, centre - a)
    tol = 1e-6 * float(np.max(hi - lo))
    opposite = T[jj, gg]
    d = np.sqrt(np.einsum("ij,ij->i", P[opposite] - centre[ti], P[opposite] - centre[ti]))
    inside = d < np.sqrt(radius2[ti]) - tol
    if inside.any():
        fail(name, f"{int(inside.sum())} neighbour vertices strictly inside a circumsphere")
    if sample_global:
        used = np.unique(T)
        rng = np.random.default_rng(5)
        for i in rng.choice(nt, size=min(sample_global, nt), replace=False):
            dist = np.sqrt(((P[used] - centre[i]) ** 2).sum(axis=1))
            if (dist < np.sqrt(radius2[i]) - tol).any():
                fail(name, f"a vertex strictly inside the circumsphere of tetrahedron {i}")
                break


def sorted_tuples(rec, T):
    P = rec["p"][:, :3]
    tup = P[T]  # (T, 4, 3)
    order = np.lexsort((tup[:, :, 2], tup[:, :, 1], tup[:, :, 0]), axis=1)
    tup = np.take_along_axis(tup, order[:, :, None], axis=1)
    return set(map(bytes, tup.astype("<f4").reshape(len(T), -1)))


def main():
    probe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(71)
    grid = (0.0, 0.0, 0.0, 1.0)

    # 1. Random points away from the faces, duplicates, points on lattice
    # planes and a regular sub-grid.
    box = (0.3, 0.3, 0.3, 4.7, 4.7, 4.7)
    pts = rng.uniform(1.1, 3.9, size=(20000, 3)).astype(np.float32)
    dup = pts[rng.choice(len(pts), 200, replace=False)]
    planes = rng.uniform(1.1, 3.9, size=(300, 3)).astype(np.float32)
    planes[np.arange(300), np.arange(300) % 3] = rng.integers(2, 4, size=300).astype(np.float32)
    sub = np.stack(np.meshgrid(*[np.arange(5, dtype=np.float32) * 0.5 + 1.5] * 3, indexing="ij"), -1).reshape(-1, 3)
    allpts = np.concatenate([pts, dup, planes, sub]).astype("<f4")
    pfile = os.path.join(work, "points.bin")
    allpts.tofile(pfile)
    out1, out2 = os.path.join(work, "tetra1.bin"), os.path.join(work, "tetra2.bin")
    r = run_probe(probe, pfile, grid, box, out1)
    if r.returncode != 0:
        fail("run", r.stderr)
    else:
        rec, T, N, grids = read_output(out1)
        if r.stdout.strip() != f"vertices {len(rec)} tetrahedra {len(T)}":
            fail("output line", r.stdout)
        check_structure("random", rec, T, N, grids, box, sample_global=200)
        verts = set(map(bytes, rec["p"][np.unique(T), :3].astype("<f4")))
        missing = sum(1 for p in np.unique(allpts, axis=0) if bytes(p) not in verts)
        if missing:
            fail("random", f"{missing} input positions are not vertices")
        r2 = run_probe(probe, pfile, grid, box, out2)
        if r2.returncode != 0:
            fail("second run", r2.stderr)
        else:
            rec2, T2, _, _ = read_output(out2)
            if sorted_tuples(rec, T) != sorted_tuples(rec2, T2):
                fail("second run", "another set of tetrahedra")

    # A box whose maximum lies on lattice planes: no flat tetrahedra.
    box2 = (0.3, 0.3, 0.3, 5.0, 5.0, 5.0)
    pts2 = rng.uniform(1.1, 4.2, size=(3000, 3)).astype("<f4")
    pfile2 = os.path.join(work, "points2.bin")
    pts2.tofile(pfile2)
    out3 = os.path.join(work, "tetra3.bin")
    r = run_probe(probe, pfile2, grid, box2, out3)
    if r.returncode != 0:
        fail("lattice planes run", r.stderr)
    else:
        rec, T, N, grids = read_output(out3)
        check_structure("lattice planes", rec, T, N, grids, box2, local_delaunay=False)

    # 3. Refused input.
    bad = os.path.join(work, "bad.bin")
    for name, payload in (("nan", np.array([[1.0, np.nan, 2.0]], "<f4").tobytes()), ("length", b"\0" * 13)):
        with open(bad, "wb") as f:
            f.write(payload)
        r = run_probe(probe, bad, grid, box, os.path.join(work, "bad_out.bin"))
        if r.returncode <= 0:
            fail("refused input " + name, f"exit {r.returncode}")
        if os.path.exists(os.path.join(work, "bad_out.bin")):
            fail("refused input " + name, "an output was written")

    for f in failures:
        print("FAIL", f)
    if failures:
        return 1
    print("tetra outside check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
