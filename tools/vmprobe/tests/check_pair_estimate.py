#!/usr/bin/env python3
"""Outside check of `vmprobe pair-estimate`.

Correspondences are synthesised from two ground-truth cameras of
fountain-P11 (3072 x 2048, normalised by 3072): 800 per pair, 30 % outliers
and 0.5 px noise, the images of `known` and `ten` carrying division
distortion. The residuals are written out again here from their
definitions (Sampson distance; the division epipolar error through the
prior's or the returned lenses) and measured on the noise-free true matches.
Usage: check_pair_estimate.py VMPROBE WORK_DIR DATA_DIR
"""
import os
import subprocess
import sys

import numpy as np

SIDE = 3072.0
WIDTH, HEIGHT = 3072, 2048


def load_camera(path):
    with open(path) as f:
        v = [float(t) for t in f.read().split()]
    k = np.array(v[0:9]).reshape(3, 3)
    r = np.array(v[12:21]).reshape(3, 3)  # camera axes as columns
    c = np.array(v[21:24])
    return k, r, c


def project(camera, points):
    k, r, c = camera
    cam = (points - c) @ r  # rows: R^T (X - C)
    pix = cam @ k.T
    return pix[:, :2] / pix[:, 2:3], cam[:, 2]


def normalised(pix):
    return (pix - np.array([WIDTH / 2, HEIGHT / 2])) / SIDE


def distort(u, lam):
    """The division-model image point whose undistorted point is u."""
    if lam == 0:
        return u.copy()
    ru = np.linalg.norm(u, axis=1)
    ru = np.where(ru == 0, 1e-30, ru)
    rd = (1 - np.sqrt(1 - 4 * lam * ru * ru)) / (2 * lam * ru)
    return u * (rd / ru)[:, None]


def make_pair(cams, rng, count=800, outliers=0.3, noise=0.5, plane_share=0.0, lam=(0.0, 0.0)):
    a, b = cams
    k, r, c = a
    pts, on_plane = [], []
    while len(pts) < count:
        px = rng.uniform([0, 0], [WIDTH, HEIGHT])
        plane = rng.uniform() < plane_share
        depth = 8.0 if plane else rng.uniform(5.0, 12.0)
        ray = np.linalg.solve(k, np.array([px[0], px[1], 1.0]))
        x = c + r @ (ray * depth)
        pb, zb = project(b, x[None, :])
        if zb[0] > 0.5 and 0 <= pb[0, 0] < WIDTH and 0 <= pb[0, 1] < HEIGHT:
            pts.append(x)
            on_plane.append(plane)
    pts = np.array(pts)
    ua = normalised(project(a, pts)[0])
    ub = normalised(project(b, pts)[0])
    xa, xb = distort(ua, lam[0]), distort(ub, lam[1])
    exact = np.hstack([xa, xb])
    noisy = exact + rng.normal(0, noise / SIDE, exact.shape)
    n_out = int(outliers * count)
    inlier = np.ones(count, bool)
    idx = rng.permutation(count)[:n_out]
    inlier[idx] = False
    noisy[idx, 2:4] = normalised(rng.uniform([0, 0], [WIDTH, HEIGHT], (n_out, 2)))
    return noisy, exact, inlier, np.array(on_plane) & inlier


def write_input(path, points, lens_a, lens_b, split=0):
    with open(path, "w") as f:
        f.write("scale %r %r %d\n" % (SIDE, SIDE, split))
        f.write("lensA " + " ".join(repr(float(v)) for v in lens_a) + "\n")
        f.write("lensB " + " ".join(repr(float(v)) for v in lens_b) + "\n")
        for p in points:
            f.write("%.9g %.9g %.9g %.9g\n" % tuple(p))


