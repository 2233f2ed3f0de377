#!/usr/bin/env python3
"""The whole model calculation of fountain-P11 timed (a benchmark, not a test).

All 11 photographs scaled down by FACTOR (default 2: 1536 x 1024) with the
ground-truth cameras; SIFT tie points on the photographs scaled by 4, chained
into tracks and triangulated with the true cameras as in the colour check,
every second one given to the probe and the others held out. Runs

    vmprobe model-calc SCENE --points P --cache CACHE --mode 0 --colour full
                       --ply OUT.ply --times

under /usr/bin/time -v, pinned with taskset to CPUS with OMP_NUM_THREADS set
to their count, and prints:

- "wall S", "cpu S" (user + system), "load L" (processor seconds per wall
  second) and "peak-memory MB";
- one line per phase of the calculation and of the colouring
  ("phase 0xCODE depth D wall S cpu S") and per phase of the part jobs
  ("part 0xCODE calls N wall S cpu S");
- the model line and the quality figures: the share of held-out points within
  3 footprints of the mesh, the median distance (in footprints) of those
  within 10, and the median largest-channel colour difference against the
  photographs.

The scene and the points are made once per WORK_DIR and FACTOR; with
--keep-cache the depth-map cache of an earlier run is kept, so that only the
stages after the depth maps are computed again. Exits 0 with a note when the
shared data is missing, 1 when the run fails.

Usage: bench_model_fountain.py VMPROBE WORK_DIR DATA_DIR [--factor F]
                               [--cpus LIST] [--keep-cache] [--perf FILE]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fountain_scene  # noqa: E402
from box_scene import write_points  # noqa: E402

STEMS = ["%04d" % i for i in range(11)]
SIFT_FACTOR = 4


def cpu_count(cpus):
    """The number of processors in a taskset list such as 0-7 or 1,3,8-9."""
    n = 0
    for part in cpus.split(","):
        a, _, b = part.partition("-")
        n += int(b or a) - int(a) + 1
    return n


def make_scene(fountain, work, factor):
    """The scene, the given points and the held-out points of WORK_DIR for
    FACTOR, made when missing (the held-out points are kept as text)."""
    import numpy as np

    scene = os.path.join(work, "scene-%d" % factor)
    points = os.path.join(work, "points-%d.txt" % factor)
    held_file = os.path.join(work, "held-%d.txt" % factor)
    stamp = os.path.join(scene, ".done")
    if os.path.exists(stamp) and os.path.exists(points) and os.path.exists(held_file):
        cams = {}
        for stem in STEMS:
            name = stem + ".png"
            K, R, C, _ = fountain_scene.read_camera(os.path.join(scene, name + ".camera"))
            from PIL import Image
            rgb = np.asarray(Image.open(os.path.join(scene, name)).convert("RGB"), np.float64)
            cams[name] = (K, R, C, rgb)
        held = []
        for line in open(held_file):
            w = line.split()
            held.append((np.array([float(v) for v in w[:3]]), w[3:]))
        return scene, points, cams, held
    import check_model_colour_fountain as colour_fountain

    colour_fountain.STEMS = STEMS
    shutil.rmtree(scene, ignore_errors=True)
    cams = fountain_scene.write_scene(fountain, STEMS, factor, scene, scene)
    large = {}
    for name, cam in cams.items():
        K = cam[0].copy()
        K[:2] *= factor / SIFT_FACTOR
        large[name] = (K, cam[1], cam[2])
    found = colour_fountain.triangulate(colour_fountain.sift_tracks(fountain), large)
    given, held = found[0::2], found[1::2]
    write_points(points, given)
    with open(held_file, "w") as f:
        for x, seen in held:
            f.write("%.17g %.17g %.17g %s\n" % (x[0], x[1], x[2], " ".join(seen)))
    open(stamp, "w").close()
    return scene, points, cams, held


def time_figures(text):
    """Wall, user + system seconds and peak memory (MB) from time -v."""
    out = {}
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("Elapsed (wall clock) time"):
            parts = line.rsplit(" ", 1)[1].split(":")
            seconds = 0.0
            for p in parts:
                seconds = seconds * 60 + float(p)
            out["wall"] = seconds
        elif line.startswith("User time (seconds):"):
            out["user"] = float(line.split(":")[1])
        elif line.startswith("System time (seconds):"):
            out["system"] = float(line.split(":")[1])
        elif line.startswith("Maximum resident set size (kbytes):"):
            out["peak"] = int(line.split(":")[1]) / 1024.0
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("work")
    ap.add_argument("data")
    ap.add_argument("--factor", type=int, default=2)
    ap.add_argument("--cpus", default="0-7")
    ap.add_argument("--keep-cache", action="store_true")
    ap.add_argument("--perf", default=None, help="record the run with perf record -g into FILE")
    args = ap.parse_args()

    fountain = os.path.join(args.data, "fountain-P11")
    if not os.path.isdir(os.path.join(fountain, "images")):
        print("fountain-P11 not found under %s: the model benchmark is skipped" % args.data)
        return 0
    os.makedirs(args.work, exist_ok=True)
    scene, points, cams, held = make_scene(fountain, args.work, args.factor)
    cache = os.path.join(args.work, "cache-%d" % args.factor)
    if not args.keep_cache:
        shutil.rmtree(cache, ignore_errors=True)
    ply = os.path.join(args.work, "model-%d.ply" % args.factor)
    timing = os.path.join(args.work, "time.txt")
    command = ["taskset", "-c", args.cpus, "/usr/bin/time", "-v", "-o", timing]
    if args.perf:
        command += ["perf", "record", "-g", "-o", args.perf, "--"]
    command += [args.probe, "model-calc", scene, "--points", points, "--cache", cache, "--mode", "0",
                "--colour", "full", "--ply", ply, "--times"]
    env = dict(os.environ, OMP_NUM_THREADS=str(cpu_count(args.cpus)))
    with open("/proc/loadavg") as f:
        print("machine load before: %s" % " ".join(f.read().split()[:3]))
    p = subprocess.run(command, capture_output=True, text=True, env=env)
    with open("/proc/loadavg") as f:
        print("machine load after: %s" % " ".join(f.read().split()[:3]))
    if p.returncode != 0:
        print("the run failed (exit %d): %s" % (p.returncode, p.stderr[-600:]))
        return 1
    t = time_figures(open(timing).read())
    cpu = t.get("user", 0) + t.get("system", 0)
    print("scene: %d photographs at factor %d, %d held-out points, cpus %s" % (len(cams), args.factor, len(held),
                                                                              args.cpus))
    print("wall %.2f" % t.get("wall", 0))
    print("cpu %.2f" % cpu)
    print("load %.2f" % (cpu / t["wall"] if t.get("wall") else 0))
    print("peak-memory %.0f MB" % t.get("peak", 0))
    for line in p.stderr.splitlines():
        m = re.match(r"time (0x[0-9A-F]+) depth (\d+) wall ([0-9.]+) cpu ([0-9.]+)$", line)
        if m:
            print("phase %s depth %s wall %s cpu %s" % m.groups())
        m = re.match(r"part time (0x[0-9A-F]+) calls (\d+) wall ([0-9.]+) cpu ([0-9.]+)$", line)
        if m:
            print("part %s calls %s wall %s cpu %s" % m.groups())
    for line in p.stdout.splitlines():
        if line.startswith(("model ", "result ", "colour result ")):
            print(line)

    import check_model_calc as calc
    import check_model_colour_fountain as colour_fountain
    import numpy as np

    got = calc.read_joined_ply("fountain", ply)
    if not got:
        print("the model could not be read")
        return 1
    V, RGB, F = got
    near, median, count = colour_fountain.held_out_figures(cams, held, V, F)
    print("held-out points %d, %.1f %% within 3 footprints, median %.2f footprints" % (count, 100 * near, median))
    diff, green = colour_fountain.colour_differences(cams, held, V, RGB)
    print("colour difference median %.2f over %d vertices, %.1f %% green" % (
        float(np.median(diff)) if len(diff) else float("nan"), len(diff),
        100 * float(green.mean()) if len(green) else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
