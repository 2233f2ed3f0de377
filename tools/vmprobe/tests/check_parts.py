"""Outside check of `vmprobe region` and `vmprobe part-list`.

1. Partition: eight exact 400 x 300 depth results of a plane (their pieces
   claim more than 700,000 samples, so the depth-sample tree splits) are
   partitioned with the part point limit 20,000. The 'ovsl' block, read here,
   must hold at least two parts whose boxes do not overlap and fill their
   bounds, and a split tree that reaches every part once with the box its
   path gives; every part lists cameras of the scene and blocks. The part
   sample store, read here with the exported cell grids and image entries:
   every record's node box is its 'ovsl' box and its counts are its cell
   grid's; the estimate of every part over 1,000 points is within a factor
   4 of its stored points; per image the chain's first indices run 0, a,
   a + b with one block per part, raw up to 64 points and compressed above;
   the block of (part p, image k) holds exactly the cell-grid points of p
   that reference k, and its bounds are theirs.
2. Seam protocol: an 'ovsl' and an 'slsd' for 16 parts in a 4 x 2 x 2 grid
   with mixed part cell sizes are written here; six seeded scripts with fails
   and cancels come from this script's own model of the part list (parts
   released without their boundary block are never listed, and dropped from
   the lists of the waiters they wake). The probe's output must equal the
   model's line for line, every overlapping pair that both waited must be
   listed exactly once, by the later part, failed parts never, and every
   read must succeed.
3. Bad input: part-list accepts the blocks that region wrote;
   cut and bit-flipped blocks never crash or hang it; a part run past the
   block list and a chain that loops exit non-zero.

usage: check_parts.py VMPROBE WORKDIR"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import depth_samples_support as ds  # noqa: E402

PROBE, WORK = sys.argv[1], sys.argv[2]
W, H = 400, 300
NX, NY = 7, 5
PW, PH = np.float32(W / NX), np.float32(H / NY)
BASE = np.array([1000.0, 2000.0, 50.0])
FAILURES = []


def check(ok, message):
    if not ok:
        FAILURES.append(message)
        print("FAIL:", message)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def run(*args, timeout=120):
    return subprocess.run([PROBE, *args], capture_output=True, text=True, timeout=timeout)


# --- depth results of a plane ----------------------------------------------------

def look_at(centre, target):
    z = target - centre
    z /= np.linalg.norm(z)
    x = np.cross(z, [0.0, 0.0, 1.0])
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    return np.stack([x, y, z], axis=1)


def tile_edges(count, cell, limit):
    return [min(limit, int(f32(f32(float(t)) * cell))) for t in range(count + 1)]


def write_tbdm(path, depth, value):
    """A raster grid of W x H samples (f32 depth, u32 value) in NX x NY tiles."""
    tx, ty = int(f32(f32(W / f32(PW)) + f32(0.1))), int(f32(f32(H / f32(PH)) + f32(0.1)))
    assert (tx, ty) == (NX, NY)
    xs, ys = tile_edges(tx, f32(PW), W), tile_edges(ty, f32(PH), H)
    header = b"TBDM" + struct.pack("<IIIIIIff", 1, 0, W, H, tx, ty, float(PW), float(PH)) + b"\0" * 36
    index, body = b"", b""
    offset = 72 + 16 * tx * ty
    for i in range(tx * ty):
        x0, x1, y0, y1 = xs[i % tx], xs[i % tx + 1], ys[i // tx], ys[i // tx + 1]
        rec = np.zeros((y1 - y0, x1 - x0), dtype=[("d", "<f4"), ("v", "<u4")])
        rec["d"] = depth[y0:y1, x0:x1]
        rec["v"] = value
        raw = np.frombuffer(rec.tobytes(), dtype=np.uint8).reshape(-1, 8)
        packed = zlib.compress(raw.T.copy().tobytes(), 6)
        index += struct.pack("<QII", offset + len(body), (x1 - x0) * (y1 - y0), len(packed))
        body += packed
    with open(path, "wb") as f:
        f.write(header + index + body)


def make_plane_results(results):
    f, cx, cy = 0.9 * W, 0.5 * W, 0.5 * H
    xs, ys = tile_edges(NX, f32(PW), W), tile_edges(NY, f32(PH), H)
    for i in range(8):
        a = 2 * np.pi * i / 8
        centre = BASE + np.array([4 * np.cos(a), 4 * np.sin(a), 12.0 + (i % 3)])
        R = look_at(centre, BASE + np.array([0.5 * np.cos(a), 0.5 * np.sin(a), 0.0]))
        rays = np.array([[1 / f, 0, 0], [0, 1 / f, 0], [-cx / f, -cy / f, 1.0]])
        rows = np.zeros((4, 4))
        for k in range(3):
            rows[k, :3] = R @ rays[k]
        rows[3, 3] = 1.0
        r32 = rows.astype(np.float32).astype(np.float64)
        jj, ii = np.meshgrid(np.arange(W) + 0.5, np.arange(H) + 0.5)
        dz = jj * r32[0, 2] + ii * r32[1, 2] + r32[2, 2]
        depth = ((BASE[2] - centre[2]) / dz).astype(np.float32)  # the plane z = BASE.z
        pieces = np.zeros((NY, NX, 3))
        for ty in range(NY):
            for tx in range(NX):
                block = depth[ys[ty]:ys[ty + 1], xs[tx]:xs[tx + 1]]
                pieces[ty, tx] = (block.min(), block.max(), block.size)
        key = 60 + i
        name = os.path.join(results, "view%02d" % i)
        ds.write_tbth(name + ".tbth", rows, centre, i, key, 1.0, 1.0, float(PW), float(PH), pieces, (0, 0, W, H))
        write_tbdm(name + ".tbdm", depth, (16 << 16) | (30 << 8))


# --- 'ovsl' and 'slsd' ------------------------------------------------------------

def write_ovsl(parts, keys, blocks, splits, root, cell=1.0, origin=(0, 0, 0, 0)):
    b = b"ovsl" + struct.pack("<I", 1) + bytes(8) + struct.pack("<4f", *origin) + struct.pack("<4f", *[cell] * 4)
    b += struct.pack("<i", root) + bytes(12) + struct.pack("<Q", len(parts))
    for p in parts:
        b += struct.pack("<4f4f5I", *p["min"], *p["max"], p["cameras"], p["firstKey"], p["blocks"], p["firstBlock"],
                         p["estimate"]) + bytes(12)
    b += struct.pack("<Q", len(keys)) + b"".join(struct.pack("<I", k) for k in keys)
    b += struct.pack("<Q", len(blocks)) + b"".join(struct.pack("<I", k) for k in blocks)
    b += struct.pack("<Q", len(splits)) + b"".join(struct.pack("<Ifii", *s) for s in splits)
    return b


def read_ovsl(data):
    tag, version = struct.unpack_from("<4sI", data, 0)
    assert tag == b"ovsl" and version == 1
    origin = struct.unpack_from("<4f", data, 16)
    cell = struct.unpack_from("<4f", data, 32)
    root, = struct.unpack_from("<i", data, 48)
    at = 64
    n, = struct.unpack_from("<Q", data, at)
    at += 8
    parts = []
    for i in range(n):
        v = struct.unpack_from("<4f4f5I", data, at)
        parts.append({"min": v[0:4], "max": v[4:8], "cameras": v[8], "firstKey": v[9], "blocks": v[10],
                      "firstBlock": v[11], "estimate": v[12]})
        at += 64
    k, = struct.unpack_from("<Q", data, at)
    keys = list(struct.unpack_from("<%dI" % k, data, at + 8))
    at += 8 + 4 * k
    b, = struct.unpack_from("<Q", data, at)
    blocks = list(struct.unpack_from("<%dI" % b, data, at + 8))
    at += 8 + 4 * b
    s, = struct.unpack_from("<Q", data, at)
    splits = [struct.unpack_from("<Ifii", data, at + 8 + 16 * i) for i in range(s)]
    assert at + 8 + 16 * s == len(data)
    return {"origin": origin, "cell": cell, "root": root, "parts": parts, "keys": keys, "blocks": blocks,
            "splits": splits}


def write_slsd(records, chains=(), blocks=()):
    b = b"slsd" + struct.pack("<IQ", 1, len(records))
    for r in records:
        b += struct.pack("<24f", *r["origin"], *r["cell"], *r["lower"], *r["upper"], *r["min"], *r["max"])
        b += struct.pack("<4I", r["points"], 0, 0, 0)
    b += struct.pack("<Q", len(chains)) + b"".join(struct.pack("<4I", *c) for c in chains)
    b += struct.pack("<Q", len(blocks))
    for (count, first, part, offset, nxt) in blocks:
        b += struct.pack("<8f5I", 0, 0, 0, 0, 1, 1, 1, 1, count, first, part, offset, nxt) + bytes(12)
    return b


def records_for(parts, cells, points):
    return [{"origin": (0, 0, 0, 0), "cell": (c, c, c, c), "lower": p["min"], "upper": p["max"], "min": p["min"],
             "max": p["max"], "points": n} for p, c, n in zip(parts, cells, points)]


# --- the store ----------------------------------------------------------------------

def parse_tbcs(data):
    """A cell-grid block with each point as (x, y, z, size)."""
    grid = ds.parse_tbcs(data)
    grid["points"] = [p[:4] for p in grid["points"]]
    return grid


def read_slsd(data):
    tag, version, n = struct.unpack_from("<4sIQ", data, 0)
    assert tag == b"slsd" and version == 1
    at = 16
    records = []
    for i in range(n):
        v = struct.unpack_from("<24f4I", data, at)
        records.append({"min": v[16:20], "max": v[20:24], "points": v[24], "lists": v[25]})
        at += 112
    (c,) = struct.unpack_from("<Q", data, at)
    chains = [struct.unpack_from("<4I", data, at + 8 + 16 * i) for i in range(c)]
    at += 8 + 16 * c
    (b,) = struct.unpack_from("<Q", data, at)
    blocks = []
    for i in range(b):
        v = struct.unpack_from("<8f5I", data, at + 8 + 64 * i)
        blocks.append({"lower": v[0:4], "upper": v[4:8], "count": v[8], "first": v[9], "part": v[10],
                       "offset": v[11], "next": v[12]})
    assert at + 8 + 64 * b == len(data)
    return records, chains, blocks


def block_points(data, block):
    n, offset = block["count"], block["offset"] & 0x7FFFFFFF
    if block["offset"] & 0x80000000:
        (packed,) = struct.unpack_from("<Q", data, offset)
        raw = zlib.decompress(data[offset + 8:offset + 8 + packed])
        assert len(raw) == 20 * n
        points = ds.unplanes(raw[:16 * n], 16)
    else:
        points = data[offset:offset + 16 * n]
    return [struct.unpack_from("<4f", points, 16 * i) for i in range(n)]


def check_store(out, block, lines):
    parts = block["parts"]
    with open(os.path.join(out, "store.slsd"), "rb") as f:
        records, chains, blocks = read_slsd(f.read())
    check(len(records) == len(parts), "one store record per part")
    grids = []
    for i, (p, r) in enumerate(zip(parts, records)):
        with open(os.path.join(out, "parts", "%d.tbcs" % i), "rb") as f:
            grid = parse_tbcs(f.read())
        grids.append(grid)
        check(tuple(r["min"]) == tuple(p["min"]) and tuple(r["max"]) == tuple(p["max"]),
              "part %d: store node box %r %r, ovsl %r %r" % (i, r["min"], r["max"], p["min"], p["max"]))
        check(r["points"] == grid["count"] == len(grid["points"]) and r["lists"] == len(grid["lists"]),
              "part %d: counts %d/%d, cell grid %d/%d" % (i, r["points"], r["lists"], grid["count"],
                                                         len(grid["lists"])))
        check(lines[1 + i].split()[5] == str(r["points"]), "part %d: printed points" % i)
        if r["points"] > 1000:
            ratio = p["estimate"] / r["points"]
            check(0.25 <= ratio <= 4.0, "part %d: estimate %d for %d points" % (i, p["estimate"], r["points"]))
    for key, first, last, total in chains:
        with open(os.path.join(out, "images", "%d.bin" % key), "rb") as f:
            data = f.read()
        at, run, seen, previous = first, 0, set(), None
        while at != 0xFFFFFFFF:
            b = blocks[at]
            check(b["first"] == run, "image %d: first point %d, expected %d" % (key, b["first"], run))
            check(b["part"] not in seen, "image %d: two blocks of part %d" % (key, b["part"]))
            seen.add(b["part"])
            compressed = bool(b["offset"] & 0x80000000)
            check(compressed == (b["count"] > 64), "image %d: %d points %s" % (key, b["count"],
                                                                             "compressed" if compressed else "raw"))
            grid = grids[b["part"]]
            wanted = sorted(pt for pt, refs in zip(grid["points"], grid["refs"])
                            if any(grid["lists"][r][0] == key for r in refs))
            got = block_points(data, b)
            check(sorted(got) == wanted, "image %d part %d: %d points, cell grid %d" % (key, b["part"], len(got),
                                                                                      len(wanted)))
            if got:
                lo = tuple(f32(min(q[k] for q in got)) for k in range(4))
                hi = tuple(f32(max(q[k] for q in got)) for k in range(4))
                check(lo == tuple(b["lower"]) and hi == tuple(b["upper"]), "image %d part %d: bounds" % (key,
                                                                                                        b["part"]))
            run += b["count"]
            previous = at
            at = b["next"]
        check(previous == last and run == total, "image %d: chain ends at its last block with its total" % key)
        for i, grid in enumerate(grids):
            if any(l[0] == key for l in grid["lists"]):
                check(i in seen, "image %d: part %d has no block" % (key, i))
    return len(chains), len(blocks)


# --- 1. the partition -------------------------------------------------------------

def check_partition():
    results = os.path.join(WORK, "plane")
    out = os.path.join(WORK, "region")
    os.makedirs(results)
    make_plane_results(results)
    r = run("region", results, "--out", out, "--max-points", "20000", timeout=300)
    check(r.returncode == 0, "region: %r" % (r.stderr,))
    if r.returncode != 0:
        return None
    with open(os.path.join(out, "region.ovsl"), "rb") as f:
        block = read_ovsl(f.read())
    check(os.path.getsize(os.path.join(out, "samples.tbds")) > 80, "samples.tbds written")
    parts = block["parts"]
    lines = r.stdout.splitlines()
    check(lines[0] == "parts %d splits %d" % (len(parts), len(block["splits"])), "summary line: %r" % lines[0])
    for i, p in enumerate(parts):
        w = lines[1 + i].split()
        check(len(w) == 10 and w[:5] == ["part", str(i), "estimate", str(p["estimate"]), "points"] and
              w[6:] == ["cameras", str(p["cameras"]), "blocks", str(p["blocks"])], "part line %r" % lines[1 + i])
    check(len(parts) >= 2, "at least two parts, got %d" % len(parts))
    lo = np.min([p["min"][:3] for p in parts], axis=0)
    hi = np.max([p["max"][:3] for p in parts], axis=0)
    volume = float(np.prod(hi - lo))
    total = sum(float(np.prod(np.array(p["max"][:3]) - np.array(p["min"][:3]))) for p in parts)
    check(abs(total - volume) <= 1e-5 * volume, "boxes fill their bounds: %r of %r" % (total, volume))
    for i, a in enumerate(parts):
        for j in range(i + 1, len(parts)):
            b = parts[j]
            overlap = all(a["min"][k] < b["max"][k] and b["min"][k] < a["max"][k] for k in range(3))
            check(not overlap, "parts %d and %d overlap" % (i, j))
    # The tree: every part once, with the box of its path.
    seen = {}

    def walk(ref, box_min, box_max, depth):
        if depth > 64:
            check(False, "tree too deep")
            return
        if ref < 0:
            p = ~ref
            seen[p] = seen.get(p, 0) + 1
            check(0 <= p < len(parts), "part reference %d" % p)
            if 0 <= p < len(parts):
                check(list(map(f32, box_min)) == list(parts[p]["min"][:3]) and
                      list(map(f32, box_max)) == list(parts[p]["max"][:3]),
                      "part %d box %r %r is its path's %r %r" % (p, parts[p]["min"], parts[p]["max"], box_min,
                                                                 box_max))
            return
        axis, value, first, second = block["splits"][ref]
        check(box_min[axis] < value < box_max[axis], "split %d inside its box" % ref)
        m1 = list(box_max)
        m1[axis] = value
        walk(first, box_min, m1, depth + 1)
        m0 = list(box_min)
        m0[axis] = value
        walk(second, m0, box_max, depth + 1)

    walk(block["root"], [float(v) for v in lo], [float(v) for v in hi], 0)
    check(sorted(seen) == list(range(len(parts))) and all(v == 1 for v in seen.values()),
          "every part reached once: %r" % seen)
    for i, p in enumerate(parts):
        keys = block["keys"][p["firstKey"]:p["firstKey"] + p["cameras"]]
        check(p["cameras"] >= 1 and all(60 <= k < 68 for k in keys) and len(set(keys)) == len(keys),
              "part %d cameras %r" % (i, keys))
        check(p["blocks"] >= 1, "part %d has blocks" % i)
    estimates = sum(p["estimate"] for p in parts)
    check(0.25 * W * H < estimates < 8.0 * W * H, "estimates %d for one view's worth of points" % estimates)
    print("partition: %d parts, %d splits, estimates %d" % (len(parts), len(block["splits"]), estimates))
    images, blocks = check_store(out, block, lines)
    print("store: %d images, %d blocks" % (images, blocks))
    return os.path.join(out, "region.ovsl"), os.path.join(out, "store.slsd"), block


# --- 2. the seam protocol -----------------------------------------------------------

GRID = [(i, j, k) for k in range(2) for j in range(2) for i in range(4)]  # part index = i + 4 j + 8 k


def grid_region():
    parts = [{"min": (i, j, k, 0), "max": (i + 1, j + 1, k + 1, 0), "cameras": 1, "firstKey": n, "blocks": 1,
              "firstBlock": n, "estimate": 100} for n, (i, j, k) in enumerate(GRID)]
    splits = []

    def build(cells, axes):
        if len(cells) == 1:
            return ~cells[0]
        axis = axes[0]
        values = sorted({GRID[c][axis] for c in cells})
        if len(values) == 1:
            return build(cells, axes[1:])
        middle = values[len(values) // 2]
        at = len(splits)
        splits.append(None)
        first = build([c for c in cells if GRID[c][axis] < middle], axes)
        second = build([c for c in cells if GRID[c][axis] >= middle], axes)
        splits[at] = (axis, float(middle), first, second)
        return at

    root = build(list(range(16)), [0, 1, 2])
    return parts, splits, root


def grown(box, c2):
    g = min(f32(c2), f32(0.25))
    return [f32(box["min"][a] - g) for a in range(3)], [f32(box["max"][a] + g) for a in range(3)]


def overlaps(a_min, a_max, b_min, b_max):
    return all(a_min[k] < b_max[k] and b_min[k] < a_max[k] for k in range(3))


class Model:
    """The part list: pending from the last cell to the first, running at
    the front; a release records whether the block was stored."""

    def __init__(self, parts, splits, root, cells, points):
        self.parts, self.splits, self.root = parts, splits, root
        self.cells, self.points = cells, points
        self.pending = list(range(len(parts)))[::-1]
        self.running = []
        self.state = [0] * len(parts)
        self.waiting = {}  # cell -> its list
        self.lists = {}

    def box(self, c):
        return self.parts[c]["min"][:3], self.parts[c]["max"][:3]

    def next(self, budget):
        if not self.pending:
            return "next none"
        kept, kept_count = None, None
        for c in self.pending:
            lo, hi = grown(self.parts[c], self.cells[c])
            count = sum(1 for r in self.running if overlaps(*self.box(r), lo, hi))
            if kept is None or count < kept_count or (count == kept_count and self.points[c] <= budget and
                                                      self.points[c] > self.points[kept]):
                kept, kept_count = c, count
        self.pending.remove(kept)
        self.running.insert(0, kept)
        return "next %d" % kept

    def wait(self, c):
        lo, hi = grown(self.parts[c], self.cells[c])
        found = []

        def walk(ref):
            if ref >= 0:
                axis, value, first, second = self.splits[ref]
                if value > lo[axis]:
                    walk(first)
                if hi[axis] > value:
                    walk(second)
                return
            o = ~ref
            if o == c or self.state[o] in (0, 3):
                return
            if overlaps(*self.box(o), lo, hi):
                found.append(o)

        walk(self.root)
        must = any(r != c and self.state[r] == 2 and overlaps(*self.box(r), lo, hi) for r in self.running)
        self.state[c] = 2
        if must:
            self.waiting[c] = found
            return "wait %d blocked" % c
        self.lists[c] = sorted(found)
        return "wait %d list%s" % (c, "".join(" %d" % x for x in sorted(found)))

    def release(self, c, stored):
        self.running.remove(c)
        self.state[c] = 1 if stored else 3
        woken = []
        for w in sorted(self.waiting):
            listed = self.waiting[w]
            if all(self.state[x] in (1, 3) for x in listed):
                woken.append(w)
        out = ["%s %d woke%s" % ("release" if stored else "fail", c, "".join(" %d" % w for w in woken))]
        for w in woken:
            kept = sorted(x for x in self.waiting.pop(w) if self.state[x] == 1)
            self.lists[w] = kept
            out.append("list %d%s" % (w, "".join(" %d" % x for x in kept)))
        return out

    def cancel(self, c):
        del self.waiting[c]
        return "cancel %d 0x80004004" % c


def make_script(model, rng):
    script, expected = [], []
    waited = set()
    cancelled = set()
    while True:
        actions = []
        if model.pending:
            actions += [("next",)] * 2
        for c in model.running:
            if model.state[c] == 0:
                actions.append(("wait", c))
                actions.append(("fail", c)) if rng.random() < 0.1 else None
            elif c not in model.waiting:
                if c in cancelled:
                    actions.append(("fail", c))
                else:
                    actions += [("release", c)] * 2
                    if rng.random() < 0.15:
                        actions.append(("fail", c))
                    if c in model.lists:
                        actions.append(("read", c))
            elif rng.random() < (0.3 if not cancelled else 0.05):
                actions.append(("cancel", c))
        if not actions:
            if model.waiting:
                actions.append(("cancel", sorted(model.waiting)[0]))
            else:
                break
        a = rng.choice(actions)
        if a[0] == "next":
            budget = rng.choice([50, 300, 1000, 100000])
            script.append("next %d" % budget)
            expected.append(model.next(budget))
        elif a[0] == "wait":
            script.append("wait %d" % a[1])
            waited.add(a[1])
            expected.append(model.wait(a[1]))
        elif a[0] in ("release", "fail"):
            script.append("%s %d" % a)
            expected += model.release(a[1], a[0] == "release")
        elif a[0] == "cancel":
            script.append("cancel %d" % a[1])
            cancelled.add(a[1])
            expected.append(model.cancel(a[1]))
        else:
            script.append("read %d" % a[1])
            expected.append("read %d ok %d" % (a[1], len(model.lists[a[1]])))
    return script, expected


def check_protocol():
    parts, splits, root = grid_region()
    region = os.path.join(WORK, "grid.ovsl")
    with open(region, "wb") as f:
        f.write(write_ovsl(parts, list(range(100, 116)), list(range(16)), splits, root, cell=1.0))
    for seed in range(6):
        rng = random.Random(1000 + seed)
        cells = [rng.choice([0.1, 0.5, 1.0]) for _ in range(16)]
        points = [rng.randrange(10, 2000) for _ in range(16)]
        store = os.path.join(WORK, "grid%d.slsd" % seed)
        with open(store, "wb") as f:
            f.write(write_slsd(records_for(parts, cells, points)))
        model = Model(parts, splits, root, cells, points)
        script, expected = make_script(model, rng)
        path = os.path.join(WORK, "script%d.txt" % seed)
        with open(path, "w") as f:
            f.write("\n".join(script) + "\n")
        r = run("part-list", region, store, "--script", path, timeout=120)
        got = r.stdout.splitlines()
        check(r.returncode == 0, "script %d exit %d: %s" % (seed, r.returncode, r.stderr))
        for n, (a, b) in enumerate(zip(got, expected)):
            if a != b:
                check(False, "script %d line %d: probe %r, model %r (command %r)" % (seed, n, a, b, script))
                break
        check(len(got) == len(expected), "script %d: %d lines, model %d" % (seed, len(got), len(expected)))
        # Invariants over the probe's own output.
        order, lists, failed, reads = [], {}, set(), True
        for line in got:
            w = line.split()
            if w[0] == "wait" and w[2] == "list":
                lists[int(w[1])] = [int(x) for x in w[3:]]
            elif w[0] == "list":
                lists[int(w[1])] = [int(x) for x in w[2:]]
            elif w[0] == "fail":
                failed.add(int(w[1]))
            elif w[0] == "read":
                reads = reads and w[2] == "ok"
            if w[0] == "wait":
                order.append(int(w[1]))
        check(reads, "script %d: every read succeeds" % seed)
        for c, l in lists.items():
            check(not (set(l) & failed), "script %d: part %d lists failed parts %r" % (seed, c, set(l) & failed))
        for a in lists:
            for b in lists:
                if a < b:
                    ga, gb = grown(parts[a], cells[a]), grown(parts[b], cells[b])
                    touch = overlaps(*ga, parts[b]["min"][:3], parts[b]["max"][:3]) or overlaps(
                        *gb, parts[a]["min"][:3], parts[a]["max"][:3])
                    both = (b in lists[a]) and (a in lists[b])
                    check(not both, "script %d: %d and %d list each other" % (seed, a, b))
                    if touch and a not in failed and b not in failed:
                        later = a if order.index(a) > order.index(b) else b
                        earlier = b if later == a else a
                        check(earlier in lists[later], "script %d: %d does not list %d" % (seed, later, earlier))
        print("seam script %d: %d commands" % (seed, len(script)))


# --- 3. bad input -------------------------------------------------------------------

def check_bad_input(partition):
    two = os.path.join(WORK, "two.txt")
    with open(two, "w") as f:
        f.write("next 100000\nnext 100000\n")
    if partition:
        region, index, block = partition
        r = run("part-list", region, index, "--script", two)
        check(r.returncode == 0 and r.stdout.startswith("next "), "the region's blocks are accepted: %r" % (r,))
    parts, splits, root = grid_region()
    good_region = write_ovsl(parts, list(range(100, 116)), list(range(16)), splits, root)
    chains = [(7, 0, 2, 15), (8, 3, 3, 5)]
    blocks = [(5, 0, 0, 0, 1), (5, 5, 1, 100, 2), (5, 10, 2, 200, 0xFFFFFFFF), (5, 0, 3, 0, 0xFFFFFFFF)]
    records = records_for(parts, [0.5] * 16, [100] * 16)
    good_store = write_slsd(records, chains, blocks)
    region_path, store_path = os.path.join(WORK, "bad.ovsl"), os.path.join(WORK, "bad.slsd")

    def attempt(region_bytes, store_bytes):
        with open(region_path, "wb") as f:
            f.write(region_bytes)
        with open(store_path, "wb") as f:
            f.write(store_bytes)
        try:
            return run("part-list", region_path, store_path, "--script", two, timeout=30).returncode
        except subprocess.TimeoutExpired:
            return "hang"

    check(attempt(good_region, good_store) == 0, "the written blocks are accepted")
    rng = random.Random(7)
    for name, good in (("region", good_region), ("store", good_store)):
        for n in sorted(rng.sample(range(len(good)), 25)):
            code = attempt(good[:n], good_store) if name == "region" else attempt(good_region, good[:n])
            check(code != "hang" and code >= 0 and code != 0, "%s cut to %d: %r" % (name, n, code))
        for _ in range(60):
            bad = bytearray(good)
            bit = rng.randrange(8 * len(bad))
            bad[bit // 8] ^= 1 << (bit % 8)
            code = attempt(bytes(bad), good_store) if name == "region" else attempt(good_region, bytes(bad))
            check(code != "hang" and code >= 0, "%s flipped bit %d: %r" % (name, bit, code))
    past = [dict(p) for p in parts]
    past[5]["firstBlock"] = 16
    check(attempt(write_ovsl(past, list(range(100, 116)), list(range(16)), splits, root), good_store) not in (0, "hang"),
          "a part run past the block list is refused")
    loop = list(blocks)
    loop[2] = (5, 10, 2, 200, 0)
    check(attempt(good_region, write_slsd(records, chains, loop)) not in (0, "hang"), "a chain that loops is refused")


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    partition = check_partition()
    check_protocol()
    check_bad_input(partition)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
