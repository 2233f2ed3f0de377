#!/usr/bin/env python3
"""Outside check of `vmprobe model-op post-step|close-holes|simplify --select` and of the post-step on a cube.

Models of 8 parts in a turned frame (20 degrees about x, then 30 about z)
with one origin are built here: a big icosphere with radii disturbed by
2 % and two small ones, cut by the octant planes of the frame, written as
stored blocks with struct, zlib and numpy. With the vertices of world
z > 0.2 selected:
- the post-step keeps every vertex that no selected triangle uses bit for
  bit, moves the region and leaves the model closed;
- close-holes fills a hole inside the selection, leaves one outside it
  open and lays no edge in three triangles (the cut line is not filled);
- simplify keeps the unselected triangles and ends the selected region
  within 5 % of rel x its triangle count.
A subdivided cube, post-stepped as a whole, must not move a vertex (flat
faces and right-angled creases).
Then the batch, on the models attached to a project, each run ending in
`-save Q -quit`: `-selectMaximalComponent -modelSelectLargeTrianglesAbs X
-modelRemoveSelectedTriangles` with X = 0.97 x the longest edge removes
exactly the triangles with two vertices of a triangle with a longer edge
(clean mark kept); `-modelSelectMaximalConnectedComponent
-modelInvertSelection -modelRemoveSelectedTriangles` leaves exactly the big
sphere; `-smooth -set smoothIterations=-1 -smooth` adds a smoother closed
model and then a copy of it with no vertex moved.
Usage: check_model_region_select.py VMPROBE VELDMARK WORK_DIR
"""

import os
import shutil
import struct
import subprocess
import sys
import uuid
from collections import Counter, defaultdict

try:
    import numpy as np
except ImportError:
    print("numpy is missing; skipped")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from icosphere_model import icosphere  # noqa: E402
from model_blocks import braced, dhm_block, hct_block, ptt_block, zlib_arrays  # noqa: E402

probe, veldmark, work = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
TIMEOUT = 240
ORIGIN = (0.1, -0.3, 0.7)
MESH, COLOURS = 12291, 12293
cache = os.path.join(work, "cache")

ax, az = np.radians(20), np.radians(30)
RX = np.array([[1, 0, 0], [0, np.cos(ax), -np.sin(ax)], [0, np.sin(ax), np.cos(ax)]])
RZ = np.array([[np.cos(az), -np.sin(az), 0], [np.sin(az), np.cos(az), 0], [0, 0, 1]])
R = (RZ @ RX).astype(np.float32).astype(np.float64)  # one axis per row


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {str(got)[:300]}, wanted {str(wanted)[:300]}")


class Model:
    """Frame points and faces cut into the 8 octants of the frame by triangle centroid."""

    def __init__(self, frame0, faces):
        self.F = np.asarray(faces, np.int64)
        self.POS = (np.asarray(frame0, np.float64) @ R).astype(np.float32)
        self.WORLD = (self.POS.astype(np.float64) + np.array(ORIGIN)).astype(np.float32)
        frame = self.POS.astype(np.float64) @ R.T
        cent = frame[self.F].mean(axis=1)
        self.tri_part = ((cent[:, 0] > 0).astype(int) | ((cent[:, 1] > 0).astype(int) << 1) |
                         ((cent[:, 2] > 0).astype(int) << 2))
        tris_of = defaultdict(list)
        for k in range(len(self.F)):
            tris_of[int(self.tri_part[k])].append(k)
        holders = defaultdict(set)
        for p, ts in tris_of.items():
            for k in ts:
                for x in self.F[k]:
                    holders[int(x)].add(p)
        self.parts = []
        for p in range(8):
            used = sorted({int(x) for k in tris_of[p] for x in self.F[k]})
            owned = [g for g in used if len(holders[g]) == 1]
            shared = [g for g in used if len(holders[g]) > 1]
            order = owned + shared
            local = {g: i for i, g in enumerate(order)}
            self.parts.append(dict(n_owned=len(owned), n_shared=len(shared), keys=order,
                                   tris=[[local[int(x)] for x in self.F[k]] for k in tris_of[p]],
                                   global_tris=[tuple(int(x) for x in self.F[k]) for k in tris_of[p]],
                                   sign=[(p >> c) & 1 for c in range(3)]))
        assert all(len(p["tris"]) > 0 for p in self.parts)

    def write(self, folder):
        os.makedirs(folder, exist_ok=True)
        puts, records = [], []
        for i, p in enumerate(self.parts):
            g = uuid.uuid4()
            n = len(p["keys"])
            rel = self.POS[p["keys"]]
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
        return path, puts

    def write_rows(self, path, picked):
        with open(path, "w") as out:
            for i, p in enumerate(self.parts):
                r = [bool(picked[g]) for g in p["keys"]]
                out.write(f"part {i} {len(r)}\n" + "".join("1" if x else "0" for x in r) + "\n")


