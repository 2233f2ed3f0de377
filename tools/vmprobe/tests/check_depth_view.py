"""Outside check of `depth-view`.

A textured box on a textured ground plane is ray-cast here with numpy into
five 160 x 120 views on a ring about the vertical through the scene's
centre, 12 degrees apart and looking down about 50 degrees, all aimed at
the centre. Pixels are supersampled 4 x 4; the true depth of a pixel is
the depth (along the optical axis) where its centre ray meets the scene.
The middle view is the reference and the other four its neighbours; the
prior is the true depth x (1 + 0.02 N(0, 1)) on one pixel in six, chosen at
random, and no depth elsewhere; the range is [0.5 min, 2 max] of the true
depths.

Under a sanitizer (a non-empty third argument) the probe runs one
iteration of one random step, which meets the same bounds in a fraction of
the time.

usage: check_depth_view.py VMPROBE WORK_DIR [SANITIZE]
"""
import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

PROBE, WORK = sys.argv[1], sys.argv[2]
SHORT = ["--iterations", "1", "--steps", "1"] if len(sys.argv) > 3 and sys.argv[3] else []
os.makedirs(WORK, exist_ok=True)
failures = []

W, H = 160, 120
F = 150.0
CX, CY = W / 2.0, H / 2.0
K = np.array([[F, 0, CX], [0, F, CY], [0, 0, 1.0]])
SS = 4
DISTANCE = 10.0
ELEVATION = math.radians(50.0)
BOX_MIN = np.array([-1.4, -1.0, 0.0])
BOX_MAX = np.array([1.2, 1.3, 1.5])
NAMES = ["v0.png", "v1.png", "ref.png", "v3.png", "v4.png"]


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def camera(azimuth_deg):
    a = math.radians(azimuth_deg)
    C = DISTANCE * np.array([math.cos(ELEVATION) * math.sin(a), -math.cos(ELEVATION) * math.cos(a),
                             math.sin(ELEVATION)])
    z = -C / np.linalg.norm(C)
    x = np.cross(z, [0.0, 0.0, 1.0])
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    return np.stack([x, y, z], axis=1), C  # columns: camera axes in world coordinates


CAMERAS = {name: camera(12.0 * (k - 2)) for k, name in enumerate(NAMES)}

rng = np.random.default_rng(61)
GRID = rng.uniform(0, 1, size=(4, 3, 2, 300, 300))  # surface kind, channel, octave


def value_noise(grid, x, y, spacing):
    gx = x / spacing + 150.0
    gy = y / spacing + 150.0
    ix = np.clip(np.floor(gx).astype(int), 0, grid.shape[1] - 2)
    iy = np.clip(np.floor(gy).astype(int), 0, grid.shape[0] - 2)
    fx = gx - np.floor(gx)
    fy = gy - np.floor(gy)
    a = grid[iy, ix] * (1 - fx) + grid[iy, ix + 1] * fx
    b = grid[iy + 1, ix] * (1 - fx) + grid[iy + 1, ix + 1] * fx
    return a * (1 - fy) + b * fy


def texture(kind, s, t):
    out = []
    for c in range(3):
        v = 0.65 * value_noise(GRID[kind, c, 0], s, t, 0.1) + 0.35 * value_noise(GRID[kind, c, 1], s, t, 0.3)
        out.append(np.clip(255.0 * (v - 0.5) * 1.6 + 128.0, 0, 255))
    return np.stack(out, axis=-1)


def intersect(C, rays):
    """Ray parameter and hit kind (0 ground, 1 top, 2 x faces, 3 y faces) of the first hit."""
    with np.errstate(divide="ignore", invalid="ignore"):
        t_ground = np.where(rays[..., 2] < 0, -C[2] / rays[..., 2], np.inf)
        t0 = (BOX_MIN - C) / rays
        t1 = (BOX_MAX - C) / rays
    tn = np.minimum(t0, t1)
    tf = np.maximum(t0, t1)
    t_enter = tn.max(axis=-1)
    t_exit = tf.min(axis=-1)
    axis = tn.argmax(axis=-1)
    box = (t_enter <= t_exit) & (t_enter > 0)
    t = np.where(box & (t_enter < t_ground), t_enter, t_ground)
    kind = np.where(box & (t_enter < t_ground), np.choose(axis, [2, 3, 1]), 0)
    return t, kind


def shade(C, rays):
    t, kind = intersect(C, rays)
    P = C + t[..., None] * rays
    X, Y, Z = P[..., 0], P[..., 1], P[..., 2]
    s = np.where(kind == 2, Y, X)
    u = np.where(kind == 0, Y, np.where(kind == 1, Y, Z))
    colour = np.zeros(rays.shape[:-1] + (3,))
    for k in range(4):
        mask = kind == k
        colour[mask] = texture(k, s[mask], u[mask])
    return colour, t


def rays_of(R, u, v):
    rays_c = np.stack([(u - CX) / F, (v - CY) / F, np.ones_like(u)], axis=-1)
    return rays_c @ R.T


def render(R, C):
    offsets = (np.arange(SS) + 0.5) / SS
    u = np.arange(W)[None, :, None, None] + offsets[None, None, None, :]
    v = np.arange(H)[:, None, None, None] + offsets[None, None, :, None]
    u, v = np.broadcast_arrays(u, v)
    colour, _ = shade(C, rays_of(R, u, v))
    rgba = np.zeros((H, W, 4), np.uint8)
    rgba[..., :3] = np.round(colour.mean(axis=(2, 3))).astype(np.uint8)
    rgba[..., 3] = 255
    return rgba


