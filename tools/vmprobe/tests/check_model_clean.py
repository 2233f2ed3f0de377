#!/usr/bin/env python3
"""Outside check of `vmprobe model-op clean` and the batch keyword -clean.

An icosphere of 5,120 triangles is cut here into 8 parts by the octant of
each triangle's centroid in a turned frame (20 degrees about x, then 30
about z), all parts with the one origin (0.1, -0.3, 0.7) and colours that
are a linear function of position, written as stored blocks with struct,
zlib and numpy the way the simplification check writes them. Three defects
are made:
- two fans meeting at an owned vertex (two opposite triangles of the six
  around it removed, all six in one part, away from every seam);
- the same at a seam vertex whose fans lie in two parts (three triangles
  around it in each part; the two removed ones are one of each);
- a part that holds one of its shared keys twice, the second copy used by
  no triangle.
The clean must answer 0 with the input + 8 triangles (splitting a two-fan
vertex joins its two three-edge holes into one of six edges, closed by 4
triangles), the joined mesh closed with Euler characteristic 2 (vertices
joined by key, so a copy is its own vertex), every result position one of
the input's (copies included), and in the committed parts no key twice in a
part, no owned key in two parts and no shared key that another part owns.
`--in-place` must give the same geometry in the written source model.
Then the batch `Veldmark -load P -selectMaximalComponent -clean -simplify
3000 -undercut -save Q -quit` on the defect model attached to a project:
four models in component 0 ("Model 2" to "Model 4" after the loaded one),
the clean with clean mark 2 and closed, the reduction with 3,000 triangles
(5 %) and closed, the re-cut closed with the reduction's area (1e-5).
Truncated model blocks must fail without a crash or a hang.
Usage: check_model_clean.py VMPROBE WORK_DIR [VELDMARK]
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
TGS_HEAD = "<4sIIIII3d"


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
R = (RZ @ RX).astype(np.float32).astype(np.float64)
POS = V.astype(np.float32)
FRAME = POS.astype(np.float64) @ R.T
cent = FRAME[F].mean(axis=1)
TRI_PART = (cent[:, 0] > 0).astype(int) | ((cent[:, 1] > 0).astype(int) << 1) | ((cent[:, 2] > 0).astype(int) << 2)
WORLD = np.array(ORIGIN) + POS.astype(np.float64)


def colour_at(p):
    p = np.asarray(p, np.float64)
    return np.array([127.5 + 60 * p[0], 127.5 + 60 * p[1], 127.5 + 60 * p[2], 255], np.float32)


# The triangles around each vertex in cyclic order.
def fan_order(v):
    ring = [k for k in range(len(F)) if v in F[k]]
    nxt = {}
    for k in ring:
        a, b, c = (int(x) for x in F[k])
        i = [a, b, c].index(v)
        nxt[[a, b, c][(i + 1) % 3]] = k
    order, k = [ring[0]], ring[0]
    while len(order) < len(ring):
        a, b, c = (int(x) for x in F[k])
        i = [a, b, c].index(v)
        k = nxt[[a, b, c][(i + 2) % 3]]
        order.append(k)
    return order


TRIS_OF_VERTEX = defaultdict(list)
for k in range(len(F)):
    for x in F[k]:
        TRIS_OF_VERTEX[int(x)].append(k)


def near_vertices(v):
    """v, its ring and their rings."""
    out = {v}
    for _ in range(2):
        out = {int(x) for u in out for k in TRIS_OF_VERTEX[u] for x in F[k]}
    return out


def pick_defects():
    owned_vertex = seam_vertex = None
    for v in range(len(V)):
        if len(TRIS_OF_VERTEX[v]) != 6:
            continue
        parts_near = {int(TRI_PART[k]) for u in near_vertices(v) for k in TRIS_OF_VERTEX[u]}
        order = fan_order(v)
        pattern = [int(TRI_PART[k]) for k in order]
        if owned_vertex is None and len(parts_near) == 1:
            owned_vertex = (v, [order[0], order[3]])
        if seam_vertex is None and len(set(pattern)) == 2:
            # Three of one part, then three of the other, around the vertex.
            for s in range(6):
                p = pattern[s:] + pattern[:s]
                if p[0] == p[1] == p[2] != p[3] and p[3] == p[4] == p[5]:
                    rotated = order[s:] + order[:s]
                    # The holes touch no third part.
                    if len({int(TRI_PART[k]) for u in near_vertices(v) for k in TRIS_OF_VERTEX[u]}) == 2:
                        seam_vertex = (v, [rotated[0], rotated[3]])
                    break
        if owned_vertex and seam_vertex:
            if near_vertices(owned_vertex[0]) & near_vertices(seam_vertex[0]):
                seam_vertex = None
                continue
            return owned_vertex, seam_vertex
    raise SystemExit("no defect vertices found")


OWNED_DEFECT, SEAM_DEFECT = pick_defects()
REMOVED = set(OWNED_DEFECT[1]) | set(SEAM_DEFECT[1])
KEPT = [k for k in range(len(F)) if k not in REMOVED]
# The part that holds one of its shared keys a second time.
DUPLICATE_PART = 5


def build_parts(triangles, duplicate):
    tris_of = defaultdict(list)
    for k in triangles:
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
        local = {g: i for i, g in enumerate(owned + shared)}
        keys = owned + shared
        if duplicate and p == DUPLICATE_PART and shared:
            shared = shared + [shared[0]]
            keys = owned + shared
        parts.append(dict(n_owned=len(owned), n_shared=len(shared), keys=keys,
                          tris=[[local[int(x)] for x in F[k]] for k in tris_of[p]],
                          sign=[(p >> c) & 1 for c in range(3)]))
    return parts


def write_model(folder, parts):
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
        head = struct.pack(TGS_HEAD, b"TGS\0", 3, len(p["tris"]), p["n_owned"], p["n_shared"], 0, *ORIGIN)
        block = head + zlib_arrays([(16, pos.tobytes()), (12, tri.tobytes()), (12, rec.tobytes()),
                                    (16, b""), (4, b"")])
        mesh_path = os.path.join(folder, f"mesh{i}.tgs")
        open(mesh_path, "wb").write(block)
        col_path = os.path.join(folder, f"col{i}.hct")
        world = np.array(ORIGIN) + rel.astype(np.float64)
        open(col_path, "wb").write(hct_block(np.array([colour_at(w) for w in world], np.float32), ORIGIN, 4))
        puts += ["--put", str(MESH), braced(g), "0", mesh_path, "--put", str(COLOURS), braced(g), "0", col_path]
        frame = rel.astype(np.float64) @ R.T
        lo = [-1.1 if s == 0 else 0.0 for s in p["sign"]] + [1.0]
        hi = [0.0 if s == 0 else 1.1 for s in p["sign"]] + [1.0]
        records.append(dict(
            guid=g, mesh=1, tex=0, col=1, tri=len(p["tris"]), slack=0, vtx=n, bnd=p["n_shared"], vslack=0,
            mb=40 * n + 12 * len(tri) + 100, cb=16 * n, tb=0, boxmin=lo, boxmax=hi,
            bmin=list(frame.min(axis=0)) + [1.0], bmax=list(frame.max(axis=0)) + [1.0], origin=ORIGIN, index=i))
    nodes = [(2, 0.0, 1, 2), (1, 0.0, 3, 4), (1, 0.0, 5, 6)]
    for z in range(2):
        for y in range(2):
            part = z * 4 + y * 2
            nodes.append((0, 0.0, ~part, ~(part + 1)))
    h = dict(component=uuid.uuid4().bytes_le, q=2, dq=3, down=4, id=uuid.uuid4().bytes_le, count=len(parts),
             normal=1, hasregion=1, centre=ORIGIN, axes=tuple(float(x) for x in R.reshape(-1)), half=(1.1, 1.1, 1.1),
             tex=0, col=len(parts), tt=sum(r["tri"] for r in records), tv=sum(r["vtx"] for r in records),
             transform=[1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1], root=0, calc=bytes(192))
    path = os.path.join(folder, "model.dhm")
    open(path, "wb").write(dhm_block(14, h, nodes, ptt_block(0, 0, []), records, 5))
    return path, puts


def parse(text):
    out = {"entries": defaultdict(dict)}
    for line in text.splitlines():
        w = line.split()
        if len(w) == 2 and w[0] == "result":
            out["result"] = w[1]
        elif len(w) == 7 and w[0] == "model":
            out["model"] = (int(w[2]), int(w[4]), int(w[6]))
        elif len(w) == 5 and w[0] == "entry":
            out["entries"][w[2]][int(w[1])] = w[4]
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
    return np.stack([verts["x"], verts["y"], verts["z"]], axis=1), faces["i"].astype(np.int64)


def closed_euler(tag, faces):
    """Closed and manifold over the PLY's own vertices; V - E + F."""
    directed = Counter()
    for a, b, c in faces:
        for x, y in ((a, b), (b, c), (c, a)):
            if x == y:
                failures.append(f"{tag}: a degenerate triangle")
            directed[(int(x), int(y))] += 1
    if any(n != 1 for n in directed.values()):
        failures.append(f"{tag}: a directed edge used more than once")
    open_edges = sum(1 for x, y in directed if (y, x) not in directed)
    if open_edges:
        failures.append(f"{tag}: {open_edges} edges with one triangle")
    around = defaultdict(dict)
    for a, b, c in faces:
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
    used = len(set(faces.reshape(-1).tolist()))
    return used - len(directed) // 2 + len(faces)


