"""Outside check of `depth-maps`.

The box scene of the `depth-view` check (a textured box on a textured ground
plane, five 160 x 120 views on a ring, 12 degrees apart, looking down about
50 degrees) is ray-cast here with numpy. About 700 tie points are sampled on
the true surfaces, each listed with the views that see it (inside the image,
not hidden: the view's true depth at its pixel agrees). The probe runs the
whole stage on two virtual devices with priors; then:

- every view: at least 80 % of the pixels more than 4 pixels from the border
  carry a depth, median relative error < 1 %, 90th percentile < 4 %;
- priors: at least 50 % of the pixels covered, and at least 97 % equal (both
  0, or within 0.01 %) to this script's own rasteriser over its own Delaunay
  triangulation (Bowyer-Watson) of the kept points;
- the key: the run's identifier and identity value, the digest of the
  settings bytes 02 00 00 00 01 00 00 00 and the digest of the five 272-byte
  image records built here from the camera files;
- a read-only run prints the same key and finds every view;
- with one camera's cy moved by a pixel only the camera digest changes and
  no stored depth map is found;
- with bytes flipped in every stored entry a read-only run prints only
  `valid` or `missing` lines without crashing, and a second one still
  misses the dropped entries;
- a points line naming an unknown image, or a NaN coordinate, exits
  non-zero without a crash.

usage: check_depth_maps.py VMPROBE WORK_DIR
"""
import os
import shutil
import struct
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from box_scene import BoxScene, write_points  # noqa: E402
from depth_check_support import rasterise_tie_depths  # noqa: E402

PROBE, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
SCENE = os.path.join(WORK, "scene")
os.makedirs(SCENE)
failures = []

W, H = 160, 120
F = 150.0
CX, CY = W / 2.0, H / 2.0
NAMES = ["v0.png", "v1.png", "ref.png", "v3.png", "v4.png"]
SORTED = sorted(NAMES)


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


rng = np.random.default_rng(61)
BOX = BoxScene(rng, {name: (W, H) for name in NAMES}, 4)
BOX.write(SCENE)
TRUTH = {name: BOX.true_depths(name) for name in NAMES}
project = BOX.project

# --- Tie points on the true surfaces, with the views that see them.
points = BOX.tie_points(rng, 700, TRUTH)
POINTS = os.path.join(WORK, "points.txt")
write_points(POINTS, points)


def run(scene, out, extra=(), points_file=POINTS, cache=None):
    os.makedirs(out, exist_ok=True)
    args = [PROBE, "depth-maps", scene, "--points", points_file, "--cache", cache or os.path.join(WORK, "cache"),
            "--out", out] + list(extra)
    return subprocess.run(args, capture_output=True, timeout=3000)


def lines_of(r):
    return r.stdout.decode().splitlines()


# --- The key, built here.
def digest(data, position=0):
    sums = [0, 0, 0, 0]
    mult = [12963745, 7655, 123235, 111927641]
    for b in data:
        x = b ^ position
        for i in range(4):
            sums[i] = (sums[i] + (x ^ ((x * mult[i]) & 0xFFFFFFFF))) & 0xFFFFFFFF
        position = (position + 1) & 0xFFFFFFFF
    return "".join(struct.pack("<I", s).hex() for s in sums)


def camera_record(scene, index, name):
    n = [float(x) for x in open(os.path.join(scene, name + ".camera")).read().split()]
    Kf, Rf, Cf = n[0:9], n[12:21], n[21:24]
    R = [[Rf[3 * col + row] for col in range(3)] for row in range(3)]  # R_file transposed
    t = [-(R[row][0] * Cf[0] + R[row][1] * Cf[1] + R[row][2] * Cf[2]) for row in range(3)]
    doubles = Kf + [R[r][c] for r in range(3) for c in range(3)] + t + [0.0] * 11
    return struct.pack("<I", index) + struct.pack("<32d", *doubles) + struct.pack("<II", int(n[24]), int(n[25])) + \
        struct.pack("<I", 1)


def expected_key(scene):
    records = b"".join(camera_record(scene, i, name) for i, name in enumerate(SORTED))
    return "00000000-0000-0000-0000-000000000001-1" + digest(bytes([2, 0, 0, 0, 1, 0, 0, 0])) + digest(records)


def raster_prior(name, X):
    u, v, z = project(name, X)
    return rasterise_tie_depths(u, v, z, W, H)


