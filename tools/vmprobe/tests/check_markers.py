#!/usr/bin/env python3
"""Outside check of the coded targets through `vmprobe marker-random`,
`marker-synth` and `marker-detect`, with this script's own code lists and
its own target drawing (centre disc R with a small white dot for one ring,
quiet ring to 2R, code ring to 3R with sector k at angles k 2pi/n counter-
clockwise, y up; "2x12" adds a black orientation ring to 4R with a white
first twelfth):

- sheets: "marker-sheet S.png 0 5" writes S.png (four cells) and
  S.png.1.png (one cell, top-left), both 2480 x 3580 8-bit grey; each cell's
  code ring read at radius 2.5R gives 71, 75, 77, 83 and 85; the ruler ticks
  lie 625 px apart; 124 codes give 0x80004005 and no file, none 0x80070057;
- random sources: the twister seeded 5489 gives the published sequence, the
  Lehmer generator seeded 1 its 10000th value; random codes are canonical
  words of their type's identifier range;
- synthetic views: 60 samples of 512 x 512 per type; detection never reports
  a code other than the sample's and reads at least one sample per type; the
  truth lines hold tilts and distances in their ranges;
- photographs: targets drawn here, warped with OpenCV into fountain-P11
  photographs 0003-0008 scaled to 1024 x 683 (about 150 px across, 180 for
  "2x12", tilts up to 40 degrees, in-plane rotations); every placed target
  is found within 1.5 px of its warped centre and no code is reported that
  was not placed in that image;
- bad input: truncated, flipped and random image files never crash or hang
  the detection.

- the program: "Veldmark -set markerType=... -set minMarkerMeasurements=2
  -addFolder SUB -detectMarkers -save M.vmproj -quit" over those
  photographs exits 0 and the 'PCBM' block of M (read by this script's own
  parser) holds exactly the codes placed in at least two images, each with
  one defined measurement per image it was placed in, within 1.5 px; a
  truncated JPEG among the photographs makes the run exit 2 with the failure
  in Veldmark.log and no project written.

usage: check_markers.py VMPROBE DATA_DIR WORK_DIR [VELDMARK]
The photograph part is skipped (the rest still runs) when the photographs
or OpenCV are missing; the script exits 77 only when nothing could run."""
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from marker_targets import BITS, LABEL, draw_target, parse_points  # noqa: E402

PROBE, DATA, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
PROGRAM = sys.argv[4] if len(sys.argv) > 4 else None
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def probe(*args, timeout=600):
    return subprocess.run([PROBE] + [str(a) for a in args], capture_output=True, text=True, timeout=timeout)




def min_rotation(word, bits):
    mask = (1 << bits) - 1
    return min(((word << i) | (word >> (bits - i))) & mask for i in range(bits))


