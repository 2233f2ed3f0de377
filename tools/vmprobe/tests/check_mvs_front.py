"""Outside check of `mvs-front`.

A textured box on a textured ground plane is ray-cast with numpy into four
96 x 72 views on a ring, with tie points sampled on the true surfaces and
listed with the views that see them. The probe sets up a model calculation
over the scene and runs its depth-map stage on two virtual devices; then:

- interrupted and resumed runs: `--stop-after 1` ends with 0x80004004,
  some entries present but not all and no marker; the next run computes
  exactly the missing ones, ends with 0, every entry present with kinds
  `0,1` and both markers; a third computes nothing and prints the same keys;
- a dropped view is recomputed alone, and every entry again carries both
  kinds and both markers exist;
- `--decimation 2` keeps the depth-map key, changes the region and grid
  keys and computes nothing; `--mask 0` on a fresh cache ends with
  0x85000002, exits non-zero and leaves nothing present;
- keys: `params` equals this script's own default record; each camera
  record holds K, R = R_file^T and t = -R_file^T C of its camera file (t to
  1e-9) and zero intrinsics; the region key is the depth-map key followed by
  the hash of the parameter bytes and the hash of (j, record) over the
  cameras, and the grid key equals it (visibility range 2 > 0);
- depth samples: after a successful stage the depth-sample stage builds
  the object (loads it on the third run, byte for byte the same block);
  the stored block parses with per-write plane order, every non-empty piece
  of the pieces listing lies in exactly one leaf whose box holds it, leaf
  counts are the sums of their pieces, and the camera rows take pixels back
  through the true cameras to 0.01 pixel and 1e-4 of the depth;
- an interrupted run with every allocation in its own mapping (freed
  blocks given back to the system, so a use after free faults) ends
  normally.

usage: check_mvs_front.py VMPROBE WORK_DIR
"""
import math
import os
import re
import shutil
import struct
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from depth_check_support import value_noise, write_scene  # noqa: E402
import depth_samples_support as ds  # noqa: E402

PROBE, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
SCENE = os.path.join(WORK, "scene")
os.makedirs(SCENE)
failures = []

W, H = 96, 72
F = 90.0
CX, CY = W / 2.0, H / 2.0
K = np.array([[F, 0, CX], [0, F, CY], [0, 0, 1.0]])
SS = 3
DISTANCE = 9.0
ELEVATION = math.radians(50.0)
BOX_MIN = np.array([-1.4, -1.0, 0.0])
BOX_MAX = np.array([1.2, 1.3, 1.5])
NAMES = ["a.png", "b.png", "c.png", "d.png"]


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def camera(azimuth_deg):
    a = math.radians(azimuth_deg)
    C = DISTANCE * np.array([math.cos(ELEVATION) * math.sin(a), -math.cos(ELEVATION) * math.cos(a),
                             math.sin(ELEVATION)])
    z = -C / np.linalg.norm(C)
    x = np.cross(z, [0.0, 0.0, 1.0])
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    return np.stack([x, y, z], axis=1), C


CAMERAS = {name: camera(10.0 * (k - 1.5)) for k, name in enumerate(NAMES)}
rng = np.random.default_rng(68)
GRID = rng.uniform(0, 1, size=(4, 3, 2, 300, 300))


def texture(kind, s, t):
    out = []
    for c in range(3):
        v = 0.65 * value_noise(GRID[kind, c, 0], s, t, 0.1) + 0.35 * value_noise(GRID[kind, c, 1], s, t, 0.3)
        out.append(np.clip(255.0 * (v - 0.5) * 1.6 + 128.0, 0, 255))
    return np.stack(out, axis=-1)


def intersect(C, rays):
    with np.errstate(divide="ignore", invalid="ignore"):
        t_ground = np.where(rays[..., 2] < 0, -C[2] / rays[..., 2], np.inf)
        t0 = (BOX_MIN - C) / rays
        t1 = (BOX_MAX - C) / rays
    tn = np.minimum(t0, t1)
    tf = np.maximum(t0, t1)
    t_enter = tn.max(axis=-1)
    t_exit = tf.min(axis=-1)
    axis = tn.argmax(axis=-1)
    box = (t_enter <= t_exit) & (t_enter > 0)
    t = np.where(box & (t_enter < t_ground), t_enter, t_ground)
    kind = np.where(box & (t_enter < t_ground), np.choose(axis, [2, 3, 1]), 0)
    return t, kind


