#!/usr/bin/env python3
"""Outside check of `vmprobe unwrap-charts`: cube-projection charts and
their split by flags and seams.

Meshes: a closed cube of 12 triangles, an icosphere of 1,280 triangles
(W = 0.4), a helical ramp of one and a half turns facing +z whose turns lie
over each other, and a rugged terrain of 3,200 triangles, run without and
with island absorption, with E set so that its longest edges are flagged,
and with a box that leaves part of it outside.

cube.hnu: every triangle's UV edges are those of one of the six face
projections (within 2e-5 of the mesh's size) with a positive signed area;
one projection per chart; every chart starts at (0, 0); a chart of several
triangles lies within W x W; no two triangles of one chart overlap (exact
open test); the printed chart count is the count of UV-edge-connected
charts; 6 charts for the cube, more than one for the helix; absorption
never raises the terrain's chart count.

split.hnu: the triangle count is kept; the charts are exactly the groups of
mesh-edge neighbours with the same cube chart and the same flag (an edge
longer than E, or every corner outside the box shrunk by 0.1 %); no UV point
is shared between charts; unflagged triangles keep their cube-map UVs bit
for bit; flagged charts lie within 3 x 3 and F counts them.

Bad input: truncated and bit-flipped OBJ files never crash or hang; a face
past its vertices exits non-zero.
Usage: check_unwrap_charts.py VMPROBE WORK_DIR (exit 77: numpy is missing)
"""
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
from uv_geometry import Components, candidate_pairs, edge_components, overlap, read_hnu  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


# The six face projections: (u, v) of (x, y, z) per direction class.
PROJECTIONS = [
    lambda p: np.stack([-p[..., 2], p[..., 1]], -1),
    lambda p: np.stack([-p[..., 0], p[..., 2]], -1),
    lambda p: np.stack([p[..., 0], p[..., 1]], -1),
    lambda p: np.stack([p[..., 2], p[..., 1]], -1),
    lambda p: np.stack([p[..., 0], p[..., 2]], -1),
    lambda p: np.stack([-p[..., 0], p[..., 1]], -1),
]


def write_obj(path, v, f):
    with open(path, "w") as out:
        for p in v:
            out.write("v %.9g %.9g %.9g\n" % tuple(p))
        for t in f:
            out.write("f %d %d %d\n" % (t[0] + 1, t[1] + 1, t[2] + 1))


def cube():
    v = np.array([[i & 1, (i >> 1) & 1, (i >> 2) & 1] for i in range(8)], dtype=np.float64)
    quads = [(1, 3, 7, 5), (2, 6, 7, 3), (4, 5, 7, 6), (0, 4, 6, 2), (0, 1, 5, 4), (0, 2, 3, 1)]
    f = []
    for q in quads:
        f += [(q[0], q[1], q[2]), (q[0], q[2], q[3])]
    return v, np.array(f)


def icosphere(levels):
    t = (1 + 5 ** 0.5) / 2
    v = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t), (0, -1, -t), (0, 1, -t),
         (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    v = [np.array(p, dtype=np.float64) / np.linalg.norm(p) for p in v]
    f = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2), (10, 7, 6),
         (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10),
         (8, 6, 7), (9, 8, 1)]
    for _ in range(levels):
        mid = {}

        def midpoint(a, b):
            key = (min(a, b), max(a, b))
            if key not in mid:
                m = v[a] + v[b]
                v.append(m / np.linalg.norm(m))
                mid[key] = len(v) - 1
            return mid[key]

        g = []
        for a, b, c in f:
            ab, bc, ca = midpoint(a, b), midpoint(b, c), midpoint(c, a)
            g += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        f = g
    return np.array(v), np.array(f)


def helix():
    # Steps that do not repeat from one turn to the next, so the stacked
    # turns cross in the projection instead of coinciding.
    steps = 56
    v = []
    for s in range(steps + 1):
        a = 3 * np.pi * s / steps
        z = 0.3 * s / steps
        v += [(np.cos(a), np.sin(a), z), (2 * np.cos(a), 2 * np.sin(a), z)]
    f = []
    for s in range(steps):
        i = 2 * s
        f += [(i, i + 1, i + 3), (i, i + 3, i + 2)]
    return np.array(v), np.array(f)


