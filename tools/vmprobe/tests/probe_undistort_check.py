#!/usr/bin/env python3
"""Outside check of `vmprobe undistort` against numpy.

The lens mappings, the source pixel position and the bilinear weights are
written out again here from their definitions and applied to every output
pixel, taken through the window matrix the probe prints. Also: identity
cameras reproduce their source exactly, the fit modes leave back values
where they should, the geometry of a plain pinhole, and bad inputs that must
fail cleanly or print only finite numbers.
Usage: probe_undistort_check.py VMPROBE WORK_DIR DATA_DIR
"""
import math
import os
import struct
import subprocess
import sys
import zlib

import numpy as np

probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(work, exist_ok=True)
failures = []


def fail(what, detail):
    failures.append(f"{what}: {detail}")


def write_png(path, pixels):
    """pixels: H x W x C array of uint8 (C = 4, RGBA) or uint16 (C = 3, RGB)."""
    h, w, c = pixels.shape
    depth = 16 if pixels.dtype == np.uint16 else 8
    colour = {3: 2, 4: 6}[c]
    raw = pixels.astype(">u2" if depth == 16 else "u1").tobytes()
    stride = w * c * depth // 8
    rows = b"".join(b"\0" + raw[y * stride:(y + 1) * stride] for y in range(h))

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows)))
        f.write(chunk(b"IEND", b""))


def read_bmp_bgra(path):
    with open(path, "rb") as f:
        blob = f.read()
    offset = struct.unpack_from("<I", blob, 10)[0]
    w, h = struct.unpack_from("<ii", blob, 18)
    bits = struct.unpack_from("<H", blob, 28)[0]
    assert bits == 32, bits
    img = np.frombuffer(blob, dtype=np.uint8, count=abs(h) * w * 4, offset=offset).reshape(abs(h), w, 4)
    return img[::-1] if h > 0 else img


def run(args, timeout=300):
    return subprocess.run([probe, "undistort"] + [str(a) for a in args], capture_output=True, text=True,
                          timeout=timeout)


def intrinsics_text(k):
    return ",".join(repr(float(v)) for v in k)


def undistort(src, out, code, k, extra=()):
    """Runs the probe; returns (width, height, K) or None after recording a failure."""
    r = run([src, out, "--code", hex(code), "--intrinsics", intrinsics_text(k)] + list(extra))
    if r.returncode != 0:
        fail(f"undistort {src} {hex(code)} {extra}", f"exit {r.returncode}: {r.stderr.strip()}")
        return None
    size = window = None
    for line in r.stdout.splitlines():
        t = line.split()
        if t[0] == "size":
            size = (int(t[1]), int(t[2]))
        elif t[0] == "window":
            window = np.array([float(v) for v in t[1:]]).reshape(3, 3)
    if size is None or window is None:
        fail(f"undistort {hex(code)}", f"no size or window in {r.stdout!r}")
        return None
    return size[0], size[1], window


def read_raw(path, width, height, channels, dtype):
    return np.fromfile(path, dtype=dtype).reshape(height, width, channels)


# ---------------------------------------------------------------------------
# Independent lens mappings: ray (x, y, 1) to normalised image (u, v).

def lens_uv(code, k, x, y):
    f, cx, cy, a, s, k1, k2, k3, k4, p1, p2 = k
    r = x * x + y * y
    dist = code & 0xFF
    form = (code >> 8) & 0xFF
    if dist == 0:
        xd, yd = x, y
    elif dist == 1:
        d = 1.0 - 4.0 * k1 * r
        c = np.where(d > 0, 1.0 + np.sqrt(np.maximum(d, 0.0)), 1.0)
        xd, yd = 2 * x / c, 2 * y / c
    else:
        radial = 1 + k1 * r + k2 * r ** 2 + k3 * r ** 3
        if dist in (3, 5):
            radial = radial + k4 * r ** 4
        xd, yd = x * radial, y * radial
        if dist in (4, 5):
            xd = xd + p1 * (2 * x * x + r) + 2 * p2 * x * y
            yd = yd + p2 * (2 * y * y + r) + 2 * p1 * x * y
    if form in (0, 3):
        return f * xd, f * yd
    if form == 1:
        return f * xd + cx, f * yd + cy
    return f * xd + s * yd + cx, a * f * yd + cy


