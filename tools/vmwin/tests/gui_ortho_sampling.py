"""The ortho sampling tool, its panel and the export of the sampled points
through vmwin. fountain-P11 is aligned by the batch and `vmprobe ortho-doc
add-raster` adds "Ortho A", 600 x 400 pixels of 0.05 units in an
earth-centred system with small coordinates (so float files keep the
lattice). Pane 1 of layout 1 shows it (`show-ortho`), "Sample" (33433)
starts the tool with its panel and the rows are edited by key:
  - s1 (distance 0.5): spacing, offsets, count and raw size as numpy's copy
    of the sampling grid's formulas give them (10, (5, 5), 2400, 86400);
    the pattern and the skip follow B = zoom / 600 x spacing;
  - s2 (100 points): the grid's fit, 96 points at 19.95 / 7;
  - a distance of 0 is refused by its row; s3 (distance 0.05): B below 10,
    so every tenth sample is drawn with the message "Every 10ith sample is
    shown.";
  - "Sampled Projection" (33432) writes pc.ply, which holds the points of
    `vmprobe ortho-points --distance 0.5`: the same count, the same colours
    in the same order, the positions equal under one similarity within
    1e-4."""

import math
import os
import struct
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()

SIZE = (600, 400)
PIXEL = 0.05
GEOCENTRIC = "+proj=geocent +ellps=WGS84 +no_defs"
MAX_POINTS = 59652323


# --- numpy's copy of the sampling grid -------------------------------------------------

def lengths():
    return (SIZE[0] - 1) * PIXEL, (SIZE[1] - 1) * PIXEL


def spacing_of(distance):
    w, h = SIZE
    lx, ly = lengths()
    qx, qy = lx / distance, ly / distance
    a = ((w - 1) / qx + (h - 1) / qy) / 2.0
    qx, qy = (w - 1) / a, (h - 1) / a
    return a, ((w - math.floor(qx) * a) / 2.0, (h - math.floor(qy) * a) / 2.0)


def count_of_distance(distance):
    w, h = SIZE
    lx, ly = lengths()
    distance = max(distance, max(lx, ly) / 7723.4917)
    b = lx / distance + 1.0
    return distance, int(b) * int((h - 1) / ((w - 1) / b))


def fit_count(n):
    lx, ly = lengths()
    n = min(n, MAX_POINTS)
    gx = math.sqrt(n * lx / ly)
    gy = n / gx
    if gx < 2:
        gy, gx = gy / (gx / 2), 2.0
    if gy < 2:
        gx, gy = gx / (gy / 2), 2.0
    ix, iy = int(gx), int(gy)
    if gx / math.ceil(gx) <= gy / math.ceil(gy) and (iy + 1) * ix <= n:
        return (iy + 1) * ix, ly / iy
    if gx / math.ceil(gx) > gy / math.ceil(gy) and (ix + 1) * iy <= n:
        return (ix + 1) * iy, lx / ix
    if gy / math.floor(gy) < gx / math.floor(gx):
        return ix * iy, ly / (iy - 1)
    return ix * iy, lx / (ix - 1)


def drawn_spacing(zoom, spacing):
    b = zoom / max(SIZE) * spacing
    skip = 1
    while b < 10:
        b *= 10
        skip *= 10
    pattern = 3 if b < 20 else 7 if b < 30 else 11
    return b, pattern, skip


# --- The project -----------------------------------------------------------------------

if not check.batch_align(images, "p.vmproj"):
    check.finish()
if check.vmprobe_output("ortho-doc", "add-raster", check.path("p.vmproj"), "--name", "Ortho A", "--size",
                        str(SIZE[0]), str(SIZE[1]), "--origin", "10", "20", "--pixel", str(PIXEL), "--cs",
                        GEOCENTRIC) is None:
    check.finish()


def sampling_of(name):
    dump = check.load_json(name) or {}
    for window in dump.get("windows", []):
        for node in vmwin_check.walk(window):
            content = node.get("content")
            if isinstance(content, dict) and content.get("kind") == "ortho" and "sampling" in content:
                return content["sampling"]
    check.expect(False, "%s has a 2-D view with the sampling tool's numbers" % name)
    return None


def expect_near(name, what, got, want, tolerance=1e-6):
    check.expect(isinstance(got, (int, float)) and abs(got - want) <= tolerance,
                 "%s: %s %r (got %r)" % (name, what, want, got))


def expect_drawing(name, s, spacing):
    b, pattern, skip = drawn_spacing(s.get("zoom", 0.0), spacing)
    expect_near(name, "B", s.get("B"), b, 1e-6 * b)
    check.expect(s.get("pattern") == pattern and s.get("skip") == skip,
                 "%s: pattern %d and skip %d (got %r, %r)" % (name, pattern, skip, s.get("pattern"), s.get("skip")))
    message = "Every %dith sample is shown." % skip if skip > 1 else ""
    check.expect(s.get("message") == message, "%s: message %r (got %r)" % (name, message, s.get("message")))


# --- The run -----------------------------------------------------------------------------

script = ("open p.vmproj; layout 1; show-ortho 1 \"Ortho A\"; press 33433; wait-idle; "
          "edit-row orthoSamplingDistance 0.5; wait-idle; dump s1.json; "
          "edit-row orthoSamplingPointsCount 100; wait-idle; dump s2.json; "
          "edit-row orthoSamplingDistance 0; edit-row orthoSamplingDistance 0.05; wait-idle; dump s3.json; "
          "edit-row orthoSamplingDistance 0.5; wait-idle; files %s pc.ply --type 1; press 33432; wait-idle"
          % check.work)
