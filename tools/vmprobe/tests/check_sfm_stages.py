"""Outside check of `vmprobe sfm-stages`.

A scene generated here: 12 images (1600 x 1200 pixels) on a 10 m arc around
a 6 x 4 x 4 m cloud of 2,500 points, 0.5 px noise, 8 % of the observations
moved to random positions, the seed start pose off by 0.5 degrees and about
2 % of the baseline per axis, and the seed's homography fitted here to its
correspondences on camera-frame rays. The probe must give seed code 0,
code 0 for the ten other images, adjustment code 0 and camera centres within
20 mm RMS of the truth after a similarity fit. The same scene with every
point on one plane must give seed code 10. A scene cut inside a line or
with a corrupted number must be refused with a non-zero status, without a
crash or a hang.

usage: check_sfm_stages.py VMPROBE WORK_DIR
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfm_check_support import run_scene, similarity_rms  # noqa: E402

PROBE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []
W, H, F = 1600, 1200, 1400.0
UNKNOWN_FOCAL = {7}


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def look_at(centre):
    z = -centre / np.linalg.norm(centre)
    x = np.cross([0.0, 1.0, 0.0], z)
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    r = np.array([x, y, z])
    return r, -r @ centre


def rotation_about(axis, angle):
    axis = axis / np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * k @ k


def fit_homography(a, b, rng):
    """b ~ H a on rays: the best of 300 four-point samples by the count within
    3 px, refitted twice on its inliers (DLT)."""
    def dlt(p, q):
        rows = []
        for (x, y, w), (u, v, s) in zip(p, q):
            rows.append([0, 0, 0, -s * x, -s * y, -s * w, v * x, v * y, v * w])
            rows.append([s * x, s * y, s * w, 0, 0, 0, -u * x, -u * y, -u * w])
        return np.linalg.svd(np.array(rows))[2][-1].reshape(3, 3)

    def inliers(h):
        m = (h @ a.T).T
        with np.errstate(divide="ignore", invalid="ignore"):
            err = np.hypot(m[:, 0] / m[:, 2] - b[:, 0] / b[:, 2], m[:, 1] / m[:, 2] - b[:, 1] / b[:, 2]) * F
        return np.nan_to_num(err, nan=1e9) < 3.0

    best = None
    for _ in range(300):
        pick = rng.choice(len(a), 4, replace=False)
        keep = inliers(dlt(a[pick], b[pick]))
        if best is None or keep.sum() > best.sum():
            best = keep
    h = dlt(a[best], b[best])
    for _ in range(2):
        keep = inliers(h)
        if keep.sum() >= 8:
            h = dlt(a[keep], b[keep])
    return h / h[2, 2]


def make_scene(rng, planar):
    angles = np.radians(np.linspace(-45.0, 45.0, 12))
    centres = np.stack([10 * np.sin(angles), 0.3 * np.sin(3 * angles), -10 * np.cos(angles)], axis=1)
    poses = [look_at(c) for c in centres]
    pts = rng.uniform([-3, -2, -2], [3, 2, 2], size=(2500, 3))
    if planar:
        pts[:, 2] = 0.0
    lines = []
    for i in range(12):
        lines.append("image %d %d %s" % (W, H, "0" if i in UNKNOWN_FOCAL else "%.1f" % F))
    obs = {}
    for i, (r, t) in enumerate(poses):
        cam = pts @ r.T + t
        uv = F * cam[:, :2] / cam[:, 2:3] + [W / 2, H / 2]
        inside = (cam[:, 2] > 0.1) & (uv[:, 0] >= 0) & (uv[:, 0] < W) & (uv[:, 1] >= 0) & (uv[:, 1] < H)
        for p in np.nonzero(inside)[0]:
            xy = uv[p] + rng.normal(0.0, 0.5, 2)
            if rng.random() < 0.08:
                xy = rng.uniform([0, 0], [W, H])
            obs[(i, p)] = xy
            lines.append("obs %d %d %.4f %.4f" % (i, p, xy[0], xy[1]))
    a, b = 0, 1
    lines.append("seed %d %d" % (a, b))
    baseline = np.linalg.norm(centres[b] - centres[a])
    for i in (a, b):
        r, t = poses[i]
        if i == b:
            r = rotation_about(rng.normal(size=3), np.radians(0.5)) @ r
            c = centres[i] + rng.choice([-1.0, 1.0], 3) * 0.02 * baseline
            t = -r @ c
        lines.append("start %d %.1f %s %s" % (i, F, " ".join("%.12g" % v for v in r.ravel()),
                                               " ".join("%.12g" % v for v in t)))
    shared = [p for (i, p) in obs if i == a and (b, p) in obs]
    ra = np.array([[(obs[(a, p)][0] - W / 2) / F, (obs[(a, p)][1] - H / 2) / F, 1.0] for p in shared])
    rb = np.array([[(obs[(b, p)][0] - W / 2) / F, (obs[(b, p)][1] - H / 2) / F, 1.0] for p in shared])
    h = fit_homography(ra, rb, rng)
    lines.append("homography " + " ".join("%.12g" % v for v in h.ravel()))
    return "\n".join(lines) + "\n", centres


def run(text, name):
    return run_scene(PROBE, "sfm-stages", WORK, text, name, 600, check)


def main():
    rng = np.random.default_rng(2027)
    text, centres = make_scene(rng, planar=False)
    result = run(text, "arc.txt")
    if result is not None:
        out = result.stdout.decode()
        check(result.returncode == 0, "arc scene: exit %d (%s)" % (result.returncode, result.stderr.decode()[-300:]))
        lines = [l.split() for l in out.splitlines()]
        seed = [l for l in lines if l[0] == "seed"]
        check(len(seed) == 1 and seed[0][1] == "0", "seed line %s" % seed)
        registered = {int(l[1]): int(l[2]) for l in lines if l[0] == "register"}
        check(len(registered) == 10 and all(c == 0 for c in registered.values()),
              "register codes %s" % registered)
        adjust = [l for l in lines if l[0] == "adjust"]
        check(len(adjust) == 1 and adjust[0][1] == "0", "adjust line %s" % adjust)
        found = {int(l[1]): np.array([float(v) for v in l[2:5]]) for l in lines if l[0] == "centre"}
        check(len(found) == 12, "%d centres" % len(found))
        if len(found) >= 3:
            keys = sorted(found)
            rms = similarity_rms(np.array([found[k] for k in keys]), centres[keys])
            print("centre RMS after similarity fit: %.2f mm" % (rms * 1000))
            check(rms <= 0.020, "centre RMS %.1f mm above 20 mm" % (rms * 1000))

    planar, _ = make_scene(np.random.default_rng(5), planar=True)
    result = run(planar, "plane.txt")
    if result is not None:
        seed = [l.split() for l in result.stdout.decode().splitlines() if l.startswith("seed")]
        check(result.returncode == 0 and len(seed) == 1 and seed[0][1] == "10", "planar seed line %s" % seed)

    # Damaged scenes.
    head = planar.splitlines()
    cut = next(i for i, l in enumerate(head) if l.startswith("obs"))
    damaged = {
        "cut.txt": "\n".join(head[:cut + 5]) + "\n" + head[cut + 5][: len(head[cut + 5]) // 2],
        "corrupt.txt": planar.replace(head[cut + 3], head[cut + 3].replace(".", "x", 1)),
        "nan.txt": planar.replace(head[cut + 7], " ".join(head[cut + 7].split()[:3] + ["nan", "1.0"])),
        "index.txt": planar + "obs 99 1 1.0 1.0\n",
    }
    for name, text in damaged.items():
        result = run(text, name)
        if result is not None:
            check(result.returncode not in (0,) and result.returncode > 0 and result.stderr,
                  "%s: exit %d" % (name, result.returncode))

    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("sfm-stages outside check passed")


main()