def terrain(rng):
    n = 40
    z = rng.uniform(-0.7, 0.7, size=(n + 1, n + 1)) + 0.3 * np.sin(np.arange(n + 1) / 3.0)[:, None]
    v = [(x, y, z[y, x]) for y in range(n + 1) for x in range(n + 1)]
    f = []
    for y in range(n):
        for x in range(n):
            i = y * (n + 1) + x
            f += [(i, i + 1, i + n + 2), (i, i + n + 2, i + n + 1)]
    return np.array(v), np.array(f)


def run(vmprobe, args, timeout=300):
    return subprocess.run([vmprobe] + args, capture_output=True, text=True, timeout=timeout)


def mesh_edge_pairs(f):
    first = {}
    pairs = []
    for t, tri in enumerate(f):
        for k in range(3):
            a, b = int(tri[k]), int(tri[(k + 1) % 3])
            key = (min(a, b), max(a, b))
            if key in first:
                pairs.append((first[key], t))
            else:
                first[key] = t
    return pairs


def groups_of(labels):
    out = {}
    for t, c in enumerate(labels):
        out.setdefault(c, []).append(t)
    return sorted(out.values())


def check_cube_map(name, v, f, uvs, tris, printed, width):
    size = float(np.max(v.max(0) - v.min(0)))
    check(len(tris) == len(f), "%s: one UV triangle per mesh triangle" % name)
    p = v.astype(np.float32).astype(np.float64)[f]          # (T, 3, 3)
    uv = uvs.astype(np.float64)[tris]                       # (T, 3, 2)
    e_uv = np.stack([uv[:, 1] - uv[:, 0], uv[:, 2] - uv[:, 0]], 1)
    matches = np.zeros((len(f), 6), dtype=bool)
    for c, proj in enumerate(PROJECTIONS):
        q = proj(p)
        e = np.stack([q[:, 1] - q[:, 0], q[:, 2] - q[:, 0]], 1)
        matches[:, c] = np.all(np.abs(e - e_uv) <= 2e-5 * size, axis=(1, 2))
    check(matches.any(1).all(), "%s: every triangle's UV edges are one face projection's (%d not)" %
          (name, int((~matches.any(1)).sum())))
    area = e_uv[:, 0, 0] * e_uv[:, 1, 1] - e_uv[:, 0, 1] * e_uv[:, 1, 0]
    check((area > 0).all(), "%s: no mirrored triangle (%d with area <= 0)" % (name, int((area <= 0).sum())))
    labels = edge_components(tris)
    charts = groups_of(labels)
    check(printed == len(charts), "%s: printed charts %d = UV-edge charts %d" % (name, printed, len(charts)))
    bad_class = bad_origin = bad_extent = 0
    boxes = []
    for members in charts:
        common = matches[members].all(0)
        bad_class += not common.any()
        pts = uvs[np.unique(tris[members])]
        bad_origin += not (pts[:, 0].min() == 0 and pts[:, 1].min() == 0)
        ext = pts.max(0) - pts.min(0)
        if len(members) > 1:
            bad_extent += bool((ext > width * (1 + 1e-5)).any())
    check(bad_class == 0, "%s: one projection per chart (%d charts mix)" % (name, bad_class))
    check(bad_origin == 0, "%s: every chart starts at (0, 0) (%d do not)" % (name, bad_origin))
    check(bad_extent == 0, "%s: charts of several triangles lie within W x W (%d do not)" % (name, bad_extent))
    # No two triangles of one chart overlap.
    lab = np.array(labels)
    tb = np.concatenate([uv.min(1), uv.max(1)], 1)
    folds = tested = 0
    for i, j in candidate_pairs(tb):
        if lab[i] == lab[j]:
            tested += 1
            folds += overlap(uv[i], uv[j])
    check(tested >= len(f) - len(charts), "%s: the overlap test saw the chart neighbours (%d pairs)" % (name, tested))
    check(folds == 0, "%s: no two triangles of one chart overlap (%d pairs do)" % (name, folds))
    return len(charts), labels


