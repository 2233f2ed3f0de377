#!/usr/bin/env python3
"""Outside check of the measures on ortho projections: `vmprobe ortho-measure`.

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

Damaged projection files (truncated, bytes changed) must never crash the
probe (exit codes 0 or 1 only); a truncated one must fail with a result
line.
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
    code, out = run(["ortho-measure", damaged])
    expect("truncated at %d fails" % cut, code == 1 and out.startswith("result 0x"), "%s %r" % (code, out))
for trial in range(40):
    data = bytearray(original)
    for _ in range(rng.randint(1, 6)):
        data[rng.randrange(len(data))] = rng.randrange(256)
    damaged_copy(bytes(data))
    code, out = run(["ortho-measure", damaged], timeout=60)
    expect("changed bytes (trial %d) do not crash" % trial, code in (0, 1), str(code))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ortho measures: all checks passed")
