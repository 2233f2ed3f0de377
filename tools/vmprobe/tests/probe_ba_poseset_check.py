#!/usr/bin/env python3
"""Outside check of `vmprobe ba-poseset`.

Scene: the fountain-P11 ground-truth cameras (model 0x200, K normalised by
the larger image side, residual scale L = that side, so costs are in px^2).
Cameras 0-5 stay in the target frame; cameras 6-10 are expressed in the
points' frame of a known similarity T (Y = s R X + t, 30 degrees, s = 2.5).
Points are made in the target frame and seen by a camera and its
neighbours, one item per sighting moved onto the ray of its single-precision
image point: set 1 holds X = T^-1(Y) with what cameras 0-5 see, set 2 holds
Y with what cameras 6-10 see; three camera-centre priors give T^-1(C) of
cameras 1, 3 and 5. The cost is written out again here from its
definitions:

  set 1: |L (p_c(s R X + t) - x)|^2;  set 2: |L (p_c(R^T (Y - t) / s) - x)|^2;
  prior: |w o (s R P + t - C_c)|^2  (s = 1 for the rigid variant);

- noiseless, from a start 5 degrees, 10 % and 0.5 m away: rotation,
  translation and scale within 1e-7;
- 0.5 px noise (and 1 cm on the priors) under metric 0: the printed cost is
  the cost at the printed transform, which equals numpy's own 7-parameter
  Gauss-Newton minimum within 1e-6 relative;
- the rigid variant on a rigid truth recovers it and leaves a given scale of
  3.0 untouched;
- damaged files (truncated, an inflated count, an unknown kind, metric 9, a
  camera out of range) exit 2 with "error: line"; byte-flipped files never
  crash or hang it.
Usage: probe_ba_poseset_check.py VMPROBE WORK_DIR DATA_DIR [SANITIZER]
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_ba_run_check as base  # noqa: E402
from probe_ba_check_support import Checks, address_limit, byte_flips, check_damaged  # noqa: E402

SIDE = base.SIDE
PRIOR_CAMERAS = (1, 3, 5)
PRIOR_WEIGHT = 10.0


def axis_rotation(axis, angle):
    axis = np.asarray(axis, dtype=float)
    return base.small_rotation(axis / np.linalg.norm(axis) * angle)


def to_points_frame(cam, rot, t, s):
    """A target-frame camera expressed in the points' frame (same image)."""
    return {"R": cam["R"] @ rot, "t": (cam["R"] @ t + cam["t"]) / s, "k": cam["k"]}


def project_many(cams, index, x):
    """Normalised image points of Euclidean points x (n x 3), camera per row."""
    r = np.array([cams[c]["R"] for c in index])
    t = np.array([cams[c]["t"] for c in index])
    k = np.array([cams[c]["k"][:5] for c in index])
    q = np.einsum("nij,nj->ni", r, x) + t
    f, cx, cy, a, sk = k.T
    return np.stack([(f * q[:, 0] + sk * q[:, 1] + cx * q[:, 2]) / q[:, 2],
                     (f * a * q[:, 1] + cy * q[:, 2]) / q[:, 2]], axis=1), q


def make_scene(truth, rot, t, s, rng, noise=0.0, prior_noise=0.0, count=300):
    target = [{"R": c["R"], "t": c["t"], "k": base.intrinsics(c["K"])} for c in truth]
    cams = target[:6] + [to_points_frame(c, rot, t, s) for c in target[6:]]
    sets = ([], [])
    while sum(len(x) for x in sets) < 2 * count:
        c0 = int(rng.integers(0, 11))
        px = rng.uniform([300, 200], [base.WIDTH - 300, base.HEIGHT - 200])
        ray = np.linalg.solve(truth[c0]["K"], np.array([px[0], px[1], 1.0]))
        y = target[c0]["R"].T @ (ray * rng.uniform(6.0, 11.0) - target[c0]["t"])
        for c in (c0 - 1, c0, c0 + 1):
            if not 0 <= c < 11:
                continue
            uv, q = project_many(target, [c], y[None, :])
            pix = uv[0] * SIDE
            if q[0, 2] <= 0.5 or not (0 <= pix[0] <= base.WIDTH and 0 <= pix[1] <= base.HEIGHT):
                continue
            # The point moved onto the ray of its single-precision image
            # point at the same depth, so noiseless data fit exactly.
            exact = uv[0].astype(np.float32).astype(float)
            f, cx, cy, a, sk = target[c]["k"][:5]
            k = np.array([[f, sk, cx], [0.0, f * a, cy], [0.0, 0.0, 1.0]])
            ray = np.linalg.solve(k, np.array([exact[0], exact[1], 1.0]))
            yc = target[c]["R"].T @ (ray * q[0, 2] - target[c]["t"])
            obs = (exact + rng.normal(0.0, noise, 2) / SIDE).astype(np.float32) if noise else exact
            if c < 6:
                sets[0].append((rot.T @ (yc - t) / s, c, obs))
            else:
                sets[1].append((yc, c, obs))
    priors = []
    for c in PRIOR_CAMERAS:
        centre = base.centre(target[c])
        p = rot.T @ (centre - t) / s + rng.normal(size=3) * prior_noise
        priors.append((c, p, np.full(3, PRIOR_WEIGHT)))
    return {"cams": cams, "sets": sets, "priors": priors}


