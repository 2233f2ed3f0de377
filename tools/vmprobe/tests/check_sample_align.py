#!/usr/bin/env python3
"""Outside check of the generated sample scene against the alignment:

- `vmsample DIR --seed S` twice gives identical files (eight JPEG views of
  800 x 600, one camera file each under truth/, truth/relief.obj);
- every truth camera is a rotation and centre in the benchmark camera
  format (a world point X appears at K R^T (X - C)), and a vertex of the
  truth mesh near the wall's middle lands inside every view;
- `vmprobe align DIR --same-camera` registers all eight views, their centres
  within 1 % of the camera spread of the truth after a similarity fit (one
  run: the alignment's matches and seeds do not depend on the threads or
  the load, so a run that fails fails every time);
- a preview model of the sample (Veldmark's "-align -mvsPreview", the model
  from the tie points) exported by "-exportModel" with the header-only
  settings file: `vmprobe project-model --ply --export-frame` gives every
  exported vertex (within 1e-5 of the model's size), `--cameras
  --export-frame` the eight centres, within 1 % of the camera spread of the
  truth after a similarity fit.

usage: check_sample_align.py VMSAMPLE VMPROBE WORK_DIR [VELDMARK]"""
import filecmp
import os
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pipeline_support as ps  # noqa: E402
from scipy.spatial import cKDTree  # noqa: E402
from sfm_check_support import similarity_fit  # noqa: E402

SAMPLE, PROBE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
VELDMARK = sys.argv[4] if len(sys.argv) > 4 else None
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)
    return cond


def tree(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root) for f in files)


first, second = os.path.join(WORK, "a"), os.path.join(WORK, "b")
for d in (first, second):
    r = subprocess.run([SAMPLE, d, "--seed", "11"], capture_output=True, timeout=300)
    if not check(r.returncode == 0, "vmsample exit %d: %s" % (r.returncode, r.stderr.decode()[-300:])):
        sys.exit(1)
names = tree(first)
views = ["%04d.jpg" % k for k in range(8)]
expected = sorted(views + ["truth/%s.camera" % v for v in views] + ["truth/relief.obj"])
check(names == expected, "files %s" % names)
check(tree(second) == names, "the second run wrote other files")
same = all(filecmp.cmp(os.path.join(first, n), os.path.join(second, n), shallow=False) for n in names)
check(same, "two runs with one seed differ")
bad = subprocess.run([SAMPLE, os.path.join(WORK, "c"), "--seed", "x"], capture_output=True, timeout=60)
check(bad.returncode == 2, "a bad seed exits %d" % bad.returncode)

truth = {}
for v in views:
    n = [float(x) for x in open(os.path.join(first, "truth", v + ".camera")).read().split()]
    check(len(n) == 26 and n[9:12] == [0, 0, 0] and n[24:26] == [800, 600], "%s: camera file layout" % v)
    K, R, C = np.array(n[0:9]).reshape(3, 3), np.array(n[12:21]).reshape(3, 3), np.array(n[21:24])
    check(np.allclose(R.T @ R, np.eye(3), atol=1e-9) and abs(np.linalg.det(R) - 1) < 1e-9, "%s: R is no rotation" % v)
    truth[v] = (K, R, C)
vertices = np.array([[float(x) for x in line.split()[1:4]]
                     for line in open(os.path.join(first, "truth", "relief.obj")) if line.startswith("v ")])
middle = vertices[np.argmin(np.linalg.norm(vertices[:, :2], axis=1))]
for v, (K, R, C) in truth.items():
    p = K @ R.T @ (middle - C)
    check(p[2] > 0 and 0 <= p[0] / p[2] < 800 and 0 <= p[1] / p[2] < 600, "%s: the wall's middle is not in view" % v)

real = np.array([truth[v][2] for v in views])
spread = np.linalg.norm(real - real.mean(axis=0), axis=1).max()
worst = None
r = subprocess.run([PROBE, "align", first, "--same-camera"], capture_output=True, timeout=600)
centres = {}
for line in r.stdout.decode().splitlines():
    w = line.split()
    if len(w) == 4 and w[0].endswith(".jpg"):
        centres[w[0]] = np.array([float(x) for x in w[1:4]])
if r.returncode != 0 or sorted(centres) != views:
    print("align run: exit %d, %d views" % (r.returncode, len(centres)))
else:
    _, fitted = similarity_fit(np.array([centres[v] for v in views]), real)
    worst = np.linalg.norm(fitted - real, axis=1).max() / spread
    print("align run: 8 views, largest centre residual %.5f of the spread" % worst)
if check(worst is not None, "the alignment did not register all eight views: %s" % r.stderr.decode()[-300:]):
    check(worst < 0.01, "centre residual %.4f of the spread" % worst)

if VELDMARK:
    out = os.path.join(WORK, "preview")
    settings = os.path.join(WORK, "export.xml")
    with open(settings, "w") as f:
        f.write(ps.HEADER_ONLY_SETTINGS)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "temp"))
    r = ps.run([VELDMARK, "-set", "AppForceEqualCalibration=true", "-addFolder", first, "-align", "-mvsPreview",
                "-exportModel", "Model 1", os.path.join(out, "m.obj"), settings, "-save",
                os.path.join(out, "p.vmproj"), "-quit"], env={"VELDMARK_TEMP_DIR": os.path.join(out, "temp")},
               timeout=600)
    if "You need to select a component" in r.stderr:
        print("preview run: the alignment left no component")
    if check(r.returncode == 0, "preview run exit %d: %s" % (r.returncode, r.stderr[-400:])):
        p = ps.run([PROBE, "project-model", os.path.join(out, "p.vmproj"), "--cameras", "--export-frame", "--ply",
                    os.path.join(out, "m.ply")])
        check(p.returncode == 0, "project-model exit %d: %s" % (p.returncode, p.stdout[-300:]))
        V = ps.read_obj(os.path.join(out, "m.obj"))[0]
        P = ps.read_ply_vertices(os.path.join(out, "m.ply"))
        size = np.linalg.norm(P.max(axis=0) - P.min(axis=0))
        check(len(V) > 100 and np.isfinite(V).all(), "%d exported vertices, finite: %s" % (len(V), np.isfinite(V).all()))
        if len(V) and np.isfinite(V).all():
            gap = cKDTree(P).query(V)[0].max() / size
            print("exported vertex to export-frame PLY vertex: largest %.3g of the size" % gap)
            check(gap <= 1e-5, "exported vertices off the export frame by %.3g of the size" % gap)
        centres = ps.project_cameras(p.stdout)
        if check(sorted(centres) == views, "export-frame cameras %s" % sorted(centres)):
            _, fitted = similarity_fit(np.array([centres[v] for v in views]), real)
            worst = np.linalg.norm(fitted - real, axis=1).max() / spread
            check(worst < 0.01, "export-frame centre residual %.4f of the spread" % worst)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