def flags_of(v, f, max_edge, box):
    p = v.astype(np.float32)
    flag = np.zeros(len(f), dtype=bool)
    if box is not None:
        lo = np.array(box[:3], dtype=np.float32)
        hi = np.array(box[3:], dtype=np.float32)
        ext = hi - lo
        slo, shi = lo + np.float32(0.001) * ext, hi - np.float32(0.001) * ext
        outside = np.any((p < slo) | (p > shi), axis=1)
        flag |= outside[f].all(1)
    if max_edge is not None:
        q = p.astype(np.float64)[f]
        d = np.stack([((q[:, a] - q[:, b]) ** 2).sum(1) for a, b in ((1, 0), (2, 0), (2, 1))], 1)
        flag |= (d > float(np.float32(max_edge)) ** 2).any(1)
    return flag


def check_split(name, v, f, cube_uvs, cube_tris, cube_labels, uvs, tris, printed, flagged_printed, max_edge, box):
    if not check(len(tris) == len(cube_tris), "%s: the split keeps the triangle count" % name):
        return
    flag = flags_of(v, f, max_edge, box)
    comp = Components(len(f))
    for a, b in mesh_edge_pairs(f):
        if cube_labels[a] == cube_labels[b] and flag[a] == flag[b]:
            comp.join(a, b)
    want = groups_of(comp.labels())
    # Charts of the split: triangles joined through shared UV points.
    pc = Components(len(tris))
    owner = {}
    for t, tri in enumerate(tris):
        for i in tri:
            i = int(i)
            if i in owner:
                pc.join(owner[i], t)
            else:
                owner[i] = t
    got = groups_of(pc.labels())
    check(got == want, "%s: the split charts are the mesh-edge groups of one cube chart and flag (%d vs %d)" %
          (name, len(got), len(want)))
    check(printed == len(want), "%s: printed charts %d = %d" % (name, printed, len(want)))
    keep = ~flag
    same = np.all(uvs[tris[keep]].view(np.uint32) == cube_uvs[cube_tris[keep]].view(np.uint32))
    check(bool(same), "%s: unflagged triangles keep their cube-map UVs bit for bit" % name)
    flagged_groups = [g for g in want if flag[g[0]]]
    wide = 0
    for g in flagged_groups:
        pts = uvs[np.unique(tris[g])]
        wide += bool(((pts.max(0) - pts.min(0)) > 3.0 + 1e-5).any())
    check(wide == 0, "%s: flagged charts lie within 3 x 3 (%d do not)" % (name, wide))
    check(flagged_printed == len(flagged_groups), "%s: F %d = flagged charts %d" %
          (name, flagged_printed, len(flagged_groups)))
    return len(flagged_groups)


