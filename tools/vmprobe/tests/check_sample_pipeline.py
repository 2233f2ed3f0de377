#!/usr/bin/env python3
"""Outside check of the whole pipeline on the generated sample scene.

`scripts/run-sample.sh` (programs from BIN_DIR, the sample in WORK_DIR)
makes the eight views and runs alignment, model, texturing, export and
save in one command. The script finds:

1. the script exits 0 and its last line is "Result: OBJ (project P, log L)"
   naming an existing OBJ whose MTL names exactly one texture PNG that
   exists; every face carries texture coordinates in 0...1 and no vertex is
   NaN; the log holds "Added 8 images." and the timing lines of feature
   detection, reconstruction, model, texturing, export and save, and
   `bench-pipeline.sh --log` on it prints the six lines with non-negative
   times, alignment, model and texturing above zero and the total no
   smaller than any stage;
2. `vmprobe project-model P --cameras --export-frame` gives the eight
   camera centres; a similarity fitted from them to the true centres leaves
   residuals below 1 % of the camera spread; through it, 90 % of the OBJ's
   vertices lie within 1 % of the relief's size (the diagonal of its
   bounding box) of the truth mesh;
3. `--ply --export-frame` gives the vertices the export wrote: every OBJ
   vertex has a PLY vertex within 1e-5 of the relief's size in the
   project's frame;
4. `vmsample` with the default seed writes the same files as the run used.

One run: the alignment's matches and seed pairs do not depend on the
threads or the load, so a run whose alignment leaves no component fails
the check (and says so). Skipped (77) when "mvsTexture" answers "not available in this build".

usage: check_sample_pipeline.py SOURCE_DIR BIN_DIR WORK_DIR"""
import filecmp
import os
import shutil
import sys

import numpy as np
from scipy.spatial import cKDTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pipeline_support as ps  # noqa: E402
from sfm_check_support import similarity  # noqa: E402

SOURCE, BIN, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
PROBE = os.path.join(BIN, "vmprobe")
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)
    return cond


def finish():
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("ok")
    sys.exit(0)


sample = os.path.join(WORK, "sample")
env = {"VELDMARK_BIN": BIN, "VELDMARK_SAMPLE_DIR": sample}
# An alignment that ends without a component shows as "-mvs" reporting it.
NO_COMPONENT = "You need to select a component"
r = ps.run(["bash", os.path.join(SOURCE, "scripts", "run-sample.sh")], env=env)
if NO_COMPONENT in r.stderr:
    print("run: the alignment left no component")
if ps.texturing_missing(r):
    print("texturing is not available in this build: skipped")
    sys.exit(ps.SKIP)
print(r.stdout.strip().splitlines()[-1] if r.stdout.strip() else "(no output)")
check(r.returncode == 0, "run-sample exit %d: %s" % (r.returncode, r.stderr[-600:]))
out = os.path.join(sample, "out")
obj, project, log = os.path.join(out, "sample.obj"), os.path.join(out, "p.vmproj"), os.path.join(out, "temp",
                                                                                                   "Veldmark.log")
lines = r.stdout.strip().splitlines()
check(lines[-1:] == ["Result: %s (project %s, log %s)" % (obj, project, log)], "result line %s" % lines[-1:])
if not check(os.path.isfile(obj) and os.path.isfile(project), "no OBJ or project"):
    finish()

# 1. The files, the texture and the log.
V, VT, F, FT, mats, mtllib = ps.read_obj(obj)
check(len(F) > 1000, "%d faces" % len(F))
check(np.isfinite(V).all(), "%d vertices not finite" % (~np.isfinite(V).all(axis=1)).sum())
check(mtllib is not None and os.path.isfile(os.path.join(out, mtllib or "")), "MTL %s" % mtllib)
pages = set()
if mtllib and os.path.isfile(os.path.join(out, mtllib)):
    pages = {t for t in ps.read_mtl(os.path.join(out, mtllib)).values() if t}
pngs = sorted(n for n in os.listdir(out) if n.lower().endswith(".png"))
check(len(pages) == 1 and len(pngs) == 1 and pngs[0] in pages, "texture pages %s, PNG files %s" % (pages, pngs))
check(len(FT) == len(F) and (FT >= 0).all() and (FT < len(VT)).all(), "a face without texture coordinates")
if len(VT):
    used = VT[FT[FT >= 0]]
    check(((used >= 0) & (used <= 1)).all(), "texture coordinates outside 0...1: %s %s" % (used.min(0), used.max(0)))