def area(xyz, faces):
    a, b, c = xyz[faces[:, 0]], xyz[faces[:, 1]], xyz[faces[:, 2]]
    return 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1).sum()


def check_part_keys(tag, entries):
    """No key twice in a part, no owned key in two parts, no shared key that
    another part owns; the parts' geometry as (positions, triangles)."""
    owned_by, shared_in = {}, defaultdict(set)
    triangles = 0
    for gid, files in entries.items():
        path = files.get(MESH)
        if not path or not os.path.exists(path):
            failures.append(f"{tag}: part {gid} without a mesh entry")
            continue
        body = open(path, "rb").read()
        head = struct.unpack_from(TGS_HEAD, body)
        arrays = read_zlib_arrays(body[struct.calcsize(TGS_HEAD):], [16, 12, 12, 16, 4])
        rec = np.frombuffer(arrays[2], dtype=[("a", "<u4"), ("b", "<u4"), ("v", "<i4")])
        n_owned, n_shared = head[3], head[4]
        triangles += head[2]
        keys = [(int(r["a"]), int(r["b"])) for r in rec[:n_owned + n_shared]]
        if len(set(keys)) != len(keys):
            failures.append(f"{tag}: part {gid} holds a key twice")
        for k in keys[:n_owned]:
            if k in owned_by:
                failures.append(f"{tag}: owned key {k} in parts {owned_by[k]} and {gid}")
            owned_by[k] = gid
        for k in keys[n_owned:]:
            shared_in[k].add(gid)
    for k, gids in shared_in.items():
        if k in owned_by:
            failures.append(f"{tag}: shared key {k} owned by part {owned_by[k]}")
    return triangles


