#!/usr/bin/env python3
"""Outside check of `vmprobe model-op estimate` and `model-op simplify`.

An icosphere of 5,120 triangles is cut here into 8 parts by the octant of
each triangle's centroid in a turned frame (20 degrees about x, then 30
about z), all parts with the one origin (0.1, -0.3, 0.7) and colours that
are a linear function of position, written as stored blocks with struct,
zlib and numpy the way the close-holes check writes them. The memory
estimate of simplifying the whole model as one mesh is evaluated here from
the records' counts and byte sizes and compared with the probe's answer
under VELDMARK_PHYSICAL_MEMORY of 1 MB and 1 GB, for several targets; a
model without parts must answer "fits 1 largest 0", and truncated model
blocks must fail without a crash or a hang.
The simplification to a quarter, with the parts kept (--preserve 1) and
joined into one mesh (--preserve 0), also on a 4 MB machine, is read back as
PLY: its triangle count, closedness (two triangles per edge, each directed
edge once, one fan per vertex, Euler characteristic 2), its distance to the
unit sphere both ways (point-to-triangle distances with numpy) and the
colours against the function; a large absolute count and a tiny edge limit
must leave the model as it was.
The re-cut (`model-op recut`) of the same sphere, whose triangles were given
to the parts by their centroids so that seam triangles straddle the region
boxes: every committed part's triangles in one region box of the turned
frame (1e-5), the area unchanged (1e-5 relative) and the surface closed,
kept vertices bit for bit, no two vertices at one place and no triangle
without area, new vertices on box faces with colours within 2 of the
function; the same with the boxes' outer faces at 3 and at 1,000, which
must give as many triangles as each other.
Then the batch: the model attached to a project's component 0, reduced by
`Veldmark -load P -selectMaximalComponent -simplify 3000 -save Q -quit` and
re-cut by the same with -undercut, and the new model read back from Q:
"Model 2", closed, the clean mark copied; the reduction with 3,000
triangles (5 %), the re-cut with the loaded model's area.
Usage: check_model_simplify.py VMPROBE WORK_DIR [VELDMARK]
"""
import os
import shutil
import struct
import subprocess
import sys
import uuid
from collections import Counter, defaultdict

import numpy as np

from icosphere_model import icosphere
from model_blocks import braced, dhm_block, hct_block, ptt_block, read_zlib_arrays, zlib_arrays

probe, work = sys.argv[1], sys.argv[2]
veldmark = sys.argv[3] if len(sys.argv) > 3 else None
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
TIMEOUT = 120
ORIGIN = (0.1, -0.3, 0.7)
MESH, COLOURS = 12291, 12293


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def run(op, args, memory=None):
    env = dict(os.environ)
    if memory is not None:
        env["VELDMARK_PHYSICAL_MEMORY"] = str(memory)
    try:
        done = subprocess.run([probe, "model-op", op] + args, capture_output=True, timeout=TIMEOUT, env=env)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode("utf-8")


V, F = icosphere(4)
assert len(F) == 5120
ax, az = np.radians(20), np.radians(30)
RX = np.array([[1, 0, 0], [0, np.cos(ax), -np.sin(ax)], [0, np.sin(ax), np.cos(ax)]])
RZ = np.array([[np.cos(az), -np.sin(az), 0], [np.sin(az), np.cos(az), 0], [0, 0, 1]])
R = (RZ @ RX).astype(np.float32).astype(np.float64)  # the model's orientation, one axis per row
POS = V.astype(np.float32)  # positions about the origin
FRAME = POS.astype(np.float64) @ R.T
cent = FRAME[F].mean(axis=1)
TRI_PART = (cent[:, 0] > 0).astype(int) | ((cent[:, 1] > 0).astype(int) << 1) | ((cent[:, 2] > 0).astype(int) << 2)


def colour_at(p):
    """The colour function: linear in the position, within 0..255."""
    p = np.asarray(p, np.float64)
    return np.array([127.5 + 60 * p[0], 127.5 + 60 * p[1], 127.5 + 60 * p[2], 255], np.float32)


