#!/usr/bin/env python3
"""Outside check of `vmprobe model-select`.

A model of 8 parts in a turned frame (20 degrees about x, then 30 about z)
with one origin is built here: three disjoint spheres of 642, 162 and 162
vertices, each cut by the octant planes of the frame, and a small patch of
two triangles that lies inside one part. One part has no colour record.
The parts are written as stored blocks with struct, zlib and numpy; the
part key map, the largest and grown components, the marginal and
edge-length selections, the triangle rows, the set operations, the
inversion and the colouring are worked out here with numpy and networkx
and compared with the probe's output; bad rows files and a truncated
model block must exit non-zero without a crash.
Usage: check_model_select.py VMPROBE WORK_DIR
"""

import os
import shutil
import struct
import subprocess
import sys
import uuid
from collections import defaultdict

import numpy as np

from icosphere_model import icosphere

try:
    import networkx as nx
except ImportError:
    print("networkx is missing; skipped")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model_blocks import braced, dhm_block, hct_block, ptt_block, zlib_arrays  # noqa: E402

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
TIMEOUT = 240
ORIGIN = (0.1, -0.3, 0.7)
MESH, COLOURS = 12291, 12293
NO_COLOUR_PART = 6


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {str(got)[:300]}, wanted {str(wanted)[:300]}")


# The model in frame coordinates: spheres and the patch.
pieces = []
# The big sphere misses the octant of part 0, which holds half of the
# third sphere only, so part 0's box lies apart from the others.
for levels, centre, radius in ((3, (0.6, 0.6, 0.6), 1.0), (2, (2.5, 0.02, 0.01), 0.5),
                               (2, (-2.5, 0.02, -2.0), 0.5)):
    v, f = icosphere(levels)
    pieces.append((v * radius + np.array(centre), f))
patch_v = np.array([(1.6, 1.6, 1.6), (1.8, 1.6, 1.6), (1.6, 1.8, 1.6), (1.8, 1.8, 1.7)])
pieces.append((patch_v, np.array([(0, 1, 2), (1, 3, 2)], np.int64)))
frame_points, faces, piece_of = [], [], []
for i, (v, f) in enumerate(pieces):
    base = sum(len(p) for p in frame_points)
    frame_points.append(v)
    faces.append(f + base)
    piece_of += [i] * len(v)
FRAME0 = np.concatenate(frame_points)
F = np.concatenate(faces)
PIECE = np.array(piece_of)
assert [int((PIECE == i).sum()) for i in range(3)] == [642, 162, 162]

ax, az = np.radians(20), np.radians(30)
RX = np.array([[1, 0, 0], [0, np.cos(ax), -np.sin(ax)], [0, np.sin(ax), np.cos(ax)]])
RZ = np.array([[np.cos(az), -np.sin(az), 0], [np.sin(az), np.cos(az), 0], [0, 0, 1]])
R = (RZ @ RX).astype(np.float32).astype(np.float64)  # one axis per row
POS = (FRAME0 @ R).astype(np.float32)  # positions about the origin
FRAME = POS.astype(np.float64) @ R.T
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
assert TRI_PART[-1] == 7 and TRI_PART[-2] == 7


