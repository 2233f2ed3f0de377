#!/usr/bin/env python3
"""Outside check of `vmprobe align`, `cp-triangulate`, `sfm-extent` and
`standalone` on the fountain-P11 photographs against their ground truth
(a world point X projects to K R^T (X - C)):

- align at half resolution with one calibration group: all eleven images,
  centres within 20 mm RMS of the truth after a similarity fit;
- six points in front of the cameras, projected into the true cameras as
  marks: all six placed, within 30 mm of the truth through that similarity,
  every residual below 2 px;
- the extent: orthonormal right-handed axes, minimum below maximum, at least
  five of the placed points inside, sides shorter than four times the spread
  of the camera centres;
- standalone 0004.jpg and 0005.jpg: two cameras, at least 100 points, every
  feature entry filled, no message, read back with the same counts; with
  0005.jpg holding 0006.jpg's bytes the mismatch is reported, no crash;
- align on two photographs, a truncated third and a text file named x.jpg
  ends without a crash.
Times are printed, not checked.

usage: check_align.py VMPROBE DATA_DIR WORK_DIR
Exits 77 (skipped) when the photographs are not there."""
import glob
import os
import re
import shutil
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfm_check_support import similarity  # noqa: E402

PROBE, DATA, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
root = os.path.join(DATA, "fountain-P11")
image_dir = os.path.join(root, "images")
images = sorted(glob.glob(os.path.join(image_dir, "*.jpg")))
camera_files = sorted(glob.glob(os.path.join(root, "gt_dense_cameras", "*.camera")))
if len(images) != 11 or len(camera_files) != 11:
    print("fountain-P11 photographs not found: skipped")
    sys.exit(77)
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)
    return cond


