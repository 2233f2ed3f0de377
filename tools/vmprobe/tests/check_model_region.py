#!/usr/bin/env python3
"""Outside check of `vmprobe model-op crop|remove|post-step`, `model-measure` and `typical-depth`.

A model of 8 parts in a turned frame (20 degrees about x, then 30 about z)
with one origin is built here: three disjoint icospheres and a patch, cut
by the octant planes of the frame, written as stored blocks with struct,
zlib and numpy. With the vertices of world z > 0.2 selected, crop must keep
exactly the own triangles with at least two selected vertices and remove
exactly the others, each into a model of only the parts that keep a
triangle. The post-step must keep every seam vertex bit for bit, smooth a
sphere whose radii are disturbed by 2 % (their spread falling by 40 % or
more), keep the colours without shading and, with shading, give the owned
vertices base + c^2 x light colour over the summed unit normals. The measures are worked out here: the bounds as the union of
the parts' geometry boxes, the mean edge over every triangle's three edges
and the projected area in the model's frame without over-long triangles
(found in the turned frame), also of a flat 2 x 2 square in eight parts
under the turned frame, which must measure 4.
The typical depth of the sphere scene of the model-calculation checks,
with and without a region box, is the weighted quarter quantile of the
views' point depths worked out here. Damaged rows files and a truncated
model block must exit non-zero under a time limit.
Usage: check_model_region.py VMPROBE WORK_DIR
"""

import os
import shutil
import struct
import subprocess
import sys
import uuid
from collections import defaultdict

try:
    import numpy as np
except ImportError:
    print("numpy is missing; skipped")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from icosphere_model import icosphere  # noqa: E402
from model_blocks import braced, dhm_block, hct_block, ptt_block, zlib_arrays  # noqa: E402

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
TIMEOUT = 240
ORIGIN = (0.1, -0.3, 0.7)
MESH, COLOURS = 12291, 12293


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {str(got)[:300]}, wanted {str(wanted)[:300]}")


def close(what, got, wanted, rel):
    if got is None or not abs(got - wanted) <= rel * max(abs(wanted), 1e-30):
        failures.append(f"{what}: got {got}, wanted {wanted} (relative {rel})")


pieces = []
for levels, centre, radius in ((3, (0.6, 0.6, 0.6), 1.0), (2, (2.5, 0.02, 0.01), 0.5),
                               (2, (-2.5, 0.02, -2.0), 0.5)):
    v, f = icosphere(levels)
    pieces.append((v * radius + np.array(centre), f))
patch_v = np.array([(1.6, 1.6, 1.6), (1.8, 1.6, 1.6), (1.6, 1.8, 1.6), (1.8, 1.8, 1.7)])
pieces.append((patch_v, np.array([(0, 1, 2), (1, 3, 2)], np.int64)))
frame_points, faces = [], []
for v, f in pieces:
    base = sum(len(p) for p in frame_points)
    frame_points.append(v)
    faces.append(f + base)
FRAME0 = np.concatenate(frame_points)
F = np.concatenate(faces)

ax, az = np.radians(20), np.radians(30)
RX = np.array([[1, 0, 0], [0, np.cos(ax), -np.sin(ax)], [0, np.sin(ax), np.cos(ax)]])
RZ = np.array([[np.cos(az), -np.sin(az), 0], [np.sin(az), np.cos(az), 0], [0, 0, 1]])
R = (RZ @ RX).astype(np.float32).astype(np.float64)  # one axis per row
POS = (FRAME0 @ R).astype(np.float32)  # positions about the origin
FRAME = POS.astype(np.float64) @ R.T
WORLD = (POS.astype(np.float64) + np.array(ORIGIN)).astype(np.float32)
cent = FRAME[F].mean(axis=1)
TRI_PART = (cent[:, 0] > 0).astype(int) | ((cent[:, 1] > 0).astype(int) << 1) | ((cent[:, 2] > 0).astype(int) << 2)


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


PARTS = build_parts()
assert all(len(p["tris"]) > 0 for p in PARTS)


