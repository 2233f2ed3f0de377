#!/usr/bin/env python3
"""Outside check of `vmprobe texture-model` on photographs.

Fountain-P11 (skipped without the shared data): `model-calc --ply` builds a
mesh from the photographs 0004-0007 at 192 x 128 with the ground-truth
cameras and SIFT tie points, as the model-colour check on the fountain
makes them. `texture-model` unwraps that PLY with the default unwrap and
textures it from the same photographs and points (style 2). Its pages,
rendered through the held-out photograph 0008's true camera at 192 x 128
(nearest texel), differ from 0008 by a median largest-channel difference
of at most 25 over the interior pixels (two away from silhouettes and
depth jumps).

Usage: check_texture_model_fountain.py VMPROBE WORK_DIR DATA_DIR
"""
import os
import shutil
import subprocess
import sys

try:
    import cv2  # noqa: F401
    import numpy as np
except ImportError:
    print("numpy or OpenCV is missing")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_texture_passes_fountain as passes  # noqa: E402
import fountain_scene  # noqa: E402

HELD_OUT = "0008"
FACTOR = 16
failures = []


def main():
    probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    fountain = os.path.join(data, "fountain-P11")
    if not os.path.isdir(os.path.join(fountain, "images")):
        print("fountain-P11 not found: the check is skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    got = passes.build_mesh(probe, fountain, work)
    failures.extend(passes.failures)
    if got is None:
        return report()
    print("mesh: %d vertices, %d triangles" % (len(got[0]), len(got[1])))
    scene = os.path.join(work, "mesh_scene")
    out = os.path.join(work, "out")
    p = subprocess.run([probe, "texture-model", scene, "--points", os.path.join(work, "points.txt"), "--model",
                        os.path.join(work, "fountain.ply"), out], capture_output=True, text=True, timeout=2400)
    print(p.stdout)
    if p.returncode != 0 or "result 0x00000000" not in p.stdout:
        failures.append("texture-model: exit %d: %s" % (p.returncode, p.stderr[-400:]))
        return report()
    pages = passes.read_pages(out, "page_0_")
    parts = []
    while os.path.exists(os.path.join(out, "part_%d.obj" % len(parts))):
        parts.append(passes.read_part(os.path.join(out, "part_%d" % len(parts))))
    if not pages or not parts:
        failures.append("texture-model: %d pages, %d parts" % (len(pages), len(parts)))
        return report()
    side = pages[0].shape[0]

    K, R, C, _ = fountain_scene.read_camera(os.path.join(fountain, "gt_dense_cameras", HELD_OUT + ".jpg.camera"))
    photo = fountain_scene.scaled_rgb(os.path.join(fountain, "images", HELD_OUT + ".jpg"), FACTOR)
    height, width = photo.shape[:2]
    K = K.copy()
    K[:2] /= FACTOR
    rendered, _, depth = passes.render((K, R, C), width, height, parts, pages, pages, side)
    hit = np.isfinite(depth)
    d = np.where(hit, depth, 0.0)
    jump = np.zeros_like(hit)
    for axis in (0, 1):
        a, b = np.take(d, range(d.shape[axis] - 1), axis), np.take(d, range(1, d.shape[axis]), axis)
        both = np.take(hit, range(d.shape[axis] - 1), axis) & np.take(hit, range(1, d.shape[axis]), axis)
        step = both & (np.abs(a - b) > 0.05 * np.minimum(a, b))
        pad = [(0, 0), (0, 0)]
        pad[axis] = (0, 1)
        jump |= np.pad(step, pad)
        pad[axis] = (1, 0)
        jump |= np.pad(step, pad)
    valid = passes.eroded(hit & ~jump, 2)
    share = float(valid.mean())
    print("compared pixels: %d (%.2f of the image)" % (int(valid.sum()), share))
    if share < 0.1:
        failures.append("only %.3f of the image compared" % share)
        return report()
    diff = np.max(np.abs(rendered.astype(np.float64) - photo.astype(np.float64)), axis=2)[valid]
    median = float(np.median(diff))
    print("median largest channel difference %.2f" % median)
    if median > 25:
        failures.append("median largest channel difference %.2f above 25" % median)
    return report()


def report():
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("texture-model outside check on fountain-P11 passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