def run(args, timeout):
    try:
        return subprocess.run([PROBE] + args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        check(False, "%s: the probe hung" % args[0])
        return None


def lines_of(result):
    return [l.split() for l in result.stdout.decode().splitlines() if l.strip()]


def no_crash(result, what):
    return check(result is not None and result.returncode >= 0,
                 "%s ended by signal %s" % (what, None if result is None else -result.returncode))


# Ground truth: name -> (K, R, C, width, height).
truth = {}
for path in camera_files:
    v = [float(t) for t in open(path).read().split()]
    name = os.path.basename(path)[: -len(".camera")]
    truth[name] = (np.array(v[0:9]).reshape(3, 3), np.array(v[12:21]).reshape(3, 3), np.array(v[21:24]),
                   int(v[24]), int(v[25]))


def project(name, x):
    k, r, c, w, h = truth[name]
    p = k @ r.T @ (x - c)
    if p[2] <= 0:
        return None
    u, v = p[0] / p[2], p[1] / p[2]
    return (u, v) if 0 <= u < w and 0 <= v < h else None


# 1. The alignment.
component = os.path.join(WORK, "fountain.vmcomp")
start = time.monotonic()
result = run(["align", image_dir, "--same-camera", "--set", "f003=int:2", "--out", component], 1800)
seconds = time.monotonic() - start
if result is None or not check(result.returncode == 0, "align exit %d (%s)" % (
        result.returncode, result.stderr.decode()[-300:])):
    sys.exit(1)
print("align at half resolution: %.1f s" % seconds)
centres = {l[0]: np.array([float(x) for x in l[1:4]]) for l in lines_of(result)
           if len(l) == 4 and l[0] != "message"}
check(sorted(centres) == sorted(truth), "cameras %s" % sorted(centres))
names = sorted(n for n in centres if n in truth)
if len(names) < 3:
    sys.exit(1)
found = np.array([centres[n] for n in names])
real = np.array([truth[n][2] for n in names])
scale, rot, shift = similarity(found, real)
rms = np.sqrt((((scale * (rot @ found.T)).T + shift - real) ** 2).sum(axis=1).mean())
print("centre RMS after similarity fit: %.1f mm" % (rms * 1000))
check(rms <= 0.020, "centre RMS %.1f mm above 20 mm" % (rms * 1000))

# 2. Six control points around the spot all cameras look at (where the
# optical axes pass closest, least squares), moved towards the cameras so
# that they lie in front of the photographed surface, on a 3 x 2 grid across
# the view; each marked in every true camera that sees it.
order = sorted(truth)
axes_of = [truth[n][1][:, 2] for n in order]
centres_of = [truth[n][2] for n in order]
lhs = sum(np.eye(3) - np.outer(d, d) for d in axes_of)
rhs = sum((np.eye(3) - np.outer(d, d)) @ c for d, c in zip(axes_of, centres_of))
focus = np.linalg.solve(lhs, rhs)
back = -np.mean(axes_of, axis=0)
back /= np.linalg.norm(back)
down = np.mean([truth[n][1][:, 1] for n in order], axis=0)
side = np.cross(down, back)
side /= np.linalg.norm(side)
down = np.cross(back, side)
points = [focus + 1.2 * back + a * side + b * down for a in (-1.2, 0.0, 1.2) for b in (-0.8, 0.8)]
marks = {}
with open(os.path.join(WORK, "marks.gcp"), "w") as f:
    for k, x in enumerate(points):
        for name in order:
            uv = project(name, x)
            if uv:
                marks.setdefault(k, []).append(name)
                f.write("mark %d %s %.6f %.6f\n" % (k, name, uv[0] + 0.5, uv[1] + 0.5))
check(all(len(marks.get(k, [])) >= 2 for k in range(6)), "a point is marked in fewer than two images")
result = run(["cp-triangulate", component, image_dir, "--gcp", os.path.join(WORK, "marks.gcp")], 600)
placed = {}
if result is not None and check(result.returncode == 0, "cp-triangulate exit %d (%s)" % (
        result.returncode, result.stderr.decode()[-300:])):
    out = lines_of(result)
    for l in out:
        if l[0] == "point" and len(l) == 8:
            x = np.array([float(v) for v in l[2:6]])
            if check(abs(x[3]) > 1e-12, "point %s at infinity" % l[1]):
                placed[int(l[1])] = x[:3] / x[3]
        elif l[0] == "residual":
            check(float(l[3]) < 2.0, "residual %s %s %s px" % (l[1], l[2], l[3]))
    check(sorted(placed) == list(range(6)), "placed %s" % sorted(placed))
    residuals = [l for l in out if l[0] == "residual"]
    check(len(residuals) == sum(len(v) for v in marks.values()), "%d residual lines" % len(residuals))
    for k, x in placed.items():
        err = np.linalg.norm(scale * rot @ x + shift - points[k])
        check(err <= 0.030, "control point %d %.1f mm from the truth" % (k, err * 1000))

for bad in ("mark 0 0000.jpg 10\n", "mark 0 0000.jpg 10 20 30\n", "point 0 0000.jpg 10 20\n",
            "mark 0 missing.jpg 10 20\n", "mark 0 0000.jpg nan 20\n"):
    with open(os.path.join(WORK, "bad.gcp"), "w") as f:
        f.write("mark 0 0001.jpg 5 5\n" + bad)
    result = run(["cp-triangulate", component, image_dir, "--gcp", os.path.join(WORK, "bad.gcp")], 600)
    check(result is not None and result.returncode > 0, "cp-triangulate accepted %r" % bad)

# 3. The extent.
result = run(["sfm-extent", component, image_dir], 600)
if result is not None and check(result.returncode == 0, "sfm-extent exit %d" % result.returncode):
    out = {l[0]: [float(v) for v in l[1:]] for l in lines_of(result)}
    axes = np.array(out.get("axes", [0] * 9)).reshape(3, 3)
    box = np.array(out.get("extent", [0] * 6))
    check(np.allclose(axes @ axes.T, np.eye(3), atol=1e-6), "axes not orthonormal %s" % axes)
    check(np.linalg.det(axes) > 0.999, "axes not right-handed")
    check(all(box[i] < box[i + 3] for i in range(3)), "extent %s" % box)
    inside = sum(all(box[i] <= axes[i] @ x <= box[i + 3] for i in range(3)) for x in placed.values())
    check(inside >= 5, "%d placed points inside the extent %s: %s" % (
        inside, box, [(axes @ x).round(3) for x in placed.values()]))
    spread = max(np.linalg.norm(a - b) for a in found for b in found)
    check(all(box[i + 3] - box[i] < 4 * spread for i in range(3)),
          "extent sides %s against spread %.3f" % (box[3:] - box[:3], spread))

# 4. Standalone components.
standalone = os.path.join(WORK, "pair.vmalign")
result = run(["standalone", component, image_dir, "--images", "0004.jpg,0005.jpg", "--out", standalone], 600)
if result is not None and check(result.returncode == 0, "standalone exit %d (%s)" % (
        result.returncode, result.stderr.decode()[-300:])):
    out = lines_of(result)
    check(not [l for l in out if l[0] == "message"], "standalone reported %s" % out)
    summary = [l for l in out if l[0] == "standalone"]
    if check(len(summary) == 1 and len(summary[0]) == 9, "summary %s" % summary):
        c, p, o, f = (int(summary[0][i]) for i in (2, 4, 6, 8))
        check(c == 2, "cameras %d" % c)
        check(p >= 100, "points %d" % p)
        check(f == o, "filled %d of %d" % (f, o))
        dump = run(["component-dump", standalone], 120)
        text = dump.stdout.decode() if dump else ""
        m = re.search(r"cameras (\d+) points (\d+) observations (\d+)", text)
        check(m is not None and (int(m.group(1)), int(m.group(2)), int(m.group(3))) == (c, p, o),
              "read back: %s" % text.strip())
swapped = os.path.join(WORK, "swapped")
os.makedirs(swapped)
for path in images:
    name = os.path.basename(path)
    shutil.copyfile(os.path.join(image_dir, "0006.jpg") if name == "0005.jpg" else path,
                    os.path.join(swapped, name))
result = run(["standalone", component, swapped, "--images", "0004.jpg,0005.jpg", "--out",
              os.path.join(WORK, "swapped.vmalign")], 600)
if no_crash(result, "standalone over the swapped image"):
    text = result.stdout.decode()
    check(re.search(r"^message .*does not match the one that was used in registration\.$", text, re.M),
          "no mismatch message: %s" % text[-300:])
shutil.rmtree(swapped, ignore_errors=True)

# 5. A damaged folder.
damaged = os.path.join(WORK, "damaged")
os.makedirs(damaged)
for name in ("0004.jpg", "0005.jpg"):
    shutil.copyfile(os.path.join(image_dir, name), os.path.join(damaged, name))
with open(os.path.join(image_dir, "0006.jpg"), "rb") as f:
    data = f.read()
with open(os.path.join(damaged, "0006.jpg"), "wb") as f:
    f.write(data[: len(data) // 3])
with open(os.path.join(damaged, "x.jpg"), "w") as f:
    f.write("not a photograph\n")
start = time.monotonic()
result = run(["align", damaged, "--same-camera"], 120)
print("align on the damaged folder: %.1f s, exit %s" % (time.monotonic() - start,
                                                       None if result is None else result.returncode))
no_crash(result, "align on the damaged folder")
shutil.rmtree(damaged, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("align check passed")
