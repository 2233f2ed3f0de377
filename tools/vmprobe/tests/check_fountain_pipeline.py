#!/usr/bin/env python3
"""Outside check of the whole pipeline on fountain-P11, against its ground
truth and against a photograph the program never saw.

Images 0002-0008 except 0005, scaled to 1024 x 683, are the input; 0005 is
held out. The program runs, with S.xml the header-only model-export
settings file:

  Veldmark -set AppForceEqualCalibration=true -set mvsNormalDownscaleFactor=4
           -addFolder SUB -align -mvs -mvsTexture
           -exportModel "Model 1" OUT/fountain.obj S.xml -save OUT/p.vmproj -quit

1. It exits 0; Veldmark.log holds "Added 6 images." and after it at least
   six timing lines (feature detection, reconstruction, model, texturing,
   export, save); OUT holds fountain.obj, its MTL and exactly one texture
   PNG; every face carries texture coordinates in 0...1.
2. `vmprobe project-model OUT/p.vmproj --cameras --export-frame` gives the
   six camera centres; a similarity fitted to the true centres leaves
   residuals below 2 % of the camera spread. SIFT tracks over all seven
   images, triangulated with the true cameras (seen 3 times, every
   reprojection below 1.5 px), are the truth points: mapped through the
   similarity, 75 % of them lie within 3 footprints of the OBJ's mesh (a
   footprint is a pixel of a 256-wide depth map at the point's depth in its
   first view), the median at most 1.5 footprints.
3. The OBJ, mapped into the truth frame by the similarity (the held-out
   camera carried into the OBJ's frame by its inverse), is drawn into
   0005's true camera at 384 x 256 by a z-buffer written here (perspective-
   correct texture coordinates, bilinear texels of the exported page): the
   mesh covers at least 50 % of the image; over covered pixels, against the
   photograph scaled to 384 x 256, both blurred with sigma 1, the median
   largest-channel difference is at most 15 and the grey-level correlation
   at least 0.75.
4. `scripts/bench-pipeline.sh --log` on the run prints the six lines: no
   negative time, alignment, model and texturing above zero, the total no
   smaller than any stage.
5. With a truncated copy of one photograph among the inputs the same
   command exits 2 with the failure in Veldmark.log and a standard-error
   line naming the failing keyword, no crash and no OBJ.

Skipped (77) without the shared data or when "mvsTexture" answers "not
available in this build".

usage: check_fountain_pipeline.py SOURCE_DIR BIN_DIR WORK_DIR DATA_DIR"""
import os
import shutil
import sys

import numpy as np
from PIL import Image
from scipy.ndimage import gaussian_filter, map_coordinates

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_project_model as pm  # noqa: E402
import pipeline_support as ps  # noqa: E402

SOURCE, BIN, WORK, DATA = sys.argv[1:5]
VELDMARK = os.path.join(BIN, "Veldmark")
PROBE = os.path.join(BIN, "vmprobe")
FOUNTAIN = os.path.join(DATA, "fountain-P11")
ALL = ["0002", "0003", "0004", "0005", "0006", "0007", "0008"]
HELD_OUT = "0005"
INPUT = [s for s in ALL if s != HELD_OUT]
WIDTH, HEIGHT = 1024, 683
RENDER_W, RENDER_H = 384, 256
DEPTH_WIDTH = 256
failures = []
figures = {}


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)
    return cond


def finish():
    for k, v in figures.items():
        print("%s: %s" % (k, v))
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("ok")
    sys.exit(0)


def command(sub, out, settings):
    return [VELDMARK, "-set", "AppForceEqualCalibration=true", "-set", "mvsNormalDownscaleFactor=4", "-addFolder", sub,
            "-align", "-mvs", "-mvsTexture", "-exportModel", "Model 1", os.path.join(out, "fountain.obj"), settings,
            "-save", os.path.join(out, "p.vmproj"), "-quit"]