def reference(src, code, k, width, height, K, back):
    """The undistorted image by the definitions, and a mask of pixels near
    the edge of the inside band (where rounding may decide either way)."""
    sh, sw, channels = src.shape
    m = float(max(sw, sh))
    j, i = np.mgrid[0:height, 0:width].astype(np.float64)
    x = (i - K[0, 2]) / K[0, 0]
    y = (j - K[1, 2]) / K[1, 1]
    u, v = lens_uv(code, k, x, y)
    px = m * u + sw / 2.0
    py = m * v + sh / 2.0
    lo, hx, hy = -1e-4, sw - 1 + 1e-4, sh - 1 + 1e-4
    inside = (px > lo) & (px < hx) & (py > lo) & (py < hy)
    band = (np.abs(px - lo) < 1e-3) | (np.abs(px - hx) < 1e-3) | (np.abs(py - lo) < 1e-3) | (np.abs(py - hy) < 1e-3)
    pxc = np.where(inside, px, 0.0)
    pyc = np.where(inside, py, 0.0)
    xi = np.trunc(pxc).astype(np.int64)
    yi = np.trunc(pyc).astype(np.int64)
    fx = (pxc - xi)[..., None]
    fy = (pyc - yi)[..., None]
    xn = np.minimum(xi + 1, sw - 1)
    yn = np.minimum(yi + 1, sh - 1)
    s = src.astype(np.float64)
    value = (s[yi, xi] * (1 - fx) * (1 - fy) + s[yi, xn] * fx * (1 - fy) + s[yn, xi] * (1 - fx) * fy +
             s[yn, xn] * fx * fy)
    value = np.clip(np.floor(value + 0.5), 0, 255)
    out = np.where(inside[..., None], value, np.array(back, dtype=np.float64))
    return out, band


def compare(what, got, want, band):
    diff = np.abs(got.astype(np.int64) - want.astype(np.int64)).max(axis=2)
    share = float((diff <= 1).mean())
    if share < 0.999:
        fail(what, f"only {share:.5f} of the pixels within 1 grey level")
    worst = diff[~band].max() if (~band).any() else 0
    if worst > 2:
        where = np.argwhere((diff > 2) & ~band)[:5].tolist()
        fail(what, f"{int(worst)} grey levels off away from the border band, at {where}")


# ---------------------------------------------------------------------------
# Identity: every source pixel back exactly.

rng = np.random.default_rng(38)
identity = [1.0, 0, 0, 1.0, 0, 0, 0, 0, 0, 0, 0]
plain = ["--fit", 0, "--resolution", 0, "--principal", 0]
for w, h in [(64, 48), (37, 23)]:
    rgba = rng.integers(0, 256, size=(h, w, 4), dtype=np.uint8)
    png = os.path.join(work, f"identity8_{w}x{h}.png")
    write_png(png, rgba)
    out = os.path.join(work, "identity8.raw")
    got = undistort(png, out, 0x100, identity, plain + ["--format", 0])
    if got and got[:2] == (w, h):
        bgra = read_raw(out, w, h, 4, np.uint8)
        if not np.array_equal(bgra[..., [2, 1, 0, 3]], rgba):
            fail(f"identity 8-bit {w}x{h}", f"{int((bgra[..., [2, 1, 0, 3]] != rgba).sum())} channels differ")
    elif got:
        fail(f"identity 8-bit {w}x{h}", f"size {got[:2]}")

rgb16 = rng.integers(0, 65536, size=(48, 64, 3), dtype=np.uint16)
png16 = os.path.join(work, "identity16.png")
write_png(png16, rgb16)
for fmt, channels in [(7, 3), (6, 4)]:
    out = os.path.join(work, f"identity16_{fmt}.raw")
    got = undistort(png16, out, 0x100, identity, plain + ["--format", fmt])
    if got:
        pixels = read_raw(out, got[0], got[1], channels, "<u2")
        if not np.array_equal(pixels[..., :3], rgb16):
            fail(f"identity 16-bit format {fmt}", f"{int((pixels[..., :3] != rgb16).sum())} channels differ")
        if channels == 4 and not (pixels[..., 3] == 65535).all():
            fail(f"identity 16-bit format {fmt}", "alpha is not opaque")

# ---------------------------------------------------------------------------
# Synthetic distortions against the reference.

