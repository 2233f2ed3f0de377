"""Outside check of `gpu-image downscale` and `gpu-image compare`.

Two pictures are made here with PIL (one RGBA with noise, smooth bands and
transparent pixels, one RGB with odd sizes); the probe downscales them by 2
on device 0. Each output pixel is recomputed with numpy from the definition:
the 21-tap window about (2x, 2y), clipped to the image and divided by the sum
of the weights used, saturated and truncated; every byte must agree within 1.
The comparison of a smooth picture with itself must give byte 0 = 0 wherever
the window has variance, and a file that is not a PNG must fail.

usage: check_gpu_image.py VMPROBE WORK_DIR
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

PROBE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []

K = np.array([0.044, 0.045, 0.046, 0.0469, 0.0476, 0.0483, 0.0488, 0.0493, 0.0496, 0.0497, 0.0498,
              0.0497, 0.0496, 0.0493, 0.0488, 0.0483, 0.0476, 0.0469, 0.046, 0.045, 0.044], np.float32)


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    return subprocess.run([PROBE, "gpu-image", *args], capture_output=True, text=True, timeout=300)


def make_pictures():
    rng = np.random.default_rng(63)
    h, w = 53, 71
    y, x = np.mgrid[0:h, 0:w]
    rgba = np.zeros((h, w, 4), np.uint8)
    rgba[..., 0] = (128 + 100 * np.sin(0.3 * x + 0.1 * y)).astype(np.uint8)
    rgba[..., 1] = rng.integers(0, 256, size=(h, w))
    rgba[..., 2] = np.where((x // 6 + y // 6) % 2 == 0, 250, 5)
    rgba[..., 3] = 255
    rgba[10:20, 30:40, 3] = 0
    first = os.path.join(WORK, "first.png")
    Image.fromarray(rgba, "RGBA").save(first)
    h2, w2 = 40, 33
    y, x = np.mgrid[0:h2, 0:w2]
    rgb = np.zeros((h2, w2, 3), np.uint8)
    rgb[..., 0] = rng.integers(0, 256, size=(h2, w2))
    rgb[..., 1] = (x * 7) % 256
    rgb[..., 2] = (y * 5 + x) % 256
    second = os.path.join(WORK, "second.png")
    Image.fromarray(rgb, "RGB").save(second)
    rgb4 = np.concatenate([rgb, np.full((h2, w2, 1), 255, np.uint8)], axis=2)
    return [(first, rgba), (second, rgb4)]


def downscaled(img, f):
    h, w, _ = img.shape
    oh, ow = h // f, w // f
    out = np.zeros((oh, ow, 4), np.uint8)
    src = img.astype(np.float64)
    for oy in range(oh):
        cy = f * oy
        v0, v1 = max(0, cy - 10), min(h - 1, cy + 10)
        kv = K[v0 - cy + 10:v1 - cy + 11].astype(np.float64)
        for ox in range(ow):
            cx = f * ox
            u0, u1 = max(0, cx - 10), min(w - 1, cx + 10)
            ku = K[u0 - cx + 10:u1 - cx + 11].astype(np.float64)
            weights = np.outer(kv, ku)
            window = src[v0:v1 + 1, u0:u1 + 1, :]
            value = (window * weights[..., None]).sum(axis=(0, 1)) / weights.sum()
            out[oy, ox] = np.clip(value / 255.0, 0, 1) * 255.0
    return out


def check_downscale(pictures):
    out_dir = os.path.join(WORK, "down")
    os.makedirs(out_dir, exist_ok=True)
    r = run("downscale", "2", *[p for p, _ in pictures], "--out", out_dir)
    check(r.returncode == 0, "downscale exits 0: " + r.stdout + r.stderr)
    if r.returncode != 0:
        return
    for path, img in pictures:
        name = os.path.splitext(os.path.basename(path))[0]
        h, w = img.shape[0] // 2, img.shape[1] // 2
        raw = np.fromfile(os.path.join(out_dir, name + ".rgba"), np.uint8)
        check(raw.size == w * h * 4, f"{name}: {w} x {h} x 4 bytes")
        if raw.size != w * h * 4:
            continue
        got = raw.reshape(h, w, 4).astype(int)
        want = downscaled(img, 2).astype(int)
        diff = np.abs(got - want)
        check(diff.max() <= 1, f"{name}: every byte within 1 (largest difference {diff.max()})")


def check_compare():
    h, w = 30, 41
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.zeros((h, w, 3), np.uint8)
    rgb[..., 0] = 128 + 60 * np.sin(0.35 * x + 0.2 * y)
    rgb[..., 1] = 128 + 50 * np.cos(0.25 * y - 0.15 * x)
    rgb[..., 2] = 100 + (x + y) % 40
    rgb[:, 30:] = 90  # a flat part without variance
    path = os.path.join(WORK, "smooth.png")
    Image.fromarray(rgb, "RGB").save(path)
    out = os.path.join(WORK, "compare.bin")
    r = run("compare", path, path, out)
    check(r.returncode == 0, "compare exits 0: " + r.stdout + r.stderr)
    if r.returncode != 0:
        return
    got = np.fromfile(out, np.uint8).reshape(h, w, 4)
    # Windows (11 x 11) that hold no flat column have variance.
    textured = got[:, :25, 0]
    check(np.all(textured == 0), f"byte 0 is 0 in textured windows ({np.count_nonzero(textured)} not)")
    check(np.all(got[..., 1] == got[..., 2]), "the two variances agree for one image")


def check_bad_input():
    bad = os.path.join(WORK, "not_a_png.png")
    with open(bad, "wb") as f:
        f.write(b"this is not an image\n" * 10)
    r = run("downscale", "2", bad, "--out", WORK)
    check(r.returncode != 0, "downscale of a file that is not a PNG exits non-zero")
    r = run("compare", bad, bad, os.path.join(WORK, "bad.bin"))
    check(r.returncode != 0, "compare of a file that is not a PNG exits non-zero")


check_downscale(make_pictures())
check_compare()
check_bad_input()
if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("gpu-image check passed")
