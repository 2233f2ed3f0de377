"""Outside check of `vmprobe triangulate` on the fountain-P11 cameras.

Points are placed here with numpy 6 to 14 m in front of the first of six
ground-truth cameras and projected into the cameras with the file's own
convention (a world point X appears at K R^T (X - C)). The probe must give
back the points of noise-free observations from two to six cameras, keep
noisy points within 2 % of their depth with a small error, flag a point with
one observation moved by 30 pixels as bad and a point 2 km away seen by two
neighbouring cameras as poorly conditioned, and refuse damaged inputs
without a crash.

usage: check_triangulate.py VMPROBE WORK_DIR DATA_DIR (exit 77: no data)
"""
import os
import subprocess
import sys

import numpy as np

PROBE, WORK, DATA = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
FOLDER = os.path.join(DATA, "fountain-P11", "gt_dense_cameras")
if not os.path.isdir(FOLDER):
    print("fountain-P11 cameras not found; skipped")
    sys.exit(77)

BAD = 0x40000
POOR = 0x2000
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def read_camera(path):
    v = [float(x) for x in open(path).read().split()]
    k = np.array(v[0:9]).reshape(3, 3)
    r = np.array(v[12:21]).reshape(3, 3)
    c = np.array(v[21:24])
    return k, r, c, v[24], v[25]


PATHS = [os.path.join(FOLDER, "%04d.jpg.camera" % i) for i in range(6)]
CAMERAS = [read_camera(p) for p in PATHS]


def project(cam, x):
    k, r, c, _, _ = cam
    h = k @ (r.T @ (x - c))
    return h[:2] / h[2], (r.T @ (x - c))[2]


def visible(cam, x):
    uv, z = project(cam, x)
    return z > 0 and 0 <= uv[0] < cam[3] and 0 <= uv[1] < cam[4]


def run(cameras, lines):
    return subprocess.run(["timeout", "60", PROBE, "triangulate"] + cameras, input="".join(lines),
                          capture_output=True, text=True)


def parse(line):
    f = line.split()
    if len(f) != 8 or f[4] != "flags" or f[6] != "error" or len(f[5]) != 10 or not f[5].startswith("0x"):
        return None
    return np.array([float(v) for v in f[0:4]]), int(f[5], 16), float(f[7])


def line_of(observations):
    parts = [str(len(observations))]
    for cam, uv in observations:
        parts += [str(cam), repr(float(uv[0])), repr(float(uv[1]))]
    return " ".join(parts) + "\n"


rng = np.random.default_rng(48)


def random_points(count, used):
    """Points 6 to 14 m along random rays of the first camera, seen by every
    camera in `used`."""
    k0, r0, c0, w, h = CAMERAS[0]
    points = []
    while len(points) < count:
        pixel = np.array([rng.uniform(0.2 * w, 0.8 * w), rng.uniform(0.2 * h, 0.8 * h), 1.0])
        ray = np.linalg.solve(k0, pixel)
        x = c0 + r0 @ (ray * rng.uniform(6.0, 14.0) / ray[2])
        if all(visible(CAMERAS[i], x) for i in used):
            points.append(x)
    return points


# Noise-free observations from two to six cameras.
for n in range(2, 7):
    used = list(range(n))
    points = random_points(8, used)
    lines = [line_of([(i, project(CAMERAS[i], x)[0]) for i in used]) for x in points]
    res = run(PATHS[:n], lines)
    out = res.stdout.splitlines()
    check(res.returncode == 0 and len(out) == len(points), "noise-free %d views: exit %d, %d lines (%s)" %
          (n, res.returncode, len(out), res.stderr.strip()))
    for x, line in zip(points, out):
        got = parse(line)
        check(got is not None, "noise-free %d views: line '%s'" % (n, line))
        if got is None:
            continue
        p, flags, error = got
        check(p[3] != 0 and np.linalg.norm(p[:3] / p[3] - x) < 1e-5,
              "noise-free %d views: %s for %s" % (n, line, x))
        check(flags & (BAD | POOR) == 0, "noise-free %d views: flags 0x%08X" % (n, flags))
        check(error < 1e-6, "noise-free %d views: error %g" % (n, error))

