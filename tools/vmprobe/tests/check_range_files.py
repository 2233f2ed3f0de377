"""Outside check of `lsp-dump`, `raster-grid` and `image-source`.

Laser-scan face files and raster grids are written and read here by an
independent implementation of their byte layout (struct and zlib only), and
what vmprobe reports is compared with what was written. Damaged and crafted
files run under a 2 GB address-space limit and must be refused (non-zero
exit, or {"error"} in place of the part) without a crash or a hang.

usage: check_range_files.py VMPROBE WORK_DIR DATA_DIR
"""
import json
import os
import random
import struct
import sys
import zlib

from scan_check_support import ProbeChecks, lsp, pack

PROBE, WORK, DATA = sys.argv[1], sys.argv[2], sys.argv[3]
# A sanitizer build reserves far more address space than any limit that
# would catch a huge allocation: there the sanitizer's own allocator checks
# stand in for the limit.
SANITIZED = len(sys.argv) > 4 and sys.argv[4] != ""
CHECKS = ProbeChecks(PROBE, WORK, SANITIZED)
check, run, path, write, failures = CHECKS.check, CHECKS.run, CHECKS.path, CHECKS.write, CHECKS.failures


# --- PNG ---------------------------------------------------------------------

def png(width, height, pixels, channels=4):
    colour_type = {4: 6, 3: 2}[channels]
    raw = b"".join(b"\0" + pixels[y * width * channels:(y + 1) * width * channels] for y in range(height))

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def rgba_pattern(width, height):
    return bytes(v for y in range(height) for x in range(width)
                 for v in ((x * 13 + 1) & 255, (y * 7 + 2) & 255, (x + y) & 255, 200 + x % 50))


# --- "TBTH" point grid ---------------------------------------------------------

def point_grid(width, height, points, count=None):
    h = bytearray(240)
    h[0:8] = b"TBTH" + struct.pack("<I", 1)
    struct.pack_into("<ff", h, 8, 0.5, 0.25)
    struct.pack_into("<16f", h, 16, *[float(i) for i in range(16)])
    struct.pack_into("<3d", h, 144, 1000.25, -20.5, 3.0)
    struct.pack_into("<fIIiiff", h, 168, 4.0, width, height, 4, -1, 0.75, -2.5)
    body = struct.pack("<Q", len(points) if count is None else count)
    for p in points:
        body += struct.pack("<3f", *p)
    return bytes(h) + body


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def points_of(n, seed, old=False):
    out = []
    for i in range(n):
        attributes = struct.pack("<f", [0.5, 1.0, 0.0, 0.25][i % 4]) if old else bytes(
            [(i * 3 + seed) & 255, 255, i & 255, 7])
        out.append((i * 0.5 + seed, -float(i), 2.0 + i % 9, attributes))
    return out


def expected_block(points, version):
    raw = bytearray()
    for x, y, z, a in points:
        a = bytearray(a)
        if version <= 3:
            v = struct.unpack("<f", bytes(a))[0]
            a = bytearray([min(255, max(0, int(v * 255.0))), 255, 0, 0])
        elif version == 4:
            a[1] = 255
        raw += struct.pack("<3f", x, y, z) + a
    first = points[0]
    return {"points": len(points), "sum": sum(raw), "first": [f32(first[0]), f32(first[1]), f32(first[2]),
                                                              raw[12], raw[13]]}


def guid_text(ident, plus=0):
    d4 = ident[3]
    return "{%08X-%04X-%04X-%02X%02X-%s}" % ((ident[0] + plus) & 0xFFFFFFFF, ident[1], ident[2], d4[0], d4[1],
                                             "".join("%02X" % b for b in d4[2:]))


