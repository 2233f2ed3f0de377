#!/usr/bin/env python3
"""Outside check of `vmprobe distortion` and `vmprobe ground-frame`.

Distortion grids and fits against an independent numpy model of the grid
layout, the radial inversion (polynomial roots instead of Newton steps) and
the least-squares fits; bad input must be refused or answered without NaN.
The ground frame against known ground truth: a turned synthetic nadir scene
(level and tilted cameras) and the fountain-P11 cameras with synthetic points.
Usage: check_ground_distortion.py VMPROBE WORK_DIR DATA_DIR
"""
import math
import os
import subprocess
import sys

import numpy as np

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL", message)


def run(probe, *args):
    return subprocess.run([probe, *[str(a) for a in args]], capture_output=True, text=True, timeout=300)


def lens_text(k):
    return ",".join(repr(float(v)) for v in k)


# ---------------------------------------------------------------------------
# Distortion: the model written again from its definition.

def monotonic_radius(k1, k2, k3):
    roots = np.roots([7 * k3, 5 * k2, 3 * k1, 1]) if k3 != 0 else (
        np.roots([5 * k2, 3 * k1, 1]) if k2 != 0 else (np.array([-1 / (3 * k1)]) if k1 != 0 else np.array([])))
    s = [r.real for r in np.atleast_1d(roots) if abs(r.imag) < 1e-12 and r.real > 0]
    return math.sqrt(min([100000.0] + s))


def invert_radial(k1, k2, k3, p, limit):
    """The undistorted point of the brown3 point p, by the root of the radial
    polynomial inside the monotonic radius."""
    rd = math.hypot(*p)
    if rd == 0:
        return np.array(p, float)
    roots = np.roots([k3, 0, k2, 0, k1, 0, 1, -rd])
    real = [r.real for r in roots if abs(r.imag) < 1e-9 and 0 <= r.real <= limit * (1 + 1e-9)]
    # Without a root inside the radius the point lands on its circle.
    r = min(real, key=lambda v: abs(v - rd)) if real else limit
    return np.array(p, float) * (r / rd)


def grid_model(model, k, lower, upper):
    f, cx, cy = k[0], k[1], k[2]
    lam, k1, k2, k3 = k[5], k[5], k[6], k[7]
    inv_f = 1 / f if f != 0 else 1.0
    limit = monotonic_radius(k1, k2, k3) if model == 2 else None
    xs = [lower[0], (lower[0] + upper[0]) / 2, upper[0]]
    ys = [lower[1], (lower[1] + upper[1]) / 2, upper[1]]

    def undistort(p):
        if model == 0:
            return np.array(p) * inv_f
        if model == 1:
            n = np.array(p) / f
            return n / (1 + lam * n.dot(n))
        n = (np.array(p) - (cx, cy)) * inv_f
        u = invert_radial(k1, k2, k3, n, limit)
        r = np.linalg.norm(u)
        return u * (limit / r) if r > limit else u

    anchors = {(i, j): undistort((xs[i], ys[j])) for i in range(3) for j in range(3)}
    order = []
    for (c, r), p0, q0 in (((0, 0), 0, 0), ((1, 0), 1, 0), ((0, 1), 0, 1), ((1, 1), 1, 1)):
        for p in range(p0, 4):
            for q in range(q0, 4):
                s, t = p / 3, q / 3
                order.append((1 - t) * (1 - s) * anchors[c, r] + (1 - t) * s * anchors[c + 1, r]
                             + t * s * anchors[c + 1, r + 1] + t * (1 - s) * anchors[c, r + 1])
    U = np.array(order)
    rho = np.sum(U * U, axis=1)
    if model == 0:
        D = U.copy()
    elif model == 1:
        D = 2 * U / (1 + np.sqrt(1 - 4 * lam * rho))[:, None]
    else:
        D = U * (1 + k1 * rho + k2 * rho ** 2 + k3 * rho ** 3)[:, None]
    return U, D


def fit_division(U, D):
    return (np.sum(D * U) - np.sum(U * U)) / np.sum(np.sum(D * D, axis=1) * np.sum(U * U, axis=1))


def fit_radial(U, D):
    s = np.sum(U * U, axis=1)
    keep = s > 0
    s = s[keep]
    g = s * (np.sqrt(np.sum(D * D, axis=1)[keep] * s) - s)
    w = 1 / np.sqrt(s ** 3)
    A = np.stack([s ** 3, s ** 4, s ** 5], axis=1) * w[:, None]
    return np.linalg.lstsq(A, g * w, rcond=None)[0]


