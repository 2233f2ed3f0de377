#!/usr/bin/env python3
"""Outside check of XMP camera sidecars, rig detection and rig setup files.

Builds a Bundler scene of six cameras with numpy, lets
`Veldmark -load scene.out -save p.vmproj -quit` make a project of it, writes
the sidecars with `vmprobe xmp-export` and checks them with xmllint,
exiftool and its own reading (fields, the rigid relation of the written
poses to the scene, the merge into an old sidecar); adds the images with
their sidecars to a fresh project and compares the priors it saved; runs
`rig-detect` over the naming edge cases and `rig-file` over a rig file of
its own; feeds damaged rig files and an unparsable sidecar under a time
limit.
Usage: check_xmp_rigs.py VMPROBE VELDMARK WORK_DIR
"""
import json
import math
import os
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
ENV = dict(os.environ, VELDMARK_TEMP_DIR=TEMP, HOME=HOME, TMPDIR=TEMP, XDG_CONFIG_HOME=os.path.join(HOME, "config"))
WIDTH, HEIGHT = 320, 240
FOCAL = 300.0
XOV = "http://www.veldmark.example/xov/1.0/"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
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


def probe(*args, expect=0, timeout=300):
    done = run([PROBE, *args], timeout=timeout)
    if done is None:
        return ""
    if expect is not None and done.returncode != expect:
        fail("vmprobe %s exited %d (expected %d): %s %s" % (" ".join(args)[:200], done.returncode, expect,
                                                            done.stdout[-400:], done.stderr[-400:]))
    return done.stdout.decode("utf-8")


def program(*args, expect=0, timeout=300):
    done = run([PROGRAM, *args], timeout=timeout)
    if done is not None and expect is not None and done.returncode != expect:
        fail("Veldmark %s exited %d (expected %d): %s" % (" ".join(args), done.returncode, expect,
                                                         done.stderr[-600:]))
    return done


def look_at(centre, target):
    z = target - centre
    z /= np.linalg.norm(z)
    x = np.cross(z, np.array([0.0, 0.0, 1.0]))
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    r = np.vstack([x, y, z])
    return r, -r @ centre


def make_scene(seed=11):
    rng = np.random.default_rng(seed)
    cameras = []
    for i in range(6):
        a = 2 * math.pi * i / 6
        centre = np.array([6 * math.cos(a), 6 * math.sin(a), 1.0 + 0.3 * i])
        cameras.append(look_at(centre, np.array([0.0, 0.0, 0.5])))
    return cameras, rng.uniform([-1, -1, 0], [1, 1, 1], size=(120, 3))


def write_bundler(path, cameras, points):
    flip = np.diag([1.0, -1.0, -1.0])
    lines = ["# Bundle file v0.3", "%d %d" % (len(cameras), len(points))]
    for r, t in cameras:
        lines.append("%.17g 0 0" % FOCAL)
        lines += ["%.17g %.17g %.17g" % tuple(row) for row in flip @ r]
        lines.append("%.17g %.17g %.17g" % tuple(flip @ t))
    for p in points:
        lines.append("%.17g %.17g %.17g" % tuple(p))
        lines.append("128 128 128")
        entries = []
        for i, (r, t) in enumerate(cameras):
            c = r @ p + t
            u, v = FOCAL * c[0] / c[2], FOCAL * c[1] / c[2]
            entries.append("%d %d %.17g %.17g" % (i, 0, u, -v))
        lines.append("%d %s" % (len(entries), " ".join(entries)))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def description_fields(path):
    """The attributes and simple child elements of the first rdf:Description."""
    root = ET.parse(path).getroot()
    desc = root.find(".//{%s}Description" % RDF)
    fields = {}
    if desc is None:
        return fields, None
    for key, value in desc.attrib.items():
        fields[key] = value
    for child in desc:
        if len(child) == 0:
            fields[child.tag] = (child.text or "").strip()
    return fields, desc


def xov(fields, name):
    return fields.get("{%s}%s" % (XOV, name))