def write_model(folder, parts, positions=None):
    """The model's blocks; a part's region box is its octant of the turned
    frame unless the part gives its own ("box": low and high corners)."""
    positions = POS if positions is None else positions
    os.makedirs(folder, exist_ok=True)
    puts, records = [], []
    for i, p in enumerate(parts):
        g = uuid.uuid4()
        n = len(p["keys"])
        rel = positions[p["keys"]]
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
        puts += ["--put", str(MESH), braced(g), "0", mesh_path]
        col_path = os.path.join(folder, f"col{i}.hct")
        open(col_path, "wb").write(hct_block(np.full((n, 4), 10, np.float32), ORIGIN, 4))
        puts += ["--put", str(COLOURS), braced(g), "0", col_path]
        frame = rel.astype(np.float64) @ R.T
        lo = [-4.0 if s == 0 else 0.0 for s in p["sign"]] + [1.0]
        hi = [0.0 if s == 0 else 4.0 for s in p["sign"]] + [1.0]
        if "box" in p:
            lo, hi = list(p["box"][0]) + [1.0], list(p["box"][1]) + [1.0]
        records.append(dict(
            guid=g, mesh=1, tex=0, col=1, tri=len(p["tris"]), slack=0, vtx=n, bnd=p["n_shared"],
            vslack=0, mb=40 * n + 12 * len(tri) + 100, cb=16 * n, tb=0, boxmin=lo, boxmax=hi,
            bmin=list(frame.min(axis=0)) + [1.0], bmax=list(frame.max(axis=0)) + [1.0], origin=ORIGIN, index=i))
    nodes = [(2, 0.0, 1, 2), (1, 0.0, 3, 4), (1, 0.0, 5, 6)]
    for z in range(2):
        for y in range(2):
            part = z * 4 + y * 2
            nodes.append((0, 0.0, ~part, ~(part + 1)))
    h = dict(component=uuid.uuid4().bytes_le, q=2, dq=3, down=4, id=uuid.uuid4().bytes_le, count=8, normal=1,
             hasregion=1, centre=ORIGIN, axes=tuple(float(x) for x in R.reshape(-1)), half=(4.0, 4.0, 4.0),
             tex=0, col=8, tt=sum(r["tri"] for r in records), tv=sum(r["vtx"] for r in records),
             transform=[1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1], root=0, calc=bytes(192))
    path = os.path.join(folder, "model.dhm")
    open(path, "wb").write(dhm_block(14, h, nodes, ptt_block(0, 0, []), records, 5))
    return path, puts, records


