"""Outside check of `depth-stage`.

The box scene of the depth checks (a textured box on a textured ground
plane, five 160 x 120 views on a ring, 12 degrees apart, looking down about
50 degrees) is ray-cast here with numpy, with 60 tie points a view sampled
on the true surfaces and listed with the views that see them. The probe
builds the tiled plan and runs the stage with quality 1 (the filter pass
on); then in every view:

- the plan's line and one view line each, of the image's size;
- at least 70 % of the pixels more than 4 pixels from the border carry a
  depth;
- median relative error against the true depth < 1 %, 90th percentile < 5 %.

Fountain-P11 (skipped without the shared data): images 0003-0007 scaled to
192 x 128 by area averaging, the ground-truth cameras with K's first two
rows divided by 16 in a folder of their own, and tie points from this
script's own plane sweep along the rays of textured pixels (7 x 7 NCC with
the true cameras, distinct peaks only, the images that agree as the track);
every third point is held back. The views are 0004, 0005 and 0006:

- each has at least 40 % of its pixels valid;
- for every ordered pair (A, B), at least 65 % of A's valid pixels that
  project onto a valid pixel of B agree within 1 % in depth;
- the held-back points a view observes agree with its map: median relative
  difference < 1 %;
- at least 10 % of its valid pixels lie outside the triangles of its given
  tie points, so the maps are estimated, not the tie-point prior.

Bad input exits non-zero without a crash: a points line naming an unknown
image, an unreadable camera, and copies of the scenes whose middle image is
cut to a third, run on that view alone (the stage is cancelled).

usage: check_depth_stage.py VMPROBE WORK_DIR [DATA_DIR]
"""
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from box_scene import BoxScene, write_points  # noqa: E402
from depth_check_support import rasterise_tie_depths  # noqa: E402
import fountain_scene  # noqa: E402

PROBE, WORK = sys.argv[1], sys.argv[2]
DATA = sys.argv[3] if len(sys.argv) > 3 else ""
shutil.rmtree(WORK, ignore_errors=True)
SCENE = os.path.join(WORK, "scene")
os.makedirs(SCENE)
failures = []

W, H = 160, 120
NAMES = ["v0.png", "v1.png", "ref.png", "v3.png", "v4.png"]


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


rng = np.random.default_rng(64)
BOX = BoxScene(rng, {name: (W, H) for name in NAMES}, 3)
BOX.write(SCENE)
TRUTH = {name: BOX.true_depths(name) for name in NAMES}
points = []
for name in NAMES:
    points += BOX.tie_points(rng, 60, TRUTH, pick=[name])
POINTS = os.path.join(WORK, "points.txt")
write_points(POINTS, points)


def run(images, out, extra=(), points_file=POINTS, cache=None):
    os.makedirs(out, exist_ok=True)
    args = [PROBE, "depth-stage", "--images", images, "--points", points_file, "--cache",
            cache or os.path.join(out, "cache"), "--out", out] + list(extra)
    return subprocess.run(args, capture_output=True, timeout=3000)


# --- The stage over every view.
OUT = os.path.join(WORK, "out")
r = run(SCENE, OUT)
lines = r.stdout.decode().splitlines()
print("\n".join(lines))
check(r.returncode == 0, "depth-stage exits 0 (got %d: %s)" % (r.returncode, r.stderr.decode()[-300:]))
words = lines[0].split() if lines else []
check(len(words) == 5 and words[:2] == ["worklist", "items"] and words[3] == "neighbours" and int(words[2]) >= 5,
      "the plan's line comes first with at least one item a view (%s)" % " ".join(words))
