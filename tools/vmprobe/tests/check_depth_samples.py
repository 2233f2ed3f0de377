"""Outside check of `vmprobe depth-samples`: eight 400 x 300 depth results
written here around a box scene are built into a depth-sample object, whose
stored block is read back independently and must describe a sound tree:
every leaf holds at most 700,000 samples or a single piece, every split lies
within 55/1024 of its centre box's extent from the centre, cells nest, every
non-empty piece lies in exactly one leaf whose box holds it, and the camera
rows are the views'. Then damaged blocks: cut and flipped ones must never
crash or hang `load`, and crafted ones with an index out of range must be
refused.

usage: check_depth_samples.py VMPROBE WORKDIR"""
import os
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import depth_samples_support as ds  # noqa: E402

W, H = 400, 300
NX, NY = 7, 5
PW, PH = np.float32(W / NX), np.float32(H / NY)
LIMIT = 700000
BASE = np.array([1000.0, 2000.0, 50.0])


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def run(probe, *args, timeout=120):
    return subprocess.run([probe, "depth-samples", *args], capture_output=True, text=True, timeout=timeout)


def look_at(centre, target):
    z = target - centre
    z /= np.linalg.norm(z)
    x = np.cross(z, [0.0, 0.0, 1.0])
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    return np.stack([x, y, z], axis=1)  # columns: camera axes in the world


def make_views(results, rng):
    views = []
    f, cx, cy = 0.9 * W, 0.5 * W, 0.5 * H
    for i in range(8):
        a = 2 * np.pi * i / 8
        centre = BASE + np.array([12 * np.cos(a), 12 * np.sin(a), 3.0 + (i % 3)])
        R = look_at(centre, BASE)
        rays = np.array([[1 / f, 0, 0], [0, 1 / f, 0], [-cx / f, -cy / f, 1.0]])
        rows = np.zeros((4, 4))
        for k in range(3):
            rows[k, :3] = R @ rays[k]
        rows[3, 3] = 1.0  # relative to the grid's origin, the centre
        pieces = np.zeros((NY, NX, 3))
        pieces[..., 0] = rng.uniform(8.0, 11.0, (NY, NX))
        pieces[..., 1] = pieces[..., 0] + rng.uniform(0.2, 2.0, (NY, NX))
        pieces[..., 2] = rng.integers(20000, 60000, (NY, NX))
        pieces[rng.random((NY, NX)) < 0.15, 2] = 0
        if i == 3:
            pieces[2, 3, 2] = 900000  # one piece above the limit alone
        key = 50 + i
        ds.write_tbth(os.path.join(results, "view%02d.tbth" % i), rows, centre, i, key, 1.0, 1.0, float(PW),
                      float(PH), pieces, (0, 0, W, H))
        views.append({"rows": rows.astype(np.float32).astype(np.float64), "centre": centre, "pieces": pieces,
                      "key": key})
    return views


def check_tree(block, views, results):
    origin = np.array(block["origin"])
    if np.abs(origin - np.mean([v["centre"] for v in views], axis=0)).max() > 1e-9:
        fail("origin is not the mean of the centres")
    cameras = block["cameras"]
    key_to_camera = {k: c for k, c in block["keys"]}
    for i, v in enumerate(views):
        rec = cameras[i]
        if rec["key"] != v["key"] or rec["camera"] != i or key_to_camera.get(v["key"]) != i:
            fail("camera %d: key or index" % i)
        rows = rec["rows"].reshape(4, 4)
        if np.abs(rows[:3, :3] - v["rows"][:3, :3]).max() > 1e-6 or \
                np.abs(rows[3, :3] - (v["centre"] - origin)).max() > 1e-4:
            fail("camera %d: rows" % i)
        if rec["nx"] != NX or rec["ny"] != NY or abs(rec["limit"] - v["pieces"][..., 1].max()) > 1e-5:
            fail("camera %d: piece grid or depth limit" % i)
        res = results[i]
        if res["key"] != v["key"] or (res["nx"], res["ny"]) != (NX, NY) or res["pw"] != PW or \
                np.abs(res["pieces"] - v["pieces"].reshape(-1, 3)).max() > 1e-5:
            fail("pieces listing of camera %d" % i)
    error, members, geometry = ds.check_leaves(block, results, LIMIT)
    if error:
        fail(error)
    leaves, nodes = block["leaves"], block["nodes"]

    # Walk the tree: cells nest, splits lie near the middle of the centre box.
    def subtree(ref):
        if ref < 0:
            return list(members[~ref])
        return subtree(int(nodes[ref]["first"])) + subtree(int(nodes[ref]["second"]))

    root_lo = np.min([leaf["cellmin"] for leaf in leaves], axis=0)
    root_hi = np.max([leaf["cellmax"] for leaf in leaves], axis=0)
    stack = [(block["root"], root_lo, root_hi)]
    visited = 0
    splits = 0
    while stack:
        ref, lo, hi = stack.pop()
        if ref < 0:
            leaf = leaves[~ref]
            if (leaf["cellmin"][:3] != lo[:3]).any() or (leaf["cellmax"][:3] != hi[:3]).any():
                fail("leaf %d: cell does not nest" % ~ref)
            visited += 1
            continue
        node = nodes[ref]
        axis, split = int(node["axis"]), float(node["split"])
        if not lo[axis] < split < hi[axis]:
            fail("node %d: split outside its cell" % ref)
        centres = np.array([geometry[p][0] for p in subtree(ref)])
        m = (centres.min(axis=0) + centres.max(axis=0)) / 2
        e = centres.max(axis=0) - centres.min(axis=0)
        if abs(split - m[axis]) > 55.0 / 1024 * e[axis] * (1 + 1e-4) + 1e-4:
            fail("node %d: split %.6f is %.6f from the centre of extent %.6f" % (ref, split, split - m[axis],
                                                                                    e[axis]))
        splits += 1
        for child, is_high in ((int(node["second"]), True), (int(node["first"]), False)):
            clo, chi = lo.copy(), hi.copy()
            if is_high:
                clo[axis] = node["split"]
            else:
                chi[axis] = node["split"]
            if child >= 0 and child <= ref:
                fail("node %d: child %d before its parent" % (ref, child))
            stack.append((child, clo, chi))
    if visited != len(leaves) or splits < 3:
        fail("walk met %d of %d leaves over %d splits" % (visited, len(leaves), splits))