def unwrap(vmprobe, work, name, v, f, width, island=None, max_edge=None, box=None):
    obj = os.path.join(work, name + ".obj")
    out = os.path.join(work, name)
    write_obj(obj, v, f)
    args = ["unwrap-charts", obj, out, "--chart", "%.9g" % width]
    if island is not None:
        args += ["--island", "%.9g" % island]
    if max_edge is not None:
        args += ["--max-edge", "%.9g" % max_edge]
    if box is not None:
        args += ["--box"] + ["%.9g" % x for x in box]
    r = run(vmprobe, args)
    if not check(r.returncode == 0, "%s: exit 0 (%d: %s %s)" % (name, r.returncode, r.stdout.strip(),
                                                                r.stderr.strip())):
        return None
    m1 = re.search(r"^cube uvs (\d+) triangles (\d+) charts (\d+)$", r.stdout, re.M)
    m2 = re.search(r"^split uvs (\d+) triangles (\d+) charts (\d+) flagged (\d+)$", r.stdout, re.M)
    if not check(m1 and m2, "%s: the two result lines (%s)" % (name, r.stdout.strip())):
        return None
    cube_uvs, cube_tris = read_hnu(os.path.join(out, "cube.hnu"))
    split_uvs, split_tris = read_hnu(os.path.join(out, "split.hnu"))
    check(int(m1.group(1)) == len(cube_uvs) and int(m1.group(2)) == len(cube_tris), "%s: cube counts" % name)
    check(int(m2.group(1)) == len(split_uvs) and int(m2.group(2)) == len(split_tris), "%s: split counts" % name)
    charts, labels = check_cube_map(name, v, f, cube_uvs, cube_tris, int(m1.group(3)), width)
    flagged = check_split(name, v, f, cube_uvs, cube_tris, labels, split_uvs, split_tris, int(m2.group(3)),
                          int(m2.group(4)), max_edge, box)
    print("%s: %d cube charts, %d split charts, %s flagged" % (name, charts, int(m2.group(3)), flagged))
    return charts, flagged


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vmprobe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(103)

    v, f = cube()
    got = unwrap(vmprobe, work, "cube", v, f, 2.0)
    if got:
        check(got[0] == 6, "cube: exactly 6 charts (%d)" % got[0])

    v, f = icosphere(3)
    check(len(f) == 1280, "the icosphere has 1,280 triangles")
    unwrap(vmprobe, work, "icosphere", v, f, 0.4)

    v, f = helix()
    got = unwrap(vmprobe, work, "helix", v, f, 10.0)
    if got:
        check(got[0] > 1, "helix: the stacked turns need more than one chart (%d)" % got[0])

    v, f = terrain(rng)
    check(len(f) == 3200, "the terrain has 3,200 triangles")
    plain = unwrap(vmprobe, work, "terrain", v, f, 5.0)
    absorbed = unwrap(vmprobe, work, "terrain-islands", v, f, 5.0, island=2.0)
    if plain and absorbed:
        check(absorbed[0] <= plain[0], "terrain: absorption never raises the chart count (%d > %d)" %
              (absorbed[0], plain[0]))
        print("terrain charts %d, with absorption %d" % (plain[0], absorbed[0]))
    p = v.astype(np.float32).astype(np.float64)[f]
    longest = np.sqrt(np.max(np.stack([((p[:, a] - p[:, b]) ** 2).sum(1) for a, b in ((1, 0), (2, 0), (2, 1))], 1),
                             1))
    lengths = np.unique(np.round(longest, 6))
    k = int(len(lengths) * 0.9)
    max_edge = float((lengths[k] + lengths[k + 1]) / 2)
    got = unwrap(vmprobe, work, "terrain-long", v, f, 5.0, max_edge=max_edge)
    if got:
        check(got[1] and got[1] > 0, "terrain: long edges are flagged")
    box = (-1.0, -1.0, -5.0, 25.5, 41.0, 5.0)
    got = unwrap(vmprobe, work, "terrain-box", v, f, 5.0, box=box)
    if got:
        check(got[1] and got[1] > 0, "terrain: triangles outside the box are flagged")

    # Bad input never crashes or hangs; a face past its vertices fails.
    v, f = cube()
    good = os.path.join(work, "cube.obj")
    with open(good, "rb") as g:
        data = g.read()
    cases = {"truncated": data[:len(data) // 2 + 3]}
    for k in range(8):
        flipped = bytearray(data)
        at = int(rng.integers(0, len(data)))
        flipped[at] ^= 1 << int(rng.integers(0, 8))
        cases["flipped%d" % k] = bytes(flipped)
    for name, content in cases.items():
        path = os.path.join(work, "bad-%s.obj" % name)
        with open(path, "wb") as g:
            g.write(content)
        r = run(vmprobe, ["unwrap-charts", path, os.path.join(work, "bad-" + name), "--chart", "2"], timeout=60)
        check(r.returncode >= 0, "%s OBJ: no crash (%d)" % (name, r.returncode))
    path = os.path.join(work, "bad-face.obj")
    with open(path, "w") as g:
        g.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n")
    r = run(vmprobe, ["unwrap-charts", path, os.path.join(work, "bad-face"), "--chart", "2"], timeout=60)
    check(r.returncode > 0, "a face past its vertices exits non-zero without a crash (%d)" % r.returncode)

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("unwrap-charts check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