def lsp_checks():
    ident = (0x0A1B2C3D, 0x4E5F, 0x4061, bytes(range(0x80, 0x88)))
    face_rgba = rgba_pattern(16, 16)
    face_png = png(16, 16, face_rgba)
    grid_points = [(float(i), float(i % 7) - 2.0, 3.5) for i in range(12)]
    grid = point_grid(4, 3, grid_points)
    records = bytes(((i * 31) ^ (i >> 5)) & 255 for i in range(40 * 76))
    cases = [
        # version, stored face/combined, stored pose kind, pack, want face, id plus, want kind, step bits
        (7, 4, 1, True, 4, 0, 1, None),
        (5, 3, 1, True, 3, 0, 5, None),
        (3, 14, 9, False, 2, 2, 3, None),
        (2, 6 * 1000 + 5, 9, False, 5, 1000, 3, 0x39A3DB1F),
    ]
    for version, stored, kind, packed, face, plus, want_kind, step_bits in cases:
        old = version <= 3
        blocks = [(points_of(100, 1, old), packed), (points_of(7, 2, old), False)]
        data, pose = lsp(version, ident=ident, stored_face=stored, pose_kind=kind, records=records,
                         pack_records=packed, blocks=blocks, texts=("scanner: TX-9", "station \"4\""),
                         image=face_png, grid=grid)
        name = write("face_v%d.lsp" % version, data)
        r = run("lsp-dump", name)
        check(r.returncode == 0, "lsp-dump v%d exits 0 (%s)" % (version, r.stderr))
        if r.returncode != 0:
            continue
        got = json.loads(r.stdout)
        step = struct.unpack("<I", struct.pack("<f", 0.00125))[0] if step_bits is None else step_bits
        want = {
            "version": version, "scanId": guid_text(ident, plus), "face": face, "poseKind": want_kind,
            "angularStepBits": "%08x" % step, "scanValue": 0x1234, "imageSide": 16, "pose": pose,
            "texts": ["scanner: TX-9", "station \"4\""] if version >= 6 else None,
            "records": {"count": 40, "sum": sum(records)},
            "blocks": [expected_block(p, version) for p, _ in blocks],
            "grid": {"width": 4, "height": 3, "cellWidth": 0.5, "cellHeight": 0.25, "first": [0.0, -2.0, 3.5]},
            "image": {"width": 16, "height": 16, "first": [face_rgba[2], face_rgba[1], face_rgba[0], face_rgba[3]]},
        }
        for key, value in want.items():
            check(got.get(key) == value, "lsp-dump v%d %s: got %r, want %r" % (version, key, got.get(key), value))
        if version == 3:
            check(got["blocks"][0]["first"][3:] == [127, 255], "stored intensity 0.5 gives 127 with flag 255")

    # The v7 face opened as an image source is its 16 x 16 colour image.
    r = run("image-source", path("face_v7.lsp"), path("face.bgra"))
    check(r.returncode == 0 and r.stdout.split() == [b"size", b"16", b"16"], "image-source of a scan face: %r" % r)
    if r.returncode == 0:
        with open(path("face.bgra"), "rb") as f:
            bgra = f.read()
        want = bytes(v for i in range(0, len(face_rgba), 4)
                     for v in (face_rgba[i + 2], face_rgba[i + 1], face_rgba[i], face_rgba[i + 3]))
        check(bgra == want, "scan face pixels as BGRA")
    return ident, face_png, grid, records