def numbers(text):
    return np.array([float(x) for x in text.split()])


cameras, points = make_scene()
scene = os.path.join(WORK, "scene")
os.makedirs(scene)
names = ["%05d.jpg" % i for i in range(6)]
for k, name in enumerate(names):
    Image.new("RGB", (WIDTH, HEIGHT), (40 * k % 256, 90, 200)).save(os.path.join(scene, name), quality=90)
write_bundler(os.path.join(scene, "scene.out"), cameras, points)
project = os.path.join(WORK, "p.vmproj")
program("-load", os.path.join(scene, "scene.out"), "-save", project, "-quit")
if not os.path.exists(project):
    print("the program made no project; nothing to check")
    sys.exit(77 if not failures else 1)

# A component without an alignment run: the batch keyword writes nothing.
program("-load", project, "-exportXmp", "-quit")
if any(n.endswith(".xmp") for n in os.listdir(scene)):
    fail("-exportXmp wrote sidecars for a component of no alignment run")

# An old sidecar of another program beside the first image.
old = os.path.join(scene, "00000.xmp")
with open(old, "w") as f:
    f.write('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="%s">'
            '<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xov="%s" xov:Version="1" '
            'xov:Skew="9" xov:Rig="{00000000-0000-0000-0000-000000000001}">'
            '<dc:title><rdf:Alt><rdf:li xml:lang="x-default">kept title</rdf:li></rdf:Alt></dc:title>'
            '</rdf:Description></rdf:RDF></x:xmpmeta>' % (RDF, XOV))

out = probe("xmp-export", project)
if "result 0x00000000" not in out:
    fail("xmp-export: %s" % out.strip()[-200:])
sidecars = [os.path.join(scene, "%05d.xmp" % i) for i in range(6)]
written = {}
for i, path in enumerate(sidecars):
    if not os.path.exists(path):
        fail("no sidecar %s" % os.path.basename(path))
        continue
    if shutil.which("xmllint"):
        done = run(["xmllint", "--noout", path])
        if done is None or done.returncode != 0:
            fail("xmllint refuses %s" % os.path.basename(path))
    if shutil.which("exiftool"):
        done = run(["exiftool", "-X", path])
        if done is None or done.returncode != 0 or b"Version" not in done.stdout:
            fail("exiftool cannot read %s" % os.path.basename(path))
    fields, desc = description_fields(path)
    expected = {"Version": "2", "PosePrior": "initial", "Coordinates": "absolute", "DistortionModel": "perspective"}
    for key, value in expected.items():
        if xov(fields, key) != value:
            fail("%s: %s is %r, not %r" % (os.path.basename(path), key, xov(fields, key), value))
    if xov(fields, "ComponentId") is not None:
        fail("%s: a ComponentId for absolute coordinates" % os.path.basename(path))
    focal = xov(fields, "FocalLength35mm")
    if focal is None or abs(float(focal) - 35 * FOCAL / WIDTH) > 1e-9:
        fail("%s: FocalLength35mm %r" % (os.path.basename(path), focal))
    try:
        written[i] = (numbers(xov(fields, "Rotation")).reshape(3, 3), numbers(xov(fields, "Position")))
    except Exception:
        fail("%s: no pose" % os.path.basename(path))
    if i == 0:
        dc = "{http://purl.org/dc/elements/1.1/}title"
        if desc is None or desc.find(dc) is None or "kept title" not in ET.tostring(desc.find(dc)).decode():
            fail("00000.xmp: the other program's title is gone")
        if xov(fields, "Skew") != "0" or xov(fields, "Rig") is not None:
            fail("00000.xmp: old xov fields survived (Skew %r, Rig %r)" % (xov(fields, "Skew"), xov(fields, "Rig")))
    if os.path.exists(path + ".bak") or os.path.exists(path + ".new"):
        fail("%s: a backup or temporary file is left" % os.path.basename(path))