# Observations with 0.3-pixel noise.
for n in (2, 4, 6):
    used = list(range(n))
    points = random_points(10, used)
    lines = [line_of([(i, project(CAMERAS[i], x)[0] + rng.normal(0.0, 0.3, 2)) for i in used]) for x in points]
    res = run(PATHS[:n], lines)
    out = res.stdout.splitlines()
    check(res.returncode == 0 and len(out) == len(points), "noisy %d views: exit %d" % (n, res.returncode))
    for x, line in zip(points, out):
        got = parse(line)
        if got is None:
            check(False, "noisy %d views: line '%s'" % (n, line))
            continue
        p, flags, error = got
        depth = project(CAMERAS[0], x)[1]
        check(p[3] != 0 and np.linalg.norm(p[:3] / p[3] - x) < 0.02 * depth,
              "noisy %d views: %s for %s" % (n, line, x))
        check(error < 4.0, "noisy %d views: error %g" % (n, error))

# One observation of five moved by 30 pixels.
used = list(range(5))
points = random_points(6, used)
lines = []
for j, x in enumerate(points):
    obs = [(i, project(CAMERAS[i], x)[0]) for i in used]
    moved = j % 5
    direction = rng.normal(size=2)
    obs[moved] = (moved, obs[moved][1] + 30.0 * direction / np.linalg.norm(direction))
    lines.append(line_of(obs))
res = run(PATHS[:5], lines)
out = res.stdout.splitlines()
check(res.returncode == 0 and len(out) == len(points), "outlier: exit %d" % res.returncode)
for line in out:
    got = parse(line)
    check(got is not None and got[1] & BAD and got[2] >= 4.0, "outlier: %s" % line)

# A point 2 km in front of the first camera, seen by it and its neighbour.
k0, r0, c0, w, h = CAMERAS[0]
far = c0 + r0 @ np.array([0.0, 0.0, 2000.0])
res = run(PATHS[:2], [line_of([(i, project(CAMERAS[i], far)[0]) for i in (0, 1)])])
got = parse(res.stdout.strip()) if res.returncode == 0 else None
check(got is not None and got[1] & POOR, "far point: %s %s" % (res.stdout.strip(), res.stderr.strip()))

# Damaged inputs: a truncated camera file, a camera that was not given,
# malformed lines. Each exits non-zero with a message, never by a signal.
truncated = os.path.join(WORK, "truncated.camera")
with open(truncated, "w") as f:
    f.write(" ".join(open(PATHS[0]).read().split()[:20]))
good_line = line_of([(i, project(CAMERAS[i], random_points(1, [0, 1])[0])[0]) for i in (0, 1)])
cases = [
    ("truncated camera", [truncated, PATHS[1]], [good_line]),
    ("missing camera file", [os.path.join(WORK, "absent.camera")], [good_line]),
    ("camera not given", PATHS[:2], ["2 0 100 100 2 200 200\n"]),
    ("count beyond fields", PATHS[:2], ["3 0 100 100 1 200 200\n"]),
    ("zero count", PATHS[:2], ["0\n"]),
    ("non-finite pixel", PATHS[:2], ["2 0 nan 100 1 200 200\n"]),
    ("binary", PATHS[:2], ["2 0 1\x01 2 1 3 4\n"]),
    ("huge count", PATHS[:2], ["99999999999 0 1 2\n"]),
]
for name, cams, lines in cases:
    res = run(cams, lines)
    check(res.returncode > 0 and res.stderr.strip() != "", "%s: exit %d, stderr '%s'" %
          (name, res.returncode, res.stderr.strip()))
# A bad line among good ones: the good ones are still answered.
res = run(PATHS[:2], [good_line, "2 0 100 100 5 1 1\n", good_line])
out = res.stdout.splitlines()
check(res.returncode == 1 and len(out) == 3 and out[1] == "error" and parse(out[0]) and parse(out[2]),
      "mixed lines: %s" % out)

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("triangulate outside check passed")
