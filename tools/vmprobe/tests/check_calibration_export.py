#!/usr/bin/env python3
"""Outside check of the descriptor exports of cameras, points and control points.

Builds a Bundler scene of six cameras (320 x 240) and 300 points seen by
all with numpy, lets `Veldmark -load scene.out -save p.vmproj -quit` make a
project of it, and runs the exports from a program folder of its own
(links to the build's program files, its own "calibration.xml",
"structure.xml", "controlpoints.xml" and "measurementsexport.xml", named by
VELDMARK_PROGRAM_DIR):
  - "-exportRegistration cfg.xml out/cams.txt" with the "Check cameras"
    template: the centres relate to the scene's by one rigid transform that
    also carries every rotation and every point; f = focal / 320, px = py =
    0; the order-5 angles give rotations that differ from the printed ones
    by one rotation common to all cameras; every track lists the scene's
    observations, which the exported cameras reproduce;
  - "MvsExportMoveX" 10 and "MvsExportScaleY" 2 move and stretch the
    centres as scale * (p + move); a zero scale fails cleanly (exit 2);
  - "-exportRegistrationUndistoredImages cfg2.xml out2" (naming mode 2)
    writes 00001.png ... 00006.png equal to the source images within one
    level on average, and the camera list naming them under the stored file
    name, one separator between;
  - the same with "calexUndistortImageFormat" "tif" and
    "calexImageLayerOptions" 1 writes TIFF files, camera 1's from the
    layer file beside its image ("<name>_mask.png"), the others from their
    images;
  - after "-importGroundControlPointsEx gcp.csv g.xml", the ground-control
    export prints the imported names and positions and ToDMS of 48.2084722
    gives 48 12 30.5;
  - a "vma" format writes the ".vmalign" file, which `vmprobe
    component-dump` reads with 6 cameras;
  - a writer "xyz" exits 2; damaged descriptors never crash or hang.

    check_calibration_export.py VMPROBE VELDMARK WORK_DIR
"""
import math
import os
import random
import shutil
import subprocess
import sys

SKIP = 77
try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("numpy or PIL not found: the check is skipped")
    sys.exit(SKIP)

if len(sys.argv) != 4:
    print(__doc__)
    sys.exit(2)
PROBE, PROGRAM, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
if not os.path.exists(PROBE) or not os.path.exists(PROGRAM):
    print("no program: the check is skipped")
    sys.exit(SKIP)
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
TEMP = os.path.join(WORK, "temp")
HOME = os.path.join(WORK, "home")
PROG = os.path.join(WORK, "prog")
for folder in (TEMP, HOME, PROG):
    os.makedirs(folder)
ENV = dict(os.environ, VELDMARK_TEMP_DIR=TEMP, HOME=HOME, TMPDIR=TEMP, XDG_CONFIG_HOME=os.path.join(HOME, "config"),
           VELDMARK_PROGRAM_DIR=PROG + "/")