def id_range(t):
    n = BITS[t]
    return (2 ** (n // 2 - 2) + 1 if t < 3 else 0), 2 ** (n - 3) - 1


def valid_code(t, code):
    first, last = id_range(t)
    if t == 3:
        return code % 4 == 1 and first <= code // 4 <= last
    if code & 1 == 0 or bin(code).count("1") % 2:
        return False
    return first <= code >> 2 <= last and min_rotation(code, BITS[t]) == code


# --- sheets --------------------------------------------------------------------
def read_png_grey(path):
    """8-bit grey PNG pixels through zlib, no image library."""
    import zlib
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "%s is a PNG" % path)
    at, idat, width, height, depth, colour = 8, b"", 0, 0, 0, 0
    while at < len(data):
        (n,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    check(depth == 8 and colour == 0, "%s is 8-bit grey (depth %d colour %d)" % (path, depth, colour))
    raw = zlib.decompress(idat)
    rows = np.zeros((height, width), np.int32)
    previous = np.zeros(width, np.int32)
    stride = width + 1
    for y in range(height):
        f = raw[y * stride]
        line = np.frombuffer(raw, np.uint8, width, y * stride + 1).astype(np.int32)
        if f == 0:
            cur = line
        elif f == 2:
            cur = (line + previous) & 255
        else:
            cur = np.zeros(width, np.int32)
            for x in range(width):
                a = cur[x - 1] if x else 0
                b = previous[x]
                c = previous[x - 1] if x else 0
                if f == 1:
                    p = a
                elif f == 3:
                    p = (a + b) // 2
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[x] = (line[x] + p) & 255
        rows[y] = cur
        previous = cur
    return rows


def sheet_code(page, left, top, bits=12, radius=2.5 * 103):
    word = 0
    for k in range(bits):
        a = (k + 0.5) * 2 * math.pi / bits
        x = left + 312 + int(round(radius * math.cos(a)))
        y = top + 312 - int(round(radius * math.sin(a)))
        if page[y, x] == 0:
            word |= 1 << k
    return word


def check_sheets():
    path = os.path.join(WORK, "S.png")
    run = probe("marker-sheet", path, 0, 5)
    check("result 0x00000000" in run.stdout, "marker-sheet S.png 0 5 succeeds: %s" % run.stdout)
    check("page 1 %s.1.png" % path in run.stdout, "the second page is S.png.1.png")
    first = read_png_grey(path)
    second = read_png_grey(path + ".1.png")
    for page in (first, second):
        check(page.shape == (3580, 2480), "sheet size %s" % (page.shape,))
    codes = [sheet_code(first, x, y) for x, y in ((198, 198), (1656, 198), (198, 1656), (1656, 1656))]
    codes.append(sheet_code(second, 198, 198))
    check(codes == [71, 75, 77, 83, 85], "sheet codes %s" % codes)
    check(second[1656 + 312, 1656 + 312] == 255 and second[198 + 312, 1656 + 312] == 255,
          "the second sheet holds one cell")
    for page in (first, second):
        columns = [x for x in range(100, 1000) if page[150, x] == 0]
        rows = [y for y in range(100, 1000) if page[y, 150] == 0]
        check(columns == [198, 199, 823, 824], "vertical ruler marks at %s" % columns)
        check(rows == [198, 199, 823, 824], "horizontal ruler marks at %s" % rows)
    for name, count, expected in (("X.png", 124, "0x80004005"), ("Z.png", 0, "0x80070057")):
        out = os.path.join(WORK, name)
        run = probe("marker-sheet", out, 0, count)
        check("result " + expected in run.stdout, "marker-sheet %s 0 %d gives %s: %s" % (name, count, expected,
                                                                                      run.stdout.strip()))
        check(not os.path.exists(out), "%s not written" % name)


check_sheets()

# --- random sources ---------------------------------------------------------
run = probe("marker-random", 5489)
check(run.returncode == 0, "marker-random exit %d" % run.returncode)
values = {}
codes = {t: [] for t in range(4)}
for line in run.stdout.split("\n"):
    parts = line.split()
    if len(parts) == 3 and parts[0] == "mt":
        values[int(parts[1])] = int(parts[2])
    if len(parts) == 3 and parts[0] == "code":
        codes[int(parts[1])].append(int(parts[2]))
expected = {1: 3499211612, 2: 581869302, 3: 3890346734, 4: 3586334585, 5: 545404204, 10000: 4123659995}
check(values == expected, "twister 5489 sequence %s" % values)
for t in range(4):
    check(len(codes[t]) == 10, "ten codes of type %d" % t)
    for c in codes[t]:
        check(valid_code(t, c), "random code %d of type %d is valid" % (c, t))
run = probe("marker-random", 1)
check("lehmer 10000 399268537" in run.stdout, "Lehmer seed 1 at 10000")

# --- synthetic views ---------------------------------------------------------
for t in range(4):
    folder = os.path.join(WORK, "synth%d" % t)
    os.makedirs(folder)
    run = probe("marker-synth", t, 11 + t, 60, 512, folder)
    check(run.returncode == 0, "marker-synth type %d exit %d %s" % (t, run.returncode, run.stderr))
    truth = {}
    with open(os.path.join(folder, "truth.txt")) as f:
        for line in f:
            n, code, tilt, distance, focal = line.split()
            truth["s%s.png" % n] = int(code)
            tilt, distance, focal = float(tilt), float(distance), float(focal)
            check(1.7e-5 <= tilt <= 1.3963, "tilt %g in range" % tilt)
            check(2.5 <= distance <= 20, "distance %g in range" % distance)
            check(51.2 <= focal <= 204.8, "focal %g in range" % focal)
            check(valid_code(t, int(code)), "sample code %s valid" % code)
    check(len(truth) == 60, "60 truth lines of type %d" % t)
    files = [os.path.join(folder, name) for name in sorted(truth)]
    run = probe("marker-detect", t, *files)
    check(run.returncode == 0, "marker-detect on samples of type %d" % t)
    read = set()
    for line in run.stdout.split("\n"):
        parts = line.split()
        if len(parts) != 4:
            continue
        name = os.path.basename(parts[0])
        check(int(parts[1]) == truth[name], "type %d %s: read %s, drawn %d" % (t, name, parts[1], truth[name]))
        read.add(name)
    print("type %d: %d of 60 samples read" % (t, len(read)))
    check(len(read) >= 1, "at least one sample of type %d read" % t)


# --- photographs -------------------------------------------------------------
placed_all = {}


def photographs():
    try:
        import cv2
    except ImportError:
        print("OpenCV missing; photographs skipped")
        return False
    folder = os.path.join(DATA, "fountain-P11", "images")
    names = ["%04d.jpg" % i for i in range(3, 9)]
    if not all(os.path.exists(os.path.join(folder, n)) for n in names):
        print("fountain-P11 photographs not found; skipped")
        return False
    rng = random.Random(126)
    plans = {
        0: ({71: [0, 1, 2], 75: [1, 2, 3, 4], 77: [2, 3], 83: [3, 4, 5], 89: [5]}, 150),
        3: ({1: [0, 1, 2], 5: [2, 3, 4, 5], 9: [0, 4], 13: [1]}, 180),
    }
    for t, (plan, across) in plans.items():
        out = os.path.join(WORK, "photos%d" % t)
        os.makedirs(out)
        placed = {}
        for i, name in enumerate(names):
            photo = cv2.imread(os.path.join(folder, name), cv2.IMREAD_GRAYSCALE)
            photo = cv2.resize(photo, (1024, 683), interpolation=cv2.INTER_AREA)
            slot = 0
            placed[name] = {}
            for code, images in plan.items():
                if i not in images:
                    continue
                size = 301
                target, r = draw_target(t, code, size)
                # The target's outer ring on the page: 6R (8R) across.
                scale = across / (2.0 * (4 if t == 3 else 3) * r)
                tilt = math.radians(rng.uniform(0, 40))
                axis = rng.uniform(0, math.pi)
                spin = rng.uniform(0, 2 * math.pi)
                cx = 140 + (slot % 4) * 245 + rng.uniform(-15, 15)
                cy = 150 + (slot // 4) * 330 + rng.uniform(-15, 15)
                slot += 1
                c = size // 2
                centre = np.array([[1, 0, -c], [0, 1, -c], [0, 0, 1]], float)
                ca, sa = math.cos(axis), math.sin(axis)
                rot_axis = np.array([[ca, -sa, 0], [sa, ca, 0], [0, 0, 1]])
                squash = np.diag([math.cos(tilt), 1.0, 1.0])
                cs, ss = math.cos(spin), math.sin(spin)
                turn = np.array([[cs, -ss, 0], [ss, cs, 0], [0, 0, 1]])
                # A faint perspective term keeps the view projective.
                persp = np.array([[1, 0, 0], [0, 1, 0], [rng.uniform(-3e-4, 3e-4), rng.uniform(-3e-4, 3e-4), 1]])
                move = np.array([[scale, 0, cx], [0, scale, cy], [0, 0, 1]])
                h = move @ persp @ rot_axis @ squash @ rot_axis.T @ turn @ centre
                warped = cv2.warpPerspective(target, h, (1024, 683), flags=cv2.INTER_LINEAR, borderValue=255)
                mask = cv2.warpPerspective(np.ones_like(target), h, (1024, 683), flags=cv2.INTER_NEAREST)
                photo = np.where(mask > 0, warped, photo)
                p = h @ np.array([c, c, 1.0])
                placed[name][code] = (p[0] / p[2] + 0.5, p[1] / p[2] + 0.5)
            cv2.imwrite(os.path.join(out, name.replace(".jpg", ".png")), photo)
        placed_all[t] = (out, names, placed, plan)
        files = [os.path.join(out, n.replace(".jpg", ".png")) for n in names]
        run = probe("marker-detect", t, *files)
        check(run.returncode == 0, "marker-detect on photographs of type %d" % t)
        found = {n: {} for n in names}
        for line in run.stdout.split("\n"):
            parts = line.split()
            if len(parts) == 4:
                found[os.path.basename(parts[0]).replace(".png", ".jpg")][int(parts[1])] = (
                    float(parts[2]),
                    float(parts[3]),
                )
        for name in names:
            for code, (x, y) in placed[name].items():
                got = found[name].get(code)
                check(got is not None, "%s %s %d found" % (name, LABEL[t], code))
                if got:
                    error = math.hypot(got[0] - x, got[1] - y)
                    check(error < 1.5, "%s %s %d centre off by %.2f px" % (name, LABEL[t], code, error))
            for code in found[name]:
                check(code in placed[name], "%s: %s %d reported but not placed" % (name, LABEL[t], code))
    return True


photographs()


# --- the program --------------------------------------------------------------
def program_env():
    temp = os.path.join(WORK, "tmp")
    os.makedirs(temp, exist_ok=True)
    return dict(os.environ, VELDMARK_TEMP_DIR=temp, TMPDIR=temp), os.path.join(temp, "Veldmark.log")


def run_program(folder, type_name, project):
    env, log = program_env()
    if os.path.exists(log):
        os.remove(log)
    args = [PROGRAM, "-set", "markerType=" + type_name, "-set", "minMarkerMeasurements=2", "-addFolder", folder,
            "-detectMarkers", "-save", project, "-quit"]
    try:
        r = subprocess.run(args, capture_output=True, text=True, timeout=600, env=env)
    except subprocess.TimeoutExpired:
        return None, ""
    text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
    return r.returncode, text


def check_program():
    if not PROGRAM or not placed_all:
        print("program or photographs missing; program part skipped")
        return
    type_names = {0: "Circular1x12Bit", 3: "Circular2x12Bit"}
    for t, (folder, names, placed, plan) in placed_all.items():
        project = os.path.join(WORK, "M%d.vmproj" % t)
        code, log = run_program(folder, type_names[t], project)
        check(code == 0, "Veldmark on type %d photographs exits %s" % (t, code))
        if code != 0 or not os.path.exists(project):
            continue
        with open(project, encoding="utf-8") as f:
            m = re.search(r'<controlpoints fileName="([^"]+)"', f.read())
        check(m is not None, "project names its control points")
        if not m:
            continue
        data = open(os.path.join(os.path.dirname(project), m.group(1).replace("\\", "/")), "rb").read()
        tag, version, points, sets = parse_points(data)
        check(tag == 0x4D424350 and version == 6, "PCBM block version 6")
        expected = sorted("%s %d" % (LABEL[t], c) for c, images in plan.items() if len(images) >= 2)
        check(sorted(points) == expected, "type %d points %s, expected %s" % (t, sorted(points), expected))
        # Inputs in folder order: the photographs sorted by name.
        for input_id, defined in sets:
            name = names[input_id]
            for x, y, _, _, _, p, _ in defined:
                code_value = int(points[p].split()[1])
                where = placed[name].get(code_value)
                check(where is not None, "%s: %s measured but not placed" % (name, points[p]))
                if where:
                    px, py = x * 1024 + 512, y * 1024 + 341.5
                    error = math.hypot(px - where[0], py - where[1])
                    check(error < 1.5, "%s %s measured %.2f px off" % (name, points[p], error))
        for p, point_name in enumerate(points):
            code_value = int(point_name.split()[1])
            images = sorted(input_id for input_id, defined in sets for e in defined if e[5] == p)
            check(images == sorted(plan[code_value]), "%s measured in images %s, placed in %s" %
                  (point_name, images, sorted(plan[code_value])))

    # A truncated JPEG among the photographs: refused when the folder is
    # added, the run ends with exit code 2, the failure logged, no project.
    folder, names, placed, plan = placed_all[0]
    broken = os.path.join(WORK, "broken")
    shutil.copytree(folder, broken)
    data = open(os.path.join(DATA, "fountain-P11", "images", "0003.jpg"), "rb").read()
    with open(os.path.join(broken, "0009.jpg"), "wb") as f:
        f.write(data[: len(data) // 4])
    project = os.path.join(WORK, "broken.vmproj")
    code, log = run_program(broken, "Circular1x12Bit", project)
    check(code == 2, "a truncated JPEG makes the run exit 2 (got %s)" % code)
    check("Failed to add image" in log or "Failed to detect markers in image" in log,
          "the failure is in Veldmark.log")
    check(not os.path.exists(project), "no project written after the failure")


check_program()

# --- bad input ---------------------------------------------------------------
bad = os.path.join(WORK, "bad")
os.makedirs(bad)
source = os.path.join(DATA, "fountain-P11", "images", "0003.jpg")
data = open(source, "rb").read() if os.path.exists(source) else None
if data is None:
    synth = os.path.join(WORK, "synth0", "s0000.png")
    data = open(synth, "rb").read()
rng = random.Random(5)
variants = {"truncated.jpg": data[: len(data) // 3], "head.jpg": data[:200], "empty.jpg": b""}
flipped = bytearray(data)
for _ in range(200):
    flipped[rng.randrange(64, len(flipped))] ^= 0xFF
variants["flipped.jpg"] = bytes(flipped)
variants["random.jpg"] = bytes(rng.randrange(256) for _ in range(5000))
variants["random.png"] = b"\x89PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(3000))
for name, content in variants.items():
    path = os.path.join(bad, name)
    with open(path, "wb") as f:
        f.write(content)
    try:
        run = probe("marker-detect", 0, path, timeout=120)
        check(run.returncode in (0, 1), "marker-detect on %s exit %d (no crash)" % (name, run.returncode))
    except subprocess.TimeoutExpired:
        check(False, "marker-detect on %s hangs" % name)

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("markers outside check passed")