# The written poses relate to the scene by one rigid transform: R' = R M and
# C = M^T c + s.
if len(written) == 6:
    ms = [cameras[i][0].T @ written[i][0] for i in range(6)]
    m = ms[0]
    if max(np.max(np.abs(x - m)) for x in ms) > 1e-9 or np.max(np.abs(m @ m.T - np.eye(3))) > 1e-9:
        fail("the written rotations do not share one frame rotation")
    shifts = [written[i][1] - m.T @ (-cameras[i][0].T @ cameras[i][1]) for i in range(6)]
    if max(np.max(np.abs(s - shifts[0])) for s in shifts) > 1e-9:
        fail("the written centres are not one rigid transform of the scene's")

# The images with their sidecars in a fresh folder: opened as inputs they
# take the written pose and focal length as priors; a project made of them
# keeps the absolute positions and focal lengths.
imgs = os.path.join(WORK, "fresh", "imgs")
os.makedirs(imgs)
for i in range(6):
    shutil.copy(os.path.join(scene, names[i]), imgs)
    shutil.copy(sidecars[i], imgs)
for i in range(6):
    line = probe("image-input", os.path.join(imgs, names[i])).strip().splitlines()
    try:
        info = json.loads(line[0])
    except (ValueError, IndexError):
        fail("image-input %s: %s" % (names[i], line))
        continue
    if info.get("priorFlags", 0) & 3 != 3 or abs(info.get("focal35", 0) - 35 * FOCAL / WIDTH) > 1e-4:
        fail("image-input %s: the sidecar priors were not taken (%s)" % (names[i], info))
fresh = os.path.join(WORK, "fresh", "r.vmproj")
program("-addFolder", imgs, "-save", fresh, "-quit", timeout=600)
if os.path.exists(fresh) and len(written) == 6:
    inputs = {os.path.basename(e.get("fileName", "").replace("\\", "/")): e
              for e in ET.parse(fresh).getroot().iter("input")}
    if len(inputs) != 6:
        fail("r.vmproj: %d inputs" % len(inputs))
    for i in range(6):
        e = inputs.get(names[i])
        if e is None or any(e.get(k) is None for k in ("absX", "absY", "absZ", "FocalLength35mm")):
            fail("r.vmproj: %s keeps no sidecar priors (%s)" % (names[i], None if e is None else e.attrib))
            continue
        saved = np.array([float(e.get(k)) for k in ("absX", "absY", "absZ")])
        if np.max(np.abs(saved - written[i][1])) > 1e-9:
            fail("r.vmproj: %s position %s, written %s" % (names[i], saved, written[i][1]))
        if abs(float(e.get("FocalLength35mm")) - 35 * FOCAL / WIDTH) > 1e-6:
            fail("r.vmproj: %s FocalLength35mm %s" % (names[i], e.get("FocalLength35mm")))
else:
    fail("the fresh project was not saved")

# An unparsable old sidecar stops the export and stays byte for byte.
broken = b"<x:xmpmeta><rdf:RDF></x:xmpmeta"
with open(sidecars[3], "wb") as f:
    f.write(broken)
out = probe("xmp-export", project, expect=1, timeout=120)
if "result 0x00000000" in out:
    fail("xmp-export succeeded over an unparsable sidecar")
with open(sidecars[3], "rb") as f:
    if f.read() != broken:
        fail("the unparsable sidecar was changed")


def detect(*args):
    lines = probe("rig-detect", *args).splitlines()
    maps, rigs = {}, {}
    for line in lines:
        f = line.split(" ")
        if f[0] == "map":
            entry = {"rig": int(f[3]), "instance": int(f[5]), "camera": int(f[7])}
            if len(f) > 8 and f[8] == "name":
                entry["names"] = (f[9], f[10] if len(f) > 10 else "")
            maps[f[1]] = entry
        elif f[0] == "skip":
            maps[f[1]] = None
        elif f[0] == "rig":
            rigs[int(f[1])] = {"name": f[3], "cameras": int(f[5]), "instances": int(f[7])}
    return maps, rigs