def crafted_lsp(face_png, grid, records):
    h = 8
    blocks = [(points_of(100, 1), True), (points_of(7, 2), False)]
    refused_at_open = {
        "huge record count": [(h + 40, "<I", 0xFFFFFFFF)],
        "huge image side": [(h + 60, "<I", 0xFFFFFFFF)],
        "image side 2^16": [(h + 60, "<I", 1 << 16)],
        "image side 0": [(h + 60, "<I", 0)],
        "huge index count": [(h + 176, "<Q", (1 << 59) - 2)],
        "huge text count": [(h + 176 + 8 + 32, "<I", 0xFFFFFFF0)],
    }
    for what, overrides in refused_at_open.items():
        data, _ = lsp(7, records=records, pack_records=True, blocks=blocks, texts=("a", "b"), image=face_png,
                      grid=grid, overrides=overrides)
        r = run("lsp-dump", write("crafted.lsp", data), limit=True)
        check(r.returncode > 0, "crafted face (%s) is refused: exit %d" % (what, r.returncode))

    data, _ = lsp(7, records=records, pack_records=True, blocks=blocks, texts=("a", "b"), image=face_png, grid=grid)
    index = h + 176 + 8
    image_at = struct.unpack_from("<Q", data, h + 32)[0]
    grid_at = struct.unpack_from("<Q", data, h + 24)[0]
    refused_parts = {
        "image": [(h + 52, "<I", 0xFFFFFFF0)],
        "blocks": [(index + 8, "<I", 0xFFFFFFFF), (index + 16 + 8, "<I", 0x7FFFFFFF)],
        "grid": [(grid_at + 172, "<I", 5)],
    }
    for part, overrides in refused_parts.items():
        body = bytearray(data)
        for at, fmt, value in overrides:
            struct.pack_into(fmt, body, at, value)
        r = run("lsp-dump", write("crafted.lsp", bytes(body)), limit=True)
        check(r.returncode == 0, "crafted %s: the file still opens" % part)
        if r.returncode == 0:
            got = json.loads(r.stdout)
            items = got[part] if isinstance(got[part], list) else [got[part]]
            check(all("error" in item for item in items), "crafted %s reads as errors: %r" % (part, got[part]))
    # The huge point-count grid: its count promises more than the file holds.
    body = bytearray(data)
    struct.pack_into("<Q", body, grid_at + 240, 1 << 40)
    r = run("lsp-dump", write("crafted.lsp", bytes(body)), limit=True)
    check(r.returncode == 0 and "error" in json.loads(r.stdout)["grid"], "grid count beyond the file")
    del image_at

    rng = random.Random(7)
    for i in range(120):
        body = bytearray(data)
        if i % 3 == 0:
            body = body[:rng.randrange(len(body))]
        else:
            for _ in range(rng.randrange(1, 6)):
                body[rng.randrange(len(body))] ^= 1 << rng.randrange(8)
        r = run("lsp-dump", write("damaged.lsp", bytes(body)), limit=True)
        check(r.returncode >= 0, "damaged face %d: signal %d" % (i, -r.returncode))
        if r.returncode == 0:
            json.loads(r.stdout)


# --- "TBDM" raster grids ------------------------------------------------------------

def tile_edges(count, cell, limit):
    edges = []
    for t in range(count + 1):
        e = f32(f32(float(t)) * cell)
        edges.append(min(limit, int(e)))
    return edges


