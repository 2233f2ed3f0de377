#!/usr/bin/env python3
"""Outside check of the control-point store's stored block, of
`vmprobe template-export` and of the control-point verbs of `vmprobe
commands` (selection, highlight, removal groups, undo and redo, the saved
block, ids renumbered on reopening, a changed store saved again), with a
'PCBM' writer and reader of its own.

Usage: check_control_points.py VMPROBE WORK DATA

A project from `vmprobe project-file create` gets blocks written here in
place of its "controlpoints" data file; the probe opens it, expands a
distance-constraint template and prints `result 0x%08X` (or `open 0x%08X`
and exit 1 when the project does not open); its log is Veldmark.log in the
check's own temporary folder. Exit 77 when the images of DATA are missing.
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
    temp = os.path.join(WORK, "tmp")
    os.makedirs(temp, exist_ok=True)
    env = dict(os.environ, VELDMARK_TEMP_DIR=temp, TMPDIR=temp)
    try:
        r = subprocess.run([PROBE] + args, capture_output=True, text=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        fail("vmprobe %s hangs" % " ".join(args[:1]))
    if r.returncode < 0:
        fail("vmprobe %s crashed (signal %d)" % (args[0], -r.returncode))
    return r.returncode, r.stdout


def read_log():
    path = os.path.join(WORK, "tmp", "Veldmark.log")
    return open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""


def data_file_of(project):
    with open(project, encoding="utf-8") as f:
        m = re.search(r'<controlpoints fileName="([^"]+)"', f.read())
    if not m:
        fail("%s names no controlpoints data file" % project)
    return os.path.join(os.path.dirname(project), m.group(1).replace("\\", "/"))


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

# ---------------------------------------------------------------------------
# The selection side of the commands, the saved block and the reopened store.

def parse_dumps(out):
    """The dumps of a `commands` run: one dict per cp-dump line, and the
    events printed after each numbered line."""
    dumps, events, current, last = [], {}, None, None
    for line in out.splitlines():
        m = re.match(r"(\d+) (\S+) r=(0x[0-9A-F]{8})$", line)
        if m:
            last = int(m.group(1))
            events[last] = (m.group(2), m.group(3), [])
            current = None
            if m.group(2) == "cp-dump":
                current = {"marks": None, "points": [], "constraints": [], "images": [], "selection": [],
                           "highlight": None}
                dumps.append(current)
            continue
        if line.startswith("event ") and last is not None:
            events[last][2].append(int(line.split()[1], 16))
            continue
        if current is None:
            continue
        w = line.split(" ")
        if line.startswith("modified "):
            current["marks"] = (int(w[1]), int(w[3]))
        elif line.startswith("point "):
            current["points"].append({"index": int(w[1]), "id": int(w[3]), "guid": w[w.index("guid") + 1],
                                      "enabled": int(w[w.index("enabled") + 1]),
                                      "defined": w[w.index("defined") + 1], "suggested": w[w.index("suggested") + 1]})
        elif line.startswith("constraint "):
            current["constraints"].append({"id": int(w[3]), "kind": int(w[5], 16),
                                           "ends": tuple(int(v) for v in w[7:11]),
                                           "values": (float(w[12]), float(w[13])), "flags": int(w[15], 16)})
        elif line.startswith("image "):
            current["images"].append((int(w[1]), w[3], w[5]))
        elif line.startswith("selection "):
            current["selection"].append((w[1], tuple(sorted(w[2:]))))
        elif line.startswith("highlight"):
            current["highlight"] = line
            current = None
    return dumps, events


def image_records(field):
    """POINT_INDEX:ID:X:Y,... of an image line as tuples."""
    out = []
    for item in filter(None, field.split(",")):
        p, i, x, y = item.split(":")
        out.append((int(p), int(i), float(x), float(y)))
    return out


def check_selection_script():
    """Three points measured in images 0-4, a distance, an angle and a
    duplicate; point 1 removed with itself, one of its measurements and the
    distance selected, undone and redone; then saved, the saved block read
    here, the project reopened (ids renumbered in file order), changed and
    saved again."""
    project, _ = create_project()
    folder = os.path.dirname(project)
    out_project = os.path.join(folder, "out.vmproj")
    lines = ["cp-dump", "cp-add", "undo", "cp-dump", "redo", "cp-add", "cp-add",
             "store-measure 0 1 0.2 0.1", "store-measure 0 0 0.1 0.1", "store-measure 1 1 0.1 0.2",
             "store-measure 1 2 0.1 0.3 suggested", "store-measure 1 3 0.3 0.3", "store-measure 2 3 0.2 0.4",
             "store-measure 2 4 0.2 0.5 suggested",
             "constraint-add 0 0 1 5.5", "constraint-add 1 0 1 2 45", "constraint-add 0 1 0 5.5",
             "select cp @1 @0 measurement 3:@1 constraint @0", "highlight cp @1", "cp-dump",
             "cp-remove @1", "cp-dump", "undo", "cp-dump", "redo", "cp-dump", "undo", "cp-dump"]
    script = os.path.join(folder, "selection-script.txt")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    rc, out = run(["commands", project, script, "--out", out_project], timeout=120)
    if rc != 0:
        fail("selection script exits %d: %r" % (rc, out[-400:]))
    dumps, events = parse_dumps(out)
    for n, line in enumerate(lines, 1):
        verb, result, _ = events.get(n, (None, None, None))
        expected = "0x80004005" if line == "constraint-add 0 1 0 5.5" else "0x00000000"
        if verb != line.split()[0] or result != expected:
            fail("script line %d (%s): %r, expected %s" % (n, line, events.get(n), expected))
    if events[lines.index("constraint-add 0 1 0 5.5") + 1][2]:
        fail("the refused duplicate broadcast %r" % (events[lines.index("constraint-add 0 1 0 5.5") + 1][2],))
    if len(dumps) != 7:
        fail("seven dumps expected, got %d" % len(dumps))
    start, after_undo, selected, removed, restored, redone, final = dumps
    # Undo of an added point puts both marks back and empties the selection.
    if start["marks"] != (0, 0) or after_undo["marks"] != (0, 0) or after_undo["points"] or after_undo["selection"]:
        fail("marks and state after undoing an added point: %r then %r" % (start, after_undo))
    pts = selected["points"]
    if [p["index"] for p in pts] != [0, 1, 2] or len({p["id"] for p in pts}) != 3:
        fail("three points with distinct ids: %r" % (pts,))
    ids = [p["id"] for p in pts]
    cons = selected["constraints"]
    if [(c["kind"], c["ends"]) for c in cons] != [(0, (0, 1, -1, -1)), (1, (0, 1, 2, -1))]:
        fail("a distance 0-1 and an angle 0-1-2: %r" % (cons,))
    if cons[0]["values"] != (5.5, 0.0) or cons[1]["values"] != (45.0, 0.0):
        fail("constraint values %r" % (cons,))
    # Image 1 was measured first.
    if [i[0] for i in selected["images"]] != [1, 0, 2, 3, 4]:
        fail("image sets in set order 1, 0, 2, 3, 4: %r" % (selected["images"],))
    suggested_count = sum(len(image_records(i[2])) for i in selected["images"])
    if suggested_count != 2 or sum(len(image_records(i[1])) for i in selected["images"]) != 5:
        fail("five defined and two suggested measurements: %r" % (selected["images"],))
    expected_selection = [("cp", tuple(sorted([str(ids[0]), str(ids[1])]))), ("measurement", ("3:%d" % ids[1],)),
                          ("constraint", (str(cons[0]["id"]),))]
    if selected["selection"] != expected_selection or selected["highlight"] != "highlight cp %d" % ids[1]:
        fail("selection %r highlight %r" % (selected["selection"], selected["highlight"]))

    # The removal: the selection first, both constraints, then the point.
    removal = events[lines.index("cp-remove @1") + 1][2]
    cp_events = [e for e in removal if e in (0x5802, 0x5812)]
    if cp_events != [0x5812, 0x5812, 0x5802] or removal.index(0x5026) > removal.index(0x5812):
        fail("removal events %s" % [hex(e) for e in removal])
    if [(p["index"], p["id"], p["guid"]) for p in removed["points"]] != [(0, ids[0], pts[0]["guid"]),
                                                                          (1, ids[2], pts[2]["guid"])]:
        fail("after the removal point %d is at index 1: %r" % (ids[2], removed["points"]))
    if removed["constraints"] or removed["highlight"] != "highlight none":
        fail("after the removal: constraints %r, %s" % (removed["constraints"], removed["highlight"]))
    if removed["selection"] != [("cp", (str(ids[0]),))]:
        fail("the pruned selection keeps point %d only: %r" % (ids[0], removed["selection"]))
    for image, defined, suggested in removed["images"]:
        for p, _, _, _ in image_records(defined) + image_records(suggested):
            if p not in (0, 1):
                fail("image %d names point index %d after the removal" % (image, p))
    if [r[3] for i in removed["images"] if i[0] == 3 for r in image_records(i[1])] != [0.4]:
        fail("image 3 keeps only the third point's measurement: %r" % (removed["images"],))

    # Undo: same ids and guids at the old indices, the measurements with their
    # ids, the constraints back at the end in reverse order, the selection.
    if [(p["index"], p["id"], p["guid"]) for p in restored["points"]] != [(p["index"], p["id"], p["guid"])
                                                                           for p in pts]:
        fail("undo restores the points: %r" % (restored["points"],))
    if [c["id"] for c in restored["constraints"]] != [cons[1]["id"], cons[0]["id"]]:
        fail("constraints come back last-removed first: %r" % (restored["constraints"],))
    if [(c["kind"], c["ends"]) for c in restored["constraints"]] != [(1, (0, 1, 2, -1)), (0, (0, 1, -1, -1))]:
        fail("restored end points %r" % (restored["constraints"],))
    def by_id(dump):
        return sorted(r for i in dump["images"] for field in i[1:] for r in image_records(field))
    if by_id(restored) != by_id(selected):
        fail("measurements after undo %r, before %r" % (by_id(restored), by_id(selected)))
    if restored["selection"] != expected_selection or restored["highlight"] != "highlight none":
        fail("undo restores the selection, not the highlight: %r %r" % (restored["selection"],
                                                                         restored["highlight"]))
    for key in ("points", "constraints", "images", "selection"):
        if redone[key] != removed[key]:
            fail("redo repeats the removal (%s): %r" % (key, redone[key]))
    if final["points"] != restored["points"] or final["constraints"] != restored["constraints"]:
        fail("the second undo restores the same state")

    # The saved block, read here.
    with open(data_file_of(out_project), "rb") as f:
        saved_pts, saved_sets, saved_cons = parse(f.read())
    if len(saved_pts) != 3 or [s[0] for s in saved_sets] != [1, 0, 2, 3, 4]:
        fail("saved: %d points, sets %r" % (len(saved_pts), [s[0] for s in saved_sets]))
    if [(c[0], c[2], c[3], c[4]) for c in saved_cons] != [(c["kind"], c["ends"], c["values"], c["flags"])
                                                          for c in final["constraints"]]:
        fail("saved constraints %r, dumped %r" % (saved_cons, final["constraints"]))
    defined_count, suggested_count = [0] * 3, [0] * 3
    for input_id, defined, suggested in saved_sets:
        seen = set()
        for kind, records in (("defined", defined), ("suggested", suggested)):
            for x, y, e0, e1, word, p, mid in records:
                if not 0 <= p < 3:
                    fail("saved measurement of image %d names point %d" % (input_id, p))
                if p in seen:
                    fail("point %d measured twice in image %d" % (p, input_id))
                seen.add(p)
                (defined_count if kind == "defined" else suggested_count)[p] += 1
        dumped = [i for i in final["images"] if i[0] == input_id][0]
        for field, records in ((dumped[1], defined), (dumped[2], suggested)):
            if [(r[0], round(r[2], 5), round(r[3], 5)) for r in image_records(field)] != \
                    [(r[5], round(r[0], 5), round(r[1], 5)) for r in records]:
                fail("image %d saved %r, dumped %r" % (input_id, records, field))
    if [p[1] for p in saved_pts] != defined_count or [p[2] for p in saved_pts] != suggested_count:
        fail("list counts %r / %r, measurements %r / %r" % ([p[1] for p in saved_pts], [p[2] for p in saved_pts],
                                                             defined_count, suggested_count))

    # Reopened: ids in file order (points, then each set's defined and
    # suggested measurements, then constraints); changed and saved again.
    again = os.path.join(folder, "again.vmproj")
    script = os.path.join(folder, "reopen-script.txt")
    with open(script, "w") as f:
        f.write("cp-dump\ncp-add\nconstraint-add 0 2 3 2.25 disabled\ncp-remove @0\ncp-dump\n")
    rc, out = run(["commands", out_project, script, "--out", again], timeout=120)
    if rc != 0:
        fail("reopened project: rc %d %r" % (rc, out[-400:]))
    reopened, changed = parse_dumps(out)[0]
    if [p["id"] for p in reopened["points"]] != [0, 1, 2] or reopened["marks"] != (0, 0):
        fail("reopened points %r marks %r" % (reopened["points"], reopened["marks"]))
    next_id = 3
    for image, defined, suggested in reopened["images"]:
        for field in (defined, suggested):
            got = [r[1] for r in image_records(field)]
            if got != list(range(next_id, next_id + len(got))):
                fail("image %d measurement ids %r, expected from %d on" % (image, got, next_id))
            next_id += len(got)
    if [c["id"] for c in reopened["constraints"]] != [next_id, next_id + 1]:
        fail("constraint ids %r after %d measurement ids" % (reopened["constraints"], next_id))
    if [p["guid"] for p in reopened["points"]] != [p["guid"] for p in final["points"]]:
        fail("guids change on reopening")
    dump_script = os.path.join(folder, "dump-script.txt")
    with open(dump_script, "w") as f:
        f.write("cp-dump\n")
    rc, out = run(["commands", again, dump_script], timeout=120)
    resaved = parse_dumps(out)[0]
    if rc != 0 or not resaved:
        fail("the resaved project: rc %d %r" % (rc, out[-400:]))
    resaved = resaved[0]
    if [p["guid"] for p in resaved["points"]] != [p["guid"] for p in changed["points"]] or \
            len(resaved["points"]) != 3:
        fail("the resaved store holds the changed points: %r" % (resaved["points"],))
    if [(c["kind"], c["ends"], c["flags"]) for c in resaved["constraints"]] != \
            [(c["kind"], c["ends"], c["flags"]) for c in changed["constraints"]] or \
            [(c["kind"], c["ends"][:2], c["values"][0]) for c in resaved["constraints"]] != [(0x100000, (1, 2), 2.25)]:
        fail("the resaved constraints %r, changed %r" % (resaved["constraints"], changed["constraints"]))
    return len(dumps)


def check_versions(project, data_file):
    """Version 2 points are enabled; version 5 and 6 keep their GUIDs,
    version 4 gets new ones; a flags word 0 reads as disabled."""
    folder = os.path.dirname(project)
    script = os.path.join(folder, "versions-script.txt")
    with open(script, "w") as f:
        f.write("cp-dump\n")
    guid = bytes(range(16))
    for version in (2, 4, 5, 6):
        pts_v = [point("a", 1, (0, 0, 0, 1), version=version, guid=guid)]
        if version >= 3:
            pts_v.append(point("b", 0, (0, 0, 0, 1), version=version, guid=guid))
            pts_v[1] = pts_v[1].replace(list_header(0, (0, 0, 0, 1)), list_header(0, (0, 0, 0, 1), flags=0), 1)
        with open(data_file, "wb") as f:
            f.write(block(version, pts_v, [image_set(0, [(0, 0.1, 0.1)], version=version)], []))
        rc, out = run(["commands", project, script], timeout=120)
        dumps = parse_dumps(out)[0]
        if rc != 0 or not dumps:
            fail("version %d: rc %d %r" % (version, rc, out[-300:]))
        got = dumps[0]["points"]
        written = "{%08X-%04X-%04X-%02X%02X-%s}" % (struct.unpack_from("<IHH", guid) + (guid[8], guid[9]) +
                                                   ("".join("%02X" % b for b in guid[10:]),))
        if got[0]["enabled"] != 1 or (version >= 3 and got[1]["enabled"] != 0):
            fail("version %d enabled flags %r" % (version, [p["enabled"] for p in got]))
        if (got[0]["guid"] == written) != (version >= 5):
            fail("version %d guid %s (written %s)" % (version, got[0]["guid"], written))
        # Ids restart at 0 in file order: the points, then the measurement.
        measured = [r[1] for i in dumps[0]["images"] for r in image_records(i[1])]
        if [p["id"] for p in got] != list(range(len(got))) or measured != [len(got)]:
            fail("version %d ids %r, measurement ids %r" % (version, [p["id"] for p in got], measured))
    return 4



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
        if "The scene contains invalid control points." not in read_log():
            fail("%s: the log says %r" % (what, read_log()[-300:]))
        rc, out, _ = export(project, "x", ["--set", "appEnableBadCps=true"])
        if rc != 0:
            fail("%s with appEnableBadCps: rc %d %r" % (what, rc, out))
        if "The scene contains 1 invalid control points." not in read_log():
            fail("%s with appEnableBadCps: the log says %r" % (what, read_log()[-300:]))
        # Loaded anyway: ids in file order, the bad end point unset, the
        # measurement the list had no room for still in its image.
        dump_script = os.path.join(os.path.dirname(project), "bad-dump.txt")
        with open(dump_script, "w") as f:
            f.write("cp-dump\n")
        rc, out = run(["commands", project, dump_script, "--set", "appEnableBadCps=true"], timeout=120)
        dumps = parse_dumps(out)[0]
        if rc != 0 or not dumps:
            fail("%s: commands with appEnableBadCps: rc %d %r" % (what, rc, out[-300:]))
        got = dumps[0]
        if what == "over-full list":
            if [p["id"] for p in got["points"]] != [0] or \
                    [[r[:2] for r in image_records(i[1])] for i in got["images"]] != [[(0, 1)], [(0, 2)]]:
                fail("over-full list loaded as %r" % (got,))
        elif [p["id"] for p in got["points"]] != [0, 1] or \
                [(c["id"], c["ends"], c["flags"]) for c in got["constraints"]] != [(2, (0, -1, -1, -1), 0x200)]:
            fail("end point 99 loaded as %r" % (got,))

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
    versions = check_versions(project, data_file)
    check_command_script()
    dumps = check_selection_script()
    print("control points: 1 export, 3+%d versions, 2 bad-point cases, %d damaged blocks, saved block ok, "
          "selection script of %d dumps, saved, reopened and resaved" % (versions, len(damaged), dumps))


if __name__ == "__main__":
    main()
