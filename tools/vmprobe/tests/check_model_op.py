#!/usr/bin/env python3
"""Outside check of `vmprobe model-op close-holes`.

An icosphere of 5,120 triangles is cut here into 8 parts by the octant of
each triangle's centroid in a turned frame (20 degrees about x, then 30
about z), all parts with the one origin (0.1, -0.3, 0.7) and colours per
vertex, and four holes are punched: the fan of an owned vertex inside one
part (6 edges), the fan of a vertex where three parts meet, a 12-edge patch
and two triangles of one vertex that touch only there. The parts are
written as stored blocks with struct, zlib and numpy; which holes close
under a maximum, the open loops left, the manifold checks, the exact
positions and colours and the committed entries are worked out here with
numpy and networkx and compared with the probe's output.
Then the batch: the model attached to a project's component 0, closed by
`Veldmark -load P -selectMaximalComponent -closeHoles -save Q -quit` with
the default maximum, and read back from Q.
Usage: check_model_op.py VMPROBE VELDMARK WORK_DIR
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

try:
    import networkx as nx
except ImportError:
    print("networkx is missing; skipped")
    sys.exit(77)

from model_blocks import braced, dhm_block, hct_block, ptt_block, read_zlib_arrays, zlib_arrays

probe, veldmark, work = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
TIMEOUT = 240
ORIGIN = (0.1, -0.3, 0.7)
MESH, COLOURS = 12291, 12293


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def run(args, env=None):
    try:
        done = subprocess.run([probe, "model-op", "close-holes"] + args, capture_output=True, timeout=TIMEOUT,
                              env=env)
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
WORLD = (np.array(ORIGIN) + POS.astype(np.float64)).astype(np.float32)
FRAME = POS.astype(np.float64) @ R.T
cent = FRAME[F].mean(axis=1)
TRI_PART = (cent[:, 0] > 0).astype(int) | ((cent[:, 1] > 0).astype(int) << 1) | ((cent[:, 2] > 0).astype(int) << 2)

vertex_tris = defaultdict(list)
for k, tri in enumerate(F):
    for x in tri:
        vertex_tris[int(x)].append(k)
adjacent = defaultdict(set)
for a, b, c in F:
    for x, y in ((a, b), (b, c), (c, a)):
        adjacent[int(x)].add(int(y))
        adjacent[int(y)].add(int(x))


def parts_of(tris):
    return {int(TRI_PART[k]) for k in tris}


def colour(g):
    return np.array([g % 251, (g * 7) % 253, (g * 13) % 241, 255], np.float32)


def boundary_edges(tris):
    c = Counter()
    for k in tris:
        a, b, d = (int(x) for x in F[k])
        for x, y in ((a, b), (b, d), (d, a)):
            c[(min(x, y), max(x, y))] += 1
    return [e for e, n in c.items() if n == 1]


taken = set()


def ring(verts, n=3):
    out = set(verts)
    for _ in range(n):
        out |= {y for x in out for y in adjacent[x]}
    return out


def take(tris):
    verts = {int(x) for k in tris for x in F[k]}
    if ring(verts) & taken:
        return False
    taken.update(ring(verts, 1))
    return True


def single_part(g):
    return len(parts_of(vertex_tris[g])) == 1 and all(len(parts_of(vertex_tris[y])) == 1 for y in adjacent[g])


holes = []
for g in range(len(V)):  # 1: the fan of an owned vertex, 6 edges, inside part 6
    if len(vertex_tris[g]) == 6 and parts_of(vertex_tris[g]) == {6} and single_part(g) and take(vertex_tris[g]):
        holes.append(("inside", list(vertex_tris[g])))
        break
for g in range(len(V)):  # 2: the fan of a vertex where three parts meet
    if len(parts_of(vertex_tris[g])) == 3 and take(vertex_tris[g]):
        holes.append(("three", list(vertex_tris[g])))
        break
for g in range(len(V)):  # 3: a hexagon of radius 2 (12 edges) inside part 3
    near = {g} | adjacent[g]
    far = {y for x in near for y in adjacent[x]}
    patch = [k for k in range(len(F)) if {int(x) for x in F[k]} <= far and {int(x) for x in F[k]} & near]
    if parts_of(patch) != {3} or len(boundary_edges(patch)) != 12:
        continue
    if any(len(parts_of(vertex_tris[y])) != 1 for y in far) or not take(patch):
        continue
    holes.append(("patch", patch))
    break
for g in range(len(V)):  # 4: two triangles of vertex g meeting only at g, in part 5
    ts = vertex_tris[g]
    if len(ts) != 6 or not single_part(g) or parts_of(ts) != {5}:
        continue
    pair = next((b for b in ts[1:] if len(set(F[ts[0]]) & set(F[b])) == 1), None)
    if pair is not None and take([ts[0], pair]):
        holes.append(("touch", [ts[0], pair]))
        touch_vertex = g
        break
assert [h[0] for h in holes] == ["inside", "three", "patch", "touch"], [h[0] for h in holes]
REMOVED = {k for _, ts in holes for k in ts}
HOLE_EDGES = {name: len(boundary_edges(ts)) for name, ts in holes}


def build_parts(removed):
    keep = [k for k in range(len(F)) if k not in removed]
    tris_of = defaultdict(list)
    for k in keep:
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
    return parts, holders


def write_model(folder, parts, origins=None):
    os.makedirs(folder, exist_ok=True)
    puts, records, files = [], [], []
    for i, p in enumerate(parts):
        origin = origins[i] if origins else ORIGIN
        g = uuid.uuid4()
        n = len(p["keys"])
        rel = (np.array(ORIGIN) + POS[p["keys"]].astype(np.float64) - np.array(origin)).astype(np.float32)
        pos = np.zeros((n, 4), np.float32)
        pos[:, :3] = rel
        pos[:, 3] = 1
        rec = np.zeros(n, dtype=[("a", "<u4"), ("b", "<u4"), ("v", "<i4")])
        rec["a"] = 1
        rec["b"] = p["keys"]
        tri = np.array(p["tris"], np.uint32).reshape(-1, 3)
        head = struct.pack("<4sIIIII3d", b"TGS\0", 3, len(p["tris"]), p["n_owned"], p["n_shared"], 0, *origin)
        block = head + zlib_arrays([(16, pos.tobytes()), (12, tri.tobytes()), (12, rec.tobytes()),
                                    (16, b""), (4, b"")])
        mesh_path = os.path.join(folder, f"mesh{i}.tgs")
        open(mesh_path, "wb").write(block)
        col_path = os.path.join(folder, f"col{i}.hct")
        open(col_path, "wb").write(hct_block(np.array([colour(k) for k in p["keys"]], np.float32), origin, 4))
        puts += ["--put", str(MESH), braced(g), "0", mesh_path, "--put", str(COLOURS), braced(g), "0", col_path]
        files.append((mesh_path, col_path))
        frame = rel.astype(np.float64) @ R.T
        lo = [-1.1 if s == 0 else 0.0 for s in p["sign"]] + [1.0]
        hi = [0.0 if s == 0 else 1.1 for s in p["sign"]] + [1.0]
        records.append(dict(
            guid=g, mesh=1, tex=0, col=1, tri=len(p["tris"]), slack=0, vtx=n, bnd=p["n_shared"], vslack=0,
            mb=40 * n + 12 * len(tri) + 100, cb=16 * n, tb=0, boxmin=lo, boxmax=hi,
            bmin=list(frame.min(axis=0)) + [1.0], bmax=list(frame.max(axis=0)) + [1.0], origin=origin, index=i))
    nodes = [(2, 0.0, 1, 2), (1, 0.0, 3, 4), (1, 0.0, 5, 6)]
    for z in range(2):
        for y in range(2):
            part = z * 4 + y * 2
            nodes.append((0, 0.0, ~part, ~(part + 1)))
    calc = bytes(192)
    h = dict(component=uuid.uuid4().bytes_le, q=2, dq=3, down=4, id=uuid.uuid4().bytes_le, count=8, normal=1,
             hasregion=1, centre=ORIGIN, axes=tuple(float(x) for x in R.reshape(-1)), half=(1.1, 1.1, 1.1),
             tex=0, col=8, tt=sum(r["tri"] for r in records), tv=sum(r["vtx"] for r in records),
             transform=[1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1], root=0, calc=calc)
    path = os.path.join(folder, "model.dhm")
    open(path, "wb").write(dhm_block(14, h, nodes, ptt_block(0, 0, []), records, 5))
    return path, puts, files


def parse(text):
    out = dict(entries=[])
    for line in text.splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] == "result":
            out["result"] = w[1]
        elif w[0] == "corrupted":
            out["corrupted"] = int(w[1])
        elif w[0] == "model":
            out["model"] = (int(w[2]), int(w[4]), int(w[6]))
        elif w[0] == "entry":
            out["entries"].append((int(w[1]), w[2], w[4]))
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
    return verts, faces["i"]


def key_triangles_of_ply(verts, faces, tag):
    """The PLY's triangles by key, every vertex matched bit for bit."""
    table = {}
    for g in range(len(V)):
        table[WORLD[g].tobytes()] = g
    keys = []
    for v in verts:
        xyz = np.array([v["x"], v["y"], v["z"]], np.float32).tobytes()
        g = table.get(xyz)
        if g is None:
            failures.append(f"{tag}: a vertex at {v['x']}, {v['y']}, {v['z']} is no input vertex")
            return None
        want = colour(g)
        if (int(v["r"]), int(v["g"]), int(v["b"])) != (int(want[0]), int(want[1]), int(want[2])):
            failures.append(f"{tag}: vertex {g} has another colour")
        keys.append(g)
    return [tuple(keys[int(x)] for x in t) for t in faces]