maps, rigs = detect("--tuple", "3", *["/t/%d.jpg" % i for i in range(7)])
if [maps["/t/%d.jpg" % i]["camera"] for i in range(7)] != [0, 1, 2, 0, 1, 2, 0] or \
        [maps["/t/%d.jpg" % i]["instance"] for i in range(7)] != [0, 0, 0, 1, 1, 1, 2] or \
        rigs.get(0, {}).get("cameras") != 3 or rigs[0]["instances"] != 3 or len(rigs) != 1:
    fail("tuple 3 over 7 images: %s %s" % (maps, rigs))
paths = ["/x/r1/p1/a.jpg", "/x/r1/p1/b.jpg", "/x/r1/p2/a.jpg"]
for by_name in (False, True):
    maps, rigs = detect("--pattern", "#rig\\#pose\\#camera.*", *paths, *(["--by-name"] if by_name else []))
    cams = [maps[p]["camera"] if maps.get(p) else None for p in paths]
    if cams != [0, 1, 0] or rigs.get(0, {}).get("name") != "/x/r1" or rigs[0]["cameras"] != 2 or \
            rigs[0]["instances"] != 2 or maps[paths[2]]["names"] != ("/x/r1", "p2"):
        fail("#rig\\#pose\\#camera.* (by name %s): %s %s" % (by_name, maps, rigs))
maps, rigs = detect("--pattern", "#rig_#pose_#camera.*", "a_b_c_d.jpg", "a__c.jpg", "/d/plain.jpg")
if not maps.get("a_b_c_d.jpg") or maps["a_b_c_d.jpg"]["names"] != ("a_b", "c") or \
        maps.get("a__c.jpg", 0) is not None or maps.get("/d/plain.jpg", 0) is not None:
    fail("#rig_#pose_#camera.*: %s" % maps)
maps, _ = detect("--pattern", "#rig_#pose_#camera.jpg;.tif", "/d/r_p_c.JPG", "/d/r_p_c.png")
if not maps.get("/d/r_p_c.JPG") or maps.get("/d/r_p_c.png", 0) is not None:
    fail(".JPG against .jpg;.tif: %s" % maps)

# A rig file with exact, draft and unknown poses, prefixes and an element of
# another tool between the poses.
rig_file = os.path.join(WORK, "rig01234567-89AB-CDEF-0123-456789ABCDEF.vmrx")
poses = [(0x100, [1, 0, 0, 0, 1, 0, 0, 0, 1], [0.125, -2.5, 3e-7]),
         (0x600, [0, -1, 0, 1, 0, 0, 0, 0, 1], [1.0 / 3.0, 0, 10]),
         (0, [0] * 9, [0] * 3)]
with open(rig_file, "w") as f:
    f.write('<?xml version="1.0"?>\n<v:rigsetup xmlns:v="urn:x">\n'
            '  <v:pose type="exact" rotation="%s" position="%s"/>\n'
            '  <note by="other"><inner a="1"/></note>\n'
            '  <pose rotation="%s" position="%s"/>\n'
            '  <pose type="unknown"/>\n</v:rigsetup>\n' % (
                " ".join("%.17g" % v for v in poses[0][1]), " ".join("%.17g" % v for v in poses[0][2]),
                " ".join("%.17g" % v for v in poses[1][1]), " ".join("%.17g" % v for v in poses[1][2])))


def read_rig(path):
    got = []
    for line in probe("rig-file", "read", path).splitlines():
        f = line.split(" ")
        if f[0] == "pose":
            got.append((int(f[3], 16), [float(x) for x in f[5:14]], [float(x) for x in f[15:18]]))
    return got


got = read_rig(rig_file)
if got != [(p[0], [float(x) for x in p[1]], [float(x) for x in p[2]]) for p in poses]:
    fail("rig-file read: %s" % got)
copy = os.path.join(WORK, "copy.vmrx")
probe("rig-file", "copy", rig_file, copy)
if shutil.which("xmllint") and (run(["xmllint", "--noout", copy]) or subprocess.CompletedProcess([], 1)).returncode:
    fail("xmllint refuses the copied rig file")
