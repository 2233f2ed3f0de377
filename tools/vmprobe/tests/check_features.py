#!/usr/bin/env python3
"""`vmprobe features` and `vmprobe background-detect` from outside on the
fountain-P11 photographs (skipped, exit 77, without them).

- counts follow the per-megapixel and per-image limits and the feature scale;
  scales never increase; positions lie inside the normalised image; the
  settings hash is the formula's;
- colours agree with a 16 x box reduction done here in numpy and the integer
  bilinear rule (within 2 per channel for 99 % of the features);
- with --downscale 2 the detector sees 1536 x 1024 and finds exactly what it
  finds on a 2 x 2 box-reduced copy made here (means rounded half to even);
- the written feature block, read by a parser of its layout written here,
  holds exactly the listed values; truncated and byte-flipped copies never
  crash or hang --read-mibt, and truncated ones are refused;
- a second background run detects nothing, and every input then comes from
  the cache with the count of a direct detection."""
import os
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np

probe = sys.argv[1]
work = sys.argv[2]
source_dir = sys.argv[3]
images = None
folder = os.path.abspath(source_dir)
while images is None and os.path.dirname(folder) != folder:
    folder = os.path.dirname(folder)
    candidate = os.path.join(folder, "shared", "data", "fountain-P11", "images")
    if os.path.exists(os.path.join(candidate, "0000.jpg")):
        images = candidate
if images is None:
    print("fountain-P11 photographs absent: skipped")
    sys.exit(77)
photo = os.path.join(images, "0000.jpg")
os.makedirs(work, exist_ok=True)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def run(args, timeout=300):
    return subprocess.run([probe] + args, capture_output=True, text=True, timeout=timeout)


class Features:
    def __init__(self, text):
        lines = text.splitlines()
        head = lines[0].split()
        assert head[0] == "image" and head[3] == "kinds" and head[5] == "count", lines[0]
        self.width, self.height = int(head[1]), int(head[2])
        self.kinds = int(head[4], 16)
        self.count = int(head[6])
        self.keypoints = int(head[8])
        self.hash = int(head[10], 16)
        self.lines = lines[1:]
        assert len(self.lines) == self.count, (len(self.lines), self.count)
        rows = [line.split() for line in self.lines]
        self.xy = np.array([[float(r[0]), float(r[1])] for r in rows]).reshape(-1, 2)
        self.scale = np.array([float(r[2]) for r in rows])
        self.colour = np.array([list(bytes.fromhex(r[3])) for r in rows], dtype=np.int64).reshape(-1, 4)
        self.descriptor = [r[4] for r in rows]


def features(path, *options):
    r = run(["features", path] + list(options))
    assert r.returncode == 0, r.stderr
    return Features(r.stdout)


def settings_hash(per_image, downscale, sensitivity):
    thousandths = int(np.float32(sensitivity) * np.float32(1000.0))
    return (((per_image << 5) + max(downscale, 1)) ^ (thousandths * 7)) & 0xFFFFFFFF


def read_bmp(path):
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    w, h, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    assert data[:2] == b"BM" and bits == 24 and compression == 0, path
    stride = (3 * w + 3) // 4 * 4
    rows = np.frombuffer(data, np.uint8, stride * abs(h), offset).reshape(abs(h), stride)[:, :3 * w]
    pixels = rows.reshape(abs(h), w, 3)[:, :, ::-1]  # to R, G, B
    return pixels[::-1] if h > 0 else pixels


def write_bmp(path, rgb):
    h, w, _ = rgb.shape
    stride = (3 * w + 3) // 4 * 4
    body = np.zeros((h, stride), np.uint8)
    body[:, :3 * w] = rgb[::-1, :, ::-1].reshape(h, 3 * w)
    header = struct.pack("<2sIHHI", b"BM", 54 + body.size, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, body.size, 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + body.tobytes())


def box_reduce(rgb, f):
    """Means of f x f cells (narrower cells at the edges), half to even."""
    h, w, c = rgb.shape
    oh, ow = (h + f - 1) // f, (w + f - 1) // f
    padded = np.zeros((oh * f, ow * f, c), np.int64)
    padded[:h, :w] = rgb
    counts = np.zeros((oh * f, ow * f), np.int64)
    counts[:h, :w] = 1
    sums = padded.reshape(oh, f, ow, f, c).sum(axis=(1, 3))
    n = counts.reshape(oh, f, ow, f).sum(axis=(1, 3))[:, :, None]
    q, r = sums // n, sums % n
    q = q + ((2 * r > n) | ((2 * r == n) & (q % 2 == 1)))
    return q