sw, sh = 320, 240
yy, xx = np.mgrid[0:sh, 0:sw].astype(np.float64)
smooth = np.stack([128 + 100 * np.sin(xx / 13.0) * np.cos(yy / 17.0), 128 + 90 * np.cos((xx + yy) / 23.0),
                   xx * 255.0 / sw, np.full_like(xx, 255.0)], axis=2)
smooth = np.clip(np.round(smooth), 0, 255).astype(np.uint8)
smooth_png = os.path.join(work, "smooth.png")
write_png(smooth_png, smooth)
smooth_bgra = smooth[..., [2, 1, 0, 3]]

lenses = [
    ("brown3", 0x102, [1.1, 0.01, -0.02, 1.0, 0.0, -0.15, 0.05, 0.01, 0.0, 0.0, 0.0], []),
    ("division", 0x101, [1.0, 0.02, 0.0, 1.0, 0.0, -0.2, 0.0, 0.0, 0.0, 0.0, 0.0], []),
    ("brown4t2 full K", 0x405, [1.2, -0.01, 0.015, 1.02, 0.01, -0.1, 0.02, 0.005, 0.001, 0.002, -0.001], []),
    ("brown3 outer, symmetric", 0x102, [0.9, 0.03, 0.01, 1.0, 0.0, 0.12, 0.0, 0.0, 0.0, 0.0, 0.0],
     ["--fit", 1, "--principal", 0]),
]
for name, code, k, extra in lenses:
    out = os.path.join(work, "synthetic.raw")
    got = undistort(smooth_png, out, code, k, extra)
    if not got:
        continue
    width, height, K = got
    if K[0, 1] != 0 or abs(K[0, 0] - K[1, 1]) > 1e-9 * K[0, 0]:
        fail(name, f"window matrix without square pixels: {K.tolist()}")
    want, band = reference(smooth_bgra, code, k, width, height, K, [0, 0, 0, 0])
    compare(name, read_raw(out, width, height, 4, np.uint8), want, band)

fountain = os.path.join(data, "fountain-P11", "images", "0000.jpg")
if os.path.exists(fountain):
    bmp = os.path.join(work, "fountain.bmp")
    r = subprocess.run([probe, "image-convert", fountain, bmp, "--format", "32bppBGRA"], capture_output=True,
                       text=True)
    if r.returncode != 0:
        fail("fountain decode", r.stderr.strip())
    else:
        photo = read_bmp_bgra(bmp)
        k = [0.88, 0.004, -0.003, 1.0, 0.0, -0.08, 0.03, -0.004, 0.0, 0.0, 0.0]
        out = os.path.join(work, "fountain.raw")
        got = undistort(fountain, out, 0x102, k, ["--max-pixels", 1500000])
        if got:
            width, height, K = got
            want, band = reference(photo, 0x102, k, width, height, K, [0, 0, 0, 0])
            compare("fountain brown3", read_raw(out, width, height, 4, np.uint8), want, band)
else:
    print("fountain-P11 not found: photograph check skipped")

# ---------------------------------------------------------------------------
# Fit modes. Undistorting a barrel lens (division, lambda < 0) stretches the
# image corners outwards, so the outer box, which holds every source pixel,
# leaves its empty areas at the middles of the sides; a pincushion lens
# (lambda > 0) pulls the corners in and leaves them empty. The inner box has
# no empty area at all.

