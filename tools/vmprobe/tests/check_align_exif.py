#!/usr/bin/env python3
"""Outside check of `vmprobe align` on the sceaux-castle photographs at half
resolution, each image calibrated on its own from its EXIF focal length: all
eleven images must end in one component, each printed once with a finite
centre.

usage: check_align_exif.py VMPROBE DATA_DIR
Exits 77 (skipped) when the photographs are not there."""
import math
import os
import subprocess
import sys

PROBE, DATA = sys.argv[1], sys.argv[2]
folder = os.path.join(DATA, "sceaux-castle", "images")
names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".jpg")) if os.path.isdir(folder) else []
if len(names) != 11:
    print("sceaux-castle photographs not found: skipped")
    sys.exit(77)
try:
    result = subprocess.run([PROBE, "align", folder, "--set", "f003=int:2"], capture_output=True, timeout=1800)
except subprocess.TimeoutExpired:
    print("FAIL: the probe hung")
    sys.exit(1)
if result.returncode != 0:
    print("FAIL: exit %d (%s)" % (result.returncode, result.stderr.decode()[-300:]))
    sys.exit(1)
cameras = [l.split() for l in result.stdout.decode().splitlines() if l.strip() and not l.startswith("message ")]
found = sorted(c[0] for c in cameras if len(c) == 4 and all(math.isfinite(float(v)) for v in c[1:]))
if found != names:
    print("FAIL: the largest component holds %s" % found)
    sys.exit(1)
print("align EXIF check passed: all %d images in one component" % len(found))