def write_model(folder, parts):
    os.makedirs(folder, exist_ok=True)
    puts, records = [], []
    for i, p in enumerate(parts):
        g = uuid.uuid4()
        n = len(p["keys"])
        rel = POS[p["keys"]]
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
        coloured = i != NO_COLOUR_PART
        if coloured:
            col_path = os.path.join(folder, f"col{i}.hct")
            open(col_path, "wb").write(hct_block(np.full((n, 4), 10, np.float32), ORIGIN, 4))
            puts += ["--put", str(COLOURS), braced(g), "0", col_path]
        frame = rel.astype(np.float64) @ R.T
        lo = [-4.0 if s == 0 else 0.0 for s in p["sign"]] + [1.0]
        hi = [0.0 if s == 0 else 4.0 for s in p["sign"]] + [1.0]
        records.append(dict(
            guid=g, mesh=1, tex=0, col=1 if coloured else 0, tri=len(p["tris"]), slack=0, vtx=n, bnd=p["n_shared"],
            vslack=0, mb=40 * n + 12 * len(tri) + 100, cb=16 * n if coloured else 0, tb=0, boxmin=lo, boxmax=hi,
            bmin=list(frame.min(axis=0)) + [1.0], bmax=list(frame.max(axis=0)) + [1.0], origin=ORIGIN, index=i))
    nodes = [(2, 0.0, 1, 2), (1, 0.0, 3, 4), (1, 0.0, 5, 6)]
    for z in range(2):
        for y in range(2):
            part = z * 4 + y * 2
            nodes.append((0, 0.0, ~part, ~(part + 1)))
    h = dict(component=uuid.uuid4().bytes_le, q=2, dq=3, down=4, id=uuid.uuid4().bytes_le, count=8, normal=1,
             hasregion=1, centre=ORIGIN, axes=tuple(float(x) for x in R.reshape(-1)), half=(4.0, 4.0, 4.0),
             tex=0, col=7, tt=sum(r["tri"] for r in records), tv=sum(r["vtx"] for r in records),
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


def read_rows(path):
    lines = open(path).read().split("\n")
    rows = []
    for i in range(0, len(lines) - 1, 2):
        w = lines[i].split()
        if len(w) == 3 and w[0] == "part":
            rows.append([c == "1" for c in lines[i + 1]])
    return rows


def parse_selection(text):
    head, rows = None, []
    for line in text.splitlines():
        w = line.split()
        if w[:1] == ["selection"]:
            head = (int(w[2]), int(w[4]), int(w[6]))
        elif w[:1] == ["row"]:
            rows.append((int(w[1]), int(w[3]), int(w[5])))
    return head, rows


model_dir = os.path.join(work, "model")
cache = os.path.join(work, "cache")
model, puts, records = write_model(model_dir, PARTS)
counter = [0]


def select(op, *extra, kind=0):
    """Runs a selecting operation; returns its rows, checking its lines."""
    counter[0] += 1
    out = os.path.join(work, f"rows{counter[0]}.txt")
    code, text = tool(["model-select", op, model, cache] + puts + list(extra) + ["--rows", out])
    expect(f"{op} {extra} exit", code, 0)
    if code != 0:
        return None
    rows = read_rows(out)
    head, lines = parse_selection(text)
    lengths = [len(p["keys"]) if kind == 0 else len(p["tris"]) for p in PARTS]
    expect(f"{op} row lengths", [len(r) for r in rows], lengths)
    expect(f"{op} header", head, (kind, sum(sum(r) for r in rows), sum(lengths)))
    expect(f"{op} row lines", lines, [(i, len(r), sum(r)) for i, r in enumerate(rows)])
    return rows


def rows_of_vertices(chosen):
    return [[g in chosen for g in p["keys"]] for p in PARTS]


# --- Components. ---
code, text = tool(["model-select", "components", model, cache] + puts)
expect("components exit", code, 0)
whole = nx.Graph()
whole.add_nodes_from(range(len(FRAME0)))
for a, b, c in F:
    whole.add_edges_from([(int(a), int(b)), (int(b), int(c)), (int(a), int(c))])
component_of = {}
for i, comp in enumerate(nx.connected_components(whole)):
    for g in comp:
        component_of[g] = i
component_size = defaultdict(int)
for g, i in component_of.items():
    component_size[i] += 1
seam_vertices = {g for p in PARTS for g in p["keys"][p["n_owned"]:]}
seam_components = {component_of[g] for g in seam_vertices}
printed_parts, printed_global = {}, None
for line in text.splitlines():
    w = line.split()
    if w[:1] == ["part"]:
        k = int(w[3])
        sizes = [int(x) for x in w[5:5 + k]]
        glob = [int(x) for x in w[6 + k:6 + 2 * k]]
        printed_parts[int(w[1])] = list(zip(sizes, glob))
    elif w[:1] == ["global"]:
        printed_global = [int(x) for x in w[3:3 + int(w[1])]]
expect("components global count", len(printed_global or []), len(seam_components))
global_to_component = {}
for p, part in enumerate(PARTS):
    g_part = nx.Graph()
    n = len(part["keys"])
    g_part.add_nodes_from(range(n))
    for a, b, c in part["tris"]:
        g_part.add_edges_from([(a, b), (b, c), (a, c)])
    wanted = []
    for comp in nx.connected_components(g_part):
        members = [part["keys"][v] for v in comp]
        has_seam = any(v >= part["n_owned"] for v in comp)
        wanted.append((len(comp), component_of[members[0]] if has_seam else None))
    got = printed_parts.get(p, [])
    expect(f"components part {p} key sizes", sorted(s for s, _ in got), sorted(s for s, _ in wanted))
    # Each key with a global index maps to exactly one model component.
    for s, g in got:
        if g < 0:
            continue
        candidates = {c for size, c in wanted if size == s and c is not None}
        if len(candidates) == 1:
            c = candidates.pop()
            if global_to_component.setdefault(g, c) != c:
                failures.append(f"components: global {g} joins two model components")
    expect(f"components part {p} keys with a global index", sum(1 for _, g in got if g >= 0),
           sum(1 for _, c in wanted if c is not None))
expect("components global keys matched to model components", len(global_to_component), len(seam_components))
if printed_global is not None:
    for g, c in global_to_component.items():
        expect(f"components global size {g}", printed_global[g], component_size[c])
    expect("components global sizes", sorted(printed_global), sorted(component_size[c] for c in seam_components))

# --- Largest and grow. ---
big = {g for g in range(len(FRAME0)) if PIECE[g] == 0}
expect("largest", select("largest"), rows_of_vertices(big))
small = [g for g in range(len(FRAME0)) if PIECE[g] == 2]
seed_vertex = small[len(small) // 2]
seed_rows = rows_of_vertices({seed_vertex})
write_rows(os.path.join(work, "seed.txt"), seed_rows)
expect("grow", select("grow", "--input", os.path.join(work, "seed.txt")), rows_of_vertices(set(small)))

# --- Marginal: outside the union of the stored frame boxes shrunk by 0.001. ---
bmin = np.min([np.array(r["bmin"], np.float32) for r in records], axis=0).astype(np.float32)
bmax = np.max([np.array(r["bmax"], np.float32) for r in records], axis=0).astype(np.float32)
d = ((bmax - bmin) * np.float32(0.001)).astype(np.float32)
lo, hi = (bmin + d).astype(np.float32), (bmax - d).astype(np.float32)
turned = (POS.astype(np.float64) @ R.T).astype(np.float32)
outside = {g for g in range(len(FRAME0)) if (turned[g, :3] < lo[:3]).any() or (turned[g, :3] > hi[:3]).any()}
assert 0 < len(outside) < 100
expect("marginal", select("marginal"), rows_of_vertices(outside))

# --- Edge length: any qualifying triangle, float squared lengths. ---
def squared(a, b):
    dd = (POS[a] - POS[b]).astype(np.float32)
    return np.float32(np.float32(dd[0] * dd[0] + dd[1] * dd[1]) + dd[2] * dd[2])


edges = [(int(a), int(b)) for t in F for a, b in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0]))]
X = float(np.percentile([np.sqrt(float(squared(a, b))) for a, b in edges], 85))
for mode in (0, 1):
    t2 = X * X
    or_rows, last_rows = [], []
    for p in PARTS:
        pts = POS[p["keys"]]
        flags_or, flags_last = [0] * len(p["keys"]), [0] * len(p["keys"])
        for tri in p["tris"]:
            sq = [squared(p["keys"][tri[e]], p["keys"][tri[(e + 1) % 3]]) for e in range(3)]
            q = any(float(s) > t2 for s in sq) if mode == 0 else any(float(s) < t2 for s in sq)
            for v in tri:
                flags_last[v] = int(q)
                if q:
                    flags_or[v] = 1
        or_rows.append([bool(x) for x in flags_or])
        last_rows.append([bool(x) for x in flags_last])
        del pts
    assert or_rows != last_rows, mode
    expect(f"edge-length mode {mode}", select("edge-length", "--threshold", repr(X), "--mode", str(mode)), or_rows)