def canon(t):
    k = min(range(3), key=lambda j: t[j])
    return tuple(t[k:] + t[:k])


def check_surface(tag, tris, open_holes):
    directed = Counter()
    undirected = Counter()
    for a, b, c in tris:
        for x, y in ((a, b), (b, c), (c, a)):
            directed[(x, y)] += 1
            undirected[(min(x, y), max(x, y))] += 1
    expect(f"{tag} directed edges once", max(directed.values()), 1)
    expect(f"{tag} no edge in three triangles", max(undirected.values()) <= 2, True)
    open_edges = {e for e, n in undirected.items() if n == 1}
    want = set()
    for name in open_holes:
        want |= set(boundary_edges(dict(holes)[name]))
    expect(f"{tag} open loops", sorted(open_edges), sorted(want))
    # One fan per vertex, the touching vertex aside.
    fans = {}
    around = defaultdict(list)
    for t in tris:
        for j in range(3):
            around[t[j]].append((t[(j + 1) % 3], t[(j + 2) % 3]))
    for g, wedges in around.items():
        graph = nx.Graph()
        for a, b in wedges:
            graph.add_edge(a, b)
        fans[g] = nx.number_connected_components(graph)
    bad = sorted(g for g, n in fans.items() if n != 1)
    expect(f"{tag} vertices with two fans", bad, [touch_vertex] if "touch" in open_holes else [])


