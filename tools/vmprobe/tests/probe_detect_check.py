#!/usr/bin/env python3
"""`vmprobe detect` from outside on a real photograph (skipped, exit 77,
without the test photographs): enough keypoints, every one inside the band
that the octaves can search, well-formed lines; tiny images give none; a
truncated JPEG never crashes or hangs and random bytes are refused.

Copies of the photograph made here with numpy: one warped by a known
homography (15 degree rotation, scale 0.9, mild perspective), where keypoints
must re-appear at the mapped positions and the descriptors must match, and
one turned by 90 degrees, where keypoints, angles, descriptors and the count
must follow the turn."""
import math
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

probe = sys.argv[1]
source_dir = sys.argv[2]
# ../shared/data from the project root (or from a folder above it, for a
# checkout nested deeper).
photo = None
folder = os.path.abspath(source_dir)
while photo is None and os.path.dirname(folder) != folder:
    folder = os.path.dirname(folder)
    candidate = os.path.join(folder, "shared", "data", "fountain-P11", "images", "0000.jpg")
    if os.path.exists(candidate):
        photo = candidate
if photo is None:
    print("fountain-P11 photograph absent: skipped")
    sys.exit(77)


def run(args, timeout=300):
    return subprocess.run([probe] + args, capture_output=True, text=True, timeout=timeout)


def convert(out, size, *options):
    r = run(["image-convert", photo, out, "--size", size, "--mode", "fant"] + list(options))
    assert r.returncode == 0, r.stderr


def read_bmp(path):
    """An uncompressed 24-bit BMP as an H x W x 3 uint8 array (B, G, R)."""
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    w, h, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    assert data[:2] == b"BM" and bits == 24 and compression == 0 and w > 0 and h != 0, path
    stride = (3 * w + 3) // 4 * 4
    rows = np.frombuffer(data, np.uint8, stride * abs(h), offset).reshape(abs(h), stride)[:, :3 * w]
    pixels = rows.reshape(abs(h), w, 3)
    return pixels[::-1] if h > 0 else pixels


def write_bmp(path, pixels):
    h, w, _ = pixels.shape
    stride = (3 * w + 3) // 4 * 4
    body = np.zeros((h, stride), np.uint8)
    body[:, :3 * w] = pixels[::-1].reshape(h, 3 * w)
    header = struct.pack("<2sIHHI", b"BM", 54 + body.size, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, body.size, 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + body.tobytes())


def warp(pixels, h_matrix):
    """The image seen through `h_matrix` (source to target, pixel i covering
    i ... i + 1), bilinear, mid-grey outside the source."""
    rows, cols = pixels.shape[:2]
    inverse = np.linalg.inv(h_matrix)
    v, u = np.mgrid[0:rows, 0:cols].astype(np.float64) + 0.5
    den = inverse[2, 0] * u + inverse[2, 1] * v + inverse[2, 2]
    x = (inverse[0, 0] * u + inverse[0, 1] * v + inverse[0, 2]) / den - 0.5
    y = (inverse[1, 0] * u + inverse[1, 1] * v + inverse[1, 2]) / den - 0.5
    inside = (x >= 0) & (x <= cols - 1) & (y >= 0) & (y <= rows - 1)
    x0 = np.clip(np.floor(x).astype(np.int64), 0, cols - 2)
    y0 = np.clip(np.floor(y).astype(np.int64), 0, rows - 2)
    fx = np.clip(x - x0, 0.0, 1.0)[..., None]
    fy = np.clip(y - y0, 0.0, 1.0)[..., None]
    p = pixels.astype(np.float64)
    top = p[y0, x0] * (1 - fx) + p[y0, x0 + 1] * fx
    bottom = p[y0 + 1, x0] * (1 - fx) + p[y0 + 1, x0 + 1] * fx
    out = np.where(inside[..., None], top * (1 - fy) + bottom * fy, 128.0)
    return np.clip(np.rint(out), 0, 255).astype(np.uint8)


def apply_homography(h_matrix, xy):
    w = h_matrix[2, 0] * xy[:, 0] + h_matrix[2, 1] * xy[:, 1] + h_matrix[2, 2]
    return np.stack([(h_matrix[0, 0] * xy[:, 0] + h_matrix[0, 1] * xy[:, 1] + h_matrix[0, 2]) / w,
                     (h_matrix[1, 0] * xy[:, 0] + h_matrix[1, 1] * xy[:, 1] + h_matrix[1, 2]) / w], axis=1)


class Keypoints:
    def __init__(self, text):
        lines = text.splitlines()
        head = lines[0].split()
        self.width, self.height, self.count = int(head[1]), int(head[2]), int(head[4])
        fields = [line.split() for line in lines[1:]]
        self.xy = np.array([[float(f[0]), float(f[1])] for f in fields]).reshape(-1, 2)
        self.scale = np.array([float(f[2]) for f in fields])
        self.response = np.array([float(f[3]) for f in fields])
        self.angle = np.array([float(f[4]) for f in fields])
        self.descriptor = np.array([list(bytes.fromhex(f[5])) for f in fields], np.int64).reshape(-1, 48)

    def in_band(self, xy, margin=0.0):
        """Positions inside the band every octave can search, `margin` deeper."""
        e = (self.width + 7) // 8 * 8
        return ((xy[:, 0] >= 15.7 + margin) & (xy[:, 0] <= e - 15.7 - margin) &
                (xy[:, 1] >= 14.7 + margin) & (xy[:, 1] <= self.height - 18.7 - margin))


