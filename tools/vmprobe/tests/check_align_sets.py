"""Outside check of `align --same-camera` on the shared photograph sets.

Every photograph of entry-P10, fountain-P11 and Herz-Jesus-P8 is registered,
the camera centres fitted to the ground truth by a similarity (numpy, here)
are within the sets' limits, and the printed centres are the same on teams
of four and eight threads (and, on entry-P10, of one). `Veldmark -addFolder DIR -align -quit` on
fountain-P11 plus two photographs of Herz-Jesus-P8 says on standard error
that 11 of 13 images were aligned and names the two left out. Skipped
(exit 77) without the shared data.

usage: check_align_sets.py VMPROBE VELDMARK DATA_DIR WORK_DIR
"""
import os
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fountain_scene  # noqa: E402
from sfm_check_support import similarity_rms  # noqa: E402

PROBE, VELDMARK, DATA, WORK = sys.argv[1:5]
SETS = [("entry-P10", 10, 25.0), ("fountain-P11", 11, 5.0), ("Herz-Jesus-P8", 8, 8.0)]
if not all(os.path.isdir(os.path.join(DATA, name, "images")) for name, _, _ in SETS):
    print("shared photograph sets not found: skipped")
    sys.exit(77)
os.makedirs(WORK, exist_ok=True)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def ground_truth(folder):
    return {name.replace(".camera", ""): fountain_scene.read_camera(os.path.join(folder, name))[2]
            for name in os.listdir(folder)}


def align(images, threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    result = subprocess.run(["timeout", "300", PROBE, "align", images, "--same-camera"], capture_output=True,
                            text=True, env=env)
    check(result.returncode == 0, f"align {images} on {threads} threads exits 0 ({result.returncode})")
    cameras = {}
    for line in result.stdout.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[0].endswith(".jpg"):
            cameras[parts[0]] = [float(v) for v in parts[1:]]
    return cameras


for name, count, limit in SETS:
    images = os.path.join(DATA, name, "images")
    four = align(images, 4)
    eight = align(images, 8)
    check(len(four) == count, f"{name}: {count} camera lines ({len(four)})")
    check(four == eight, f"{name}: the centres are the same on four and eight threads")
    if name == "entry-P10":
        check(align(images, 1) == four, f"{name}: the centres are the same on one and four threads")
    truth = ground_truth(os.path.join(DATA, name, "gt_dense_cameras"))
    names = sorted(n for n in four if n in truth)
    if len(names) >= 3:
        rms = 1000.0 * similarity_rms(np.array([four[n] for n in names]), np.array([truth[n] for n in names]))
        print(f"{name}: {len(four)} cameras, {rms:.2f} mm RMS")
        check(rms <= limit, f"{name}: centres within {limit} mm RMS ({rms:.2f})")

# A folder with two photographs of another building.
mixed = os.path.join(WORK, "mixed")
shutil.rmtree(mixed, ignore_errors=True)
os.makedirs(mixed)
fountain = os.path.join(DATA, "fountain-P11", "images")
for picture in sorted(os.listdir(fountain)):
    if picture.endswith(".jpg"):
        shutil.copy(os.path.join(fountain, picture), mixed)
for picture in ("0000.jpg", "0004.jpg"):
    shutil.copy(os.path.join(DATA, "Herz-Jesus-P8", "images", picture), os.path.join(mixed, "other-" + picture))
result = subprocess.run(["timeout", "300", VELDMARK, "-addFolder", mixed, "-align", "-quit"], capture_output=True,
                        text=True, cwd=WORK)
check(result.returncode == 0, f"Veldmark -align on the mixed folder exits 0 ({result.returncode})")
lines = result.stderr.splitlines()
check(any("Aligned 11 of 13 images in" in line for line in lines), "the terminal says 11 of 13 images were aligned")
left = [line for line in lines if "Not in the largest component (2)" in line]
check(len(left) == 1 and "other-0000.jpg" in left[0] and "other-0004.jpg" in left[0],
      "the terminal names the two photographs left out")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("all align set checks passed")