parts, holders = build_parts(REMOVED)
folder = os.path.join(work, "sphere")
model, puts, files = write_model(folder, parts)
cache = os.path.join(folder, "cache")
input_tris = sum(len(p["tris"]) for p in parts)
closed_names = [n for n, e in HOLE_EDGES.items() if e < 12 and n != "touch"]
want_tris = input_tris + sum(HOLE_EDGES[n] - 2 for n in closed_names)

out_model = os.path.join(folder, "out.dhm")
ply = os.path.join(folder, "out.ply")
code, text = run([model, cache] + puts + ["--max", "12", "--commit", out_model, "--ply", ply])
got = parse(text)
expect("max 12 exit", code, 0)
expect("max 12 result", got.get("result"), "0x00000000")
expect("max 12 corrupted", got.get("corrupted"), 0)
expect("max 12 triangles", got.get("model", (0, 0, 0))[1], want_tris)
expect("max 12 parts", got.get("model", (0, 0, 0))[0], 8)
ply_tris = None
if code == 0 and os.path.exists(ply):
    verts, faces = read_ply(ply)
    ply_tris = key_triangles_of_ply(verts, faces, "max 12")
    if ply_tris is not None:
        expect("max 12 ply triangles", len(ply_tris), want_tris)
        check_surface("max 12", ply_tris, ["patch", "touch"])
        # Every input triangle is still there.
        have = Counter(canon(list(t)) for t in ply_tris)
        kept = Counter(canon([int(x) for x in F[k]]) for k in range(len(F)) if k not in REMOVED)
        expect("max 12 input triangles kept", all(have[t] >= n for t, n in kept.items()), True)
else:
    failures.append("max 12: no PLY written")

# The committed entries joined by key give the PLY's mesh; every part keeps
# the origin; parts in no hole group are byte-identical copies.
hole_parts = set()
for name, ts in holes:
    for k in ts:
        for x in F[k]:
            hole_parts |= holders[int(x)]
untouched = [i for i in range(8) if i not in hole_parts]
assert untouched, "every part lies in a hole group"
paths = defaultdict(dict)
for code_, gid, path in got["entries"]:
    paths[gid][code_] = path
