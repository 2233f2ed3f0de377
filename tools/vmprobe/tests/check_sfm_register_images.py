#!/usr/bin/env python3
"""Outside check of `vmprobe sfm-register --images` on the fountain-P11
photographs: detection, matching and registration without a known focal
length must give one component of all eleven images whose camera centres lie
within 30 mm RMS of the ground truth after a similarity fit.

usage: check_sfm_register_images.py VMPROBE DATA_DIR
Exits 77 (skipped) when the photographs are not there."""
import glob
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfm_check_support import similarity_rms  # noqa: E402

PROBE, DATA = sys.argv[1], sys.argv[2]
root = os.path.join(DATA, "fountain-P11")
images = sorted(glob.glob(os.path.join(root, "images", "*.jpg")))
cameras = sorted(glob.glob(os.path.join(root, "gt_dense_cameras", "*.camera")))
if len(images) != 11 or len(cameras) != 11:
    print("fountain-P11 photographs not found: skipped")
    sys.exit(77)

truth = []
for path in cameras:
    v = [float(t) for t in open(path).read().split()]
    truth.append(v[21:24])
truth = np.array(truth)


failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


try:
    result = subprocess.run([PROBE, "sfm-register", "--images"] + images, capture_output=True, timeout=1800)
except subprocess.TimeoutExpired:
    print("FAIL: the probe hung")
    sys.exit(1)
check(result.returncode == 0, "exit %d (%s)" % (result.returncode, result.stderr.decode()[-300:]))
lines = [l.split() for l in result.stdout.decode().splitlines() if l.strip()]
comps = [l for l in lines if l[0] == "components"]
check(len(comps) == 1 and comps[0][1] == "1", "components line %s" % comps)
found = {int(l[1]): np.array([float(v) for v in l[2:5]]) for l in lines if l[0] == "centre"}
check(len(found) == 11, "%d centres" % len(found))
if len(found) >= 3:
    keys = sorted(found)
    rms = similarity_rms(np.array([found[k] for k in keys]), truth[keys])
    print("centre RMS after similarity fit: %.2f mm" % (rms * 1000))
    check(rms <= 0.030, "centre RMS %.1f mm above 30 mm" % (rms * 1000))
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("sfm-register images check passed")
