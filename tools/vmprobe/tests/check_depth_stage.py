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

Bad input exits non-zero without a crash: a points line naming an unknown
image, an unreadable camera, and a copy of the scene whose middle image is
cut to a third, run on that view alone (the stage is cancelled).

usage: check_depth_stage.py VMPROBE WORK_DIR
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

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("depth-stage outside check passed")