def render(V, F, VT, FT, page, K, R, C, width, height):
    """RGB image and coverage mask of the textured mesh V (world frame) in
    the camera (K, R, C): a z-buffer over pixel centres, texture
    coordinates interpolated perspective-correctly, texels bilinear (v = 0
    at the page's bottom row)."""
    cam = (V - C) @ R
    z = cam[:, 2]
    with np.errstate(divide="ignore", invalid="ignore"):
        u = (cam @ K[0]) / z
        v = (cam @ K[1]) / z
    depth = np.full((height, width), np.inf)
    tex = np.zeros((height, width, 2))
    for f in range(len(F)):
        a, b, c = F[f]
        if z[a] <= 0.05 or z[b] <= 0.05 or z[c] <= 0.05:
            continue
        xs, ys = np.array([u[a], u[b], u[c]]), np.array([v[a], v[b], v[c]])
        x0, x1 = max(int(np.floor(xs.min() - 0.5)), 0), min(int(np.ceil(xs.max() - 0.5)), width - 1)
        y0, y1 = max(int(np.floor(ys.min() - 0.5)), 0), min(int(np.ceil(ys.max() - 0.5)), height - 1)
        if x0 > x1 or y0 > y1:
            continue
        det = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0])
        if abs(det) < 1e-12:
            continue
        px, py = np.meshgrid(np.arange(x0, x1 + 1) + 0.5, np.arange(y0, y1 + 1) + 0.5)
        l1 = ((px - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (py - ys[0])) / det
        l2 = ((xs[1] - xs[0]) * (py - ys[0]) - (px - xs[0]) * (ys[1] - ys[0])) / det
        l0 = 1 - l1 - l2
        inside = (l0 >= 0) & (l1 >= 0) & (l2 >= 0)
        if not inside.any():
            continue
        iz = l0 / z[a] + l1 / z[b] + l2 / z[c]
        d = 1 / iz
        window = depth[y0:y1 + 1, x0:x1 + 1]
        nearer = inside & (d < window)
        if not nearer.any():
            continue
        ta, tb, tc = VT[FT[f, 0]], VT[FT[f, 1]], VT[FT[f, 2]]
        t = ((l0 / z[a])[..., None] * ta + (l1 / z[b])[..., None] * tb + (l2 / z[c])[..., None] * tc) / iz[..., None]
        window[nearer] = d[nearer]
        tex[y0:y1 + 1, x0:x1 + 1][nearer] = t[nearer]
    covered = np.isfinite(depth)
    side_h, side_w = page.shape[0], page.shape[1]
    cols = tex[..., 0] * side_w - 0.5
    rows = (1 - tex[..., 1]) * side_h - 0.5
    image = np.zeros((height, width, 3))
    for k in range(3):
        image[..., k] = map_coordinates(page[..., k], [rows.ravel(), cols.ravel()], order=1,
                                        mode="nearest").reshape(height, width)
    image[~covered] = 0
    return image, covered


if not all(os.path.isfile(os.path.join(FOUNTAIN, "images", s + ".jpg")) for s in ALL):
    print("fountain-P11 photographs not found: skipped")
    sys.exit(ps.SKIP)
shutil.rmtree(WORK, ignore_errors=True)
sub, every, out = os.path.join(WORK, "sub"), os.path.join(WORK, "all"), os.path.join(WORK, "out")
for d in (sub, every, out, os.path.join(out, "temp")):
    os.makedirs(d)
for stem in ALL:
    photo = Image.open(os.path.join(FOUNTAIN, "images", stem + ".jpg")).convert("RGB")
    small = photo.resize((WIDTH, HEIGHT), Image.BOX)
    small.save(os.path.join(every, stem + ".jpg"), quality=95)
    if stem != HELD_OUT:
        shutil.copy(os.path.join(every, stem + ".jpg"), sub)
settings = os.path.join(WORK, "S.xml")
with open(settings, "w") as f:
    f.write(ps.HEADER_ONLY_SETTINGS)

r = ps.run(command(sub, out, settings), env={"VELDMARK_TEMP_DIR": os.path.join(out, "temp")})
if ps.texturing_missing(r):
    print("texturing is not available in this build: skipped")
    sys.exit(ps.SKIP)
if not check(r.returncode == 0, "Veldmark exit %d: %s" % (r.returncode, r.stderr[-800:])):
    finish()

# 1. The log and the files.
log = os.path.join(out, "temp", "Veldmark.log")
log_text = open(log).read()
lines = log_text.splitlines()
added = [i for i, l in enumerate(lines) if l.strip() == "Added 6 images."]
if check(added, "no \"Added 6 images.\" in the log"):
    titles = [t for t, _ in ps.timing_lines("\n".join(lines[added[0]:]))]
    figures["timing lines"] = titles
    check(len(titles) >= 6, "%d timing lines after the add" % len(titles))
    for what, match in (("feature detection", lambda t: t == "Feature detection"),
                        ("reconstruction", lambda t: t == "Reconstruction"),
                        ("model", lambda t: t.startswith("Reconstruction in ")),
                        ("texturing", lambda t: t.startswith("Textur")),
                        ("export", lambda t: t.startswith("Exporting ")),
                        ("save", lambda t: t == "Saving Project")):
        check(any(match(t) for t in titles), "no timing line of the %s" % what)
obj = os.path.join(out, "fountain.obj")
if not check(os.path.isfile(obj), "no fountain.obj"):
    finish()
V, VT, F, FT, mats, mtllib = ps.read_obj(obj)
figures["mesh"] = "%d vertices, %d triangles" % (len(V), len(F))
pngs = sorted(n for n in os.listdir(out) if n.lower().endswith(".png"))
pages = {}
if check(mtllib and os.path.isfile(os.path.join(out, mtllib)), "MTL %s" % mtllib):
    pages = {m: t for m, t in ps.read_mtl(os.path.join(out, mtllib)).items() if t}
check(len(pngs) == 1 and set(pages.values()) == set(pngs), "texture pages %s, PNG files %s" % (pages, pngs))
textured = len(FT) == len(F) and (FT >= 0).all() and (FT < len(VT)).all()
check(textured, "a face without texture coordinates")
if textured:
    used = VT[FT]
    check(((used >= 0) & (used <= 1)).all(), "texture coordinates outside 0...1")
check(np.isfinite(V).all(), "vertices that are not finite")

# 2. Cameras and geometry.
pm.STEMS = ALL
pm.WIDTH, pm.HEIGHT = WIDTH, HEIGHT
cams = pm.true_cameras(FOUNTAIN)
p = ps.run([PROBE, "project-model", os.path.join(out, "p.vmproj"), "--cameras", "--export-frame"])
check(p.returncode == 0, "project-model exit %d" % p.returncode)
centres = ps.project_cameras(p.stdout)
names = sorted(os.path.splitext(n)[0] for n in centres)
if not check(names == INPUT, "cameras %s" % names):
    finish()
src = np.array([centres[s + ".jpg"] for s in INPUT])
dst = np.array([cams[s][2] for s in INPUT])
s, Rs, ts = pm.similarity(src, dst)
spread = max(np.linalg.norm(a - b) for a in dst for b in dst)
residual = np.linalg.norm((s * (Rs @ src.T)).T + ts - dst, axis=1).max()
figures["camera residual"] = "%.3f %% of the spread" % (residual / spread * 100)
check(residual < 0.02 * spread, "camera residual %.4f for a spread of %.4f" % (residual, spread))
Vt = (s * (Rs @ V.T)).T + ts
points = pm.sift_points(every, cams)
figures["truth points"] = len(points)
if check(len(points) >= 100, "%d truth points" % len(points)):
    X = np.array([pt[0] for pt in points])
    footprint = np.array([pt[1] / (cams[pt[2]][0][0, 0] * DEPTH_WIDTH / WIDTH) for pt in points])
    d = pm.distances_to_mesh(X, Vt, F) / footprint
    near = (d <= 3).mean()
    figures["truth points within 3 footprints"] = "%.3f, median %.3f" % (near, np.median(d))
    check(near >= 0.75, "%.3f of the truth points within 3 footprints" % near)
    check(np.median(d) <= 1.5, "median %.3f footprints" % np.median(d))

# 3. The held-out photograph.
if textured and len(pngs) == 1:
    page = ps.read_page(os.path.join(out, pngs[0]))
    K, R, C = cams[HELD_OUT]
    Kr = K.copy()
    Kr[0] *= RENDER_W / WIDTH
    Kr[1] *= RENDER_H / HEIGHT
    image, covered = render(Vt, F, VT, FT, page, Kr, R, C, RENDER_W, RENDER_H)
    photo = np.asarray(Image.open(os.path.join(every, HELD_OUT + ".jpg")).convert("RGB").resize(
        (RENDER_W, RENDER_H), Image.BOX), np.float64)
    coverage = covered.mean()
    figures["held-out coverage"] = "%.3f" % coverage
    check(coverage >= 0.5, "the mesh covers %.3f of the held-out view" % coverage)
    if covered.any():
        blurred = np.stack([gaussian_filter(image[..., k], 1) for k in range(3)], axis=2)
        weight = gaussian_filter(covered.astype(np.float64), 1)
        with np.errstate(invalid="ignore", divide="ignore"):
            blurred = blurred / weight[..., None]
        truth = np.stack([gaussian_filter(photo[..., k], 1) for k in range(3)], axis=2)
        inner = covered & (weight > 0.99)
        diff = np.abs(blurred - truth).max(axis=2)[inner]
        grey_a, grey_b = blurred[inner].mean(axis=1), truth[inner].mean(axis=1)
        corr = np.corrcoef(grey_a, grey_b)[0, 1]
        figures["held-out difference"] = "median %.2f, correlation %.3f" % (np.median(diff), corr)
        check(np.median(diff) <= 15, "median largest-channel difference %.2f" % np.median(diff))
        check(corr >= 0.75, "grey-level correlation %.3f" % corr)
        Image.fromarray(np.clip(np.concatenate([image, photo], axis=1), 0, 255).astype(np.uint8)).save(
            os.path.join(WORK, "held_out.png"))

# 4. The benchmark over the log.
b = ps.run(["bash", os.path.join(SOURCE, "scripts", "bench-pipeline.sh"), "--log", log])
bench = dict((w[0], float(w[1])) for w in (l.split() for l in b.stdout.splitlines()) if len(w) == 2)
figures["bench"] = " ".join("%s %.1f" % kv for kv in bench.items())
if check(list(bench) == ["align", "model", "texture", "export", "save", "total"], "bench lines %r" % b.stdout):
    check(min(bench.values()) >= 0, "a negative time")
    check(bench["align"] > 0 and bench["model"] > 0 and bench["texture"] > 0, "a stage without time")
    check(bench["total"] >= max(v for k, v in bench.items() if k != "total"), "the total below a stage")

# 5. A truncated photograph among the inputs.
bad_sub, bad_out = os.path.join(WORK, "bad_sub"), os.path.join(WORK, "bad_out")
shutil.copytree(sub, bad_sub)
os.makedirs(os.path.join(bad_out, "temp"))
victim = os.path.join(bad_sub, INPUT[2] + ".jpg")
data = open(victim, "rb").read()
with open(victim, "wb") as f:
    f.write(data[:len(data) // 3])
r = ps.run(command(bad_sub, bad_out, settings), env={"VELDMARK_TEMP_DIR": os.path.join(bad_out, "temp")})
figures["truncated input"] = "exit %d: %s" % (r.returncode, r.stderr.strip().splitlines()[-1:] if r.stderr else "")
check(r.returncode == 2, "exit %d with a truncated photograph" % r.returncode)
keywords = ("-addFolder", "-align", "-mvs", "-mvsTexture", "-exportModel", "-save")
check(any(k in line for line in r.stderr.splitlines() for k in keywords), "no standard-error line names a keyword")
bad_log = os.path.join(bad_out, "temp", "Veldmark.log")
bad_text = open(bad_log).read() if os.path.isfile(bad_log) else ""
check(any(w in bad_text.lower() for w in ("failed", "error")), "the failure is not in Veldmark.log")
check(not os.path.exists(os.path.join(bad_out, "fountain.obj")), "an OBJ after the failure")
finish()
