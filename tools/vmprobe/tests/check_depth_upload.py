"""Outside check of `depth-inputs upload`.

A test picture is made here with PIL (a gentle ramp, random grey 3 x 3
blocks, a pure-red patch and transparent pixels); the probe uploads it as
the reference of a pass and writes the prepared layer (Y, Cb, Cr, scale).
The conversion and the smoothing are recomputed with numpy from their
definitions; the texture scale is checked by what it must give on the
regions. The kernels see the pixels as BGRA, so channel 2 is red.

usage: check_depth_upload.py VMPROBE WORK_DIR
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

PROBE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []

W, H = 160, 96
RAMP = (0, 64)      # columns of the ramp
BLOCKS = (64, 128)  # columns of the grey blocks
RED = (128, 160, 0, 40)          # x0, x1, y0, y1 of the red patch
HOLE = (136, 150, 60, 80)        # a transparent square
DOTS = [(3, 3), (30, 90), (100, 50), (159, 95)]  # single transparent pixels


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def make_picture():
    rng = np.random.default_rng(59)
    rgba = np.zeros((H, W, 4), np.uint8)
    rgba[..., 3] = 255
    for x in range(*RAMP):
        rgba[:, x, :3] = 90 + x // 4
    grey = rng.integers(128 - 70, 128 + 71, size=(H // 3 + 1, (BLOCKS[1] - BLOCKS[0]) // 3 + 1))
    for y in range(H):
        for x in range(*BLOCKS):
            rgba[y, x, :3] = grey[y // 3, (x - BLOCKS[0]) // 3]
    rgba[:, RED[0]:RED[1], :3] = (60, 160, 90)
    rgba[RED[2]:RED[3], RED[0]:RED[1], :3] = (255, 0, 0)
    rgba[HOLE[2]:HOLE[3], HOLE[0]:HOLE[1], 3] = 0
    for x, y in DOTS:
        rgba[y, x, 3] = 0
    path = os.path.join(WORK, "upload.png")
    Image.fromarray(rgba, "RGBA").save(path)
    return path, rgba


def upload(path, *options):
    out = os.path.join(WORK, "layer.bin")
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run(["timeout", "120", PROBE, "depth-inputs", "upload", path, out] + list(options),
                       capture_output=True, text=True)
    if r.returncode != 0:
        check(False, "upload %s exit %d: %s%s" % (options, r.returncode, r.stdout, r.stderr))
        return None
    data = np.fromfile(out, np.uint8)
    return data


def as_layer(data, w, h, what):
    if data is None:
        return None
    check(data.size == w * h * 4, "%s: %d bytes for %d x %d" % (what, data.size, w, h))
    if data.size != w * h * 4:
        return None
    return data.reshape(h, w, 4).astype(np.int32)


def converted(rgba):
    r = rgba[..., 0].astype(np.float64)
    g = rgba[..., 1].astype(np.float64)
    b = rgba[..., 2].astype(np.float64)
    y = 0.299 * r + 0.587 * g + 0.114 * b
    cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
    cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b
    a = np.where(rgba[..., 3] == 0, 255, 10)
    return np.stack([y, cb, cr, a], axis=-1)


def binomial(layer):
    padded = np.pad(layer[..., :3].astype(np.float64), ((1, 1), (1, 1), (0, 0)), mode="edge")
    k = np.array([1.0, 2.0, 1.0])
    out = np.zeros(layer[..., :3].shape)
    for dy in range(3):
        for dx in range(3):
            out += k[dy] * k[dx] / 16.0 * padded[dy:dy + layer.shape[0], dx:dx + layer.shape[1]]
    return out


def main():
    path, rgba = make_picture()
    transparent = rgba[..., 3] == 0

    s1 = as_layer(upload(path, "--stage", "1"), W, H, "stage 1")
    if s1 is not None:
        expected = converted(rgba)
        diff = np.abs(s1[..., :3] - expected[..., :3])
        check(diff.max() <= 1.0, "stage 1 within 1 of the formulas (max %g)" % diff.max())
        check((s1[..., 3] == expected[..., 3]).all(), "stage 1 alpha is 255 for transparent pixels, else 10")
        red = s1[RED[2]:RED[3], RED[0]:RED[1]]
        opaque_red = red[red[..., 3] == 10][:, :3]
        check(opaque_red.size > 0 and (opaque_red == [76, 84, 255]).all(), "pure red gives 76, 84, 255")

    s2 = as_layer(upload(path, "--stage", "2"), W, H, "stage 2")
    if s1 is not None and s2 is not None:
        diff = np.abs(s2[..., :3] - binomial(s1))
        check(diff.max() <= 1.0, "stage 2 within 1 of the binomial of stage 1 (max %g)" % diff.max())
        check((s2[..., 3] == s1[..., 3]).all(), "stage 2 keeps channel 3")

    plain = as_layer(upload(path), W, H, "without the scale pass")
    if plain is not None:
        check((plain[~transparent][:, 3] == 10).all(), "without the pass every opaque pixel is 10")
        check((plain[transparent][:, 3] == 255).all(), "without the pass transparent pixels are 255")

    scaled = as_layer(upload(path, "--scale-pass"), W, H, "with the scale pass")
    if scaled is not None:
        a = scaled[..., 3]
        check((a[transparent] == 255).all(), "transparent pixels give 255")
        check((((a >= 10) & (a <= 48)) | (a == 255)).all(), "every scale lies in 10..48 or is 255")
        ramp = a[:, RAMP[0] + 16:RAMP[1] - 16]
        ramp_ok = ramp[~transparent[:, RAMP[0] + 16:RAMP[1] - 16]]
        check((ramp_ok == 48).all(), "the ramp gives 48 (values %s)" % np.unique(ramp_ok))
        blocks = a[:, BLOCKS[0] + 16:BLOCKS[1] - 16]
        blocks_ok = blocks[~transparent[:, BLOCKS[0] + 16:BLOCKS[1] - 16]]
        check((blocks_ok == 10).all(), "the blocks give 10 (values %s)" % np.unique(blocks_ok))
        check((scaled[..., :3] == s2[..., :3]).all() if s2 is not None else True,
              "the scale pass keeps the smoothed colour")

    x0, y0, x1, y1 = 10, 5, 141, 70
    win = as_layer(upload(path, "--stage", "1", "--window", str(x0), str(y0), str(x1), str(y1)),
                   x1 - x0 + 1, y1 - y0 + 1, "window")
    if s1 is not None and win is not None:
        check((win == s1[y0:y1 + 1, x0:x1 + 1]).all(), "a window upload equals that window of the whole image")

    bad = subprocess.run(["timeout", "60", PROBE, "depth-inputs", "upload", path, os.path.join(WORK, "x.bin"),
                          "--window", "5", "5", "500", "10"], capture_output=True, text=True)
    check(bad.returncode not in (0, 124) and bad.returncode > 0, "a window outside the image is refused")


main()
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("ok")