def bilinear(reduced, u, v):
    oh, ow = reduced.shape[:2]
    x = np.clip(u * ow - 0.5, 0.0, ow - 1.001)
    y = np.clip(v * oh - 0.5, 0.0, oh - 1.001)
    x0, y0 = np.floor(x).astype(np.int64), np.floor(y).astype(np.int64)
    fx = np.floor((x - x0) * 256).astype(np.int64)[:, None]
    fy = np.floor((y - y0) * 256).astype(np.int64)[:, None]
    p = lambda xx, yy: reduced[yy, xx]
    top = (p(x0, y0) * (256 - fx) + p(x0 + 1, y0) * fx) >> 4
    bottom = (p(x0, y0 + 1) * (256 - fx) + p(x0 + 1, y0 + 1) * fx) >> 4
    return np.minimum((top * (256 - fy) + bottom * fy) >> 12, 255)


def parse_mibt(data):
    """The feature block: 'MIBT' header, then one 'SFBT' block per kind bit."""
    tag, version, w, h, mask, count = struct.unpack_from("<4sIIIII", data, 0)
    assert tag == b"MIBT" and version == 1, (tag, version)
    at = 24
    arrays = {}
    for kind in range(8):
        if not mask & (1 << kind):
            continue
        btag, bversion, bkind, size, n = struct.unpack_from("<4sIIII", data, at)
        assert btag == b"SFBT" and bversion == 1 and n == count, (btag, bversion, n, count)
        arrays[kind] = (size, data[at + 20:at + 20 + size * n])
        at += 20 + size * n
    assert at == len(data), (at, len(data))
    return w, h, mask, count, arrays


