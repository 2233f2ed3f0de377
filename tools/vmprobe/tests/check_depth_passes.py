"""Outside check of `depth-passes`.

The box scene of the `depth-maps` check (a textured box on a textured ground
plane) is ray-cast here with numpy into five views on a ring, four of
160 x 120 and the last of 200 x 150 (the same field of view), so the largest
neighbour size differs from the reference's. About 700 tie points on the
true surfaces are listed with the views that see them; `depth-maps` stores
the maps, then:

- merge of the middle view: at least half of its valid depths change, the
  median relative error against the true depth is no worse than before
  times 1.05, and empty pixels stay empty;
- masks of the middle view: the distance byte equals min(255, trunc(d)) of a
  brute-force Euclidean distance to the seeds derived here from
  NAME.before (empty pixels, the border, and pixels with a 3 x 3 neighbour
  differing by more than 20 footprints d / fx) within 1 for at least 99 %
  of the pixels; pixels without depth have distance 0 and
  photo-consistency 255; at least 70 % of the valid interior pixels have
  photo-consistency below 64;
- filter of the middle view with 3 % of its depths corrupted: at least 90 %
  of the corrupted pixels are removed, and at least 80 % of the untouched
  valid pixels more than 4 pixels from the border and more than 3 from any
  corrupted one stay;
- a 160 x 120 view's result planted under the 200 x 150 view counts as
  missing (`pass neighbours K valid 0`), and the filter of another view
  then uses one neighbour map fewer than before; nothing crashes.

usage: check_depth_passes.py VMPROBE WORK_DIR
"""
import os
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from box_scene import BoxScene, write_points  # noqa: E402

PROBE, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
SCENE = os.path.join(WORK, "scene")
os.makedirs(SCENE)
failures = []

NAMES = ["v0.png", "v1.png", "ref.png", "v3.png", "v4.png"]
SIZES = {name: (160, 120) for name in NAMES}
SIZES["v4.png"] = (200, 150)


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


rng = np.random.default_rng(63)
BOX = BoxScene(rng, SIZES, 3)
intrinsics = BOX.intrinsics
BOX.write(SCENE)
TRUTH = {name: BOX.true_depths(name) for name in NAMES}

points = BOX.tie_points(rng, 700, TRUTH)
POINTS = os.path.join(WORK, "points.txt")
write_points(POINTS, points)

# Three neighbours a view, the nearest on the ring (the reference's include
# the larger view), keep the depth-map run short.
PAIRS = os.path.join(WORK, "pairs.txt")
with open(PAIRS, "w") as f:
    f.write("v0.png v1.png ref.png v3.png\nv1.png v0.png ref.png v3.png\nref.png v1.png v3.png v4.png\n"
            "v3.png ref.png v4.png v1.png\nv4.png v3.png ref.png v1.png\n")
CACHE = os.path.join(WORK, "cache")
MAPS = os.path.join(WORK, "maps")
os.makedirs(MAPS)
r = subprocess.run([PROBE, "depth-maps", SCENE, "--points", POINTS, "--pairs", PAIRS, "--cache", CACHE,
                    "--out", MAPS],
                   capture_output=True, timeout=3000)
print(r.stdout.decode())
check(r.returncode == 0, "depth-maps exits 0 (got %d: %s)" % (r.returncode, r.stderr.decode()[:300]))


def passes(name, extra):
    out = os.path.join(WORK, "out_" + name + "_" + "_".join(a.strip("-") for a in extra))
    os.makedirs(out, exist_ok=True)
    args = [PROBE, "depth-passes", SCENE, "--points", POINTS, "--cache", CACHE, "--view", name] + extra + \
        ["--out", out]
    r = subprocess.run(args, capture_output=True, timeout=3000)
    print(" ".join(args[1:2] + [name] + extra), "->", r.returncode, r.stdout.decode().strip())
    check(r.returncode == 0, "depth-passes %s %s exits 0 (got %d: %s)"
          % (name, " ".join(extra), r.returncode, r.stderr.decode()[:300]))
    return out, r.stdout.decode().split()


def load(path, name, dtype=np.float32, channels=1):
    w, h = SIZES[name]
    data = np.fromfile(path, dtype=dtype)
    check(data.size == w * h * channels, "%s holds %d values" % (path, w * h * channels))
    if data.size != w * h * channels:
        return np.full((h, w, channels) if channels > 1 else (h, w), -1, dtype)
    return data.reshape((h, w, channels) if channels > 1 else (h, w))


def median_error(depth, truth):
    valid = depth > 0
    return float(np.median(np.abs(depth[valid] - truth[valid]) / truth[valid])) if valid.any() else 1.0


REF = "ref.png"
RW, RH = SIZES[REF]

# --- Merge without corruption.
out, words = passes(REF, ["--pass", "merge"])
check(words[:2] == ["pass", "neighbours"], "the merge prints its neighbours")
before = load(os.path.join(out, REF + ".before"), REF)
after = load(os.path.join(out, REF + ".depth"), REF)
valid = before > 0
check(valid.sum() > 0.5 * RW * RH, "the stored map of %s is mostly valid" % REF)
changed = (np.abs(after - before) > 0) & valid
check(changed.sum() >= 0.5 * valid.sum(), "the merge changes at least half of the depths (%d of %d)"
      % (changed.sum(), valid.sum()))