# Settings, temporary files and machine data of the program's runs stay in
# the work folder, so that parallel runs do not meet.
ENV = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "cfg"), VELDMARK_TEMP_DIR=os.path.join(work, "tmp"),
           TMPDIR=os.path.join(work, "tmp"), VELDMARK_MACHINE_DATA=os.path.join(work, "data"),
           VELDMARK_MACHINE_SETTINGS_DIR=os.path.join(work, "machine"))
os.makedirs(ENV["VELDMARK_TEMP_DIR"])


def tool(args, program=None):
    try:
        done = subprocess.run([program or probe] + args, capture_output=True, timeout=TIMEOUT, env=ENV)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode("utf-8")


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
    xyz = np.stack([verts["x"], verts["y"], verts["z"]], axis=1).astype(np.float32)
    return xyz, fcs["i"]


def welded(xyz, faces):
    """Faces over vertices welded by their exact position."""
    ids, index = {}, []
    for row in xyz:
        index.append(ids.setdefault(row.tobytes(), len(ids)))
    index = np.array(index)
    return [tuple(index[int(x)] for x in t) for t in faces]


def edge_counts(faces):
    c = Counter()
    for t in faces:
        for k in range(3):
            a, b = t[k], t[(k + 1) % 3]
            c[(min(a, b), max(a, b))] += 1
    return c


def run_op(args, tag):
    ply = os.path.join(work, f"{tag}.ply")
    code, text = tool(["model-op"] + args + ["--ply", ply])
    expect(f"{tag} exit", code, 0)
    expect(f"{tag} result", "result 0x00000000" in text, True)
    if code != 0 or not os.path.exists(ply):
        return None
    return read_ply(ply)


# Three spheres; the big one's radii disturbed by up to 2 %.
rng = np.random.default_rng(11)
pieces = []
for levels, centre, radius, noise in ((3, (0.6, 0.6, 0.6), 1.0, 0.02), (2, (2.5, 0.02, 0.01), 0.5, 0.0),
                                      (2, (-2.5, 0.02, -2.0), 0.5, 0.0)):
    v, f = icosphere(levels)
    v = v * (1 + rng.uniform(-noise, noise, size=(len(v), 1)))
    pieces.append((v * radius + np.array(centre), f))


def joined(pieces_list):
    pts, fcs = [], []
    for v, f in pieces_list:
        base = sum(len(p) for p in pts)
        pts.append(v)
        fcs.append(f + base)
    return np.concatenate(pts), np.concatenate(fcs)


spheres = Model(*joined(pieces))
model, puts = spheres.write(os.path.join(work, "spheres"))
picked = spheres.WORLD[:, 2] > 0.2
rows = os.path.join(work, "upper.rows")
spheres.write_rows(rows, picked)
selected_tri = np.array([sum(picked[list(t)]) >= 2 for t in spheres.F])