def true_depths(R, C):
    u, v = np.meshgrid(np.arange(W) + 0.5, np.arange(H) + 0.5)
    rays = rays_of(R, u, v)
    t, _ = intersect(C, rays)
    return t * (rays @ R[:, 2])  # along the optical axis


def write_scene():
    for name, (R, C) in CAMERAS.items():
        Image.fromarray(render(R, C), "RGBA").save(os.path.join(WORK, name))
        numbers = list(K.reshape(-1)) + [0, 0, 0] + list(R.reshape(-1)) + list(C) + [W, H]
        with open(os.path.join(WORK, name + ".camera"), "w") as f:
            f.write(" ".join("%.17g" % n for n in numbers) + "\n")


def run(prior_path, out, codes=None, neighbours=None, extra=()):
    args = [PROBE, "depth-view", WORK, "--ref", "ref.png", "--neighbours",
            neighbours or "v1.png,v3.png,v0.png,v4.png", "--prior", prior_path,
            "--range", "%.9g" % RANGE[0], "%.9g" % RANGE[1], "--out", out] + SHORT + list(extra)
    if codes:
        args += ["--codes", codes]
    return subprocess.run(args, capture_output=True, timeout=3000)


write_scene()
R, C = CAMERAS["ref.png"]
truth = true_depths(R, C)
check(np.all(np.isfinite(truth)) and truth.min() > 0, "every reference pixel sees the scene")
RANGE = (0.5 * truth.min(), 2.0 * truth.max())
print("range %.9g %.9g" % RANGE)
prior = np.zeros((H, W), np.float32)
chosen = rng.choice(W * H, size=W * H // 6, replace=False)
noisy = truth.reshape(-1)[chosen] * (1 + 0.02 * rng.standard_normal(chosen.size))
prior.reshape(-1)[chosen] = noisy.astype(np.float32)
prior_path = os.path.join(WORK, "prior.bin")
prior.astype("<f4").tofile(prior_path)

out, codes = os.path.join(WORK, "depth.bin"), os.path.join(WORK, "codes.bin")
r = run(prior_path, out, codes)
print(r.stdout.decode().strip())
check(r.returncode == 0, "depth-view exits 0 (got %d: %s)" % (r.returncode, r.stderr.decode()[:300]))
if r.returncode == 0:
    words = r.stdout.decode().split()
    check(words[:2] == ["tiles", "1"], "the view is one tile")
    raw = open(out, "rb").read()
    code_bytes = open(codes, "rb").read()
    check(len(raw) == W * H * 4 and len(code_bytes) == W * H * 4, "output sizes")
    depth = np.frombuffer(raw, "<f4").reshape(H, W)
    code = np.frombuffer(code_bytes, np.uint8).reshape(H, W, 4)
    valid = depth > 0
    check(int(words[3]) == int(valid.sum()), "the printed count is the file's")
    inner = valid[4:-4, 4:-4]
    print("inner pixels with depth: %.4f" % inner.mean())
    check(inner.mean() >= 0.85, "at least 85 %% of the inner pixels carry a depth (%.4f)" % inner.mean())
    rel = np.abs(depth[valid] - truth[valid]) / truth[valid]
    med, p90 = np.median(rel), np.percentile(rel, 90)
    print("relative error: median %.5f, 90th percentile %.5f" % (med, p90))
    check(med < 0.005, "median relative error < 0.5 %% (%.5f)" % med)
    check(p90 < 0.015, "90th percentile relative error < 1.5 %% (%.5f)" % p90)
    border = np.ones((H, W), bool)
    border[3:-3, 3:-3] = False
    check(not valid[border].any(), "the outer 3 pixels are empty")
    check(np.all(code[valid][:, 0] <= 127), "valid pixels cost at most 127")
    check(np.all(code[valid][:, 2] >= 16), "valid pixels have support codes of at least 16")
    check(np.all(code[valid][:, 3] >= 1), "valid pixels have spread codes of at least 1")
    check(np.all(code[~valid][:, 0] == 255), "pixels without depth cost 255")
    t = code[..., 1]
    check(np.all(((t >= 10) & (t <= 48)) | (t == 255)), "texture codes are 10-48 or 255")
    again = os.path.join(WORK, "depth2.bin")
    again_codes = os.path.join(WORK, "codes2.bin")
    r2 = run(prior_path, again, again_codes)
    check(r2.returncode == 0 and open(again, "rb").read() == raw and open(again_codes, "rb").read() == code_bytes,
          "two runs give identical files")

# --- Bad input ends the probe with a status, not a crash.
short = os.path.join(WORK, "short.bin")
prior[:-1].astype("<f4").tofile(short)
r = run(short, os.path.join(WORK, "bad.bin"))
check(0 < r.returncode < 128, "a prior of the wrong size exits non-zero without a crash (got %d)" % r.returncode)
r = run(prior_path, os.path.join(WORK, "bad.bin"), neighbours="v1.png,missing.png")
check(0 < r.returncode < 128, "a missing neighbour exits non-zero without a crash (got %d)" % r.returncode)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("depth-view outside check passed")
