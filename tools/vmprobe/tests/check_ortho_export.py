#!/usr/bin/env python3
"""Outside check of the ortho exports: `vmprobe ortho-export` on projections
that `ortho-calc` makes of a scene built here.

The scene is a flat grey plane of 40 x 24 m with red 2 m squares at known
places and a 5 m high block, in a local east-north-up frame at 45.8 N,
15.5 E, 200 m (its earth-centred origin and rotation computed here),
georeferenced in UTM zone 33, 1000 x 600 pixels looking straight down; a
second projection looks at it tilted 30 degrees about x.

GeoTIFFs are read only through gdal-bin: the colour file's bands, strips,
compression and system (`gdalinfo -json`, `gdalsrsinfo`), its pixels
(`gdal_translate` to raw bytes) against `ortho-read`'s raster with red and
blue in place, every red square's red-weighted centroid (pixel centres at
i + 0.5) through the geotransform against `gdaltransform`'s UTM position of
the square's centre from its earth-centred point (within 0.02 pixel, also
15-16 m from the centre), the raster's corners against the box's, and
`gdallocationinfo` at the squares' WGS 84 positions (red) and 1.75 m east
of them (grey); the
world elevation file's heights on the block and on the plane against
`gdaltransform`'s ellipsoidal heights. The KMZ is read with zipfile: its 17
tile entries (row before column) and the document last, `xmllint --noout`,
each level-0 LatLonBox against `gdaltransform`'s WGS 84 corners of that
tile, the levels of detail, the placemarks and an escaped name; a 2048 tile
gives one tile that the document names; a projection that is not
georeferenced gives 0x80070057 and no file. Layer images are read with PIL:
every drawn depth pixel is the display palette entry of its depth (the jet
ramp computed here, range +-(D/2 + D/128)), a smaller box scales the image,
every altitude pixel of the tilted projection is the entry of its own world
height, and an upper-case extension is refused. Damaged projection files
make every writer fail without a crash or a hang.
Usage: check_ortho_export.py VMPROBE WORK_DIR
"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import zipfile

try:
    import numpy as np
    from PIL import Image
except ImportError as missing:
    print("skipped: %s" % missing)
    sys.exit(77)
for tool in ("gdalinfo", "gdalsrsinfo", "gdal_translate", "gdaltransform", "gdallocationinfo", "xmllint"):
    if shutil.which(tool) is None:
        print("skipped: %s not installed" % tool)
        sys.exit(77)

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
UTM = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"
LAT, LON, HEIGHT = 45.8, 15.5, 200.0
WIDTH, HEIGHT_PX = 1000, 600
PIXEL = 0.039999999  # 40 m and 24 m give 1000 and 600 pixels
RED = (220, 30, 30)
GREY = (128, 128, 128)
BLOCK_COLOUR = (60, 150, 90)
# Squares near the centre and 15-16 m out, where a frame that took local
# metres for grid metres (UTM's scale is 0.99962 here) would put them 0.15
# pixel off. Their edges lie on pixel edges (whole metres in a box whose
# pixels are 4 cm), never on pixel centres, so the centroid of the red pixels
# is the square's centre to far better than LIMIT.
SQUARES = [(-4.0, 4.0), (-3.0, -4.0), (3.0, 4.0), (4.0, -3.0), (0.52, 0.48),
           (-15.0, 5.0), (15.0, -5.0), (14.0, 7.0), (-14.0, -7.0), (4.0, 10.0)]
LIMIT = 0.02  # pixels
BLOCK = (-12.0, -6.0, 0.0, 3.0)  # x0, x1, y0, y1 of the 5 m block
BLOCK_TOP = 5.0


def expect(what, ok, detail=""):
    if not ok:
        failures.append("%s %s" % (what, detail))


def run(args, timeout=300, program=None):
    try:
        done = subprocess.run(([program] if program else [probe]) + args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode("utf-8", "replace")


def tool(args, stdin=None):
    done = subprocess.run(args, capture_output=True, input=stdin, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace")


# --- The local frame: WGS 84 earth-centred origin and east, north, up rows. ---

A_AXIS, FLAT = 6378137.0, 1 / 298.257223563
E2 = FLAT * (2 - FLAT)


def ecef(lat, lon, h):
    p, l = math.radians(lat), math.radians(lon)
    n = A_AXIS / math.sqrt(1 - E2 * math.sin(p) ** 2)
    return np.array([(n + h) * math.cos(p) * math.cos(l), (n + h) * math.cos(p) * math.sin(l),
                     (n * (1 - E2) + h) * math.sin(p)])


ORIGIN = ecef(LAT, LON, HEIGHT)
_p, _l = math.radians(LAT), math.radians(LON)
ROTATION = np.array([[-math.sin(_l), math.cos(_l), 0.0],
                     [-math.sin(_p) * math.cos(_l), -math.sin(_p) * math.sin(_l), math.cos(_p)],
                     [math.cos(_p) * math.cos(_l), math.cos(_p) * math.sin(_l), math.sin(_p)]])


def local_to_ecef(points):
    return np.asarray(points, dtype=float) @ ROTATION + ORIGIN


def gdal_points(points, source, target):
    """gdaltransform of (x, y, z) rows from one system into another."""
    text = "".join("%.12f %.12f %.12f\n" % tuple(p) for p in points)
    code, out = tool(["gdaltransform", "-s_srs", source, "-t_srs", target], text.encode())
    if code != 0:
        failures.append("gdaltransform %s -> %s: %s" % (source, target, out))
        return np.zeros((len(points), 3))
    return np.array([[float(v) for v in line.split()[:3]] for line in out.splitlines() if line.strip()])


# --- The scene: the plane, the squares just above it and the block. ---

def write_scene(path):
    vertices, faces = [], []

    def quad(corners, colour):
        base = len(vertices)
        vertices.extend((c, colour) for c in corners)
        faces.extend([(base, base + 1, base + 2), (base, base + 2, base + 3)])

    # The plane in 2 m cells, so that no triangle is long and thin.
    for y in range(-12, 12, 2):
        for x in range(-20, 20, 2):
            quad([(x, y, 0), (x + 2, y, 0), (x + 2, y + 2, 0), (x, y + 2, 0)], GREY)
    for cx, cy in SQUARES:
        quad([(cx - 1, cy - 1, 0.01), (cx + 1, cy - 1, 0.01), (cx + 1, cy + 1, 0.01), (cx - 1, cy + 1, 0.01)], RED)
    x0, x1, y0, y1 = BLOCK
    t = BLOCK_TOP
    quad([(x0, y0, t), (x1, y0, t), (x1, y1, t), (x0, y1, t)], BLOCK_COLOUR)
    quad([(x0, y0, 0), (x1, y0, 0), (x1, y0, t), (x0, y0, t)], BLOCK_COLOUR)
    quad([(x1, y0, 0), (x1, y1, 0), (x1, y1, t), (x1, y0, t)], BLOCK_COLOUR)
    quad([(x1, y1, 0), (x0, y1, 0), (x0, y1, t), (x1, y1, t)], BLOCK_COLOUR)
    quad([(x0, y1, 0), (x0, y0, 0), (x0, y0, t), (x0, y1, t)], BLOCK_COLOUR)
    head = ("ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
            "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
            "element face %d\nproperty list uchar int vertex_indices\nend_header\n" % (len(vertices), len(faces)))
    body = bytearray(head.encode())
    for p, c in vertices:
        body += struct.pack("<3f3B", p[0], p[1], p[2], *c)
    for f in faces:
        body += struct.pack("<B3i", 3, *f)
    open(path, "wb").write(bytes(body))


def find_direction(box, u, w):
    for d in range(24):
        code, out = run(["ortho-frame", "--box"] + ["%.17g" % v for v in box] + ["--direction", str(d)])
        if code != 0:
            continue
        rows = {line.split()[0]: [float(v) for v in line.split()[1:]] for line in out.splitlines() if line.strip()}
        if np.allclose(rows["w"], w, atol=1e-6) and np.allclose(rows["u"], u, atol=1e-6):
            return d
    return None


def calculate(mesh, out, box, direction):
    args = ["ortho-calc", mesh, out, "--box"] + ["%.17g" % v for v in box] + [
        "--direction", str(direction), "--pixel", "%.17g" % PIXEL, "--colour", "coloring",
        "--georef", UTM, "WGS 84 / UTM zone 33N", "--work-frame"] + ["%.17g" % v for v in ORIGIN] + [
        "%.17g" % v for v in ROTATION.ravel()]
    code, text = run(args)
    expect("ortho-calc %s" % out, code == 0, "%s %r" % (code, text))
    return code == 0


def frame_depth(source):
    data = open(os.path.join(source, "projection.dat"), "rb").read()
    return struct.unpack("<d", data[8 + 288 + 136:8 + 288 + 144])[0]


def read_layer(source, kind):
    raw = os.path.join(work, "layer.raw")
    code, out = run(["ortho-read", source, kind, "--raw", raw])
    if code != 0:
        failures.append("ortho-read %s: %s %r" % (kind, code, out))
        return None
    size = [int(v) for v in out.split()[1:3]]
    return np.frombuffer(open(raw, "rb").read(), dtype=np.float32 if kind == "depth" else np.uint8).reshape(
        (size[1], size[0]) if kind == "depth" else (size[1], size[0], 4))


def export(source, *args):
    code, out = run(["ortho-export", source] + [str(a) for a in args])
    lines = {line.split()[0]: line.split()[1:] for line in out.splitlines() if line.strip()}
    return code, lines


mesh = os.path.join(work, "scene.ply")
write_scene(mesh)
flat_box = [20, 0, 0, 0, 0, 12, 0, 0, 0, 0, 3.5, 0, 0, 0, 2.5, 1]
flat = os.path.join(work, "flat")
direction = find_direction(flat_box, [1, 0, 0], [0, 0, 1])
expect("a direction looking down", direction is not None)
ready = direction is not None and calculate(mesh, flat, flat_box, direction)


def gdal_json(path):
    code, out = tool(["gdalinfo", "-json", path])
    if code != 0:
        failures.append("gdalinfo %s: %s" % (path, out))
        return None
    return json.loads(out)


def location(path, lon, lat):
    code, out = tool(["gdallocationinfo", "-wgs84", "-valonly", path, "%.12f" % lon, "%.12f" % lat])
    if code != 0:
        failures.append("gdallocationinfo %s: %s" % (path, out))
        return []
    return [float(v) for v in out.split()]


def pixel_to_utm(gt, i, j):
    return gt[0] + i * gt[1] + j * gt[2], gt[3] + i * gt[4] + j * gt[5]


def utm_to_pixel(gt, x, y):
    m = np.array([[gt[1], gt[2]], [gt[4], gt[5]]])
    return np.linalg.solve(m, [x - gt[0], y - gt[3]])


def check_geotiff_colour(source):
    out = os.path.join(work, "colour.tif")
    code, lines = export(source, "geotiff", "colour", out, "--compression", "lzw")
    expect("colour GeoTIFF", code == 0 and lines.get("result") == ["0x00000000"], str(lines))
    expect("colour GeoTIFF georeferenced", lines.get("georeferenced") == ["1"], str(lines))
    info = gdal_json(out)
    if info is None:
        return None
    bands = info["bands"]
    expect("colour size", info["size"] == [WIDTH, HEIGHT_PX], str(info["size"]))
    expect("four Byte bands", len(bands) == 4 and all(b["type"] == "Byte" for b in bands))
    expect("strips of 256 rows", all(b["block"] == [WIDTH, 256] for b in bands), str(bands[0]["block"]))
    expect("LZW", info.get("metadata", {}).get("IMAGE_STRUCTURE", {}).get("COMPRESSION") == "LZW")
    code, proj4 = tool(["gdalsrsinfo", "-o", "proj4", out])
    expect("UTM zone 33N", "+proj=utm" in proj4 and "+zone=33" in proj4 and "+south" not in proj4, proj4)

    raw = os.path.join(work, "colour.raw")
    code, text = tool(["gdal_translate", "-q", "-of", "ENVI", "-co", "INTERLEAVE=BIP", out, raw])
    expect("gdal_translate", code == 0, text)
    rgba = np.fromfile(raw, dtype=np.uint8).reshape(HEIGHT_PX, WIDTH, 4)
    bgra = read_layer(source, "colour")
    if bgra is not None:
        expect("pixels are ortho-read's with red and blue in place",
               np.array_equal(rgba, bgra[..., [2, 1, 0, 3]]), "%d differ" % np.count_nonzero(
                   np.any(rgba != bgra[..., [2, 1, 0, 3]], axis=-1)))
    gt = info["geoTransform"]
    pixel = math.hypot(gt[1], gt[4])

    centres = [(cx, cy, 0.01) for cx, cy in SQUARES]
    utm = gdal_points(local_to_ecef(centres), "EPSG:4978", UTM)
    wgs = gdal_points(local_to_ecef(centres), "EPSG:4978", "EPSG:4979")
    east = gdal_points(local_to_ecef([(cx + 1.75, cy, 0.0) for cx, cy in SQUARES]), "EPSG:4978", "EPSG:4979")
    share = rgba[..., 0].astype(float) / np.maximum(1.0, rgba[..., :3].astype(float).sum(axis=-1))
    red = (rgba[..., 0] > 150) & (rgba[..., 1] < 100)
    for k, (cx, cy) in enumerate(SQUARES):
        i0, j0 = utm_to_pixel(gt, utm[k][0], utm[k][1])
        a, b = int(i0) - 40, int(j0) - 40
        window = (slice(max(0, b), b + 80), slice(max(0, a), a + 80))
        weights = np.where(red[window], share[window], 0.0)
        jj, ii = np.mgrid[window[0], window[1]]
        if weights.sum() == 0:
            failures.append("square %d has no red pixels" % k)
            continue
        ci = (weights * (ii + 0.5)).sum() / weights.sum()
        cj = (weights * (jj + 0.5)).sum() / weights.sum()
        x, y = pixel_to_utm(gt, ci, cj)
        error = math.hypot(x - utm[k][0], y - utm[k][1]) / pixel
        expect("square %d centroid within %g pixel" % (k, LIMIT), error < LIMIT, "%.3f pixels" % error)
        expect("red at square %d" % k, location(out, wgs[k][0], wgs[k][1]) == [220, 30, 30, 255],
               str(location(out, wgs[k][0], wgs[k][1])))
        expect("grey east of square %d" % k, location(out, east[k][0], east[k][1]) == [128, 128, 128, 255],
               str(location(out, east[k][0], east[k][1])))
    # The raster's corners through the geotransform are the box's corners.
    corners = [(-20.0, 12.0, 0.0), (20.0, 12.0, 0.0), (20.0, -12.0, 0.0), (-20.0, -12.0, 0.0)]
    raster = [(0, 0), (WIDTH, 0), (WIDTH, HEIGHT_PX), (0, HEIGHT_PX)]
    for (i, j), u in zip(raster, gdal_points(local_to_ecef(corners), "EPSG:4978", UTM)):
        x, y = pixel_to_utm(gt, i, j)
        error = math.hypot(x - u[0], y - u[1]) / pixel
        expect("corner (%d, %d) within %g pixel of the box's" % (i, j, LIMIT), error < LIMIT, "%.3f pixels" % error)
    return gt


def check_geotiff_elevation(source, colour_gt):
    out = os.path.join(work, "elevation.tif")
    code, lines = export(source, "geotiff", "elevation-world", out)
    expect("elevation GeoTIFF", code == 0 and lines.get("result") == ["0x00000000"], str(lines))
    info = gdal_json(out)
    if info is None:
        return
    expect("one Float32 band", len(info["bands"]) == 1 and info["bands"][0]["type"] == "Float32")
    if colour_gt is not None:
        expect("the orthophoto's geotransform", np.allclose(info["geoTransform"], colour_gt, rtol=0, atol=1e-9),
               str(info["geoTransform"]))
    x0, x1, y0, y1 = BLOCK
    points = [((x0 + x1) / 2, (y0 + y1) / 2, BLOCK_TOP), (x0 + 1.0, y1 - 1.0, BLOCK_TOP), (10.0, 0.0, 0.0),
              (-3.0, -10.5, 0.0), (18.0, 1.0, 0.0)]
    wgs = gdal_points(local_to_ecef(points), "EPSG:4978", "EPSG:4979")
    for k, p in enumerate(wgs):
        value = location(out, p[0], p[1])
        expect("height at point %d" % k, len(value) == 1 and abs(value[0] - p[2]) < 0.02,
               "%s against %.4f" % (value, p[2]))


if ready:
    colour_gt = check_geotiff_colour(flat)
    check_geotiff_elevation(flat, colour_gt)


# --- KML/KMZ. ---

KML_NS = "{http://www.opengis.net/kml/2.2}"


def tile_names(width, height, tile):
    names, level = [], 0
    while True:
        side = tile * 2 ** level
        across, down = -(-width // side), -(-height // side)
        names += ["ortho_Tile_L%d_%d_%d.jpg" % (level, r, c) for r in range(down) for c in range(across)]
        if across == 1 and down == 1:
            return names
        level += 1


def check_kmz(source, colour_gt):
    import xml.etree.ElementTree as ET
    out = os.path.join(work, "ortho.kmz")
    code, lines = export(source, "kmz", out, "--tile", 256, "--format", "jpg", "--quality", 90,
                         "--gcp", "15.5001", "45.8002", "201.5", "A & B", "--gcp", "15.4999", "45.7998", "199", "P2")
    expect("KMZ", code == 0 and lines.get("result") == ["0x00000000"], str(lines))
    expect("no temporary archive", not os.path.exists(out + ".vmtmp"))
    if not os.path.exists(out):
        failures.append("no KMZ written")
        return
    with zipfile.ZipFile(out) as archive:
        entries = archive.namelist()
        document = archive.read("ortho.kml") if "ortho.kml" in entries else b""
    expected = tile_names(WIDTH, HEIGHT_PX, 256)
    expect("17 tiles", len(expected) == 17 and sorted(entries[:-1]) == sorted(expected), str(entries))
    expect("the document last", entries[-1:] == ["ortho.kml"], str(entries[-1:]))
    expect("ortho_Tile_L0_2_3.jpg", "ortho_Tile_L0_2_3.jpg" in entries)
    kml_path = os.path.join(work, "ortho.kml")
    open(kml_path, "wb").write(document)
    code, text = tool(["xmllint", "--noout", kml_path])
    expect("xmllint", code == 0, text)
    expect("escaped name", b"<name>A &amp; B</name>" in document)
    try:
        root = ET.fromstring(document)
    except ET.ParseError as error:
        failures.append("KML does not parse: %s" % error)
        return
    folders = {f.findtext(KML_NS + "name"): f for f in root.iter(KML_NS + "Folder")}
    placemarks = [(p.findtext(KML_NS + "name"), p.findtext(KML_NS + "Point/" + KML_NS + "coordinates"))
                  for p in root.iter(KML_NS + "Placemark")]
    expect("placemarks", [(n, [float(v) for v in c.split(",")]) for n, c in placemarks] ==
           [("A & B", [15.5001, 45.8002, 201.5]), ("P2", [15.4999, 45.7998, 199.0])], str(placemarks))
    if colour_gt is None:
        return
    corners, keys = [], []
    for r in range(3):
        for c in range(4):
            x0, y0 = 256 * c, 256 * r
            x1, y1 = min(256 * (c + 1), WIDTH), min(256 * (r + 1), HEIGHT_PX)
            corners += [pixel_to_utm(colour_gt, x0, y0) + (0.0,), pixel_to_utm(colour_gt, x1, y1) + (0.0,)]
            keys.append("ortho_Tile_L0_%d_%d" % (r, c))
    wgs = gdal_points(corners, UTM, "EPSG:4326")
    for k, key in enumerate(keys):
        folder = folders.get(key)
        if folder is None:
            failures.append("no folder %s" % key)
            continue
        box = folder.find(KML_NS + "GroundOverlay/" + KML_NS + "LatLonBox")
        got = [float(box.findtext(KML_NS + t)) for t in ("north", "west", "south", "east")]
        want = [wgs[2 * k][1], wgs[2 * k][0], wgs[2 * k + 1][1], wgs[2 * k + 1][0]]
        expect("LatLonBox of %s" % key, np.allclose(got, want, rtol=0, atol=1e-7), "%s against %s" % (got, want))
    lod = lambda name: int(folders[name].findtext(KML_NS + "Region/" + KML_NS + "Lod/" + KML_NS + "minLodPixels"))
    if "ortho_Tile_L1_0_0" in folders and "ortho_Tile_L2_0_0" in folders:
        expect("minLodPixels of a full inner tile", lod("ortho_Tile_L1_0_0") == 128, str(lod("ortho_Tile_L1_0_0")))
        expect("minLodPixels of the top", lod("ortho_Tile_L2_0_0") == 64, str(lod("ortho_Tile_L2_0_0")))

    one = os.path.join(work, "one.kmz")
    code, lines = export(source, "kmz", one, "--tile", 2048)
    expect("one-tile KMZ", code == 0 and lines.get("result") == ["0x00000000"], str(lines))
    if os.path.exists(one):
        with zipfile.ZipFile(one) as archive:
            names = archive.namelist()
            text = archive.read(names[-1]) if names else b""
        expect("one tile and the document", names == ["one_Tile_L0_0_0.jpg", "one.kml"], str(names))
        expect("the document names the tile", b"<href>one_Tile_L0_0_0.jpg</href>" in text and
               b"<name>one_Tile_L0_0_0</name>" in text)


def check_unplaced():
    fixture = os.path.join(work, "fixture")
    code, text = run(["ortho-fixture", fixture, "--size", "300", "200", "--tile", "128", "128"])
    expect("ortho-fixture", code == 0, text)
    out = os.path.join(work, "local.kmz")
    code, lines = export(fixture, "kmz", out)
    expect("a projection that is not georeferenced", lines.get("result") == ["0x80070057"] and code != 0,
           str(lines))
    expect("no archive for it", not os.path.exists(out) and not os.path.exists(out + ".vmtmp"))


if ready:
    check_kmz(flat, colour_gt)
check_unplaced()


# --- Layer images. ---

def jet_ramp(m):
    """The palette of m entries: rows (red, green, blue) bytes."""
    n = (m + 3) // 4
    a = (n + 1) // 2 - (1 if m % 4 == 1 else 0)
    s = np.float32(255) / np.float32(n)

    def u(t):
        if t < n:
            return int(np.float32(t + 1) * s)
        if t < 2 * n - 1:
            return 255
        return int(np.float32(255) - np.float32(t - 2 * n + 1) * s)

    ramp = np.zeros((m, 3), dtype=np.uint8)
    for e in range(m):
        for channel, t in ((1, e - a), (0, e - a - n), (2, e - a + n)):
            if 0 <= t <= 3 * n - 2:
                ramp[e, channel] = u(t)
    return ramp


RAMP = jet_ramp(256)
expect("ramp entry 128", list(RAMP[128]) == [131, 255, 123], str(RAMP[128]))


def display_rgba(index):
    """The image pixel of a palette entry: the entry's bytes are blue,
    green, red, alpha of the 32-bit BGRA pixel, so its red series shows as
    blue; entries 0 and 255 are transparent."""
    rgba = np.concatenate([RAMP[index][..., ::-1], np.full(index.shape + (1,), 255, np.uint8)], axis=-1)
    rgba[(index == 0) | (index == 255)] = (255, 255, 255, 0)
    return rgba


def palette_index(values, low, high, precision):
    v = np.clip(values.astype(precision), precision(low), precision(high))
    t = (precision(1) - (v - precision(low)) / (precision(high) - precision(low))) * precision(255)
    return np.clip(t.astype(np.int64), 0, 255)


def check_depth_image(source):
    depth = read_layer(source, "depth")
    if depth is None:
        return
    d = frame_depth(source)
    half = d / 2 + d / 128
    out = os.path.join(work, "depth.png")
    code, lines = export(source, "image", "depth", out, "--box", WIDTH, HEIGHT_PX)
    expect("depth image", code == 0 and lines.get("result") == ["0x00000000"], str(lines))
    if not os.path.exists(out):
        return
    image = np.asarray(Image.open(out).convert("RGBA"))
    expect("depth image size", image.shape[:2] == (HEIGHT_PX, WIDTH), str(image.shape))
    want = display_rgba(palette_index(depth, -half, half, np.float32))
    drawn = image[..., 3] == 255
    expect("drawn depth pixels", drawn.sum() > 0.9 * WIDTH * HEIGHT_PX, str(drawn.sum()))
    wrong = np.any(image[drawn] != want[drawn], axis=-1)
    expect("depth pixels are their palette entries", not wrong.any(), "%d differ" % wrong.sum())
    expect("no pixel is drawn where the palette is transparent", np.all(want[~drawn][..., 3] == 0))

    small = os.path.join(work, "small.png")
    code, lines = export(source, "image", "depth", small, "--box", 500, 500)
    expect("scaled depth image", code == 0, str(lines))
    if os.path.exists(small):
        expect("box 500 x 500 gives 500 x 300", Image.open(small).size == (500, 300), str(Image.open(small).size))
    upper = os.path.join(work, "OUT.PNG")
    code, lines = export(source, "image", "colour", upper, "--box", 100, 100)
    expect("upper-case extension refused", lines.get("result") == ["0x80070057"] and not os.path.exists(upper),
           str(lines))


def check_altitude_image(source):
    depth = read_layer(source, "depth")
    code, text = run(["ortho-sampler", source, "matrix", "0", "0"])
    expect("ortho-sampler matrix", code == 0, text)
    if depth is None or code != 0:
        return
    m = np.array([float(v) for v in text.split()[:16]]).reshape(4, 4)
    height, width = depth.shape
    d = frame_depth(source)

    def altitude(x, y, z):
        return (x * m[0, 2] + y * m[1, 2] + z * m[2, 2] + m[3, 2]) / (x * m[0, 3] + y * m[1, 3] + z * m[2, 3] + m[3, 3])

    corners = [altitude(x, y, float(np.float32(z))) for x in (0, width) for y in (0, height) for z in (-d / 2, d / 2)]
    low, high = min(corners), max(corners)
    margin = (high - low) * 2 / 256
    out = os.path.join(work, "altitude.png")
    code, lines = export(source, "image", "altitude", out, "--box", width, height)
    expect("altitude image", code == 0 and lines.get("result") == ["0x00000000"], str(lines))
    if not os.path.exists(out):
        return
    image = np.asarray(Image.open(out).convert("RGBA"))
    y, x = np.mgrid[0:height, 0:width].astype(float)
    world = altitude(x, y, depth.astype(float))
    index = palette_index(world, low - margin, high + margin, np.float64)
    index[~(depth.astype(float) > -3.4028233462973677e30)] = 0
    want = display_rgba(index)
    drawn = depth > -1e30
    expect("tilted view sees the scene", drawn.sum() > 0.5 * width * height, str(drawn.sum()))
    spread = np.ptp(world[drawn]) if drawn.any() else 0
    expect("the tilted view spans several metres of height", spread > 5, str(spread))
    wrong = np.any(image != want, axis=-1)
    expect("altitude pixels are the entries of their own height", not wrong.any(), "%d differ" % wrong.sum())


if ready:
    check_depth_image(flat)
    c, s = math.cos(math.radians(30)), math.sin(math.radians(30))
    tilted_box = [20, 0, 0, 0, 0, 12 * c, 12 * s, 0, 0, -6 * s, 6 * c, 0, 0, 0, 1.5, 1]
    tilted = os.path.join(work, "tilted")
    tilted_direction = find_direction(tilted_box, [1, 0, 0], [0, -s, c])
    expect("a direction looking along the tilted axis", tilted_direction is not None)
    if tilted_direction is not None and calculate(mesh, tilted, tilted_box, tilted_direction):
        check_altitude_image(tilted)


# --- Damaged projection files. ---

def check_damaged(source):
    data = open(os.path.join(source, "projection.dat"), "rb").read()
    header = bytearray(data)
    struct.pack_into("<II", header, 8 + 8, 0xFFFFFF, 0xFFFFFF)  # tiles across and down
    grid = bytearray(data)
    struct.pack_into("<I", grid, 8, 0)  # tile width 0
    variants = {"truncated": data[:len(data) // 2], "header": bytes(header), "grid": bytes(grid),
                "empty": b"", "tag": b"XXXX" + data[4:]}
    for name, content in sorted(variants.items()):
        damaged = os.path.join(work, "damaged-" + name)
        shutil.copytree(source, damaged)
        open(os.path.join(damaged, "projection.dat"), "wb").write(content)
        for args in (["geotiff", "colour", os.path.join(damaged, "out.tif")],
                     ["geotiff", "elevation-world", os.path.join(damaged, "out.tif")],
                     ["kmz", os.path.join(damaged, "out.kmz")],
                     ["kml", os.path.join(damaged, "out.kml")],
                     ["image", "altitude", os.path.join(damaged, "out.png"), "--box", 100, 100]):
            code, lines = export(damaged, *args)
            what = "%s projection, %s" % (name, args[0])
            expect("%s exits" % what, code is not None and code > 0, str(code))
            expect("%s fails" % what, lines.get("result", ["0x00000000"]) != ["0x00000000"], str(lines))


if ready:
    check_damaged(flat)

if failures:
    print("ortho export check failed:")
    for f in failures:
        print("  " + f)
    sys.exit(1)
print("ortho export check passed")