for name in sorted(NAMES):
    line = [x for x in lines if x.startswith("view %s " % name)]
    check(len(line) == 1 and line[0].split()[2:5] == [str(W), str(H), "items"], "one line for %s" % name)
    path = os.path.join(OUT, name + ".depth")
    if not os.path.exists(path) or os.path.getsize(path) != W * H * 4:
        check(False, "a %d x %d map for %s" % (W, H, name))
        continue
    depth = np.fromfile(path, "<f4").reshape(H, W)
    truth = TRUTH[name]
    valid = depth > 0
    check(len(line) == 1 and line[0].split()[-1] == str(int(valid.sum())), "%s: the printed count" % name)
    inner = valid[4:-4, 4:-4]
    rel = np.abs(depth[valid] - truth[valid]) / truth[valid]
    med, p90 = (np.median(rel), np.percentile(rel, 90)) if rel.size else (1, 1)
    print("%s: inner coverage %.4f, median %.5f, p90 %.5f" % (name, inner.mean(), med, p90))
    check(inner.mean() >= 0.7, "%s: at least 70 %% of the inner pixels carry a depth (%.4f)" % (name, inner.mean()))
    check(med < 0.01, "%s: median relative error < 1 %% (%.5f)" % (name, med))
    check(p90 < 0.05, "%s: 90th percentile relative error < 5 %% (%.5f)" % (name, p90))

# --- Bad input.
bad_points = os.path.join(WORK, "bad_points.txt")
with open(bad_points, "w") as f:
    f.write(open(POINTS).read() + "0 0 0 ref.png nothere.png\n")
r = run(SCENE, os.path.join(WORK, "bad_points"), points_file=bad_points)
check(0 < r.returncode < 128 and "view " not in r.stdout.decode() and "worklist" not in r.stdout.decode(),
      "a points line naming an unknown image exits non-zero before any work (got %d)" % r.returncode)

NO_CAMERA = os.path.join(WORK, "no_camera")
shutil.copytree(SCENE, NO_CAMERA)
open(os.path.join(NO_CAMERA, "v3.png.camera"), "w").write("1 2 3\n")
r = run(NO_CAMERA, os.path.join(WORK, "bad_camera"))
check(0 < r.returncode < 128 and "worklist" not in r.stdout.decode(),
      "an unreadable camera exits non-zero before any work (got %d)" % r.returncode)

