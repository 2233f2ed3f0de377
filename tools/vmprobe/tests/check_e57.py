#!/usr/bin/env python3
"""`e57-info`, `e57-points` and `e57-sampling` against E57 files written by a
writer of this script's own: the ASTM E57 layout (48-byte header, 1024-byte
pages closed by the CRC-32C of their data, most significant byte first;
compressed-vector sections of data packets whose bytestreams are cut at byte
boundaries so that values straddle packets, an empty packet between two data
packets; the XML section last). The three scans look into a box room:

  scan 0  300 x 300 Cartesian ScaledInteger (1 mm), 2-bit invalid state with
          5 % invalid records, 12-bit intensity with limits, 8-bit colours, a
          pose of 30 degrees yaw, the name "Scan é" in CDATA;
  scan 1  200 x 100 spherical single-precision floats, every second record
          invalid;
  scan 2  60 x 40 spherical doubles (precision="double"), 16-bit colours with
          limits 0..65535.

Damaged files (a flipped byte, checksums stored low byte first, page sizes 0,
3 and 2^40, a record count of 10^18, a buffer beyond its packet, 6000 nested
elements, truncated and random files) must make the probe exit 1 under
`timeout 10`, never crash; 200,000 empty elements in one parent still read.

With the program given, `Veldmark -importLaserScan room.e57 cfg.xml -quit`
converts the three scans into face files whose points, read with the face
file reader of `scan_check_support`, lie on the room's walls within 2 mm.

    check_e57.py VMPROBE WORKDIR [VELDMARK]
"""
import math
import os
import random
import shutil
import struct
import subprocess
import sys

import numpy as np

from scan_check_support import face_world_points, read_face_file, wall_distance

PAGE = 1024
DATA = PAGE - 4

# ------------------------------------------------------------------ CRC-32C
_TABLE = []
for _i in range(256):
    _c = _i
    for _ in range(8):
        _c = (_c >> 1) ^ 0x82F63B78 if _c & 1 else _c >> 1
    _TABLE.append(_c)


def crc32c(data):
    c = 0xFFFFFFFF
    for b in data:
        c = _TABLE[(c ^ b) & 0xFF] ^ (c >> 8)
    return c ^ 0xFFFFFFFF


assert crc32c(b"123456789") == 0xE3069283


def physical(logical):
    return logical // DATA * PAGE + logical % DATA


def pack_bits(values, bits):
    """Unsigned values of `bits` bits as one little-endian bit stream."""
    v = np.asarray(values, dtype=np.uint64)
    shifts = np.arange(bits, dtype=np.uint64)
    b = ((v[:, None] >> shifts[None, :]) & np.uint64(1)).astype(np.uint8).reshape(-1)
    return np.packbits(b, bitorder="little").tobytes()


