#!/usr/bin/env python3
"""Outside check of `vmprobe model-calc --colour`: a textured sphere.

The scene is the one of the part-geometry check (check_mesh_parts.py's
make_scene: an icosphere of radius 1 seen by 14 views of 160 x 120 pixels),
its views ray-cast here with the texture c(p) = 128 + 100 sin(3 p + (1, 2,
3)) per channel. The depth-map cache is filled from the true surface
(--truth) and the model calculated with N = 2000.

--colour full: calculation and colouring results 0; a closed surface (two
triangles per edge, one fan per vertex, Euler characteristic 2) with 99 %
of its vertices within 0.02 of the sphere; against c at the nearest sphere
point a median largest-channel difference of at most 12 and a 95th
percentile of at most 40; no pure green (uncoloured) vertex.
--colour preview on the same cache: a median of at most 16 and at most 1 %
green vertices.
A truncated PNG and a POINTS line naming an unknown image each exit non-zero
without a crash.
With SCALE 6 the views have six times the resolution, enough depth samples
for N = 2000 to cut the region into parts, so that the colouring runs over
several parts.
Usage: check_model_colour.py VMPROBE WORK_DIR [SCALE]
"""
import os
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_mesh_parts as scene_maker  # noqa: E402
import check_model_calc as calc  # noqa: E402

failures = scene_maker.failures
figures = scene_maker.figures
fail = scene_maker.fail


def texture_rgb(P):
    return 128.0 + 100.0 * np.sin(3.0 * P + np.array([1.0, 2.0, 3.0]))


def run(probe, scene, points, cache, *extra, timeout=900):
    return subprocess.run([probe, "model-calc", scene, "--points", points, "--cache", cache, *extra],
                          capture_output=True, text=True, timeout=timeout)


def colour_result(what, p):
    """The calculation's and the colouring's results from the output."""
    calc_result = colour = None
    for line in p.stdout.splitlines():
        w = line.split()
        if w[:1] == ["result"] and len(w) == 2:
            calc_result = int(w[1], 16)
        elif w[:2] == ["colour", "result"] and len(w) == 3:
            colour = int(w[2], 16)
    return calc_result, colour


def check_colours(what, probe, scene, points, truth, cache, mode, median_limit, p95_limit, green_limit):
    ply = os.path.join(os.path.dirname(cache), f"{mode}.ply")
    p = run(probe, scene, points, cache, "--truth", truth, "--part-vertices", "2000", "--colour", mode, "--ply", ply)
    calc_result, colour = colour_result(what, p)
    if p.returncode != 0 or calc_result != 0 or colour != 0:
        fail(what, f"exit {p.returncode}, results {calc_result} {colour}: {p.stdout[-400:]} {p.stderr[-400:]}")
        return
    got = calc.read_joined_ply(what, ply)
    if not got:
        return
    V, C, F = got
    scene_maker.check_surface(what + " surface", V, F, np.zeros(3))
    expected = texture_rgb(V / np.linalg.norm(V, axis=1, keepdims=True))
    diff = np.abs(C - expected).max(axis=1)
    green = np.all(C == np.array([0, 255, 0]), axis=1)
    median, p95, share = float(np.median(diff)), float(np.percentile(diff, 95)), float(green.mean())
    figures[what] = (f"{len(V)} vertices, largest-channel difference median {median:.2f} 95th {p95:.2f}, "
                     f"{100 * share:.2f} % green")
    if median > median_limit or (p95_limit is not None and p95 > p95_limit):
        fail(what, f"colour differences median {median:.2f} 95th percentile {p95:.2f}")
    if share > green_limit:
        fail(what, f"{100 * share:.2f} % of the vertices green")


def main():
    probe, work = sys.argv[1], sys.argv[2]
    scale = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    scene, points, truth, _ = scene_maker.make_scene(work, scale, texture_rgb)
    cache = os.path.join(work, "cache")
    check_colours("full", probe, scene, points, truth, cache, "full", 12, 40, 0.0)
    check_colours("preview", probe, scene, points, truth, cache, "preview", 16, None, 0.01)

    bad = os.path.join(work, "bad")
    truncated = os.path.join(bad, "truncated")
    shutil.copytree(scene, truncated)
    name = sorted(n for n in os.listdir(truncated) if n.endswith(".png"))[0]
    data = open(os.path.join(truncated, name), "rb").read()
    open(os.path.join(truncated, name), "wb").write(data[:len(data) // 2])
    lines = open(points).read().splitlines()
    unknown = os.path.join(bad, "unknown.txt")
    open(unknown, "w").write("\n".join(lines[:3] + ["0 0 1 nosuch.png view00.png"] + lines[3:]) + "\n")
    for what, (s, pts) in {"truncated PNG": (truncated, points), "unknown image": (scene, unknown)}.items():
        p = run(probe, s, pts, os.path.join(bad, "cache"), "--truth", truth, "--colour", "full", timeout=120)
        if p.returncode == 0 or p.returncode < 0:
            fail(what, f"exit {p.returncode}")

    for k, v in figures.items():
        print(f"{k}: {v}")
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("model-calc colour outside check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