parts = build_parts(KEPT, True)
assert sum(len(p["tris"]) for p in parts) == 5116
model, puts = write_model(os.path.join(work, "defects"), parts)
INPUTS = {WORLD.astype(np.float32)[g].tobytes() for g in range(len(V))}


def clean(tag, extra):
    out_model = os.path.join(work, tag + ".dhm")
    ply = os.path.join(work, tag + ".ply")
    code, text = run("clean", [model, os.path.join(work, "cache_" + tag)] + puts + extra +
                     ["--commit", out_model, "--ply", ply])
    got = parse(text)
    expect(tag + " exit", code, 0)
    expect(tag + " result", got.get("result"), "0x00000000")
    expect(tag + " triangles", got.get("model", (0, 0, 0))[1], 5116 + 8)
    if code != 0 or not os.path.exists(ply):
        failures.append(f"{tag}: no PLY written")
        return None
    xyz, faces = read_ply(ply)
    expect(tag + " PLY triangles", len(faces), 5116 + 8)
    expect(tag + " Euler characteristic", closed_euler(tag, faces), 2)
    strays = sum(1 for p in xyz.astype(np.float32) if p.tobytes() not in INPUTS)
    expect(tag + " positions not among the input's", strays, 0)
    expect(tag + " committed triangles", check_part_keys(tag, got["entries"]), 5116 + 8)
    return xyz, faces