back = [1, 2, 3, 4]
back_hex = "01020304"
for lens, lam, empty in (("barrel", -0.25, "sides"), ("pincushion", 0.25, "corners")):
    k = [1.0, 0.0, 0.0, 1.0, 0.0, lam, 0, 0, 0, 0, 0]
    for fit in (1, 2):
        out = os.path.join(work, f"fit{fit}.raw")
        got = undistort(smooth_png, out, 0x101, k, ["--fit", fit, "--back", back_hex])
        if not got:
            continue
        width, height, K = got
        img = read_raw(out, width, height, 4, np.uint8)
        is_back = (img == np.array(back, dtype=np.uint8)).all(axis=2)
        if fit == 2:
            if is_back[1:-1, 1:-1].any():
                fail(f"inner box, {lens}", f"{int(is_back[1:-1, 1:-1].sum())} back-value pixels inside the one-pixel border")
            continue
        spots = {"corners": [(0, 0), (0, -1), (-1, 0), (-1, -1)],
                 "sides": [(0, width // 2), (-1, width // 2), (height // 2, 0), (height // 2, -1)]}
        for cj, ci in spots[empty]:
            if not is_back[cj, ci]:
                fail(f"outer box, {lens}", f"pixel ({ci}, {cj}) holds image, not the back value")
        m = float(max(sw, sh))
        for su in (-sw / 2 / m, sw / 2 / m):
            for sv in (-sh / 2 / m, sh / 2 / m):
                d = 1.0 + lam * (su * su + sv * sv)  # f = 1: x = u / (1 + lambda r_d^2)
                p = K @ np.array([su / d, sv / d, 1.0])
                if not (-0.5 <= p[0] <= width + 0.5 and -0.5 <= p[1] <= height + 0.5):
                    fail(f"outer box, {lens}", f"source corner ({su}, {sv}) lands outside the output at {p[:2]}")

# ---------------------------------------------------------------------------
# Geometry only.

got = undistort("none", "-", 0x100, identity, plain + ["--source-size", 4000, 3000])
if got:
    width, height, K = got
    if (width, height) != (4000, 3000) or (K[0, 0], K[1, 1], K[0, 2], K[1, 2]) != (4000, 4000, 2000, 1500):
        fail("pinhole 4000 x 3000", f"size {width} x {height}, window {K.tolist()}")
got = undistort("none", "-", 0x100, identity, plain + ["--source-size", 4000, 3000, "--max-pixels", 1000000])
if got and got[:2] != (1155, 866):
    fail("pixel budget", f"size {got[:2]}")

# ---------------------------------------------------------------------------
# Bad input: refused, or finite.

r = run(["none", "-", "--code", "0x202", "--intrinsics", intrinsics_text(identity), "--source-size", 100, 100])
if r.returncode == 0:
    fail("code 0x202", "accepted")

one = os.path.join(work, "one.png")
write_png(one, np.array([[[10, 20, 30, 255]]], dtype=np.uint8))
nan = float("nan")
bad = [
    (0x101, [0.0, 0, 0, 1, 0, 0.3, 0, 0, 0, 0, 0], 2),
    (0x102, [nan, 0, 0, 1, 0, 0.1, 0, 0, 0, 0, 0], 2),
    (0x102, [1.0, 0, 0, 1, 0, nan, 0, 0, 0, 0, 0], 0),
    (0x405, [1.0, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan], 1),
    (0x102, [1.0, 0, 0, 1, 0, -1e6, 0, 0, 0, 0, 0], 1),
    (0x402, [1.0, 0, 0, 0.0, 0, 0.1, 0, 0, 0, 0, 0], 2),
    (0x103, [1e-300, 0, 0, 1, 0, 1e300, 0, 0, 0, 0, 0], 3),
    (0x104, [1e-9, 0, 0, 1, 0, 1e12, 0, 0, 0, 1e9, 0], 1),
]
for src in ("none", one, smooth_png):
    for code, k, fit in bad:
        args = [src, os.path.join(work, "bad.raw"), "--code", hex(code), "--intrinsics", intrinsics_text(k),
                "--fit", fit]
        if src == "none":
            args += ["--source-size", 640, 480]
        try:
            r = run(args, timeout=300)
        except subprocess.TimeoutExpired:
            fail(f"bad input {hex(code)} {k} on {src}", "hangs")
            continue
        if r.returncode < 0 or r.returncode > 2:
            fail(f"bad input {hex(code)} {k} on {src}", f"exit {r.returncode}: {r.stderr.strip()}")
        elif r.returncode == 0:
            numbers = [float(t) for line in r.stdout.splitlines() for t in line.split()[1:]]
            if not numbers or not all(math.isfinite(v) for v in numbers):
                fail(f"bad input {hex(code)} {k} on {src}", f"printed {r.stdout!r}")
for code in (0x100, 0x101, 0x102, 0x405):
    r = run([one, os.path.join(work, "one.raw"), "--code", hex(code), "--intrinsics", intrinsics_text(identity)])
    if r.returncode < 0 or r.returncode > 2:
        fail(f"1 x 1 source {hex(code)}", f"exit {r.returncode}: {r.stderr.strip()}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("undistort outside check passed")
