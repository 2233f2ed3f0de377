#!/usr/bin/env python3
"""Outside check of the reconstruction region and the ortho parameters:
`vmprobe region-file`, `ortho-frame` and `ortho-params`.

Region files are parsed here with xml.etree (and xmllint when present): the
four key paths, the header's magic 5395016 and version 2, the values as
written. Boxes are computed here with numpy from the angles (R = Rx(pitch)
Ry(yaw) Rz(roll)), sizes, centre and the change of similarity, for the edge
cases and random regions; the mvsRR settings lines are checked against the
fields and fed back through `region-file settings`; a geographic region's
latitude and longitude texts are formatted here. The view frames of all 24
directions are computed here from the side-code table, the projection frame
of direction 21 with numpy. The ortho parameters' settings defaults,
transparency, refused colour type and parameter file round trip are
checked, the default region of an `ortho-fixture` projection must enclose
its volume, and damaged files must fail cleanly.
Usage: check_region.py VMPROBE WORK_DIR
"""
import math
import os
import random
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

try:
    import numpy as np
except ImportError as missing:
    print("skipped: %s" % missing)
    sys.exit(77)

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
E_INVALIDARG = "0x80070057"
GEOCENT = "+proj=geocent +ellps=WGS84 +no_defs"
LOCAL = "local:1 - Euclidean"
IDENTITY = [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]


def expect(what, ok, detail=""):
    if not ok:
        failures.append("%s %s" % (what, detail))


