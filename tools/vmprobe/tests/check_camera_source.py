#!/usr/bin/env python3
"""Outside check of `vmprobe camera-source` and `vmprobe undistort-write`.

camera-source on the fountain-P11 ground-truth cameras: the pixel
description of camera 3 at downscales 1 and 2, its pose against the ground
truth, the origin offset, the undistorted window matrix against the output
bounds and sizes written out again here, and the 1024 x 683 undistorted
image against a numpy resampling of the photograph as the program decodes
it. undistort-write: a 24bppBGR PNG holds the first three bytes of each pixel
`undistort` returns, a 64bppRGBA TIFF has 16 bits and 4 samples per pixel,
and a float source asked for 24bppBGR fails leaving the target and its
folder as they were. Bad indices and downscales are refused without a crash.
Usage: check_camera_source.py VMPROBE WORK_DIR DATA_DIR
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np

probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def fail(what, detail):
    failures.append(f"{what}: {detail}")


def run(args, timeout=300):
    return subprocess.run([probe] + [str(a) for a in args], capture_output=True, text=True, timeout=timeout)


def write_png(path, rgba):
    h, w, _ = rgba.shape
    stride = w * 4
    raw = rgba.astype("u1").tobytes()
    rows = b"".join(b"\0" + raw[y * stride:(y + 1) * stride] for y in range(h))

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows)))
        f.write(chunk(b"IEND", b""))


def read_bmp_bgra(path):
    with open(path, "rb") as f:
        blob = f.read()
    offset = struct.unpack_from("<I", blob, 10)[0]
    w, h = struct.unpack_from("<ii", blob, 18)
    assert struct.unpack_from("<H", blob, 28)[0] == 32
    img = np.frombuffer(blob, dtype=np.uint8, count=abs(h) * w * 4, offset=offset).reshape(abs(h), w, 4)
    return img[::-1] if h > 0 else img


def decode_bgra(path):
    """The image as the program decodes it, through a 32-bit BMP written in
    the work folder (never beside the photographs)."""
    bmp = os.path.join(work, os.path.basename(path) + ".decoded.bmp")
    r = run(["image-convert", path, bmp, "--format", "32bppBGRA"])
    if r.returncode != 0:
        fail(f"decode {path}", r.stderr.strip())
        return None
    return read_bmp_bgra(bmp)


def tiff_tags(path):
    """BitsPerSample (258) and SamplesPerPixel (277) of the first directory."""
    with open(path, "rb") as f:
        blob = f.read()
    order = "<" if blob[:2] == b"II" else ">"
    ifd = struct.unpack_from(order + "I", blob, 4)[0]
    count = struct.unpack_from(order + "H", blob, ifd)[0]
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from(order + "HHII", blob, ifd + 2 + 12 * i)
        if kind == 3 and n <= 2:
            value = struct.unpack_from(order + "H", blob, ifd + 2 + 12 * i + 8)[0]
        elif kind == 3:
            value = struct.unpack_from(order + "H", blob, value)[0]
        tags[tag] = value
    return tags.get(258), tags.get(277)


# ---------------------------------------------------------------------------
# The output window, written out again: inner bounds of the eight border
# samples of a distortion-free camera, the explicit size, square pixels.

def inner_window(code, k, W, H, w, h):
    f, cx, cy, aspect, skew = k[:5]
    assert code & 0xFF == 0, "only distortion-free cameras here"
    form = (code >> 8) & 0xFF
    M = float(max(W, H))
    hw, hh = W / (2 * M), H / (2 * M)

    def ideal(u, v):
        if form in (0, 3):
            return u / f, v / f
        if form == 1:
            return (u - cx) / f, (v - cy) / f
        vp = (v - cy) / aspect
        up = u - cx - (skew / f) * vp
        return up / f, vp / f

    left = max(ideal(-hw, v)[0] for v in (-hh, 0, hh))
    right = min(ideal(hw, v)[0] for v in (-hh, 0, hh))
    top = max(ideal(u, -hh)[1] for u in (-hw, 0, hw))
    bottom = min(ideal(u, hh)[1] for u in (-hw, 0, hw))
    dx, dy = right - left, bottom - top
    if h / dy > w / dx:
        pixel = dx / w
        grow = (pixel * h - dy) / 2
        top, bottom = top - grow, bottom + grow
    else:
        pixel = dy / h
        grow = (pixel * w - dx) / 2
        left, right = left - grow, right + grow
    return np.array([[1 / pixel, 0, -left / pixel], [0, 1 / pixel, -top / pixel], [0, 0, 1]])


def resample(src, code, k, K, width, height):
    """Bilinear resampling of the photograph through the window K (zero
    outside), and the pixels whose source position lies near the border."""
    sh, sw, _ = src.shape
    m = float(max(sw, sh))
    f, cx, cy, aspect, skew = k[:5]
    j, i = np.mgrid[0:height, 0:width].astype(np.float64)
    x = (i - K[0, 2]) / K[0, 0]
    y = (j - K[1, 2]) / K[1, 1]
    u = f * x + skew * y + cx
    v = aspect * f * y + cy
    px = m * u + sw / 2.0
    py = m * v + sh / 2.0
    lo, hx, hy = -1e-4, sw - 1 + 1e-4, sh - 1 + 1e-4
    inside = (px > lo) & (px < hx) & (py > lo) & (py < hy)
    band = (np.abs(px - lo) < 1e-3) | (np.abs(px - hx) < 1e-3) | (np.abs(py - lo) < 1e-3) | (np.abs(py - hy) < 1e-3)
    pxc, pyc = np.where(inside, px, 0.0), np.where(inside, py, 0.0)
    xi, yi = np.trunc(pxc).astype(np.int64), np.trunc(pyc).astype(np.int64)
    fx, fy = (pxc - xi)[..., None], (pyc - yi)[..., None]
    xn, yn = np.minimum(xi + 1, sw - 1), np.minimum(yi + 1, sh - 1)
    s = src.astype(np.float64)
    value = (s[yi, xi] * (1 - fx) * (1 - fy) + s[yi, xn] * fx * (1 - fy) + s[yn, xi] * (1 - fx) * fy +
             s[yn, xn] * fx * fy)
    value = np.clip(np.floor(value + 0.5), 0, 255)
    return np.where(inside[..., None], value, 0.0), band


def camera_source(extra):
    r = run(["camera-source", "--gt-cameras", cameras_dir, "--images", images_dir, "--code", "0x200"] + extra)
    if r.returncode != 0:
        fail(f"camera-source {extra}", f"exit {r.returncode}: {r.stderr.strip()}")
        return None
    return json.loads(r.stdout)


def close(a, b, tolerance):
    return abs(a - b) <= tolerance


# ---------------------------------------------------------------------------
# camera-source on fountain-P11

fountain = os.path.join(data, "fountain-P11")
cameras_dir = os.path.join(fountain, "gt_dense_cameras")
images_dir = os.path.join(fountain, "images")
if os.path.isdir(cameras_dir) and os.path.isdir(images_dir):
    with open(os.path.join(cameras_dir, "0003.jpg.camera")) as f:
        numbers = np.array([float(v) for v in f.read().split()])
    Kgt = numbers[:9].reshape(3, 3)
    Rgt = numbers[12:21].reshape(3, 3)
    C = numbers[21:24]
    W, H = int(numbers[24]), int(numbers[25])
    M = float(max(W, H))
    k = [Kgt[0, 0] / M, (Kgt[0, 2] - W / 2) / M, (Kgt[1, 2] - H / 2) / M, Kgt[1, 1] / Kgt[0, 0], Kgt[0, 1] / M,
         0, 0, 0, 0, 0, 0]
    R = Rgt.T
    t = -Rgt.T @ C

    one = camera_source(["--camera", 3])
    two = camera_source(["--camera", 3, "--downscale", 2])
    if one and two:
        intr = one["intrinsics"]
        if not (close(intr[0], 2759.48, 1e-9) and close(intr[1], 1520.69, 1e-9) and close(intr[2], 1006.81, 1e-9)):
            fail("camera 3 intrinsics", intr[:3])
        if not close(intr[3], Kgt[1, 1] / Kgt[0, 0], 1e-15):
            fail("camera 3 aspect", intr[3])
        if (one["width"], one["height"], one["imageSize"]) != (3072, 2048, [3072, 2048]):
            fail("camera 3 size", (one["width"], one["height"], one["imageSize"]))
        usage = one["usage"]
        if (usage["meshing"], usage["texturing"], usage["scanMeshing"]) != (1, 1, 0):
            fail("camera 3 usage flags", usage)
        if (usage["colorsWeight"], usage["depthsWeight"], usage["depthMapDownscale"]) != (1, 1, 1):
            fail("camera 3 weights", usage)
        if one["pixelModelCode"] != "0x400" or one["count"] != 11:
            fail("count and pixel model code", (one["count"], one["pixelModelCode"]))
        if (two["width"], two["height"]) != (1536, 1024) or not close(two["intrinsics"][0], 2759.48 / 2, 1e-9):
            fail("camera 3 at downscale 2", (two["width"], two["height"], two["intrinsics"][0]))

        # The pose is the ground truth's.
        if np.abs(np.array(one["R"]).reshape(3, 3) - R).max() > 1e-12 or np.abs(np.array(one["t"]) - t).max() > 1e-12:
            fail("camera 3 pose", (one["R"], one["t"]))
        p = np.array([1.5, -2.25, 10.0])
        moved = camera_source(["--camera", 3, "--offset", *p])
        if moved and np.abs(np.array(moved["t"]) - (t + R @ p)).max() > 1e-12:
            fail("origin offset", (moved["t"], (t + R @ p).tolist()))

        # The window matrix against the bounds and sizes written out here.
        for d, got in ((1, one), (2, two)):
            want = inner_window(0x200, k, W, H, W // d, H // d)
            K = np.array(got["K"]).reshape(3, 3)
            scale = np.abs(want).max()
            if np.abs(K - want).max() > 1e-9 * scale:
                fail(f"window matrix at downscale {d}", (K.tolist(), want.tolist()))

        # The undistorted 1024 x 683 image against numpy.
        out = os.path.join(work, "camera3.bgra")
        small = camera_source(["--camera", 3, "--image", out, "--size", 1024, 683])
        photo = decode_bgra(os.path.join(images_dir, "0003.jpg"))
        if small and photo is not None and os.path.exists(out):
            got = np.fromfile(out, dtype=np.uint8).reshape(683, 1024, 4)
            K = inner_window(0x200, k, W, H, 1024, 683)
            want, band = resample(photo, 0x200, k, K, 1024, 683)
            diff = np.abs(got.astype(np.int64) - want.astype(np.int64)).max(axis=2)
            share = float((diff <= 1).mean())
            if share < 0.999:
                fail("camera 3 image", f"only {share:.5f} of the pixels within 1 grey level")

    # Refused without a crash.
    for extra in (["--camera", 99], ["--camera", 3, "--downscale", 0]):
        r = run(["camera-source", "--gt-cameras", cameras_dir, "--images", images_dir, "--code", "0x200"] + extra)
        if r.returncode <= 0 or r.returncode > 2:
            fail(f"refusal {extra}", f"exit {r.returncode}: {r.stderr.strip()}")
else:
    print("fountain-P11 not found: camera-source part skipped")

# ---------------------------------------------------------------------------
# undistort-write on a generated picture of 70 rows

rng = np.random.default_rng(3)
picture = rng.integers(0, 256, size=(70, 90, 4), dtype=np.uint8)
picture[..., 3] = 255
src = os.path.join(work, "picture.png")
write_png(src, picture)
lens = "0.9,0.01,-0.02,1,0,-0.05,0.01,0,0,0,0"
common = ["--code", "0x102", "--intrinsics", lens, "--size", 90, 70]

raw = os.path.join(work, "picture.raw")
r = run(["undistort", src, raw] + common)
png = os.path.join(work, "picture-bgr.png")
w = run(["undistort-write", src, png] + common + ["--file-format", "24bppBGR"])
if r.returncode != 0 or w.returncode != 0:
    fail("undistort-write png", f"{r.stderr.strip()} {w.stderr.strip()}")
else:
    want = np.fromfile(raw, dtype=np.uint8).reshape(70, 90, 4)
    got = decode_bgra(png)
    if got is not None and not np.array_equal(got[..., :3], want[..., :3]):
        fail("undistort-write png", "pixels differ from the first three bytes of undistort's")

tif = os.path.join(work, "picture-rgba16.tif")
w = run(["undistort-write", src, tif] + common + ["--format", 6, "--file-format", "64bppRGBA"])
if w.returncode != 0:
    fail("undistort-write tiff", w.stderr.strip())
else:
    if tiff_tags(tif) != (16, 4):
        fail("undistort-write tiff tags", tiff_tags(tif))
    tiffinfo = shutil.which("tiffinfo")
    if tiffinfo:
        info = subprocess.run([tiffinfo, tif], capture_output=True, text=True).stdout
        if "Bits/Sample: 16" not in info or "Samples/Pixel: 4" not in info:
            fail("tiffinfo", info)

folder = os.path.join(work, "kept")
os.makedirs(folder)
target = os.path.join(folder, "target.png")
with open(target, "wb") as f:
    f.write(b"previous")
w = run(["undistort-write", src, target] + common + ["--format", 2, "--file-format", "24bppBGR"])
if w.returncode != 1:
    fail("float into 24bppBGR", f"exit {w.returncode}: {w.stderr.strip()}")
with open(target, "rb") as f:
    if f.read() != b"previous":
        fail("float into 24bppBGR", "the target changed")
if os.listdir(folder) != ["target.png"]:
    fail("float into 24bppBGR", f"the folder holds {os.listdir(folder)}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("camera-source and undistort-write agree")
