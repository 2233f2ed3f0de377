#!/usr/bin/env python3
"""Outside check of orthographic projections: `vmprobe ortho-fixture`,
`ortho-read` and `ortho-sampler`.

Fixtures of 1000 x 700 pixels in tiles of 300 x 260 and blocks of 128 x 64,
checker and noise patterns, centre (1250, 2175, 30), pixel size 0.5, depth
10. The stored projection is parsed here: the "HEG" record with the printed
grid and a frame built here with numpy, every tile's "HPG" record with its
place and shifted frame, its two "OMG" layer records whose blocks cover only
the tile, nothing after the last tile. Every block is decoded from the entry
files with PIL and compared with the pattern generated here, byte for byte
(depths bit for bit, holes included). The raster sources must give the
same pixels whole and in rectangles across tile and block borders; the
sampler's geotransform, a world point and a refused matrix choice are
checked; damaged projection files and entries must fail cleanly.
Usage: check_ortho_projection.py VMPROBE WORK_DIR
"""
import io
import os
import random
import re
import shutil
import struct
import subprocess
import sys

try:
    import numpy as np
    from PIL import Image
except ImportError as missing:
    print("skipped: %s" % missing)
    sys.exit(77)

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
W, H, TW, TH, BW, BH = 1000, 700, 300, 260, 128, 64
CENTRE, PIXEL, DEPTH = (1250.0, 2175.0, 30.0), 0.5, 10.0
TEXT_DEFINITION = "+proj=geocent +ellps=WGS84 +no_defs"
TEXT_NAME = "local:1 - Euclidean"


def expect(what, ok, detail=""):
    if not ok:
        failures.append("%s %s" % (what, detail))