def run(probe, estimator, path, seed, iterations=25):
    out = subprocess.run([probe, "pair-estimate", "--estimator", estimator, "--iterations", str(iterations),
                          "--seed", str(seed), path], capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise SystemExit("pair-estimate failed: %s" % out.stderr)
    fields = {}
    for line in out.stdout.splitlines():
        parts = line.split()
        fields[parts[0]] = parts[1:]
    return {
        "status": fields["status"][0],
        "inliers": int(fields["inliers"][0]),
        "model": np.array([float(v) for v in fields["model"]]).reshape(3, 3),
        "lensA": np.array([float(v) for v in fields["lensA"]]),
        "lensB": np.array([float(v) for v in fields["lensB"]]),
        "flags": [int(v) for v in fields["flags"]],
    }


def sampson(m, p):
    a = np.column_stack([p[:, 0], p[:, 1], np.ones(len(p))])
    b = np.column_stack([p[:, 2], p[:, 3], np.ones(len(p))])
    la = a @ m.T
    lb = b @ m
    v = np.sum(b * la, axis=1)
    den = SIDE ** 2 * (la[:, 0] ** 2 + la[:, 1] ** 2) + SIDE ** 2 * (lb[:, 0] ** 2 + lb[:, 1] ** 2)
    return v * v * SIDE ** 4 / den


def lift(f, k, xy):
    return np.column_stack([f * xy[:, 0], f * xy[:, 1], f * f + k * np.sum(xy * xy, axis=1)])


def project_division(f, k, p):
    x, y, z = p[:, 0], p[:, 1], p[:, 2]
    d = z * z - 4 * k * (x * x + y * y)
    w = np.where(d > 0, z + np.sign(z) * np.sqrt(np.maximum(d, 0)), z)
    return np.column_stack([f * 2 * x / w, f * 2 * y / w])


def foot(r, l):
    n = l[:, 0] ** 2 + l[:, 1] ** 2
    g = -np.sum(r * l, axis=1)
    return np.column_stack([r[:, 0] * n + g * l[:, 0], r[:, 1] * n + g * l[:, 1], r[:, 2] * n])


def division_error(m, lens_a, lens_b, p):
    fa, ka, fb, kb = lens_a[0], lens_a[5], lens_b[0], lens_b[5]
    ra, rb = lift(fa, ka, p[:, 0:2]), lift(fb, kb, p[:, 2:4])
    eb = project_division(fb, kb, foot(rb, ra @ m.T)) - p[:, 2:4]
    ea = project_division(fa, ka, foot(ra, rb @ m)) - p[:, 0:2]
    return 0.5 * (np.sum(ea * ea, axis=1) * SIDE ** 2 + np.sum(eb * eb, axis=1) * SIDE ** 2)


def rms(values):
    return float(np.sqrt(np.mean(values)))


def main():
    probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    folder = os.path.join(data, "fountain-P11", "gt_dense_cameras")
    if not os.path.isdir(folder):
        print("fountain-P11 cameras not found; skipped")
        return 0
    os.makedirs(work, exist_ok=True)
    cams = (load_camera(os.path.join(folder, "0004.jpg.camera")), load_camera(os.path.join(folder, "0005.jpg.camera")))
    fa, fb = cams[0][0][0, 0] / SIDE, cams[1][0][0, 0] / SIDE
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)
            print("FAIL", message)

    path = os.path.join(work, "pair.txt")
    plain_a = [1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]
    plain_b = list(plain_a)
    lam = (-0.08, 0.05)  # k / f² of the two images
    lens_a = [fa, 0, 0, 1, 0, lam[0] * fa * fa, 0, 0, 0, 0, 0]
    lens_b = [fb, 0, 0, 1, 0, lam[1] * fb * fb, 0, 0, 0, 0, 0]
    cases = [
        ("seven", dict(), plain_a, plain_b, 1.5),
        ("known", dict(lam=lam), lens_a, lens_b, 1.5),
        ("ten", dict(lam=lam), plain_a, plain_b, 2.5),
        ("seven-plane", dict(plane_share=0.8), plain_a, plain_b, 2.0),
        ("seven-exact", dict(noise=0.0), plain_a, plain_b, 0.05),
        ("ten-exact", dict(noise=0.0, lam=lam), plain_a, plain_b, 0.1),
    ]
    for name, options, la, lb, limit in cases:
        estimator = name.split("-")[0]
        values, off_plane = [], []
        for seed in (1, 2, 3):
            rng = np.random.default_rng(100 + seed)
            noisy, exact, inlier, on_plane = make_pair(cams, rng, **options)
            write_input(path, noisy, la, lb)
            res = run(probe, estimator, path, seed)
            check(res["status"] == "0", "%s seed %d: status %s" % (name, seed, res["status"]))
            if estimator == "seven":
                err = sampson(res["model"], exact)
                check(res["flags"] == [0, 0] and res["lensA"][0] == 1 and res["lensB"][0] == 1,
                      "%s: flags and lenses" % name)
            elif estimator == "known":
                err = division_error(res["model"], np.array(la), np.array(lb), exact)
                check(res["flags"] == [0, 0] and np.array_equal(res["lensA"], np.array(la, float))
                      and np.array_equal(res["lensB"], np.array(lb, float)), "%s: flags and lenses" % name)
            else:
                err = division_error(res["model"], res["lensA"], res["lensB"], exact)
                check(res["flags"] == [0x30, 0x30] and res["lensA"][0] == 1 and res["lensB"][0] == 1,
                      "%s: flags and lenses" % name)
                tol = 2e-3 if options.get("noise") == 0.0 else 0.08
                check(abs(res["lensA"][5] - lam[0]) <= tol and abs(res["lensB"][5] - lam[1]) <= tol,
                      "%s seed %d: coefficients %g %g" % (name, seed, res["lensA"][5], res["lensB"][5]))
            values.append(rms(err[inlier]))
            if options.get("plane_share"):
                off_plane.append(rms(err[inlier & ~on_plane]))
            true_in = int(inlier.sum())
            outl = len(inlier) - true_in
            check(0.95 * true_in <= res["inliers"] <= true_in + 0.05 * outl,
                  "%s seed %d: %d inliers of %d true" % (name, seed, res["inliers"], true_in))
        median = float(np.median(values))
        print("%s: median RMS %.4f px (limit %.2f)" % (name, median, limit))
        check(median < limit, "%s: median RMS %.4f px" % (name, median))
        if off_plane:
            check(float(np.median(off_plane)) < 4.0, "%s: off-plane RMS %.3f px" % (name, float(np.median(off_plane))))

    # Too few correspondences, and a malformed file.
    rng = np.random.default_rng(7)
    noisy, _, _, _ = make_pair(cams, rng, count=11, outliers=0.0)
    for estimator, count, status in (("seven", 7, "1"), ("seven", 8, "0"), ("known", 7, "1"), ("ten", 10, "1")):
        write_input(path, noisy[:count], plain_a, plain_b)
        res = run(probe, estimator, path, 1)
        check(res["status"] == status and (status == "0" or res["inliers"] == 0),
              "%s with %d: status %s" % (estimator, count, res["status"]))
    with open(path, "w") as f:
        f.write("scale 3072 3072 0\nlensA 1 0 0\n")
    out = subprocess.run([probe, "pair-estimate", "--estimator", "seven", path], capture_output=True, timeout=300)
    check(out.returncode != 0 and out.stderr, "a malformed file is refused with a message")

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("pair-estimate agrees")
    return 0


if __name__ == "__main__":
    sys.exit(main())