# --- Triangles, set operations, inversion. ---
rng = np.random.default_rng(97)
A = [list(rng.random(len(p["keys"])) < 0.4) for p in PARTS]
B = [list(rng.random(len(p["keys"])) < 0.5) for p in PARTS]
fa, fb = os.path.join(work, "a.txt"), os.path.join(work, "b.txt")
write_rows(fa, A)
write_rows(fb, B)
tri_rows = [[sum(A[i][v] for v in t) >= 2 for t in p["tris"]] for i, p in enumerate(PARTS)]
expect("triangles", select("triangles", "--input", fa, kind=1), tri_rows)
ops = {"union": lambda a, b: a or b, "intersection": lambda a, b: a and b,
       "difference": lambda a, b: b and not a, "symdiff": lambda a, b: a != b}
for op, f in ops.items():
    wanted = [[f(x, y) for x, y in zip(ra, rb)] for ra, rb in zip(A, B)]
    expect(op, select(op, "--input", fa, "--input2", fb), wanted)
inverted = select("invert", "--input", fa)
expect("invert", inverted, [[not x for x in r] for r in A])
if inverted is not None:
    fi = os.path.join(work, "inverted.txt")
    write_rows(fi, inverted)
    expect("invert twice", select("invert", "--input", fi), A)

# --- The inverted selection: a view over the rows, never a copy. ---
notA = [[not x for x in r] for r in A]
expect("inverted", select("inverted", "--input", fa), notA)
expect("inverted twice", select("inverted", "--input", fa, "--twice"), A)
code, text = tool(["model-select", "inverted", model, cache] + puts + ["--input", fa, "--ids", "2", "0,3,1,5"])
expect("inverted --ids exit", code, 0)
expect("inverted box test", "box-test no" in text.splitlines(), True)
flags = [l for l in text.splitlines() if l.startswith("flags")]
expect("inverted flags", flags, ["flags " + " ".join("1" if not A[2][k] else "0" for k in (0, 3, 1, 5))])
for op, f in ops.items():
    wanted = [[f(x, y) for x, y in zip(ra, rb)] for ra, rb in zip(notA, B)]
    expect("inverted " + op, select("inverted", "--input", fa, "--input2", fb, "--combine", op), wanted)