# Post-step of the selected region: z > 0.2 as for crop, and z > 1.2, which
# cuts the big sphere about its middle.
for level in (0.2, 1.2):
    level_picked = spheres.WORLD[:, 2] > level
    level_rows = os.path.join(work, f"above{level}.rows")
    spheres.write_rows(level_rows, level_picked)
    level_tri = np.array([sum(level_picked[list(t)]) >= 2 for t in spheres.F])
    inside = {int(x) for k in np.nonzero(level_tri)[0] for x in spheres.F[k]}
    got = run_op(["post-step", model, cache] + puts + ["--select", level_rows, "--order", "0", "--filter", "0",
                                                        "--weight", "0.5", "--iterations", "5", "--shade", "0"],
                 f"post_select_{level}")
    if got is None:
        continue
    xyz, faces = got
    present = {row.tobytes() for row in xyz}
    missing = [g for g in range(len(spheres.WORLD)) if g not in inside and spheres.WORLD[g].tobytes() not in present]
    expect(f"post-step --select (z > {level}) keeps the vertices outside the region bit for bit", len(missing), 0)
    moved = [g for g in inside if spheres.WORLD[g].tobytes() not in present]
    expect(f"post-step --select (z > {level}) moves the region", len(moved) > 50, True)
    counts = edge_counts(welded(xyz, faces))
    expect(f"post-step --select (z > {level}) leaves the model closed (edges not in two triangles)",
           sum(1 for c in counts.values() if c != 2), 0)
    expect(f"post-step --select (z > {level}) triangle count", len(faces), len(spheres.F))
# A missing or damaged rows file and a truncated model block exit non-zero
# in time for every operation that takes --select.
bad_rows = os.path.join(work, "bad.rows")
open(bad_rows, "w").write(open(rows).read()[:40])
short_model = os.path.join(work, "short.dhm")
open(short_model, "wb").write(open(model, "rb").read()[:300])
for op, extra in (("post-step", ["--shade", "0"]), ("close-holes", ["--max", "20"]), ("simplify", ["--rel", "0.5"])):
    for tag, args in (("missing rows", [model, cache] + puts + ["--select", os.path.join(work, "none.rows")]),
                      ("damaged rows", [model, cache] + puts + ["--select", bad_rows]),
                      ("truncated model", [short_model, cache] + puts + ["--select", rows])):
        code, _ = tool(["model-op", op] + args + extra)
        expect(f"{op} --select with a {tag} exit is non-zero", code not in (0, None), True)

# Close holes with the vertices of z > 1.2 selected: one hole inside the
# selection (around the big sphere's highest vertex), one outside it
# (around its lowest).
big = np.arange(642)
top = int(big[np.argmax(spheres.WORLD[big, 2])])
bottom = int(big[np.argmin(spheres.WORLD[big, 2])])
keep = np.array([top not in t and bottom not in t for t in spheres.F])
holed = Model(spheres.POS.astype(np.float64) @ R.T, spheres.F[keep])
holed_model, holed_puts = holed.write(os.path.join(work, "holed"))
holed_rows = os.path.join(work, "holed.rows")
holed.write_rows(holed_rows, holed.WORLD[:, 2] > 1.2)
got = run_op(["close-holes", holed_model, cache] + holed_puts + ["--select", holed_rows, "--max", "20"],
             "holes_select")
if got is not None:
    xyz, faces = got
    index = {row.tobytes(): i for i, row in enumerate(xyz)}
    counts = edge_counts(welded(xyz, faces))
    expect("close-holes --select lays no edge in three triangles", sum(1 for c in counts.values() if c > 2), 0)
    ring = lambda centre: sorted({int(x) for t in spheres.F if centre in t for x in t} - {centre})
    top_ring = [g for g in ring(top)]
    bottom_ring = [g for g in ring(bottom)]
    w = welded(xyz, faces)
    wid = {}
    for t_raw, t in zip(faces, w):
        for a, b in zip(t_raw, t):
            wid[xyz[int(a)].tobytes()] = b

    def open_edges_around(ring_ids):
        ids = {wid.get(holed.WORLD[g].tobytes()) for g in ring_ids}
        return sum(1 for (a, b), c in counts.items() if c == 1 and a in ids and b in ids)
    expect("close-holes --select closes the hole inside the selection", open_edges_around(top_ring), 0)
    expect("close-holes --select leaves the hole outside open", open_edges_around(bottom_ring), len(bottom_ring))
    expect("close-holes --select: no other open edge",
           sum(1 for c in counts.values() if c == 1), len(bottom_ring))

# Simplify the selected region to half.
got = run_op(["simplify", model, cache] + puts + ["--select", rows, "--rel", "0.5", "--preserve", "1"],
             "simplify_select")