def rays_of(R, u, v):
    rays_c = np.stack([(u - CX) / F, (v - CY) / F, np.ones_like(u)], axis=-1)
    return rays_c @ R.T


def render(R, C):
    offsets = (np.arange(SS) + 0.5) / SS
    u = np.arange(W)[None, :, None, None] + offsets[None, None, None, :]
    v = np.arange(H)[:, None, None, None] + offsets[None, None, :, None]
    u, v = np.broadcast_arrays(u, v)
    rays = rays_of(R, u, v)
    t, kind = intersect(C, rays)
    P = C + t[..., None] * rays
    X, Y, Z = P[..., 0], P[..., 1], P[..., 2]
    s = np.where(kind == 2, Y, X)
    w = np.where(kind <= 1, Y, Z)
    colour = np.zeros(rays.shape[:-1] + (3,))
    for k in range(4):
        mask = kind == k
        colour[mask] = texture(k, s[mask], w[mask])
    rgba = np.zeros((H, W, 4), np.uint8)
    rgba[..., :3] = np.round(colour.mean(axis=(2, 3))).astype(np.uint8)
    rgba[..., 3] = 255
    return rgba


def true_depths(R, C):
    u, v = np.meshgrid(np.arange(W) + 0.5, np.arange(H) + 0.5)
    rays = rays_of(R, u, v)
    t, _ = intersect(C, rays)
    return t * (rays @ R[:, 2])


def project(name, X):
    R, C = CAMERAS[name]
    Xc = (X - C) @ R
    z = Xc[:, 2]
    return F * Xc[:, 0] / z + CX, F * Xc[:, 1] / z + CY, z


write_scene(SCENE, CAMERAS, K, W, H, render)
TRUTH = {name: true_depths(*CAMERAS[name]) for name in NAMES}

points = []
while len(points) < 300:
    name = NAMES[rng.integers(len(NAMES))]
    R, C = CAMERAS[name]
    u, v = rng.uniform(2, W - 2), rng.uniform(2, H - 2)
    ray = rays_of(R, np.array([u]), np.array([v]))
    t, _ = intersect(C, ray)
    X = C + t[0] * ray[0]
    seen = []
    for other in NAMES:
        pu, pv, pz = project(other, X[None, :])
        pu, pv, pz = pu[0], pv[0], pz[0]
        if not (1 < pu < W - 1 and 1 < pv < H - 1 and pz > 0):
            continue
        if abs(TRUTH[other][int(pv), int(pu)] - pz) < 0.01 * pz:
            seen.append(other)
    if len(seen) >= 2:
        points.append((X, seen))
POINTS = os.path.join(WORK, "points.txt")
with open(POINTS, "w") as f:
    for X, seen in points:
        f.write("%.9g %.9g %.9g %s\n" % (X[0], X[1], X[2], " ".join(seen)))


def run(cache, *extra, env=None):
    out = os.path.join(WORK, "out")
    shutil.rmtree(out, ignore_errors=True)
    args = [PROBE, "mvs-front", SCENE, "--points", POINTS, "--cache", os.path.join(WORK, cache), "--out", out]
    r = subprocess.run(args + list(extra), capture_output=True, timeout=3000, env=env)
    text = r.stdout.decode()
    parsed = {"code": r.returncode, "cameras": {}, "entries": {}, "text": text, "stderr": r.stderr.decode()}
    if os.path.exists(os.path.join(out, "samples.tbds")):
        parsed["tbds"] = open(os.path.join(out, "samples.tbds"), "rb").read()
    if os.path.exists(os.path.join(out, "pieces.txt")):
        parsed["pieces"] = ds.parse_pieces(os.path.join(out, "pieces.txt"))
    for line in text.splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] == "params":
            parsed["params"] = bytes.fromhex(w[1])
        elif w[0] == "camera":
            parsed["cameras"][int(w[1])] = bytes.fromhex(w[2])
        elif w[0] == "keys":
            parsed["keys"] = w[1:4]
        elif w[0] == "to-compute":
            parsed["to_compute"] = int(w[1])
        elif w[0] == "stage":
            parsed["stage"] = int(w[1], 16)
        elif w[0] == "entry":
            parsed["entries"][int(w[1])] = (int(w[3]), int(w[5]), w[7])
        elif w[0] == "markers":
            parsed["markers"] = w[1:]
        elif w[0] == "samples":
            parsed["samples"] = (w[1], int(w[2], 16))
    return parsed


def present(r):
    return sum(p for _, p, _ in r["entries"].values())