def detect(path):
    r = run(["detect", path])
    assert r.returncode == 0, r.stderr
    return Keypoints(r.stdout)


def squared_distances(a, b):
    """Squared Euclidean distances of every pair of rows, exact in int64."""
    return (a * a).sum(1)[:, None] + (b * b).sum(1)[None, :] - 2 * (a @ b.T)


def neighbours_within(points, others, radius):
    """For every point, the indices of `others` within `radius` (chunked)."""
    found = []
    for start in range(0, len(points), 512):
        chunk = points[start:start + 512]
        d2 = ((chunk[:, None, :] - others[None, :, :]) ** 2).sum(2)
        found.extend(np.nonzero(row <= radius * radius)[0] for row in d2)
    return found


def strongest(kp, n):
    return np.argsort(-kp.response, kind="stable")[:n]


def check_homography(tmp, pixels, base, failures):
    rows, cols = pixels.shape[:2]
    t = np.array([[1, 0, cols / 2], [0, 1, rows / 2], [0, 0, 1]], np.float64)
    a = math.radians(15.0)
    similarity = np.array([[0.9 * math.cos(a), -0.9 * math.sin(a), 0],
                           [0.9 * math.sin(a), 0.9 * math.cos(a), 0], [0, 0, 1]])
    perspective = np.array([[1, 0, 0], [0, 1, 0], [2.0e-5, -1.5e-5, 1]])
    h_matrix = t @ perspective @ similarity @ np.linalg.inv(t)
    path = os.path.join(tmp, "homography.bmp")
    write_bmp(path, warp(pixels, h_matrix))
    warped = detect(path)

    # A keypoint counts when its mapped position lies inside the warped
    # image's band and it lies 20 px inside the photograph (the warp fills
    # the outside with grey, which moves keypoints at the picture's edge).
    mapped = apply_homography(h_matrix, base.xy)
    usable = warped.in_band(mapped) & (np.minimum(base.xy, [cols, rows] - base.xy).min(1) >= 20)
    near = neighbours_within(mapped[usable], warped.xy, 2.0)
    repeated = sum(1 for n in near if len(n))
    share = repeated / max(1, int(usable.sum()))
    print("homography: %d keypoints, %d of %d usable re-appear within 2 px (%.1f %%)"
          % (warped.count, repeated, int(usable.sum()), 100 * share))
    if usable.sum() < 500 or share < 0.45:
        failures.append("homography: %.1f %% of %d keypoints re-appear" % (100 * share, int(usable.sum())))

    # Mutual nearest neighbours among the 4,000 strongest of each image that
    # pass the ratio rule (best * 1137) >> 10 < second best, squared distances.
    i1 = strongest(base, 4000)
    i2 = strongest(warped, 4000)
    d2 = squared_distances(base.descriptor[i1], warped.descriptor[i2])
    best12 = np.argmin(d2, axis=1)
    best21 = np.argmin(d2, axis=0)
    ordered = np.partition(d2, 1, axis=1)
    b, s = ordered[:, 0], ordered[:, 1]
    mutual = best21[best12] == np.arange(len(i1))
    ratio = ((b * 1137) >> 10) < s
    chosen = np.nonzero(mutual & ratio)[0]
    predicted = apply_homography(h_matrix, base.xy[i1[chosen]])
    error = np.hypot(*(predicted - warped.xy[i2[best12[chosen]]]).T)
    correct = int((error <= 3.0).sum())
    precision = correct / max(1, len(chosen))
    print("homography: %d ratio-rule matches, %d within 3 px (%.1f %%)"
          % (len(chosen), correct, 100 * precision))
    if len(chosen) < 300 or precision < 0.85:
        failures.append("homography: %d matches, %.1f %% within 3 px" % (len(chosen), 100 * precision))


def angle_difference(a, b):
    """a - b in degrees, wrapped into -180 ... 180."""
    return (np.degrees(a - b) + 180.0) % 360.0 - 180.0