def probe_grid(probe, code, k, lower, upper):
    r = run(probe, "distortion", "grid", code, lens_text(k), *lower, *upper)
    if r.returncode != 0:
        return None
    values = np.array([[float(v) for v in line.split()] for line in r.stdout.split("\n") if line])
    return values[:49], values[49:]


def probe_fit(probe, code, k, target):
    r = run(probe, "distortion", "fit", code, lens_text(k), target)
    if r.returncode != 0:
        return r.returncode, None
    return 0, np.array([float(v) for v in r.stdout.split()])


def check_distortion(probe):
    square = ((-0.5, -0.5), (0.5, 0.5))
    U, D = probe_grid(probe, 0, [1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0], *square)
    expected, _ = grid_model(0, [1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0], *square)
    regular = sorted((-0.5 + m / 6, -0.5 + n / 6) for m in range(7) for n in range(7))
    check(np.allclose(U, expected, atol=1e-15, rtol=0) and np.array_equal(U, D), "model-0 grid order")
    check(sorted(tuple(round(v, 12) + 0.0 for v in p) for p in U) == [tuple(round(v, 12) + 0.0 for v in p) for p in regular],
          "model-0 grid covers the 7 x 7 points")

    rng = np.random.default_rng(44)
    for trial in range(6):
        f = rng.uniform(0.6, 1.5)
        lam = rng.uniform(-0.4, 0.2)
        k = [f, rng.uniform(-0.05, 0.05), rng.uniform(-0.05, 0.05), 1, 0, lam, 0, 0, 0, 0, 0]
        lower = (rng.uniform(-0.7, -0.3), rng.uniform(-0.6, -0.2))
        upper = (rng.uniform(0.2, 0.7), rng.uniform(0.3, 0.6))
        U, D = probe_grid(probe, 1, k, lower, upper)
        eU, eD = grid_model(1, k, lower, upper)
        check(np.max(np.abs(U - eU)) < 1e-9 and np.max(np.abs(D - eD)) < 1e-9, "division grid %d" % trial)

        b = [f, k[1], k[2], 1, 0, rng.uniform(-0.2, 0.1), rng.uniform(-0.03, 0.03), rng.uniform(-0.005, 0.005),
             0, 0, 0]
        U, D = probe_grid(probe, 0x102, b, lower, upper)
        eU, eD = grid_model(2, b, lower, upper)
        # The Newton steps stop at a residual of 1e-6 in the distorted
        # radius: 1e-6 / slope in the undistorted one.
        rho = np.sum(eU * eU, axis=1)
        slope = 1 + 3 * b[5] * rho + 5 * b[6] * rho ** 2 + 7 * b[7] * rho ** 3
        tolerance = 1e-6 / max(0.1, min(1.0, np.min(slope)))  # at the monotonic radius the slope is 0
        check(np.max(np.abs(U - eU)) < tolerance and np.max(np.abs(D - eD)) < tolerance * max(1.0, np.max(slope)),
              "brown3 grid %d: %g %g" % (trial, np.max(np.abs(U - eU)), np.max(np.abs(D - eD))))

        # Conversions from a centred source, as the engine samples it.
        status, out = probe_fit(probe, 1, k, 1)
        check(status == 0 and abs(out[5] - lam) <= 1e-12 * abs(lam), "division -> division %d" % trial)
        kc = list(k)
        kc[1] = kc[2] = 0
        eU, eD = grid_model(1, kc, *square)
        status, out = probe_fit(probe, 1, k, 2)
        want = fit_radial(eU, eD)
        check(status == 0 and np.allclose(out[5:8], want, rtol=1e-7, atol=1e-12) and not np.any(out[8:]),
              "division -> brown3 %d: %s vs %s" % (trial, out[5:8] if out is not None else None, want))
        bc = list(b)
        bc[1] = bc[2] = 0
        eU, eD = grid_model(2, bc, *square)
        status, out = probe_fit(probe, 2, b, 1)
        want = fit_division(eU, eD)
        check(status == 0 and abs(out[5] - want) <= 1e-6 * abs(want) + 1e-12,
              "brown3 -> division %d: %r vs %r" % (trial, out[5] if out is not None else None, want))
        status, out = probe_fit(probe, 2, b, 2)
        check(status == 0 and np.allclose(out[5:8], b[5:8], atol=1e-6, rtol=0), "brown3 -> brown3 %d" % trial)
        check(status == 0 and out[0] == f, "the fit keeps the focal")

    # Beyond the monotonic radius the anchors are pulled onto it.
    k1 = -0.3
    U, D = probe_grid(probe, 2, [1, 0, 0, 1, 0, k1, 0, 0, 0, 0, 0], (-0.6, -0.6), (0.6, 0.6))
    check(np.max(np.linalg.norm(U, axis=1)) <= math.sqrt(-1 / (3 * k1)) * (1 + 1e-12), "brown3 radius limit")

    # Bad input never crashes; the unknown models are refused, finite input
    # never gives NaN.
    cases = [
        ("zero focal", 1, [0, 0, 0, 1, 0, -0.2, 0, 0, 0, 0, 0], 2, True),
        ("zero focal brown", 2, [0, 0, 0, 1, 0, -0.2, 0, 0, 0, 0, 0], 1, True),
        ("zero aspect", 4, [1, 0, 0, 0, 0.1, -0.1, 0, 0, 0, 0.001, 0.001], 1, True),
        ("huge coefficients", 3, [1, 0, 0, 1, 0, 1e200, 1e200, -1e200, 1e200, 0, 0], 2, True),
        ("NaN coefficient", 2, [1, 0, 0, 1, 0, float("nan"), 0, 0, 0, 0, 0], 2, False),
        ("NaN focal", 5, [float("nan"), 0, 0, 1, 0, -0.1, 0, 0, 0, 0, 0], 1, False),
    ]
    for name, code, k, target, finite in cases:
        status, out = probe_fit(probe, code, k, target)
        check(status == 0, "%s: status %s" % (name, status))
        if status == 0:
            check(not np.any(np.isnan(out[5:])), "%s: NaN coefficient" % name)
    for code, target in ((6, 1), (2, 7)):
        r = run(probe, "distortion", "fit", code, lens_text([1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]), target)
        check(r.returncode == 1 and r.stdout == "", "source %d target %d refused" % (code, target))
    r = run(probe, "distortion", "grid", 6, lens_text([1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]), -1, -1, 1, 1)
    check(r.returncode == 1, "grid of source 6 refused")


