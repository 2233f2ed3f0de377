#!/usr/bin/env python3
"""`noise-profile` against this script's own evaluation of noise profiles:
profiles written by the script (several axes and factor tables, one without
quality factors, a single-distance profile) are read and evaluated by the
probe, and every (distance, intensity) answer must equal the script's
bilinear evaluation over the 32-cells-per-value axis tables in single
precision, rounded down (within one unit for the last bit of rounding).
Distances 0, 10, 100 must map 55 m to index 1.5; damaged files must fail
with their codes: height 65 0x80070057, width 300 x height 64 0x8000FFFF,
one number too many 0x80004005; equal neighbouring distances fail.

With the program given, `Veldmark -importLaserScan room.ptx cfg.xml -save
p.vmproj -quit` imports a PTX file of the box room [-3, 4] x [-2.5, 3] x
[0, 3] m seen from (0.4, -0.3, 1.4) with a yaw of 30.3 degrees: two scans
(360 x 120 and 240 x 80, a checkerboard in colour and intensity, 37 points
missing each) and a 31-column scan. The face files room_0 ... room_11 are
read with this script's own reader of the layout: every cell point lies on
a wall within 2 mm, each scan's faces hold exactly its valid points, each
point in the face of its direction's dominant axis, 20 features or more per
scan inside their faces; the project lists exactly these inputs. A second
import into the loaded project writes room_2_* and leaves the first files
as they were; a folder import takes only the folder's scans, an empty
folder imports nothing, and a custom output folder named without its
separator receives the faces; damaged PTX files never crash or hang the program, and the
truncated file, the huge grid and the 8-number line exit 2 without files.

    check_laser_scan_import.py VMPROBE WORKDIR [VELDMARK]
"""
import math
import os
import random
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np

from scan_check_support import face_world_points, read_face_file, wall_distance

F = np.float32
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def probe(vmprobe, *args):
    r = subprocess.run([vmprobe, "noise-profile"] + [str(a) for a in args], capture_output=True, text=True,
                       timeout=60)
    return r.returncode, r.stdout, r.stderr


def profile_xml(desc, distances, intensities, noise, quality=None, width=None, height=None, extra=""):
    w = len(distances) if width is None else width
    h = len(intensities) if height is None else height
    body = "<distances>%s</distances>\n" % " ".join(repr(float(d)) for d in distances)
    body += "<intensities>%s</intensities>\n" % " ".join(repr(float(i)) for i in intensities)
    body += "<noiseFactors>%s%s</noiseFactors>\n" % (" ".join(repr(float(v)) for v in noise), extra)
    if quality is not None:
        body += "<qualityFactors>%s</qualityFactors>\n" % " ".join(repr(float(v)) for v in quality)
    return '<profile desc="%s" width="%d" height="%d" quality="3">\n%s</profile>\n' % (desc, w, h, body)


def write(work, name, profiles):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<!-- written by the check -->\n<NoiseProfiles>\n')
        f.write("".join(profiles))
        f.write("</NoiseProfiles>\n")
    return path


class Axis:
    """The fractional-index table of one axis: 32 cells per value."""

    def __init__(self, values):
        self.x = [F(v) for v in values]
        n = len(values)
        self.table = None
        if n < 2:
            return
        cells = 32 * n
        self.first, self.last = self.x[0], self.x[-1]
        self.scale = F((F(cells) - F(0.0001)) / (self.last - self.first))
        t = []
        for k in range(cells):
            v = min(F(self.first + F(F(k) / self.scale)), self.last)
            i = 1
            while i + 1 < n and v > self.x[i]:
                i += 1
            idx = F(F(i - 1) + F((v - self.x[i - 1]) / (self.x[i] - self.x[i - 1])))
            t.append(min(max(idx, F(0)), F(n - 1)))
        t.append(t[-1])
        self.table = t

    def index(self, value):
        if self.table is None:
            return F(0)
        v = min(max(F(value), self.first), self.last)
        c = F((v - self.first) * self.scale)
        k = min(int(np.floor(c)), len(self.table) - 2)
        f = F(c - F(k))
        return F(self.table[k] * F(1 - f) + self.table[k + 1] * f)