def check_rotation(tmp, pixels, base, failures):
    rows, cols = pixels.shape[:2]
    path = os.path.join(tmp, "turned.bmp")
    # Counter-clockwise on screen: pixel (x, y) goes to (y, W - x).
    write_bmp(path, np.ascontiguousarray(np.rot90(pixels, 1)))
    turned = detect(path)
    assert (turned.width, turned.height) == (rows, cols), (turned.width, turned.height)
    mapped = np.stack([base.xy[:, 1], cols - base.xy[:, 0]], axis=1)
    usable = turned.in_band(mapped)
    indices = np.nonzero(usable)[0]
    near = neighbours_within(mapped[usable], turned.xy, 1.0)
    repeated, turned_right, pairs = 0, 0, []
    for k, candidates in zip(indices, near):
        if not len(candidates):
            continue
        repeated += 1
        # Keypoints sharing a position differ by angle: take the one that
        # turned closest to -90 degrees among those of a like scale.
        like = candidates[np.abs(turned.scale[candidates] / base.scale[k] - 1) <= 0.1]
        if not len(like):
            continue
        turn = angle_difference(turned.angle[like], base.angle[k])
        j = like[np.argmin(np.abs(turn + 90.0))]
        if abs(angle_difference(turned.angle[j], base.angle[k]) + 90.0) <= 5.0:
            turned_right += 1
            pairs.append((k, j))
    share = repeated / max(1, len(indices))
    right = turned_right / max(1, repeated)
    print("rotation: %d keypoints (%d before), %d of %d re-appear within 1 px (%.1f %%), %.1f %% of those turn by -90 +- 5 deg"
          % (turned.count, base.count, repeated, len(indices), 100 * share, 100 * right))
    if share < 0.70 or right < 0.85:
        failures.append("rotation: %.1f %% re-appear, %.1f %% turn by -90" % (100 * share, 100 * right))
    change = abs(turned.count - base.count) / base.count
    if change > 0.10:
        failures.append("rotation: count changes by %.1f %%" % (100 * change))
    if pairs:
        k, j = (np.array(v) for v in zip(*pairs))
        same = ((base.descriptor[k] - turned.descriptor[j]) ** 2).sum(1)
        rng = np.random.default_rng(45)
        rk = rng.integers(0, base.count, 5000)
        rj = rng.integers(0, turned.count, 5000)
        random = ((base.descriptor[rk] - turned.descriptor[rj]) ** 2).sum(1)
        print("rotation: median squared descriptor distance %.0f, of random pairs %.0f"
              % (np.median(same), np.median(random)))
        if np.median(same) > 0.25 * np.median(random):
            failures.append("rotation: descriptors drift (median %.0f, random %.0f)"
                            % (np.median(same), np.median(random)))
    else:
        failures.append("rotation: no keypoint turned with the image")


failures = []
with tempfile.TemporaryDirectory() as tmp:
    # An uncompressed BMP, read back by numpy for the warped copies.
    half = os.path.join(tmp, "half.bmp")
    convert(half, "1536x1024", "--format", "24bppBGR")
    r = run(["detect", half])
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    head = lines[0].split()
    assert head[:4] == ["image", "1536", "1024", "keypoints"], lines[0]
    count = int(head[4])
    if count != len(lines) - 1:
        failures.append("count %d but %d lines" % (count, len(lines) - 1))
    if count < 500:
        failures.append("only %d keypoints" % count)
    e = (1536 + 7) // 8 * 8
    for line in lines[1:]:
        f = line.split()
        x, y, scale, response, angle = (float(v) for v in f[:5])
        # Single-precision coordinates: allow one float step at the band's edges.
        if not (15.7 - 1e-4 <= x <= e - 15.7 + 1e-4 and 14.7 - 1e-4 <= y <= 1024 - 18.7 + 1e-4):
            failures.append("outside the band: " + line[:60])
            break
        if len(f[5]) != 96 or not (scale > 0 and response > 200 and -3.1416 <= angle <= 3.1416):
            failures.append("malformed: " + line[:60])
            break

    pixels = read_bmp(half)
    base = Keypoints(r.stdout)
    check_homography(tmp, pixels, base, failures)
    check_rotation(tmp, pixels, base, failures)

    # A figure, not a test: one single-thread run on the full photograph.
    r = run(["detect", photo, "--bench", "1"])
    if r.returncode == 0:
        print("full-resolution photograph: " + r.stdout.strip())
    else:
        failures.append("bench run failed: %r" % r.stderr[:80])

    for size in ("5x5", "7x300"):
        small = os.path.join(tmp, size + ".png")
        convert(small, size)
        r = run(["detect", small])
        if r.returncode != 0 or not r.stdout.startswith("image %s %s keypoints 0" % tuple(size.split("x"))):
            failures.append("%s: %r %r" % (size, r.returncode, r.stdout[:80]))

    data = open(photo, "rb").read()
    for cut in (100, 2000, len(data) // 2):
        truncated = os.path.join(tmp, "cut%d.jpg" % cut)
        with open(truncated, "wb") as out:
            out.write(data[:cut])
        r = run(["detect", truncated])
        if r.returncode < 0:
            failures.append("truncated at %d: signal %d" % (cut, -r.returncode))
    noise = os.path.join(tmp, "noise.jpg")
    with open(noise, "wb") as out:
        out.write(bytes((i * 7919 + 13) % 251 for i in range(5000)))
    r = run(["detect", noise])
    if r.returncode <= 0:
        failures.append("random bytes accepted: %d" % r.returncode)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