def write_file(path, scene, kind, start, metric=0, threshold=1.0):
    rot, t, s = start
    lines = ["vmposeset 1", "kind " + kind, "metric %d %.17g" % (metric, threshold),
             "start " + " ".join("%.17g" % v for v in [*rot.reshape(-1), *t, s]),
             "cameras %d" % len(scene["cams"])]
    for c in scene["cams"]:
        vals = [SIDE] + list(c["R"].reshape(-1)) + list(c["t"]) + list(c["k"])
        lines.append("camera 0x200 0x13F " + " ".join("%.17g" % v for v in vals))
    for name, items in zip(("set1", "set2"), scene["sets"]):
        lines.append("%s %d" % (name, len(items)))
        for x, c, obs in items:
            lines.append("item %.17g %.17g %.17g 1 %d %.9g %.9g" % (x[0], x[1], x[2], c, obs[0], obs[1]))
    lines.append("priors %d" % len(scene["priors"]))
    for c, p, w in scene["priors"]:
        lines.append("prior %d " % c + " ".join("%.17g" % v for v in [*p, *w]))
    lines.append("end")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def residuals(scene, rot, t, s):
    cams = scene["cams"]
    out = []
    for inverse, items in enumerate(scene["sets"]):
        if not items:
            continue
        pts = np.array([x for x, _, _ in items])
        index = [c for _, c, _ in items]
        obs = np.array([o for _, _, o in items], dtype=float)
        mapped = (pts - t) @ rot / s if inverse else s * pts @ rot.T + t
        uv, _ = project_many(cams, index, mapped)
        out.append(((uv - obs) * SIDE).reshape(-1))
    for c, p, w in scene["priors"]:
        out.append(w * (s * rot @ p + t - base.centre(cams[c])))
    return np.concatenate(out)


def cost(scene, transform, rigid=False):
    rot, t, s = transform
    r = residuals(scene, rot, t, 1.0 if rigid else s)
    return float(r @ r)


def apply(transform, d):
    rot, t, s = transform
    return base.small_rotation(d[:3]) @ rot, t + d[3:6], s * (1.0 + d[6]) if len(d) > 6 else s


def gauss_newton(scene, transform, rigid=False, iterations=30):
    """Central-difference Jacobians of the residuals in (rotation on the
    left, translation, relative scale)."""
    n = 6 if rigid else 7
    for _ in range(iterations):
        r0 = residuals(scene, transform[0], transform[1], 1.0 if rigid else transform[2])
        j = np.zeros((r0.size, n))
        for k in range(n):
            h = np.zeros(n)
            h[k] = 1e-6
            plus, minus = apply(transform, h), apply(transform, -h)
            j[:, k] = (residuals(scene, plus[0], plus[1], 1.0 if rigid else plus[2]) -
                       residuals(scene, minus[0], minus[1], 1.0 if rigid else minus[2])) / 2e-6
        d = np.linalg.lstsq(j, -r0, rcond=None)[0]
        transform = apply(transform, d)
        if np.max(np.abs(d)) < 1e-13:
            break
    return transform


def parse_output(text):
    f = text.split()
    assert f[0] == "rotation" and f[10] == "translation" and f[14] == "scale" and f[16] == "cost", text
    rot = np.array([float(v) for v in f[1:10]]).reshape(3, 3)
    t = np.array([float(v) for v in f[11:14]])
    return (rot, t, float(f[15])), float(f[17])


def run(vmprobe, path, *extra):
    return subprocess.run([vmprobe, "ba-poseset", path, *extra], capture_output=True, text=True, timeout=600)