def tool(args):
    try:
        done = subprocess.run([probe] + args, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode("utf-8")


def write_rows(path, rows):
    with open(path, "w") as out:
        for i, r in enumerate(rows):
            out.write(f"part {i} {len(r)}\n" + "".join("1" if x else "0" for x in r) + "\n")


def read_ply(path):
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    head = data[:end].decode().split("\n")
    nv = int(next(l for l in head if l.startswith("element vertex")).split()[2])
    nf = int(next(l for l in head if l.startswith("element face")).split()[2])
    vt = np.dtype([("x", "<f4"), ("y", "<f4"), ("z", "<f4"), ("r", "u1"), ("g", "u1"), ("b", "u1")])
    verts = np.frombuffer(data, vt, nv, end)
    ft = np.dtype([("n", "u1"), ("i", "<i4", 3)])
    fcs = np.frombuffer(data, ft, nf, end + nv * vt.itemsize)
    return verts, fcs["i"]


def ply_triangles(path, tag):
    """The PLY's triangles as sorted global vertex triples, every vertex matched bit for bit."""
    table = {WORLD[g].tobytes(): g for g in range(len(WORLD))}
    verts, fcs = read_ply(path)
    ids = []
    for v in verts:
        g = table.get(np.array([v["x"], v["y"], v["z"]], np.float32).tobytes())
        if g is None:
            failures.append(f"{tag}: a vertex at {v['x']}, {v['y']}, {v['z']} is no input vertex")
            return None
        ids.append(g)
    return sorted(tuple(sorted(ids[int(x)] for x in t)) for t in fcs)


model_dir = os.path.join(work, "model")
cache = os.path.join(work, "cache")
model, puts, records = write_model(model_dir, PARTS)

# Crop and remove over the vertices of world z > 0.2.
picked = WORLD[:, 2] > 0.2
rows = [[bool(picked[g]) for g in p["keys"]] for p in PARTS]
rows_path = os.path.join(work, "upper.rows")
write_rows(rows_path, rows)
want = {"crop": [], "remove": []}
parts_with = {"crop": set(), "remove": set()}
for i, p in enumerate(PARTS):
    for t in p["tris"]:
        g = tuple(sorted(p["keys"][x] for x in t))
        which = "crop" if sum(picked[list(g)]) >= 2 else "remove"
        want[which].append(g)
        parts_with[which].add(i)
for op in ("crop", "remove"):
    ply = os.path.join(work, f"{op}.ply")
    code, text = tool(["model-op", op, model, cache] + puts + ["--select", rows_path, "--ply", ply])
    expect(f"{op} exit", code, 0)
    expect(f"{op} result", "result 0x00000000" in text, True)
    line = next((l for l in text.splitlines() if l.startswith("model parts")), "")
    w = line.split()
    expect(f"{op} parts", int(w[2]) if len(w) > 5 else None, len(parts_with[op]))
    expect(f"{op} triangles", int(w[4]) if len(w) > 5 else None, len(want[op]))
    if code == 0 and os.path.exists(ply):
        expect(f"{op} triangle set", ply_triangles(ply, op), sorted(want[op]))

# Damaged rows: short, a bad character, a part missing.
bad_rows = {
    "short": f"part 0 {len(rows[0])}\n" + "1" * (len(rows[0]) - 1) + "\n",
    "character": "".join(f"part {i} {len(r)}\n" + "x" * len(r) + "\n" for i, r in enumerate(rows)),
    "missing part": f"part 0 {len(rows[0])}\n" + "1" * len(rows[0]) + "\n",
    "part out of range": f"part 99 1\n1\n",
}
for name, body in bad_rows.items():
    path = os.path.join(work, "bad.rows")
    open(path, "w").write(body)
    code, _ = tool(["model-op", "crop", model, cache] + puts + ["--select", path])
    expect(f"damaged rows ({name}) exit is non-zero", code not in (0, None), True)

# Measures.
edges, longest = [], 0.0
turned = (POS.astype(np.float64) @ R.T).astype(np.float32)
for p in PARTS:
    loc = POS[p["keys"]]
    for t in p["tris"]:
        a, b, c = loc[t[0]], loc[t[1]], loc[t[2]]
        edges += [np.linalg.norm(a - c), np.linalg.norm(a - b), np.linalg.norm(c - b)]
        ta, tb, tc = (turned[p["keys"][x]] for x in t)
        longest = max(longest, float(np.linalg.norm(ta - tb)), float(np.linalg.norm(ta - tc)),
                      float(np.linalg.norm(tb - tc)))
mean_edge = float(np.sum(np.array(edges, np.float64))) / len(edges)
limit = np.float32(0.97 * longest)


def projected_area(positions, parts, limit):
    """Each triangle's area projected onto the plane it faces most, in the
    model's own frame; the over-long triangles are found in the turned one."""
    frame = (positions.astype(np.float64) @ R.T).astype(np.float32)
    total = 0.0
    for p in parts:
        for t in p["tris"]:
            a, b, c = (frame[p["keys"][x]] for x in t)
            d2 = [np.sum((a - b) ** 2, dtype=np.float32), np.sum((a - c) ** 2, dtype=np.float32),
                  np.sum((b - c) ** 2, dtype=np.float32)]
            if max(d2) > limit * limit:
                continue
            a, b, c = (positions[p["keys"][x]] for x in t)
            n = np.cross((b - a).astype(np.float32), (c - a).astype(np.float32))
            total += float(np.max(np.abs(n)))
    return 0.5 * total


def measured(model_path, model_puts, model_cache, edge_limit):
    code, text = tool(["model-measure", model_path, model_cache] + model_puts + ["--edge-limit", repr(edge_limit)])
    expect("model-measure exit", code, 0)
    out = {}
    for line in text.splitlines():
        w = line.split()
        if w:
            out[w[0]] = [float(x) for x in w[1:]]
    return out


area = projected_area(POS, PARTS, limit)
box_lo = np.min([r["bmin"][:3] for r in records], axis=0).astype(np.float32)
box_hi = np.max([r["bmax"][:3] for r in records], axis=0).astype(np.float32)
got = measured(model, puts, cache, float(limit))
if "bounds" in got and len(got["bounds"]) == 6:
    expect("bounds", [np.float32(x) for x in got["bounds"]], list(box_lo) + list(box_hi))
else:
    failures.append("no bounds line")
close("mean-edge", got.get("mean-edge", [None])[0], mean_edge, 1e-6)
close("area", got.get("area", [None])[0], area, 1e-6)
code, _ = tool(["model-measure", model, cache] + puts)
expect("model-measure without --edge-limit exit", code, 2)

# A flat 2 x 2 square in eight parts (two rows of four blocks of its 8 x 8
# squares) under the turned frame: measured in that frame it would shrink to
# 4 cos 20 degrees.
SQUARE_N = 8
gx, gy = np.meshgrid(np.arange(SQUARE_N + 1), np.arange(SQUARE_N + 1))
SQUARE = np.stack([-1 + 2 * gx.reshape(-1) / SQUARE_N, -1 + 2 * gy.reshape(-1) / SQUARE_N,
                   np.full(gx.size, 0.3)], axis=1).astype(np.float32)
square_tris = defaultdict(list)
for j in range(SQUARE_N):
    for i in range(SQUARE_N):
        a = j * (SQUARE_N + 1) + i
        square_tris[i // 2 + 4 * (j // 4)] += [(a, a + 1, a + SQUARE_N + 2), (a, a + SQUARE_N + 2, a + SQUARE_N + 1)]
square_holders = defaultdict(set)
for q, ts in square_tris.items():
    for t in ts:
        for x in t:
            square_holders[x].add(q)
square_parts = []
square_frame = SQUARE.astype(np.float64) @ R.T
for q in range(8):
    used = sorted({x for t in square_tris[q] for x in t})
    order = [g for g in used if len(square_holders[g]) == 1] + [g for g in used if len(square_holders[g]) > 1]
    local = {g: k for k, g in enumerate(order)}
    n_owned = sum(len(square_holders[g]) == 1 for g in used)
    square_parts.append(dict(n_owned=n_owned, n_shared=len(order) - n_owned, keys=order,
                             tris=[[local[x] for x in t] for t in square_tris[q]], sign=[0, 0, 0],
                             box=(square_frame[order].min(axis=0) - 0.01, square_frame[order].max(axis=0) + 0.01)))
square, square_puts, _ = write_model(os.path.join(work, "square"), square_parts, SQUARE)
square_area = projected_area(SQUARE, square_parts, np.float32(1.0))
assert abs(square_area - 4.0) < 1e-9, square_area
close("flat square area", measured(square, square_puts, os.path.join(work, "cache_square"), 1.0).get("area", [None])[0],
      square_area, 1e-6)

# A truncated model block.
data = open(model, "rb").read()
short = os.path.join(work, "short.dhm")
open(short, "wb").write(data[: len(data) // 2])
for args in (["model-measure", short, cache] + puts + ["--edge-limit", "1"],
             ["model-op", "crop", short, cache] + puts + ["--select", rows_path]):
    code, _ = tool(args)
    expect(f"truncated model ({args[0]}) exit is non-zero", code not in (0, None), True)


# Post-step on the model with the big sphere's radii disturbed by up to 2 %: five
# second-order passes (first-order ones shrink the owned vertices away from the
# fixed seam more than they remove the noise).
SHARED = set()
for p in PARTS:
    SHARED.update(p["keys"][p["n_owned"]:])
rng = np.random.default_rng(5)
big = np.arange(642)
centre0 = np.array((0.6, 0.6, 0.6)) @ R
noisy_pos = POS.astype(np.float64).copy()
offsets = noisy_pos[big] - centre0
noisy_pos[big] = centre0 + offsets * (1 + rng.uniform(-0.02, 0.02, size=(642, 1)))
NOISY = noisy_pos.astype(np.float32)
noisy_model, noisy_puts, _ = write_model(os.path.join(work, "noisy"), PARTS, NOISY)
noisy_world = (NOISY.astype(np.float64) + np.array(ORIGIN)).astype(np.float32)


def post_step(model_path, model_puts, tag, *extra):
    ply = os.path.join(work, f"post_{tag}.ply")
    code, text = tool(["model-op", "post-step", model_path, cache] + model_puts + list(extra) + ["--ply", ply])
    expect(f"post-step {tag} exit", code, 0)
    if code != 0 or not os.path.exists(ply):
        return None
    return read_ply(ply)


centre_world = centre0 + np.array(ORIGIN)
radii_before = np.linalg.norm(noisy_world[big].astype(np.float64) - centre_world, axis=1)
got = post_step(noisy_model, noisy_puts, "smooth", "--order", "0", "--filter", "0", "--weight", "0.5",
                "--iterations", "5", "--shade", "0")
if got is not None:
    verts, _ = got
    xyz = np.stack([verts["x"], verts["y"], verts["z"]], axis=1).astype(np.float32)
    present = {row.tobytes() for row in xyz}
    missing = [g for g in SHARED if noisy_world[g].tobytes() not in present]
    expect("post-step seam vertices bit-identical", len(missing), 0)
    r = np.linalg.norm(xyz.astype(np.float64) - centre_world, axis=1)
    on_big = r < 1.5
    before = float(np.std(radii_before))
    after = float(np.std(r[on_big]))
    expect(f"post-step smooths the noisy sphere (radius spread {before:.6f} -> {after:.6f}, a fall of 40 %)",
           after <= 0.6 * before, True)
    expect("post-step --shade 0 keeps the colours", bool(np.all(verts["r"] == 10) and np.all(verts["g"] == 10)), True)

# Shading from the normals (no pass, so every vertex stays where it is).
got = post_step(model, puts, "shade", "--order", "1", "--filter", "0", "--weight", "0.5", "--iterations", "0",
                "--shade", "1", "--base", "10", "20", "30", "--light", "0", "0", "1", "200", "200", "200")
if got is not None:
    verts, _ = got
    sums = np.zeros((len(POS), 3))
    P64 = POS.astype(np.float32)
    for k in range(len(F)):
        a, b, c = P64[F[k]]
        n = np.cross(b - a, c - a).astype(np.float64)
        length = np.linalg.norm(n)
        if length > 0:
            sums[F[k]] += n / length
    normals = sums / np.maximum(np.linalg.norm(sums, axis=1, keepdims=True), 1e-30)
    table = {WORLD[g].tobytes(): g for g in range(len(WORLD))}
    worst = 0.0
    for v in verts:
        g = table.get(np.array([v["x"], v["y"], v["z"]], np.float32).tobytes())
        if g is None or g in SHARED:
            continue
        c = min(max(normals[g][2], 0.0), 1.0)
        want = np.minimum(np.array([10, 20, 30]) + c * c * 200, 254)
        worst = max(worst, float(np.max(np.abs(np.array([v["r"], v["g"], v["b"]], float) - want))))
    expect("post-step --shade 1 colours within 1.5 of the formula", worst <= 1.5, True)
code, _ = tool(["model-op", "post-step", model, cache] + puts + ["--order", "1"])
expect("post-step without --shade exit", code, 2)

# Typical depth on the sphere scene of the model-calculation checks.
try:
    import check_mesh_parts as scene_maker
except ImportError as missing:
    scene_maker = None
    print(f"typical depth not checked: {missing}")
if scene_maker is not None:
    scene, points_path, _, _ = scene_maker.make_scene(os.path.join(work, "depth"))
    names = sorted(n for n in os.listdir(scene) if n.endswith(".png"))
    cams = {}
    for n in names:
        w = [float(x) for x in open(os.path.join(scene, n + ".camera")).read().split()]
        cams[n] = (np.array(w[12:21]).reshape(3, 3), np.array(w[21:24]))
    seen = defaultdict(list)
    for line in open(points_path).read().splitlines():
        w = line.split()
        if len(w) < 5:
            continue
        X = np.array([float(x) for x in w[:3]], np.float32).astype(np.float64)
        for n in w[3:]:
            seen[n].append(X)

    def typical_depth(region):
        total, weighted = 0, 0.0
        for n in names:
            Rf, C = cams[n]
            depths = []
            for X in seen[n]:
                if region is not None:
                    c, h = np.array(region[:3]), np.array(region[3:])
                    if not np.all(np.abs(X - c) < h):
                        continue
                depths.append(((X - C) @ Rf)[2])
            if not depths:
                continue
            k = max(1, len(depths) // 4)
            weighted += len(depths) * sorted(depths)[k - 1]
            total += len(depths)
        return weighted / total if total else 0.0

    for region in (None, (0.3, 0.0, 0.2, 0.8, 1.1, 0.9), (9.0, 9.0, 9.0, 0.5, 0.5, 0.5)):
        extra = [] if region is None else ["--region"] + ["%.9g" % x for x in region]
        code, text = tool(["typical-depth", scene, "--points", points_path] + extra)
        expect(f"typical-depth {region} exit", code, 0)
        got = next((float(l.split()[1]) for l in text.splitlines() if l.startswith("typical-depth ")), None)
        want = typical_depth(region)
        if want == 0.0:
            expect(f"typical-depth {region} without points", got, 0.0)
        else:
            close(f"typical-depth {region}", got, want, 1e-5)
    code, _ = tool(["typical-depth", scene, "--points", points_path, "--region", "1", "2"])
    expect("typical-depth with a short region exit is non-zero", code not in (0, None), True)

if failures:
    for f in failures:
        print("FAIL:", f)
    sys.exit(1)
print("model region and measures: all checks passed")