def build_parts():
    tris_of = defaultdict(list)
    for k in range(len(F)):
        tris_of[int(TRI_PART[k])].append(k)
    holders = defaultdict(set)
    for p, ts in tris_of.items():
        for k in ts:
            for x in F[k]:
                holders[int(x)].add(p)
    parts = []
    for p in range(8):
        used = sorted({int(x) for k in tris_of[p] for x in F[k]})
        owned = [g for g in used if len(holders[g]) == 1]
        shared = [g for g in used if len(holders[g]) > 1]
        order = owned + shared
        local = {g: i for i, g in enumerate(order)}
        parts.append(dict(n_owned=len(owned), n_shared=len(shared), keys=order,
                          tris=[[local[int(x)] for x in F[k]] for k in tris_of[p]],
                          sign=[(p >> c) & 1 for c in range(3)]))
    return parts


def write_model(folder, parts, far=1.1):
    """The model's blocks; each part's region box is its octant of the
    turned frame, closed `far` out from the origin."""
    os.makedirs(folder, exist_ok=True)
    puts, records = [], []
    for i, p in enumerate(parts):
        g = uuid.uuid4()
        n = len(p["keys"])
        rel = POS[p["keys"]].astype(np.float32)
        pos = np.zeros((n, 4), np.float32)
        pos[:, :3] = rel
        pos[:, 3] = 1
        rec = np.zeros(n, dtype=[("a", "<u4"), ("b", "<u4"), ("v", "<i4")])
        rec["a"] = 1
        rec["b"] = p["keys"]
        tri = np.array(p["tris"], np.uint32).reshape(-1, 3)
        head = struct.pack("<4sIIIII3d", b"TGS\0", 3, len(p["tris"]), p["n_owned"], p["n_shared"], 0, *ORIGIN)
        block = head + zlib_arrays([(16, pos.tobytes()), (12, tri.tobytes()), (12, rec.tobytes()),
                                    (16, b""), (4, b"")])
        mesh_path = os.path.join(folder, f"mesh{i}.tgs")
        open(mesh_path, "wb").write(block)
        col_path = os.path.join(folder, f"col{i}.hct")
        world = np.array(ORIGIN) + rel.astype(np.float64)
        open(col_path, "wb").write(hct_block(np.array([colour_at(w) for w in world], np.float32), ORIGIN, 4))
        puts += ["--put", str(MESH), braced(g), "0", mesh_path, "--put", str(COLOURS), braced(g), "0", col_path]
        frame = rel.astype(np.float64) @ R.T
        lo = [-far if s == 0 else 0.0 for s in p["sign"]] + [1.0]
        hi = [0.0 if s == 0 else far for s in p["sign"]] + [1.0]
        # Byte sizes that differ part by part, so the largest part matters.
        records.append(dict(
            guid=g, mesh=1, tex=0, col=1, tri=len(p["tris"]), slack=0, vtx=n, bnd=p["n_shared"], vslack=0,
            mb=40 * n + 12 * len(tri) + 100 + 977 * i, cb=16 * n + 13 * i, tb=0, boxmin=lo, boxmax=hi,
            bmin=list(frame.min(axis=0)) + [1.0], bmax=list(frame.max(axis=0)) + [1.0], origin=ORIGIN, index=i))
    nodes = [(2, 0.0, 1, 2), (1, 0.0, 3, 4), (1, 0.0, 5, 6)]
    for z in range(2):
        for y in range(2):
            part = z * 4 + y * 2
            nodes.append((0, 0.0, ~part, ~(part + 1)))
    if not parts:
        nodes = []
    h = dict(component=uuid.uuid4().bytes_le, q=2, dq=3, down=4, id=uuid.uuid4().bytes_le, count=len(parts),
             normal=1, hasregion=1, centre=ORIGIN, axes=tuple(float(x) for x in R.reshape(-1)), half=(far, far, far),
             tex=0, col=len(parts), tt=sum(r["tri"] for r in records), tv=sum(r["vtx"] for r in records),
             transform=[1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1], root=0 if parts else -1, calc=bytes(192))
    path = os.path.join(folder, "model.dhm")
    open(path, "wb").write(dhm_block(14, h, nodes, ptt_block(0, 0, []), records, 5))
    return path, puts, records


def expected_estimate(records, target, memory):
    """fits and largest as the one-mesh memory estimate defines them."""
    n = sum(r["tri"] for r in records)
    v = sum(r["vtx"] for r in records)
    if n == 0:
        return 1, 0
    s = sum(r["mb"] + r["cb"] for r in records)
    b = max(185 * r["tri"] + 94 * r["vtx"] + r["mb"] + r["cb"] for r in records)
    e = float(int(np.float32(np.float32(1.2) * np.float32(target))))
    need = int(1.2 * (int(target / n * s) + int(e / n * s) + max(b, int(185 * e) + 94 * int(v * e / n))))
    fits = 1 if need < int(0.6 * memory) else 0
    if target == 0:
        return fits, min(n, 2 ** 32 - 1)
    largest = 0.6 * memory / (need / target)
    if not np.isfinite(largest) or largest > 2 ** 32 - 1:
        return fits, min(n, 2 ** 32 - 1)
    return fits, int(largest)