WIDTH, HEIGHT, FOCAL = 320, 240, 300.0
OWN_DESCRIPTORS = ("calibration.xml", "structure.xml", "controlpoints.xml", "measurementsexport.xml")
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(args, timeout=300):
    try:
        done = subprocess.run(args, env=ENV, cwd=WORK, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail("%s: hung" % (args[1:4],))
        return None
    if done.returncode < 0:
        fail("%s: crashed with signal %d" % (args[1:4], -done.returncode))
    return done


def program(*args, expect=0, timeout=300):
    done = run([PROGRAM, *args], timeout=timeout)
    if done is not None and expect is not None and done.returncode != expect:
        fail("Veldmark %s exited %d (expected %d): %s" % (" ".join(args), done.returncode, expect,
                                                         (done.stdout[-300:] + done.stderr[-300:])))
    return done


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def config(name, entries):
    body = "".join('  <entry key="%s" value="%s"/>\n' % kv for kv in entries)
    return write(os.path.join(WORK, name), "<Configuration>\n" + body + "</Configuration>\n")


# --- the scene ---------------------------------------------------------------

def look_at(centre, target):
    z = target - centre
    z /= np.linalg.norm(z)
    x = np.cross(z, np.array([0.0, 0.0, 1.0]))
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    r = np.vstack([x, y, z])
    return r, -r @ centre


rng = np.random.default_rng(11)
CAMERAS = []
for i in range(6):
    a = 2 * math.pi * i / 6
    CAMERAS.append(look_at(np.array([6 * math.cos(a), 6 * math.sin(a), 1.0 + 0.3 * i]), np.array([0.0, 0.0, 0.5])))
POINTS = rng.uniform([-1, -1, 0], [1, 1, 1], size=(300, 3))
COLOURS = rng.integers(0, 256, size=(300, 3))


def project(camera, point):
    r, t = camera
    c = r @ point + t
    return FOCAL * c[0] / c[2] + WIDTH / 2, FOCAL * c[1] / c[2] + HEIGHT / 2


scene = os.path.join(WORK, "scene")
os.makedirs(scene)
names = ["%05d.png" % i for i in range(6)]
for k, name in enumerate(names):
    pixels = rng.integers(0, 256, size=(HEIGHT, WIDTH, 3), dtype=np.uint8)
    Image.fromarray(pixels).save(os.path.join(scene, name))
flip = np.diag([1.0, -1.0, -1.0])
lines = ["# Bundle file v0.3", "6 %d" % len(POINTS)]
for r, t in CAMERAS:
    lines.append("%.17g 0 0" % FOCAL)
    lines += ["%.17g %.17g %.17g" % tuple(row) for row in flip @ r]
    lines.append("%.17g %.17g %.17g" % tuple(flip @ t))
for j, p in enumerate(POINTS):
    lines.append("%.17g %.17g %.17g" % tuple(p))
    lines.append("%d %d %d" % tuple(COLOURS[j]))
    views = []
    for i, camera in enumerate(CAMERAS):
        u, v = project(camera, p)
        views.append("%d %d %.17g %.17g" % (i, j, u - WIDTH / 2, -(v - HEIGHT / 2)))
    lines.append("6 " + " ".join(views))
write(os.path.join(scene, "scene.out"), "\n".join(lines) + "\n")

# --- the program folder ----------------------------------------------------------

for entry in os.listdir(os.path.dirname(PROGRAM)):
    if entry not in OWN_DESCRIPTORS:
        os.symlink(os.path.join(os.path.dirname(PROGRAM), entry), os.path.join(PROG, entry))

R_NAMES = ["R%d%d" % (i, j) for i in range(3) for j in range(3)]
CAMERA_LINE = ("cam $(index:d) $(imageName)$(imageExt) " +
               " ".join("$(%s:.12f)" % v for v in ["x", "y", "z", "omega", "phi", "kappa", "f", "px", "py"] + R_NAMES) +
               " $(width:d) $(height:d)\n")
CHECK_BODY = ("<body EulerFormat=\"zyx\">$ExportCameras(" + CAMERA_LINE + ")"
              "$ExportPoints(pt $(index:d) $(x:.12f) $(y:.12f) $(z:.12f) $(r:d) $(g:d) $(b:d) $(trackLength:d)\n"
              "$ExportTrack(obs $(imageIndex:d) $(featureIndex:d) $(x:.12f) $(y:.12f)\n))</body>")
LIST_BODY = "<body>$ExportCameras($(imagePath)$(imageName)$(imageExt)\n)</body>"


def calibration_descriptor(extra=""):
    return ('<?xml version="1.0"?>\n<Calibration>\n'
            '<format desc="Check cameras" writer="cvs" mask="*.txt">' + CHECK_BODY + '</format>\n'
            '<format desc="Camera list" writer="cvs" mask="*.lst" undistortImages="1">' + LIST_BODY + '</format>\n'
            '<format desc="Own" writer="vma" mask="*.vmalign">x</format>\n'
            '<format desc="Unknown" writer="xyz" mask="*.xyz">x</format>\n' + extra + '</Calibration>\n')


write(os.path.join(PROG, "calibration.xml"), calibration_descriptor())
write(os.path.join(PROG, "structure.xml"), "<Structure></Structure>\n")
write(os.path.join(PROG, "controlpoints.xml"),
      '<ControlPoints><format desc="Check points" writer="cvs" mask="*.txt"><body>'
      '$ExportControlPoints(gcp $(name) $(inlat:.9f) $(inlon:.9f) $(inalt:.4f) $(isGroundControl) '
      '$ToDMS(inlat,$(positiveHemisphere) $(degrees:d) $(minutes:d) $(seconds:.1f))\n)'
      '</body></format></ControlPoints>\n')
write(os.path.join(PROG, "measurementsexport.xml"),
      '<ControlPointsMeasurements><format desc="Check measurements" writer="cvs" mask="*.txt"><body>'
      '$ExportControlPointsMeasurements(m $(pointName) $(imageName)\n)</body></format></ControlPointsMeasurements>\n')

# --- the project -------------------------------------------------------------------

project_file = os.path.join(WORK, "p.vmproj")
program("-load", os.path.join(scene, "scene.out"), "-save", project_file, "-quit")
if not os.path.exists(project_file):
    fail("no project was saved")
    sys.exit(1)


def read_export(path):
    cams, points = [], []
    if not os.path.exists(path):
        fail("%s was not written" % path)
        return cams, points
    for line in open(path).read().splitlines():
        f = line.split()
        if not f:
            continue
        if f[0] == "cam":
            v = [float(x) for x in f[3:3 + 18]]
            cams.append({"index": int(f[1]), "name": f[2], "c": np.array(v[0:3]), "opk": v[3:6], "f": v[6],
                         "px": v[7], "py": v[8], "R": np.array(v[9:18]).reshape(3, 3), "w": int(f[21]),
                         "h": int(f[22])})
        elif f[0] == "pt":
            points.append({"index": int(f[1]), "p": np.array([float(x) for x in f[2:5]]),
                           "rgb": [int(x) for x in f[5:8]], "length": int(f[8]), "obs": []})
        elif f[0] == "obs":
            points[-1]["obs"].append((int(f[1]), int(f[2]), float(f[3]), float(f[4])))
    return cams, points


def rigid_fit(a, b):
    """s, Q, t with b ~ s Q a + t (Umeyama)."""
    ma, mb = a.mean(axis=0), b.mean(axis=0)
    u, d, vt = np.linalg.svd((b - mb).T @ (a - ma) / len(a))
    sign = np.diag([1.0, 1.0, np.sign(np.linalg.det(u @ vt))])
    q = u @ sign @ vt
    s = np.trace(np.diag(d) @ sign) / (np.sum((a - ma) ** 2) / len(a))
    return s, q, mb - s * q @ ma


def euler_zyx(omega, phi, kappa):
    a, b, c = (math.radians(x) for x in (omega, phi, kappa))
    rx = np.array([[1, 0, 0], [0, math.cos(a), -math.sin(a)], [0, math.sin(a), math.cos(a)]])
    ry = np.array([[math.cos(b), 0, math.sin(b)], [0, 1, 0], [-math.sin(b), 0, math.cos(b)]])
    rz = np.array([[math.cos(c), -math.sin(c), 0], [math.sin(c), math.cos(c), 0], [0, 0, 1]])
    return rz @ ry @ rx


# 1. The cameras, rotations, points and tracks.
os.makedirs(os.path.join(WORK, "out"))
cfg = config("cfg.xml", [("calexFileFormat", "Check cameras")])
program("-load", project_file, "-exportRegistration", cfg, os.path.join(WORK, "out", "cams.txt"), "-quit")
cams, pts = read_export(os.path.join(WORK, "out", "cams.txt"))
if len(cams) != 6 or len(pts) != len(POINTS):
    fail("exported %d cameras and %d points" % (len(cams), len(pts)))
else:
    scene_centres = np.array([-r.T @ t for r, t in CAMERAS])
    got = np.array([c["c"] for c in cams])
    s, q, t = rigid_fit(scene_centres, got)
    residual = np.max(np.abs(s * (q @ scene_centres.T).T + t - got))
    if abs(s - 1) > 1e-9 or residual > 1e-8:
        fail("centres: scale %.12f residual %g" % (s, residual))
    for k, c in enumerate(cams):
        if c["index"] != k or c["name"] != names[k] or (c["w"], c["h"]) != (WIDTH, HEIGHT):
            fail("camera line %d: %s %s %dx%d" % (k, c["index"], c["name"], c["w"], c["h"]))
        if np.max(np.abs(c["R"] - CAMERAS[k][0] @ q.T)) > 1e-9:
            fail("camera %d rotation is not the scene's carried by the centres' transform" % k)
        if abs(c["f"] - FOCAL / WIDTH) > 1e-12 or abs(c["px"]) > 1e-12 or abs(c["py"]) > 1e-12:
            fail("camera %d intrinsics f %r px %r py %r" % (k, c["f"], c["px"], c["py"]))
    common = [euler_zyx(*c["opk"]).T @ c["R"] for c in cams]
    if max(np.max(np.abs(m - common[0])) for m in common) > 1e-7:
        fail("the omega/phi/kappa rotations differ from R by more than one common rotation")
    worst_point = max(np.max(np.abs(s * q @ POINTS[p["index"]] + t - p["p"])) for p in pts)
    if worst_point > 1e-8:
        fail("points off the rigid transform by %g" % worst_point)
    worst_track = 0.0
    for p in pts:
        j = p["index"]
        if p["length"] != 6 or len(p["obs"]) != 6 or p["rgb"] != list(COLOURS[j]):
            fail("point %d: track %d/%d colour %s" % (j, p["length"], len(p["obs"]), p["rgb"]))
            break
        if sorted(o[0] for o in p["obs"]) != list(range(6)) or any(o[1] != j for o in p["obs"]):
            fail("point %d: track %s" % (j, [o[:2] for o in p["obs"]]))
            break
        for image, _, x, y in p["obs"]:
            c = cams[image]
            xc = c["R"] @ (p["p"] - c["c"])
            u, v = c["f"] * xc[0] / xc[2] + c["px"], c["f"] * xc[1] / xc[2] + c["py"]
            worst_track = max(worst_track, abs(u - x), abs(v - y))
    if worst_track > 1e-7:
        fail("points project onto their tracks within %g only" % worst_track)

    # 2. Move and scale; a zero scale fails.
    cfg_move = config("cfg_move.xml", [("calexFileFormat", "Check cameras"), ("MvsExportMoveX", "10"),
                                       ("MvsExportScaleY", "2")])
    program("-load", project_file, "-exportRegistration", cfg_move, os.path.join(WORK, "out", "moved.txt"), "-quit")
    moved, _ = read_export(os.path.join(WORK, "out", "moved.txt"))
    if len(moved) != 6:
        fail("moved export: %d cameras" % len(moved))
    else:
        expected = np.array([[c["c"][0] + 10, 2 * c["c"][1], c["c"][2]] for c in cams])
        worst = np.max(np.abs(np.array([c["c"] for c in moved]) - expected))
        if worst > 1e-8:
            fail("moved and stretched centres off by %g" % worst)
cfg_zero = config("cfg_zero.xml", [("calexFileFormat", "Check cameras"), ("MvsExportScaleZ", "0")])
program("-load", project_file, "-exportRegistration", cfg_zero, os.path.join(WORK, "out", "zero.txt"), "-quit",
        expect=2)
if os.path.exists(os.path.join(WORK, "out", "zero.txt")):
    fail("a zero scale still wrote its file")

# 3. The folder form: undistorted images named from 1, the camera lines
#    naming them, the list under the stored file name (one separator).
out2 = os.path.join(WORK, "out2")
os.makedirs(out2)
cfg2 = config("cfg2.xml", [("calexFileFormat", "Camera list"), ("calexFileName", "cams.lst"),
                           ("calexUndistortNaming", "2")])
program("-load", project_file, "-exportRegistrationUndistoredImages", cfg2, out2, "-quit")
listed = os.path.join(out2, "cams.lst")
written = ["%05d.png" % (i + 1) for i in range(6)]
if not os.path.exists(listed):
    fail("the folder export wrote %s" % os.listdir(out2))
else:
    got = open(listed).read().split()
    if got != [os.path.join(out2, name) for name in written]:
        fail("the camera list names %s" % got)
    for k, name in enumerate(written):
        path = os.path.join(out2, name)
        if not os.path.exists(path):
            fail("%s was not written" % name)
            continue
        image = np.asarray(Image.open(path).convert("RGB"), dtype=np.float64)
        source = np.asarray(Image.open(os.path.join(scene, names[k])).convert("RGB"), dtype=np.float64)
        if image.shape != source.shape or np.mean(np.abs(image - source)) > 1.0:
            fail("%s differs from its source image (shape %s)" % (name, image.shape))

# 3b. Another container and an image layer: TIFF images, and camera 1's
#     layer file (its image name with "_mask.png") written in place of its
#     image; the other cameras have none and keep their images.
layer_source = os.path.join(scene, names[1][:-4] + "_mask.png")
layer_pixels = (255 - np.asarray(Image.open(os.path.join(scene, names[1])).convert("RGB"))).astype(np.uint8)
Image.fromarray(layer_pixels).save(layer_source)
out3 = os.path.join(WORK, "out3")
os.makedirs(out3)
cfg3 = config("cfg3.xml", [("calexFileFormat", "Camera list"), ("calexFileName", "cams.lst"),
                           ("calexUndistortNaming", "2"), ("calexUndistortImageFormat", "tif"),
                           ("calexImageLayerOptions", "1")])
program("-load", project_file, "-exportRegistrationUndistoredImages", cfg3, out3, "-quit")
os.remove(layer_source)
written3 = ["%05d.tif" % (i + 1) for i in range(6)]
listed3 = os.path.join(out3, "cams.lst")
if not os.path.exists(listed3) or open(listed3).read().split() != [os.path.join(out3, n) for n in written3]:
    fail("the TIFF export wrote %s" % sorted(os.listdir(out3)))
for k, name in enumerate(written3):
    path = os.path.join(out3, name)
    if not os.path.exists(path):
        fail("%s was not written" % name)
        continue
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic not in (b"II*\x00", b"MM\x00*"):
        fail("%s is no TIFF file (%r)" % (name, magic))
        continue
    image = np.asarray(Image.open(path).convert("RGB"), dtype=np.float64)
    expected = layer_pixels if k == 1 else np.asarray(Image.open(os.path.join(scene, names[k])).convert("RGB"))
    if image.shape != expected.shape or np.mean(np.abs(image - expected.astype(np.float64))) > 1.0:
        fail("%s differs from the image it was made from (shape %s)" % (name, image.shape))

# 4. Ground control imported and exported in the same run.
gcp_rows = [("north", 48.2084722, 16.3725042, 171.5), ("south", -33.8567844, 151.2152967, 4.25)]
gcp = write(os.path.join(WORK, "gcp.csv"), "".join("%s;%.7f;%.7f;%r\n" % r for r in gcp_rows))
g_cfg = config("g.xml", [("gcpLogFileFormat", "1"), ("CoordinateSystemGcpType", "epsg:4326 (WGS 84)"),
                         ("CoordinateSystemGcp", "+proj=longlat +datum=WGS84 +no_defs")])
c_cfg = config("c.xml", [("calexFileFormat", "Check points")])
gcps = os.path.join(WORK, "out", "gcps.txt")
program("-load", project_file, "-importGroundControlPointsEx", gcp, g_cfg, "-exportGroundControlPointsEx", gcps,
        c_cfg, "-quit")
rows = [line.split() for line in open(gcps).read().splitlines()] if os.path.exists(gcps) else []
if len(rows) != len(gcp_rows):
    fail("ground control export: %s" % rows)
else:
    for row, (name, lat, lon, alt) in zip(rows, gcp_rows):
        if row[1] != name or abs(float(row[2]) - lat) > 1e-8 or abs(float(row[3]) - lon) > 1e-8 or \
                abs(float(row[4]) - alt) > 1e-6 or row[5] != "true":
            fail("ground control point %s exported as %s" % (name, row))
    if rows[0][6:] != ["true", "48", "12", "30.5"] or rows[1][6:8] != ["false", "33"]:
        fail("ToDMS gives %s and %s" % (rows[0][6:], rows[1][6:]))

# 5. The component file writer.
vma = os.path.join(WORK, "out", "p.vmalign")
program("-load", project_file, "-exportRegistration", config("v.xml", [("calexFileFormat", "Own")]), vma, "-quit")
dump = run([PROBE, "component-dump", vma])
if dump is None or dump.returncode != 0 or " cameras 6 " not in dump.stdout.decode():
    fail("component-dump of the written file: %s" % (dump.stdout.decode()[-200:] if dump else None))

# 6. An unknown writer, then damaged descriptors.
program("-load", project_file, "-exportRegistration", config("x.xml", [("calexFileFormat", "Unknown")]),
        os.path.join(WORK, "out", "x.xyz"), "-quit", expect=2)
original = calibration_descriptor().encode()
random.seed(5)
for k in range(8):
    data = bytearray(original)
    if k % 2 == 0:
        data = data[:random.randrange(len(data))]
    else:
        for _ in range(6):
            data[random.randrange(len(data))] = random.randrange(256)
    with open(os.path.join(PROG, "calibration.xml"), "wb") as f:
        f.write(bytes(data))
    program("-load", project_file, "-exportRegistration", cfg, os.path.join(WORK, "out", "damaged%d.txt" % k),
            "-quit", expect=None, timeout=120)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("calibration exports: ok")