def read_tbdm(data):
    tag, version, _, w, h, tx, ty, cw, ch = struct.unpack_from("<4sIIIIIIff", data, 0)
    assert tag == b"TBDM" and version == 1
    xs, ys = tile_edges(tx, cw, w), tile_edges(ty, ch, h)
    samples = {}
    tiles = []
    for i in range(tx * ty):
        offset, count, packed = struct.unpack_from("<QII", data, 72 + 16 * i)
        raw = zlib.decompress(data[offset:offset + packed])
        n = len(raw) // 8
        unplaned = bytes(raw[p * n + r] for r in range(n) for p in range(8))
        x0, x1, y0, y1 = xs[i % tx], xs[i % tx + 1], ys[i // tx], ys[i // tx + 1]
        tiles.append([count, x0, y0, x1, y1])
        assert count == (x1 - x0) * (y1 - y0) == n
        k = 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                samples[(x, y)] = struct.unpack_from("<fI", unplaned, 8 * k)
                k += 1
    return w, h, tx, ty, tiles, samples


def write_tbdm(w, h, cw, ch, sample):
    tx, ty = int(f32(f32(w / f32(cw)) + f32(0.1))), int(f32(f32(h / f32(ch)) + f32(0.1)))
    xs, ys = tile_edges(tx, f32(cw), w), tile_edges(ty, f32(ch), h)
    header = b"TBDM" + struct.pack("<IIIIIIff", 1, 0, w, h, tx, ty, cw, ch) + b"\0" * 36
    index, body = b"", b""
    offset = 72 + 16 * tx * ty
    total = 0
    for i in range(tx * ty):
        x0, x1, y0, y1 = xs[i % tx], xs[i % tx + 1], ys[i // tx], ys[i // tx + 1]
        raw = b"".join(struct.pack("<fI", *sample(x, y)) for y in range(y0, y1) for x in range(x0, x1))
        total += sum(raw)
        packed = pack(raw, 8)
        index += struct.pack("<QII", offset + len(body), (x1 - x0) * (y1 - y0), len(packed))
        body += packed
    return header + index + body, tx, ty, total


def raster_checks():
    r = run("raster-grid", "write", path("grid.tbdm"), "640", "480", "64", "60")
    check(r.returncode == 0, "raster-grid write: %r" % r)
    with open(path("grid.tbdm"), "rb") as f:
        data = f.read()
    w, h, tx, ty, tiles, samples = read_tbdm(data)
    check((w, h, tx, ty) == (640, 480, 10, 8), "640 x 480 grid in 10 x 8 tiles")
    check(tiles[13] == [3840, 192, 60, 256, 120], "tile 13: %r" % tiles[13])
    bad = [(x, y) for y in range(h) for x in range(w)
           if samples.get((x, y)) != (f32(x + y / 1024.0), x * 65536 + y)]
    check(not bad, "every sample of the written grid (%d wrong)" % len(bad))

    def sample(x, y):
        return (f32(x * 0.5 - y), (x * 2654435761 + y * 40503) & 0xFFFFFFFF)

    for (gw, gh, cw, ch) in [(100, 90, 34.0, 30.0), (640, 480, 64.00001, 60.0), (33, 17, 8.0, 17.0)]:
        block, gtx, gty, total = write_tbdm(gw, gh, cw, ch, sample)
        r = run("raster-grid", "read", write("python.tbdm", block))
        check(r.returncode == 0, "raster-grid read of a Python grid %r: %r" % ((gw, gh, cw, ch), r.stderr))
        if r.returncode == 0:
            got = json.loads(r.stdout)
            check((got["width"], got["height"], got["tilesX"], got["tilesY"]) == (gw, gh, gtx, gty),
                  "Python grid header %r" % got)
            check(got["sum"] == total and got["tileSum"] == total,
                  "Python grid sums %d %d, want %d" % (got["sum"], got["tileSum"], total))

    crafted = {
        "wrong tilesX": (20, "<I", 11),
        "tile sample count 10^9": (72 + 16 * 13 + 8, "<I", 10 ** 9),
        "cell width 0": (28, "<f", 0.0),
        "huge width": (12, "<I", 0xFFFFFFF0),
    }
    for what, (at, fmt, value) in crafted.items():
        body = bytearray(data)
        struct.pack_into(fmt, body, at, value)
        r = run("raster-grid", "read", write("crafted.tbdm", bytes(body)), limit=True)
        check(r.returncode > 0, "crafted raster grid (%s) is refused: exit %d" % (what, r.returncode))
    rng = random.Random(11)
    for i in range(60):
        body = bytearray(data)
        if i % 3 == 0:
            body = body[:rng.randrange(len(body))]
        else:
            for _ in range(rng.randrange(1, 6)):
                body[rng.randrange(len(body))] ^= 1 << rng.randrange(8)
        r = run("raster-grid", "read", write("damaged.tbdm", bytes(body)), limit=True)
        check(r.returncode >= 0, "damaged raster grid %d: signal %d" % (i, -r.returncode))


def image_source_checks():
    rgba = rgba_pattern(9, 6)
    name = write("photo.png", png(9, 6, rgba))
    r = run("image-source", name, path("photo.bgra"))
    check(r.returncode == 0 and r.stdout.split() == [b"size", b"9", b"6"], "image-source of a PNG: %r" % r)
    with open(path("photo.bgra"), "rb") as f:
        bgra = f.read()
    want = bytes(v for i in range(0, len(rgba), 4) for v in (rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]))
    check(bgra == want, "PNG as BGRA, byte for byte")
    r = run("image-source", name, path("pixel.bgra"), "--rect", "4", "3", "4", "3")
    with open(path("pixel.bgra"), "rb") as f:
        check(f.read() == want[(3 * 9 + 4) * 4:(3 * 9 + 4) * 4 + 4], "one-pixel rectangle")
    r = run("image-source", name, path("pixel.bgra"), "--rect", "4", "3", "3", "3")
    check(r.returncode != 0, "a reversed rectangle is refused")
    photo = os.path.join(DATA, "sceaux-castle", "images", "100_7100.JPG")
    if os.path.exists(photo):
        r = run("image-source", photo, path("photo_small.bgra"), "--size", "64", "48")
        check(r.returncode == 0 and r.stdout.split() == [b"size", b"64", b"48"], "scaled photograph: %r" % r)
        check(os.path.getsize(path("photo_small.bgra")) == 64 * 48 * 4, "scaled photograph bytes")


ident, face_png, grid, records = lsp_checks()
crafted_lsp(face_png, grid, records)
raster_checks()
image_source_checks()
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