def parse_estimate(text):
    out = {}
    for line in text.splitlines():
        w = line.split()
        if len(w) == 2 and w[0] == "result":
            out["result"] = w[1]
        elif len(w) == 4 and w[0] == "fits" and w[2] == "largest":
            out["fits"], out["largest"] = int(w[1]), int(w[3])
    return out


parts = build_parts()
cache = os.path.join(work, "cache")
model, puts, records = write_model(os.path.join(work, "sphere"), parts)
assert sum(r["tri"] for r in records) == 5120
for memory in (1 << 20, 1 << 30):
    for target in (1280, 3000, 5120, 0):
        code, text = run("estimate", [model, cache + str(memory) + "_" + str(target)] + puts +
                         ["--target", str(target)], memory)
        got = parse_estimate(text)
        tag = f"estimate memory {memory} target {target}"
        expect(tag + " exit", code, 0)
        expect(tag + " result", got.get("result"), "0x00000000")
        fits, largest = expected_estimate(records, target, memory)
        expect(tag + " fits", got.get("fits"), fits)
        if "largest" not in got or abs(got["largest"] - largest) > max(1, 0.001 * largest):
            failures.append(f"{tag} largest: got {got.get('largest')!r}, wanted {largest} within 0.1 %")
# The two memories must disagree about fitting for the check to mean much.
small = expected_estimate(records, 3000, 1 << 20)
large = expected_estimate(records, 3000, 1 << 30)
assert small[0] == 0 and large[0] == 1, (small, large)

# A model without parts.
empty, _, _ = write_model(os.path.join(work, "empty"), [])
for memory in (1 << 20, 1 << 30):
    code, text = run("estimate", [empty, os.path.join(work, f"cache_empty{memory}"), "--target", "1000"], memory)
    expect(f"empty model {memory} exit", code, 0)
    expect(f"empty model {memory} answer", parse_estimate(text).get("fits"), 1)
    expect(f"empty model {memory} largest", parse_estimate(text).get("largest"), 0)