def evaluate(distances, intensities, noise, quality, distance, byte):
    w, h = len(distances), len(intensities)
    quality = quality if quality is not None else [1.0] * (w * h)
    nf, qf = F(noise[0]), F(quality[0])
    da = Axis(distances)
    if da.table is not None:
        ia = Axis(intensities)
        di, ii = da.index(distance), ia.index(F(byte) / F(255))
        i, j = min(int(np.floor(di)), w - 1), min(int(np.floor(ii)), h - 1)
        fx, fy = F(di - F(i)), F(ii - F(j))
        i1, j1 = i + 1, j + 1
        if i1 >= w:
            i1, fx = w - 1, F(0)
        if j1 >= h:
            j1, fy = h - 1, F(0)

        def bl(t):
            a = lambda c, r: F(t[r * w + c])
            return F((a(i, j1) * fy + a(i, j) * (1 - fy)) * (1 - fx) + (a(i1, j1) * fy + a(i1, j) * (1 - fy)) * fx)

        nf, qf = bl(noise), bl(quality)
    n = int(np.floor(min(max(float(nf) * 16384, 0), 65535)))
    q = int(np.floor(min(max(float(qf) * 255, 0), 255)))
    return n, q


def check_profiles(vmprobe, work):
    rng = np.random.default_rng(130)
    profiles = [
        ("phase", [0, 10, 100], [0, 0.5, 1], list(rng.uniform(0.001, 0.02, 9)), list(rng.uniform(0.2, 1.0, 9))),
        ("tof", [0.5, 3, 7, 20, 80, 300], [0.0, 0.9], list(rng.uniform(0.002, 0.05, 12)), None),
        ("constant", [2.0], [0.0], [0.004], None),
        ("one row", [0, 5, 50], [0.3], [0.01, 0.02, 0.04], [1.0, 0.5, 0.25]),
    ]
    path = write(work, "profiles.xml", [profile_xml(*p) for p in profiles])
    queries = [(0, 0), (0.5, 255), (4.2, 17), (10, 128), (55, 200), (99.9, 3), (100, 255), (120, 77), (1000, 0),
               (2.5, 254), (31.7, 66), (-1, 12)]
    for index, (desc, d, i, n, q) in enumerate(profiles):
        args = [path, index]
        for dist, byte in queries:
            args += [dist, byte]
        rc, out, err = probe(vmprobe, *args)
        lines = out.split("\n")
        check(rc == 0 and lines[0] == "profiles %d" % len(profiles), "%s: exit %d %r %s" % (desc, rc, out[:80], err))
        got = [l.split() for l in lines[1:] if l.startswith("noise ")]
        check(len(got) == len(queries), "%s: %d answers" % (desc, len(got)))
        for (dist, byte), g in zip(queries, got):
            en, eq = evaluate(d, i, n, q, dist, byte)
            gn, gq = int(g[1]), int(g[3])
            check(abs(gn - en) <= 1 and abs(gq - eq) <= 1,
                  "%s at %g m, intensity %d: noise %d quality %d, expected %d %d" % (desc, dist, byte, gn, gq, en, eq))
    # A profile without quality factors and a point at the first cell: 255.
    rc, out, _ = probe(vmprobe, path, 1, 0.5, 0)
    check(out.split()[-1] == "255", "no quality factors: %r" % out)
    # 55 m on the axis 0, 10, 100 is at index 1.5: the noise of a table
    # that is linear in its index shows it.
    lin = write(work, "linear.xml", [profile_xml("lin", [0, 10, 100], [0], [0.0, 1.0, 2.0])])
    rc, out, _ = probe(vmprobe, lin, 0, 55, 0)
    got = int(out.split("\n")[1].split()[1]) if rc == 0 else -1
    check(abs(got / 16384 - 1.5) <= 0.001, "55 m maps to index %.5f" % (got / 16384))


def check_refusals(vmprobe, work):
    base = ([0, 1], [0], [1, 2])
    cases = [
        ("height 65", [profile_xml("h", *base, height=65)], "error 0x80070057"),
        ("width 300 height 64", [profile_xml("w", *base, width=300, height=64)], "error 0x8000FFFF"),
        ("one number too many", [profile_xml("n", *base, extra=" 3")], "error 0x80004005"),
    ]
    for name, profiles, expected in cases:
        rc, out, err = probe(vmprobe, write(work, name.replace(" ", "_") + ".xml", profiles), 0, 1, 0)
        check(rc != 0 and out.strip() == expected, "%s: exit %d %r" % (name, rc, out))
    flat = write(work, "flat.xml", [profile_xml("flat", [0, 10, 10], [0], [1, 2, 3])])
    rc, out, _ = probe(vmprobe, flat, 0, 10, 0)
    check(rc != 0 and "error 0x" in out and "noise" not in out, "equal neighbouring distances: %r" % out)


