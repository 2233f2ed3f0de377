#!/usr/bin/env python3
"""Outside check of camera imports: Bundler files, component files, the drop
classification and the image list export.

Builds a scene of its own with numpy (six cameras around a box, 300 points
seen by all, camera 2 not registered), writes it as a Bundler file beside
320 x 240 JPEGs, lets `Veldmark -load scene.out -save p.vmproj -quit` import
it and compares `vmprobe project-cameras p.vmproj --points` with the scene;
imports the saved component file twice into a new project, classifies drops,
exports image lists and feeds damaged files to the program.
Usage: check_camera_import.py VMPROBE VELDMARK WORK_DIR
"""
import math
import os
import random
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np
from PIL import Image

PROBE, PROGRAM, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
TEMP = os.path.join(WORK, "temp")
HOME = os.path.join(WORK, "home")
os.makedirs(TEMP)
os.makedirs(HOME)
ENV = dict(os.environ, VELDMARK_TEMP_DIR=TEMP, HOME=HOME, TMPDIR=TEMP)
WIDTH, HEIGHT = 320, 240
FOCAL = 300.0
UPRIGHT = [1, 0, 0, 0, 0, 1, 0, -1, 0]
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(args, timeout=300, cwd=None):
    try:
        done = subprocess.run(args, env=ENV, cwd=cwd or WORK, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail("%s: hung" % (args[:3],))
        return None
    if done.returncode < 0:
        fail("%s: crashed with signal %d" % (args[:3], -done.returncode))
    return done


def probe(*args, expect=0):
    done = run([PROBE, *args])
    if done is None:
        return ""
    if done.returncode != expect:
        fail("vmprobe %s exited %d (expected %d): %s %s" % (" ".join(args), done.returncode, expect,
                                                            done.stdout[-400:], done.stderr[-400:]))
    return done.stdout.decode("utf-8")


def program(*args, expect=0, timeout=300):
    done = run([PROGRAM, *args], timeout=timeout)
    if done is not None and expect is not None and done.returncode != expect:
        fail("Veldmark %s exited %d (expected %d): %s" % (" ".join(args), done.returncode, expect,
                                                         done.stderr[-600:]))
    return done


def look_at(centre, target):
    """World-to-camera rotation (x right, y down, z forward) and translation."""
    z = target - centre
    z /= np.linalg.norm(z)
    up = np.array([0.0, 0.0, 1.0])
    x = np.cross(z, up)
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    r = np.vstack([x, y, z])
    return r, -r @ centre


def make_scene(seed=7):
    rng = np.random.default_rng(seed)
    cameras = []
    for i in range(6):
        a = 2 * math.pi * i / 6
        centre = np.array([6 * math.cos(a), 6 * math.sin(a), 1.0 + 0.3 * i])
        cameras.append(look_at(centre, np.array([0.0, 0.0, 0.5])))
    points = rng.uniform([-1, -1, 0], [1, 1, 1], size=(300, 3))
    colours = rng.integers(0, 256, size=(300, 3))
    return cameras, points, colours


def project(camera, point):
    r, t = camera
    c = r @ point + t
    return FOCAL * c[0] / c[2] + WIDTH / 2, FOCAL * c[1] / c[2] + HEIGHT / 2


def write_bundler(path, header, cameras, points, colours, unregistered=(2,), views=None):
    flip = np.diag([1.0, -1.0, -1.0])
    lines = [header, "%d %d" % (len(cameras), len(points))]
    for i, (r, t) in enumerate(cameras):
        if i in unregistered:
            lines += ["0 0 0", "0 0 0", "0 0 0", "0 0 0", "0 0 0"]
            continue
        rb, tb = flip @ r, flip @ t
        lines.append("%.17g 0 0" % FOCAL)
        lines += ["%.17g %.17g %.17g" % tuple(row) for row in rb]
        lines.append("%.17g %.17g %.17g" % tuple(tb))
    for j, p in enumerate(points):
        lines.append("%.17g %.17g %.17g" % tuple(p))
        lines.append("%d %d %d" % tuple(colours[j]))
        entries = []
        for i, camera in enumerate(cameras):
            u, v = project(camera, p)
            entries.append("%d %d %.17g %.17g" % (i, j, u - WIDTH / 2, -(v - HEIGHT / 2)))
        lines.append("%d %s" % (len(entries), " ".join(entries)) if views is None else views)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_images(folder, names):
    os.makedirs(folder, exist_ok=True)
    for k, name in enumerate(names):
        Image.new("RGB", (WIDTH, HEIGHT), (40 * k % 256, 90, 200)).save(os.path.join(folder, name), quality=90)


def parse_cameras(text):
    out = {"inputs": {}, "components": [], "cameras": [], "points": [], "obs": [], "cp": [], "meas": []}
    for line in text.splitlines():
        f = line.split(" ")
        if f[0] == "input":
            out["inputs"][int(f[1])] = line.split(" ", 2)[2]
        elif f[0] == "component":
            name_end = f.index("cameras")
            out["components"].append({"id": f[3], "name": " ".join(f[5:name_end]), "cameras": int(f[name_end + 1]),
                                      "points": int(f[name_end + 3]), "model": int(f[name_end + 5], 16),
                                      "transform": [float(x) for x in f[name_end + 7:]]})
        elif f[0] == "camera":
            c = {"k": int(f[1]), "i": int(f[2]), "input": int(f[4]), "flags": int(f[6], 16)}
            for key in ("f", "px", "py", "aspect", "skew"):
                c[key] = float(f[f.index(key) + 1])
            ri = f.index("R")
            c["R"] = np.array([float(x) for x in f[ri + 1:ri + 10]]).reshape(3, 3)
            c["t"] = np.array([float(x) for x in f[ri + 11:ri + 14]])
            out["cameras"].append(c)
        elif f[0] == "point":
            out["points"].append([float(x) for x in f[3:7]] + [int(f[8], 16)])
        elif f[0] == "obs":
            out["obs"].append((int(f[1]), int(f[2]), int(f[3]), float(f[4]), float(f[5])))
        elif f[0] == "cp":
            out["cp"].append(f[1:])
        elif f[0] == "meas":
            out["meas"].append(f[1:])
    return out


def check_scene(label, got, cameras, points, colours, images, registered=(0, 1, 3, 4, 5)):
    if len(got["components"]) != 1:
        fail("%s: %d components" % (label, len(got["components"])))
        return
    comp = got["components"][0]
    if comp["cameras"] != len(registered) or comp["points"] != len(points) or comp["model"] != 0:
        fail("%s: component %s" % (label, comp))
    if comp["transform"] != [1.0] + [float(x) for x in UPRIGHT] + [0.0, 0.0, 0.0]:
        fail("%s: transform %s" % (label, comp["transform"]))
    for c in got["cameras"]:
        r, t = cameras[registered[c["i"]]]
        if np.max(np.abs(c["R"] - r)) > 1e-12 or np.max(np.abs(c["t"] - t)) > 1e-12:
            fail("%s: camera %d pose differs" % (label, c["i"]))
        if abs(c["f"] - FOCAL / WIDTH) > 1e-15 or c["aspect"] != 1.0:
            fail("%s: camera %d f %r aspect %r" % (label, c["i"], c["f"], c["aspect"]))
        path = got["inputs"].get(c["input"], "")
        if os.path.basename(path) != images[registered[c["i"]]]:
            fail("%s: camera %d input %r" % (label, c["i"], path))
    for j, p in enumerate(got["points"]):
        if max(abs(p[k] - points[j][k]) for k in range(3)) > 0 or p[3] != 1.0:
            fail("%s: point %d at %s" % (label, j, p[:4]))
            break
        rgb = colours[j][0] << 16 | colours[j][1] << 8 | colours[j][2]
        if p[4] != rgb:
            fail("%s: point %d colour %06X, not %06X" % (label, j, p[4], rgb))
            break
    if len(got["obs"]) != len(points) * len(registered):
        fail("%s: %d observations" % (label, len(got["obs"])))
    worst = 0.0
    for _, j, cam, x, y in got["obs"]:
        u, v = project(cameras[registered[cam]], points[j])
        worst = max(worst, abs(x - (u - WIDTH / 2) / WIDTH), abs(y - (v - HEIGHT / 2) / WIDTH))
    if worst > 1e-7:
        fail("%s: observations off by %g" % (label, worst))


def component_files(project):
    folder = os.path.dirname(project)
    root = ET.parse(project).getroot()
    files = []
    for element in root.iter("component"):
        files.append(os.path.normpath(os.path.join(folder, element.get("fileName").replace("\\", "/"))))
    return files


cameras, points, colours = make_scene()
scene = os.path.join(WORK, "scene")
images = ["%05d.jpg" % i for i in range(6)]
write_images(scene, images)
write_bundler(os.path.join(scene, "scene.out"), "# Bundle file v0.3", cameras, points, colours)

# The program imports the Bundler file and saves it.
p = os.path.join(WORK, "p.vmproj")
program("-load", os.path.join(scene, "scene.out"), "-save", p, "-quit")
got = parse_cameras(probe("project-cameras", p, "--points"))
check_scene("p.vmproj", got, cameras, points, colours, images)
if len(got["inputs"]) != 6:
    fail("p.vmproj: %d inputs, not 6" % len(got["inputs"]))

# The probe's open of the file itself, and the same scene under the other
# header with images numbered from 1.
got = parse_cameras(probe("project-cameras", os.path.join(scene, "scene.out"), "--points"))
check_scene("scene.out", got, cameras, points, colours, images)
scene2 = os.path.join(WORK, "scene2")
images2 = ["%05d.jpg" % (i + 1) for i in range(6)]
write_images(scene2, images2)
write_bundler(os.path.join(scene2, "scene.out"), "# Veldmark Bundle v0.3 export", cameras, points, colours)
got = parse_cameras(probe("project-cameras", os.path.join(scene2, "scene.out"), "--points"))
check_scene("scheme 2", got, cameras, points, colours, images2)

# The component file saved with p.vmproj, imported twice.
sources = component_files(p) if os.path.exists(p) else []
if len(sources) != 1:
    fail("p.vmproj names %d component files" % len(sources))
else:
    source = sources[0]
    before = open(source, "rb").read()
    for copy in (False, True):
        q = os.path.join(WORK, "q%d.vmproj" % copy)
        args = ["-set", "appCopyImportedComponentsToCache=true"] if copy else []
        program(*args, "-importComponent", source, "-importComponent", source, "-save", q, "-quit")
        got = parse_cameras(probe("project-cameras", q))
        comps = got["components"]
        if len(comps) != 2 or comps[0]["id"] == comps[1]["id"]:
            fail("q%d: components %s" % (copy, [(c["id"], c["cameras"]) for c in comps]))
        if len(got["inputs"]) != 5:
            fail("q%d: %d inputs, not 5" % (copy, len(got["inputs"])))
        for k in (0, 1):
            used = sorted(c["input"] for c in got["cameras"] if c["k"] == k)
            if used != sorted(got["inputs"].keys()):
                fail("q%d: component %d over inputs %s" % (copy, k, used))
        if open(source, "rb").read() != before:
            fail("q%d: the imported file changed" % copy)
        data = os.path.join(WORK, "q%d" % copy)
        for f in component_files(q) if os.path.exists(q) else []:
            if os.path.dirname(f) != data:
                fail("q%d: component file %s outside %s" % (copy, f, data))
    # Through the probe's import, the file read as it is.
    got = parse_cameras(probe("project-cameras", p, "--import-component", source))
    if len(got["components"]) != 2 or len(got["inputs"]) != 6:
        fail("import into p: %d components, %d inputs" % (len(got["components"]), len(got["inputs"])))

# The drop classification.
drops = [
    (["a.jpg", "b.JPG", "c.jpeg", "a.xmp", "b.xmp", "c.xmp", "notes.txt"], "drop accept 1"),
    (["a.xmp", "b.xmp"], "drop refuse"),
    (["a.jpg", "scan.E57"], "drop refuse"),
    (["a.jpg", "README", "b.jpg"], "drop refuse"),
    (["P.VMPROJ"], "drop accept 3"),
    (["scan.lsp"], "drop accept 1"),
    (["list.imagelist"], "drop accept 1"),
    (["x.vmalign", "y.VMALIGN"], "drop accept 4"),
    (["job.vmcmd"], "drop accept 5"),
    (["scan.ptx", "scan.e57"], "drop accept 2"),
    (["a.out", "b.vmproj"], "drop accept 3"),
]
for paths, expected in drops:
    text = probe("drop-classify", *[os.path.join(WORK, n) for n in paths])
    lines = text.splitlines()
    if not lines or lines[-1] != expected:
        fail("drop %s: %r, not %r" % (paths, lines[-1:] if lines else text, expected))
text = probe("drop-classify", "/x/a.xmp", "/x/a.txt", "/x/NOEXT", "/x/a.tif", "/x/s.Ptx")
if text.splitlines()[:5] != ["file sidecar /x/a.xmp", "file sidecar /x/a.txt", "file -1 /x/NOEXT", "file 1 /x/a.tif",
                             "file 2 /x/s.Ptx"]:
    fail("drop-classify files: %r" % text)

# Image lists: a selection in ascending order; paths beyond ASCII survive.
listing = os.path.join(WORK, "l.imagelist")
probe("image-list-export", p, listing, "--selection", "4,1,3")
if os.path.exists(listing):
    got = parse_cameras(probe("project-cameras", p))
    want = "".join(got["inputs"][i] + "\r\n" for i in (1, 3, 4)).encode("ascii")
    if open(listing, "rb").read() != want:
        fail("selection list: %r" % open(listing, "rb").read()[:200])
else:
    fail("no image list written")
odd = os.path.join(WORK, "é∂")
write_images(odd, images)
write_bundler(os.path.join(odd, "scene.out"), "# Bundle file v0.3", cameras, points, colours)
wide = os.path.join(WORK, "wide.vmproj")
program("-load", os.path.join(odd, "scene.out"), "-save", wide, "-quit")
wide_list = os.path.join(WORK, "wide.imagelist")
probe("image-list-export", wide, wide_list)
if os.path.exists(wide_list):
    data = open(wide_list, "rb").read()
    if not data.startswith(b"\xff\xfe"):
        fail("non-ASCII list without its UTF-16 mark")
    read_back = [line for line in probe("image-list", wide_list).splitlines() if line]
    expected = [os.path.join(odd, n) for n in images]
    if [line.split(" ", 1)[-1] for line in read_back] != expected and read_back != expected:
        fail("wide list reads back as %r" % read_back[:3])
else:
    fail("no wide image list written")
component_list = os.path.join(WORK, "c.imagelist")
probe("image-list-export", p, component_list, "--component", "0")
if os.path.exists(component_list):
    names = [os.path.basename(x) for x in open(component_list, "rb").read().decode("ascii").split("\r\n") if x]
    if names != [images[i] for i in (0, 1, 3, 4, 5)]:
        fail("component list %r" % names)

# A measurement protocol of one camera and two images, the second blocked.
def rotation(omega, phi, kappa):
    o, p_, k = (math.radians(a) for a in (omega, phi, kappa))
    rx = np.array([[1, 0, 0], [0, math.cos(o), -math.sin(o)], [0, math.sin(o), math.cos(o)]])
    ry = np.array([[math.cos(p_), 0, math.sin(p_)], [0, 1, 0], [-math.sin(p_), 0, math.cos(p_)]])
    rz = np.array([[math.cos(k), -math.sin(k), 0], [math.sin(k), math.cos(k), 0], [0, 0, 1]])
    return np.diag([1.0, -1.0, -1.0]) @ (ry @ rx @ rz).T


PROTO_POINTS = {999: (100.5, -20.25, 30.0), 1000: (-50.0, 75.5, 12.0), 17: (5.0, 6.0, 7.0), 23: (1.0, 2.0, 3.0)}
PROTO_IMAGES = [("img1.jpg", "ok", (10.0, 20.0, 3000.0), (2.0, 3.0, -4.0)),
                ("img2.jpg", "(Blocked)", (-400.0, 55.0, 2800.0), (10.0, -5.0, 30.0))]
PROTO_ROWS = [[(999, 310.5, 190.25), (1000, 20.0, 30.0), (17, 500.0, 399.0), (4242, 1.0, 1.0)],
              [(999, 100.0, 250.0), (-3, 5.0, 5.0), (1000, 590.0, 10.0)]]


def protocol_text():
    out = ["TRITOP measurement protocol", "project: check", "outlier factor: 3.0", "", "camera 1"]
    out += ["image  %s  %s" % (name, state) for name, state, _, _ in PROTO_IMAGES]
    out += ["", "number of object points: %d" % len(PROTO_POINTS), "",
            "id    x [mm]    y [mm]    z [mm]   x-dev.   y-dev.   z-dev.  deviat.  obs\r"]
    out += ["%d  %.17g  %.17g  %.17g  0.01  0.01  0.01  0.02  2" % ((i,) + p) for i, p in PROTO_POINTS.items()]
    out += ["", "camera 1", "lense: 24", "pixel size: 60", "principle point: x = 3.5", "                 y = -2.25",
            "radial symetric : A1 = 1e-4", "                : A2 = -2e-7", "                : A3 = 3e-10",
            "radial asymetric: B1 = 1e-5", "                : B2 = -1e-5", "electric        : E1 = 0.5",
            "                : E2 = 0.25", ""]
    for (name, _, centre, angles), rows in zip(PROTO_IMAGES, PROTO_ROWS):
        out += ["image %s" % name, "projection center: x = %.17g" % centre[0],
                "                   y = %.17g" % centre[1], "                   Z = %.17g" % centre[2],
                "       angels: omega = %.17g" % angles[0], "                 phi = %.17g" % angles[1],
                "               kappa = %.17g" % angles[2], "number of image points: %d" % len(rows),
                "id    x [pix]    y [pix]   x-deviat.  x-deviat."]
        out += ["%d %.17g %.17g 0.1 0.1" % r for r in rows]
        out.append("")
    return "\n".join(out) + "\n"


proto_folder = os.path.join(WORK, "protocol")
os.makedirs(os.path.join(proto_folder, "images_1"))
for name, _, _, _ in PROTO_IMAGES:
    Image.new("RGB", (600, 400), (120, 80, 40)).save(os.path.join(proto_folder, "images_1", name), quality=90)
proto = os.path.join(proto_folder, "proto.txt")
with open(proto, "w", newline="") as f:
    f.write(protocol_text())
got = parse_cameras(probe("project-cameras", proto, "--points", "--control-points"))
if len(got["components"]) != 1 or got["components"][0]["cameras"] != 2 or got["components"][0]["model"] != 0x404:
    fail("protocol: components %s" % got["components"])
if sorted(got["inputs"].values()) != sorted(os.path.join(proto_folder, "images_1", n) for n, _, _, _ in PROTO_IMAGES):
    fail("protocol: inputs %s" % got["inputs"])
for c in got["cameras"]:
    name, state, centre, angles = PROTO_IMAGES[c["i"]]
    r = rotation(*angles)
    t = -r @ np.array(centre) * 0.001
    if np.max(np.abs(c["R"] - r)) > 1e-12 or np.max(np.abs(c["t"] - t)) > 1e-12:
        fail("protocol: camera %d pose %s %s" % (c["i"], c["R"].tolist(), c["t"].tolist()))
    if abs(c["f"] - 24.0 / 36.0) > 1e-15 or abs(c["px"] - 3.5 / 600) > 1e-17 or abs(c["py"] + 2.25 / 600) > 1e-17:
        fail("protocol: camera %d intrinsics %s" % (c["i"], c))
    if c["flags"] != (1 if state == "(Blocked)" else 0):
        fail("protocol: camera %d flags %d" % (c["i"], c["flags"]))
ids = list(PROTO_POINTS)
for j, pnt in enumerate(got["points"]):
    want = [v / 1000.0 for v in PROTO_POINTS[ids[j]]]
    if max(abs(pnt[k] - want[k]) for k in range(3)) > 1e-15:
        fail("protocol: point %d at %s" % (j, pnt[:3]))
if len(got["points"]) != 4 or len(got["obs"]) != 5:
    fail("protocol: %d points, %d observations" % (len(got["points"]), len(got["obs"])))
cps = {c[1]: c for c in got["cp"]}
if sorted(cps) != ["17", "23", "999"] or any(
        [float(v) for v in cps[k][2:5]] != list(PROTO_POINTS[int(k)]) or " ".join(cps[k][5:]) != "Laboratory (mm)"
        for k in cps):
    fail("protocol: control points %s" % got["cp"])
else:
    meas = sorted((int(m[1]), float(m[2]), float(m[3])) for m in got["meas"] if m[0] == cps["999"][0])
    want = sorted((i, (x - 300) / 600, (y - 200) / 600) for i, rows in enumerate(PROTO_ROWS)
                  for (pid, x, y) in rows if pid == 999)
    if len(meas) != 2 or any(abs(a[1] - b[1]) > 1e-7 or abs(a[2] - b[2]) > 1e-7 for a, b in zip(meas, want)):
        fail("protocol: measurements %s, not %s" % (meas, want))
    if len(got["meas"]) != 3:
        fail("protocol: %d measurements in all, not 3 (none of point 1000)" % len(got["meas"]))
truncated_protocol = os.path.join(proto_folder, "cut.txt")
with open(truncated_protocol, "w") as f:
    f.write(protocol_text()[:900])
done = program("-load", truncated_protocol, "-quit", expect=None, timeout=20)
if done is not None and done.returncode != 2:
    fail("truncated protocol: exit %d, not 2" % done.returncode)
upper = os.path.join(proto_folder, "PROTO.TXT")
shutil.copy(proto, upper)
if "open failed" not in probe("project-cameras", upper, expect=1):
    fail("an upper-case .TXT opened as a protocol")

# Damaged files: the program fails the load (exit 2), never crashes or hangs.
bad = os.path.join(WORK, "bad")
write_images(bad, images)
original = open(os.path.join(scene, "scene.out"), "rb").read()
rng = random.Random(132)
cases = {
    "truncated": original[: len(original) * 2 // 3],
    "counts": b"# Bundle file v0.3\n2000000000 2000000000\n0 0 0\n",
    "camera99": None,
    "views": None,
}
for name in ("camera99", "views"):
    path = os.path.join(bad, "t.out")
    write_bundler(path, "# Bundle file v0.3", cameras, points[:2], colours,
                  views="1 99 0 1 1" if name == "camera99" else "20000 0 0 1 1")
    cases[name] = open(path, "rb").read()
for i in range(6):
    flipped = bytearray(original)
    for _ in range(20):
        k = rng.randrange(len(flipped))
        flipped[k] ^= 1 << rng.randrange(8)
    cases["flipped%d" % i] = bytes(flipped)
for i in range(4):
    cases["random%d" % i] = b"# Bundle file v0.3\n" + bytes(rng.randrange(256) for _ in range(rng.randrange(1, 3000)))
must_fail = {"truncated", "counts", "camera99", "views"}
for name, data in cases.items():
    path = os.path.join(bad, name + ".out")
    with open(path, "wb") as f:
        f.write(data)
    done = program("-load", path, "-quit", expect=None, timeout=20)
    if done is None:
        continue
    if name in must_fail and done.returncode != 2:
        fail("%s: exit %d, not 2" % (name, done.returncode))
    elif done.returncode not in (0, 2):
        fail("%s: exit %d" % (name, done.returncode))
# Ten registered cameras over eight images: the cameras cannot all have one.
few = os.path.join(WORK, "few")
write_images(few, ["%05d.jpg" % i for i in range(8)])
ten = [cameras[i % 6] for i in range(10)]
write_bundler(os.path.join(few, "ten.out"), "# Bundle file v0.3", ten, points[:3], colours, unregistered=())
text = probe("project-cameras", os.path.join(few, "ten.out"), expect=1)
if "open failed 0x80004005" not in text:
    fail("ten cameras over eight images: %r" % text)
log_path = os.path.join(TEMP, "Veldmark.log")
if os.path.exists(log_path):
    os.remove(log_path)
program("-load", os.path.join(few, "ten.out"), "-quit", expect=2)
log_text = open(log_path, "rb").read().decode("utf-8", "replace") if os.path.exists(log_path) else ""
if "Images count does not match registered cameras count." not in log_text:
    fail("ten cameras over eight images: no message 7119 in the log (%r)" % log_text[-300:])
damaged = os.path.join(bad, "damaged.vmalign")
if sources:
    data = bytearray(open(sources[0], "rb").read())
    data = data[: len(data) // 2]
    with open(damaged, "wb") as f:
        f.write(data)
    done = program("-importComponent", damaged, "-quit", expect=None, timeout=20)
    if done is not None and done.returncode != 2:
        fail("damaged component: exit %d, not 2" % done.returncode)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("camera import check passed")