# Bad input: truncated model blocks fail, neither crash nor hang.
data = open(model, "rb").read()
for cut in (0, 8, 100, len(data) // 2, len(data) - 1):
    bad = os.path.join(work, f"cut{cut}.dhm")
    open(bad, "wb").write(data[:cut])
    code, _ = run("estimate", [bad, os.path.join(work, f"cache_cut{cut}")] + puts + ["--target", "1000"])
    if code is None or code == 0 or code < 0:
        failures.append(f"truncated model at {cut}: exit {code!r}, wanted a non-zero exit")
# Bad arguments.
code, _ = run("estimate", [model, os.path.join(work, "cache_args"), "--target", "-5"])
expect("negative target refused", code, 2)
code, _ = run("estimate", [model, os.path.join(work, "cache_args2")])
expect("missing target refused", code, 2)



def parse(text):
    out = {}
    for line in text.splitlines():
        w = line.split()
        if len(w) == 2 and w[0] == "result":
            out["result"] = w[1]
        elif len(w) == 7 and w[0] == "model":
            out["model"] = (int(w[2]), int(w[4]), int(w[6]))
    return out


def read_ply(path):
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    head = data[:end].decode().split("\n")
    nv = int(next(l for l in head if l.startswith("element vertex")).split()[2])
    nf = int(next(l for l in head if l.startswith("element face")).split()[2])
    vt = np.dtype([("x", "<f4"), ("y", "<f4"), ("z", "<f4"), ("r", "u1"), ("g", "u1"), ("b", "u1")])
    verts = np.frombuffer(data, vt, nv, end)
    ft = np.dtype([("n", "u1"), ("i", "<i4", 3)])
    faces = np.frombuffer(data, ft, nf, end + nv * vt.itemsize)
    return verts, faces["i"].astype(np.int64)


def closed_euler(tag, xyz, faces, weld_positions=True):
    """Checks the surface is closed and manifold over the PLY's vertices
    (equal positions welded first, when asked) and returns V - E + F."""
    f = faces
    if weld_positions:
        _, weld = np.unique(xyz, axis=0, return_inverse=True)
        f = weld.reshape(-1)[faces]
    directed = Counter()
    for a, b, c in f:
        for x, y in ((a, b), (b, c), (c, a)):
            if x == y:
                failures.append(f"{tag}: a degenerate triangle")
            directed[(int(x), int(y))] += 1
    if any(n != 1 for n in directed.values()):
        failures.append(f"{tag}: a directed edge used more than once")
    if any((y, x) not in directed for x, y in directed):
        failures.append(f"{tag}: an edge with one triangle")
    # One fan per vertex: the triangles around each vertex form one cycle.
    around = defaultdict(dict)
    for a, b, c in f:
        for x, y, z in ((a, b, c), (b, c, a), (c, a, b)):
            around[int(x)][int(y)] = int(z)
    for v, nxt in around.items():
        start = next(iter(nxt))
        seen, y = 0, start
        while seen <= len(nxt):
            y = nxt.get(y)
            seen += 1
            if y is None or y == start:
                break
        if y != start or seen != len(nxt):
            failures.append(f"{tag}: vertex {v} has more than one fan")
            break
    used = len(set(f.reshape(-1).tolist()))
    return used - len(directed) // 2 + len(f)


def point_triangle_distance(p, a, b, c):
    """Distances from points p (n, 3) to triangles a, b, c (m, 3): (n, m)."""
    p = p[:, None, :]
    ab, ac = (b - a)[None], (c - a)[None]
    n = np.cross(ab, ac)
    nn = np.einsum("...i,...i", n, n)
    ap = p - a[None]
    # Barycentric coordinates of the projection.
    d00, d01, d11 = np.einsum("...i,...i", ab, ab), np.einsum("...i,...i", ab, ac), np.einsum("...i,...i", ac, ac)
    d20, d21 = np.einsum("...i,...i", ap, ab), np.einsum("...i,...i", ap, ac)
    den = d00 * d11 - d01 * d01
    v = (d11 * d20 - d01 * d21) / den
    w = (d00 * d21 - d01 * d20) / den
    inside = (v >= 0) & (w >= 0) & (v + w <= 1)
    plane = np.abs(np.einsum("...i,...i", ap, n)) / np.sqrt(nn)

    def segment(q0, q1):
        d = (q1 - q0)[None]
        t = np.clip(np.einsum("...i,...i", p - q0[None], d) / np.einsum("...i,...i", d, d), 0, 1)
        return np.linalg.norm(p - (q0[None] + t[..., None] * d), axis=-1)
    edges = np.minimum(np.minimum(segment(a, b), segment(b, c)), segment(c, a))
    return np.where(inside, plane, edges)


def surface_distances(points, xyz, faces):
    a, b, c = xyz[faces[:, 0]], xyz[faces[:, 1]], xyz[faces[:, 2]]
    out = []
    for k in range(0, len(points), 256):
        out.append(point_triangle_distance(points[k:k + 256], a, b, c).min(axis=1))
    return np.concatenate(out)


def simplify(tag, options, memory=None):
    ply = os.path.join(work, tag + ".ply")
    code, text = run("simplify", [model, os.path.join(work, "cache_" + tag)] + puts + options + ["--ply", ply],
                     memory)
    got = parse(text)
    expect(tag + " exit", code, 0)
    expect(tag + " result", got.get("result"), "0x00000000")
    if code != 0 or not os.path.exists(ply):
        return None
    verts, faces = read_ply(ply)
    xyz = np.stack([verts["x"], verts["y"], verts["z"]], axis=1).astype(np.float64)
    rgb = np.stack([verts["r"], verts["g"], verts["b"]], axis=1).astype(np.float64)
    if got.get("model", (0, -1))[1] != len(faces):
        failures.append(f"{tag}: printed {got.get('model')} for {len(faces)} PLY triangles")
    return xyz, rgb, faces


WORLD = np.array(ORIGIN) + POS.astype(np.float64)
DIAGONAL_TOLERANCE = 0.017
for tag, options, memory in (("quarter_parts", ["--rel", "0.25", "--preserve", "1"], None),
                             ("quarter", ["--rel", "0.25", "--preserve", "0"], None),
                             ("quarter_small_memory", ["--rel", "0.25", "--preserve", "0"], 4 << 20),
                             ("quarter_parts_small_memory", ["--rel", "0.25", "--preserve", "1"], 4 << 20)):
    got = simplify(tag, options, memory)
    if got is None:
        continue
    xyz, rgb, faces = got
    if not 0.95 * 1280 <= len(faces) <= 1.05 * 1280:
        failures.append(f"{tag}: {len(faces)} triangles, wanted 1,280 within 5 %")
    expect(tag + " Euler characteristic", closed_euler(tag, xyz, faces), 2)
    radius = np.linalg.norm(xyz - np.array(ORIGIN), axis=1)
    if np.abs(radius - 1).max() > DIAGONAL_TOLERANCE:
        failures.append(f"{tag}: a vertex {np.abs(radius - 1).max():.4f} off the sphere")
    far = surface_distances(WORLD, xyz, faces).max()
    if far > DIAGONAL_TOLERANCE:
        failures.append(f"{tag}: an input vertex {far:.4f} from the result")
    want = np.array([colour_at(p)[:3] for p in xyz], np.float64)
    worst = np.abs(rgb - want).max()
    if worst > 8:
        failures.append(f"{tag}: a colour {worst:.1f} off the function")

for tag, options in (("absolute_above", ["--abs", "9000", "--preserve", "0"]),
                     ("tiny_edges", ["--rel", "0.25", "--min-edge", "1e-6", "--preserve", "0"]),
                     ("absolute_above_parts", ["--abs", "9000", "--preserve", "1"]),
                     ("tiny_edges_parts", ["--rel", "0.25", "--min-edge", "1e-6", "--preserve", "1"])):
    got = simplify(tag, options)
    if got is not None:
        expect(tag + " triangles", len(got[2]), 5120)


def area(xyz, faces):
    a, b, c = xyz[faces[:, 0]], xyz[faces[:, 1]], xyz[faces[:, 2]]
    return 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1).sum()


