#!/usr/bin/env python3
"""Outside check of the measures on ortho projections: `vmprobe ortho-measure`
and `vmprobe ortho-points`.

Volumes: a flat fixture of 10 x 10 pixels of size 1 and depth range 2 must
give cut 100, fill 100 and both areas 81 (9 x 9 cells). A relief of one
square pyramid on a plane is built here as a mesh of planar triangles and
turned into a projection by `ortho-calc` looking down z; its plane lies
inside the box, above the lower level. At the default levels (the box's
depth range) cut, fill and both areas must be within 0.5 % of the values
computed here analytically (areas over the span between the outer pixel
centres), and at levels cutting the pyramid so must cut and fill.

The task: a project made by `project-file create` holding the relief as
an ortho document (`ortho-doc add --projection`) is measured with `--task`:
the event must carry the values of the plain measurement in unit "u", the
four texts must read "%.2f u³"/"%.2f u²", and the document's cached values
must be the event's. A run with other levels, saved, must report the values
of those levels and leave the cached values as they were.

Points: for 1000 x 500 flat pixels of 0.1, distance 1 must give spacing 10,
offsets 5 5, real counts 99.9 49.9 and one part of 5000 grey points at depth
0. On the checker fixture with holes, the points must be the lattice samples
computed here whose four neighbouring pixel centres hold depths, each as
often as the parts that share it (twice on a border between two parts, four
times where four meet; also with --max-part 100 and 30), at the depth
interpolated here between pixel centres, with red 0, green along y and blue
along x. The relief's points must lie within 0.01 of the pyramid away from
its bends, with colours within 2 of the mesh's colour field.

The relief calculated georeferenced in UTM zone 33 through a work frame
(east, north, up at a point of the zone, computed here with osgeo) must
have its raster's corner at the box's corner, and its points, placed
through the same work frame, must lie on the pyramid again with the same
count and colours; without the frame they are common-frame points.

Estimate: over 12 cameras looking down from 10 to 30 units above a plane,
with tie points on it (grey images of the cameras' size, camera files
beside them), `ortho-estimate`, which makes a stored component and a model
of them, must give 0.7 times the 10 % quantile
of the pixel footprints computed here (tie points inside the box, a 10 x 10
grid of the box's lower face in float32 steps of 0.1), within one histogram
bin, twice that with --downscale 2, and result 1 for a box nothing sees.

Report: `ortho-report` over a project with a 4000 x 1000 and the flat
projection must list both with braced ids and their names, report the
expansion weight (pixels x 2e-7), scale "Project" by 0.25 for a box of
1000 x 500, write "SaveOrtho"'s PNG of 1000 x 250 beside OUT under its UTF-8
name, bind the volumes, and fail with E_FAIL for a 35-character id.

Damaged projection files (truncated, bytes changed) must never crash
`ortho-measure` or `ortho-points` (exit codes 0 or 1 only); a truncated one
must fail with a result line.
Usage: check_ortho_measures.py VMPROBE WORK_DIR
"""
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import zlib

try:
    import numpy as np
except ImportError as missing:
    print("skipped: %s" % missing)
    sys.exit(77)

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def expect(what, ok, detail=""):
    if not ok:
        failures.append("%s %s" % (what, detail))


