"""Outside check of the HTML reports.

A Bundler scene of six 320 x 240 cameras and 300 points, all seen by every
camera, with Gaussian noise of 0.3 px on the observations, saved as a
project by the program, is reported through `vmprobe report` with a
descriptor written here. The check recomputes with numpy:
- the inputs with their names and sizes, one component of six cameras and
  300 points;
- per camera numPoints, the coverage percent of 64-pixel cells and the soft
  16-bin distribution of the reprojection errors (min, max, mean, stdev,
  median, mode, bins) and the mean track length;
- the component statistics (1800 projections, mean track length 6, mean,
  maximal and median of the per-track largest errors) and TracksStats;
- a template calling RenderMesh or another failing function fails cleanly
  and leaves no report file; the delivered "report.xml" succeeds and
  xmllint accepts its HTML; damaged descriptors never crash or hang.

The camera centres of ExportCameras relate to the scene's by one rigid
transform.

Usage: check_report.py VMPROBE VELDMARK WORK
Exit 77 when xmllint, PIL or numpy is missing.
"""
import os
import random
import re
import shutil
import subprocess
import sys

PROBE, PROGRAM, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
if not shutil.which("xmllint"):
    print("xmllint not found: the check is skipped")
    sys.exit(77)
try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("numpy or PIL not found: the check is skipped")
    sys.exit(77)

shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
HOME = os.path.join(WORK, "home")
TEMP = os.path.join(HOME, "tmp")
os.makedirs(TEMP)
ENV = dict(os.environ, HOME=HOME, XDG_CONFIG_HOME=os.path.join(HOME, "config"), VELDMARK_TEMP_DIR=TEMP,
           TMPDIR=TEMP)
