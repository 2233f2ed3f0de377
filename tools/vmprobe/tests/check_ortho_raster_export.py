#!/usr/bin/env python3
"""Outside check of the ortho export keywords of `Veldmark`.

A Bundler scene of six cameras and 300 points, saved as a project by the
program, gets through `vmprobe ortho-doc add-raster` a 640 x 480 projection "A" in UTM 32N (with no-data holes), a
300 x 200 projection "W" in geographic WGS 84, a rotated one and one 40,001
pixels wide, on a georeferenced component. The program then exports them
with `-exportOrthoProjectionEx` and records written here, and the files are
read with gdalinfo, PIL, unzip and xmllint:
- "A" as LZW GeoTIFF with a world and a parameters file: size, four Byte
  bands, the geotransform, a projected system, the world file's six
  "%0.10f" lines ended by CR LF naming the first pixel's centre, every pixel
  the pattern;
- "A" as altitude GeoTIFF (one Float32 band equal to the altitude) and as
  PNG (GDAL places it by its world file; alpha 0 exactly on the holes;
  equal altitudes give equal colours);
- "W" as KMZ with ground control imported first: the archive tests clean,
  the document is well-formed, tiles of several levels, one placemark per
  control point; "A" and the rotated projection as KMZ are refused (exit 2)
  and write nothing;
- a record with "Color" is refused; a failing export (the wide projection
  as PNG) leaves the earlier files in place;
- `-setReconstructionRegionAuto -exportReconstructionRegion` writes a region
  file xmllint accepts, with the region header's magic 5395016; a project
  the batch saved after fitting the region exports the same file again;
- damaged records never crash or hang the program.
Usage: check_ortho_raster_export.py VMPROBE VELDMARK WORK
Exit 77 when gdalinfo, xmllint, unzip, PIL or numpy is missing.
"""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import zipfile

PROBE, PROGRAM, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
for tool in ("gdalinfo", "xmllint", "unzip"):
    if not shutil.which(tool):
        print("%s not found: the check is skipped" % tool)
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
UTM32 = "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs"
WGS84 = "+proj=longlat +datum=WGS84 +no_defs"
X0, Y0, P = 500000.0, 5300000.0, 0.5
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


def probe(*args):
    done = run([PROBE, *args])
    if done is not None and done.returncode != 0:
        fail("vmprobe %s exited %d: %s" % (" ".join(args[:3]), done.returncode, done.stderr[-400:]))
    return done.stdout.decode() if done else ""


def program(*args, expect=0, timeout=300):
    done = run([PROGRAM, *args], timeout=timeout)
    if done is not None and expect is not None and done.returncode != expect:
        fail("Veldmark %s exited %d (expected %d): %s" % (" ".join(args), done.returncode, expect,
                                                         done.stderr[-600:]))
    return done