def hash_hex(data):
    sums = [0, 0, 0, 0]
    mult = [12963745, 7655, 123235, 111927641]
    for k, b in enumerate(data):
        c = b ^ (k & 0xFFFFFFFF)
        for i in range(4):
            sums[i] = (sums[i] + (((c * mult[i]) & 0xFFFFFFFF) ^ c)) & 0xFFFFFFFF
    return "".join(struct.pack("<I", s).hex() for s in sums)


def default_params(decimation=1.0):
    geometry = struct.pack("<ii", 1, 2) + struct.pack("<16f", 0.45, 1000, 0, 0.002, 3.0, 2.0, 0, 2 - 0.01, 1.0, 0.25,
                                                     1.0, 2.0, 150, 0.03, decimation, 0.005)
    geometry += struct.pack("<I", 5000000) + struct.pack("<ff", 1.5, 4.0) + struct.pack("<i", 100) + bytes(32)
    record = geometry + struct.pack("<f", 2.0) + bytes(4)
    record += struct.pack("<13d", 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1)
    record += bytes(8)  # region flag and its gap
    record += struct.pack("<3d", 0, 0, 0) + struct.pack("<9f", 1, 0, 0, 0, 1, 0, 0, 0, 1) + struct.pack("<3f", 1, 1, 1)
    record += struct.pack("<I", 0xFFFFFFFF) + bytes(4)
    return record


def check_camera(j, record):
    name = sorted(NAMES)[j]
    n = [float(x) for x in open(os.path.join(SCENE, name + ".camera")).read().split()]
    Kf, Rf, Cf = np.array(n[0:9]).reshape(3, 3), np.array(n[12:21]).reshape(3, 3), np.array(n[21:24])
    d = struct.unpack("<33d", record[:264])
    ok = np.allclose(np.array(d[0:9]).reshape(3, 3), Kf, rtol=0, atol=1e-12)
    ok &= np.allclose(np.array(d[9:18]).reshape(3, 3), Rf.T, rtol=0, atol=1e-12)
    ok &= np.allclose(np.array(d[18:21]), -Rf.T @ Cf, rtol=0, atol=1e-9)
    ok &= all(x == 0 for x in d[21:32])
    ok &= struct.unpack("<II", record[256:264]) == (W, H)
    check(ok, "camera record %d holds K, R_file^T and -R_file^T C" % j)


# --- Interrupted, resumed and repeated runs.
first = run("cache", "--stop-after", "1")
check(first["code"] != 0 and first.get("stage") == 0x80004004,
      "stop-after 1 ends with E_ABORT: %d %s %s" % (first["code"], first["text"], first["stderr"]))
count = len(first["entries"])
check(count >= len(NAMES), "one entry per view at least (%d)" % count)
check(0 < present(first) < count, "some entries present but not all (%d of %d)" % (present(first), count))
check(first.get("markers") == ["-"], "no marker after the interruption")

second = run("cache")
check(second["code"] == 0 and second.get("stage") == 0, "resumed run succeeds: %s %s" % (second["text"], second["stderr"]))
check(second.get("to_compute") == count - present(first), "resumed run computes the missing entries")
check(all(p == 1 and k == "0,1" for _, p, k in second["entries"].values()), "every entry present, both kinds")
check(second.get("markers") == ["0", "1"], "both markers after the resumed run")

third = run("cache")
check(third["code"] == 0 and third.get("to_compute") == 0, "third run computes nothing")
check(third.get("keys") == second.get("keys"), "keys repeat")
check(all(p == 1 and k == "0,1" for _, p, k in third["entries"].values()), "third run leaves every entry filtered")

# With every allocation its own mapping, given back to the system when it
# is freed, a use of a freed object faults at once instead of reading the
# new object that took its place (the camera set the stage loads again):
# an interrupted run ends normally, not by a signal.
own_mappings = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.mmap_threshold=0")
shutil.rmtree(os.path.join(WORK, "mapped"), ignore_errors=True)
stopped = run("mapped", "--stop-after", "1", env=own_mappings)
check(stopped["code"] == 1 and stopped.get("stage") == 0x80004004 and len(stopped["entries"]) == count,
      "stop-after 1 with an own mapping per allocation ends normally: %d %s" % (stopped["code"], stopped["stderr"]))
shutil.rmtree(os.path.join(WORK, "mapped"), ignore_errors=True)

# --- Depth samples.
check("samples" not in first, "no depth samples after an interrupted stage")
check(second.get("samples") == ("built", 0), "the resumed run builds the depth samples: %r" % (second.get("samples"),))
check(third.get("samples") == ("loaded", 0), "the third run loads them: %r" % (third.get("samples"),))
check("tbds" in second and third.get("tbds") == second.get("tbds"), "the loaded block is the built one")


