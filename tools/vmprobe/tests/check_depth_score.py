"""Outside check of `depth-score`.

A textured slanted plane Z_c = D0 + A * X_c (in the reference camera) is
rendered here with numpy into three 160 x 120 views: the reference at the
origin and two neighbours turned 12 degrees either way about the vertical
through the plane point on the optical axis, all looking at it. Pixels are
supersampled 4 x 4; pixel (i, j) covers [i, i + 1) x [j, j + 1). The true
hypothesis of a reference pixel is (its depth, 0, theta) with
theta = -atan(A) in degrees, the patch tilted about the camera's y axis.

The probe scores hypotheses at the true plane, at planes moved by 15
footprints (depth / f), steeply tilted and unseen by a neighbour, and runs
single propagation sweeps from seeded lines; the expectations follow from
the geometry alone.

usage: check_depth_score.py VMPROBE WORK_DIR
"""
import math
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from depth_check_support import value_noise, write_scene  # noqa: E402

PROBE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []

W, H = 160, 120
F = 150.0
CX, CY = W / 2.0, H / 2.0
D0, A = 10.0, 0.3
THETA = -math.degrees(math.atan(A))
K = np.array([[F, 0, CX], [0, F, CY], [0, 0, 1.0]])
SS = 4


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def rot_y(deg):
    t = math.radians(deg)
    return np.array([[math.cos(t), 0, math.sin(t)], [0, 1, 0], [-math.sin(t), 0, math.cos(t)]])


# Camera axes in world coordinates (columns) and centres.
P0 = np.array([0.0, 0.0, D0])
CAMERAS = {}
for name, angle in (("ref.png", 0.0), ("left.png", -12.0), ("right.png", 12.0)):
    R = rot_y(angle)
    C = P0 + R @ np.array([0.0, 0.0, -D0])
    CAMERAS[name] = (R, C)

# Value noise on a lattice in plane coordinates (X, Y), two octaves.
rng = np.random.default_rng(60)
LATTICE = 0.11
GRID = rng.uniform(0, 1, size=(3, 2, 260, 260))


def texture(x, y):
    out = []
    for c in range(3):
        v = 0.65 * value_noise(GRID[c, 0], x, y, LATTICE) + 0.35 * value_noise(GRID[c, 1], x, y, 3 * LATTICE)
        out.append(np.clip(255.0 * (v - 0.5) * 1.6 + 128.0, 0, 255))
    return np.stack(out, axis=-1)


def render(R, C):
    offsets = (np.arange(SS) + 0.5) / SS
    u = (np.arange(W)[None, :, None, None] + offsets[None, None, None, :])
    v = (np.arange(H)[:, None, None, None] + offsets[None, None, :, None])
    u, v = np.broadcast_arrays(u, v)
    rays_c = np.stack([(u - CX) / F, (v - CY) / F, np.ones_like(u)], axis=-1)
    rays = rays_c @ R.T
    t = (D0 + A * C[0] - C[2]) / (rays[..., 2] - A * rays[..., 0])
    X = C[0] + t * rays[..., 0]
    Y = C[1] + t * rays[..., 1]
    colour = texture(X, Y).mean(axis=(2, 3))
    rgba = np.zeros((H, W, 4), np.uint8)
    rgba[..., :3] = np.round(colour).astype(np.uint8)
    rgba[..., 3] = 255
    return rgba


def true_depth(x):
    xn = (x + 0.5 - CX) / F
    return D0 / (1.0 - A * xn)


def project(name, point):
    R, C = CAMERAS[name]
    pc = R.T @ (point - C)
    p = K @ pc
    return p[:2] / p[2]


def probe(lines, *options):
    text = "".join("%d %d %.9g %.9g %.9g\n" % line for line in lines)
    return subprocess.run([PROBE, "depth-score", WORK, "--ref", "ref.png", "--neighbours", "left.png,right.png"]
                          + list(options), input=text.encode(), capture_output=True, timeout=600)


def scores(lines):
    r = probe(lines)
    if r.returncode != 0:
        check(False, "depth-score exits %d: %s" % (r.returncode, r.stderr.decode()[:300]))
        return []
    out = []
    for line in r.stdout.decode().splitlines():
        words = line.split()
        assert words[0] == "pairs" and words[-2] == "cost", line
        values = [float(w) for w in words[1:-2]]
        out.append((list(zip(values[0::2], values[1::2])), float(words[-1])))
    check(len(out) == len(lines), "one answer per line")
    return out


def sweep(direction, seeds, name):
    path = os.path.join(WORK, name)
    r = probe(seeds, "--sweep", str(direction), "--out", path)
    if r.returncode != 0:
        check(False, "sweep %d exits %d: %s" % (direction, r.returncode, r.stderr.decode()[:300]))
        return None
    with open(path, "rb") as f:
        raw = f.read()
    check(len(raw) == W * H * 4, "depth file size")
    return np.frombuffer(raw, "<f4").reshape(H, W), raw


def seed(x, y):
    return (x, y, true_depth(x), 0.0, THETA)