class Writer:
    def __init__(self):
        self.logical = bytearray(48)

    def align(self):
        while len(self.logical) % 4:
            self.logical.append(0)

    def compressed_vector(self, streams, packets, empty_after=(0,), damage_first_length=False):
        """`streams`: the whole bytestream of every field; each is cut into
        `packets` pieces at byte boundaries."""
        self.align()
        section = len(self.logical)
        self.logical += bytes(32)
        data = len(self.logical)
        for k in range(packets):
            pieces = [s[len(s) * k // packets:len(s) * (k + 1) // packets] for s in streams]
            length = 6 + 2 * len(pieces) + sum(len(p) for p in pieces)
            padded = (length + 3) & ~3
            assert padded <= 65536
            head = struct.pack("<BBHH", 1, 0, padded - 1, len(pieces))
            lengths = [len(p) for p in pieces]
            if damage_first_length and k == 0:
                lengths[0] = 0xFFF0
            packet = head + b"".join(struct.pack("<H", n) for n in lengths) + b"".join(pieces)
            self.logical += packet + bytes(padded - len(packet))
            if k in empty_after:
                self.logical += struct.pack("<BBH", 2, 0, 15) + bytes(12)
        struct.pack_into("<BxxxxxxxQQQ", self.logical, section, 1, len(self.logical) - section, physical(data), 0)
        return physical(section)

    def finish(self, xml, page_size=PAGE, crc_low_first=False):
        logical = bytearray(self.logical)
        xml_at = len(logical)
        logical += xml
        pages = (len(logical) + DATA - 1) // DATA
        struct.pack_into("<8sIIQQQQ", logical, 0, b"ASTM-E57", 1, 0, pages * PAGE, physical(xml_at), len(xml),
                         page_size)
        out = bytearray()
        for k in range(pages):
            page = bytes(logical[k * DATA:(k + 1) * DATA]).ljust(DATA, b"\0")
            out += page + struct.pack("<I" if crc_low_first else ">I", crc32c(page))
        return bytes(out)


# ------------------------------------------------------------------ the room
ROOM_MIN = np.array([-4.0, -3.0, -1.5])
ROOM_MAX = np.array([4.0, 3.0, 2.0])


def yaw(deg):
    a = math.radians(deg)
    return (math.cos(a / 2), 0.0, 0.0, math.sin(a / 2))  # w, x, y, z


def rotation(q):
    w, x, y, z = q
    return np.array([[1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * w * z, 2 * x * z + 2 * w * y],
                     [2 * x * y + 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * w * x],
                     [2 * x * z - 2 * w * y, 2 * y * z + 2 * w * x, 1 - 2 * x * x - 2 * y * y]])


def room_range(origin, direction):
    """Distance from `origin` inside the room to its walls along `direction`."""
    best = np.full(direction.shape[0], np.inf)
    for axis in range(3):
        d = direction[:, axis]
        with np.errstate(divide="ignore", invalid="ignore"):
            t_hi = (ROOM_MAX[axis] - origin[axis]) / d
            t_lo = (ROOM_MIN[axis] - origin[axis]) / d
        t = np.where(d > 0, t_hi, np.where(d < 0, t_lo, np.inf))
        best = np.minimum(best, t)
    return best


def grid(columns, rows, az0, el0, step_deg):
    c, r = np.meshgrid(np.arange(columns), np.arange(rows), indexing="ij")  # column by column
    az = az0 + c.reshape(-1) * math.radians(step_deg)
    el = el0 + r.reshape(-1) * math.radians(step_deg)
    return az, el


def scan_directions(az, el):
    return np.stack([np.cos(el) * np.cos(az), np.cos(el) * np.sin(az), np.sin(el)], axis=1)


def make_scan(columns, rows, az0, el0, step, quaternion, translation):
    az, el = grid(columns, rows, az0, el0, step)
    local = scan_directions(az, el)
    world = local @ rotation(quaternion).T
    rng = room_range(np.array(translation), world)
    return az, el, rng, local * rng[:, None]


def scaled_field(name, lo, hi, scale):
    return '<%s type="ScaledInteger" minimum="%d" maximum="%d" scale="%s"/>' % (name, lo, hi, repr(scale))


def integer_field(name, lo, hi):
    return '<%s type="Integer" minimum="%d" maximum="%d"/>' % (name, lo, hi)


def float_field(name, precision):
    return '<%s type="Float" precision="%s"/>' % (name, precision)


def pose_xml(q, t):
    w, x, y, z = q
    return ('<pose type="Structure"><rotation type="Structure"><w type="Float">%r</w><x type="Float">%r</x>'
            '<y type="Float">%r</y><z type="Float">%r</z></rotation><translation type="Structure">'
            '<x type="Float">%r</x><y type="Float">%r</y><z type="Float">%r</z></translation></pose>'
            % (w, x, y, z, t[0], t[1], t[2]))


def limits_xml(kind, names, lo, hi):
    body = "".join('<%s type="Integer">%d</%s>' % (n, v, n) for n, v in zip(names, [lo, hi] * (len(names) // 2)))
    return '<%s type="Structure">%s</%s>' % (kind, body, kind)


def build(record_count_override=None, damage_length=False, extra_xml="", nested=0):
    random.seed(131)
    w = Writer()
    expected = []
    scans_xml = []

    # scan 0: Cartesian ScaledInteger, invalid state, intensity, 8-bit colours, 30 degree yaw
    q0, t0 = yaw(30), (0.5, -0.25, 0.1)
    az, el, rng, xyz = make_scan(300, 300, math.radians(-60), math.radians(-40), 0.3, q0, t0)
    n0 = len(az)
    raw = np.rint(xyz * 1000).astype(np.int64)
    state = np.array([2 if random.random() < 0.05 else 0 for _ in range(n0)])
    intensity = np.array([random.randrange(4096) for _ in range(n0)])
    colours = [np.array([random.randrange(256) for _ in range(n0)]) for _ in range(3)]
    streams = [pack_bits(raw[:, i] + 10000, 15) for i in range(3)]
    streams += [pack_bits(state, 2), pack_bits(intensity, 12)] + [pack_bits(c, 8) for c in colours]
    at0 = w.compressed_vector(streams, 30, damage_first_length=damage_length)
    proto = "".join(scaled_field(n, -10000, 10000, 0.001) for n in ("cartesianX", "cartesianY", "cartesianZ"))
    proto += integer_field("cartesianInvalidState", 0, 2) + integer_field("intensity", 0, 4095)
    proto += "".join(integer_field(n, 0, 255) for n in ("colorRed", "colorGreen", "colorBlue"))
    count0 = record_count_override if record_count_override is not None else n0
    scans_xml.append(
        '<vectorChild type="Structure"><guid type="String"><![CDATA[{scan-0}]]></guid>'
        '<name type="String"><![CDATA[Scan \u00e9]]></name>' + pose_xml(q0, t0) +
        limits_xml("intensityLimits", ["intensityMinimum", "intensityMaximum"], 0, 4095) +
        limits_xml("colorLimits", ["colorRedMinimum", "colorRedMaximum", "colorGreenMinimum", "colorGreenMaximum",
                                   "colorBlueMinimum", "colorBlueMaximum"], 0, 255) +
        '<points type="CompressedVector" fileOffset="%d" recordCount="%d"><prototype type="Structure">%s'
        '</prototype><codecs type="Vector"/></points></vectorChild>' % (at0, count0, proto))
    keep = state == 0
    expected.append({
        "guid": "{scan-0}", "name": "Scan \u00e9", "records": n0, "pose": (q0, t0), "kind": "cartesian-state",
        "intensity": "yes", "colour": "yes",
        "xyz": (raw * 0.001)[keep],
        "rgb": np.stack(colours, axis=1)[keep], "rgb16": False,
        "i": np.rint(intensity[keep] * 255 / 4095)})

    # scan 1: spherical single floats, every second record invalid
    q1, t1 = (1.0, 0.0, 0.0, 0.0), (-1.0, 0.5, 0.0)
    az, el, rng, xyz = make_scan(200, 100, math.radians(100), math.radians(-20), 0.25, q1, t1)
    n1 = len(az)
    inv = np.arange(n1) % 2
    f32 = lambda a: np.asarray(a, dtype="<f4").tobytes()
    at1 = w.compressed_vector([f32(rng), f32(az), f32(el), pack_bits(inv, 1)], 8)
    proto = "".join(float_field(n, "single") for n in ("sphericalRange", "sphericalAzimuth", "sphericalElevation"))
    proto += integer_field("sphericalInvalidState", 0, 1)
    scans_xml.append(
        '<vectorChild type="Structure"><guid type="String"><![CDATA[{scan-1}]]></guid>' + pose_xml(q1, t1) +
        '<points type="CompressedVector" fileOffset="%d" recordCount="%d"><prototype type="Structure">%s'
        '</prototype><codecs type="Vector"/></points></vectorChild>' % (at1, n1, proto))
    keep = inv == 0
    r32, a32, e32 = (np.asarray(v, dtype=np.float32).astype(np.float64) for v in (rng, az, el))
    expected.append({
        "guid": "{scan-1}", "name": "", "records": n1, "pose": (q1, t1), "kind": "spherical-state",
        "intensity": "no", "colour": "no",
        "xyz": np.stack([r32 * np.cos(e32) * np.cos(a32), r32 * np.cos(e32) * np.sin(a32), r32 * np.sin(e32)],
                        axis=1)[keep],
        "rgb": np.zeros((int(keep.sum()), 3)), "rgb16": False, "i": np.full(int(keep.sum()), 255)})

    # scan 2: spherical doubles, 16-bit colours with limits
    q2, t2 = yaw(-45), (0.0, 1.0, -0.5)
    az, el, rng, xyz = make_scan(60, 40, math.radians(10), math.radians(-3), 0.2, q2, t2)
    n2 = len(az)
    colours = [np.array([random.randrange(65536) for _ in range(n2)]) for _ in range(3)]
    f64 = lambda a: np.asarray(a, dtype="<f8").tobytes()
    at2 = w.compressed_vector([f64(rng), f64(az), f64(el)] + [pack_bits(c, 16) for c in colours], 3)
    proto = "".join(float_field(n, "double") for n in ("sphericalRange", "sphericalAzimuth", "sphericalElevation"))
    proto += "".join(integer_field(n, 0, 65535) for n in ("colorRed", "colorGreen", "colorBlue"))
    scans_xml.append(
        '<vectorChild type="Structure"><guid type="String"><![CDATA[{scan-2}]]></guid>'
        '<name type="String">third &amp; l\u00e4st</name>' + pose_xml(q2, t2) +
        limits_xml("colorLimits", ["colorRedMinimum", "colorRedMaximum", "colorGreenMinimum", "colorGreenMaximum",
                                   "colorBlueMinimum", "colorBlueMaximum"], 0, 65535) +
        '<points type="CompressedVector" fileOffset="%d" recordCount="%d"><prototype type="Structure">%s'
        '</prototype><codecs type="Vector"/></points></vectorChild>' % (at2, n2, proto))
    rgb = np.stack(colours, axis=1)
    expected.append({
        "guid": "{scan-2}", "name": "third & l\u00e4st", "records": n2, "pose": (q2, t2), "kind": "spherical",
        "intensity": "no", "colour": "yes", "xyz": xyz, "rgb": np.rint(rgb * 255 / 65535), "rgb16": True,
        "i": None})

    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<e57Root type="Structure" '
           'xmlns="http://www.astm.org/COMMIT/E57/2010-e57-v1.0">\n'
           '<formatName type="String"><![CDATA[ASTM E57 3D Imaging Data File]]></formatName>\n'
           '<guid type="String"><![CDATA[{room-file}]]></guid>\n'
           '<data3D type="Vector" allowHeterogeneousChildren="1">\n' + "\n".join(scans_xml) +
           '\n</data3D>\n<images2D type="Vector" allowHeterogeneousChildren="1"/>\n' + extra_xml +
           "<n>" * nested + "</n>" * nested + "</e57Root>\n")
    return w, xml.encode("utf-8"), expected


# ------------------------------------------------------------------ probe runs
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)


def probe(vmprobe, *args):
    p = subprocess.run(["timeout", "10", vmprobe] + list(args), capture_output=True)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def check_info(vmprobe, path, expected):
    rc, out, err = probe(vmprobe, "e57-info", path)
    check(rc == 0, "e57-info exit %d: %s" % (rc, err))
    lines = out.splitlines()
    check(lines[:2] == ["format ASTM E57 3D Imaging Data File", "scans 3 images 0"], "summary lines %r" % lines[:2])
    for i, e in enumerate(expected):
        line = lines[2 + i] if len(lines) > 2 + i else ""
        head = "scan %d guid %s name %s records %d pose " % (i, e["guid"], e["name"],
                                                             e["records"])
        check(line.startswith(head), "scan line %d: %r does not start with %r" % (i, line, head))
        rest = line[len(head):].split()
        q, t = e["pose"]
        values = [float(v) for v in rest[:7]]
        want = [q[0], q[1], q[2], q[3], t[0], t[1], t[2]]
        check(all(abs(a - b) <= 1e-12 for a, b in zip(values, want)), "pose of scan %d: %r" % (i, values))
        check(rest[7:] == ["points", e["kind"], "intensity", e["intensity"], "colour", e["colour"]],
              "kinds of scan %d: %r" % (i, rest[7:]))


def check_points(vmprobe, path, index, e):
    rc, out, err = probe(vmprobe, "e57-points", path, str(index))
    check(rc == 0, "e57-points %d exit %d: %s" % (index, rc, err))
    rows = [l.split() for l in out.splitlines()]
    pts = np.array([[float(v) for v in r[1:]] for r in rows if r and r[0] == "point"])
    count = [int(r[1]) for r in rows if r and r[0] == "count"]
    n = len(e["xyz"])
    check(count == [n] and len(pts) == n, "scan %d: %d points, count %r, expected %d" % (index, len(pts), count, n))
    if len(pts) != n:
        return
    err_xyz = np.abs(pts[:, :3] - e["xyz"]).max()
    check(err_xyz <= 1e-4, "scan %d: coordinates off by %g" % (index, err_xyz))
    rgb = pts[:, 3:6]
    if e["rgb16"]:
        check(np.abs(rgb - e["rgb"]).max() <= 1, "scan %d: 16-bit colours off by %g" % (index, np.abs(rgb - e["rgb"]).max()))
    else:
        check(np.array_equal(rgb, e["rgb"]), "scan %d: colours differ" % index)
    if e["i"] is not None:
        check(np.abs(pts[:, 6] - e["i"]).max() <= 1, "scan %d: intensities off by %g" % (index, np.abs(pts[:, 6] - e["i"]).max()))
    else:
        mean = np.floor(rgb.sum(axis=1) / 3 + 0.5)
        check(np.abs(pts[:, 6] - mean).max() <= 1, "scan %d: colour-mean intensities differ" % index)


def expect_refused(vmprobe, path, what, info_too=True):
    for cmd in (["e57-points", path, "0"], ["e57-info", path]) if info_too else (["e57-points", path, "0"],):
        rc, _, err = probe(vmprobe, *cmd)
        check(rc == 1, "%s: %s exit %d (%s)" % (what, cmd[0], rc, err.strip()[-200:]))


def check_import(veldmark, work, data):
    """The program's import of the room file: exit 0, face files of every
    scan, every point on a wall."""
    folder = os.path.join(work, "import")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    source = os.path.join(folder, "room.e57")
    with open(source, "wb") as f:
        f.write(data)
    config = os.path.join(folder, "cfg.xml")
    with open(config, "w") as f:
        f.write('<?xml version="1.0"?>\n<Configuration>\n<entry key="lasOutputPathType" value="0"/>\n'
                '<entry key="lasNoiseProfile" value="0"/>\n</Configuration>\n')
    p = subprocess.run(["timeout", "60", veldmark, "-importLaserScan", source, config, "-quit"], capture_output=True,
                       cwd=folder)
    check(p.returncode == 0, "import: exit %d %s" % (p.returncode, p.stderr.decode("utf-8", "replace")[-300:]))
    names = sorted(n for n in os.listdir(folder) if n.endswith(".lsp"))
    scans = sorted(set(int(n[len("room_"):-len(".lsp")]) // 6 for n in names if n[len("room_"):-len(".lsp")].isdigit()))
    check(scans == [0, 1, 2], "import: faces of scans %r (%r)" % (scans, names))
    for name in names:
        face, problems = read_face_file(os.path.join(folder, name))
        check(not problems, "%s: %s" % (name, "; ".join(problems)))
        if face is None or not face["cells"]:
            continue
        world = face_world_points(face)
        inside = np.all((world >= ROOM_MIN - 0.002) & (world <= ROOM_MAX + 0.002), axis=1)
        far = wall_distance(world, ROOM_MIN, ROOM_MAX)
        check(inside.all() and (far <= 0.002).all(),
              "%s: %d of %d points off the walls (worst %.4f m)" % (name, int((far > 0.002).sum() + (~inside).sum()),
                                                                   len(world), far.max()))


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 2
    vmprobe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    room = os.path.join(work, "room.e57")
    w, xml, expected = build()
    data = w.finish(xml)
    with open(room, "wb") as f:
        f.write(data)

    check_info(vmprobe, room, expected)
    for i, e in enumerate(expected):
        check_points(vmprobe, room, i, e)
    rc, out, err = probe(vmprobe, "e57-sampling", room, "2")
    check(rc == 0 and out.split()[:4] == ["rows", "40", "columns", "60"], "sampling of scan 2: %r %s" % (out, err))
    if len(sys.argv) == 4:
        check_import(os.path.abspath(sys.argv[3]), os.path.abspath(work), data)
    else:
        print("note: no program given: the import of the room file is not checked")

    def write(name, blob):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(blob)
        return path

    # A flipped byte in a page of point data: the points fail, the description reads.
    flipped = bytearray(data)
    flipped[PAGE * 5 + 100] ^= 0x10
    path = write("flipped.e57", flipped)
    expect_refused(vmprobe, path, "flipped data byte", info_too=False)
    rc, _, _ = probe(vmprobe, "e57-info", path)
    check(rc == 0, "flipped data byte: e57-info exit %d" % rc)

    expect_refused(vmprobe, write("crc-low.e57", w.finish(xml, crc_low_first=True)), "checksums low byte first")
    for p in (0, 3, 1 << 40):
        expect_refused(vmprobe, write("page-%d.e57" % p, w.finish(xml, page_size=p)), "page size %d" % p)
    w2, xml2, _ = build(record_count_override=10 ** 18)
    path = write("records.e57", w2.finish(xml2))
    expect_refused(vmprobe, path, "record count 10^18", info_too=False)
    w3, xml3, _ = build(damage_length=True)
    expect_refused(vmprobe, write("length.e57", w3.finish(xml3)), "buffer beyond its packet", info_too=False)
    w4, xml4, _ = build(nested=6000)
    expect_refused(vmprobe, write("nested.e57", w4.finish(xml4)), "6000 nested elements")
    expect_refused(vmprobe, write("truncated.e57", data[:len(data) // 2]), "truncated file")
    expect_refused(vmprobe, write("truncated-page.e57", data[:len(data) - 100]), "truncated last page")
    rnd = random.Random(57)
    for k in range(6):
        blob = bytes(rnd.randrange(256) for _ in range(rnd.randrange(10, 5000)))
        if k % 2:
            blob = b"ASTM-E57" + blob
        expect_refused(vmprobe, write("random-%d.e57" % k, blob), "random file %d" % k)
    # Random damage anywhere: never a crash or a hang.
    for k in range(12):
        damaged = bytearray(data)
        for _ in range(rnd.randrange(1, 8)):
            damaged[rnd.randrange(len(damaged))] = rnd.randrange(256)
        path = write("damaged-%d.e57" % k, damaged)
        for cmd in (["e57-info", path], ["e57-points", path, str(k % 3)], ["e57-sampling", path, str(k % 3)]):
            rc, _, err = probe(vmprobe, *cmd)
            check(rc in (0, 1), "damaged file %d: %s exit %d %s" % (k, cmd[0], rc, err[-200:]))

    w5, xml5, expected5 = build(extra_xml="<extra>" + "<e/>" * 200000 + "</extra>\n")
    path = write("wide.e57", w5.finish(xml5))
    check_info(vmprobe, path, expected5)

    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("e57 check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