# ---------------------------------------------------------------------------
# Ground frame.

def random_rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    return q if np.linalg.det(q) > 0 else -q


def axis_rotation(axis, angle):
    axis = axis / np.linalg.norm(axis)
    K = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + math.sin(angle) * K + (1 - math.cos(angle)) * K @ K


def write_scene(work, name, rotations, translations, orientations, points, observations=None, flags=None):
    cam_path = os.path.join(work, name + ".cameras")
    pts_path = os.path.join(work, name + ".points")
    with open(cam_path, "w") as out:
        for R, t, o in zip(rotations, translations, orientations):
            out.write(" ".join(repr(float(v)) for v in list(R.ravel()) + list(t)) + " %d\n" % o)
    with open(pts_path, "w") as out:
        for i, p in enumerate(points):
            obs = 3 if observations is None else observations[i]
            fl = 0 if flags is None else flags[i]
            out.write("%r %r %r 1 %d %d\n" % (float(p[0]), float(p[1]), float(p[2]), obs, fl))
    return cam_path, pts_path


def ground_frame(probe, cam_path, pts_path, *extra):
    r = run(probe, "ground-frame", cam_path, pts_path, *extra)
    if r.returncode != 0:
        return None
    out = {}
    for line in r.stdout.split("\n"):
        if line:
            words = line.split()
            out[words[0]] = np.array([float(v) for v in words[1:]])
    return out


def nadir_scene(rng, tilt_degrees):
    turn = random_rotation(rng)
    shift = rng.uniform(-50, 50, size=3)
    ground = np.column_stack([rng.uniform(-20, 20, 3000), rng.uniform(-20, 20, 3000), rng.normal(0, 0.01, 3000)])
    boxes = []
    for lo, hi in (((-12, -8), (-4, 0)), ((5, 4), (11, 12))):
        height = rng.uniform(2, 3)
        xy = rng.uniform(lo, hi, size=(300, 2))
        z = np.where(rng.uniform(size=300) < 0.4, height, rng.uniform(0, height, 300))
        boxes.append(np.column_stack([xy, z]))
    points = np.vstack([ground] + boxes)
    rotations, translations = [], []
    for i in range(8):
        yaw = rng.uniform(0, 2 * math.pi)
        right = np.array([math.cos(yaw), math.sin(yaw), 0.0])
        forward = np.array([0.0, 0.0, -1.0])
        R = np.array([right, np.cross(forward, right), forward])
        if tilt_degrees:
            axis = np.array([rng.uniform(-1, 1), rng.uniform(-1, 1), 0.0])
            R = R @ axis_rotation(axis, math.radians(rng.uniform(0, tilt_degrees))).T
        centre = np.array([rng.uniform(-15, 15), rng.uniform(-15, 15), 30.0])
        Rw = R @ turn.T
        rotations.append(Rw)
        translations.append(-Rw @ (turn @ centre + shift))
    return turn, shift, (points @ turn.T) + shift, rotations, translations