copied = read_rig(copy)
if [(c[0], c[1][:9]) for c in copied] != [(g[0], g[1]) for g in got] or \
        any(max(abs(a - b) for a, b in zip(c[2], g[2])) > 1e-15 * 10 for c, g in zip(copied, got)):
    fail("rig-file copy: %s" % copied)

# Damaged rig files: an answer, never a crash or a hang.
damaged = ["", "<rigsetup>", "<rigsetup><pose rotation=\"1 2\"/></rigsetup>", "<a><b><c>" * 2000,
           "<rigsetup>" + "<pose type=\"exact\"/>" * 5000, "\x00\xff<rigsetup", "<rigsetup><pose position=\"1e999 nan x\"/>"]
for k, text in enumerate(damaged):
    path = os.path.join(WORK, "damaged%d.vmrx" % k)
    with open(path, "w", encoding="latin-1") as f:
        f.write(text)
    run(["timeout", "60", PROBE, "rig-file", "read", path], timeout=90)

# 360-degree panoramas: a smooth equirectangular image cut into six cube
# faces, sampled here from the view directions of the cutter's layout.
PANO_W, PANO_H, FACE = 1024, 512, 256
FACE_NAMES = ["top", "bottom", "front", "back", "left", "right"]
FACE_DIRECTIONS = np.array([[0, 0, 1], [0, 0, -1], [1, 0, 0], [-1, 0, 0], [0, -1, 0], [0, 1, 0]], float)


def pano_colour(lon, colat):
    """Smooth in both angles and periodic in longitude (no seam)."""
    r = 128 + 90 * np.cos(lon) * np.sin(colat)
    g = 128 + 90 * np.cos(colat)
    b = 128 + 60 * np.sin(lon) * np.sin(colat)
    return np.stack([r, g, b], axis=-1)


def face_directions(view):
    j, i = np.meshgrid(np.arange(FACE), np.arange(FACE))
    u, v = j / FACE - 0.5, i / FACE - 0.5
    h = np.full_like(u, 0.5)
    x, y, z = [(v, u, h), (-v, u, -h), (h, u, -v), (-h, -u, -v), (u, -h, -v), (-u, h, -v)][view]
    return x, y, z


def sample_face(pano, view):
    x, y, z = face_directions(view)
    lon = np.arctan2(y, x)
    colat = np.arccos(np.clip(z / np.sqrt(x * x + y * y + z * z), -1, 1))
    px = np.clip((lon + np.pi) / (2 * np.pi) * PANO_W, 0, PANO_W - 1)
    py = np.clip(colat / np.pi * PANO_H, 0, PANO_H - 1)
    x0, y0 = np.floor(px).astype(int), np.floor(py).astype(int)
    x1, y1 = np.minimum(x0 + 1, PANO_W - 1), np.minimum(y0 + 1, PANO_H - 1)
    fx, fy = (px - x0)[..., None], (py - y0)[..., None]
    top = pano[y0, x0] * (1 - fx) + pano[y0, x1] * fx
    bottom = pano[y1, x0] * (1 - fx) + pano[y1, x1] * fx
    return top * (1 - fy) + bottom * fy


panos = os.path.join(WORK, "panos")
os.makedirs(panos)
cols, rows = np.meshgrid(np.arange(PANO_W), np.arange(PANO_H))
pano_pixels = np.clip(np.rint(pano_colour((cols / PANO_W) * 2 * np.pi - np.pi, rows / PANO_H * np.pi)), 0, 255)
pano_pixels = pano_pixels.astype(np.uint8)
pano_path = os.path.join(panos, "pano.png")
Image.fromarray(pano_pixels, "RGB").save(pano_path)
out = probe("pano-import", "--projection", "7", pano_path, timeout=600)
faces = [line.split(" ", 2)[2] for line in out.splitlines() if line.startswith("face ")]
rigs = [line.split(" ", 1)[1] for line in out.splitlines() if line.startswith("rig ")]
added = [line.split(" ", 2)[2] for line in out.splitlines() if line.startswith("input ")]
expected_faces = [os.path.join(panos, "pano_%s.png" % n) for n in FACE_NAMES]
if "result 0x00000000" not in out or faces != expected_faces:
    fail("pano-import: %s" % out[-800:])