def write(name, text):
    path = os.path.join(WORK, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def record(name, **fields):
    body = "".join("  <%s>%s</%s>\n" % (k, v, k) for k, v in fields.items())
    return write(name, "<OrthoProjectionExport>\n" + body + "</OrthoProjectionExport>\n")


def gdal(path):
    done = run(["gdalinfo", "-json", path])
    if done is None or done.returncode != 0:
        fail("gdalinfo %s failed" % path)
        return {}
    return json.loads(done.stdout)


def altitude(x, y):
    return 100.0 + 0.01 * x - 0.02 * y


def bundler_scene(folder):
    """Six 320 x 240 cameras around 300 points, as a Bundler file with its
    images."""
    os.makedirs(folder)
    rng = np.random.default_rng(138)
    points = rng.uniform([-1, -1, 0], [1, 1, 1], size=(300, 3))
    lines = ["# Bundle file v0.3", "6 300"]
    cameras = []
    flip = np.diag([1.0, -1.0, -1.0])
    for i in range(6):
        a = 2 * np.pi * i / 6
        centre = np.array([6 * np.cos(a), 6 * np.sin(a), 1.0 + 0.3 * i])
        z = np.array([0.0, 0.0, 0.5]) - centre
        z /= np.linalg.norm(z)
        x = np.cross(z, [0.0, 0.0, 1.0])
        x /= np.linalg.norm(x)
        r = np.vstack([x, np.cross(z, x), z])
        t = -r @ centre
        cameras.append((r, t))
        lines.append("300 0 0")
        lines += ["%.17g %.17g %.17g" % tuple(row) for row in flip @ r]
        lines.append("%.17g %.17g %.17g" % tuple(flip @ t))
        Image.new("RGB", (320, 240), (40 * i, 90, 200)).save(os.path.join(folder, "%05d.jpg" % i), quality=90)
    for j, p in enumerate(points):
        lines.append("%.17g %.17g %.17g" % tuple(p))
        lines.append("128 128 128")
        views = []
        for i, (r, t) in enumerate(cameras):
            c = r @ p + t
            u, v = 300 * c[0] / c[2], 300 * c[1] / c[2]
            views.append("%d %d %.17g %.17g" % (i, j, u, -v))
        lines.append("6 " + " ".join(views))
    path = os.path.join(folder, "scene.out")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


project = os.path.join(WORK, "p.vmproj")
program("-load", bundler_scene(os.path.join(WORK, "scene")), "-save", project, "-quit")
ids = {}
for name, size, origin, pixel, cs, extra in [
        ("A", (640, 480), (X0, Y0), P, UTM32, ["--holes", "--georeferenced"]),
        ("W", (300, 200), (9.1, 47.2), 0.0001, WGS84, []),
        ("R", (64, 64), (9.1, 47.2), 0.0001, WGS84, ["--rotation", "10"]),
        ("Big", (40001, 2), (X0, Y0), 1.0, UTM32, [])]:
    out = probe("ortho-doc", "add-raster", project, "--name", name, "--size", str(size[0]), str(size[1]),
                "--origin", repr(origin[0]), repr(origin[1]), "--pixel", repr(pixel), "--cs", cs, *extra)
    m = re.match(r"ortho-doc added id (\{[0-9A-F-]{36}\})$", out.strip())
    if not m:
        fail("add-raster %s printed %r" % (name, out))
    ids[name] = m.group(1) if m else None

yy, xx = np.mgrid[0:480, 0:640]
holes = np.abs(xx - yy) < 6
pattern = np.stack([xx % 256, yy % 256, (xx + yy) % 256, np.full_like(xx, 255)], axis=-1).astype(np.uint8)

# --- GeoTIFF of the colour layer with world and parameters files -----------------
out = os.path.join(WORK, "out")
os.makedirs(out)
colour = record("colour.xml", extension="tif", compression="lzw", pixelType="color", exportWorldFile="1",
                exportProjectionParametersFile="1", worldFileCoordinateSystemType="projected")
program("-load", project, "-exportOrthoProjectionEx", "A", out, "ortho", colour, "-quit")
info = gdal(os.path.join(out, "ortho.tif"))
if info:
    if info["size"] != [640, 480] or [b["type"] for b in info["bands"]] != ["Byte"] * 4:
        fail("colour GeoTIFF size %r bands %r" % (info["size"], [b["type"] for b in info["bands"]]))
    if info.get("metadata", {}).get("IMAGE_STRUCTURE", {}).get("COMPRESSION") != "LZW":
        fail("colour GeoTIFF compression %r" % info.get("metadata"))
    gt = info.get("geoTransform", [])
    if len(gt) != 6 or any(abs(a - b) > 1e-6 for a, b in zip(gt, [X0, P, 0, Y0, 0, -P])):
        fail("colour GeoTIFF geotransform %r" % gt)
    if "PROJCRS" not in info.get("coordinateSystem", {}).get("wkt", ""):
        fail("colour GeoTIFF system is not projected")
world_path = os.path.join(out, "ortho.tfw")
world = open(world_path, "rb").read() if os.path.exists(world_path) else b""
lines = world.split(b"\r\n")
want = [P, 0.0, 0.0, -P, X0 + P / 2, Y0 - P / 2]
if len(lines) != 7 or lines[6] != b"" or any(not re.fullmatch(rb"-?\d+\.\d{10}", l) for l in lines[:6]) or \
        any(abs(float(l) - w) > 1e-9 for l, w in zip(lines[:6], want)):
    fail("world file %r" % world)
if not os.path.exists(os.path.join(out, "ortho.vmortho")):
    fail("no parameters file")
if os.path.exists(os.path.join(out, "ortho.tif")):
    got = np.asarray(Image.open(os.path.join(out, "ortho.tif")).convert("RGBA"))
    if got.shape != pattern.shape or not np.array_equal(got, pattern):
        fail("colour GeoTIFF pixels differ from the pattern (%d)" % int(np.sum(got != pattern)))

# --- the elevation: altitude GeoTIFF and coloured PNG ----------------------------------
dsm = record("dsm.xml", extension="tif", pixelType="altitude", exportWorldFile="0",
             exportProjectionParametersFile="0")
program("-load", project, "-exportOrthoProjectionEx", "A", out, "dsm", dsm, "-quit")
info = gdal(os.path.join(out, "dsm.tif"))
heights = None
if info:
    if [b["type"] for b in info["bands"]] != ["Float32"]:
        fail("altitude GeoTIFF bands %r" % [b["type"] for b in info["bands"]])
    heights = np.asarray(Image.open(os.path.join(out, "dsm.tif")), dtype=np.float32)
    expected = altitude(xx, yy)
    if heights.shape != expected.shape or np.max(np.abs(heights[~holes] - expected[~holes])) > 1e-4:
        fail("altitudes differ from 100 + 0.01 x - 0.02 y")
png = record("png.xml", extension="png", pixelType="altitude", exportWorldFile="1",
             exportProjectionParametersFile="0")
program("-load", project, "-exportOrthoProjectionEx", "A", out, "dsm", png, "-quit")
info = gdal(os.path.join(out, "dsm.png"))
if info:
    gt = info.get("geoTransform", [])
    if len(gt) != 6 or abs(gt[0] - X0) > 1e-6 or abs(gt[3] - Y0) > 1e-6:
        fail("PNG placed at %r" % gt)
if not os.path.exists(os.path.join(out, "dsm.pgw")):
    fail("no PNG world file")
if os.path.exists(os.path.join(out, "dsm.png")):
    rgba = np.asarray(Image.open(os.path.join(out, "dsm.png")).convert("RGBA"))
    alpha = rgba[..., 3]
    if not np.array_equal(alpha == 0, holes) or not np.all(alpha[~holes] == 255):
        fail("PNG alpha is not 0 exactly on the holes and 255 elsewhere")
    if heights is not None and heights.shape == alpha.shape:
        seen = {}
        for y, x in zip(*np.nonzero(~holes)):
            key = heights[y, x].tobytes()
            c = rgba[y, x].tobytes()
            if seen.setdefault(key, c) != c:
                fail("equal altitudes with different colours at %d %d" % (x, y))
                break

# --- KMZ pyramids ---------------------------------------------------------------------
gcp = write("gcp.txt", "g1;47.195N;9.11E;500\ng2;47.19N;9.12E;510\ng3;47.185N;9.125E;520\n")
gcp_cfg = write("gcp.xml", '<Configuration>\n  <entry key="gcpLogFileFormat" value="1"/>\n'
                           '  <entry key="CoordinateSystemGcpType" value="epsg:4326 (WGS 84)"/>\n'
                           '  <entry key="CoordinateSystemGcp" value="%s"/>\n</Configuration>\n' % WGS84)
kmz = record("kmz.xml", extension="kmz", pixelType="color", pyramidTileSide="128", pyramidFileExtension="png",
             exportWorldFile="0", exportProjectionParametersFile="0")
program("-load", project, "-importGroundControlPointsEx", gcp, gcp_cfg, "-exportOrthoProjectionEx", "W", out, "w",
        kmz, "-quit")
archive = os.path.join(out, "w.kmz")
if not os.path.exists(archive):
    fail("no KMZ")
else:
    done = run(["unzip", "-t", archive])
    if done is None or done.returncode != 0:
        fail("unzip -t failed")
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        docs = [n for n in names if n.endswith(".kml")]
        levels = {m.group(1) for n in names for m in [re.search(r"_Tile_L(\d+)_", n)] if m}
        if len(levels) < 2:
            fail("KMZ tile levels %r" % sorted(levels))
        if not docs:
            fail("KMZ without a document: %r" % names[:5])
        else:
            text = z.read(docs[0])
            doc_path = os.path.join(WORK, "doc.kml")
            open(doc_path, "wb").write(text)
            done = run(["xmllint", "--noout", doc_path])
            if done is None or done.returncode != 0:
                fail("KML is not well-formed")
            if text.count(b"<Placemark") != 3:
                fail("KML placemarks %d, expected 3" % text.count(b"<Placemark"))
for name in ("A", "R"):
    program("-load", project, "-exportOrthoProjectionEx", name, out, "refused" + name, kmz, "-quit", expect=2)
    if any(n.startswith("refused" + name) for n in os.listdir(out)):
        fail("a refused KMZ of %s wrote files" % name)

# --- refusals and failures -------------------------------------------------------------
program("-load", project, "-exportOrthoProjectionEx", "A", out, "capital",
        record("capital.xml", pixelType="Color"), "-quit", expect=2)
if any(n.startswith("capital") for n in os.listdir(out)):
    fail("a refused record wrote files")
plain = record("plain.xml", extension="png", pixelType="color", exportWorldFile="1",
               exportProjectionParametersFile="0")
program("-load", project, "-exportOrthoProjectionEx", "W", out, "big", plain, "-quit")
earlier = {n: open(os.path.join(out, n), "rb").read() for n in ("big.png", "big.pgw")
           if os.path.exists(os.path.join(out, n))}
if len(earlier) != 2:
    fail("the earlier PNG export wrote %r" % sorted(earlier))
program("-load", project, "-exportOrthoProjectionEx", "Big", out, "big", plain, "-quit", expect=2)
for n, data in earlier.items():
    if not os.path.exists(os.path.join(out, n)) or open(os.path.join(out, n), "rb").read() != data:
        fail("a failing export changed the earlier %s" % n)

# --- the region file -------------------------------------------------------------------
region = os.path.join(out, "r.xml")
program("-load", project, "-setReconstructionRegionAuto", "-exportReconstructionRegion", region, "-quit")
if not os.path.exists(region):
    fail("no region file")
else:
    done = run(["xmllint", "--noout", region])
    if done is None or done.returncode != 0:
        fail("region file is not well-formed")
    if 'magic="5395016"' not in open(region).read():
        fail("region file without its header magic")
# A batch save keeps the region it fitted: loading the saved project
# exports the same file.
kept = os.path.join(out, "kept.vmproj")
program("-load", project, "-setReconstructionRegionAuto", "-save", kept, "-quit")
again = os.path.join(out, "r-again.xml")
program("-load", kept, "-exportReconstructionRegion", again, "-quit")
if not os.path.exists(again) or not os.path.exists(region) or open(again, "rb").read() != open(region, "rb").read():
    fail("the region of a batch-saved project does not come back as the file it was exported as")

# --- damaged records -------------------------------------------------------------------
good = open(colour, "rb").read()
rng = random.Random(138)
for k in range(12):
    data = bytearray(good)
    if k % 3 == 0:
        data = data[:rng.randrange(len(data))]
    elif k % 3 == 1:
        for _ in range(4):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    else:
        data = bytearray(rng.randrange(256) for _ in range(rng.randrange(1, 400)))
    path = os.path.join(WORK, "damaged%d.xml" % k)
    open(path, "wb").write(bytes(data))
    program("-load", project, "-exportOrthoProjectionEx", "A", out, "damaged%d" % k, path, "-quit", expect=None,
            timeout=20)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ortho raster export: all checks passed")