def main():
    vmprobe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    sanitizer = sys.argv[4] if len(sys.argv) > 4 else ""
    os.makedirs(work, exist_ok=True)
    truth = base.fountain_cameras(data)
    if truth is None:
        return 0
    rng = np.random.default_rng(33)
    check = Checks()

    rot = axis_rotation([0.3, -0.5, 0.8], np.radians(30.0))
    t = np.array([0.4, -0.7, 1.2])
    s = 2.5
    off = axis_rotation([-0.6, 0.2, 0.7], np.radians(5.0))
    shift = np.array([0.3, -0.4, 0.0])
    shift *= 0.5 / np.linalg.norm(shift)
    start = (off @ rot, t + shift, s * 1.1)

    def compare(got, want, what, tolerance=1e-7):
        er = np.max(np.abs(got[0] - want[0]))
        et = np.max(np.abs(got[1] - want[1]))
        es = abs(got[2] - want[2])
        check(max(er, et, es) < tolerance, "%s: rotation %.3g translation %.3g scale %.3g" % (what, er, et, es))

    # Noiseless similarity.
    scene = make_scene(truth, rot, t, s, rng)
    check(len(scene["sets"][0]) > 50 and len(scene["sets"][1]) > 50, "both sets hold items")
    path = os.path.join(work, "clean.txt")
    write_file(path, scene, "similarity", start)
    r = run(vmprobe, path)
    check(r.returncode == 0, "noiseless run: " + r.stdout.strip() + r.stderr)
    if r.returncode == 0:
        got, printed = parse_output(r.stdout)
        compare(got, (rot, t, s), "noiseless similarity")

    # 0.5 px noise under metric 0: against numpy's own minimum.
    scene = make_scene(truth, rot, t, s, rng, noise=0.5, prior_noise=0.01)
    path = os.path.join(work, "noisy.txt")
    write_file(path, scene, "similarity", start)
    r = run(vmprobe, path)
    check(r.returncode == 0, "noisy run: " + r.stdout.strip() + r.stderr)
    if r.returncode == 0:
        got, printed = parse_output(r.stdout)
        c_out = cost(scene, got)
        check(abs(printed - c_out) <= 1e-6 * c_out, "printed cost %.10g is the cost %.10g at the transform"
              % (printed, c_out))
        best = gauss_newton(scene, got)
        c_best = cost(scene, best)
        check(abs(c_out - c_best) <= 1e-6 * c_best, "noisy cost %.10g against minimum %.10g" % (c_out, c_best))
        compare(got, (rot, t, s), "noisy similarity near the truth", tolerance=0.05)

    # Rigid variant: a rigid truth, a given scale of 3.0 left alone.
    scene = make_scene(truth, rot, t, 1.0, rng)
    path = os.path.join(work, "rigid.txt")
    write_file(path, scene, "rigid", (start[0], start[1], 3.0))
    r = run(vmprobe, path)
    check(r.returncode == 0, "rigid run: " + r.stdout.strip() + r.stderr)
    if r.returncode == 0:
        got, printed = parse_output(r.stdout)
        check(got[2] == 3.0, "rigid scale %.17g untouched" % got[2])
        compare((got[0], got[1], 1.0), (rot, t, 1.0), "noiseless rigid")
        check(abs(printed - cost(scene, got, rigid=True)) <= 1e-6 * max(printed, 1e-9) + 1e-12,
              "rigid printed cost is the cost at the transform")

    # Damaged files.
    with open(os.path.join(work, "clean.txt"), "rb") as f:
        good = f.read()
    text = good.decode()
    first_item = text.index("\nitem ") + 1
    item_end = text.index("\n", first_item)
    fields = text[first_item:item_end].split()
    bad_item = text[:first_item] + " ".join(fields[:5] + ["11"] + fields[6:]) + text[item_end:]
    prior = text.index("\nprior ") + 1
    set1 = text.index("\nset1 ") + 1
    bad_prior = text[:prior] + "prior 11" + text[text.index(" ", prior + 6):]
    damaged = [("truncated at %d" % cut, good[:cut]) for cut in (0, 9, 40, 300, len(good) // 2, len(good) - 4)]
    damaged += [
        ("inflated count", (text[:set1] + "set1 4294967295" + text[text.index("\n", set1):]).encode()),
        ("inflated priors", text.replace("\npriors 3", "\npriors 999999", 1).encode()),
        ("unknown kind", text.replace("kind similarity", "kind affine", 1).encode()),
        ("metric 9", text.replace("metric 0 ", "metric 9 ", 1).encode()),
        ("item camera out of range", bad_item.encode()),
        ("prior camera out of range", bad_prior.encode()),
    ]
    damaged += byte_flips(good, 9)
    path = os.path.join(work, "damaged.txt")
    check_damaged(check, path, damaged, [vmprobe, "ba-poseset", path, "--iterations", "5"], address_limit(sanitizer))
    return check.result()


if __name__ == "__main__":
    sys.exit(main())