def run(args, timeout=300):
    try:
        done = subprocess.run([probe] + args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode("utf-8", "replace")


def close(got, want, relative):
    return abs(got - want) <= relative * abs(want)


def measure(source, levels=None):
    args = ["ortho-measure", source] + (["--levels", "%.17g" % levels[0], "%.17g" % levels[1]] if levels else [])
    code, out = run(args)
    m = re.match(r"cut (\S+) fill (\S+) area2d (\S+) area3d (\S+)$", out.strip())
    expect("ortho-measure %s %s" % (source, levels), code == 0 and m, "%s %r" % (code, out))
    return [float(v) for v in m.groups()] if code == 0 and m else None


# --- The flat fixture. ---

flat = os.path.join(work, "flat")
code, out = run(["ortho-fixture", flat, "--size", "10", "10", "--tile", "8", "8", "--pattern", "flat",
                 "--pixel", "1", "--depth", "2"])
expect("flat fixture", code == 0, "%s %r" % (code, out))
values = measure(flat)
expect("flat: cut 100, fill 100, areas 81", values == [100.0, 100.0, 81.0, 81.0], str(values))

# --- The pyramid relief. ---

SIDE = 20.0
APEX = (10.0, 10.0)
R, H, PLANE = 5.0, 3.0, 1.0
ZC, HZ = 3.0, 3.0  # the box's z centre and half depth: z in [0, 6]
PIXEL = 0.025
BOX = [SIDE / 2, 0, 0, 0, 0, SIDE / 2, 0, 0, 0, 0, HZ, 0, SIDE / 2, SIDE / 2, ZC, 1]


def pyramid_mesh():
    ax, ay = APEX
    x0, x1, y0, y1 = ax - R, ax + R, ay - R, ay + R
    points = [(0, 0, PLANE), (SIDE, 0, PLANE), (SIDE, SIDE, PLANE), (0, SIDE, PLANE),
              (x0, y0, PLANE), (x1, y0, PLANE), (x1, y1, PLANE), (x0, y1, PLANE), (ax, ay, PLANE + H)]
    faces = [(4, 5, 8), (5, 6, 8), (6, 7, 8), (7, 4, 8)]  # the four sides
    for a, b in ((0, 1), (1, 2), (2, 3), (3, 0)):  # the plane around the base, as four trapezoids
        faces += [(a, b, b + 4), (a, b + 4, a + 4)]
    return points, faces


def write_ply(path, points, faces):
    head = ("ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
            "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
            "element face %d\nproperty list uchar int vertex_indices\nend_header\n" % (len(points), len(faces)))
    body = bytearray(head.encode())
    for p in points:
        body += struct.pack("<3f3B", p[0], p[1], p[2], int(4 * p[0]) + 40, int(4 * p[1]) + 60, 100)
    for f in faces:
        body += struct.pack("<B3i", 3, *f)
    open(path, "wb").write(bytes(body))


def view_direction():
    for d in range(24):
        code, out = run(["ortho-frame", "--box"] + ["%.17g" % v for v in BOX] + ["--direction", str(d)])
        if code != 0:
            continue
        rows = {line.split()[0]: [float(v) for v in line.split()[1:]] for line in out.splitlines() if line.strip()}
        if np.allclose(rows["w"], [0, 0, 1]) and np.allclose(rows["u"], [1, 0, 0]):
            return d
    return None


def above(h0):
    """Volume of the pyramid above height h0 over the plane, and its plan area there."""
    h0 = min(max(h0, 0.0), H)
    side = 2 * R * (1 - h0 / H)
    return side * side * (H - h0) / 3, side * side


def analytic(a, b):
    """Cut and fill between depth levels a < b (depth = z - ZC), pyramid on the plane."""
    za, zb = a + ZC, b + ZC
    area = SIDE * SIDE
    pyramid = lambda z: above(z - PLANE)  # noqa: E731
    cut = 0.0
    # Volume of min(z, zb) - za over where z > za.
    if PLANE > za:
        cut = area * (min(PLANE, zb) - za) + (pyramid(max(za, PLANE))[0] - pyramid(zb)[0] if zb > PLANE else 0)
        covered = area
    else:
        cut = pyramid(za)[0] - pyramid(zb)[0]
        covered = pyramid(za)[1]
    fill = (zb - za) * covered - cut
    return cut, fill


relief = os.path.join(work, "relief")
ply = os.path.join(work, "pyramid.ply")
points, faces = pyramid_mesh()
write_ply(ply, points, faces)
direction = view_direction()
expect("a direction looking down z", direction is not None)
relief_values = None
if direction is not None:
    code, out = run(["ortho-calc", ply, relief, "--box"] + ["%.17g" % v for v in BOX] +
                    ["--direction", str(direction), "--pixel", "%.17g" % PIXEL, "--colour", "coloring"])
    expect("ortho-calc", code == 0, "%s %r" % (code, out))
    span = (SIDE - PIXEL) ** 2 / SIDE ** 2
    slant = math.sqrt(R * R + H * H)
    area3d = (SIDE * SIDE - 4 * R * R) + 4 * R * slant
    relief_values = measure(relief)
    if relief_values:
        cut, fill = analytic(-HZ, HZ)
        want = [cut, fill, SIDE * SIDE * span, area3d * span]
        for name, got, w in zip(("cut", "fill", "area2d", "area3d"), relief_values, want):
            expect("pyramid %s at default levels" % name, close(got, w, 0.005), "%.6g vs %.6g" % (got, w))
    # Where the lower level cuts the pyramid, the square it leaves lies on
    # pixel edges, so that the fill's step at its border is sampled exactly.
    for levels in ((-0.8, 0.4), (-2.5, -0.5), (-2.2, 0.9)):
        got = measure(relief, levels)
        if got:
            cut, fill = analytic(*levels)
            expect("pyramid cut at %s" % (levels,), close(got[0], cut, 0.005), "%.6g vs %.6g" % (got[0], cut))
            expect("pyramid fill at %s" % (levels,), close(got[1], fill, 0.005), "%.6g vs %.6g" % (got[1], fill))

# --- The task over a project. ---

project = os.path.join(work, "measures.vmproj")
code, out = run(["project-file", "create", project, "--component", "3:20:1"])
expect("project-file create", code == 0, "%s %r" % (code, out))
code, out = run(["ortho-doc", "add", project, "--name", "relief", "--projection",
                 relief if relief_values else flat])
expect("ortho-doc add", code == 0, "%s %r" % (code, out))
reference = relief_values or [100.0, 100.0, 81.0, 81.0]


def task(extra=()):
    code, out = run(["ortho-measure", project, "--task"] + list(extra))
    expect("task %s" % (extra,), code == 0, "%s %r" % (code, out))
    event, texts, cached = None, {}, None
    for line in out.splitlines():
        parts = line.split(" ")
        if parts[0] == "event":
            event = ([float(v) for v in parts[1:5]], " ".join(parts[5:]))
        elif parts[0] == "text":
            texts[parts[1]] = " ".join(parts[2:])
        elif parts[0] == "cached":
            cached = [float(v) for v in parts[1:5]]
    return event, texts, cached


event, texts, cached = task(["--save"])
expect("task event", event is not None and event[1] == "u" and np.allclose(event[0], reference, rtol=1e-12),
       str(event))
wanted_texts = {"orthoProjectionCutVolume": "%.2f u\u00b3" % reference[0],
                "orthoProjectionFillVolume": "%.2f u\u00b3" % reference[1],
                "orthoProjectionArea2D": "%.2f u\u00b2" % reference[2],
                "orthoProjectionArea3D": "%.2f u\u00b2" % reference[3]}
expect("task texts", texts == wanted_texts, "%r vs %r" % (texts, wanted_texts))
expect("task caches the values", cached is not None and np.allclose(cached, reference, rtol=1e-12), str(cached))
event, texts, cached = task(["--levels", "-1", "0.5", "--save"])
other = measure(relief if relief_values else flat, (-1.0, 0.5))
expect("task with levels", event is not None and other and np.allclose(event[0], other, rtol=1e-12),
       "%s %s" % (event, other))
expect("task with levels writes no texts", texts == {}, str(texts))
expect("task with levels keeps the cache", cached is not None and np.allclose(cached, reference, rtol=1e-12),
       str(cached))
event, texts, cached = task()
expect("cache after a saved run with levels", cached is not None and np.allclose(cached, reference, rtol=1e-12)
       and event is not None and np.allclose(event[0], reference, rtol=1e-12), "%s %s" % (event, cached))

# --- Sampling into points. ---

def read_ply(path):
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    head = data[:end].decode()
    vertices = int(re.search(r"element vertex (\d+)", head).group(1))
    faces = int(re.search(r"element face (\d+)", head).group(1))
    record = np.dtype([("x", "<f4"), ("y", "<f4"), ("z", "<f4"), ("r", "u1"), ("g", "u1"), ("b", "u1")])
    body = np.frombuffer(data[end:end + vertices * record.itemsize], dtype=record)
    return body, faces, len(data) - end - vertices * record.itemsize


def points(source, distance, max_part=None, extra=()):
    ply = os.path.join(work, "points.ply")
    args = ["ortho-points", source, "--distance", "%.17g" % distance, "--ply", ply] + list(extra)
    if max_part:
        args += ["--max-part", str(max_part)]
    code, out = run(args)
    m = re.match(r"spacing (\S+) offsets (\S+) (\S+) counts (\S+) (\S+) parts (\d+) points (\d+)$", out.strip())
    expect("ortho-points %s %s %s" % (source, distance, max_part), code == 0 and m, "%s %r" % (code, out))
    if not (code == 0 and m):
        return None, None
    g = m.groups()
    layout = dict(spacing=float(g[0]), x0=float(g[1]), y0=float(g[2]), qx=float(g[3]), qy=float(g[4]),
                  parts=int(g[5]), points=int(g[6]))
    body, faces, rest = read_ply(ply)
    expect("ply: no faces, nothing after the vertices", faces == 0 and rest == 0, str((faces, rest)))
    expect("ply: the points printed", len(body) == layout["points"], str((len(body), layout["points"])))
    return layout, body


def read_layer(source, kind, width, height):
    raw = os.path.join(work, "layer.raw")
    code, out = run(["ortho-read", source, kind, "--raw", raw])
    expect("ortho-read %s" % kind, code == 0, "%s %r" % (code, out))
    if code != 0:
        return None
    return np.frombuffer(open(raw, "rb").read(), dtype=np.float32 if kind == "depth" else np.uint32).reshape(
        height, width)


def expected_samples(layout, depth, side):
    """The lattice, its samples whose four pixel centres hold depths, their
    interpolated depths, and how many parts share each (1, 2 or 4)."""
    height, width = depth.shape
    s, x0, y0 = layout["spacing"], layout["x0"], layout["y0"]
    nx, ny = int(math.floor(layout["qx"])) + 1, int(math.floor(layout["qy"])) + 1
    x = x0 + s * np.arange(nx)
    y = y0 + s * np.arange(ny)

    def place(t, size):
        base = np.floor(t - 0.5)
        w = t - 0.5 - base
        base = np.clip(base, 0, size - 1)
        w = np.where(base >= size - 1, 0, w)
        return base.astype(int), np.minimum(base + 1, size - 1).astype(int), w

    u0, u1, fx = place(x, width)
    v0, v1, fy = place(y, height)
    d = depth.astype(float)
    corners = [d[np.ix_(v0, u0)], d[np.ix_(v0, u1)], d[np.ix_(v1, u0)], d[np.ix_(v1, u1)]]
    valid = np.ones((ny, nx), bool)
    for c in corners:
        valid &= np.isfinite(c) & (c > -3.4e38)
    FX, FY = np.meshgrid(fx, fy)
    z = (corners[0] * (1 - FX) + corners[1] * FX) * (1 - FY) + (corners[2] * (1 - FX) + corners[3] * FX) * FY

    def sharing(n):
        i = np.arange(n)
        return np.where((i % (side - 1) == 0) & (i > 0) & (i < n - 1), 2, 1)

    share = np.outer(sharing(ny), sharing(nx))
    X, Y = np.meshgrid(x, y)
    return X, Y, z, valid, share


# A flat projection of 1000 x 500 pixels of 0.1: one part of the whole lattice.
big = os.path.join(work, "big")
code, out = run(["ortho-fixture", big, "--size", "1000", "500", "--tile", "512", "256", "--pattern", "flat",
                 "--pixel", "0.1"])
expect("big fixture", code == 0, "%s %r" % (code, out))
layout, body = points(big, 1.0)
if layout:
    expect("big: spacing 10, offsets 5 5, counts 99.9 49.9, one part of 5000 points",
           close(layout["spacing"], 10, 1e-12) and close(layout["x0"], 5, 1e-12) and close(layout["y0"], 5, 1e-12)
           and close(layout["qx"], 99.9, 1e-12) and close(layout["qy"], 49.9, 1e-12) and layout["parts"] == 1
           and layout["points"] == 5000, str(layout))
    expect("big: flat grey points", np.all(body["z"] == 0) and np.all(body["r"] == 128) and
           np.all(body["g"] == 128) and np.all(body["b"] == 128))

# The checker pattern with holes: every valid sample, as often as the parts
# that share it, at its interpolated depth, blue along x and green along y.
holes = os.path.join(work, "holes")
W, HH, P = 250, 200, 0.1
code, out = run(["ortho-fixture", holes, "--size", str(W), str(HH), "--tile", "96", "64", "--pixel", str(P)])
expect("holes fixture", code == 0, "%s %r" % (code, out))
depth = read_layer(holes, "depth", W, HH)
for max_part in (None, 100, 30):
    layout, body = points(holes, 0.35, max_part)
    if not layout or depth is None:
        continue
    side = max(2, int(math.sqrt(max_part or 5000000)))
    X, Y, z, valid, share = expected_samples(layout, depth, side)
    expect("holes: some samples dropped (%s)" % max_part, 0 < valid.sum() < valid.size)
    want = {}
    for xv, yv, zv, k in zip(X[valid], Y[valid], z[valid], share[valid]):
        want[(round((xv - W / 2) * P, 4), round(-(yv - HH / 2) * P, 4))] = (k, zv, xv, yv)
    got = {}
    for p in body:
        key = (round(float(p["x"]), 4), round(float(p["y"]), 4))
        got.setdefault(key, []).append(p)
    expect("holes: the points are the valid samples (%s)" % max_part, set(got) == set(want),
           "%d extra, %d missing" % (len(set(got) - set(want)), len(set(want) - set(got))))
    counts_ok = all(len(got.get(key, [])) == w[0] for key, w in want.items())
    expect("holes: each as often as its parts (%s)" % max_part, counts_ok)
    if max_part:
        expect("holes: shared samples (%s)" % max_part, any(w[0] == 4 for w in want.values()) and
               any(w[0] == 2 for w in want.values()))
    errors, colour_errors = [], []
    for key, w in want.items():
        for p in got.get(key, []):
            errors.append(abs(float(p["z"]) - w[1]))
            colour_errors.append(max(abs(int(p["b"]) - (w[2] - 0.5)), abs(int(p["g"]) - (w[3] - 0.5)), int(p["r"])))
    expect("holes: depths (%s)" % max_part, errors and max(errors) < 1e-5, str(max(errors) if errors else None))
    expect("holes: red, green, blue in order (%s)" % max_part, colour_errors and max(colour_errors) <= 1,
           str(max(colour_errors) if colour_errors else None))

# The relief: points on the pyramid, coloured by the field.
if relief_values:
    for max_part in (None, 100):
        layout, body = points(relief, 0.1, max_part)
        if not layout:
            continue
        x, y, zw = body["x"].astype(float), body["y"].astype(float), body["z"].astype(float)
        d = np.maximum(np.abs(x - APEX[0]), np.abs(y - APEX[1]))
        surface = PLANE + H * np.maximum(0, 1 - d / R)
        # Off the ridges and the base's edges, where the surface bends.
        ax, ay = np.abs(x - APEX[0]), np.abs(y - APEX[1])
        smooth = (np.abs(ax - ay) > 2 * PIXEL) & (np.abs(d - R) > 2 * PIXEL)
        error = np.abs(zw - surface)[smooth]
        expect("relief: points on the surface (%s)" % max_part, smooth.sum() > 0.9 * len(body) and error.max() < 0.01,
               "max %g" % error.max())
        colour_error = np.maximum(np.abs(body["r"] - (4 * x + 40)), np.abs(body["g"] - (4 * y + 60)))
        colour_error = np.maximum(colour_error, np.abs(body["b"].astype(float) - 100))
        expect("relief: colours of the field (%s)" % max_part, colour_error.max() <= 2, "max %g" % colour_error.max())
        expect("relief: every sample (%s)" % max_part, len(body) >= (math.floor(layout["qx"]) + 1) *
               (math.floor(layout["qy"]) + 1), str(len(body)))

# The relief again, georeferenced: `ortho-calc` puts it into UTM zone 33
# through a work frame (east, north, up at a point of the zone), and the
# points, through the same work frame, must come back onto the pyramid.
UTM33 = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"
try:
    from osgeo import osr
except ImportError:
    osr = None
if relief_values and osr is not None:
    utm, geocentric, geographic = osr.SpatialReference(), osr.SpatialReference(), osr.SpatialReference()
    utm.ImportFromProj4(UTM33)
    geocentric.ImportFromProj4("+proj=geocent +datum=WGS84 +units=m +no_defs")
    geographic.ImportFromProj4("+proj=longlat +datum=WGS84 +no_defs")
    for system in (utm, geocentric, geographic):
        system.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    to_common = osr.CoordinateTransformation(utm, geocentric)
    anchor = (500000.0, 5070000.0, 200.0)
    lon, lat, _ = osr.CoordinateTransformation(utm, geographic).TransformPoint(*anchor)
    lam, phi = math.radians(lon), math.radians(lat)
    O = np.array(to_common.TransformPoint(*anchor))
    M = np.array([[-math.sin(lam), math.cos(lam), 0],
                  [-math.sin(phi) * math.cos(lam), -math.sin(phi) * math.sin(lam), math.cos(phi)],
                  [math.cos(phi) * math.cos(lam), math.cos(phi) * math.sin(lam), math.sin(phi)]])
    frame = ["%.17g" % v for v in list(O) + list(M.reshape(-1))]
    geo_relief = os.path.join(work, "relief_utm")
    code, out = run(["ortho-calc", ply, geo_relief, "--box"] + ["%.17g" % v for v in BOX] +
                    ["--direction", str(direction), "--pixel", "%.17g" % PIXEL, "--colour", "coloring",
                     "--georef", UTM33, "WGS 84 / UTM zone 33N", "--work-frame"] + frame)
    expect("georeferenced ortho-calc", code == 0, "%s %r" % (code, out))
    # The raster's first corner, read in the zone, is the box's north-west
    # corner of the work frame.
    code, out = run(["ortho-sampler", geo_relief, "geotransform", "0", "0"])
    g = [float(v) for v in out.split()] if code == 0 else []
    expect("georeferenced geotransform", len(g) == 6, "%s %r" % (code, out))
    if len(g) == 6:
        corner = M @ (np.array(to_common.TransformPoint(g[4], g[5], anchor[2] + ZC)) - O)
        expect("georeferenced raster in the zone", abs(corner[0]) < 0.05 and abs(corner[1] - SIDE) < 0.05,
               str(corner))
    layout, body = points(geo_relief, 0.1, None, ["--work-frame"] + frame)
    plain_layout, _ = points(relief, 0.1)
    if layout and plain_layout:
        x, y, zw = body["x"].astype(float), body["y"].astype(float), body["z"].astype(float)
        d = np.maximum(np.abs(x - APEX[0]), np.abs(y - APEX[1]))
        surface = PLANE + H * np.maximum(0, 1 - d / R)
        ax, ay = np.abs(x - APEX[0]), np.abs(y - APEX[1])
        smooth = (np.abs(ax - ay) > 2 * PIXEL) & (np.abs(d - R) > 2 * PIXEL)
        error = np.abs(zw - surface)[smooth]
        expect("georeferenced relief: points back on the surface in the work frame",
               smooth.sum() > 0.9 * len(body) and error.max() < 0.01, "max %g" % error.max())
        expect("georeferenced relief: inside the box", x.min() > -0.05 and x.max() < SIDE + 0.05 and
               y.min() > -0.05 and y.max() < SIDE + 0.05, str((x.min(), x.max(), y.min(), y.max())))
        colour_error = np.maximum(np.abs(body["r"] - (4 * x + 40)), np.abs(body["g"] - (4 * y + 60)))
        expect("georeferenced relief: colours of the field", colour_error.max() <= 2, "max %g" % colour_error.max())
        expect("georeferenced relief: as many samples as the plain one",
               layout["points"] == plain_layout["points"], "%s %s" % (layout, plain_layout))
    # Without the work frame the fixture's component keeps the common frame,
    # whose coordinates are those of the earth's centre.
    layout, body = points(geo_relief, 1.0)
    if layout:
        radius = np.sqrt(body["x"].astype(float) ** 2 + body["y"].astype(float) ** 2 + body["z"].astype(float) ** 2)
        expect("georeferenced relief without a work frame: common-frame points",
               abs(radius.mean() - np.linalg.norm(O)) < 10, str(radius.mean()))
elif relief_values:
    print("georeferenced relief skipped: osgeo not available")

# --- The resolution estimate. ---

def write_grey_png(path, width, height):
    """A grey 8-bit PNG: the input list reads each image's size from it."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\x80" * width for _ in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


scene = os.path.join(work, "scene")
os.makedirs(scene)
FOCAL, IW, IH = 800.0, 800, 600
EBOX = [10, 0, 0, 0, 0, 10, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1]
rng_scene = np.random.default_rng(135)
estimate_cameras = []
for k in range(12):
    C = np.array([rng_scene.uniform(-8, 8), rng_scene.uniform(-8, 8), rng_scene.uniform(10, 30)])
    name = "view%02d.png" % k
    write_grey_png(os.path.join(scene, name), IW, IH)
    K = [FOCAL, 0, IW / 2, 0, FOCAL, IH / 2, 0, 0, 1]
    R = np.diag([1.0, -1.0, -1.0])  # columns: the camera's axes in world coordinates
    numbers = K + [0, 0, 0] + list(R.reshape(-1)) + list(C) + [IW, IH]
    with open(os.path.join(scene, name + ".camera"), "w") as f:
        f.write(" ".join("%.17g" % n for n in numbers) + "\n")
    estimate_cameras.append((name, C, R))


def project(C, R, X):
    Xc = (np.asarray(X, float) - C) @ R
    z = Xc[..., 2]
    return FOCAL * Xc[..., 0] / z + IW / 2, FOCAL * Xc[..., 1] / z + IH / 2, z


tie = []
for _ in range(60):
    X = np.array([rng_scene.uniform(-9, 9), rng_scene.uniform(-9, 9), rng_scene.uniform(-0.5, 0.5)])
    seen = [name for name, C, R in estimate_cameras if 0 < project(C, R, X)[0] < IW and 0 < project(C, R, X)[1] < IH]
    if len(seen) >= 2:
        tie.append((X, seen))
# Two points outside the box, which must not count.
tie.append((np.array([0.0, 0.0, 5.0]), [estimate_cameras[0][0], estimate_cameras[1][0]]))
tie.append((np.array([15.0, 0.0, 0.0]), [estimate_cameras[0][0], estimate_cameras[1][0]]))
points_file = os.path.join(work, "tie_points.txt")
with open(points_file, "w") as f:
    for X, seen in tie:
        f.write("%.9g %.9g %.9g %s\n" % (X[0], X[1], X[2], " ".join(seen)))


def python_estimate(direction):
    code, out = run(["ortho-frame", "--box"] + ["%.17g" % v for v in EBOX] + ["--direction", str(direction)])
    if code != 0:
        return None
    rows = {line.split()[0]: [float(v) for v in line.split()[1:]] for line in out.splitlines() if line.strip()}
    u, v, w = (np.array(rows[k], np.float32) for k in ("u", "v", "w"))
    su, sv, sw = (np.float32(x) for x in rows["sizes"])
    c = np.array(EBOX[12:15], np.float32)
    O = c - su / 2 * u - sv / 2 * v + sw / 2 * w
    samples = []
    by_name = {name: (C, R) for name, C, R in estimate_cameras}
    for X, seen in tie:
        if np.all(np.abs(X - np.array(EBOX[12:15])) < np.array([EBOX[0], EBOX[5], EBOX[10]])):
            for name in seen:
                C, R = by_name[name]
                samples.append(project(C, R, X.astype(np.float32))[2] / FOCAL)
    steps, t = [], np.float32(0)
    while t <= np.float32(1):
        steps.append(t)
        t = np.float32(t + np.float32(0.1))
    for name, C, R in estimate_cameras:
        for l in steps:
            for m in steps:
                X = O + l * (su * u) + m * (sv * v) + (-sw * w)
                x, y, z = project(C, R, X)
                if 0 < x < IW and 0 < y < IH and z > 0:
                    samples.append(z / FOCAL)
    g = np.array(samples)
    lo, hi = g.min(), g.max()
    bins = np.floor((g - lo) / (hi - lo) * 63999).astype(int)
    hist = np.bincount(bins, minlength=64000)
    j = int(np.argmax(np.cumsum(hist) / hist.sum() > 0.1))
    return (hi - lo) / 63999 * j + lo, (hi - lo) / 63999, float(su), float(sv)


edirection = None
for d in range(24):
    code, out = run(["ortho-frame", "--box"] + ["%.17g" % v for v in EBOX] + ["--direction", str(d)])
    if code == 0 and "w 0 0 1" in out.replace("-0 ", "0 "):
        edirection = d
        break
expect("estimate: a direction looking down z", edirection is not None)
if edirection is not None:
    want = python_estimate(edirection)
    for factor in (None, 2):
        args = ["ortho-estimate", scene, "--points", points_file, "--box"] + ["%.17g" % v for v in EBOX] + [
            "--direction", str(edirection)] + (["--downscale", str(factor)] if factor else [])
        code, out = run(args)
        m = re.match(r"result 0x00000000 pixel (\S+) width (\d+) height (\d+)$", out.strip())
        expect("ortho-estimate %s" % factor, code == 0 and m, "%s %r" % (code, out))
        if m and want:
            q, bin_width, su, sv = want
            pixel = float(m.group(1))
            scale = 0.7 * (factor or 1)
            expect("estimate within one bin of the quantile (%s)" % factor,
                   abs(pixel - scale * q) <= scale * bin_width * 1.01 + 1e-6 * pixel, "%r vs %r" % (pixel, scale * q))
            expect("estimate raster (%s)" % factor, abs(int(m.group(2)) - su / pixel) <= 1 and
                   abs(int(m.group(3)) - sv / pixel) <= 1, out.strip())
    # No camera sees the box and no point lies in it: nothing to measure.
    far = [v for v in EBOX]
    far[12] = 1000.0
    code, out = run(["ortho-estimate", scene, "--points", points_file, "--box"] + ["%.17g" % v for v in far] +
                    ["--direction", str(edirection)])
    expect("estimate without samples", code == 1 and out.startswith("result 0x00000001"), "%s %r" % (code, out))

# --- The report. ---

def png_size(path):
    data = open(path, "rb").read(32)
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


report_dir = os.path.join(work, "report")
os.makedirs(report_dir)
wide = os.path.join(work, "wide")
code, out = run(["ortho-fixture", wide, "--size", "4000", "1000", "--tile", "2048", "1024", "--pattern", "flat",
                 "--pixel", "1", "--depth", "2"])
expect("wide fixture", code == 0, "%s %r" % (code, out))
report_project = os.path.join(work, "report.vmproj")
code, out = run(["project-file", "create", report_project, "--component", "3:20:1"])
expect("report project", code == 0, "%s %r" % (code, out))
ids = []
for name, source in (("wide", wide), ("flat \u00e4", flat)):
    code, out = run(["ortho-doc", "add", report_project, "--name", name, "--projection", source])
    m = re.match(r"ortho-doc added id (\{[0-9A-F-]{36}\})$", out.strip())
    expect("ortho-doc add %s" % name, code == 0 and m, "%s %r" % (code, out))
    ids.append((m.group(1) if m else "", name))


def report(body, name="report.txt"):
    template = os.path.join(work, "template.txt")
    open(template, "wb").write(("<body>" + body + "</body>").encode("utf-8"))
    target = os.path.join(report_dir, name)
    code, out = run(["ortho-report", report_project, template, target])
    m = re.match(r"result (0x[0-9A-F]{8}) weights (\S+) (\S+) (\S+)$", out.strip())
    expect("ortho-report prints its result", m, "%s %r" % (code, out))
    text = open(target, "rb").read().decode("utf-8", "replace") if os.path.exists(target) else None
    return (int(m.group(1), 16) if m else None), ([float(v) for v in m.groups()[1:]] if m else None), text, code


result, weights, text, code = report("$IterateOrthoProjections([$(orthoIndex) $(orthoGuid) $(orthoName)])")
expect("report: listed", result == 0 and text == "".join("[%d %s %s]" % (k, i, n) for k, (i, n) in enumerate(ids)),
       "%s %r" % (result, text))
expect("report: weights", weights is not None and weights[0] == 0 and weights[2] == 0 and
       close(weights[1], (4000 * 1000 + 100) * 2e-7, 1e-6), str(weights))
wide_id = ids[0][0]
result, _, text, _ = report("$BeginOrthoProjections(\"%s\", 1000, 500,$Project(0, 0, 0,$(oxpx) $(oypx)))" % wide_id)
expect("report: Project scales by 0.25", result == 0 and text == "500 125", "%s %r" % (result, text))
result, _, text, _ = report("$SaveOrtho(\"%s\", \"color\", \"picture \u00e4.png\", 1000, 500)" % wide_id[1:-1])
size = png_size(os.path.join(report_dir, "picture \u00e4.png")) if result == 0 else None
expect("report: SaveOrtho writes the picture beside OUT", size == (1000, 250), "%s %s" % (result, size))
result, _, _, code = report("$OrthoProjectionVolume(\"%s\", $(orthoCutVolume))" % wide_id[1:36])
expect("report: a 35-character identifier fails", result == 0x80004005 and code == 1, "%s %s" % (result, code))
result, _, text, _ = report("$OrthoProjectionVolume(\"%s\",$(orthoCutVolume) $(orthoArea2d))" % ids[1][0])
expect("report: volumes", result == 0 and text == "100 81", "%s %r" % (result, text))

# --- Damaged projection files. ---

rng = random.Random(135)
original = open(os.path.join(flat, "projection.dat"), "rb").read()
damaged = os.path.join(work, "damaged")


def damaged_copy(data):
    shutil.rmtree(damaged, ignore_errors=True)
    shutil.copytree(flat, damaged)
    open(os.path.join(damaged, "projection.dat"), "wb").write(data)


for cut in (0, 7, 100, len(original) // 2, len(original) - 1):
    damaged_copy(original[:cut])
    for args in (["ortho-measure", damaged], ["ortho-points", damaged, "--distance", "1", "--ply",
                                               os.path.join(work, "damaged.ply")]):
        code, out = run(args)
        expect("%s truncated at %d fails" % (args[0], cut), code == 1 and out.startswith("result 0x"),
               "%s %r" % (code, out))
for trial in range(40):
    data = bytearray(original)
    for _ in range(rng.randint(1, 6)):
        data[rng.randrange(len(data))] = rng.randrange(256)
    damaged_copy(bytes(data))
    for args in (["ortho-measure", damaged], ["ortho-points", damaged, "--distance", "1", "--ply",
                                               os.path.join(work, "damaged.ply")]):
        code, out = run(args, timeout=60)
        expect("%s: changed bytes (trial %d) do not crash" % (args[0], trial), code in (0, 1), str(code))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ortho measures: all checks passed")