ROOM_LOW, ROOM_HIGH = np.array([-3.0, -2.5, 0.0]), np.array([4.0, 3.0, 3.0])
CENTRE, YAW = np.array([0.4, -0.3, 1.4]), math.radians(30.3)
# The checkerboard squares: a few panorama pixels wide even in the coarser
# scan, so that its corners are features at both resolutions.
SQUARE = 0.5


def room_scan(columns, rows, missing, span=2.4):
    """One scan of the room as PTX text (points column by column in the
    scanner frame, the pose matrix's rows the columns of R) and the room
    positions of its valid points."""
    c, s = math.cos(YAW), math.sin(YAW)
    r = np.array([[c, -s, 0], [s, c, 0], [0, 0, 1.0]])
    lines = ["%d" % columns, "%d" % rows, "0 0 0", "1 0 0", "0 1 0", "0 0 1"]
    lines += ["%.9g %.9g %.9g 0" % tuple(r[:, k]) for k in range(3)]
    lines.append("%.9g %.9g %.9g 1" % tuple(CENTRE))
    n = columns * rows
    holes = set(7 + k * (n // missing) for k in range(missing))
    step, top = 2 * math.pi / columns, span / 2
    valid = []
    for i in range(columns):
        a = math.pi - (i + 0.5) * step
        for j in range(rows):
            e = top - j * span / (rows - 1)
            d = np.array([math.cos(a) * math.cos(e), math.sin(a) * math.cos(e), math.sin(e)])
            wd = r @ d
            hit = min(((ROOM_HIGH[k] if wd[k] > 0 else ROOM_LOW[k]) - CENTRE[k]) / wd[k]
                      for k in range(3) if abs(wd[k]) > 1e-12)
            w = CENTRE + wd * hit
            level = 230 if int(sum(math.floor(v / SQUARE) for v in w)) & 1 else 20
            if i * rows + j in holes:
                lines.append("0 0 0 0.5 0 0 0")
                continue
            p = d * hit
            lines.append("%.6f %.6f %.6f %.4f %d %d %d" % (p[0], p[1], p[2], level / 255.0, level, 255 - level, level))
            valid.append(w)
    return "\n".join(lines) + "\n", np.array(valid)


CONFIG = ('<?xml version="1.0"?>\n<Configuration>\n<entry key="lasOutputPathType" value="0"/>\n'
          '<entry key="lasNoiseProfile" value="0"/>\n</Configuration>\n')


def run_program(veldmark, args, cwd, temporary=None):
    env = dict(os.environ)
    if temporary:
        env["TMPDIR"] = temporary  # the program's log goes there
    try:
        r = subprocess.run(["timeout", "20", veldmark] + args, capture_output=True, cwd=cwd, env=env)
        return r.returncode, r.stdout.decode("utf-8", "replace") + r.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return 124, ""


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def face_files(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".lsp"))


def project_inputs(path):
    if not os.path.exists(path):
        return None
    return sorted(e.get("fileName") for e in ET.parse(path).getroot().iter("input"))


def matched(points, valid, tolerance):
    """Whether every point meets its own valid point within the tolerance
    (each valid point used once)."""
    cells = {}
    for index, v in enumerate(valid):
        cells.setdefault(tuple(np.floor(v / 0.01).astype(int)), []).append(index)
    used = set()
    for p in points:
        base = np.floor(p / 0.01).astype(int)
        best = None
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for dz in (-1, 0, 1):
                    for index in cells.get((base[0] + dx, base[1] + dy, base[2] + dz), ()):
                        if index not in used and np.abs(valid[index] - p).max() <= tolerance:
                            best = index
                            break
        if best is None:
            return False
        used.add(best)
    return len(used) == len(valid)


def check_room_import(veldmark, work):
    folder = fresh_folder(os.path.join(work, "room"))
    texts, valid = [], []
    for columns, rows, missing in ((360, 120, 37), (240, 80, 37), (31, 40, 1)):
        text, points = room_scan(columns, rows, missing)
        texts.append(text)
        valid.append(points)
    source = os.path.join(folder, "room.ptx")
    with open(source, "w") as f:
        f.write("".join(texts))
    config = os.path.join(folder, "cfg.xml")
    with open(config, "w") as f:
        f.write(CONFIG)
    project = os.path.join(folder, "p.vmproj")
    # As a user types it in the scan's folder.
    temporary = fresh_folder(os.path.join(work, "room-tmp"))
    rc, out = run_program(veldmark, ["-importLaserScan", "room.ptx", "cfg.xml", "-save", "p.vmproj", "-quit"], folder,
                          temporary)
    check(rc == 0, "room import: exit %d %s" % (rc, out[-300:]))
    names = face_files(folder)
    log_path = os.path.join(temporary, "Veldmark.log")
    log = open(log_path, encoding="utf-8", errors="replace").read().splitlines() if os.path.exists(log_path) else []
    check("Importing 1 file(s)" in log, "room import: no count line in the log")
    check(sorted(l for l in log if l.startswith("Imported '")) == sorted("Imported '%s'" % os.path.join(folder, n)
                                                                          for n in names),
          "room import: the log's imported files")
    expected = ["room_%d.lsp" % n for n in range(12)]
    check(names == sorted(expected), "room import: face files %r" % names)
    check(project_inputs(project) == sorted(os.path.join(folder, n) for n in names),
          "room import: the project's inputs %r" % project_inputs(project))
    for scan in range(2):
        together = []
        features = 0
        for n in range(scan * 6, scan * 6 + 6):
            path = os.path.join(folder, "room_%d.lsp" % n)
            if not os.path.exists(path):
                continue
            face, problems = read_face_file(path)
            check(not problems, "room_%d.lsp: %s" % (n, "; ".join(problems)))
            if face is None:
                continue
            check(face["points"] > 0, "room_%d.lsp holds no points" % n)
            world = face_world_points(face)
            inside = np.all((world >= ROOM_LOW - 0.002) & (world <= ROOM_HIGH + 0.002), axis=1)
            far = wall_distance(world, ROOM_LOW, ROOM_HIGH) if len(world) else np.zeros(0)
            check(inside.all() and (far <= 0.002).all(),
                  "room_%d.lsp: %d points off the walls (worst %.4f m)" % (n, int((far > 0.002).sum() + (~inside).sum()),
                                                                          far.max() if len(far) else 0))
            # The face's viewing axis is the dominant axis of each point's direction.
            d = world - face["centre"]
            along = d @ face["F"][2]
            check((along >= np.abs(d).max(axis=1) - 1e-4 * np.linalg.norm(d, axis=1)).all(),
                  "room_%d.lsp: points outside their dominant face" % n)
            for x, y, depth in face["features"]:
                check(-0.5 <= x <= 0.5 and -0.5 <= y <= 0.5 and 0.5 <= depth <= 7,
                      "room_%d.lsp: feature at %g %g depth %g" % (n, x, y, depth))
            features += len(face["features"])
            together.append(world)
        points = np.concatenate(together) if together else np.zeros((0, 3))
        check(len(points) == len(valid[scan]), "scan %d: %d face points, %d valid" % (scan, len(points), len(valid[scan])))
        if len(points) == len(valid[scan]):
            check(matched(points, valid[scan], 0.002), "scan %d: the faces do not hold its valid points" % scan)
        check(features >= 20, "scan %d: %d features" % (scan, features))

    # Another import into the saved project: new names, the first files unchanged.
    before = {n: open(os.path.join(folder, n), "rb").read() for n in names}
    rc, out = run_program(veldmark, ["-load", "p.vmproj", "-importLaserScan", source, config, "-save", project, "-quit"],
                          folder)
    check(rc == 0, "second import: exit %d %s" % (rc, out[-300:]))
    again = ["room_2_%d.lsp" % n for n in range(12)]
    check(face_files(folder) == sorted(expected + again), "second import: files %r" % face_files(folder))
    for n, data in before.items():
        check(open(os.path.join(folder, n), "rb").read() == data, "second import changed %s" % n)
    check(project_inputs(project) == sorted(os.path.join(folder, n) for n in expected + again),
          "second import: the project's inputs %r" % project_inputs(project))
    return texts


def check_folder_import(veldmark, work, texts):
    """A folder import takes the scans of the folder and nothing else; an
    empty folder imports nothing and is no failure."""
    folder = fresh_folder(os.path.join(work, "folder"))
    with open(os.path.join(folder, "b.PTX"), "w") as f:
        f.write(texts[1])
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write(texts[1])
    config = os.path.join(work, "folder-cfg.xml")
    with open(config, "w") as f:
        f.write(CONFIG)
    project = os.path.join(work, "folder.vmproj")
    rc, out = run_program(veldmark, ["-importLaserScanFolder", folder, config, "-save", project, "-quit"], work)
    expected = sorted("b_%d.lsp" % n for n in range(6))
    check(rc == 0 and face_files(folder) == expected, "folder import: exit %d, files %r" % (rc, face_files(folder)))
    check(project_inputs(project) == [os.path.join(folder, n) for n in expected],
          "folder import: the project's inputs %r" % project_inputs(project))
    # A custom folder named without its final separator receives the faces.
    custom = fresh_folder(os.path.join(work, "custom"))
    custom_config = os.path.join(work, "custom-cfg.xml")
    with open(custom_config, "w") as f:
        f.write(CONFIG.replace('value="0"/>', 'value="1"/>\n<entry key="lasCustomPath" value="%s"/>' % custom, 1))
    rc, out = run_program(veldmark, ["-importLaserScan", os.path.join(folder, "b.PTX"), custom_config, "-quit"], work)
    check(rc == 0 and face_files(custom) == expected, "custom folder: exit %d, files %r" % (rc, face_files(custom)))
    empty = fresh_folder(os.path.join(work, "empty"))
    rc, out = run_program(veldmark, ["-importLaserScanFolder", empty, config, "-quit"], work)
    check(rc == 0 and not os.listdir(empty), "empty folder: exit %d %s" % (rc, out[-200:]))


def check_damaged_scans(veldmark, work, texts):
    good = texts[0]
    lines = good.split("\n")
    eight = list(lines)
    eight[20] = eight[20] + " 5"
    cases = [
        ("truncated", good[:len(good) // 3].encode(), True),
        ("huge grid", ("4000000000\n4000000000\n" + "\n".join(lines[2:200]) + "\n").encode(), True),
        ("eight numbers", "\n".join(eight).encode(), True),
    ]
    rnd = random.Random(130)
    for k in range(4):
        flipped = bytearray(good.encode())
        for _ in range(1 + k * 3):
            flipped[rnd.randrange(len(flipped))] ^= 1 << rnd.randrange(8)
        cases.append(("bit-flipped %d" % k, bytes(flipped), False))
    for k in range(3):
        cases.append(("random %d" % k, bytes(rnd.randrange(256) for _ in range(rnd.randrange(10, 4000))), False))
    cases.append(("random numbers", " ".join(str(rnd.randrange(-9, 400)) for _ in range(3000)).encode(), False))
    for name, data, refused in cases:
        folder = fresh_folder(os.path.join(work, "damaged", name.replace(" ", "_")))
        source = os.path.join(folder, "scan.ptx")
        with open(source, "wb") as f:
            f.write(data)
        config = os.path.join(folder, "cfg.xml")
        with open(config, "w") as f:
            f.write(CONFIG)
        rc, out = run_program(veldmark, ["-importLaserScan", source, config, "-quit"], folder)
        check(rc in (0, 2), "%s: exit %d (a crash or a hang) %s" % (name, rc, out[-200:]))
        if refused:
            check(rc == 2 and not face_files(folder), "%s: exit %d, files %r" % (name, rc, face_files(folder)))


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 2
    vmprobe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    check_profiles(vmprobe, work)
    check_refusals(vmprobe, work)
    if len(sys.argv) == 4:
        veldmark = os.path.abspath(sys.argv[3])
        texts = check_room_import(veldmark, os.path.abspath(work))
        check_folder_import(veldmark, os.path.abspath(work), texts)
        check_damaged_scans(veldmark, os.path.abspath(work), texts)
    else:
        print("note: no program given: the room import is not checked")
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