def recut(tag, model_path, model_puts):
    """Re-cuts the model into a new one and checks it; gives the PLY's
    triangle count (None without a PLY)."""
    out_model = os.path.join(work, tag + ".dhm")
    ply = os.path.join(work, tag + ".ply")
    code, text = run("recut", [model_path, os.path.join(work, "cache_" + tag)] + model_puts +
                     ["--commit", out_model, "--ply", ply])
    expect(tag + " exit", code, 0)
    expect(tag + " result", parse(text).get("result"), "0x00000000")
    entries = defaultdict(dict)
    for line in text.splitlines():
        w = line.split()
        if len(w) == 5 and w[0] == "entry":
            entries[w[2]][int(w[1])] = w[4]
    count = None
    if code == 0 and os.path.exists(ply):
        verts, faces = read_ply(ply)
        count = len(faces)
        xyz = np.stack([verts["x"], verts["y"], verts["z"]], axis=1)
        rgb = np.stack([verts["r"], verts["g"], verts["b"]], axis=1).astype(np.float64)
        source_area = area(WORLD, F)
        got_area = area(xyz.astype(np.float64), faces)
        if abs(got_area - source_area) > 1e-5 * source_area:
            failures.append(f"{tag}: area {got_area} for {source_area}")
        expect(tag + " Euler characteristic", closed_euler(tag, xyz.astype(np.float64), faces, False), 2)
        # The cut makes no second vertex where one is already, and so leaves
        # no triangle folded to a line or a point.
        expect(tag + " vertices sharing one place", len(xyz) - len(np.unique(xyz, axis=0)), 0)
        sides = np.cross(xyz[faces[:, 1]].astype(np.float64) - xyz[faces[:, 0]],
                         xyz[faces[:, 2]].astype(np.float64) - xyz[faces[:, 0]])
        expect(tag + " triangles without area", int((np.linalg.norm(sides, axis=1) == 0).sum()), 0)
        inputs = {WORLD.astype(np.float32)[g].tobytes() for g in range(len(V))}
        made = 0
        for k in range(len(xyz)):
            if xyz[k].astype(np.float32).tobytes() in inputs:
                continue
            made += 1
            frame = (xyz[k].astype(np.float64) - np.array(ORIGIN)) @ R.T
            if np.abs(frame).min() > 1e-5:
                failures.append(f"{tag}: new vertex {k} at frame {frame} on no box face")
            want = colour_at(xyz[k].astype(np.float64))[:3]
            if np.abs(rgb[k] - want).max() > 2:
                failures.append(f"{tag}: new vertex {k} colour {rgb[k]} for {want}")
        if made == 0:
            failures.append(f"{tag}: no vertex was made")
    else:
        failures.append(f"{tag}: no PLY written")
    parts_seen = 0
    for gid, files in entries.items():
        mesh_path = files.get(MESH)
        if not mesh_path or not os.path.exists(mesh_path):
            failures.append(f"{tag} part {gid} without a mesh entry")
            continue
        body = open(mesh_path, "rb").read()
        head = struct.unpack_from("<4sIIIII3d", body)
        arrays = read_zlib_arrays(body[struct.calcsize("<4sIIIII3d"):], [16, 12, 12, 16, 4])
        pos = np.frombuffer(arrays[0], np.float32).reshape(-1, 4)[:, :3].astype(np.float64)
        tri = np.frombuffer(arrays[1], np.uint32).reshape(-1, 3)[:head[2]]
        if len(tri) == 0:
            continue
        parts_seen += 1
        frame = (pos + np.array(head[6:9]) - np.array(ORIGIN)) @ R.T
        corners = frame[tri.astype(np.int64)]  # (t, 3, 3)
        # The octant of each triangle from its centroid; every corner in it.
        octant = corners.mean(axis=1) > 0
        if not (octant == octant[0]).all():
            failures.append(f"{tag} part {gid}: triangles in more than one region box")
        sign = np.where(octant[:, None, :], 1.0, -1.0)
        outside = (-(corners * sign)).max(axis=(1, 2))
        if outside.max() > 1e-5:
            failures.append(f"{tag} part {gid}: {int((outside > 1e-5).sum())} triangles out of their box, "
                            f"one by {outside.max():.2e}")
    expect(tag + " parts with triangles", parts_seen, 8)
    return count


