#!/usr/bin/env python3
"""Outside check of `vmprobe ortho-calc` on a model made from photographs.

Fountain-P11 (skipped without the shared data): images 0004-0007 scaled to
192 x 128 with the ground-truth cameras and tie points triangulated from
SIFT matches, as the vertex-colouring check makes them; `model-calc --colour
full --ply` gives a coloured mesh. Its ortho projection looks along camera
0006's viewing direction over a box around the tie points (in that camera's
axes, 10 % margin), 1200 pixels across the box's larger side. At least 40 %
of the pixels must be drawn, and the world points of the drawn pixels (the
frame's inverse at their depths), projected into the held-out photograph
0008, must find there a median largest-channel difference of at most 30.
Usage: check_ortho_calc_fountain.py VMPROBE WORK_DIR DATA_DIR
"""
import os
import shutil
import subprocess
import sys

try:
    import numpy as np
    from scipy.ndimage import map_coordinates
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import fountain_scene  # noqa: E402
    import check_model_colour_fountain as fountain  # noqa: E402
    from box_scene import write_points  # noqa: E402
    import check_model_calc as calc  # noqa: E402
    import check_model_colour as colour  # noqa: E402
except ImportError as missing:
    print("skipped: %s" % missing)
    sys.exit(77)

failures = []


def fail(what, detail=""):
    failures.append("%s %s" % (what, detail))


def probe_run(probe, args, timeout=900):
    done = subprocess.run([probe] + args, capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout


def main():
    probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    source = os.path.join(data, "fountain-P11")
    if not os.path.isdir(os.path.join(source, "images")):
        print("fountain-P11 not found: the check is skipped")
        return 0
    shutil.rmtree(work, ignore_errors=True)
    scene = os.path.join(work, "scene")
    cams = fountain_scene.write_scene(source, fountain.STEMS, 16, scene, scene)
    held_out = fountain_scene.write_scene(source, ["0008"], 16, os.path.join(work, "held"),
                                          os.path.join(work, "held"))["0008.png"]
    large = {}
    for name, cam in cams.items():
        K = cam[0].copy()
        K[:2] *= 4.0
        large[name] = (K, cam[1], cam[2])
    found = fountain.triangulate(fountain.sift_tracks(source), large)
    if len(found) < 50:
        fail("sparse points", "only %d" % len(found))
        return report()
    points = os.path.join(work, "points.txt")
    write_points(points, found)
    ply = os.path.join(work, "fountain.ply")
    p = colour.run(probe, scene, points, os.path.join(work, "cache"), "--mode", "0", "--colour", "full", "--ply",
                   ply, timeout=2400)
    calc_result, colour_result = colour.colour_result("fountain", p)
    if p.returncode != 0 or calc_result != 0 or colour_result != 0:
        fail("model-calc", "exit %s results %s %s" % (p.returncode, calc_result, colour_result))
        return report()

    # The box in camera 0006's axes: columns of R are right, down, forward.
    K6, R6, C6 = cams["0006.png"][:3]
    X = np.array([x for x, _ in found])
    q = (X - C6) @ R6
    low, high = q.min(axis=0), q.max(axis=0)
    middle, half = (low + high) / 2, (high - low) / 2 * 1.1
    centre = C6 + R6 @ middle
    axes = [R6[:, 0], R6[:, 1], -R6[:, 2]]  # the view looks down -w, towards the camera
    box = []
    for k in range(3):
        box += list(axes[k] * half[k]) + [0]
    box += list(centre) + [1]
    box_text = ["%.17g" % v for v in box]
    direction, rows = None, None
    for d in range(24):
        code, out = probe_run(probe, ["ortho-frame", "--box"] + box_text + ["--direction", str(d)])
        if code != 0:
            continue
        r = {line.split()[0]: [float(v) for v in line.split()[1:]] for line in out.splitlines() if line.strip()}
        if np.allclose(r["w"], axes[2], atol=1e-5) and np.allclose(r["u"], axes[0], atol=1e-5):
            direction, rows = d, r
    if direction is None:
        fail("no direction along camera 0006")
        return report()
    pixel = max(rows["sizes"][0], rows["sizes"][1]) / 1200
    code, out = probe_run(probe, ["ortho-frame", "--box"] + box_text +
                          ["--direction", str(direction), "--pixel", "%.17g" % pixel])
    frame = None
    for line in out.splitlines():
        w = line.split()
        if w[:1] == ["raster"]:
            width, height = int(w[1]), int(w[2])
        if w[:1] == ["frame"] and len(w) == 17:
            frame = np.array([float(v) for v in w[1:]]).reshape(4, 4)
    if code != 0 or frame is None:
        fail("ortho-frame", out)
        return report()

    out_dir = os.path.join(work, "ortho")
    code, out = probe_run(probe, ["ortho-calc", ply, out_dir, "--box"] + box_text +
                          ["--direction", str(direction), "--pixel", "%.17g" % pixel, "--colour", "coloring"])
    if code != 0 or "result 0x00000000" not in out:
        fail("ortho-calc", "exit %s %r" % (code, out[-300:]))
        return report()
    layers = {}
    for kind, dtype in (("depth", np.float32), ("colour", np.uint32)):
        raw = os.path.join(work, kind + ".raw")
        code, out = probe_run(probe, ["ortho-read", out_dir, kind, "--raw", raw])
        if code != 0:
            fail("ortho-read " + kind, out)
            return report()
        layers[kind] = np.frombuffer(open(raw, "rb").read(), dtype=dtype).reshape(height, width)
    depth, words = layers["depth"], layers["colour"]
    drawn = depth.view(np.uint32) != 0xFF7FFFFF
    share = float(drawn.mean())
    print("drawn pixels: %.1f %% of %d x %d" % (100 * share, width, height))
    if share < 0.4:
        fail("drawn pixels", "%.3f" % share)

    j, i = np.nonzero(drawn)
    pixels = np.stack([i + 0.5, j + 0.5, depth[j, i].astype(np.float64), np.ones(len(i))], axis=1)
    world = pixels @ np.linalg.inv(frame)
    world = world[:, :3] / world[:, 3:4]
    u, v, d = fountain_scene.project(held_out, world)
    rgb = held_out[3]
    h, w = rgb.shape[:2]
    inside = (d > 0) & (u >= 0.5) & (u <= w - 0.5) & (v >= 0.5) & (v <= h - 0.5)
    if inside.sum() < 1000:
        fail("points seen in 0008", str(int(inside.sum())))
        return report()
    seen = np.stack([map_coordinates(rgb[..., c], [v[inside] - 0.5, u[inside] - 0.5], order=1, mode="nearest")
                     for c in range(3)], axis=-1)
    got = words[j[inside], i[inside]]
    ortho = np.stack([(got >> 16) & 255, (got >> 8) & 255, got & 255], axis=-1).astype(np.float64)
    median = float(np.median(np.abs(ortho - seen).max(axis=1)))
    print("median largest-channel difference in 0008: %.2f over %d points" % (median, int(inside.sum())))
    if median > 30:
        fail("colours against 0008", "%.2f" % median)
    return report()


def report():
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("ortho-calc outside check on fountain-P11 passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