def run(args, timeout=120):
    try:
        done = subprocess.run([probe] + args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode("utf-8", "replace")


# --- The pattern. ---

def fmix32(v):
    v = v.astype(np.uint64)
    v ^= v >> np.uint64(16)
    v = (v * np.uint64(0x85EBCA6B)) & np.uint64(0xFFFFFFFF)
    v ^= v >> np.uint64(13)
    v = (v * np.uint64(0xC2B2AE35)) & np.uint64(0xFFFFFFFF)
    v ^= v >> np.uint64(16)
    return v.astype(np.uint32)


def pattern(kind, noise):
    """Frame pixels as little-endian words (H x W uint32)."""
    y, x = np.mgrid[0:H, 0:W].astype(np.uint64)
    hole = ((x // 97) + (y // 61)) % 7 == 3
    if kind == "depth":
        d = (0.001 * x.astype(np.float64) - 0.002 * y.astype(np.float64) + 0.25).astype(np.float32)
        d[hole] = np.float32(-3.4028235e38)
        return d.view(np.uint32)
    if noise:
        c = fmix32((np.uint64(0x9E3779B1) * (x + np.uint64(W) * y)) & np.uint64(0xFFFFFFFF))
    else:
        b, g = x % 256, y % 256
        r = ((x // 256) + 16 * (y // 256)) % 256
        c = (b | (g << np.uint64(8)) | (r << np.uint64(16)) | np.uint64(0xFF000000)).astype(np.uint32)
    c = c.astype(np.uint32)
    c[hole] = 0
    return c


def frame_matrix(centre, width, height, pixel):
    a = np.zeros((4, 4))
    a[0, :3], a[1, :3], a[2, :3] = (1, 0, 0), (0, -1, 0), (0, 0, 1)
    a[3] = (centre[0], centre[1], centre[2], 1)
    s = np.diag([1 / pixel, 1 / pixel, 1.0, 1.0])
    s[3, 0], s[3, 1] = width / 2, height / 2
    return np.linalg.inv(a) @ s


# --- The stored records. ---

class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("record cut short at %d" % self.at)
        part = self.data[self.at:self.at + n]
        self.at += n
        return part

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def text(self):
        n = self.u32()
        return self.take(2 * n).decode("utf-16-le")


def parse_frame(raw):
    matrix = np.array(struct.unpack("<16d", raw[:128])).reshape(4, 4)
    width, height, depth = struct.unpack("<IId", raw[128:144])
    return matrix, width, height, depth


def parse(path, tiles_across, tiles_down):
    r = Reader(open(path, "rb").read())
    expect("HEG magic", r.u32() == 0x00474548)
    expect("HEG version", r.u32() == 6)
    header = r.take(464)
    tw, th, ta, td = struct.unpack("<4I", header[:16])
    expect("tile grid", (tw, th, ta, td) == (TW, TH, tiles_across, tiles_down), str((tw, th, ta, td)))
    expect("not georeferenced", header[48] == 0)
    origin = struct.unpack("<3d", header[56:80])
    rotation = np.array(struct.unpack("<9d", header[80:152])).reshape(3, 3)
    similarity = struct.unpack("<13d", header[152:256])
    expect("local frame", origin == (0, 0, 0) and np.array_equal(rotation, np.eye(3)))
    expect("similarity", similarity == tuple(np.eye(3).ravel()) + (0, 0, 0, 1))
    matrix, width, height, depth = parse_frame(header[288:432])
    expected = frame_matrix(CENTRE, W, H, PIXEL)
    expect("frame matrix", np.allclose(matrix, expected, rtol=1e-12, atol=1e-9), str(matrix))
    expect("frame size", (width, height, depth) == (W, H, DEPTH))
    expect("layer flags", tuple(header[456:459]) == (1, 1, 0))
    expect("texts", (r.text(), r.text()) == (TEXT_DEFINITION, TEXT_NAME))
    expect("trailing", r.u32() == 0xFFFFFFFF)
    tiles = []
    for row in range(td):
        for column in range(ta):
            expect("HPG magic", r.u32() == 0x00475048)
            expect("HPG version", r.u32() == 5)
            t = r.take(200)
            c, rw, bw, bh, bx, by = struct.unpack("<6I", t[:24])
            expect("tile place", (c, rw) == (column, row), str((c, rw, column, row)))
            tm, fw, fh, fd = parse_frame(t[24:168])
            shift = np.eye(4)
            shift[3, 0], shift[3, 1] = -column * TW, -row * TH
            expect("tile frame", np.allclose(tm, expected @ shift, rtol=1e-12, atol=1e-9) and (fw, fh, fd) == (W, H, DEPTH),
                   str((column, row)))
            expect("tile flags", tuple(t[192:195]) == (1, 1, 0))
            expect("tile texts", (r.text(), r.text()) == (TEXT_DEFINITION, TEXT_NAME))
            expect("tile trailing", r.u32() == 0xFFFFFFFF)
            width_here, height_here = min(TW, W - column * TW), min(TH, H - row * TH)
            layers = {}
            for kind_name, kind in (("colour", 1), ("depth", 0)):
                expect("OMG tag", r.u32() == 0x00474D4F)
                expect("OMG version", r.u32() == 2)
                g = r.take(64)
                gbw, gbh, gbx, gby, gfw, gfh = struct.unpack("<6I", g[:24])
                ppx, ppy = struct.unpack("<2d", g[24:40])
                dmin, dmax = struct.unpack("<2f", g[44:52])
                bpp, gkind = struct.unpack("<2I", g[52:60])
                expect("block size", (gbw, gbh) == (BW, BH))
                expect("blocks cover only the tile",
                       (gbx, gby) == (-(-width_here // BW), -(-height_here // BH)) and
                       gbx <= -(-TW // BW) and gby <= -(-TH // BH) and (gfw, gfh) == (width_here, height_here),
                       str((column, row, gbx, gby, gfw, gfh)))
                expect("pixels per unit", abs(ppx - 2) < 1e-12 and abs(ppy - 2) < 1e-12, str((ppx, ppy)))
                expect("depth limits", (dmin, dmax) == (-5.0, 5.0))
                expect("layer kind", (bpp, gkind) == (4, kind))
                count = struct.unpack("<Q", r.take(8))[0]
                expect("table count", count == gbx * gby)
                table = [struct.unpack("<2Q", r.take(16)) for _ in range(count)]
                layers[kind_name] = (gbx, gby, table)
            tiles.append((column, row, width_here, height_here, layers))
    expect("nothing after the last tile", r.at == len(r.data), "%d of %d" % (r.at, len(r.data)))
    return tiles


def check_blocks(tiles, entries, noise):
    expected = {"colour": pattern("colour", noise), "depth": pattern("depth", noise)}
    files = {"colour": open(entries["0x3010"], "rb").read(), "depth": open(entries["0x3011"], "rb").read()}
    larger = 0
    for column, row, width_here, height_here, layers in tiles:
        for kind, (bx, by, table) in layers.items():
            for index, (offset, size) in enumerate(table):
                bc, br = index % bx, index // bx
                larger += size > BW * BH * 4
                image = Image.open(io.BytesIO(files[kind][offset:offset + size]))
                expect("block mode", image.mode == "RGBA" and image.size == (BW, BH), str((image.mode, image.size)))
                rgba = np.asarray(image.convert("RGBA"), dtype=np.uint8)
                words = (rgba[..., 2].astype(np.uint32) | (rgba[..., 1].astype(np.uint32) << 8) |
                         (rgba[..., 0].astype(np.uint32) << 16) | (rgba[..., 3].astype(np.uint32) << 24))
                w = min(BW, width_here - bc * BW)
                h = min(BH, height_here - br * BH)
                x0, y0 = column * TW + bc * BW, row * TH + br * BH
                same = np.array_equal(words[:h, :w], expected[kind][y0:y0 + h, x0:x0 + w])
                expect("%s block pixels" % kind, same, str((column, row, bc, br)))
    if noise:
        expect("noise blocks larger than raw", larger > 0)


def read_raster(source, kind, rect=None):
    raw = os.path.join(work, "read.raw")
    if os.path.exists(raw):
        os.remove(raw)
    args = ["ortho-read", source, kind, "--raw", raw]
    if rect:
        args += ["--rect"] + [str(v) for v in rect]
    code, out = run(args)
    if code != 0:
        failures.append("ortho-read %s %s: exit %s %r" % (kind, rect, code, out))
        return None, out
    x, y, w, h = rect or (0, 0, W, H)
    return np.frombuffer(open(raw, "rb").read(), dtype=np.uint32).reshape(h, w), out


def numbers(out):
    return [float(v) for v in out.split()]


fixtures, fixture_entries = {}, {}
for name in ("checker", "noise"):
    folder = os.path.join(work, name)
    code, out = run(["ortho-fixture", folder, "--size", str(W), str(H), "--tile", str(TW), str(TH), "--block",
                     str(BW), str(BH), "--pattern", name, "--centre", "1250", "2175", "30", "--pixel", "0.5",
                     "--depth", "10"])
    m = re.search(r"^projection (\{[0-9A-F-]{36}\}) tiles (\d+) (\d+) tile (\d+) (\d+)$", out, re.M)
    entries = dict(re.findall(r"^entry (0x[0-9A-F]{4}) (.+)$", out, re.M))
    if code != 0 or not m or sorted(entries) != ["0x3010", "0x3011"]:
        failures.append("ortho-fixture %s: exit %s %r" % (name, code, out))
        continue
    ta, td = int(m.group(2)), int(m.group(3))
    expect("printed grid", (ta, td, int(m.group(4)), int(m.group(5))) == (4, 3, TW, TH), out)
    try:
        tiles = parse(os.path.join(folder, "projection.dat"), ta, td)
        check_blocks(tiles, entries, name == "noise")
    except (ValueError, struct.error, OSError) as error:
        failures.append("%s: %s" % (name, error))
    fixtures[name] = folder
    fixture_entries[name] = entries

    for kind in ("colour", "depth"):
        whole = pattern(kind, name == "noise")
        got, out = read_raster(folder, kind)
        if got is not None:
            expect("%s %s whole raster" % (name, kind), np.array_equal(got, whole))
            expect("%s %s size line" % (name, kind),
                   out.split() == ["size", str(W), str(H), "format", "bgra" if kind == "colour" else "float",
                                   "resolution", "2", "2"], out)
        for rect in ((299, 0, 2, 700), (250, 250, 120, 30), (120, 60, 200, 210), (999, 699, 1, 1),
                     (0, 515, 1000, 10)):
            got, _ = read_raster(folder, kind, rect)
            x, y, w, h = rect
            if got is not None:
                expect("%s %s rect %s" % (name, kind, rect), np.array_equal(got, whole[y:y + h, x:x + w]))

# --- The sampler. ---
source = fixtures.get("checker")
if source:
    code, out = run(["ortho-sampler", source, "geotransform", "0", "0"])
    expect("geotransform", code == 0 and np.allclose(numbers(out), [0.5, 0, 0, -0.5, 1000, 2350], atol=1e-9), out)
    code, out = run(["ortho-sampler", source, "world-to-pixel", "1250", "2175", "31"])
    expect("world-to-pixel", code == 0 and np.allclose(numbers(out), [500, 350, 1], atol=1e-9), out)
    code, out = run(["ortho-sampler", source, "pixel-to-world", "0", "0", "0"])
    expect("pixel-to-world", code == 0 and np.allclose(numbers(out), [1000, 2350, 30], atol=1e-9), out)
    code, out = run(["ortho-sampler", source, "pixel-size"])
    expect("pixel-size", code == 0 and np.allclose(numbers(out), [0.5, 0.5]), out)
    code, out = run(["ortho-sampler", source, "matrix", "1", "2"])
    expect("matrix 1 2 refused", code != 0 and out.strip() == "result 0x80070057", out)

# --- Bad input: damaged copies of the checker fixture. ---
if source:
    rng = random.Random(116)
    good = open(os.path.join(source, "projection.dat"), "rb").read()
    damaged = os.path.join(work, "damaged")
    shutil.rmtree(damaged, ignore_errors=True)
    shutil.copytree(source, damaged)
    target = os.path.join(damaged, "projection.dat")

    def attempt(label, data, must_fail):
        open(target, "wb").write(data)
        code, out = run(["ortho-read", damaged, "colour", "--raw", os.path.join(work, "bad.raw")], timeout=10)
        if code is None:
            failures.append("%s: hung" % label)
        elif code < 0:
            failures.append("%s: killed by signal %d" % (label, -code))
        elif must_fail and code == 0:
            failures.append("%s: succeeded" % label)
        elif code != 0 and "result 0x00000000" in out:
            failures.append("%s: failed with result 0" % label)

    cuts = sorted(rng.sample(range(len(good)), 40)) + [0, 8, 472, len(good) - 1]
    for cut in cuts:
        attempt("cut at %d" % cut, good[:cut], True)
    for k in range(25):
        data = bytearray(good)
        for _ in range(rng.randint(1, 8)):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        attempt("flipped bits %d" % k, bytes(data), False)
    for k in range(10):
        keep = rng.randrange(len(good))
        attempt("random tail from %d" % keep, good[:keep] + bytes(rng.randrange(256) for _ in range(len(good) - keep)),
                False)
    for value in (0x7FFFFFFF, 0xFFFFFFFF, 5000):
        data = bytearray(good)
        data[16:20] = struct.pack("<I", value)
        attempt("tiles across %d" % value, bytes(data), True)
    # A damaged block in the colour entry: the read fails, the depth raster still reads.
    open(target, "wb").write(good)
    entry = os.path.join(damaged, "cache", os.path.basename(fixture_entries["checker"]["0x3010"]))
    blob = bytearray(open(entry, "rb").read())
    for k in range(60, len(blob), 997):
        blob[k] ^= 0x5A
    open(entry, "wb").write(blob)
    code, out = run(["ortho-read", damaged, "colour", "--raw", os.path.join(work, "bad.raw")], timeout=10)
    expect("damaged entry fails", code is not None and code > 0 and "result 0x00000000" not in out, str((code, out)))
    code, out = run(["ortho-read", damaged, "depth", "--raw", os.path.join(work, "bad.raw")], timeout=10)
    expect("depth beside a damaged colour entry", code == 0, str((code, out)))

if failures:
    print("\n".join(failures[:60]))
    sys.exit(1)
print("ortho projection outside check passed")
