#!/usr/bin/env python3
"""Outside check of the fly-over path (`vmprobe flyover`).

An independent reading of the path: per tie point the lower quartile of its
footprints (distance to the camera over the focal length in pixels), four
times their median as the threshold, per axis the 15 % and 85 % quantiles
of the kept points, the radius the mean half-range widened by 10 %; the
camera directions clustered in three passes from the 25 reference
directions; the eye at centre - direction x radius / 0.15 x 1.22, never
below 0 on the third axis. The script finds, for synthetic scenes (7
cameras on one side and 4 on the other around 400 points in a box, a few
points disabled or far out; once with the cameras below the floor):

1. the same centre and radius (1e-4 relative) and the same directions, in
   the order of their cluster sizes;
2. each pose's eye where the reading puts it, clamped to 0 on the third
   axis for the cameras below the floor (up to the float inverse);
3. with `--steps 12` the steps past the direction count repeat the earlier
   poses exactly, and a second run prints the same;
4. a scene of 3 points seen by all 40 cameras runs;
5. scenes with a camera index past the cameras, a word that is no number
   or a truncated line exit 1 with a message.

Usage: check_flyover.py VMPROBE WORK_DIR
"""
import math
import os
import re
import subprocess
import sys

import numpy as np

REFERENCES = [
    (0.7693, -0.2294, 0.5457), (0.7606, -0.5862, 0.0876), (-0.6103, 0.6243, -0.4152),
    (-0.5944, -0.6741, -0.1411), (-0.6444, -0.0538, -0.7134), (-0.4905, -0.4052, 0.723),
    (-0.6491, 0.4015, 0.6056), (0.2796, -0.4031, -0.8236), (-0.002, 0.7922, 0.4939),
    (-0.8644, 0.0251, 0.4355), (0.3215, -0.7837, 0.4388), (0.6436, -0.4855, -0.4372),
    (0.5884, 0.5573, 0.5281), (0.2278, 0.4391, -0.7606), (-0.0561, -0.3894, 0.886),
    (-0.6923, 0.6627, 0.1818), (0.6012, 0.7367, 0.0905), (-0.6554, 0.0338, 0.7401),
    (-0.1879, -0.8635, 0.4016), (-0.8686, 0.3193, -0.303), (-0.127, -0.3279, -0.8825),
    (-0.1843, 0.8695, -0.31), (0.0253, 0.1183, 0.8822), (0.9042, 0.2307, -0.0359),
    (0.0229, -0.9501, -0.1956),
]
failures = []


def fail(what, why):
    failures.append(f"{what}: {why}")


def f32(x):
    return float(np.float32(x))