CUT = os.path.join(WORK, "cut")
shutil.copytree(SCENE, CUT)
data = open(os.path.join(CUT, "ref.png"), "rb").read()
open(os.path.join(CUT, "ref.png"), "wb").write(data[:len(data) // 3])
r = run(CUT, os.path.join(WORK, "cut_out"), ["--views", "ref.png"])
print("cut image:", r.returncode, r.stdout.decode().strip().replace("\n", " | "))
check(0 < r.returncode < 128 and "view " not in r.stdout.decode(),
      "an image cut to a third fails its view without a crash (got %d)" % r.returncode)

# --- Fountain-P11.
FOUNTAIN = os.path.join(DATA, "fountain-P11") if DATA else ""
FW, FH = 192, 128
FNAMES = ["%04d.png" % n for n in range(3, 8)]
FVIEWS = ["0004.png", "0005.png", "0006.png"]


def bilinear(image, x, y):
    """Samples of `image` at (x, y); NaN outside."""
    h, w = image.shape
    inside = (x >= 0) & (x <= w - 1) & (y >= 0) & (y <= h - 1)
    x0 = np.clip(np.floor(x).astype(int), 0, w - 2)
    y0 = np.clip(np.floor(y).astype(int), 0, h - 2)
    fx, fy = np.clip(x - x0, 0, 1), np.clip(y - y0, 0, 1)
    v = (image[y0, x0] * (1 - fx) + image[y0, x0 + 1] * fx) * (1 - fy) + \
        (image[y0 + 1, x0] * (1 - fx) + image[y0 + 1, x0 + 1] * fx) * fy
    return np.where(inside, v, np.nan)


def ncc(a, b):
    """NCC of patches along the last axis; -1 where b has a NaN or is flat."""
    a = a - a.mean(axis=-1, keepdims=True)
    b = b - b.mean(axis=-1, keepdims=True)
    den = np.sqrt((a * a).sum(axis=-1) * (b * b).sum(axis=-1))
    with np.errstate(invalid="ignore", divide="ignore"):
        r = (a * b).sum(axis=-1) / den
    return np.where(np.isfinite(r), r, -1.0)


def sweep_points(gray, cams):
    """Tie points of a plane sweep from every image: (X, names seen)."""
    off = np.arange(-3, 4)
    dy, dx = np.meshgrid(off, off, indexing="ij")
    dx, dy = dx.ravel(), dy.ravel()
    inv = np.linspace(1.0 / 40.0, 1.0 / 2.0, 160)
    found = []
    for ref in FNAMES:
        K, R, C, _ = cams[ref]
        Ki = np.linalg.inv(K)
        img = gray[ref]
        ys, xs = np.mgrid[6:FH - 6:9, 6:FW - 6:9]
        xs, ys = xs.ravel(), ys.ravel()
        patches = img[ys[:, None] + dy[None, :], xs[:, None] + dx[None, :]]
        textured = patches.std(axis=1) > 8.0
        xs, ys, patches = xs[textured], ys[textured], patches[textured]
        rays = (Ki @ np.stack([xs[:, None] + dx + 0.5, ys[:, None] + dy + 0.5, np.ones((len(xs), 49))],
                              axis=1).transpose(1, 0, 2).reshape(3, -1)).reshape(3, len(xs), 49)
        others = [n for n in FNAMES if n != ref]

        def scores(depths):
            # depths: (points, D) -> NCC (others, points, D)
            out = np.empty((len(others),) + depths.shape)
            for k, other in enumerate(others):
                Ko, Ro, Co, _ = cams[other]
                P = Ko @ Ro.T
                for d in range(depths.shape[1]):
                    X = C[:, None, None] + np.einsum("ij,jpk->ipk", R, rays * depths[None, :, d, None])
                    x = np.einsum("ij,jpk->ipk", P, X - Co[:, None, None])
                    with np.errstate(invalid="ignore", divide="ignore"):
                        u, v = x[0] / x[2] - 0.5, x[1] / x[2] - 0.5
                    out[k, :, d] = ncc(patches, bilinear(gray[other], u, v))
            return out

        coarse = np.repeat((1.0 / inv)[None, :], len(xs), axis=0)
        s = scores(coarse)
        top2 = np.sort(s, axis=0)[-2:].mean(axis=0)  # (points, D)
        best = top2.argmax(axis=1)
        idx = np.arange(len(xs))
        peak = top2[idx, best]
        far = np.abs(np.arange(len(inv))[None, :] - best[:, None]) > 3
        second = np.where(far, top2, -1).max(axis=1)
        keep = (peak > 0.85) & (second < peak - 0.2) & (best > 0) & (best < len(inv) - 1)
        step = inv[1] - inv[0]
        fine_inv = inv[best][:, None] + np.linspace(-step, step, 21)[None, :]
        fine = scores(1.0 / fine_inv)
        ftop = np.sort(fine, axis=0)[-2:].mean(axis=0)
        fbest = ftop.argmax(axis=1)
        depth = 1.0 / fine_inv[idx, fbest]
        agree = fine[:, idx, fbest] > 0.8  # (others, points)
        for p in np.nonzero(keep)[0]:
            seen = [ref] + [others[k] for k in range(len(others)) if agree[k, p]]
            if len(seen) < 2:
                continue
            X = C + R @ (Ki @ np.array([xs[p] + 0.5, ys[p] + 0.5, 1.0])) * depth[p]
            found.append((X, seen))
    return found


def fountain_check():
    if not os.path.isdir(os.path.join(FOUNTAIN, "images")):
        print("fountain-P11 not found: its part is skipped")
        return
    root = os.path.join(WORK, "fountain")
    images, cameras = os.path.join(root, "images"), os.path.join(root, "cameras")
    cams, gray = fountain_scene.write_scene(FOUNTAIN, [name[:-4] for name in FNAMES], 16, images, cameras), {}
    for name in FNAMES:
        gray[name] = np.asarray(Image.open(os.path.join(images, name)).convert("L"), np.float64)
    found = sweep_points(gray, cams)
    given = [p for k, p in enumerate(found) if k % 3 != 2]
    held = [p for k, p in enumerate(found) if k % 3 == 2]
    print("fountain tie points: %d (%d held back)" % (len(found), len(held)))
    check(len(found) >= 150, "the sweep finds at least 150 tie points (%d)" % len(found))
    points = os.path.join(root, "points.txt")
    write_points(points, given)
    out = os.path.join(root, "out")
    r = run(images, out, ["--cameras", cameras, "--views", ",".join(FVIEWS)], points_file=points)
    print(r.stdout.decode().strip())
    check(r.returncode == 0, "depth-stage on fountain-P11 exits 0 (got %d: %s)"
          % (r.returncode, r.stderr.decode()[-300:]))
    maps = {}
    for name in FVIEWS:
        path = os.path.join(out, name + ".depth")
        if not os.path.exists(path) or os.path.getsize(path) != FW * FH * 4:
            check(False, "a %d x %d map for %s" % (FW, FH, name))
            return
        maps[name] = np.fromfile(path, "<f4").reshape(FH, FW)

    def project(name, X):
        K, R, C, _ = cams[name]
        x = (K @ R.T @ (X - C).T)
        return x[0] / x[2], x[1] / x[2], x[2]

    uu, vv = np.meshgrid(np.arange(FW) + 0.5, np.arange(FH) + 0.5)
    for a in FVIEWS:
        depth = maps[a]
        valid = depth > 0
        print("%s: valid %.4f" % (a, valid.mean()))
        check(valid.mean() >= 0.4, "%s: at least 40 %% of the pixels are valid (%.4f)" % (a, valid.mean()))
        K, R, C, _ = cams[a]
        X = (C[:, None] + R @ (np.linalg.inv(K) @ np.stack([uu[valid], vv[valid], np.ones(valid.sum())]))
             * depth[valid]).T
        for b in FVIEWS:
            if b == a:
                continue
            u, v, z = project(b, X)
            iu, iv = np.floor(u).astype(int), np.floor(v).astype(int)
            inside = (iu >= 0) & (iu < FW) & (iv >= 0) & (iv < FH) & (z > 0)
            db = np.zeros_like(z)
            db[inside] = maps[b][iv[inside], iu[inside]]
            both = inside & (db > 0)
            agree = (np.abs(db[both] - z[both]) / z[both] < 0.01).mean() if both.any() else 0.0
            print("%s -> %s: agreement %.4f over %d pixels" % (a, b, agree, both.sum()))
            check(agree >= 0.65, "%s -> %s: at least 65 %% agree within 1 %% (%.4f)" % (a, b, agree))
        mine = [p[0] for p in held if a in p[1]]
        diffs = []
        for Xp in mine:
            u, v, z = project(a, Xp[None, :])
            iu, iv = int(np.floor(u[0])), int(np.floor(v[0]))
            if 0 <= iu < FW and 0 <= iv < FH and depth[iv, iu] > 0:
                diffs.append(abs(depth[iv, iu] - z[0]) / z[0])
        med = float(np.median(diffs)) if diffs else 1.0
        print("%s: held-back points %d, median relative difference %.5f" % (a, len(diffs), med))
        check(len(diffs) >= 10 and med < 0.01, "%s: the held-back points agree (%d, %.5f)" % (a, len(diffs), med))
        Xg = np.array([p[0] for p in given if a in p[1]])
        u, v, z = project(a, Xg)
        covered = rasterise_tie_depths(u, v, z, FW, FH) > 0
        beyond = (valid & ~covered).sum() / max(valid.sum(), 1)
        print("%s: valid beyond the tie points' triangles %.4f" % (a, beyond))
        check(beyond >= 0.1, "%s: at least 10 %% of the valid pixels lie beyond the tie points (%.4f)"
              % (a, beyond))

    cut = os.path.join(root, "cut")
    shutil.copytree(images, cut)
    data = open(os.path.join(cut, "0004.png"), "rb").read()
    open(os.path.join(cut, "0004.png"), "wb").write(data[:len(data) // 3])
    r = run(cut, os.path.join(root, "cut_out"), ["--cameras", cameras, "--views", "0004.png"], points_file=points)
    check(0 < r.returncode < 128, "fountain-P11 with 0004.png cut to a third exits non-zero without a crash (got %d)"
          % r.returncode)


fountain_check()

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("depth-stage outside check passed")
