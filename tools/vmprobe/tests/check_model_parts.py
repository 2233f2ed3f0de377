#!/usr/bin/env python3
"""Outside check of `vmprobe model-parts`.

An icosphere of 642 vertices is cut here into 8 parts by the octant of each
triangle's centroid (seam vertices shared with equal keys, the others
owned; part 0 with 3 extra vertices and one extra triangle; colours and a
camera list in every part) and four holes are punched: one inside a part,
one around a seam vertex, one where two loops touch at an owned vertex and
one beside a seam vertex whose fan in one part then splits in two. The
parts are written as stored blocks with struct, zlib and numpy. The holes,
part groups, part pairs, topology flags, the joined mesh and a committed
copy are computed here independently and compared with the probe's.
Usage: check_model_parts.py VMPROBE WORK_DIR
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
from model_blocks import (HEADER, INFO, braced, dhm_block, hct_block, ptt_block, read_zlib_arrays,
                          zlib_arrays)

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
TIMEOUT = 120
CAMERA = 3


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def run(args):
    try:
        done = subprocess.run([probe, "model-parts"] + args, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode("utf-8")


# --- The sphere. ---

V, F = icosphere(3)
assert len(V) == 642
centroids = V[F].mean(axis=1)
# Outward orientation.
assert all(np.dot(np.cross(V[b] - V[a], V[c] - V[a]), centroids[k]) > 0 for k, (a, b, c) in enumerate(F))
TRI_PART = ((centroids[:, 0] > 0).astype(int) | ((centroids[:, 1] > 0).astype(int) << 1)
            | ((centroids[:, 2] > 0).astype(int) << 2))

vertex_tris = defaultdict(list)
for k, tri in enumerate(F):
    for x in tri:
        vertex_tris[int(x)].append(k)


def parts_of(tris):
    return {int(TRI_PART[k]) for k in tris}


def colour(g):
    return np.array([g % 251, (g * 7) % 253, (g * 13) % 241, 255], np.float32)


# --- Holes, chosen here so that no two come near each other. ---

def ring(verts):
    out = set(verts)
    for x in verts:
        for k in vertex_tris[x]:
            out |= {int(y) for y in F[k]}
    return out


taken = set()


def take(tris):
    verts = {int(x) for k in tris for x in F[k]}
    if ring(ring(verts)) & taken:
        return False
    taken.update(verts)
    return True


def shares_edge(a, b):
    return len(set(F[a]) & set(F[b])) == 2


holes = []
# 1: one triangle of owned vertices inside part 6.
for k in range(len(F)):
    if TRI_PART[k] == 6 and all(len(parts_of(vertex_tris[int(x)])) == 1 for x in F[k]) and take([k]):
        holes.append(("inside", [k]))
        break
# 2: every triangle around a seam vertex of two parts touching part 1.
for g in range(len(V)):
    ps = parts_of(vertex_tris[g])
    if len(ps) == 2 and 1 in ps and take(vertex_tris[g]):
        holes.append(("seam", list(vertex_tris[g])))
        break
# 3: two triangles of an owned vertex of part 4 that share only that vertex.
for g in range(len(V)):
    ts = vertex_tris[g]
    if parts_of(ts) != {4} or len(ts) != 6 or any(len(parts_of(vertex_tris[int(x)])) != 1 for k in ts for x in F[k]):
        continue
    pair = next((b for b in ts[1:] if not shares_edge(ts[0], b)), None)
    if pair is not None and take([ts[0], pair]):
        holes.append(("touch", [ts[0], pair]))
        touch_vertex = g
        break
# 4: beside a seam vertex of part 2: a triangle of it whose two edges at the
# vertex both lead to further triangles of part 2.
for g in range(len(V)):
    ts = vertex_tris[g]
    if len(parts_of(ts)) < 2 or 2 not in parts_of(ts):
        continue
    mine = [k for k in ts if TRI_PART[k] == 2]
    middle = [k for k in mine if sum(shares_edge(k, o) for o in mine if o != k) == 2]
    if len(mine) >= 3 and middle and take([middle[0]]):
        holes.append(("split", [middle[0]]))
        break
assert [h[0] for h in holes] == ["inside", "seam", "touch", "split"], holes
REMOVED = {k for _, ts in holes for k in ts}


# --- Parts. ---

def build_parts(removed, fin=False):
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
        keys = [(1, g) for g in owned + shared]
        pos = [V[g] for g in owned + shared]
        local = {g: i for i, g in enumerate(owned + shared)}
        tris = [[local[int(x)] for x in F[k]] for k in tris_of[p]]
        n_owned, n_shared = len(owned), len(shared)
        cols = [colour(g) for g in owned + shared]
        extra_pos, extra_keys, other = [], [], []
        if p == 0:
            base = len(pos)
            extra_pos = [V[owned[0]] * 1.05, V[owned[1]] * 1.05, V[owned[2]] * 1.05]
            extra_keys = [(2, 0), (2, 1), (2, 2)]
            other = [[base, base + 1, base + 2]]
        if fin and p == 2:
            # A fin on an owned edge whose new vertex repeats an owned key,
            # and a shared vertex no triangle uses.
            a, b = next((t[0], t[1]) for t in tris if t[0] < n_owned and t[1] < n_owned)
            apex = (pos[a] + pos[b]) / 2 * 1.2
            pos.insert(n_owned, apex)
            keys.insert(n_owned, keys[n_owned - 1])
            cols.insert(n_owned, colour(0))
            tris = [[x + (x >= n_owned) for x in t] for t in tris]
            tris.append([b, a, n_owned])
            n_owned += 1
            pos.append(V[0] * 0.5)
            keys.append((1, 100000))
            cols.append(colour(1))
            n_shared += 1
        sign = [(p >> c) & 1 for c in range(3)]
        origin = tuple(0.5 if s else -0.5 for s in sign)
        allpos = np.array(pos + extra_pos, float)
        seen = [i for i in range(n_owned + n_shared) if pos[i][2] > 0.3]
        parts.append(dict(
            n_owned=n_owned, n_shared=n_shared, origin=origin, pos=allpos, keys=keys + extra_keys,
            tris=tris, other=other, cols=cols + [colour(7)] * len(extra_pos), seen=seen, sign=sign))
    return parts


def write_model(folder, parts, understate=None, truncate=None):
    os.makedirs(folder, exist_ok=True)
    puts, records = [], []
    for i, p in enumerate(parts):
        g = uuid.uuid4()
        n = len(p["pos"])
        pos = np.zeros((n, 4), np.float32)
        pos[:, :3] = p["pos"] - np.array(p["origin"])
        pos[:, 3] = 1
        rec = np.zeros(n, dtype=[("a", "<u4"), ("b", "<u4"), ("v", "<i4")])
        rec["a"] = [k[0] for k in p["keys"]]
        rec["b"] = [k[1] for k in p["keys"]]
        tri = np.array(p["tris"] + p["other"], np.uint32).reshape(-1, 3)
        idx = np.array(p["seen"], np.uint32)
        cam = np.array([[CAMERA, 0, 0, len(idx)]] if len(idx) else [], np.uint32).reshape(-1, 4)
        head = struct.pack("<4sIIIII3d", b"TGS\0", 3, len(p["tris"]), p["n_owned"], p["n_shared"], 0, *p["origin"])
        block = head + zlib_arrays([(16, pos.tobytes()), (12, tri.tobytes()), (12, rec.tobytes()),
                                    (16, cam.tobytes()), (4, idx.tobytes())])
        if truncate == i:
            block = block[:len(block) // 2]
        path = os.path.join(folder, f"mesh{i}.tgs")
        open(path, "wb").write(block)
        puts += ["--put", "12291", braced(g), "0", path]
        path = os.path.join(folder, f"col{i}.hct")
        open(path, "wb").write(hct_block(np.array(p["cols"], np.float32), p["origin"], 4))
        puts += ["--put", "12293", braced(g), "0", path]
        nv = p["n_owned"] + p["n_shared"]
        lo = [-1.1 if s == 0 else 0.0 for s in p["sign"]] + [1.0]
        hi = [0.0 if s == 0 else 1.1 for s in p["sign"]] + [1.0]
        ntri = len(p["tris"]) - (5 if understate == i else 0)
        records.append(dict(
            guid=g, mesh=1, tex=0, col=1, tri=ntri, slack=len(p["other"]), vtx=nv, bnd=p["n_shared"],
            vslack=n - nv, mb=40 * n + 12 * len(tri) + 4 * len(idx) + 100, cb=16 * n, tb=0,
            boxmin=lo, boxmax=hi, bmin=list(p["pos"].min(axis=0)) + [1.0], bmax=list(p["pos"].max(axis=0)) + [1.0],
            origin=p["origin"], index=i + 1))
    # Split z, then y, then x; leaves name part indices.
    nodes = [(2, 0.0, 1, 2), (1, 0.0, 3, 4), (1, 0.0, 5, 6)]
    for z in range(2):
        for y in range(2):
            part = z * 4 + y * 2
            nodes.append((0, 0.0, ~(part + 1), ~(part + 2)))
    calc = struct.pack("<10d", *[0.5 * k for k in range(10)]) + bytes(112)
    h = dict(component=uuid.uuid4().bytes_le, q=2, dq=3, down=4, id=uuid.uuid4().bytes_le, count=8, normal=1,
             hasregion=1, centre=(0.0, 0.0, 0.0), axes=(1, 0, 0, 0, 1, 0, 0, 0, 1), half=(1.1, 1.1, 1.1),
             tex=0, col=8, tt=sum(r["tri"] for r in records), tv=sum(r["vtx"] for r in records),
             transform=[0.25 * k for k in range(13)], root=0, calc=calc)
    path = os.path.join(folder, "model.dhm")
    open(path, "wb").write(dhm_block(14, h, nodes, ptt_block(0, 0, []), records, 5))
    return path, puts


# --- Expected findings. ---

def expected(parts, skip=()):
    edges = Counter()
    for i, p in enumerate(parts):
        if i in skip:
            continue
        for t in p["tris"]:
            gk = [p["keys"][x][1] for x in t]
            for a, b in ((gk[0], gk[1]), (gk[1], gk[2]), (gk[2], gk[0])):
                edges[(min(a, b), max(a, b))] += 1
    hole_edges = [e for e, c in edges.items() if c == 1]
    parent = {}

    def root(x):
        while parent.setdefault(x, x) != x:
            x = parent[x]
        return x
    for a, b in hole_edges:
        parent[root(a)] = root(b)
    comps = defaultdict(set)
    for a, b in hole_edges:
        comps[root(a)] |= {a, b}
    holders = defaultdict(set)
    for i, p in enumerate(parts):
        if i in skip:
            continue
        for key in p["keys"][:p["n_owned"] + p["n_shared"]]:
            holders[key].add(i)
    hole_list = sorted((len(c), tuple(sorted(set().union(*(holders[(1, g)] for g in c))))) for c in comps.values())
    sets = [frozenset(ps) for _, ps in hole_list]
    groups = sorted({tuple(sorted(s)) for s in sets if not any(s < o for o in sets)})
    pairs = sorted({(a, b) for hs in holders.values() for a in hs for b in hs if a < b})
    return hole_list, groups, pairs, edges


def parse(text):
    out = dict(pairs=[], holes=[], groups=[], topology={}, entries=[], repairs={})
    for line in text.splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] in ("result", "join"):
            out[w[0]] = w[1]
        elif w[0] == "parts":
            out["parts"] = (int(w[1]), int(w[3]))
        elif w[0] == "pair":
            out["pairs"].append((int(w[1]), int(w[2])))
        elif w[0] == "hole":
            out["holes"].append((int(w[1]), tuple(int(x) for x in w[3:])))
        elif w[0] == "group":
            out["groups"].append(tuple(int(x) for x in w[1:]))
        elif w[0] == "topology":
            out["topology"][w[1]] = tuple(int(w[k]) for k in (3, 5, 7, 9))
        elif w[0] == "joined":
            out["joined"] = (int(w[1]), int(w[2]))
        elif w[0] == "repair":
            out["repairs"][(int(w[1]), int(w[2]))] = tuple(int(x) for x in w[4:])
        elif w[0] == "flagged":
            out["flagged"] = [int(x) for x in w[1:]]
        elif w[0] == "keyspace":
            out["keyspace"] = int(w[1])
        elif w[0] == "entry":
            out["entries"].append((int(w[1]), w[2], w[4]))
    out["holes"].sort()
    out["groups"] = sorted(out["groups"])
    out["pairs"] = sorted(out["pairs"])
    return out


def check_sets(tag, got, parts, skip=()):
    hole_list, groups, pairs, _ = expected(parts, skip)
    expect(f"{tag} result", got.get("result"), "0x00000000")
    expect(f"{tag} holes", got["holes"], hole_list)
    expect(f"{tag} groups", got["groups"], groups)
    expect(f"{tag} pairs", got["pairs"], pairs)


def check_join(prefix, parts):
    hole_list, _, _, edges = expected(parts)
    keys = sorted({k for p in parts for k in p["keys"][:p["n_owned"] + p["n_shared"]]})
    own = sum(len(p["tris"]) for p in parts)
    pos = np.fromfile(prefix + ".pos", np.float32).reshape(-1, 4)
    key = np.fromfile(prefix + ".key", np.uint32).reshape(-1, 3)
    tri = np.fromfile(prefix + ".tri", np.uint32).reshape(-1, 3)
    col = np.fromfile(prefix + ".col", np.float32).reshape(-1, 4)
    cam = np.fromfile(prefix + ".cam", np.uint32).reshape(-1, 4)
    idx = np.fromfile(prefix + ".idx", np.uint32)
    expect("joined vertex slots", len(pos), len(keys))
    expect("joined triangle slots", len(tri), own)
    expect("joined keys", sorted((int(a), int(b)) for a, b, _ in key), keys)
    if len(pos) != len(keys) or len(tri) != own or len(col) != len(keys):
        failures.append(f"joined sizes: pos {len(pos)} tri {len(tri)} col {len(col)}")
        return
    g = key[:, 1].astype(np.int64)

    def canon(t):
        k = min(range(3), key=lambda j: t[j])
        return tuple(t[k:] + t[:k])
    got_tris = Counter(canon([int(g[x]) for x in t]) for t in tri)
    want_tris = Counter(canon([p["keys"][x][1] for x in t]) for p in parts for t in p["tris"])
    expect("joined triangles", got_tris == want_tris, True)
    offset = np.median(V[g] - pos[:, :3], axis=0)
    err = np.abs(pos[:, :3] + offset - V[g]).max()
    expect("joined positions within 1e-5", bool(err < 1e-5), True)
    expect("joined colours follow keys", bool(np.array_equal(col, np.array([colour(int(x)) for x in g]))), True)
    got_edges = Counter()
    for t in tri:
        for a, b in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])):
            got_edges[(min(g[a], g[b]), max(g[a], g[b]))] += 1
    expect("joined edge counts", sorted(Counter(got_edges.values()).items()),
           sorted(Counter(edges.values()).items()))
    lists = [c for c in cam if c[0] == CAMERA]
    expect("joined camera lists", len(lists), 1)
    if len(lists) == 1:
        _, _, off, cnt = (int(x) for x in lists[0])
        listed = [int(g[x]) for x in idx[off:off + cnt]]
        seen = sorted({p["keys"][x][1] for p in parts for x in p["seen"]})
        expect("joined camera list", sorted(listed), seen)


def read_model_parts(path):
    """Part ids and triangle counts of a model block written by the probe."""
    data = open(path, "rb").read()
    at = 9
    h = HEADER.unpack_from(data, at)
    count = h[5]
    at += HEADER.size + 192
    nodes = struct.unpack_from("<Q", data, at)[0]
    at += 8 + 16 * nodes
    layers = struct.unpack_from("<Q", data, at + 16)[0]
    at += 24 + 8 * layers
    out = []
    for _ in range(count):
        gid = uuid.UUID(bytes_le=data[at:at + 16])
        info = INFO.unpack_from(data, at + 24)
        out.append((braced(gid), info[4], info[5]))
        at += 24 + INFO.size
    return out


# --- Runs. ---

parts = build_parts(REMOVED)
model, puts = write_model(os.path.join(work, "sphere"), parts)
cache = os.path.join(work, "sphere", "cache")
model_bytes = open(model, "rb").read()
out_model = os.path.join(work, "sphere", "out.dhm")
code, text = run([model, cache] + puts + ["--repair", "--join", os.path.join(work, "sphere", "joined"),
                                          "--commit", out_model, "--clear", "5"])
got = parse(text)
expect("sphere exit", code, 0)
expect("sphere parts", got.get("parts"), (8, 0))
check_sets("sphere", got, parts)
expect("sphere joined", got.get("joined"), (len({k for p in parts for k in p["keys"][:p["n_owned"] + p["n_shared"]]}),
                                            sum(len(p["tris"]) for p in parts)))
touch_part = int(TRI_PART[vertex_tris[touch_vertex][0]])
for i in range(8):
    expect(f"sphere topology {i}", got["topology"].get(str(i)), (1, 0, 0, 1 if i == touch_part else 0))
expect("sphere topology joined", got["topology"].get("joined"), (1, 0, 0, 1))
# Only the owned vertex where two loops touch needs repair; the seam vertex
# whose fan splits in part 2 stays one fan through its other parts. Every
# key lies in space 1, so the first free space is 101.
expect("sphere repairs", got["repairs"], {(1, touch_vertex): (touch_part,)})
expect("sphere flagged", got.get("flagged"), [touch_part])
expect("sphere keyspace", got.get("keyspace"), 101)
if code == 0:
    check_join(os.path.join(work, "sphere", "joined"), parts)
# The committed copy: part 5 empty, the others' entries as the sources.
expect("model unchanged", open(model, "rb").read() == model_bytes, True)
if os.path.exists(out_model):
    made = read_model_parts(out_model)
    expect("committed parts", len(made), 8)
    paths = defaultdict(dict)
    for code_, gid, path in got["entries"]:
        paths[gid][code_] = path
    for i, (gid, ntri, slack) in enumerate(made):
        if i == 5:
            expect("cleared part triangles", (ntri, slack), (0, 0))
            mesh = paths[gid].get(12291)
            if mesh:
                body = open(mesh, "rb").read()
                tri = read_zlib_arrays(body[struct.calcsize("<4sIIIII3d"):], [16, 12, 12, 16, 4])[1]
                expect("cleared part mesh triangles", len(tri), 0)
            continue
        for entry, name in ((12291, "mesh"), (12293, "col")):
            source = open(os.path.join(work, "sphere", f"{name}{i}.{'tgs' if entry == 12291 else 'hct'}"), "rb").read()
            path = paths[gid].get(entry)
            expect(f"committed part {i} {name}", path is not None and open(path, "rb").read() == source, True)
else:
    failures.append("no committed model written")

# The budget of one byte gives the same findings.
code, text = run([model, cache] + puts + ["--budget", "1"])
small = parse(text)
for field in ("holes", "groups", "pairs", "topology"):
    expect(f"budget 1 {field}", small[field], got[field] if field != "topology" else
           {k: v for k, v in got["topology"].items() if k != "joined"})

# A truncated part mesh: an empty corrupted part, the holes without it.
model3, puts3 = write_model(os.path.join(work, "corrupt"), parts, truncate=3)
code, text = run([model3, os.path.join(work, "corrupt", "cache")] + puts3)
bad = parse(text)
expect("corrupted exit", code, 0)
expect("corrupted parts", bad.get("parts"), (8, 1))
check_sets("corrupted", bad, parts, skip=(3,))

# A record that understates its triangles makes the join fail.
model1, puts1 = write_model(os.path.join(work, "under"), parts, understate=1)
code, text = run([model1, os.path.join(work, "under", "cache")] + puts1 + ["--join", os.path.join(work, "under", "j")])
expect("understated join", parse(text).get("join"), "0x8000FFFF")
expect("understated exit", code != 0, True)

# Topology faults in part 2 only.
fin_parts = build_parts(REMOVED, fin=True)
model2, puts2 = write_model(os.path.join(work, "fin"), fin_parts)
code, text = run([model2, os.path.join(work, "fin", "cache")] + puts2 + ["--repair"])
fin = parse(text)
expect("fin result", fin.get("result"), "0x00000000")
for i in range(8):
    t = fin["topology"].get(str(i))
    expect(f"fin topology {i}", t[:3] if t else None, (0, 1, 1) if i == 2 else (1, 0, 0))
# The fin's edge has three triangles: its owned endpoints need repair, and
# part 2 is flagged beside the part of the touching loops.
fin_edge = next([fin_parts[2]["keys"][t[0]], fin_parts[2]["keys"][t[1]]] for t in [fin_parts[2]["tris"][-1]])
for key in fin_edge:
    expect(f"fin repair {key}", fin["repairs"].get(tuple(key)), (2,))
expect("fin flagged", fin.get("flagged"), sorted({2, touch_part}))

# A truncated model block is refused without a crash or hang.
for n in (0, 5, 9, 100, len(model_bytes) // 2, len(model_bytes) - 1):
    path = os.path.join(work, f"short{n}.dhm")
    open(path, "wb").write(model_bytes[:n])
    code, _ = run([path, os.path.join(work, "short_cache")] + puts)
    expect(f"truncated model {n} exit", code is not None and 0 < code <= 2, True)

if failures:
    print("\n".join(failures[:80]))
    print(f"{len(failures)} failures")
    sys.exit(1)
print("model-parts checks passed")