def reading(cameras, points):
    """cameras: (cx, cy, cz, focal, w, h); points: (x, y, z, w, flags, [cams])."""
    inverse = [f32(1.0 / np.float32(max(c[4], c[5]))) for c in cameras]
    values, kept_points = [], []
    for p in points:
        if p[4] & 2 or not p[5]:
            continue
        w = p[3] if p[3] != 0 else 1.0
        x = [p[0] / w, p[1] / w, p[2] / w]
        feet = []
        for ci in p[5]:
            c = cameras[ci]
            d = math.sqrt((c[0] - x[0]) ** 2 + (c[1] - x[1]) ** 2 + (c[2] - x[2]) ** 2)
            feet.append(f32(d * inverse[ci] / c[3]))
        feet.sort()
        values.append(feet[len(feet) // 4])
        kept_points.append(x)
    ordered = sorted(values)
    threshold = f32(4.0 * ordered[len(ordered) // 2])
    centre, half = [0.0, 0.0, 0.0], 0.0
    for a in range(3):
        proj = sorted(f32(x[a]) for x, v in zip(kept_points, values) if v < threshold)
        b = len(proj)
        q15, q85 = proj[int(math.floor(0.15 * b))], proj[int(math.floor(0.85 * b))]
        centre[a] = (q15 + q85) / 2.0
        half += (q85 - q15) / 2.0 * 1.1
    radius = half / 3.0
    vectors = []
    for c in cameras:
        v = [centre[a] - c[a] for a in range(3)]
        n = math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
        vectors.append([t / n for t in v] if n > 0 else v)
    table = [[f32(t) for t in r] for r in REFERENCES]
    members = [0] * 25
    for _ in range(3):
        count = [0] * 25
        sums = [[0.0, 0.0, 0.0] for _ in range(25)]
        for v in vectors:
            best, best_dot = 0, 0.0
            for r in range(25):
                d = table[r][0] * v[0] + table[r][1] * v[1] + table[r][2] * v[2]
                if d > best_dot:
                    best, best_dot = r, d
            count[best] += 1
            for a in range(3):
                sums[best][a] += v[a]
        free = 0
        for r in range(25):
            if count[r] == 0:
                continue
            s = sums[r]
            n = math.sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2])
            table[free] = [f32(t / n) if n > 0 else 0.0 for t in s]
            members[free] = count[r]
            free += 1
        for r in range(free, 25):
            members[r] = 0
    order = sorted(range(25), key=lambda r: -members[r])
    directions = [(table[r], members[r]) for r in order if members[r] > 0][:10]
    return centre, radius, directions


def expected_eye(centre, radius, direction):
    distance = radius / 0.15 * 1.22
    length = math.sqrt(sum(t * t for t in direction))
    d = [t * distance / length for t in direction]
    if centre[2] - d[2] < 0:
        d[2] = centre[2]
    return [centre[a] - d[a] for a in range(3)]


def write_scene(path, cameras, points):
    with open(path, "w") as f:
        for c in cameras:
            f.write("camera %.17g %.17g %.17g %.17g %d %d\n" % c)
        for p in points:
            f.write("point %.17g %.17g %.17g %.17g %d %s\n" % (p[0], p[1], p[2], p[3], p[4],
                                                              " ".join(str(c) for c in p[5])))


def run(probe, path, steps=None):
    cmd = [probe, "flyover", path] + (["--steps", str(steps)] if steps is not None else [])
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        return None


def parse(out):
    head = re.search(r"^centre (\S+) (\S+) (\S+) radius (\S+) zoom (\S+) directions (\d+)$", out, re.M)
    if not head:
        return None
    dirs = [tuple(float(t) for t in m[1:4]) for m in re.findall(r"^direction (\d+) (\S+) (\S+) (\S+)$", out, re.M)
            for m in [(None,) + m[1:]]]
    poses = [(int(m[0]), m[1].split()) for m in re.findall(r"^pose (\d+) (.*)$", out, re.M)]
    return ([float(head[i]) for i in (1, 2, 3)], float(head[4]), float(head[5]), int(head[6]), dirs, poses)


def scene(rng, below=False):
    cameras = []
    z = -30.0 if below else 6.0
    for i in range(7):
        cameras.append((25.0 + rng.uniform(-1, 1), rng.uniform(-2, 2), z + rng.uniform(-1, 1), 1.1, 1000, 750))
    for i in range(4):
        cameras.append((-25.0 + rng.uniform(-1, 1), rng.uniform(-2, 2), z + rng.uniform(-1, 1), 0.9, 800, 1200))
    points = []
    for i in range(400):
        x = (rng.uniform(-4, 4), rng.uniform(-2, 2), rng.uniform(0, 3))
        w = rng.choice([1.0, 2.0, -0.5])
        seen = sorted(rng.choice(len(cameras), size=int(rng.integers(2, len(cameras) + 1)), replace=False).tolist())
        flags = 2 if i % 37 == 0 else 0
        points.append((x[0] * w, x[1] * w, x[2] * w, w, flags, seen))
    for i in range(6):  # far out: their footprints are many medians
        points.append((900.0 + i, 400.0, 300.0, 1.0, 0, [0, 1, 8]))
    return cameras, points


def check_scene(probe, work, name, cameras, points, below):
    path = os.path.join(work, name + ".txt")
    write_scene(path, cameras, points)
    p = run(probe, path, 12)
    if p is None or p.returncode != 0:
        fail(name, "flyover failed: %s" % (p.stderr.strip() if p else "timeout"))
        return
    got = parse(p.stdout)
    if not got:
        fail(name, "no centre line")
        return
    centre, radius, zoom, count, dirs, poses = got
    want_centre, want_radius, want_dirs = reading(cameras, points)
    scale = max(1.0, max(abs(t) for t in want_centre))
    for a in range(3):
        if abs(centre[a] - want_centre[a]) > 1e-4 * scale:
            fail(name, "centre %s, expected %s" % (centre, want_centre))
            break
    if abs(radius - want_radius) > 1e-4 * want_radius:
        fail(name, "radius %r, expected %r" % (radius, want_radius))
    if abs(zoom - 1.22) > 1e-12:
        fail(name, "zoom %r" % zoom)
    if count != len(want_dirs) or len(dirs) != count:
        fail(name, "%d directions, expected %d (%s)" % (count, len(want_dirs), [m for _, m in want_dirs]))
        return
    sizes = [m for _, m in want_dirs]
    if sizes != sorted(sizes, reverse=True):
        fail(name, "reading's cluster sizes out of order %s" % sizes)
    for i, (d, (w, _)) in enumerate(zip(dirs, want_dirs)):
        if max(abs(d[a] - w[a]) for a in range(3)) > 1e-4:
            fail(name, "direction %d %s, expected %s" % (i, d, w))
    if len(poses) != 12:
        fail(name, "%d poses for 12 steps" % len(poses))
        return
    distance = radius / 0.15 * 1.22
    for i, numbers in poses:
        values = [float(t) for t in numbers]
        eye = values[12:15]
        want = expected_eye(centre, radius, dirs[i % count])
        if max(abs(eye[a] - want[a]) for a in range(3)) > 1e-4 * max(distance, scale):
            fail(name, "pose %d eye %s, expected %s" % (i, eye, want))
        # 0 up to the rounding of the float inverse of the view matrix.
        if below and abs(eye[2]) > 1e-6 * distance:
            fail(name, "pose %d eye below the floor at %r, expected 0" % (i, eye[2]))
        if i >= count and numbers != poses[i % count][1]:
            fail(name, "pose %d differs from pose %d" % (i, i % count))
    again = run(probe, path, 12)
    if again is None or again.stdout != p.stdout:
        fail(name, "a second run prints other poses")
    print("%s: centre %s radius %.6g directions %d %s" % (name, ["%.4f" % t for t in centre], radius, count, sizes))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    probe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(20261220)
    for name, below in (("sides", False), ("below", True), ("sides2", False)):
        cameras, points = scene(rng, below)
        check_scene(probe, work, name, cameras, points, below)

    # Three points seen by all 40 cameras.
    cameras = [(30.0 * math.cos(k * 0.05), 30.0 * math.sin(k * 0.05), 5.0, 1.0, 640, 480) for k in range(40)]
    points = [(0, 0, 0, 1.0, 0, list(range(40))), (1, 0, 0, 1.0, 0, list(range(40))),
              (0, 1, 1, 1.0, 0, list(range(40)))]
    path = os.path.join(work, "many.txt")
    write_scene(path, cameras, points)
    p = run(probe, path)
    if p is None or p.returncode != 0 or not parse(p.stdout):
        fail("many observations", "flyover failed: %s" % (p.stderr.strip() if p else "timeout"))
    else:
        want_centre, want_radius, _ = reading(cameras, points)
        got = parse(p.stdout)
        if abs(got[1] - want_radius) > 1e-4 * want_radius:
            fail("many observations", "radius %r, expected %r" % (got[1], want_radius))

    bad = {
        "past": "camera 1 0 0 1 100 100\npoint 0 0 0 1 0 0 1\n",
        "word": "camera 1 0 0 one 100 100\npoint 0 0 0 1 0 0\n",
        "truncated": "camera 1 0 0 1 100 100\npoint 0 0 0\n",
        "short camera": "camera 1 0\n",
        "negative index": "camera 1 0 0 1 100 100\npoint 0 0 0 1 0 -1\n",
        "huge index": "camera 1 0 0 1 100 100\npoint 0 0 0 1 0 99999999999999999999\n",
        "nan": "camera nan 0 0 1 100 100\npoint 0 0 0 1 0 0\n",
        "kind": "cam 1 0 0 1 100 100\n",
    }
    for name, text in bad.items():
        path = os.path.join(work, "bad.txt")
        with open(path, "w") as f:
            f.write(text)
        p = run(probe, path)
        if p is None or p.returncode != 1 or "vmprobe flyover:" not in p.stderr:
            fail("bad scene " + name, "exit %s, stderr %r" % (p.returncode if p else "timeout",
                                                            p.stderr if p else ""))
    if failures:
        for f in failures:
            print("FAIL", f)
        return 1
    print("fly-over check: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