W, H, SIDE, FOCAL, NOISE = 320, 240, 320.0, 300.0, 0.3
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(args, timeout=300):
    try:
        done = subprocess.run(args, env=ENV, cwd=WORK, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail("%s: hung" % " ".join(args[:4]))
        return None
    if done.returncode < 0:
        fail("%s: crashed with signal %d" % (" ".join(args[:4]), -done.returncode))
    return done


def write(name, text):
    path = os.path.join(WORK, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def descriptor(name, *bodies):
    formats = "".join('<format desc="f%d" writer="html" mask="*.html"><body>%s</body></format>\n' % (i, b)
                      for i, b in enumerate(bodies))
    return write(name, "<Report>\n" + formats + "</Report>\n")


def report(out, *options, timeout=300):
    """The probe's result code and the report text (None without a file)."""
    path = os.path.join(WORK, out)
    if os.path.exists(path):
        os.remove(path)
    done = run([PROBE, "report", os.path.join(WORK, "p.vmproj"), *options, "--out", path], timeout=timeout)
    if done is None:
        return None, None
    m = re.search(r"^result 0x([0-9A-F]{8})$", done.stdout.decode(), re.M)
    if done.returncode != 0 or not m:
        fail("vmprobe report %s: exit %d, %s" % (" ".join(options), done.returncode, done.stdout[-300:]))
        return None, None
    text = open(path).read() if os.path.exists(path) else None
    return int(m.group(1), 16), text


# --- The scene -------------------------------------------------------------

rng = np.random.default_rng(139)
points = rng.uniform([-1, -1, 0], [1, 1, 1], size=(300, 3))
cameras = []
flip = np.diag([1.0, -1.0, -1.0])
folder = os.path.join(WORK, "scene")
os.makedirs(folder)
lines = ["# Bundle file v0.3", "6 300"]
for i in range(6):
    a = 2 * np.pi * i / 6
    centre = np.array([6 * np.cos(a), 6 * np.sin(a), 1.0 + 0.3 * i])
    z = np.array([0.0, 0.0, 0.5]) - centre
    z /= np.linalg.norm(z)
    x = np.cross(z, [0.0, 0.0, 1.0])
    x /= np.linalg.norm(x)
    r = np.vstack([x, np.cross(z, x), z])
    t = -r @ centre
    cameras.append((r, t, centre))
    lines.append("%.17g 0 0" % FOCAL)
    lines += ["%.17g %.17g %.17g" % tuple(row) for row in flip @ r]
    lines.append("%.17g %.17g %.17g" % tuple(flip @ t))
    Image.new("RGB", (W, H), (40 * i, 90, 200)).save(os.path.join(folder, "%05d.jpg" % i), quality=90)
exact = np.zeros((6, 300, 2))
observed = np.zeros((6, 300, 2))
for j, p in enumerate(points):
    lines.append("%.17g %.17g %.17g" % tuple(p))
    lines.append("128 128 128")
    views = []
    for i, (r, t, _) in enumerate(cameras):
        c = r @ p + t
        u, v = FOCAL * c[0] / c[2], FOCAL * c[1] / c[2]
        nu, nv = u + rng.normal(0, NOISE), v + rng.normal(0, NOISE)
        text_u, text_v = "%.17g" % nu, "%.17g" % -nv
        exact[i, j] = (u, v)
        observed[i, j] = (float(text_u), -float(text_v))
        views.append("%d %d %s %s" % (i, j, text_u, text_v))
    lines.append("6 " + " ".join(views))
with open(os.path.join(folder, "scene.out"), "w") as f:
    f.write("\n".join(lines) + "\n")

done = run([PROGRAM, "-load", os.path.join(folder, "scene.out"), "-save", os.path.join(WORK, "p.vmproj"), "-quit"])
if done is None or done.returncode != 0:
    print("FAIL: the project could not be made")
    sys.exit(1)

# Observations as the component stores them: normalised by the larger side,
# single precision; the errors in pixels against the exact projections.
stored = (observed / SIDE).astype(np.float32).astype(np.float64)
errors = np.hypot(*(np.moveaxis(stored - exact / SIDE, 2, 0))) * SIDE  # [camera, point]


def distribution(samples, rng_r):
    bins = np.zeros(16)
    for v in samples:
        if v >= 0 and v <= rng_r:
            t = v / rng_r * 15
            k = int(t)
            f = t - k
            bins[k] += 1 - f
            if k + 1 < 16:
                bins[k + 1] += f
    n = len(samples)
    mean = float(np.sum(samples)) / n
    stdev = np.sqrt(float(np.sum(np.square(samples))) / n - mean * mean)
    step = rng_r / 15
    median, running = 0.0, 0.0
    for i in range(16):
        running += bins[i]
        if running >= n / 2:
            median = min(max((i + 0.5 - (running - n / 2) / bins[i]) * step, 0.0), rng_r)
            break
    peak = 0
    for i in range(1, 16):
        if bins[i] > bins[peak]:
            peak = i
    ks = [k for k in (peak - 1, peak, peak + 1) if 0 <= k < 16]
    mode = sum(k * bins[k] for k in ks) / sum(bins[k] for k in ks) * step
    return dict(min=float(np.min(samples)), max=float(np.max(samples)), mean=mean, stdev=stdev, median=median,
                mode=mode, bins=bins)


def coverage(xy):
    cols, rows = (W + 63) // 64, (H + 63) // 64
    marked = set()
    for x, y in xy:
        c = int((x * (SIDE / W) + 0.5) * (cols - 1) + 0.5)
        r = int((y * (SIDE / H) + 0.5) * (rows - 1) + 0.5)
        marked.add((min(max(r, 0), rows - 1), min(max(c, 0), cols - 1)))
    return int(len(marked) * 100.0 / (cols * rows) + 0.5)


# --- The statistics --------------------------------------------------------

camera_body = ("$IterateCameras($CameraErrors(cameraIndex,cam $(cameraIndex) $(numPoints) $(imageCoverage)"
               "$ReprojectionError( $(min:.9f) $(max:.9f) $(mean:.9f) $(stdev:.9f) $(median:.9f) $(mode:.9f)"
               "$For(\"b\",0,1,16,$Distribution(b, $(ithValue:.9f))))$TrackingError( $(mean:.9f))\n))")
component_body = ("$IterateComponents(comp $(componentCamerasCount)$ComponentInfo(\"$(componentGUID)\", "
                  "$(componentPointsCount))$ComponentStats(\"$(componentGUID)\", $(componentTotalProjection) "
                  "$(componentAverageTrackLength:.9f) $(componentMeanError:.9f) $(componentMaximalError:.9f) "
                  "$(componentMedianError:.9f))$TracksStats(\"$(componentGUID)\",1,10, $(histCount))\n)")
image_body = "$IterateImages(img $(inputImageName)$(inputImageExt) $(inputWidth) $(inputHeight)\n)"
path = descriptor("d.xml", image_body + component_body + camera_body)
code, text = report("stats.html", "--format", "f0", "--descriptor", path)
if code != 0 or text is None:
    fail("statistics report: result 0x%08X" % (code or 0))
    text = ""

images = re.findall(r"^img (\S+) (\d+) (\d+)$", text, re.M)
if images != [("%05d.jpg" % i, str(W), str(H)) for i in range(6)]:
    fail("inputs: %s" % images)
comps = re.findall(r"^comp (.*)$", text, re.M)
track = errors.max(axis=0).astype(np.float32)
if len(comps) != 1:
    fail("components: %s" % comps)
else:
    v = comps[0].split()
    if v[0] != "6" or v[1] != "300" or v[2] != "1800" or abs(float(v[3]) - 6) > 1e-6:
        fail("component counts: %s" % comps[0])
    for name, got, want in (("mean", v[4], np.mean(track.astype(np.float64))), ("max", v[5], track.max()),
                            ("median", v[6], np.sort(track)[150])):
        if abs(float(got) - float(want)) > 1e-4:
            fail("component %s error %s, numpy %.9f" % (name, got, want))
    if v[7:] != ["0"] * 6 + ["300"] + ["0"] * 3:
        fail("TracksStats: %s" % v[7:])
cams = re.findall(r"^cam (.*)$", text, re.M)
if len(cams) != 6:
    fail("cameras: %d" % len(cams))
for line in cams:
    v = line.split()
    i = int(v[0])
    if v[1] != "300":
        fail("camera %d numPoints %s" % (i, v[1]))
    want_cov = coverage(stored[i])
    if int(v[2]) != want_cov:
        fail("camera %d coverage %s, numpy %d" % (i, v[2], want_cov))
    d = distribution(errors[i], 2.0)
    got = [float(x) for x in v[3:9]]
    for name, value, tol in zip(("min", "max", "mean", "stdev", "median", "mode"), got,
                                (1e-4, 1e-4, 1e-4, 1e-4, 1e-3, 1e-3)):
        if abs(value - d[name]) > tol:
            fail("camera %d %s %.9f, numpy %.9f" % (i, name, value, d[name]))
    bins = [float(x) for x in v[9:25]]
    if len(bins) != 16 or np.max(np.abs(np.array(bins) - d["bins"])) > 0.02:
        fail("camera %d bins %s, numpy %s" % (i, bins, list(np.round(d["bins"], 3))))
    if abs(float(v[25]) - 5) > 1e-9:
        fail("camera %d mean track length %s" % (i, v[25]))

# --- Camera centres ----------------------------------------------------------

code, text = report("cams.html", "--descriptor",
                    descriptor("c.xml", "$ExportCameras(cc $(imageName) $(x:.15f) $(y:.15f) $(z:.15f)\n)"),
                    "--template", "0")
if code != 0 or text is None:
    fail("camera report: result 0x%08X" % (code or 0))
    text = ""
centres = re.findall(r"^cc (\d+) (\S+) (\S+) (\S+)$", text, re.M)
if sorted(int(c[0]) for c in centres) != list(range(6)):
    fail("ExportCameras cameras: %s" % [c[0] for c in centres])
else:
    got = np.array([[float(v) for v in c[1:]] for c in sorted(centres, key=lambda c: int(c[0]))])
    want = np.array([c for _, _, c in cameras])
    # The rigid transform that carries the scene's centres onto the
    # reported ones (Kabsch, no scale), and what is left over.
    gm, wm = got.mean(axis=0), want.mean(axis=0)
    u, _, vt = np.linalg.svd((want - wm).T @ (got - gm))
    d = np.sign(np.linalg.det(u @ vt))
    rot = (u @ np.diag([1.0, 1.0, d]) @ vt).T
    residual = np.max(np.linalg.norm((want - wm) @ rot.T + gm - got, axis=1))
    if not residual < 1e-8:
        fail("camera centres: rigid residual %.3g" % residual)

# --- Failures leave no file ------------------------------------------------

for body in ('$RenderMesh("{00000000-0000-0000-0000-000000000000}","view.png",64,64,0,)',
             "partial text $CamerasConnectivityStats(x) more", "$NoSuchFunction(1)"):
    code, text = report("fail.html", "--descriptor", descriptor("f.xml", body), "--template", "0")
    if code is None or code < 0x80000000:
        fail("%s: result 0x%08X" % (body, code or 0))
    if text is not None or os.path.exists(os.path.join(WORK, "fail.html.new")):
        fail("%s left a report file" % body)

# --- The delivered report --------------------------------------------------

code, text = report("r.html", "--template", "0")
if code != 0 or text is None:
    fail("delivered report: result 0x%08X" % (code or 0))
else:
    done = run(["xmllint", "--html", "--noout", os.path.join(WORK, "r.html")])
    if done is None or done.returncode != 0:
        fail("xmllint rejects the delivered report: %s" % (done.stderr[-400:] if done else ""))

# --- Damaged descriptors ---------------------------------------------------

good = open(path, "rb").read()
random.seed(139)
cases = [good[:n] for n in (0, 10, len(good) // 3, len(good) // 2, len(good) - 12)]
for _ in range(6):
    data = bytearray(good)
    for _ in range(8):
        k = random.randrange(len(data))
        data[k] ^= 1 << random.randrange(8)
    cases.append(bytes(data))
cases += [bytes(random.randrange(256) for _ in range(600)) for _ in range(3)]
for k, data in enumerate(cases):
    damaged = os.path.join(WORK, "damaged%d.xml" % k)
    with open(damaged, "wb") as f:
        f.write(data)
    out = os.path.join(WORK, "damaged.html")
    done = run(["timeout", "20", PROBE, "report", os.path.join(WORK, "p.vmproj"), "--template", "0", "--out", out,
                "--descriptor", damaged], timeout=60)
    if done is not None and done.returncode == 124:
        fail("damaged descriptor %d: hung" % k)
    elif done is not None and done.returncode not in (0, 1):
        fail("damaged descriptor %d: exit %d" % (k, done.returncode))

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("report check passed")