def near_truth(depths, rows=None, cols=None):
    truth = np.array([true_depth(x) for x in range(W)])[None, :].repeat(H, axis=0)
    ok = np.abs(depths - truth) <= 0.003 * truth
    if rows is not None:
        ok = ok[rows[0]:rows[1] + 1]
    if cols is not None:
        ok = ok[:, cols[0]:cols[1] + 1]
    return ok


write_scene(WORK, CAMERAS, K, W, H, render)

# --- Similarity at the true plane and at planes 15 footprints away.
pick = rng.choice(np.arange((H - 40) * (W - 40)), size=200, replace=False)
pixels = [(20 + int(p) % (W - 40), 20 + int(p) // (W - 40)) for p in pick]
true_lines = [seed(x, y) for x, y in pixels]
answers = scores(true_lines)
if answers:
    good = sum(1 for pairs, cost in answers if all(s < 0.1 for s, w in pairs) and cost < 1500)
    print("true plane: %d of 200 good" % good)
    check(good >= 180, "true hypotheses score sim < 0.1 and cost < 1500 for 90 %% (got %d)" % good)
    for pairs, cost in answers:
        for s, w in pairs:
            check(abs(w - 1.0 / (s + 1e-7)) <= 1e-5 * w, "weight is 1 / (sim + 1e-7)")
            break
for sign in (1, -1):
    moved = [(x, y, d * (1 + sign * 15.0 / F), rx, ry) for x, y, d, rx, ry in true_lines]
    answers = scores(moved)
    if answers:
        bad = sum(1 for pairs, cost in answers if cost > 2500)
        print("moved %+d: %d of 200 costly" % (15 * sign, bad))
        check(bad >= 160, "15 footprints off costs > 2500 for 80 %% (sign %d, got %d)" % (sign, bad))

# --- A steep tilt near the centre is not compared by either pair.
answers = scores([(80, 60, true_depth(80), 75.0, 0.0), (78, 62, true_depth(78), 75.0, THETA)])
for pairs, cost in answers:
    check(all(s == 1.0 and w == 1.0 for s, w in pairs), "a 75 degree tilt scores (1, 1) on every pair")
    check(cost == 10000.0, "a hypothesis no pair compares costs 10000")

# --- A patch centre outside a neighbour scores 1 for that pair.
outside = None
for x in list(range(0, 12)) + list(range(W - 12, W)):
    d = true_depth(x)
    point = np.array([(x + 0.5 - CX) / F * d, 0.5 / F * d, d])
    for k, name in enumerate(("left.png", "right.png")):
        u = project(name, point)
        if u[0] < -2.0 or u[0] > W + 1.0:
            outside = (x, k)
            break
    if outside:
        break
check(outside is not None, "the scene has a pixel unseen by a neighbour")
if outside:
    x, k = outside
    answers = scores([(x, 60, true_depth(x), 0.0, THETA)])
    if answers:
        check(answers[0][0][k][0] == 1.0, "a centre projecting outside neighbour %d scores 1 (got %r)"
              % (k, answers[0][0][k]))

# --- Sweeps.
result = sweep(1, [seed(x, 0) for x in range(W)], "sweep1.bin")
if result:
    depths, _ = result
    ok = near_truth(depths, rows=(1, 47))
    check(ok.mean() >= 0.95, "sweep 1 carries rows 1-47 (%.3f)" % ok.mean())
    check(np.all(depths[48:] <= 0), "sweep 1 leaves rows from 48 on empty")
result = sweep(1, [seed(x, y) for y in (0, 48, 96) for x in range(W)], "sweep1b.bin")
if result:
    depths, _ = result
    ok = near_truth(depths)
    check(all(ok[y].mean() >= 0.95 for y in range(H)), "seeds on rows 0, 48, 96 fill every row")
result = sweep(2, [seed(x, H - 1) for x in range(W)], "sweep2.bin")
if result:
    depths, _ = result
    ok = near_truth(depths, rows=(72, 118))
    check(ok.mean() >= 0.95, "sweep 2 carries rows 72-118 (%.3f)" % ok.mean())
    check(np.all(depths[:72] <= 0), "sweep 2 leaves rows above 72 empty")
first = sweep(3, [seed(0, y) for y in range(H)], "sweep3.bin")
if first:
    depths, raw = first
    ok = near_truth(depths, cols=(1, 47))
    print("sweep 3: %.3f of columns 1-47 within 0.3 %%" % ok.mean())
    check(ok.mean() >= 0.95, "sweep 3 carries the slope along rows into columns 1-47 (%.3f)" % ok.mean())
    check(np.all(depths[:, 48:] <= 0), "sweep 3 leaves columns from 48 on empty")
    second = sweep(3, [seed(0, y) for y in range(H)], "sweep3b.bin")
    check(second is not None and second[1] == raw, "two runs give identical files")

# --- Bad input ends the probe with a status, not a crash.
for lines, what in (("160 5 10 0 0\n", "a cell outside the image"), ("5 5 ten 0 0\n", "text for a number"),
                    ("5 5 10 0\n", "a short line")):
    r = subprocess.run([PROBE, "depth-score", WORK, "--ref", "ref.png", "--neighbours", "left.png,right.png"],
                       input=lines.encode(), capture_output=True, timeout=600)
    check(r.returncode > 0, "%s exits non-zero without a crash (got %d)" % (what, r.returncode))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("depth-score outside check passed")
