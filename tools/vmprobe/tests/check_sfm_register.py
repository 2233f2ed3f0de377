"""Outside check of `vmprobe sfm-register`.

A scene generated here: a 28 m textured wall (relief of +-1.5 m) of 3,910
points with random 48-byte descriptors, seen from 8 m by 24 images of
1600 x 1200 pixels (focal 2000 px) spread over 24 m in two halves of twelve.
Only a sparse 3 m stretch of the wall is seen from both halves, so each half
starts a component of its own and the two must be merged. Every view
perturbs each descriptor byte by up to 5 units, adds 0.4 px of noise and 20 %
random distractor features. The probe must report one component, at least
one merge and all 24 camera centres, within 30 mm RMS of the truth after a
similarity fit. Scenes cut inside a line or with a corrupted field must be
refused with a non-zero status, without a crash or a hang.

usage: check_sfm_register.py VMPROBE WORK_DIR
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfm_check_support import run_scene, similarity_rms, view_features  # noqa: E402

PROBE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []
W, H, F = 1600, 1200, 2000.0
DISTANCE = 8.0
POINTS = 3910


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def make_scene(rng):
    # Camera positions: two halves of twelve over 24 m with a 3.4 m gap.
    left = np.linspace(0.0, 10.3, 12)
    right = np.linspace(13.7, 24.0, 12)
    xs = np.concatenate([left, right])
    # Wall points: uniform over 28 m x 6 m, thinned on the shared stretch.
    pts = []
    while len(pts) < POINTS:
        x = rng.uniform(-2.0, 26.0)
        if 10.5 <= x < 13.5 and rng.uniform() >= 0.15:
            continue
        pts.append([x, rng.uniform(-3.0, 3.0), rng.uniform(-1.5, 1.5)])
    pts = np.array(pts)
    desc = rng.integers(0, 256, size=(POINTS, 48))
    lines = ["# synthetic wall, %d points, %d images" % (POINTS, len(xs))]
    centres = []
    for x in xs:
        lines.append("image %d %d %.1f" % (W, H, F))
    for i, x in enumerate(xs):
        c = np.array([x, 0.15 * np.sin(i), -DISTANCE])
        centres.append(c)
        lines += view_features(rng, i, pts, desc, c, W, H, F)
    return "\n".join(lines) + "\n", np.array(centres)


def run(text, name):
    return run_scene(PROBE, "sfm-register", WORK, text, name, 900, check)


def main():
    rng = np.random.default_rng(2052)
    text, centres = make_scene(rng)
    result = run(text, "wall.txt")
    if result is not None:
        out = result.stdout.decode()
        check(result.returncode == 0, "wall scene: exit %d (%s)" % (result.returncode, result.stderr.decode()[-300:]))
        lines = [l.split() for l in out.splitlines() if l.strip()]
        comps = [l for l in lines if l[0] == "components"]
        merges = [l for l in lines if l[0] == "merges"]
        print("probe:", comps, merges)
        check(len(comps) == 1 and comps[0][1] == "1", "components line %s" % comps)
        check(len(merges) == 1 and int(merges[0][1]) >= 1, "merges line %s" % merges)
        found = {int(l[1]): np.array([float(v) for v in l[2:5]]) for l in lines if l[0] == "centre"}
        check(len(found) == 24, "%d centres" % len(found))
        if len(found) >= 3:
            keys = sorted(found)
            rms = similarity_rms(np.array([found[k] for k in keys]), centres[keys])
            print("centre RMS after similarity fit: %.2f mm" % (rms * 1000))
            check(rms <= 0.030, "centre RMS %.1f mm above 30 mm" % (rms * 1000))

    # Damaged scenes.
    head = text.splitlines()
    first = next(i for i, l in enumerate(head) if l.startswith("feature"))
    damaged = {
        "cut.txt": "\n".join(head[:first + 5]) + "\n" + head[first + 5][: len(head[first + 5]) // 2],
        "corrupt.txt": text.replace(head[first + 3], head[first + 3].replace(".", "x", 1), 1),
        "nan.txt": text.replace(head[first + 7], " ".join(head[first + 7].split()[:2] + ["nan"] +
                                                           head[first + 7].split()[3:]), 1),
        "hex.txt": text.replace(head[first + 9], head[first + 9][:-1] + "g", 1),
        "index.txt": text + "feature 99 1.0 1.0 2.0 " + "00" * 48 + "\n",
    }
    for name, damaged_text in damaged.items():
        result = run(damaged_text, name)
        if result is not None:
            check(result.returncode > 0 and result.stderr, "%s: exit %d" % (name, result.returncode))

    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("sfm-register outside check passed")


main()