if got is not None:
    xyz, faces = got
    table = {spheres.WORLD[g].tobytes(): g for g in range(len(spheres.WORLD))}
    out_tris = Counter()
    for t in faces:
        ids = [table.get(xyz[int(x)].tobytes()) for x in t]
        if None not in ids:
            out_tris[tuple(sorted(ids))] += 1
    unselected = [tuple(sorted(int(x) for x in spheres.F[k])) for k in np.nonzero(~selected_tri)[0]]
    lost = [t for t in unselected if out_tris[t] == 0]
    expect("simplify --select keeps the unselected triangles", len(lost), 0)
    n_sel = int(selected_tri.sum())
    region_after = len(faces) - len(unselected)
    expect(f"simplify --select region {region_after} within 5 % of 0.5 x {n_sel}",
           abs(region_after - 0.5 * n_sel) <= 0.05 * 0.5 * n_sel, True)
    counts = edge_counts(welded(xyz, faces))
    expect("simplify --select leaves the model closed", sum(1 for c in counts.values() if c != 2), 0)


# A cube of side 1.6 about (0.3, 0.2, 0.1) with every face a 6 x 6 grid.
def subdivided_cube(n, centre, half):
    pts, index, faces = [], {}, []

    def vertex(p):
        key = tuple(int(round(x * 2 * n)) for x in p)
        if key not in index:
            index[key] = len(pts)
            pts.append(np.array(centre) + half * np.array(p))
        return index[key]
    for axis in range(3):
        for side in (-1, 1):
            u, w = [a for a in range(3) if a != axis]
            for i in range(n):
                for j in range(n):
                    corners = []
                    for di, dj in ((0, 0), (1, 0), (1, 1), (0, 1)):
                        p = [0.0, 0.0, 0.0]
                        p[axis] = side
                        p[u] = -1 + 2 * (i + di) / n
                        p[w] = -1 + 2 * (j + dj) / n
                        corners.append(vertex(p))
                    a, b, c, d = corners
                    # Outward winding.
                    if (side > 0) == ((w - u) % 3 == 1):
                        faces += [(a, b, c), (a, c, d)]
                    else:
                        faces += [(a, c, b), (a, d, c)]
    return np.array(pts), np.array(faces, np.int64)


cube = Model(*subdivided_cube(6, (0.3, 0.2, 0.1), 0.8))
cube_model, cube_puts = cube.write(os.path.join(work, "cube"))
got = run_op(["post-step", cube_model, cache] + cube_puts + ["--order", "0", "--filter", "0", "--weight", "0.5",
                                                              "--iterations", "5", "--shade", "0"], "cube")
if got is not None:
    xyz, faces = got
    present = {row.tobytes() for row in xyz}
    moved = [g for g in range(len(cube.WORLD)) if cube.WORLD[g].tobytes() not in present]
    expect("post-step does not move a vertex of the subdivided cube", len(moved), 0)


# The batch on attached models.
def batch_run(name, model_path, model_puts, keywords):
    folder = os.path.join(work, "batch_" + name)
    os.makedirs(folder)
    project, saved = os.path.join(folder, "p.vmproj"), os.path.join(folder, "q.vmproj")
    code, _ = tool(["project-file", "create", project, "--component", "3:20:1"])
    expect(f"batch {name}: project created", code, 0)
    code, _ = tool(["model-doc", "attach", project, model_path, cache] + model_puts + ["--name", name])
    expect(f"batch {name}: model attached", code, 0)
    code, _ = tool(["-load", project] + keywords + ["-save", saved, "-quit"], veldmark)
    expect(f"batch {name}: exit", code, 0)
    return folder, saved


def batch_model(folder, saved, index):
    ply = os.path.join(folder, f"model{index}.ply")
    code, text = tool(["model-doc", "ply", saved, "0", str(index), ply])
    if code != 0 or not os.path.exists(ply):
        failures.append(f"{folder}: no model {index}")
        return None, None
    return read_ply(ply), text.split()


def triangle_ids(model_obj, xyz, faces, tag):
    table = {np.round(model_obj.WORLD[g].astype(np.float64), 4).tobytes(): g for g in range(len(model_obj.WORLD))}
    out = []
    for t in faces:
        ids = [table.get(np.round(xyz[int(x)].astype(np.float64), 4).tobytes()) for x in t]
        if None in ids:
            failures.append(f"{tag}: a vertex is no input vertex")
            return None
        out.append(tuple(sorted(ids)))
    return sorted(out)