with tempfile.TemporaryDirectory(dir=work) as tmp:
    # Limits, order, positions, hash.
    listing = sorted(os.listdir(images))
    block = os.path.join(tmp, "features.mibt")
    # The detections run side by side (each is one thread).
    pool = ThreadPoolExecutor(4)
    later = {
        "options": [pool.submit(features, photo, *options) for options in (
            ["--per-image", "300", "--per-mpx", "0"],
            ["--feature-scale", "3", "--per-image", "100", "--per-mpx", "0"])],
        "everything": pool.submit(features, photo, "--per-mpx", "0", "--per-image", "0"),
        "second": pool.submit(features, os.path.join(images, "0001.jpg")),
    }
    full = features(photo, "--per-mpx", "100", "--write-mibt", block)
    check((full.width, full.height, full.kinds) == (3072, 2048, 0x17), "size and kinds")
    check(full.count == min(full.keypoints, 629), "per-megapixel limit: %d of %d" % (full.count, full.keypoints))
    check(full.hash == settings_hash(40000, 1, 100.0), "hash 0x%08x" % full.hash)
    for future, (options, expected, per_image) in zip(later["options"], (
            (["--per-image", "300", "--per-mpx", "0"], 300, 300),
            (["--feature-scale", "3", "--per-image", "100", "--per-mpx", "0"], 300, 100))):
        f = future.result()
        check(f.count == min(f.keypoints, expected), "%s: count %d" % (options, f.count))
        check(f.hash == settings_hash(per_image, 1, 100.0), "%s: hash" % options)
    everything = later["everything"].result()
    check(everything.count == everything.keypoints, "no limits keep every keypoint")
    check(everything.lines[:full.count] == full.lines, "the limited set is the head of the whole list")
    check(bool(np.all(np.diff(everything.scale) <= 0)), "scales never increase")
    check(bool(np.all(np.abs(everything.xy[:, 0]) <= 0.5)) and bool(np.all(np.abs(everything.xy[:, 1]) <= 1024 / 3072)),
          "positions inside the normalised image")

    # Colours against an independent reduction and sampler.
    bmp = os.path.join(tmp, "photo.bmp")
    png = os.path.join(tmp, "photo.png")
    for target in (bmp, png):
        r = run(["image-convert", photo, target, "--format", "24bppBGR"])
        assert r.returncode == 0, r.stderr
    rgb = read_bmp(bmp).astype(np.int64)
    reduced = box_reduce(rgb, 16)
    w, h = 3072.0, 2048.0
    px = everything.xy[:, 0] * 3072.0 + 0.5 * w
    py = everything.xy[:, 1] * 3072.0 + 0.5 * h
    expected = bilinear(reduced, px / w, py / h)
    close = np.all(np.abs(expected - everything.colour[:, :3]) <= 2, axis=1)
    check(close.mean() >= 0.99, "colours agree for %.2f %% of the features" % (100 * close.mean()))
    check(bool(np.all(everything.colour[:, 3] == 255)), "opaque colours")

    # Downscale 2 equals detection on a 2 x 2 box-reduced copy.
    halved_run = pool.submit(features, png, "--downscale", "2", "--per-mpx", "0", "--per-image", "0")
    copy = os.path.join(tmp, "halved.bmp")
    write_bmp(copy, box_reduce(rgb[:2048, :3072], 2).astype(np.uint8))
    direct = features(copy, "--per-mpx", "0", "--per-image", "0")
    halved = halved_run.result()
    check((halved.width, halved.height) == (1536, 1024), "reduced size %dx%d" % (halved.width, halved.height))
    strip = lambda f: [" ".join(line.split()[:3] + line.split()[4:]) for line in f.lines]
    check(halved.count == direct.count and strip(halved) == strip(direct),
          "downscaled detection equals detection on the reduced copy (%d, %d)" % (halved.count, direct.count))

    # The written block, parsed here.
    written = full
    data = open(block, "rb").read()
    bw, bh, mask, count, arrays = parse_mibt(data)
    check((bw, bh, mask, count) == (3072, 2048, 0x17, written.count), "block header")
    check([arrays[k][0] for k in (0, 1, 2, 4)] == [8, 4, 4, 48], "element sizes")
    positions = np.frombuffer(arrays[0][1], "<f4").reshape(-1, 2)
    scales = np.frombuffer(arrays[2][1], "<f4")
    parsed = []
    for i in range(count):
        parsed.append("%.9g %.9g %.9g %s %s" % (positions[i, 0], positions[i, 1], scales[i],
                                                arrays[1][1][4 * i:4 * i + 4].hex(),
                                                arrays[4][1][48 * i:48 * i + 48].hex()))
    check(parsed == written.lines, "the block holds exactly the listed values")
    r = run(["features", photo, "--read-mibt", block])
    check(r.returncode == 0 and Features(r.stdout).lines == written.lines, "the block reads back")
    rng = np.random.default_rng(3)
    for cut in sorted(set([0, 10, 23, 24, 30, 44, len(data) // 2, len(data) - 1] +
                          [int(c) for c in rng.integers(0, len(data), 6)])):
        damaged = os.path.join(tmp, "cut.mibt")
        open(damaged, "wb").write(data[:cut])
        r = run(["features", photo, "--read-mibt", damaged], timeout=300)
        check(r.returncode == 1, "a block cut at %d is refused (exit %d)" % (cut, r.returncode))
    for trial in range(30):
        flipped = bytearray(data)
        for position in rng.integers(0, min(len(data), 200) if trial % 2 else len(data), 3):
            flipped[position] ^= 1 << int(rng.integers(0, 8))
        damaged = os.path.join(tmp, "flipped.mibt")
        open(damaged, "wb").write(bytes(flipped))
        r = run(["features", photo, "--read-mibt", damaged], timeout=300)
        check(r.returncode in (0, 1), "a flipped block never crashes (exit %d)" % r.returncode)

    # Background detection, twice, over two photographs.
    cache = os.path.join(tmp, "cache")
    pair = [photo, os.path.join(images, "0001.jpg")]
    # The direct detection of the first is the one without limits, limited here.
    counts = [min(everything.keypoints, 40000, int(np.float32(3072 * 2048) / np.float32(1e6) * np.float32(10000))),
              later["second"].result().count]
    expected_lines = [["input %d source cache count %d" % (i, c) for i, c in enumerate(counts)]]
    for attempt, head in enumerate(("detected 2 cached 0", "detected 0 cached 2")):
        r = run(["background-detect", "--cache", cache] + pair)
        check(r.returncode == 0, "background run %d: %s" % (attempt, r.stderr))
        lines = r.stdout.splitlines()
        check(lines[:1] == [head], "background run %d: %s" % (attempt, lines[:1]))
        check(lines[1:] == expected_lines[0], "background run %d inputs: %s" % (attempt, lines[1:]))
    check(sorted(os.listdir(images)) == listing, "nothing written beside the photographs")

    pool.shutdown()

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("features outside check passed")