result = check.vmwin_script(check.path("S"), script, "the sampling run", timeout=240)
if result is None:
    check.finish()
check.expect(result.returncode == 0, "the sampling run exits 0 (got %d: %s)" %
             (result.returncode, result.stderr.strip()[-400:]))
edits = [line for line in result.stdout.splitlines() if line.startswith("edit-row orthoSamplingDistance:")]
refused = [i for i, line in enumerate(edits) if line.startswith("edit-row orthoSamplingDistance: refused")]
check.expect(refused == [1], "the distance 0, and only it, is refused (got %r)" % edits)

s1 = sampling_of("s1.json")
if s1:
    spacing, offsets = spacing_of(0.5)
    distance, count = count_of_distance(0.5)
    expect_near("s1", "distance", s1.get("distance"), distance)
    expect_near("s1", "spacing", s1.get("spacing"), spacing)
    got = s1.get("offsets") or [None, None]
    expect_near("s1", "x offset", got[0], offsets[0], 1e-5)
    expect_near("s1", "y offset", got[1], offsets[1], 1e-5)
    check.expect(s1.get("count") == count == 2400 and s1.get("rawSize") == 36 * count,
                 "s1: 2400 points of 86400 bytes (got %r, %r)" % (s1.get("count"), s1.get("rawSize")))
    expect_drawing("s1", s1, spacing)

s2 = sampling_of("s2.json")
if s2:
    count, distance = fit_count(100)
    check.expect(count == 96 and s2.get("count") == count and s2.get("rawSize") == 36 * count,
                 "s2: 96 points (got %r, %r)" % (s2.get("count"), s2.get("rawSize")))
    expect_near("s2", "distance", s2.get("distance"), distance, 1e-9)
    expect_near("s2", "distance 19.95 / 7", distance, 19.95 / 7, 1e-9)

s3 = sampling_of("s3.json")
if s3:
    spacing, _ = spacing_of(0.05)
    expect_near("s3", "distance", s3.get("distance"), 0.05)
    expect_near("s3", "spacing", s3.get("spacing"), spacing)
    expect_drawing("s3", s3, spacing)
    check.expect(s3.get("skip", 1) > 1, "s3: B below 10 draws every tenth sample (got skip %r)" % s3.get("skip"))


# --- The exported points against vmprobe's ----------------------------------------------

def read_ply(path):
    """Positions (n x 3) and colours (n x 3) of a PLY file, text or binary."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header") + len(b"end_header")
    end = data.index(b"\n", end) + 1
    header = data[:end].decode("ascii", "replace").splitlines()
    form = next(line.split()[1] for line in header if line.startswith("format"))
    count, properties, inside = 0, [], False
    for line in header:
        words = line.split()
        if words[:2] == ["element", "vertex"]:
            count, inside = int(words[2]), True
        elif words[:1] == ["element"]:
            inside = False
        elif inside and words[:1] == ["property"] and words[1] != "list":
            properties.append((words[2], words[1]))
    names = [n for n, _ in properties]
    if form == "ascii":
        rows = data[end:].decode("ascii").split("\n")[:count]
        values = numpy.array([[float(v) for v in r.split()[:len(names)]] for r in rows])
    else:
        codes = {"float": "f", "float32": "f", "double": "d", "float64": "d", "uchar": "B", "uint8": "B",
                 "int": "i", "int32": "i", "uint": "I", "uint32": "I", "short": "h", "ushort": "H"}
        layout = "<" + "".join(codes[t] for _, t in properties)
        size = struct.calcsize(layout)
        values = numpy.array([struct.unpack_from(layout, data, end + i * size) for i in range(count)])
    column = {n: i for i, n in enumerate(names)}
    xyz = values[:, [column["x"], column["y"], column["z"]]] if count else numpy.zeros((0, 3))
    rgb = values[:, [column["red"], column["green"], column["blue"]]] if count and "red" in column else None
    return xyz, rgb


def similarity_residual(a, b):
    """The largest distance between b and the best similarity image of a
    (Umeyama)."""
    ma, mb = a.mean(axis=0), b.mean(axis=0)
    ca, cb = a - ma, b - mb
    u, s, vt = numpy.linalg.svd(cb.T @ ca / len(a))
    d = numpy.diag([1.0, 1.0, numpy.sign(numpy.linalg.det(u @ vt))])
    r = u @ d @ vt
    scale = numpy.trace(numpy.diag(s) @ d) / (ca ** 2).sum(axis=1).mean()
    moved = scale * ca @ r.T + mb
    return float(numpy.abs(moved - b).max())


if check.vmprobe_output("ortho-points", check.path("p.vmproj"), "--distance", "0.5", "--ply",
                        check.path("ref.ply")) is not None:
    exported = check.path("pc.ply")
    check.expect(os.path.isfile(exported), "Sampled Projection writes pc.ply")
    if os.path.isfile(exported):
        xyz, rgb = read_ply(exported)
        ref_xyz, ref_rgb = read_ply(check.path("ref.ply"))
        check.expect(len(xyz) == len(ref_xyz) and len(xyz) > 0,
                     "pc.ply holds vmprobe's %d points (got %d)" % (len(ref_xyz), len(xyz)))
        if len(xyz) == len(ref_xyz) and len(xyz) > 0:
            check.expect(rgb is not None and ref_rgb is not None and numpy.array_equal(rgb, ref_rgb),
                         "pc.ply's colours are vmprobe's, in order")
            residual = similarity_residual(xyz, ref_xyz)
            check.expect(residual <= 1e-4, "pc.ply's points are vmprobe's under one similarity (off by %g)" %
                         residual)

check.finish()