def run(args, timeout=60):
    try:
        done = subprocess.run([probe] + [str(a) for a in args], capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode("utf-8", "replace")


def lines_of(out):
    """label -> rest of the line (the first of each label), and the setting lines."""
    first, settings = {}, []
    for line in out.splitlines():
        label, _, rest = line.partition(" ")
        if label == "setting":
            key, _, value = rest.partition(" ")
            settings.append((key, value))
        first.setdefault(label, rest)
    return first, settings


def numbers(text):
    return np.array([float(v) for v in text.split()])


def close(a, b, tol=1e-9):
    a, b = np.asarray(a, float), np.asarray(b, float)
    return a.shape == b.shape and np.all(np.abs(a - b) <= tol * np.maximum(1.0, np.abs(b)))


# --- The box computed here. ---

def rx(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def ry(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def rz(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def rotation(angles):
    yaw, pitch, roll = (math.radians(a) for a in angles)
    return rx(pitch) @ ry(yaw) @ rz(roll)


def similarity_apply(sim, p):
    r = np.array(sim[:9], float).reshape(3, 3)
    return sim[12] * (r @ p) + np.array(sim[9:12], float)


def similarity_inverse_apply(sim, p):
    r = np.array(sim[:9], float).reshape(3, 3)
    return r.T @ (p - np.array(sim[9:12], float)) / sim[12]


def expected_box(centre, sizes, angles, defined, current):
    r = rotation(angles)
    c = np.array(centre, float)
    pts = [c] + [c + r[i] / np.linalg.norm(r[i]) * sizes[i] / 2 for i in range(3)]
    mapped = [similarity_apply(current, similarity_inverse_apply(defined, p)) for p in pts]
    box = np.zeros((4, 4))
    for i in range(3):
        box[i, :3] = mapped[i + 1] - mapped[0]
    box[3, :3], box[3, 3] = mapped[0], 1
    return box.reshape(16)


def random_similarity():
    a = [random.uniform(-3, 3) for _ in range(3)]
    r = rx(a[0]) @ ry(a[1]) @ rz(a[2])
    return list(r.reshape(9)) + [random.uniform(-50, 50) for _ in range(3)] + [random.uniform(0.2, 5)]


def export(path, centre, sizes, angles, similarity=None, georef=None):
    args = ["region-file", "export", path, "--centre"] + list(centre) + ["--size"] + list(sizes) + ["--angles"] + \
        list(angles)
    if similarity is not None:
        args += ["--similarity"] + ["%.17g" % v for v in similarity]
    if georef:
        args += ["--georef", georef[0], georef[1], "--latlon"]
    rc, out = run(args)
    expect("export %s" % path, rc == 0 and out.strip() == "exported %s" % path, out)


def import_(path, component=None):
    args = ["region-file", "import", path]
    if component is not None:
        args += ["--component-similarity"] + ["%.17g" % v for v in component]
    rc, out = run(args)
    expect("import %s" % path, rc == 0, out)
    return lines_of(out)


# --- The region file. ---

def find_block(root, path):
    """The element of a backslash key path, the document root's tag first."""
    parts = [p for p in path.split("\\") if p]
    node = root if root.tag == parts[0] else root.find(parts[0])
    for part in parts[1:]:
        node = None if node is None else node.find(part)
    return node


def field(node, name):
    if node is None:
        return None
    if name in node.attrib:
        return node.attrib[name]
    child = node.find(name)
    return None if child is None else (child.text or "")


def check_file_form():
    random.seed(5)
    path = os.path.join(work, "form.vmbox")
    centre, sizes, angles = (1.5, -2.25, 1e-17), (3, 4.5, 0.1), (12.5, -33.25, 170)
    sim = random_similarity()
    export(path, centre, sizes, angles, sim)
    if shutil.which("xmllint"):
        done = subprocess.run(["xmllint", "--noout", path], capture_output=True)
        expect("xmllint", done.returncode == 0, done.stderr.decode())
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        expect("well-formed", False, str(error))
        return
    box = find_block(root, "ReconstructionRegion\\")
    header = find_block(root, "ReconstructionRegion\\Header\\")
    centre_block = find_block(root, "ReconstructionRegion\\CentreEuclid\\")
    residual = find_block(root, "ReconstructionRegion\\Residual\\")
    for name, node in (("box", box), ("header", header), ("centre", centre_block), ("residual", residual)):
        expect("key path %s" % name, node is not None)
    expect("magic", field(header, "magic") == "5395016", field(header, "magic"))
    expect("version", field(header, "version") == "2", field(header, "version"))
    expect("isGeoreferenced", field(box, "isGeoreferenced") == "0")
    expect("yawPitchRoll", field(box, "yawPitchRoll") is not None and
           [float(v) for v in field(box, "yawPitchRoll").split()] == list(angles))
    expect("widthHeightDepth", field(box, "widthHeightDepth") is not None and
           [float(v) for v in field(box, "widthHeightDepth").split()] == list(sizes))
    expect("centre", field(centre_block, "centre") is not None and
           [float(v) for v in field(centre_block, "centre").split()] == list(centre))
    stored = (field(residual, "R") or "").split() + (field(residual, "t") or "").split() + \
        (field(residual, "s") or "").split()
    expect("similarity", [float(v) for v in stored] == sim, stored)
    first, _ = import_(path, sim)
    expect("header line", first.get("header") == "5395016 2", first.get("header"))
    expect("centre back", close(numbers(first.get("centre", "")), centre, 0))
    expect("similarity back", close(numbers(first.get("similarity", "")), sim, 0))


# --- Boxes, settings and rebasing. ---

def check_boxes():
    random.seed(7)
    cases = [((1, 2, 3), (2, 4, 6), (0, 0, 0), IDENTITY, IDENTITY),
             ((0, 0, 0), (2, 4, 6), (90, 0, 0), IDENTITY, IDENTITY),
             ((1, 2, 3), (2, 4, 6), (0, 0, 0), IDENTITY, IDENTITY[:12] + [2])]
    for _ in range(12):
        cases.append((tuple(random.uniform(-100, 100) for _ in range(3)),
                      tuple(random.uniform(0.1, 50) for _ in range(3)),
                      tuple(random.uniform(-180, 180) for _ in range(3)),
                      random_similarity(), random_similarity()))
    cases.append(cases[-1][:3] + (cases[-1][3], cases[-1][3]))  # unchanged similarity
    for n, (centre, sizes, angles, defined, current) in enumerate(cases):
        path = os.path.join(work, "box%d.vmbox" % n)
        export(path, centre, sizes, angles, defined)
        first, settings = import_(path, current)
        want = expected_box(centre, sizes, angles, defined, current)
        got = numbers(first.get("box", "nan"))
        expect("box %d" % n, close(got, want), "%s != %s" % (got, want))
        expect("rebased %d" % n, close(numbers(first.get("rebased", "nan")), want), first.get("rebased"))
        block = numbers(first.get("block", ""))
        expect("block %d" % n, len(block) == 8 and list(block[2:5]) == list(angles) and list(block[5:]) ==
               list(sizes), first.get("block"))
        keys = [k for k, _ in settings]
        expect("setting keys %d" % n, keys == [
            "mvsRR_PosX", "mvsRR_PosY", "mvsRR_PosZ", "mvsRR_COORDInput", "mvsRR_RotX", "mvsRR_RotY",
            "mvsRR_RotZ", "mvsRR_ScaleX", "mvsRR_ScaleY", "mvsRR_ScaleZ", "mvsRR_displayCoordSystem",
            "mvsRR_COORD", "mvsRR_COORDType"], keys)
        values = dict(settings)
        expected = {"mvsRR_PosX": centre[0], "mvsRR_PosY": centre[1], "mvsRR_PosZ": centre[2],
                    "mvsRR_RotX": angles[1], "mvsRR_RotY": angles[0], "mvsRR_RotZ": angles[2],
                    "mvsRR_ScaleX": sizes[0], "mvsRR_ScaleY": sizes[1], "mvsRR_ScaleZ": sizes[2]}
        for key, value in expected.items():
            expect("setting %s %d" % (key, n), key in values and float(values[key]) == value, values.get(key))
        expect("plain texts %d" % n, values.get("mvsRR_COORD") == GEOCENT and values.get("mvsRR_COORDType") ==
               LOCAL and values.get("mvsRR_COORDInput") == "0" and values.get("mvsRR_displayCoordSystem") == "0")
        # The same keys build the same region (identity similarity).
        rc, out = run(["region-file", "settings"] + ["%s=%s" % kv for kv in settings])
        again, _ = lines_of(out)
        want_identity = expected_box(centre, sizes, angles, IDENTITY, IDENTITY)
        expect("settings box %d" % n, rc == 0 and close(numbers(again.get("box", "nan")), want_identity),
               out[:300])


def dms(radians, positive, negative):
    a = abs(radians) * 57.29577951308232
    d = math.floor(a)
    t = (a - d) * 60.0
    m = math.floor(t)
    s = (t - m) * 60.0
    return "%c%.0f,%.0f,%.6f" % (positive if radians >= 0 else negative, d, m, s)


def check_geographic():
    path = os.path.join(work, "geo.vmbox")
    lon, lat = math.radians(2.35), math.radians(48.85)
    export(path, (lon, lat, 35), (100, 200, 30), (0, 0, 0),
           georef=("+proj=longlat +datum=WGS84 +no_defs", "epsg:4326 (WGS 84)"))
    rc, out = run(["region-file", "import", path])
    first, settings = lines_of(out)
    values = dict(settings)
    expect("geographic block", first.get("block", "").startswith("1 1 "), first.get("block"))
    expect("PosLat", values.get("mvsRR_PosLat") == dms(lat, "N", "S"), values.get("mvsRR_PosLat"))
    expect("PosLon", values.get("mvsRR_PosLon") == dms(lon, "E", "W"), values.get("mvsRR_PosLon"))
    expect("geo COORDInput", values.get("mvsRR_COORDInput") == "1" and "mvsRR_PosX" not in values, values)
    expect("geo box refused", first.get("box") == "result " + E_INVALIDARG, first.get("box"))


# --- View frames. ---

SIDE_CODES = [(0, 2, 4), (4, 0, 2), (2, 4, 0), (2, 1, 4), (1, 4, 2), (4, 2, 1), (1, 3, 4), (4, 1, 3),
              (3, 4, 1), (3, 0, 4), (0, 4, 3), (4, 3, 0), (2, 0, 5), (0, 5, 2), (5, 2, 0), (1, 2, 5),
              (5, 1, 2), (2, 5, 1), (3, 1, 5), (1, 5, 3), (5, 3, 1), (0, 3, 5), (5, 0, 3), (3, 5, 0)]


def view_frame(box, d):
    rows = np.array(box, np.float32).reshape(4, 4)
    codes = SIDE_CODES[d]
    a = [rows[c // 2, :3].astype(np.float64) for c in codes]
    s = [1.0 if c % 2 == 0 else -1.0 for c in codes]
    u = s[0] * a[0] / np.linalg.norm(a[0])
    w = -s[2] * a[2] / np.linalg.norm(a[2])
    v = np.cross(u, w)
    return u, v, w, [2 * np.linalg.norm(x) for x in a]


def frame_matrix(centre, rows, width, height, px, py):
    a = np.zeros((4, 4))
    a[:3, :3] = rows
    a[3] = (centre[0], centre[1], centre[2], 1)
    s = np.diag([1 / px, 1 / py, 1.0, 1.0])
    s[3, 0], s[3, 1] = width / 2, height / 2
    return np.linalg.inv(a) @ s


def check_frames():
    random.seed(11)
    r = rotation([random.uniform(-180, 180) for _ in range(3)])
    half = [random.uniform(1, 9) for _ in range(3)]
    box = [*(r[0] * half[0]), 0, *(r[1] * half[1]), 0, *(r[2] * half[2]), 0, 3, -4, 5, 1]
    for d in range(24):
        rc, out = run(["ortho-frame", "--box"] + ["%.9g" % v for v in box] + ["--direction", d])
        first, _ = lines_of(out)
        u, v, w, sizes = view_frame(box, d)
        ok = rc == 0 and all(close(numbers(first.get(k, "nan")), x, 1e-5) for k, x in (("u", u), ("v", v), ("w", w)))
        expect("direction %d" % d, ok and close(numbers(first.get("sizes", "nan")), sizes, 1e-5), out)
    box = [5, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1]
    rc, out = run(["ortho-frame", "--box"] + box + ["--direction", 21, "--pixel", 0.5])
    first, _ = lines_of(out)
    expect("21 axes", [list(numbers(first.get(k, ""))) for k in "uvw"] == [[1, 0, 0], [0, -1, 0], [0, 0, 1]], out)
    expect("21 raster", first.get("raster") == "20 12", first.get("raster"))
    want = frame_matrix((0, 0, 0), np.array([[1, 0, 0], [0, -1, 0], [0, 0, 1]]), 20, 12, 0.5, 0.5).reshape(16)
    expect("21 frame", close(numbers(first.get("frame", "nan")), want, 1e-12), first.get("frame"))
    rc, out = run(["ortho-frame", "--box"] + box + ["--direction", 22])
    first, _ = lines_of(out)
    expect("22 axes", [list(numbers(first.get(k, ""))) for k in "uvw"] == [[0, 0, -1], [1, 0, 0], [0, 1, 0]], out)
    rc, out = run(["ortho-frame", "--box"] + box + ["--direction", 21, "--pixel", 0])
    first, _ = lines_of(out)
    expect("pixel 0", first.get("raster") == "0 0" and first.get("frame") == "result " + E_INVALIDARG, out)
    # A region file gives the frame of its box.
    path = os.path.join(work, "frame.vmbox")
    export(path, (1, 2, 3), (8, 3, 5), (31, -12, 75))
    r = rotation((31, -12, 75))
    box = [*(r[0] * 4), 0, *(r[1] * 1.5), 0, *(r[2] * 2.5), 0, 1, 2, 3, 1]
    for d in (0, 7, 21):
        rc, out = run(["ortho-frame", "--region", path, "--direction", d])
        first, _ = lines_of(out)
        u, v, w, sizes = view_frame(box, d)
        ok = rc == 0 and all(close(numbers(first.get(k, "nan")), x, 1e-5) for k, x in (("u", u), ("v", v), ("w", w)))
        expect("region direction %d" % d, ok and close(numbers(first.get("sizes", "nan")), sizes, 1e-5), out)


# --- Ortho parameters. ---

def params(args):
    rc, out = run(["ortho-params"] + args)
    fields = {}
    for line in out.splitlines():
        k, _, v = line.partition(" ")
        fields[k] = v
    return rc, fields


def check_parameters():
    rc, f = params(["settings"])
    expect("defaults", rc == 0 and f.get("width") == "1000" and f.get("height") == "1000" and
           f.get("backFaceColorType") == "1" and f.get("backFaceColor") == "0x7F0000FF" and
           f.get("projectionType") == "0" and f.get("colorType") == "texturing" and
           f.get("bShowOrthoProjection") == "1" and f.get("result") == "0x00000000", f)
    for transparency, colour in ((100, "0xFF0000FF"), (1, "0x020000FF")):
        rc, f = params(["settings", "MvsExportOrthoPhotoBackfaceColorTransparency=%d" % transparency])
        expect("transparency %d" % transparency, f.get("backFaceColor") == colour, f)
    rc, f = params(["settings", "MvsExportOrthoPhotoColorType=2"])
    expect("colour type 2", rc != 0 and f.get("result") == E_INVALIDARG, f)
    region = os.path.join(work, "params_region.vmbox")
    export(region, (4, 5, 6), (7, 8, 9), (10, 20, 30))
    out = os.path.join(work, "params.xml")
    rc, written = params(["settings", "MvsExportOrtoPhotoWidth=1234", "MvsExportOrthoPhotoColorType=1",
                          "MvsExportOrthoProjectionCommandType=3", "MvsExportOrtoPhotoShow=0",
                          "--field", "name=Ortho 7", "--field", "modelName=Model 2", "--field",
                          "boxSideConerIndex=5", "--field", "bEmpty=1", "--region", region, "--out", out])
    expect("written", rc == 0 and written.get("name") == "Ortho 7" and written.get("colorType") == "coloring",
           written)
    rc, back = params(["read", out])
    expect("read back", rc == 0 and back == written, "%s != %s" % (back, written))
    first, _ = import_(out)
    expect("region in the parameter file", close(numbers(first.get("centre", "")), (4, 5, 6), 0), first)


def check_fixture_region():
    folder = os.path.join(work, "fixture")
    rc, out = run(["ortho-fixture", folder, "--size", 1000, 700, "--tile", 300, 260, "--centre", 1250, 2175, 30,
                   "--pixel", 0.5, "--depth", 10], timeout=120)
    expect("fixture", rc == 0, out)
    rc, out = run(["region-file", "from-ortho", folder])
    first, _ = lines_of(out)
    box = numbers(first.get("box", "nan"))
    want = np.array([250, 0, 0, 0, 0, 175, 0, 0, 0, 0, 5, 0, 1250, 2175, 30, 1])
    expect("fixture region", rc == 0 and box.shape == (16,) and close(np.abs(box), want, 1e-9), out[:400])


# --- Damaged files. ---

def check_damaged():
    random.seed(13)
    good_region = open(os.path.join(work, "form.vmbox"), "rb").read()
    good_params = open(os.path.join(work, "params.xml"), "rb").read()
    for name, good, command in (("region", good_region, ["region-file", "import"]),
                                ("params", good_params, ["ortho-params", "read"])):
        variants = [good[:n] for n in (0, 1, 10, len(good) // 2, len(good) - 1)]
        for _ in range(12):
            data = bytearray(good)
            for _ in range(random.randint(1, 4)):
                data[random.randrange(len(data))] ^= 1 << random.randrange(8)
            variants.append(bytes(data))
        variants += [bytes(random.randrange(256) for _ in range(random.randint(1, 400))) for _ in range(4)]
        for n, data in enumerate(variants):
            path = os.path.join(work, "damaged_%s_%d" % (name, n))
            with open(path, "wb") as f:
                f.write(data)
            rc, out = run(command + [path], timeout=10)
            expect("damaged %s %d" % (name, n), rc in (0, 1), "rc %s" % rc)
            if rc == 1:
                expect("damaged %s %d code" % (name, n), "result 0x" in out and "result 0x00000000" not in out, out)


check_file_form()
check_boxes()
check_geographic()
check_frames()
check_parameters()
check_fixture_region()
check_damaged()
if failures:
    print("\n".join(failures[:40]))
    print("%d failures" % len(failures))
    sys.exit(1)
print("region and ortho parameters: all checks passed")
