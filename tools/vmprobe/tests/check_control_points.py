#!/usr/bin/env python3
"""Outside check of the control-point store's stored block and of
`vmprobe template-export`, with a 'PCBM' writer and reader of its own.

Usage: check_control_points.py VMPROBE WORK DATA

A project from `vmprobe project-file create` gets blocks written here in
place of its "controlpoints" data file; the probe opens it, expands a
distance-constraint template and prints `result 0x%08X` (or `open 0x%08X`
and exit 1 when the project does not open). Exit 77 when the images of
DATA are missing.
"""
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys

PROBE, WORK, DATA = sys.argv[1:4]
IMAGES = os.path.join(DATA, "fountain-P11", "images")
TAG = 0x4D424350


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


# ---------------------------------------------------------------------------
# The block, written and read independently of the program.

def text(s):
    units = s.encode("utf-16-le")
    return struct.pack("<I", len(units) // 2) + units


def list_header(count, position=(0.0, 0.0, 0.0, 0.0), flags=1):
    return struct.pack("<4dIIIi", *position, 0, flags, count, -1)


def point(name, count, position, version=6, guid=b"\x11" * 16, suggested=0, rejected=()):
    out = text(name) + bytes([1])
    out += struct.pack("<6d", 1, 2, 3, 0, 0, 0) + guid
    out += struct.pack("<9d", *[10.0 if i % 4 == 0 else 0.0 for i in range(9)])
    if version >= 4:
        out += struct.pack("<i", -1)
    if version >= 3:
        out += list_header(count, position)
    else:
        out += struct.pack("<I", count)
    if version >= 6:
        out += list_header(suggested)
        out += struct.pack("<Q", len(rejected)) + b"".join(struct.pack("<I", r) for r in rejected)
        out += bytes(16)
    return out


def measurements(entries):
    return struct.pack("<Q", len(entries)) + b"".join(
        struct.pack("<4fIii", x, y, 1.0, 1.0, 0, p, 0) for p, x, y in entries)


def image_set(input_id, defined, suggested=None, version=6):
    out = struct.pack("<I", input_id) + measurements(defined)
    if version >= 6:
        out += measurements(suggested or [])
    return out


def constraint(kind, ends, value, flags=0, name=""):
    return struct.pack("<I", kind) + text(name) + struct.pack("<4i2dI", *ends, value, 0.0, flags)


def block(version, points, sets, constraints):
    return (struct.pack("<5I", TAG, version, len(points), len(sets), len(constraints)) + b"".join(points) +
            b"".join(sets) + b"".join(constraints))


def parse(data):
    """Reads a version-6 block: points (name, list counts), sets, constraints."""
    tag, version, np, ns, nc = struct.unpack_from("<5I", data, 0)
    at = 20

    def read_text():
        nonlocal at
        (n,) = struct.unpack_from("<I", data, at)
        at += 4
        s = data[at:at + 2 * n].decode("utf-16-le")
        at += 2 * n
        return s

    pts, sets, cons = [], [], []
    for _ in range(np):
        name = read_text()
        at += 1 + 48 + 16 + 72 + 4
        defined = struct.unpack_from("<4dIIIi", data, at)
        at += 48
        suggested = struct.unpack_from("<4dIIIi", data, at)
        at += 48
        (nr,) = struct.unpack_from("<Q", data, at)
        at += 8 + 4 * nr + 16
        pts.append((name, defined[6], suggested[6], defined[:4]))
    for _ in range(ns):
        (input_id,) = struct.unpack_from("<I", data, at)
        at += 4
        arrays = []
        for _ in range(2):
            (n,) = struct.unpack_from("<Q", data, at)
            at += 8
            arrays.append([struct.unpack_from("<4fIii", data, at + 28 * k) for k in range(n)])
            at += 28 * n
        sets.append((input_id, arrays[0], arrays[1]))
    for _ in range(nc):
        (kind,) = struct.unpack_from("<I", data, at)
        at += 4
        name = read_text()
        ends = struct.unpack_from("<4i", data, at)
        values = struct.unpack_from("<2d", data, at + 16)
        (flags,) = struct.unpack_from("<I", data, at + 32)
        at += 36
        cons.append((kind, name, ends, values, flags))
    if tag != TAG or version != 6 or at != len(data):
        fail("saved block: tag %x version %d, %d of %d bytes read" % (tag, version, at, len(data)))
    return pts, sets, cons


# ---------------------------------------------------------------------------

def run(args, timeout=60):
    try:
        r = subprocess.run([PROBE] + args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail("vmprobe %s hangs" % " ".join(args[:1]))
    if r.returncode < 0:
        fail("vmprobe %s crashed (signal %d)" % (args[0], -r.returncode))
    return r.returncode, r.stdout


def create_project():
    folder = os.path.join(WORK, "project")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    images = []
    for i in range(6):
        path = os.path.join(folder, "img%d.jpg" % i)
        shutil.copyfile(os.path.join(IMAGES, "%04d.jpg" % i), path)
        images.append(path)
    project = os.path.join(folder, "p.vmproj")
    rc, out = run(["project-file", "create", project, "--component", "5:40:1"] + images)
    if rc != 0:
        fail("project-file create: %s" % out)
    with open(project, encoding="utf-8") as f:
        m = re.search(r'<controlpoints fileName="([^"]+)"', f.read())
    if not m:
        fail("the created project names no controlpoints data file")
    data_file = os.path.join(folder, m.group(1).replace("\\", "/"))
    with open(data_file, "rb") as f:
        pts, sets, cons = parse(f.read())
    if pts or sets or cons:
        fail("a new project's store is not empty")
    return project, data_file


def export(project, template, extra=()):
    folder = os.path.dirname(project)
    tpath, opath = os.path.join(folder, "t.txt"), os.path.join(folder, "out.txt")
    with open(tpath, "w", encoding="utf-8") as f:
        f.write(template)
    if os.path.exists(opath):
        os.remove(opath)
    rc, out = run(["template-export", project, tpath, opath] + list(extra))
    text_out = open(opath, encoding="utf-8").read() if rc == 0 else None
    return rc, out.strip(), text_out


def check_command_script():
    """The control-point verbs of `vmprobe commands` on a new project: two
    points added, the first removed (the second renumbered to index 0 with
    its id kept), and the removal undone."""
    project, _ = create_project()
    folder = os.path.dirname(project)
    script = os.path.join(folder, "cp-script.txt")
    with open(script, "w") as f:
        f.write("cp-add\ncp-add\ncp-dump\ncp-remove @0\ncp-dump\nundo\ncp-dump\n")
    rc, out = run(["commands", project, script], timeout=120)
    if rc != 0:
        fail("commands with control-point verbs exits %d" % rc)
    lines = out.splitlines()
    for n, verb in ((1, "cp-add"), (2, "cp-add"), (4, "cp-remove"), (6, "undo")):
        if "%d %s r=0x00000000" % (n, verb) not in lines:
            fail("script line %d (%s) did not succeed: %r" % (n, verb, out[-400:]))
    dumps, current = [], None
    for line in lines:
        if line.endswith("cp-dump r=0x00000000"):
            current = []
            dumps.append(current)
        elif current is not None and line.startswith("point "):
            w = line.split()
            current.append((int(w[1]), int(w[3]), w[w.index("guid") + 1]))
        elif line.startswith("highlight"):
            current = None
    if len(dumps) != 3 or len(dumps[0]) != 2:
        fail("three dumps, the first with two points: %r" % (dumps,))
    first, second = dumps[0]
    if dumps[1] != [(0, second[1], second[2])]:
        fail("after the removal the second point is at index 0 with its id and guid: %r" % (dumps[1],))
    if dumps[2] != dumps[0]:
        fail("undo brings the first point back where it was: %r" % (dumps[2],))


def main():
    if not os.path.isdir(IMAGES):
        print("SKIP: no fountain-P11 images")
        sys.exit(77)
    os.makedirs(WORK, exist_ok=True)
    project, data_file = create_project()

    def put(data):
        with open(data_file, "wb") as f:
            f.write(data)

    # 1. The export data: enabled distance constraints only, names, defined
    # distances, distances from the stored positions; an untriangulated pair
    # measures 0.
    positions = [(0.0, 0.0, 0.0, 1.0), (6.0, 8.0, 0.0, 2.0), (1.0, 1.0, 1.0, 1.0), (0.0, 0.0, 0.0, 0.0)]
    names = ["Base", "", "Top", ""]
    pts = [point(names[i], 2, positions[i]) for i in range(4)]
    sets = [image_set(0, [(0, 0.1, 0.1), (1, 0.2, 0.2)]), image_set(1, [(0, 0.3, 0.3), (1, 0.4, 0.4)]),
            image_set(2, [(2, 0.1, 0.0), (3, 0.0, 0.1)]), image_set(3, [(2, 0.2, 0.0), (3, 0.0, 0.2)])]
    cons = [constraint(0, (0, 1, -1, -1), 4.5), constraint(1, (0, 1, 2, -1), 30.0),
            constraint(0x100000, (0, 2, -1, -1), 1.0, flags=1), constraint(0, (1, 3, -1, -1), 2.0, name="far")]
    put(block(6, pts, sets, cons))
    template = ("$ExportDistanceConstraints([$(constraintName)|$(pointA)|$(pointB)|$(Enable)|"
                "$(InCurrentComponent)|$(definedDistance:.3f)|$(calculatedDistance:.3f)])"
                "$DistanceConstraintError(99,<$(constraintError)>)$DistanceConstraintError(3,<$(constraintError)>)")
    rc, out, got = export(project, template)
    if rc != 0 or out != "result 0x00000000":
        fail("template-export: rc %d %r" % (rc, out))
    def euclid(a, b):
        pa = [a[k] / a[3] for k in range(3)]
        pb = [b[k] / b[3] for k in range(3)]
        return math.sqrt(sum((pa[k] - pb[k]) ** 2 for k in range(3)))
    expected = ("[distance 0|Base|point 1|true|false|4.500|%.3f]" % euclid(positions[0], positions[1]) +
                "[far|point 1|point 3|true|false|2.000|0.000]" + "<Invalid constraint index.><>")
    if got != expected:
        fail("template output\n  %r\nexpected\n  %r" % (got, expected))

    # 2. Versions 2, 4 and 5 load; a bad list capacity or end point fails the
    # open unless bad control points are allowed.
    for version in (2, 4, 5):
        pts_v = [point("a", 1, (0, 0, 0, 1), version=version), point("b", 1, (1, 0, 0, 1), version=version)]
        sets_v = [image_set(0, [(0, 0.1, 0.1), (1, 0.2, 0.2)], version=version)]
        put(block(version, pts_v, sets_v, [constraint(0, (0, 1, -1, -1), 1.0)]))
        rc, out, got = export(project, "$ExportDistanceConstraints($(pointA)-$(pointB))")
        if rc != 0 or got != "a-b":
            fail("version %d block: rc %d %r %r" % (version, rc, out, got))
    over = block(6, [point("a", 1, (0, 0, 0, 1))], [image_set(0, [(0, 0.1, 0.1)]), image_set(1, [(0, 0.2, 0.2)])], [])
    bad_end = block(6, [point("a", 0, (0, 0, 0, 1)), point("b", 0, (0, 0, 0, 1))], [],
                    [constraint(0, (0, 99, -1, -1), 1.0)])
    for what, data in (("over-full list", over), ("end point 99", bad_end)):
        put(data)
        rc, out, _ = export(project, "x")
        if rc != 1 or out != "open 0x80004005":
            fail("%s: rc %d %r, expected open 0x80004005" % (what, rc, out))
        rc, out, _ = export(project, "x", ["--set", "appEnableBadCps=true"])
        if rc != 0:
            fail("%s with appEnableBadCps: rc %d %r" % (what, rc, out))

    # 3. Bad input never crashes or hangs; counts claiming more than the
    # block holds fail at once, a list capacity past one page as unexpected.
    good = block(6, pts, sets, cons)
    for what, header, code in (("points", (6, 1 << 31, 0, 0), "0x80070057"), ("sets", (6, 0, 1 << 31, 0), "0x80070057"),
                               ("constraints", (6, 0, 0, 1 << 31), "0x80070057")):
        put(struct.pack("<5I", TAG, *header) + bytes(64))
        rc, out, _ = export(project, "x")
        if rc != 1 or out != "open " + code:
            fail("%s count 2^31: rc %d %r" % (what, rc, out))
    put(struct.pack("<5I", TAG, 6, 1, 0, 0) + struct.pack("<I", 1 << 31) + bytes(400))
    rc, out, _ = export(project, "x")
    if rc != 1 or out != "open 0x80070057":
        fail("text of 2^31 units: rc %d %r" % (rc, out))
    put(block(6, [point("a", 5000, (0, 0, 0, 1))], [], []))
    rc, out, _ = export(project, "x")
    if rc != 1 or out != "open 0x8000FFFF":
        fail("list capacity 5000: rc %d %r" % (rc, out))
    rng = random.Random(124)
    damaged = [good[:n] for n in (4, 19, 21, 100, len(good) - 1)]
    for _ in range(12):
        b = bytearray(good)
        for _ in range(3):
            b[rng.randrange(20, len(b))] ^= 1 << rng.randrange(8)
        damaged.append(bytes(b))
    for _ in range(4):
        damaged.append(struct.pack("<I", TAG) + bytes(rng.randrange(256) for _ in range(rng.randrange(4, 300))))
    for data in damaged:
        put(data)
        rc, out, _ = export(project, "x")
        if rc not in (0, 1) or (rc == 1 and not re.fullmatch(r"open 0x8[0-9A-F]{7}", out)):
            fail("damaged block: rc %d %r" % (rc, out))

    # 4. The project saved again keeps a version-6 block whose list counts
    # match its measurements.
    put(good)
    rc, out = run(["project-file", "resave", project])
    if rc != 0:
        fail("resave: %s" % out)
    with open(data_file, "rb") as f:
        saved_pts, saved_sets, saved_cons = parse(f.read())
    if [(p[0], p[1]) for p in saved_pts] != [(names[i], 2) for i in range(4)]:
        fail("saved points %r" % (saved_pts,))
    if [c[2] for c in saved_cons] != [(0, 1, -1, -1), (0, 1, 2, -1), (0, 2, -1, -1), (1, 3, -1, -1)]:
        fail("saved end points %r" % ([c[2] for c in saved_cons],))
    if [c[4] for c in saved_cons] != [0, 0, 1, 0] or saved_cons[3][1] != "far":
        fail("saved flags or names %r" % (saved_cons,))
    per_point = [0] * 4
    for input_id, defined, suggested in saved_sets:
        for m in defined:
            per_point[m[5]] += 1
    if per_point != [p[1] for p in saved_pts]:
        fail("list counts %r do not match the measurements %r" % ([p[1] for p in saved_pts], per_point))
    check_command_script()
    print("control points: 1 export, 3 versions, 2 bad-point cases, %d damaged blocks, saved block ok" % len(damaged))


if __name__ == "__main__":
    main()