# Containment: the complement of S holds O when nothing O selects is in S.
S = [[False] * len(r) for r in A]
S[0][1] = True
O = [[False] * len(r) for r in A]
O[0][1] = O[0][2] = True
far = [[False] * len(r) for r in A]
far[0][2] = far[3][0] = True
fs, fo, ff = (os.path.join(work, n) for n in ("s.txt", "o.txt", "far.txt"))
write_rows(fs, S)
write_rows(fo, O)
write_rows(ff, far)
for what, other, held in (("S = {1}, O = {1, 2}", fo, 0), ("O avoids S", ff, 1), ("O = S", fs, 0)):
    code, text = tool(["model-select", "inverted", model, cache] + puts +
                      ["--input", fs, "--input2", other, "--combine", "contains"])
    expect("contains " + what, (code, [l for l in text.splitlines() if l.startswith("contains")]),
           (0, ["contains %d" % held]))

# --- Box: the part masks of a world axis box. ---
def world_bounds(r):
    lo, hi = np.array(r["bmin"][:3], np.float32).astype(float), np.array(r["bmax"][:3], np.float32).astype(float)
    e, m = (hi - lo) / 2, (hi + lo) / 2
    centre = np.array(ORIGIN) + m @ R
    reach = np.abs(e[:, None] * R).sum(axis=0)
    return centre - reach, centre + reach


bounds = [world_bounds(r) for r in records]
choices = []
for inside_part in range(8):
    box_lo, box_hi = bounds[inside_part][0] - 0.01, bounds[inside_part][1] + 0.01
    missed = [p for p in range(8) if p != inside_part and
              ((bounds[p][1] < box_lo).any() or (bounds[p][0] > box_hi).any())]
    if missed:
        choices.append((inside_part, box_lo, box_hi, missed))
assert choices, "no part box misses another part's box"
inside_part, box_lo, box_hi, missed = choices[0]
world = np.array(ORIGIN) + POS.astype(np.float64)
inside = {g for g in range(len(FRAME0)) if (world[g] >= box_lo).all() and (world[g] <= box_hi).all()}
counter[0] += 1
box_rows = os.path.join(work, "box.txt")
code, text = tool(["model-select", "box", model, cache] + puts + ["--box"] + [repr(float(x)) for x in box_lo] +
                  [repr(float(x)) for x in box_hi] + ["--rows", box_rows])