new = clean("clean", [])
in_place = clean("clean_in_place", ["--in-place"])
if new is not None and in_place is not None:
    def geometry(xyz, faces):
        return sorted(tuple(sorted(xyz[f].astype(np.float32).tobytes() for f in tri)) for tri in faces)
    if geometry(*new) != geometry(*in_place):
        failures.append("clean --in-place: not the geometry of the clean into a new model")

# Bad input: truncated model blocks fail, neither crash nor hang.
data = open(model, "rb").read()
for cut in (0, 8, 100, len(data) // 2, len(data) - 1):
    bad = os.path.join(work, f"cut{cut}.dhm")
    open(bad, "wb").write(data[:cut])
    code, _ = run("clean", [bad, os.path.join(work, f"cache_cut{cut}")] + puts)
    if code is None or code <= 0:
        failures.append(f"truncated model at {cut}: exit {code!r}, wanted a non-zero exit")
code, _ = run("clean", [model, os.path.join(work, "cache_args"), "--max", "x"])
expect("bad argument refused", code, 2)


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
    code, _ = tool(["-load", project, "-selectMaximalComponent", "-clean", "-simplify", "3000", "-undercut",
                    "-save", saved, "-quit"], veldmark)
    expect("batch exit", code, 0)
    read = {}
    for index in range(5):
        path = os.path.join(batch, f"model{index}.ply")
        code, text = tool(["model-doc", "ply", saved, "0", str(index), path])
        if code == 0:
            xyz, faces = read_ply(path)
            read[index] = (text.split(), xyz.astype(np.float64), faces)
    expect("batch models", sorted(read), [0, 1, 2, 3])
    if sorted(read) == [0, 1, 2, 3]:
        for index in (1, 2, 3):
            expect(f"batch model {index} name", read[index][0][1:3], ["Model", str(index + 1)])
        expect("batch clean mark", read[1][0][-1], "2")
        expect("batch clean Euler characteristic", closed_euler("batch clean", read[1][2]), 2)
        expect("batch clean triangles", len(read[1][2]), 5116 + 8)
        faces = read[2][2]
        if not 0.95 * 3000 <= len(faces) <= 1.05 * 3000:
            failures.append(f"batch simplification: {len(faces)} triangles, wanted 3,000 within 5 %")
        expect("batch simplification Euler characteristic", closed_euler("batch simplification", faces), 2)
        # The re-cut of the reduction stays closed where four region boxes
        # meet at the poles of the turned frame.
        expect("batch re-cut Euler characteristic", closed_euler("batch re-cut", read[3][2]), 2)
        reduced, recut = area(read[2][1], read[2][2]), area(read[3][1], read[3][2])
        if abs(recut - reduced) > 1e-5 * reduced:
            failures.append(f"batch re-cut: area {recut} for {reduced}")

if failures:
    print("\n".join(failures[:80]))
    print(f"{len(failures)} failures")
    sys.exit(1)
print("model clean checks passed")