committed = []
if os.path.exists(out_model):
    data = open(out_model, "rb").read()
    for gid, entries in paths.items():
        mesh_path = entries.get(MESH)
        if not mesh_path or not os.path.exists(mesh_path):
            failures.append(f"committed part {gid} without a mesh entry")
            continue
        body = open(mesh_path, "rb").read()
        head = struct.unpack_from("<4sIIIII3d", body)
        expect(f"committed part {gid} origin", head[6:9], ORIGIN)
        arrays = read_zlib_arrays(body[struct.calcsize("<4sIIIII3d"):], [16, 12, 12, 16, 4])
        tri = np.frombuffer(arrays[1], np.uint32).reshape(-1, 3)[:head[2]]
        rec = np.frombuffer(arrays[2], np.uint32).reshape(-1, 3)
        committed += [tuple(int(rec[x][1]) for x in t) for t in tri]
        committed_bytes = {open(p, "rb").read() for p in entries.values()}
        for i in untouched:
            if open(files[i][0], "rb").read() in committed_bytes:
                expect(f"untouched part {i} colours copied", open(files[i][1], "rb").read() in committed_bytes, True)
    sources = {open(f, "rb").read() for i in untouched for f in files[i]}
    copies = {open(p, "rb").read() for e in paths.values() for p in e.values()}
    expect("untouched parts copied byte for byte", sources <= copies, True)
    if ply_tris is not None:
        expect("committed parts join to the PLY", Counter(canon(list(t)) for t in committed),
               Counter(canon(list(t)) for t in ply_tris))
else:
    failures.append("max 12: no model block written")

# The same with 3 MB of memory.
env = dict(os.environ, VELDMARK_PHYSICAL_MEMORY=str(3 << 20))
small_ply = os.path.join(folder, "small.ply")
code, text = run([model, cache] + puts + ["--max", "12", "--ply", small_ply], env=env)
expect("3 MB exit", code, 0)
if code == 0 and ply_tris is not None and os.path.exists(small_ply):
    verts, faces = read_ply(small_ply)
    small = key_triangles_of_ply(verts, faces, "3 MB")
    if small is not None:
        expect("3 MB triangle set", Counter(canon(list(t)) for t in small), Counter(canon(list(t)) for t in ply_tris))

# A maximum below 4 closes nothing.
for maximum in ("0", "-5"):
    code, text = run([model, cache] + puts + ["--max", maximum])
    got = parse(text)
    expect(f"max {maximum} exit", code, 0)
    expect(f"max {maximum} triangles", got.get("model", (0, 0, 0))[1], input_tris)

# Parts with two different origins are refused.
origins = [ORIGIN] * 8
origins[holes[1][1] and int(TRI_PART[holes[1][1][0]])] = (0.1, -0.3, 0.75)
model2, puts2, _ = write_model(os.path.join(work, "origins"), parts, origins)
code, text = run([model2, os.path.join(work, "origins", "cache")] + puts2 + ["--max", "12"])
expect("two origins exit", code is not None and code != 0 and code < 128, True)

# A truncated model block exits non-zero in time.
model_bytes = open(model, "rb").read()
for n in (0, 9, 200, len(model_bytes) // 2, len(model_bytes) - 1):
    path = os.path.join(work, f"short{n}.dhm")
    open(path, "wb").write(model_bytes[:n])
    code, _ = run([path, os.path.join(work, "short_cache")] + puts + ["--max", "12"])
    expect(f"truncated model {n} exit", code is not None and 0 < code < 128, True)

# The batch keyword on a project.
def tool(args, program=None):
    try:
        done = subprocess.run(([program] if program else [probe]) + args, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode("utf-8")


batch = os.path.join(work, "batch")
os.makedirs(batch)
project, saved = os.path.join(batch, "p.vmproj"), os.path.join(batch, "q.vmproj")
code, _ = tool(["project-file", "create", project, "--component", "3:20:1"])
expect("project created", code, 0)
code, _ = tool(["model-doc", "attach", project, model, cache] + puts + ["--name", "sphere"])
expect("model attached", code, 0)
code, _ = tool(["-load", project, "-selectMaximalComponent", "-closeHoles", "-save", saved, "-quit"], veldmark)
expect("batch exit", code, 0)
batch_ply = os.path.join(batch, "closed.ply")
code, text = tool(["model-doc", "ply", saved, "0", "1", batch_ply])
expect("batch second model", code, 0)
words = text.split()
expect("batch clean mark", words[-1] if words else None, "1")
if code == 0 and os.path.exists(batch_ply):
    verts, faces = read_ply(batch_ply)
    closed_all = key_triangles_of_ply(verts, faces, "batch")
    if closed_all is not None:
        expect("batch triangles", len(closed_all),
               input_tris + sum(e - 2 for n, e in HOLE_EDGES.items() if n != "touch"))
        check_surface("batch", closed_all, ["touch"])
code, text = tool(["model-doc", "ply", saved, "0", "0", os.path.join(batch, "source.ply")])
expect("batch source model kept", text.split()[5:6] if code == 0 else None, [str(input_tris)])

if failures:
    print("\n".join(failures[:80]))
    print(f"{len(failures)} failures")
    sys.exit(1)
print("model-op checks passed")