log_text = open(log).read() if os.path.isfile(log) else ""
check("Added 8 images." in log_text, "no \"Added 8 images.\" in the log")
titles = [t for t, _ in ps.timing_lines(log_text)]
for what, match in (("feature detection", lambda t: t == "Feature detection"),
                    ("reconstruction", lambda t: t == "Reconstruction"),
                    ("model", lambda t: t.startswith("Reconstruction in ")),
                    ("texturing", lambda t: t.startswith("Textur")),
                    ("export", lambda t: t.startswith("Exporting ")),
                    ("save", lambda t: t == "Saving Project")):
    check(any(match(t) for t in titles), "no timing line of the %s in %s" % (what, titles))
b = ps.run(["bash", os.path.join(SOURCE, "scripts", "bench-pipeline.sh"), "--log", log])
bench = dict((w[0], float(w[1])) for w in (l.split() for l in b.stdout.splitlines()) if len(w) == 2)
print("bench:", " ".join("%s %.1f" % kv for kv in bench.items()))
check(list(bench) == ["align", "model", "texture", "export", "save", "total"], "bench lines %s" % b.stdout)
if len(bench) == 6:
    check(min(bench.values()) >= 0, "a negative time")
    check(bench["align"] > 0 and bench["model"] > 0 and bench["texture"] > 0, "a zero stage time")
    check(bench["total"] >= max(bench[k] for k in ("align", "model", "texture", "export", "save")), "total")

# 2. Cameras and geometry against the truth.
images = os.path.join(sample, "images")
views = ["%04d.jpg" % k for k in range(8)]
truth_centres = {}
for v in views:
    n = [float(x) for x in open(os.path.join(images, "truth", v + ".camera")).read().split()]
    truth_centres[v] = np.array(n[21:24])
p = ps.run([PROBE, "project-model", project, "--cameras", "--export-frame", "--ply", os.path.join(WORK, "m.ply")])
check(p.returncode == 0, "project-model exit %d: %s" % (p.returncode, p.stdout[-300:]))
centres = ps.project_cameras(p.stdout)
if check(sorted(centres) == views, "cameras %s" % sorted(centres)):
    found = np.array([centres[v] for v in views])
    real = np.array([truth_centres[v] for v in views])
    s, R, t = similarity(found, real)
    fitted = (s * (R @ found.T)).T + t
    spread = np.linalg.norm(real - real.mean(axis=0), axis=1).max()
    worst = np.linalg.norm(fitted - real, axis=1).max() / spread
    print("camera residual %.5f of the spread" % worst)
    check(worst < 0.01, "camera residual %.4f of the spread" % worst)
    TV, _, TF, _, _, _ = ps.read_obj(os.path.join(images, "truth", "relief.obj"))
    size = np.linalg.norm(TV.max(axis=0) - TV.min(axis=0))
    mapped = (s * (R @ V[np.isfinite(V).all(axis=1)].T)).T + t
    d = ps.distances_to_mesh(mapped, TV, TF, 0.01) / size
    share = (d <= 0.01).mean()
    print("vertices within 1 %% of the relief's size: %.3f (median %.5f)" % (share, np.median(d)))
    check(share >= 0.9, "only %.3f of the vertices near the truth" % share)

    # 3. The export frame shared with the exported vertices.
    P = ps.read_ply_vertices(os.path.join(WORK, "m.ply"))
    gap = cKDTree(P).query(V[np.isfinite(V).all(axis=1)])[0]
    scale = size / s
    print("OBJ vertex to export-frame PLY vertex: largest %.3g of the size" % (gap.max() / scale))
    check(gap.max() <= 1e-5 * scale, "OBJ vertices off the export frame by %.3g" % (gap.max() / scale))

# 4. The generator again.
again = os.path.join(WORK, "again")
g = ps.run([os.path.join(BIN, "vmsample"), again])
check(g.returncode == 0, "vmsample exit %d" % g.returncode)
names = views + [os.path.join("truth", v + ".camera") for v in views] + [os.path.join("truth", "relief.obj")]
check(all(filecmp.cmp(os.path.join(images, n), os.path.join(again, n), shallow=False) for n in names),
      "vmsample with the default seed wrote other files")
finish()