e0, e1 = median_error(before, TRUTH[REF]), median_error(after, TRUTH[REF])
print("merge median relative error %.5f -> %.5f" % (e0, e1))
check(e1 <= e0 * 1.05, "the merge is no worse than before (%.5f -> %.5f)" % (e0, e1))
check(np.all(after[~valid] <= 0), "empty pixels stay empty after the merge")

# --- Masks.
out, words = passes(REF, ["--masks"])
before = load(os.path.join(out, REF + ".before"), REF)
masks = load(os.path.join(out, REF + ".masks"), REF, np.uint8, 3).astype(int)
fx = intrinsics(REF)[0, 0]
d = before
seed = ~(d > 0)
seed[0, :] = seed[-1, :] = seed[:, 0] = seed[:, -1] = True
padded = np.pad(d, 1, mode="edge")
for j in (-1, 0, 1):
    for i in (-1, 0, 1):
        e = padded[1 + j:1 + j + RH, 1 + i:1 + i + RW]
        with np.errstate(divide="ignore", invalid="ignore"):
            jump = (e > 0) & (d > 0) & (np.abs(d - e) / (d / fx) > 20.0)
        seed |= jump
sy, sx = np.nonzero(seed)
yy, xx = np.mgrid[0:RH, 0:RW]
best = np.full(RW * RH, np.inf)
flat_x, flat_y = xx.ravel().astype(float), yy.ravel().astype(float)
for k in range(0, len(sx), 512):
    dx = flat_x[:, None] - sx[None, k:k + 512]
    dy = flat_y[:, None] - sy[None, k:k + 512]
    best = np.minimum(best, np.sqrt(dx * dx + dy * dy).min(axis=1))
expected = np.minimum(255, np.floor(best)).reshape(RH, RW)
close = np.abs(masks[..., 1] - expected) <= 1
print("distance within 1: %.4f" % close.mean())
check(close.mean() >= 0.99, "the distance byte matches the brute force for 99 %% of pixels (%.4f)" % close.mean())
empty = ~(before > 0)
check(np.all(masks[..., 1][empty] == 0), "pixels without depth have distance 0")
check(np.all(masks[..., 0][empty] == 255), "pixels without depth have photo-consistency 255")
interior = (before > 0) & (xx > 4) & (xx < RW - 5) & (yy > 4) & (yy < RH - 5)
good = (masks[..., 0][interior] < 64).mean() if interior.any() else 0.0
print("photo-consistency below 64: %.3f" % good)
check(good >= 0.7, "at least 70 %% of the valid interior pixels are photo-consistent (%.3f)" % good)

# --- Filter of the middle view with corrupted depths.
stored = load(os.path.join(MAPS, REF + ".depth"), REF)
out, words = passes(REF, ["--pass", "filter", "--corrupt", "0.03", "--seed", "7"])
before = load(os.path.join(out, REF + ".before"), REF)
after = load(os.path.join(out, REF + ".depth"), REF)
corrupted = (before != stored) & (stored > 0)
check(abs(corrupted.sum() - round(0.03 * (stored > 0).sum())) <= 1, "3 %% of the depths are corrupted (%d)"
      % corrupted.sum())
removed = (after[corrupted] <= 0).mean() if corrupted.any() else 0.0
print("corrupted removed: %.3f" % removed)
check(removed >= 0.9, "the filter removes at least 90 %% of the corrupted depths (%.3f)" % removed)
cy, cx = np.nonzero(corrupted)
near = np.zeros_like(corrupted)
for j in range(-3, 4):
    for i in range(-3, 4):
        ys, xs = cy + j, cx + i
        ok = (ys >= 0) & (ys < RH) & (xs >= 0) & (xs < RW)
        near[ys[ok], xs[ok]] = True
far = (stored > 0) & ~corrupted & ~near & (xx > 4) & (xx < RW - 5) & (yy > 4) & (yy < RH - 5)
kept = (after[far] > 0).mean() if far.any() else 0.0
print("untouched kept: %.3f" % kept)
check(kept >= 0.8, "the filter keeps at least 80 %% of the untouched depths (%.3f)" % kept)

# --- A foreign result planted under the larger view counts as missing.
_, words = passes("v3.png", ["--pass", "filter"])
k_before = int(words[2]) if len(words) >= 5 and words[:2] == ["pass", "neighbours"] else -1
_, words = passes("v4.png", ["--pass", "filter", "--plant", "v0.png"])
check(len(words) == 5 and words[:2] == ["pass", "neighbours"] and words[3:] == ["valid", "0"],
      "the planted map counts as missing (%s)" % " ".join(words))
_, words = passes("v3.png", ["--pass", "filter"])
k_after = int(words[2]) if len(words) >= 5 and words[:2] == ["pass", "neighbours"] else -2
check(k_before > 0 and k_after == k_before - 1, "the filter of v3 uses one neighbour map fewer (%d -> %d)"
      % (k_before, k_after))

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("depth-passes outside check passed")
