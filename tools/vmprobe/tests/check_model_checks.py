#!/usr/bin/env python3
"""Outside check of `vmprobe model-op topology|integrity` and `vmprobe
point-sample`.

An icosphere of 5,120 triangles is cut here into 8 parts by the octant of
each triangle's centroid, written as stored blocks with struct, zlib and
numpy, and given defects: a hole inside one part, a hole where three parts
meet, two triangles of one vertex that touch only there (two loops at one
vertex), a fin on an interior edge, an isolated shared vertex and a repeated
key on two interior vertices. The part counts, the defects of the parts
joined by their shared keys and the holes (open-edge components with
networkx) are computed here and compared with the probe; so are the counts
of unreadable records, the shading of a repaired part from its summed unit
triangle normals, the repaired part tree, the sampled indices, positions,
colours and components of the point sample (a union-find here) and the
refusal of damaged sample blocks.
Usage: check_model_checks.py VMPROBE WORK_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
from collections import Counter, defaultdict

import numpy as np

from icosphere_model import icosphere

try:
    import networkx as nx
except ImportError:
    print("networkx is missing; skipped")
    sys.exit(77)

from model_blocks import read_zlib_arrays
from octant_parts_model import COLOURS, octant_of_triangles, write_parts_model

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
TIMEOUT = 240
ORIGIN = (0.25, -0.5, 1.0)


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def run(args, env=None):
    try:
        done = subprocess.run([probe] + args, capture_output=True, timeout=TIMEOUT, env=env)
    except subprocess.TimeoutExpired:
        failures.append(f"{args[:2]}: hung")
        return None, ""
    if done.returncode < 0:
        failures.append(f"{args[:2]}: crashed ({done.returncode})")
    return done.returncode, done.stdout.decode("utf-8")


def lines(text, word):
    return [line.split() for line in text.splitlines() if line.startswith(word + " ")]


V, F = icosphere(4)
POS = V.astype(np.float32)
TRI_PART = octant_of_triangles(POS, F)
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


def inside(g, part, rings=2):
    near = {g}
    for _ in range(rings):
        near |= {y for x in near for y in adjacent[x]}
    return all(parts_of(vertex_tris[y]) == {part} for y in near)


used = set()


def claim(vs):
    near = set(vs)
    for _ in range(3):
        near |= {y for x in near for y in adjacent[x]}
    if near & used:
        return False
    used.update(near)
    return True


removed = set()
g_inside = next(g for g in range(len(V)) if inside(g, 6) and len(vertex_tris[g]) == 6 and claim([g]))
removed |= set(vertex_tris[g_inside])
g_three = next(g for g in range(len(V)) if len(parts_of(vertex_tris[g])) >= 3 and claim([g]))
removed |= set(vertex_tris[g_three])
for g in range(len(V)):
    ts = vertex_tris[g]
    if len(ts) != 6 or not inside(g, 5):
        continue
    pair = next((b for b in ts[1:] if len(set(F[ts[0]]) & set(F[b])) == 1), None)
    if pair is not None and claim([g]):
        removed |= {ts[0], pair}
        g_touch = g
        break
# The fin: an interior edge of part 0 gets a third triangle with a new vertex.
fin_edge = next((a, b) for a in range(len(V)) for b in sorted(adjacent[a])
                if a < b and inside(a, 0) and inside(b, 0) and claim([a, b]))
# Two interior vertices of part 3 far apart; the second takes the first's key.
rep = [g for g in range(len(V)) if inside(g, 3, 3)]
rep_a = rep[0]
rep_b = next(g for g in rep if np.linalg.norm(POS[g] - POS[rep_a]) > 0.3 and claim([g]))
FIN_KEY = len(V)
keep = [k for k in range(len(F)) if k not in removed]


def build_parts():
    tris_of = defaultdict(list)
    for k in keep:
        tris_of[int(TRI_PART[k])].append(list(int(x) for x in F[k]))
    tris_of[0].append([fin_edge[0], fin_edge[1], FIN_KEY])
    holders = defaultdict(set)
    for p, ts in tris_of.items():
        for t in ts:
            for x in t:
                holders[x].add(p)
    parts = []
    for p in range(8):
        usedv = sorted({x for t in tris_of[p] for x in t})
        owned = [g for g in usedv if len(holders[g]) == 1]
        shared = [g for g in usedv if len(holders[g]) > 1]
        if p == 1:  # an isolated shared copy of a vertex of part 2
            shared.append(next(g for g in sorted(holders) if holders[g] == {2}))
        order = owned + shared
        local = {g: i for i, g in enumerate(order)}
        keys = list(order)
        if p == 3:
            keys[local[rep_b]] = rep_a
        parts.append(dict(order=order, keys=keys, n_owned=len(owned), n_shared=len(shared),
                          tris=[[local[x] for x in t] for t in tris_of[p]],
                          sign=[(p >> c) & 1 for c in range(3)]))
    return parts


def position(g):
    if g == FIN_KEY:
        a, b = fin_edge
        return (POS[a] + POS[b]) * 0.5 * 1.2
    return POS[g]


def colour(g):
    x, y, z = (float(v) for v in position(g))
    return np.array([127.5 * (x + 1), 127.5 * (y + 1), 127.5 * (z + 1), 255], np.float32)


def write_model(folder, parts, damage=None):
    return write_parts_model(folder, parts, position, colour, ORIGIN, damage)


def fan_groups(tris, v, edge_count):
    """Triangles at v joined through their manifold edges at v."""
    graph = nx.Graph()
    at = [t for t in tris if v in t]
    graph.add_nodes_from(range(len(at)))
    for i in range(len(at)):
        for j in range(i + 1, len(at)):
            for w in set(at[i]) & set(at[j]) - {v}:
                if edge_count[frozenset((v, w))] == 2:
                    graph.add_edge(i, j)
    return nx.number_connected_components(graph)


def defects(vertices, owned, tris, keys):
    """(nme, nmv, keys, isolated) of one mesh: vertices are ids, `owned` those
    whose fans are tested, keys the key of each vertex."""
    edge_count = Counter(frozenset(e) for t in tris for e in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])))
    nme = any(c > 2 for c in edge_count.values())
    nmv = any(fan_groups(tris, v, edge_count) > 1 for v in owned if any(v in t for t in tris))
    dup = len(set(keys)) != len(keys)
    iso = bool(set(vertices) - {x for t in tris for x in t})
    return int(nme), int(nmv), int(dup), int(iso)


parts = build_parts()
folder = os.path.join(work, "sphere")
model, puts = write_model(folder, parts)
cache = os.path.join(work, "cache")

# --- Topology from the parts. ---
per_part = [defects(range(len(p["order"])), range(p["n_owned"]), p["tris"], p["keys"]) for p in parts]
counts = [sum(d[k] for d in per_part) for k in range(4)]
# Joined: shared vertices merged by key, owned ones stay their own.
jid = {}
jtris, jkeys = [], []
for i, p in enumerate(parts):
    ids = []
    for j, k in enumerate(p["keys"]):
        ident = ("s", k) if j >= p["n_owned"] else ("o", i, j)
        if ident not in jid:
            jid[ident] = len(jid)
            jkeys.append(k)
        ids.append(jid[ident])
    jtris += [[ids[x] for x in t] for t in p["tris"]]
joined = defects(range(len(jid)), range(len(jid)), jtris, jkeys)
# Holes: edges by key with one triangle in the whole model, joined into
# components; each component's size is its count of distinct keys.
kedges = Counter()
for p in parts:
    for t in p["tris"]:
        ks = [p["keys"][x] for x in t]
        for a, b in ((ks[0], ks[1]), (ks[1], ks[2]), (ks[2], ks[0])):
            kedges[frozenset((a, b))] += 1
open_graph = nx.Graph([tuple(e) for e, c in kedges.items() if c == 1])
hole_sizes = [len(c) for c in nx.connected_components(open_graph)]
expect("holes found here", len(hole_sizes), 4)

code, text = run(["model-op", "topology", model, cache] + puts)
expect("topology exit", code, 0)
got = lines(text, "topology")
wanted = ["topology", "nme", str(counts[0]), "nmv", str(counts[1]), "keys", str(counts[2]), "isolated",
          str(counts[3]), "merged", "1", "cnme", str(joined[0]), "cnmv", str(joined[1]), "ckeys", str(joined[2]),
          "cisolated", str(joined[3]), "holes", str(len(hole_sizes)), "largest", str(max(hole_sizes))]
expect("topology", got[0] if got else None, wanted)
expect("part counts nonzero", all(c > 0 for c in counts), True)
# A small machine: the parts do not all stay loaded, the contains values
# repeat the part counts.
env = dict(os.environ, VELDMARK_PHYSICAL_MEMORY=str(600 * 1000))
code, text = run(["model-op", "topology", model, os.path.join(work, "cache_small")] + puts, env)
expect("small topology exit", code, 0)
got = lines(text, "topology")
small = wanted[:]
for at, k in ((10, None), (12, 0), (14, 1), (16, 2), (18, 3)):
    small[at] = "0" if k is None else str(int(counts[k] > 0))
expect("small topology", got[0] if got else None, small)

# --- Integrity: part 3's mesh and part 5's colours cut short. ---
dfolder = os.path.join(work, "damaged")
dmodel, dputs = write_model(dfolder, parts, {3: "mesh", 5: "colours"})
dcache = os.path.join(work, "dcache")
out = os.path.join(work, "repaired.dhm")
code, text = run(["model-op", "integrity", dmodel, dcache] + dputs + ["--repair", "--commit", out])
expect("integrity exit", code, 0)
expect("integrity", lines(text, "integrity"), [["integrity", "geometry", "1", "colours", "1", "texture", "0"]])
expect("repaired parts", [w[2] for w in lines(text, "model")], ["7"])
entries = [(int(w[1]), w[2], w[4]) for w in lines(text, "entry")]
if os.path.exists(out):
    code, dump = run(["model-store", "dump", out, dcache])
    expect("dump exit", code, 0)
    indices = {int(w[w.index("index") + 1]) for w in lines(dump, "part")}
    expect("repaired part indices", indices, {0, 1, 2, 4, 5, 6, 7})
    leaves = {~int(w[k]) for w in lines(dump, "node") for k in (7, 9) if int(w[k]) < 0}
    expect("leaves name parts", leaves <= indices and len(leaves) == 7, True)
    # Part 5's colours: base 20 and 200 (n.z)^2 of the summed unit normals.
    p = parts[5]
    pos = np.array([position(x) for x in p["order"]], np.float64)
    normals = np.zeros_like(pos)
    for t in p["tris"]:
        a, b, c = pos[t[0]], pos[t[1]], pos[t[2]]
        n = np.cross(b - a, c - a)
        normals[t] += n / np.linalg.norm(n)
    normals /= np.maximum(np.linalg.norm(normals, axis=1, keepdims=True), 1e-30)
    want = 20 + 200 * np.clip(normals[:, 2], 0, 1) ** 2
    colour_files = [path for code_, gid, path in entries if code_ == COLOURS]
    found = False
    for path in colour_files:
        body = open(path, "rb").read()
        cols = np.frombuffer(read_zlib_arrays(body[struct.calcsize("<4sI3d"):], [16])[0], np.float32).reshape(-1, 4)
        if len(cols) == len(pos) and np.all(np.abs(cols[:, 0] - want) <= 0.5):
            found = True
    expect("part 5 shaded", found, True)
else:
    failures.append("no repaired model written")

# --- Point sample with R = V / 3.5. ---
total = sum(len(p["order"]) for p in parts)
R = int(total / 3.5)
step = max(1.0, total / R)
drm = os.path.join(work, "sample.drm")
code, text = run(["point-sample", model, cache] + puts + ["--max", str(R), "--write", drm])
expect("sample exit", code, 0)
want_idx = []
for p in parts:
    n, s, idx = len(p["order"]), 0.0, []
    while s < n - 1:
        idx.append(int(s))
        s += step
    want_idx.append(idx)
first = np.cumsum([0] + [len(x) for x in want_idx])
expect("sample parts", [w[1:] for w in lines(text, "part")],
       [[str(i), "first", str(first[i]), "count", str(len(want_idx[i]))] for i in range(8)])


def read_drm(data):
    tag, version = struct.unpack_from("<4sI", data, 0)
    stp, rmax, n = struct.unpack_from("<dII", data, 8)
    at = 40
    arrays = []
    for item in (8, 4, 24, 4, 4, 4):
        cnt = struct.unpack_from("<Q", data, at)[0]
        at += 8
        arrays.append(data[at:at + cnt * item])
        at += cnt * item
    return tag, version, stp, rmax, n, arrays, at


if os.path.exists(drm):
    data = open(drm, "rb").read()
    tag, version, stp, rmax, n, arrays, end = read_drm(data)
    expect("drm tag version", (tag, version, end), (b"DRM\0", 5, len(data)))
    expect("drm step", (stp, rmax, n), (step, R, int(first[-1])))
    ranges = np.frombuffer(arrays[0], "<u4").reshape(-1, 2)
    cols = np.frombuffer(arrays[1], "<u4")
    posn = np.frombuffer(arrays[2], "<f8").reshape(-1, 3)
    vidx = np.frombuffer(arrays[3], "<u4")
    comp = np.frombuffer(arrays[4], "<u4")
    sizes = np.frombuffer(arrays[5], "<u4")
    expect("drm equal arrays", [len(cols), len(posn), len(vidx), len(comp)], [n] * 4)
    expect("drm ranges", ranges.tolist(), [[int(first[i]), len(want_idx[i])] for i in range(8)])
    expect("drm indices", vidx.tolist(), [v for x in want_idx for v in x])
    my_sizes, my_comp, offset = [], [], 0
    for i, p in enumerate(parts):
        # Triangles joined through shared edges; numbered in first reach.
        graph = nx.Graph()
        graph.add_nodes_from(range(len(p["tris"])))
        by_edge = defaultdict(list)
        for k, t in enumerate(p["tris"]):
            for e in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])):
                by_edge[frozenset(e)].append(k)
        for ts in by_edge.values():
            graph.add_edges_from((ts[0], b) for b in ts[1:])
        number, vcomp = {}, {}
        comp_of = {k: min(c) for c in nx.connected_components(graph) for k in c}
        for k, t in enumerate(p["tris"]):
            root = comp_of[k]
            if root not in number:
                number[root] = len(number)
                my_sizes.append(0)
            my_sizes[offset + number[root]] += 1
            for x in t:
                vcomp.setdefault(x, number[root])
        for v in want_idx[i]:
            my_comp.append(vcomp[v] + offset if v in vcomp else 0xFFFFFFFF)
        offset += len(number)
        for k, v in enumerate(want_idx[i]):
            j = int(first[i]) + k
            want_pos = np.array(ORIGIN) + np.asarray(position(p["order"][v]), np.float32).astype(np.float64)
            if not np.array_equal(posn[j], want_pos):
                failures.append(f"position of sample {j}: {posn[j]} != {want_pos}")
                break
            c = colour(p["order"][v])
            got_c = [(int(cols[j]) >> s) & 255 for s in (16, 8, 0)]
            if any(abs(got_c[q] - c[q]) > 1 for q in range(3)) or int(cols[j]) >> 24 != 255:
                failures.append(f"colour of sample {j}: {hex(int(cols[j]))} for {c}")
                break
    expect("drm component sizes", sizes.tolist(), my_sizes)
    expect("drm component ids", comp.tolist(), my_comp)
    got_step = lines(text, "step")
    expect("sample step line", got_step and (float(got_step[0][1]), int(got_step[0][3]), int(got_step[0][5])),
           (step, n, len(my_sizes)))

    # Volumes: mode 1 then mode 3 over the same box leaves no flag.
    vol = os.path.join(work, "volumes.txt")
    box = "0 0 0 1  0.5 0 0 0  0 0.5 0 0  0 0 0.5 0"
    open(vol, "w").write(f"{box} 1\n{box} 3\n")
    code, text = run(["point-sample", model, cache] + puts + ["--max", str(R), "--volumes", vol])
    expect("volumes 1 then 3", lines(text, "flagged"), [["flagged", "0"]])
    open(vol, "w").write(f"{box} 1\n")
    code, text = run(["point-sample", model, cache] + puts + ["--max", str(R), "--volumes", vol])
    p_in = np.all(((posn - 0) / 0.5 >= -1) & ((posn - 0) / 0.5 < 1), axis=1).sum()
    expect("volume 1", lines(text, "flagged"), [["flagged", str(int(p_in))]])

    # Damaged blocks are refused without a crash.
    bad = {
        "version 4": data[:4] + struct.pack("<I", 4) + data[8:],
        "truncated": data[:len(data) // 2],
        "range past the samples": data[:48 + 7 * 8 + 4] + struct.pack("<I", 10 ** 6) + data[48 + 7 * 8 + 8:],
        "component past the sizes": None,
    }
    comp_at = 48 + 64 + 8 + 4 * n + 8 + 24 * n + 8 + 4 * n + 8
    bad["component past the sizes"] = data[:comp_at] + struct.pack("<I", len(sizes) + 5) + data[comp_at + 4:]
    for name, block in bad.items():
        path = os.path.join(work, "bad.drm")
        open(path, "wb").write(block)
        code, text = run(["point-sample", model, cache] + puts + ["--read", path])
        expect(f"{name} refused", code, 1)
        expect(f"{name} result", bool(lines(text, "result")) and lines(text, "result")[0][1] != "0x00000000", True)
    code, again = run(["point-sample", model, cache] + puts + ["--read", drm])
    expect("read back", (code, lines(again, "part")), (0, [["part", str(i), "first", str(first[i]), "count",
                                                            str(len(want_idx[i]))] for i in range(8)]))

# --- Bad input: a truncated model block. ---
cut = os.path.join(work, "cut.dhm")
open(cut, "wb").write(open(model, "rb").read()[:300])
for args in (["model-op", "topology", cut, os.path.join(work, "c2")] + puts,
             ["point-sample", cut, os.path.join(work, "c3")] + puts + ["--max", "10"]):
    code, _ = run(args)
    expect(f"{args[0]} truncated model exits non-zero", code not in (0, None), True)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(" ".join(wanted))
print(" ".join(small))
print("model checks: all outside checks passed")