expect("box exit", code, 0)
if code == 0:
    expect("box", read_rows(box_rows), rows_of_vertices(inside))
    loaded = {int(line.split()[1]) for line in text.splitlines() if line.startswith("loaded ")}
    expect("box part inside not loaded", inside_part in loaded, False)
    expect("box part missed not loaded", missed[0] in loaded, False)
    expect("box crossed parts loaded", len(loaded) > 0, True)

# --- Colour. ---
ply = os.path.join(work, "coloured.ply")
code, _ = tool(["model-select", "colour", model, cache] + puts + ["--seed", "1234", "--ply", ply])
expect("colour exit", code, 0)
if code == 0 and os.path.exists(ply):
    data = open(ply, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    head = data[:end].decode().split("\n")
    nv = int(next(line for line in head if line.startswith("element vertex")).split()[2])
    nf = int(next(line for line in head if line.startswith("element face")).split()[2])
    vt = np.dtype([("x", "<f4"), ("y", "<f4"), ("z", "<f4"), ("r", "u1"), ("g", "u1"), ("b", "u1")])
    verts = np.frombuffer(data, vt, nv, end)
    ft = np.dtype([("n", "u1"), ("i", "<i4", 3)])
    pf = np.frombuffer(data, ft, nf, end + nv * vt.itemsize)["i"]
    expect("colour vertices", nv, len(FRAME0))
    graph = nx.Graph()
    graph.add_nodes_from(range(nv))
    for a, b, c in pf:
        graph.add_edges_from([(int(a), int(b)), (int(b), int(c))])
    comps = list(nx.connected_components(graph))
    expect("colour components", len(comps), 4)
    for comp in comps:
        colours = {(int(verts[v]["r"]), int(verts[v]["g"]), int(verts[v]["b"])) for v in comp}
        expect(f"colour one per component of {len(comp)}", len(colours), 1)
    channels = np.stack([verts["r"], verts["g"], verts["b"]])
    expect("colour channels in [127, 255]", bool(((channels >= 127) & (channels <= 255)).all()), True)
    # The part that had no colour record: its vertices are coloured too.
    uncoloured = set(PARTS[NO_COLOUR_PART]["keys"])
    world = (np.array(ORIGIN) + POS.astype(np.float64)).astype(np.float32)
    lookup = {tuple(round(float(x), 4) for x in world[g]): g for g in uncoloured}
    hit = 0
    for v in range(nv):
        key = (round(float(verts[v]["x"]), 4), round(float(verts[v]["y"]), 4), round(float(verts[v]["z"]), 4))
        if key in lookup:
            hit += 1
            if min(int(verts[v]["r"]), int(verts[v]["g"]), int(verts[v]["b"])) < 127:
                failures.append("colour: a vertex of the part without colours is not coloured")
                break
    expect("colour part without colours seen", hit > 0, True)

# --- Bad input. ---
fewer = os.path.join(work, "fewer.txt")
write_rows(fewer, A[:-1])
code, _ = tool(["model-select", "union", model, cache] + puts + ["--input", fewer, "--input2", fb])
expect("fewer parts exits non-zero", code is not None and code > 0, True)
shorter = os.path.join(work, "shorter.txt")
write_rows(shorter, [r[:-1] if i == 3 else r for i, r in enumerate(A)])
code, _ = tool(["model-select", "grow", model, cache] + puts + ["--input", shorter])
expect("shorter row exits non-zero", code is not None and code > 0, True)
block = open(model, "rb").read()
for cut in (len(block) // 2, len(block) - 7, 40):
    truncated = os.path.join(work, f"truncated{cut}.dhm")
    open(truncated, "wb").write(block[:cut])
    try:
        done = subprocess.run(["timeout", "60", probe, "model-select", "components", truncated, cache] + puts,
                              capture_output=True, timeout=TIMEOUT)
        code = done.returncode
    except subprocess.TimeoutExpired:
        code = None
    expect(f"truncated model at {cut} exits non-zero without a crash", code is not None and 0 < code < 124, True)

if failures:
    print("\n".join(failures[:80]))
    print(f"{len(failures)} failures")
    sys.exit(1)
print("model-select checks passed")