def main():
    probe, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    results = os.path.join(work, "results")
    os.makedirs(results)
    rng = np.random.default_rng(68)
    views = make_views(results, rng)
    out = os.path.join(work, "samples.tbds")

    listing = os.path.join(work, "pieces.txt")
    built = run(probe, "build", results, "--out", out, "--pieces", listing)
    if built.returncode != 0:
        fail("build: %d %s %s" % (built.returncode, built.stdout, built.stderr))
    loaded = run(probe, "load", out, results)
    if loaded.returncode != 0 or loaded.stdout != built.stdout:
        fail("load: %d %r vs %r %s" % (loaded.returncode, loaded.stdout, built.stdout, loaded.stderr))
    data = open(out, "rb").read()
    block = ds.parse_tbds(data)
    if block["version"] != 2 or block["count"] != 8 or len(block["keys"]) != 8:
        fail("header or key table")
    words = built.stdout.split()
    summary = dict(zip(words[0::2], (int(w) for w in words[1::2])))
    if summary["leaves"] != len(block["leaves"]) or summary["pieces"] != len(block["pieces"]):
        fail("summary %r" % built.stdout)
    check_tree(block, views, ds.parse_pieces(listing))

    # The independent writer gives a block the probe accepts.
    again = os.path.join(work, "again.tbds")
    with open(again, "wb") as f:
        f.write(ds.write_tbds(block))
    if run(probe, "load", again, results).stdout != built.stdout:
        fail("an independently written block is not read alike")

    # Cut and flipped blocks: an answer, never a crash or a hang.
    damaged = os.path.join(work, "damaged.tbds")
    cases = [data[:n] for n in (0, 4, 79, 80, 81, 100, len(data) // 2, len(data) - 5, len(data) - 1)]
    for _ in range(40):
        flipped = bytearray(data)
        pos = int(rng.integers(0, len(data)))
        flipped[pos] ^= 1 << int(rng.integers(0, 8))
        cases.append(bytes(flipped))
    for case in cases:
        with open(damaged, "wb") as f:
            f.write(case)
        try:
            r = run(probe, "load", damaged, results, timeout=60)
        except subprocess.TimeoutExpired:
            fail("load hangs on a damaged block")
        if r.returncode < 0 or r.returncode > 2:
            fail("load of a damaged block ended with %d" % r.returncode)
        if len(case) < len(data) and r.returncode == 0:
            fail("a cut block of %d bytes was accepted" % len(case))

    # Crafted blocks with an index out of range are refused.
    def crafted(change):
        copy = {k: (np.array(v, copy=True) if isinstance(v, np.ndarray) else v) for k, v in block.items()}
        copy["keys"] = list(block["keys"])
        change(copy)
        return ds.write_tbds(copy)

    def root_out(b):
        b["root"] = len(b["nodes"]) + 5

    def block_past_pieces(b):
        b["blocks"][0]["count"] = len(b["pieces"]) - b["blocks"][0]["first"] + 1

    def leaf_past_blocks(b):
        b["leaves"][0]["blocks"] = len(b["blocks"]) - b["leaves"][0]["first"] + 1

    def camera_out(b):
        b["keys"][0] = (b["keys"][0][0], 8)

    for name, change in (("root", root_out), ("block", block_past_pieces), ("leaf", leaf_past_blocks),
                         ("camera", camera_out)):
        with open(damaged, "wb") as f:
            f.write(crafted(change))
        r = run(probe, "load", damaged, results)
        if r.returncode == 0 or r.returncode < 0:
            fail("crafted block (%s out of range) ended with %d" % (name, r.returncode))
    print("depth-samples: %s" % built.stdout.strip())


if __name__ == "__main__":
    main()
