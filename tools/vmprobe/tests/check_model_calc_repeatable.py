#!/usr/bin/env python3
"""Outside check that `vmprobe model-calc --mode 0` meshes one input to one
result, whatever the number of worker threads and their timing.

Fountain-P11 (skipped, exit code 77, without the shared data): images 0004-0007 scaled to
384 x 256 by area averaging, with the ground-truth cameras, and SIFT tie
points triangulated with the true cameras as in the colour check. The
first calculation (4 workers) computes the depth maps into a cache; the
cache is copied, and the mesh is calculated again from each copy with 3
and with 4 workers (OMP_NUM_THREADS). Two more calculations, with 1 and
with 4 workers, start from empty caches, so that they compute the depth
maps and everything after them again. The script finds:

- every calculation's result 0 and a model with vertices;
- the five joined PLY files equal byte for byte;
- the depth maps in the cache unchanged by the later calculations.

Usage: check_model_calc_repeatable.py VMPROBE WORK_DIR DATA_DIR
"""
import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fountain_scene  # noqa: E402
from box_scene import write_points  # noqa: E402

STEMS = ["0004", "0005", "0006", "0007"]
failures = []
figures = {}


def fail(what, why):
    failures.append(f"{what}: {why}")


def run(probe, scene, points, cache, ply, threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    return subprocess.run([probe, "model-calc", scene, "--points", points, "--cache", cache, "--mode", "0",
                           "--ply", ply, "--times"], capture_output=True, text=True, timeout=2400, env=env)


def model_line(p):
    for line in p.stdout.splitlines():
        if line.startswith("model "):
            return line
    return None


def result_of(p):
    for line in p.stdout.splitlines():
        w = line.split()
        if w[:1] == ["result"] and len(w) == 2:
            return int(w[1], 16)
    return None


def mesh_times(p):
    """Wall seconds of the part jobs' phases, summed per phase code."""
    out = {}
    for line in p.stderr.splitlines():
        w = line.split()
        if w[:2] == ["part", "time"] and len(w) >= 9:
            out[w[2]] = float(w[6])
    return out


def digests(folder):
    """SHA-256 of every file under `folder` whose name says depth, by path."""
    out = {}
    for root, _, files in os.walk(folder):
        for name in files:
            if "depth" in name.lower():
                path = os.path.join(root, name)
                out[os.path.relpath(path, folder)] = hashlib.sha256(open(path, "rb").read()).hexdigest()
    return out


def main():
    probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    fountain = os.path.join(data, "fountain-P11")
    if not os.path.isdir(os.path.join(fountain, "images")):
        print("skipped: fountain-P11 not found")
        return 77
    import check_model_colour_fountain as colour_fountain  # noqa: E402 (needs cv2 and scipy)

    shutil.rmtree(work, ignore_errors=True)
    scene = os.path.join(work, "scene")
    cams = fountain_scene.write_scene(fountain, STEMS, 8, scene, scene)
    large = {}
    for name, cam in cams.items():
        K = cam[0].copy()
        K[:2] *= 2.0
        large[name] = (K, cam[1], cam[2])
    found = colour_fountain.triangulate(colour_fountain.sift_tracks(fountain), large)
    figures["tie points"] = str(len(found[0::2]))
    points = os.path.join(work, "points.txt")
    write_points(points, found[0::2])

    cache = os.path.join(work, "cache")
    plies = []
    runs = []
    first = run(probe, scene, points, cache, os.path.join(work, "first.ply"), 4)
    runs.append(("first, 4 workers", first, os.path.join(work, "first.ply")))
    if first.returncode != 0 or result_of(first) != 0:
        fail("first calculation", f"exit {first.returncode}: {first.stderr[-400:]}")
        return report()
    depths = digests(cache)
    for label, threads in (("again, 3 workers", 3), ("again, 4 workers", 4)):
        copy = os.path.join(work, "cache-%d" % len(runs))
        shutil.copytree(cache, copy)
        ply = os.path.join(work, "again-%d.ply" % len(runs))
        p = run(probe, scene, points, copy, ply, threads)
        runs.append((label, p, ply))
        if p.returncode != 0 or result_of(p) != 0:
            fail(label, f"exit {p.returncode}: {p.stderr[-400:]}")
            return report()
        if digests(copy) != depths:
            fail(label, "the depth maps in the cache changed")
    for label, threads in (("fresh, 1 worker", 1), ("fresh, 4 workers", 4)):
        empty = os.path.join(work, "cache-%d" % len(runs))
        ply = os.path.join(work, "fresh-%d.ply" % len(runs))
        p = run(probe, scene, points, empty, ply, threads)
        runs.append((label, p, ply))
        if p.returncode != 0 or result_of(p) != 0:
            fail(label, f"exit {p.returncode}: {p.stderr[-400:]}")
            return report()
    for label, p, ply in runs:
        data = open(ply, "rb").read()
        plies.append(data)
        figures[label] = f"{model_line(p)}, PLY sha256 {hashlib.sha256(data).hexdigest()[:16]}"
        times = mesh_times(p)
        if times:
            figures[label + " part phases (wall s)"] = " ".join(f"{k} {v:.2f}" for k, v in sorted(times.items()))
        if model_line(p) is None or " vertices 0 " in (model_line(p) + " "):
            fail(label, f"no model: {model_line(p)}")
    for (label, _, _), data in zip(runs[1:], plies[1:]):
        if data != plies[0]:
            fail(label, "the joined model differs from the first calculation's")
    return report()


def report():
    for k, v in figures.items():
        print(f"{k}: {v}")
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("model-calc repeatability outside check on fountain-P11 passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