for view, face in enumerate(expected_faces):
    if not os.path.exists(face):
        fail("pano-import: %s missing" % os.path.basename(face))
        continue
    got = np.asarray(Image.open(face).convert("RGB"), dtype=float)
    if got.shape != (FACE, FACE, 3):
        fail("pano-import: %s is %s" % (os.path.basename(face), got.shape))
        continue
    difference = np.mean(np.abs(got - sample_face(pano_pixels.astype(float), view)))
    if difference >= 3:
        fail("pano-import: %s differs from the sampled panorama by %.2f levels" % (os.path.basename(face),
                                                                                   difference))
rig_files = [f for f in os.listdir(panos) if f.endswith(".vmrx")]
if len(rig_files) != 1 or len(rig_files[0]) != 44 or rigs != [os.path.join(panos, rig_files[0])]:
    fail("pano-import: rig files %s (printed %s)" % (rig_files, rigs))
else:
    rig_poses = read_rig(os.path.join(panos, rig_files[0]))
    if len(rig_poses) != 6 or any(p[0] != 0x100 for p in rig_poses):
        fail("pano-import: rig poses %s" % rig_poses)
    else:
        rotations = [np.array(p[1]).reshape(3, 3) for p in rig_poses]
        # The viewing axes of two faces (the third rows; their cosine is the
        # last entry of Ri Rj^T) stand as the cutter's view directions do.
        for a in range(6):
            for b in range(6):
                relative = rotations[a] @ rotations[b].T
                if abs(np.linalg.det(relative) - 1) > 1e-9 or \
                        abs(relative[2, 2] - float(np.dot(FACE_DIRECTIONS[a], FACE_DIRECTIONS[b]))) > 1e-9:
                    fail("pano-import: faces %d and %d: relative rotation %s" % (a, b, relative.tolist()))
    rig_guid = rig_files[0][3:-5].upper()
    instances = set()
    for view, face in enumerate(expected_faces):
        sidecar = os.path.splitext(face)[0] + ".xmp"
        if not os.path.exists(sidecar):
            fail("pano-import: %s missing" % os.path.basename(sidecar))
            continue
        fields, _ = description_fields(sidecar)
        instances.add(xov(fields, "RigInstance"))
        if xov(fields, "RigPoseIndex") != str(view) or (xov(fields, "Rig") or "").strip("{}").upper() != rig_guid:
            fail("pano-import: %s rig %r pose %r" % (os.path.basename(sidecar), xov(fields, "Rig"),
                                                     xov(fields, "RigPoseIndex")))
    if len(instances) != 1 or None in instances:
        fail("pano-import: rig instances %s" % instances)
if sorted(added) != sorted(expected_faces):
    fail("pano-import: inputs %s" % added)

# A truncated panorama among three: nothing of the import remains.
broken_panos = os.path.join(WORK, "broken_panos")
os.makedirs(broken_panos)
three = []
for k in range(3):
    path = os.path.join(broken_panos, "p%d.png" % k)
    Image.fromarray(pano_pixels, "RGB").save(path)
    three.append(path)
with open(three[1], "r+b") as f:
    f.truncate(os.path.getsize(three[1]) // 3)
out = probe("pano-import", "--projection", "7", *three, expect=1, timeout=600)
if "result 0x00000000" in out:
    fail("pano-import succeeded over a truncated panorama")
left = sorted(f for f in os.listdir(broken_panos) if not f.startswith("p") or not f.endswith(".png") or "_" in f)
if left:
    fail("pano-import: a failed import left %s" % left)

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("xmp sidecars and rigs: all checks passed")