def check_ground(probe, work, data):
    rng = np.random.default_rng(4401)
    for trial in range(3):
        turn, shift, points, rotations, translations = nadir_scene(rng, 0)
        paths = write_scene(work, "nadir%d" % trial, rotations, translations, [1] * 8, points)
        out = ground_frame(probe, *paths)
        check(out is not None, "nadir %d: ground-frame failed" % trial)
        if out is None:
            continue
        true_up = turn[:, 2]
        angle = math.degrees(math.acos(min(1.0, float(out["up"] @ true_up))))
        check(angle < 0.5, "nadir %d: up %.3f degrees off" % (trial, angle))
        check(all(R[2] @ out["up"] < 0 for R in rotations), "nadir %d: cameras look along -up" % trial)
        R = out["rotation"].reshape(3, 3)
        mapped = points @ R.T + out["translation"]
        heights = mapped[:3000, 2]
        check(abs(np.median(heights)) < 0.05, "nadir %d: ground median %.3f" % (trial, np.median(heights)))
        check(np.mean(np.abs(heights) <= 0.10) >= 0.9, "nadir %d: ground within 10 cm" % trial)
        lo, hi = out["extent"][:3], out["extent"][3:]
        along = np.column_stack([points @ R[0], points @ R[1], points @ R[2]])
        inside = np.all((along >= lo) & (along <= hi), axis=1)
        check(np.mean(inside) >= 0.95, "nadir %d: extent covers %.3f" % (trial, np.mean(inside)))

    for trial in range(3):
        turn, shift, points, rotations, translations = nadir_scene(rng, 3.0)
        paths = write_scene(work, "tilted%d" % trial, rotations, translations, [1] * 8, points)
        out = ground_frame(probe, *paths)
        angle = math.degrees(math.acos(min(1.0, float(out["up"] @ turn[:, 2])))) if out else 180
        check(angle < 2.0, "tilted %d: up %.3f degrees off" % (trial, angle))

    # The fountain-P11 cameras with points 4-12 m in front of them.
    folder = os.path.join(data, "fountain-P11", "gt_dense_cameras")
    if not os.path.isdir(folder):
        print("fountain-P11 cameras not found; that part skipped")
    else:
        rotations, translations, points = [], [], []
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".camera"):
                continue
            rows = [[float(v) for v in line.split()] for line in open(os.path.join(folder, name)) if line.strip()]
            axes = np.array(rows[4:7])  # camera axes as columns
            centre = np.array(rows[7])
            R = axes.T
            rotations.append(R)
            translations.append(-R @ centre)
            for _ in range(4000 // 11 + 1):
                ray = np.array([rng.uniform(-0.4, 0.4), rng.uniform(-0.3, 0.3), 1.0])
                points.append(centre + R.T @ (ray * rng.uniform(4, 12)))
        points = np.array(points)
        paths = write_scene(work, "fountain", rotations, translations, [1] * len(rotations), points)
        xs = np.array([R[0] for R in rotations])
        down = np.array([R[1] for R in rotations])
        expected = np.linalg.svd(xs)[2][2]
        if np.sum(down @ expected) > 0:
            expected = -expected
        out = ground_frame(probe, *paths)
        angle = math.degrees(math.acos(min(1.0, float(out["up"] @ expected)))) if out else 180
        check(angle < 3.0, "fountain-P11: up %.3f degrees from the cameras' vertical" % angle)
        out = ground_frame(probe, *paths, "--flags", 1)
        check(out is not None and list(out["up"]) == [0.0, 0.0, 1.0], "fountain-P11 --flags 1 keeps z")

    # Unreadable input.
    cam_path, pts_path = write_scene(work, "bad", [np.eye(3)], [np.zeros(3)], [1], [np.zeros(3)])
    with open(os.path.join(work, "bad.broken"), "w") as out:
        out.write("1 2 3 1 3\n")
    for args in ((cam_path, os.path.join(work, "bad.broken")), (os.path.join(work, "bad.broken"), pts_path),
                 (cam_path, os.path.join(work, "missing"))):
        check(run(probe, "ground-frame", *args).returncode != 0, "unreadable input %s refused" % (args,))


def main():
    probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    check_distortion(probe)
    check_ground(probe, work, data)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
