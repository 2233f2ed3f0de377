#!/usr/bin/env python3
"""Outside check of `vmprobe align --times`: after the camera lines, one
"stage NAME SECONDS" line per stage of the run, in the fixed stage order,
each a number of seconds not below zero, whose sum (every instant of the run
counted once) is not above the probe's wall time as measured from here.

usage: check_align_times.py VMPROBE synthetic WORK_DIR
         four views of a rendered box scene (PNG, 320 x 240): the stage
         lines with --times and none without; detection takes time; the
         sum does not exceed the wall time (stages running on several
         threads at once are not counted once per thread).
       check_align_times.py VMPROBE herz-jesus DATA_DIR
         the Herz-Jesus-P8 photographs with one calibration group: all
         eight cameras, centres within 6 mm RMS of the ground truth after a
         similarity fit, and the stage lines adding up to within 10 % of the
         wall time. Exits 77 (skipped) when the photographs are not there.
Times are printed; only their sum is checked against the wall time."""
import glob
import os
import shutil
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

STAGES = ["loading", "detection", "preparation", "descriptor-search", "pair-geometry", "scheduling", "seeds",
          "resection", "triangulation", "adjustment", "guided-matching", "merging", "finalisation", "writing"]

PROBE, MODE, FOLDER = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)
    return cond


def run(args, timeout):
    start = time.monotonic()
    try:
        result = subprocess.run([PROBE] + args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        check(False, "%s: the probe hung" % " ".join(args[:2]))
        return None, 0.0
    return result, time.monotonic() - start


def stage_lines(result):
    return [l.split() for l in result.stdout.decode().splitlines() if l.startswith("stage ")]


def check_stages(result, wall, what):
    """The stage lines of a run: names in order, values >= 0; their sum."""
    lines = stage_lines(result)
    names = [l[1] if len(l) > 1 else "" for l in lines]
    if not check(names == STAGES and all(len(l) == 3 for l in lines), "%s: stage lines %s" % (what, lines)):
        return None
    seconds = {}
    for l in lines:
        try:
            seconds[l[1]] = float(l[2])
        except ValueError:
            check(False, "%s: stage %s has no number: %s" % (what, l[1], l[2]))
            return None
    check(all(s >= 0 for s in seconds.values()), "%s: a negative stage time %s" % (what, seconds))
    total = sum(seconds.values())
    print("%s: wall %.2f s, stages sum %.2f s: %s" % (
        what, wall, total, " ".join("%s=%.2f" % (n, seconds[n]) for n in STAGES)))
    # The stage lines are printed with three decimals each.
    check(total <= wall + 0.0005 * len(STAGES), "%s: stages sum %.3f s above the wall time %.3f s" % (
        what, total, wall))
    return seconds


def synthetic():
    from box_scene import BoxScene

    shutil.rmtree(FOLDER, ignore_errors=True)
    os.makedirs(FOLDER)
    rng = np.random.default_rng(7)
    scene = BoxScene(rng, {"view%d.png" % k: (320, 240) for k in range(4)}, 1)
    scene.write(FOLDER)

    result, wall = run(["align", FOLDER, "--same-camera", "--times"], 600)
    if result is None:
        return
    # A run that leaves no component exits 1; either way it ran to its end.
    check(result.returncode in (0, 1), "align --times exit %d (%s)" % (
        result.returncode, result.stderr.decode()[-300:]))
    seconds = check_stages(result, wall, "box scene")
    if seconds:
        check(seconds["detection"] > 0, "detecting features in four views took no time")
        check(seconds["loading"] > 0, "loading took no time")
    lines = result.stdout.decode().splitlines()
    first = next((i for i, l in enumerate(lines) if l.startswith("stage ")), len(lines))
    check(all(l.startswith("stage ") for l in lines[first:]), "stage lines are not the last lines")

    result, _ = run(["align", FOLDER, "--same-camera"], 600)
    if result is not None:
        check(stage_lines(result) == [], "stage lines printed without --times")


def herz_jesus():
    from sfm_check_support import similarity_rms

    root = os.path.join(FOLDER, "Herz-Jesus-P8")
    images = sorted(glob.glob(os.path.join(root, "images", "*.jpg")))
    camera_files = sorted(glob.glob(os.path.join(root, "gt_dense_cameras", "*.camera")))
    if len(images) != 8 or len(camera_files) != 8:
        print("Herz-Jesus-P8 photographs not found: skipped")
        sys.exit(77)
    truth = {}
    for path in camera_files:
        v = [float(t) for t in open(path).read().split()]
        truth[os.path.basename(path)[: -len(".camera")]] = np.array(v[21:24])

    result, wall = run(["align", os.path.join(root, "images"), "--same-camera", "--times"], 1800)
    if result is None or not check(result.returncode == 0, "align exit %d (%s)" % (
            result.returncode, result.stderr.decode()[-300:])):
        return
    centres = {l[0]: np.array([float(x) for x in l[1:4]]) for l in
               (x.split() for x in result.stdout.decode().splitlines())
               if len(l) == 4 and l[0] not in ("message", "stage")}
    if check(sorted(centres) == sorted(truth), "cameras %s" % sorted(centres)):
        names = sorted(truth)
        rms = similarity_rms(np.array([centres[n] for n in names]), np.array([truth[n] for n in names]))
        print("centre RMS after similarity fit: %.2f mm" % (rms * 1000))
        check(rms <= 0.006, "centre RMS %.2f mm above 6 mm" % (rms * 1000))
    seconds = check_stages(result, wall, "Herz-Jesus-P8")
    if seconds:
        total = sum(seconds.values())
        check(total >= 0.9 * wall, "stages sum %.2f s more than 10 %% below the wall time %.2f s" % (total, wall))


if MODE == "synthetic":
    synthetic()
elif MODE == "herz-jesus":
    herz_jesus()
else:
    print("unknown mode", MODE)
    sys.exit(2)
if failures:
    sys.exit(1)
print("align times check passed")