def check_depth_samples(r):
    try:
        block = ds.parse_tbds(r["tbds"])
    except (ValueError, KeyError) as e:
        check(False, "the depth-sample block parses: %s" % e)
        return
    results = r.get("pieces", [])
    check(block["version"] == 2 and block["count"] == len(results) > 0, "one camera record per result")
    error, _, _ = ds.check_leaves(block, results)
    check(error is None, "leaves hold every piece once, boxes and counts agree: %s" % error)
    worst_pixel, worst_depth = 0.0, 0.0
    for i, res in enumerate(results):
        rec = block["cameras"][i]
        c = rec["rows"].reshape(4, 4)[:, :3].astype(np.float64)
        name = sorted(NAMES)[res["camera"]]
        left, top = rec["window"][0] * W, rec["window"][1] * H
        nonempty = [p for p in range(len(res["pieces"])) if res["pieces"][p][2] > 0]
        check(rec["key"] == res["key"] and rec["camera"] == res["camera"], "camera record %d names its result" % i)
        for pid in nonempty[:6]:
            lo, hi, _ = res["pieces"][pid]
            r_, k = divmod(pid, res["nx"])
            x0, y0 = k * float(res["pw"]), r_ * float(res["ph"])
            for x, y, d in ((x0 + 3.5, y0 + 2.5, lo), (x0, y0, hi)):
                X = ds.frame_to_world(block, (x * c[0] + y * c[1] + c[2]) * d + c[3])
                u, v, z = project(name, X[None, :])
                worst_pixel = max(worst_pixel, abs(u[0] - (x + left)), abs(v[0] - (y + top)))
                worst_depth = max(worst_depth, abs(z[0] - d) / d)
    check(worst_pixel <= 0.01 and worst_depth <= 1e-4,
          "camera rows back-project through the true cameras (%.3g px, %.3g of the depth)" % (worst_pixel,
                                                                                           worst_depth))


if "tbds" in second:
    check_depth_samples(second)

# --- Keys.
keys = second.get("keys", ["", "", ""])
check(second.get("params") == default_params(), "params is the default record")
cameras = second["cameras"]
check(sorted(cameras) == list(range(len(NAMES))), "one record per camera")
for j, record in cameras.items():
    check_camera(j, record)
camera_bytes = b"".join(struct.pack("<I", j) + cameras[j] for j in sorted(cameras))
check(keys[1] == keys[0] + hash_hex(default_params()) + hash_hex(camera_bytes),
      "region key = depth-map key + H(params) + H(cameras)")
check(keys[2] == keys[1], "grid key is the region key with a visibility range")

# --- A dropped view is recomputed alone and filtered again.
dropped_name = sorted(NAMES)[1]
dropped_entries = [e for e, (image, _, _) in third["entries"].items() if image == 1]
drop = run("cache", "--drop", dropped_name)
check(drop["code"] == 0 and drop.get("to_compute") == len(dropped_entries), "drop recomputes that view alone")
check(all(p == 1 and k == "0,1" for _, p, k in drop["entries"].values()), "after the drop every entry has both kinds")
check(drop.get("markers") == ["0", "1"], "both markers after the drop")

# --- Changed parameters and devices.
decimated = run("cache", "--decimation", "2")
dk = decimated.get("keys", ["", "", ""])
check(dk[0] == keys[0] and dk[1] != keys[1] and dk[2] != keys[2], "decimation changes the region and grid keys only")
check(decimated.get("to_compute") == 0 and decimated["code"] == 0, "decimation reuses the depth maps")
check(decimated.get("params") == default_params(2.0), "params carries the decimation")
check(decimated.get("samples") == ("built", 0), "new keys build the depth samples again")

masked = run("masked", "--mask", "0")
check(masked["code"] != 0 and masked.get("stage") == 0x85000002, "mask 0 fails with 0x85000002")
check(masked["entries"] and present(masked) == 0, "mask 0 leaves nothing present")
check("samples" not in masked, "no depth samples without depth maps")

# --- Bad input.
bad = subprocess.run([PROBE, "mvs-front", SCENE, "--points", POINTS, "--cache", os.path.join(WORK, "bad"), "--out",
                      os.path.join(WORK, "out"), "--drop", "nosuch.png"], capture_output=True, timeout=600)
check(bad.returncode != 0, "an unknown view to drop is refused")

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