# --- The run.
OUT = os.path.join(WORK, "out")
PRIORS = os.path.join(WORK, "priors")
os.makedirs(PRIORS, exist_ok=True)
r = run(SCENE, OUT, ["--devices", "2", "--priors", PRIORS])
lines = lines_of(r)
print("\n".join(lines))
check(r.returncode == 0, "depth-maps exits 0 (got %d: %s)" % (r.returncode, r.stderr.decode()[:300]))
key = expected_key(SCENE)
check(lines[:1] == ["key " + key], "the key is %s" % key)
for name in SORTED:
    check("view %s %d %d valid" % (name, W, H) in " ".join(lines), "a result for %s" % name)
    path = os.path.join(OUT, name + ".depth")
    if not os.path.exists(path):
        continue
    depth = np.fromfile(path, "<f4").reshape(H, W)
    truth = TRUTH[name]
    valid = depth > 0
    inner = valid[4:-4, 4:-4]
    rel = np.abs(depth[valid] - truth[valid]) / truth[valid]
    med, p90 = (np.median(rel), np.percentile(rel, 90)) if rel.size else (1, 1)
    print("%s: inner coverage %.4f, median %.5f, p90 %.5f" % (name, inner.mean(), med, p90))
    check(inner.mean() >= 0.8, "%s: at least 80 %% of the inner pixels carry a depth (%.4f)" % (name, inner.mean()))
    check(med < 0.01, "%s: median relative error < 1 %% (%.5f)" % (name, med))
    check(p90 < 0.04, "%s: 90th percentile relative error < 4 %% (%.5f)" % (name, p90))

X = np.array([p[0] for p in points])
for index, name in enumerate(SORTED):
    path = os.path.join(PRIORS, name + ".prior")
    if not os.path.exists(path):
        check(False, "a prior for %s" % name)
        continue
    prior = np.fromfile(path, "<f4").reshape(H, W)
    observed = np.array([name in p[1] for p in points])
    mine = raster_prior(name, X[observed])
    covered = (prior > 0).mean()
    same = ((prior == 0) & (mine == 0)) | ((prior > 0) & (mine > 0) & (np.abs(prior - mine) <= 1e-4 * np.abs(mine)))
    print("%s prior: covered %.4f, equal %.4f" % (name, covered, same.mean()))
    check(covered >= 0.5, "%s: the prior covers at least 50 %% (%.4f)" % (name, covered))
    check(same.mean() >= 0.97, "%s: at least 97 %% of the prior equals the script's (%.4f)" % (name, same.mean()))

# --- Read back only.
r = run(SCENE, os.path.join(WORK, "again"), ["--read-only"])
again = lines_of(r)
check(r.returncode == 0 and again[:1] == ["key " + key], "a read-only run prints the same key")
check(sum(" valid " in line for line in again) == 5, "a read-only run finds every view")

# --- One camera's cy moved by a pixel: only the camera digest changes.
MOVED = os.path.join(WORK, "moved")
shutil.copytree(SCENE, MOVED)
path = os.path.join(MOVED, "v3.png.camera")
n = open(path).read().split()
n[5] = "%.17g" % (float(n[5]) + 1.0)
open(path, "w").write(" ".join(n) + "\n")
r = run(MOVED, os.path.join(WORK, "moved_out"), ["--read-only"])
moved = lines_of(r)
moved_key = expected_key(MOVED)
check(r.returncode == 0 and moved[:1] == ["key " + moved_key], "the moved scene's key is %s" % moved_key)
check(moved_key[:-32] == key[:-32] and moved_key[-32:] != key[-32:], "only the camera digest changes")
check(sum(" missing" in line for line in moved) == 5, "no stored depth map is found for the moved scene")

# --- Damaged entries.
CACHE = os.path.join(WORK, "cache")
for entry in os.listdir(CACHE):
    full = os.path.join(CACHE, entry)
    if entry == "index.ovdb" or not os.path.isfile(full):
        continue
    data = bytearray(open(full, "rb").read())
    for k in range(0, len(data), 97):
        data[k] ^= 0x5A
    open(full, "wb").write(bytes(data))
r = run(SCENE, os.path.join(WORK, "damaged"), ["--read-only"])
damaged = lines_of(r)
check(r.returncode == 0 and all(line.startswith("key ") or (line.startswith("view ") and
                                                             (" valid " in line or line.endswith(" missing")))
                                for line in damaged),
      "damaged entries give only valid or missing lines (got %d: %s)" % (r.returncode, damaged))
dropped = [line.split()[1] for line in damaged if line.endswith(" missing")]
r = run(SCENE, os.path.join(WORK, "damaged2"), ["--read-only"])
second = lines_of(r)
check(r.returncode == 0 and all(("view %s missing" % name) in second for name in dropped),
      "a second read-only run still misses the dropped entries")

# --- Bad points.
for what, line in (("an unknown image", "0 0 0 ref.png nothere.png\n"), ("a NaN coordinate", "nan 0 0 ref.png v0.png\n")):
    bad = os.path.join(WORK, "bad_points.txt")
    with open(bad, "w") as f:
        f.write(open(POINTS).read() + line)
    r = run(SCENE, os.path.join(WORK, "bad"), ["--read-only"], points_file=bad)
    check(0 < r.returncode < 128, "%s exits non-zero without a crash (got %d)" % (what, r.returncode))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("depth-maps outside check passed")