longest = 0.0
for t in spheres.F:
    a, b, c = (spheres.POS[x].astype(np.float64) for x in t)
    longest = max(longest, np.linalg.norm(a - b), np.linalg.norm(a - c), np.linalg.norm(b - c))
limit = 0.97 * longest


def squared(a, b):
    dd = (spheres.POS[a] - spheres.POS[b]).astype(np.float32)
    return np.float32(np.float32(dd[0] * dd[0] + dd[1] * dd[1]) + dd[2] * dd[2])


# The OR rule per part (a vertex of a part is selected when one of the
# part's triangles has a longer edge), then the two-vertex rule per part.
kept_long = []
for p in spheres.parts:
    flags = set()
    for t in p["global_tris"]:
        if any(float(squared(t[e], t[(e + 1) % 3])) > limit * limit for e in range(3)):
            flags.update(t)
    kept_long += [tuple(sorted(t)) for t in p["global_tris"] if sum(1 for x in t if x in flags) < 2]
folder, saved = batch_run("long", model, puts, ["-selectMaximalComponent", "-modelSelectLargeTrianglesAbs",
                                                repr(float(limit)), "-modelRemoveSelectedTriangles"])
got, words = batch_model(folder, saved, 1)
if got is not None:
    want = sorted(kept_long)
    expect("batch long triangles: removed exactly the selected ones", triangle_ids(spheres, *got, "long"), want)
    expect("batch long triangles: some were removed", len(want) < len(spheres.F), True)
    expect("batch long triangles: clean mark", words[-1] if words else None, "1")

folder, saved = batch_run("largest", model, puts, ["-selectMaximalComponent", "-modelSelectMaximalConnectedComponent",
                                                   "-modelInvertSelection", "-modelRemoveSelectedTriangles"])
got, _ = batch_model(folder, saved, 1)
if got is not None:
    want = sorted(tuple(sorted(int(x) for x in t)) for t in spheres.F if max(t) < 642)
    expect("batch largest: exactly the big sphere is left", triangle_ids(spheres, *got, "largest"), want)

# An inverted selection is a view over the current one; a later selection
# keyword adds to it (a union computed on the view), and the removal reads
# the view's rows.
folder, saved = batch_run("invert-add", model, puts, ["-selectMaximalComponent",
                                                      "-modelSelectMaximalConnectedComponent", "-modelInvertSelection",
                                                      "-modelSelectMarginalTriangles", "-modelRemoveSelectedTriangles"])
got, _ = batch_model(folder, saved, 1)
if got is not None:
    big = set(tuple(sorted(int(x) for x in t)) for t in spheres.F if max(t) < 642)
    kept = triangle_ids(spheres, *got, "invert-add")
    expect("batch invert then add: only big-sphere triangles are left", kept is not None and set(kept) <= big, True)
    expect("batch invert then add: some are left", bool(kept), True)

folder, saved = batch_run("smooth", model, puts, ["-selectMaximalComponent", "-smooth", "-set", "smoothIterations=-1",
                                                  "-smooth"])
first, _ = batch_model(folder, saved, 1)
second, _ = batch_model(folder, saved, 2)
if first is not None and second is not None:
    xyz, faces = first
    centre = (np.array((0.6, 0.6, 0.6)) @ R) + np.array(ORIGIN)
    big_ids = [g for g in range(642)]
    r_before = np.linalg.norm(spheres.WORLD[big_ids].astype(np.float64) - centre, axis=1)
    r_after = np.linalg.norm(xyz.astype(np.float64) - centre, axis=1)
    on_big = r_after < 1.5
    expect("batch smooth: the first model is smoother (radius spread falls)",
           float(np.std(r_after[on_big])) < 0.8 * float(np.std(r_before)), True)
    counts = edge_counts(welded(xyz, faces))
    expect("batch smooth: the first model is closed", sum(1 for c in counts.values() if c != 2), 0)
    xyz2, faces2 = second
    expect("batch smooth: the second model moves no vertex",
           sorted(r.tobytes() for r in xyz2) == sorted(r.tobytes() for r in xyz), True)

if failures:
    for f in failures:
        print("FAIL:", f)
    sys.exit(1)
print("model region operations with a selection: all checks passed")