recut("recut", model, puts)
# Region boxes that reach far past the sphere: the inner faces must stay
# where they are, so the re-cut is that of boxes closed just outside it.
counts = {}
for far in (3.0, 1000.0):
    tag = f"recut_far{far:g}"
    far_model, far_puts, _ = write_model(os.path.join(work, tag), parts, far)
    counts[far] = recut(tag, far_model, far_puts)
if counts[1000.0] != counts[3.0]:
    failures.append(f"recut with far faces at 1000: {counts[1000.0]} triangles, {counts[3.0]} with them at 3")


# The batch keyword on a project.
def tool(args, program=None):
    try:
        done = subprocess.run(([program] if program else [probe]) + args, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode("utf-8")


if veldmark:
    batch = os.path.join(work, "batch")
    os.makedirs(batch)
    project, saved = os.path.join(batch, "p.vmproj"), os.path.join(batch, "q.vmproj")
    code, _ = tool(["project-file", "create", project, "--component", "3:20:1"])
    expect("project created", code, 0)
    code, _ = tool(["model-doc", "attach", project, model, os.path.join(work, "cache_batch")] + puts +
                   ["--name", "sphere"])
    expect("model attached", code, 0)
    # The reduction and the re-cut each on the loaded model (the clean check
    # runs them one after the other).
    for keyword, extra in (("simplify", ["-simplify", "3000"]), ("undercut", ["-undercut"])):
        saved = os.path.join(batch, f"{keyword}.vmproj")
        code, _ = tool(["-load", project, "-selectMaximalComponent"] + extra + ["-save", saved, "-quit"], veldmark)
        expect(f"batch {keyword} exit", code, 0)
        read = {}
        for index in range(2):
            path = os.path.join(batch, f"{keyword}{index}.ply")
            code, text = tool(["model-doc", "ply", saved, "0", str(index), path])
            expect(f"batch {keyword} model {index}", code, 0)
            if code == 0:
                verts, faces = read_ply(path)
                read[index] = (text.split(), np.stack([verts["x"], verts["y"], verts["z"]], axis=1).astype(np.float64),
                               faces)
        if len(read) != 2:
            continue
        words, xyz, faces = read[1]
        expect(f"batch {keyword} model name", words[1:3], ["Model", "2"])
        expect(f"batch {keyword} clean mark copied", words[-1], read[0][0][-1])
        expect(f"batch {keyword} Euler characteristic", closed_euler("batch " + keyword, xyz, faces, False), 2)
        if keyword == "simplify" and not 0.95 * 3000 <= len(faces) <= 1.05 * 3000:
            failures.append(f"batch simplification: {len(faces)} triangles, wanted 3,000 within 5 %")
        if keyword == "undercut" and abs(area(xyz, faces) - area(WORLD, F)) > 1e-5 * area(WORLD, F):
            failures.append(f"batch: re-cut area {area(xyz, faces)} for {area(WORLD, F)}")

if failures:
    print("\n".join(failures[:80]))
    print(f"{len(failures)} failures")
    sys.exit(1)
print("model simplify checks passed")
