#!/usr/bin/env python3
"""Outside check of the seed estimators of `vmprobe pair-estimate` (five,
five-distorted, homography, with --pose) and of `vmprobe focal-from-f`.

Correspondences come from two ground-truth cameras of fountain-P11 with the
principal point moved to the image centre (principal point 0 in the
normalised coordinates) and square pixels: 800 per pair, 30 % outliers,
0.5 px noise; division distortion where named. Residuals, the true relative
pose and the focal-length formulas' inputs are written here from their
definitions. OpenCV's findEssentialMat/recoverPose error is printed beside
ours when OpenCV is present.
Usage: check_pair_estimate_seed.py VMPROBE WORK_DIR DATA_DIR
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_pair_estimate import (SIDE, WIDTH, HEIGHT, load_camera, make_pair, write_input, sampson,  # noqa: E402
                                 division_error, project_division, rms)

try:
    import cv2  # noqa: F401
except ImportError:
    cv2 = None


def centred(camera):
    k, r, c = camera
    k = k.copy()
    k[0, 2], k[1, 2] = WIDTH / 2, HEIGHT / 2
    k[1, 1] = k[0, 0]
    k[0, 1] = 0.0
    return k, r, c


def relative_pose(cams):
    (_, ra, ca), (_, rb, cb) = cams
    return rb.T @ ra, rb.T @ (ca - cb)


def skew(t):
    return np.array([[0, -t[2], t[1]], [t[2], 0, -t[0]], [-t[1], t[0], 0]])


def run(probe, estimator, path, seed, iterations=25, pose=True):
    args = [probe, "pair-estimate", "--estimator", estimator, "--iterations", str(iterations), "--seed", str(seed)]
    if pose:
        args.append("--pose")
    out = subprocess.run(args + [path], capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise SystemExit("pair-estimate failed: %s" % out.stderr)
    fields = {}
    for line in out.stdout.splitlines():
        parts = line.split()
        fields[parts[0]] = parts[1:]
    res = {
        "status": fields["status"][0],
        "inliers": int(fields["inliers"][0]),
        "model": np.array([float(v) for v in fields["model"]]).reshape(3, 3),
        "lensA": np.array([float(v) for v in fields["lensA"]]),
        "lensB": np.array([float(v) for v in fields["lensB"]]),
        "flags": [int(v) for v in fields["flags"]],
    }
    if "pose" in fields and fields["pose"] != ["none"]:
        v = np.array([float(x) for x in fields["pose"]])
        res["rotation"], res["translation"] = v[:9].reshape(3, 3), v[9:12]
    return res


def angle_deg(a, b):
    c = (np.trace(a @ b.T) - 1) / 2
    return float(np.degrees(np.arccos(np.clip(c, -1, 1))))


def rotation_error(rotation, r_true, t_true):
    d = t_true / np.linalg.norm(t_true)
    twisted = (2 * np.outer(d, d) - np.eye(3)) @ r_true
    return min(angle_deg(rotation, r_true), angle_deg(rotation, twisted))


def baseline_error(t, t_true):
    c = abs(float(t @ t_true)) / (np.linalg.norm(t) * np.linalg.norm(t_true))
    return float(np.degrees(np.arccos(min(c, 1.0))))


def transfer_error(h, lens_a, lens_b, p):
    """The division transfer error through the result's lenses (focal 1)."""
    la, lb = lens_a[5], lens_b[5]
    ra = np.column_stack([p[:, 0], p[:, 1], 1 + la * np.sum(p[:, 0:2] ** 2, axis=1)])
    rb = np.column_stack([p[:, 2], p[:, 3], 1 + lb * np.sum(p[:, 2:4] ** 2, axis=1)])
    eb = project_division(1.0, lb, ra @ h.T) - p[:, 2:4]
    ea = project_division(1.0, la, rb @ np.linalg.inv(h).T) - p[:, 0:2]
    return 0.5 * (np.sum(ea * ea, axis=1) + np.sum(eb * eb, axis=1)) * SIDE ** 2


def opencv_rotation_error(noisy, fa, fb, r_true, t_true):
    # Rays of both images on one common focal length for OpenCV.
    a = noisy[:, 0:2] / fa
    b = noisy[:, 2:4] / fb
    e, mask = cv2.findEssentialMat(a, b, np.eye(3), method=cv2.RANSAC, prob=0.999, threshold=1.0 / (fa * SIDE))
    if e is None:
        return float("nan")
    _, r, _, _ = cv2.recoverPose(e[:3], a, b, np.eye(3), mask=mask)
    return rotation_error(r, r_true, t_true)


def check_focal(probe, check, r, t):
    def focal(mode, m):
        args = [probe, "focal-from-f", mode] + ["%.17g" % v for v in m.reshape(-1)]
        out = subprocess.run(args, capture_output=True, text=True, timeout=300)
        return out.returncode, out.stdout.split()

    def fundamental(fa, fb, rr, tt):
        ka_inv, kb_inv = np.diag([1 / fa, 1 / fa, 1.0]), np.diag([1 / fb, 1 / fb, 1.0])
        return kb_inv.T @ skew(tt) @ rr @ ka_inv

    rc, words = focal("epipoles", fundamental(0.9, 1.3, r, t))
    check(rc == 0 and words[0] == "ok" and abs(float(words[1]) - 0.9) < 1e-9 and abs(float(words[2]) - 1.3) < 1e-9,
          "focal-from-f epipoles: %s" % words)
    rc, words = focal("shared", fundamental(1.1, 1.1, r, t))
    check(rc == 0 and words[0] == "ok" and abs(float(words[1]) - 1.1) < 1e-9, "focal-from-f shared: %s" % words)
    f = fundamental(0.8, 1.4, r, t)
    rc, words = focal("semi", f @ np.diag([0.8, 0.8, 1.0]))
    check(rc == 0 and words[0] == "ok" and abs(float(words[1]) - 1.4) < 1e-9, "focal-from-f semi F K_A: %s" % words)
    rc, words = focal("semi", f.T @ np.diag([1.4, 1.4, 1.0]))
    check(rc == 0 and words[0] == "ok" and abs(float(words[1]) - 0.8) < 1e-9, "focal-from-f semi F^T K_B: %s" % words)
    rc, words = focal("epipoles", fundamental(0.9, 1.3, np.eye(3), np.array([0.0, 0.0, 1.0])))
    check(rc == 0 and words == ["fail"], "focal-from-f epipoles of a forward translation: %s" % words)
    for args in (["bogus"] + ["1"] * 9, ["shared"] + ["1"] * 8, ["shared"] + ["1"] * 8 + ["x"]):
        out = subprocess.run([probe, "focal-from-f"] + args, capture_output=True, timeout=300)
        check(out.returncode != 0, "focal-from-f %s exits non-zero" % " ".join(args[:1]))


def main():
    probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    folder = os.path.join(data, "fountain-P11", "gt_dense_cameras")
    if not os.path.isdir(folder):
        print("fountain-P11 cameras not found; skipped")
        return 0
    os.makedirs(work, exist_ok=True)
    cams = tuple(centred(load_camera(os.path.join(folder, name))) for name in ("0004.jpg.camera", "0005.jpg.camera"))
    fa, fb = cams[0][0][0, 0] / SIDE, cams[1][0][0, 0] / SIDE
    r_true, t_true = relative_pose(cams)
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)
            print("FAIL", message)

    path = os.path.join(work, "pair.txt")
    unit = [1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]
    plain_a = [fa, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]
    plain_b = [fb, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]
    lam = (-0.08, 0.05)  # k / f² of the two images
    lens_a = [fa, 0, 0, 1, 0, lam[0] * fa * fa, 0, 0, 0, 0, 0]
    lens_b = [fb, 0, 0, 1, 0, lam[1] * fb * fb, 0, 0, 0, 0, 0]
    ka_inv, kb_inv = np.diag([1 / fa, 1 / fa, 1.0]), np.diag([1 / fb, 1 / fb, 1.0])

    for name, options, la, lb in (("five", dict(), plain_a, plain_b), ("five-distorted", dict(lam=lam), lens_a, lens_b)):
        values = []
        for seed in (1, 2, 3):
            rng = np.random.default_rng(200 + seed)
            noisy, exact, inlier, _ = make_pair(cams, rng, **options)
            write_input(path, noisy, la, lb)
            res = run(probe, name, path, seed)
            check(res["status"] == "0", "%s seed %d: status %s" % (name, seed, res["status"]))
            check(res["flags"] == [0, 0] and np.array_equal(res["lensA"], np.array(la, float))
                  and np.array_equal(res["lensB"], np.array(lb, float)), "%s seed %d: flags and lenses" % (name, seed))
            if name == "five":
                err = sampson(kb_inv.T @ res["model"] @ ka_inv, exact)
            else:
                err = division_error(res["model"], np.array(la), np.array(lb), exact)
            values.append(rms(err[inlier]))
            true_in = int(inlier.sum())
            outl = len(inlier) - true_in
            check(0.95 * true_in <= res["inliers"] <= true_in + 0.05 * outl,
                  "%s seed %d: %d inliers of %d true" % (name, seed, res["inliers"], true_in))
            rot = rotation_error(res["rotation"], r_true, t_true)
            base = baseline_error(res["translation"], t_true)
            peer = ""
            if cv2 is not None and name == "five":
                peer = ", OpenCV %.3f deg" % opencv_rotation_error(noisy, fa, fb, r_true, t_true)
            print("%s seed %d: rotation %.3f deg, baseline %.3f deg%s" % (name, seed, rot, base, peer))
            check(rot < 0.3, "%s seed %d: rotation off by %.3f deg" % (name, seed, rot))
            if name == "five":
                check(base < 1.0, "%s seed %d: baseline off by %.3f deg" % (name, seed, base))
        median = float(np.median(values))
        print("%s: median RMS %.4f px" % (name, median))
        check(median < 1.0, "%s: median RMS %.4f px" % (name, median))

    for noise, share, limit in ((0.5, 0.9, 3.0), (0.0, 0.9, 0.1)):
        values = []
        for seed in (1, 2, 3):
            rng = np.random.default_rng(300 + seed)
            noisy, exact, inlier, _ = make_pair(cams, rng, plane_share=1.0, noise=noise, lam=lam)
            write_input(path, noisy, unit, unit)
            res = run(probe, "homography", path, seed, iterations=10, pose=False)
            check(res["status"] == "0", "homography seed %d: status %s" % (seed, res["status"]))
            check(res["flags"] == [0x30, 0x30] and res["lensA"][0] == 1 and res["lensB"][0] == 1,
                  "homography seed %d: flags and focal lengths" % seed)
            true_in = int(inlier.sum())
            check(res["inliers"] >= share * true_in, "homography seed %d: %d inliers of %d true" %
                  (seed, res["inliers"], true_in))
            values.append(rms(transfer_error(res["model"], res["lensA"], res["lensB"], exact)[inlier]))
            if noise == 0.0:
                check(abs(res["lensA"][5] - lam[0]) <= 2e-3 and abs(res["lensB"][5] - lam[1]) <= 2e-3,
                      "homography seed %d: coefficients %g %g" % (seed, res["lensA"][5], res["lensB"][5]))
        median = float(np.median(values))
        print("homography noise %.1f: median RMS transfer %.4f px (limit %.1f)" % (noise, median, limit))
        check(median < limit, "homography noise %.1f: RMS %.4f px" % (noise, median))

    # Too few correspondences.
    rng = np.random.default_rng(9)
    noisy, _, _, _ = make_pair(cams, rng, count=6, outliers=0.0)
    for estimator, count, status in (("homography", 6, "1"), ("five", 6, "0"), ("five-distorted", 6, "0"),
                                     ("homography", 5, "1"), ("five", 5, "1"), ("five-distorted", 5, "1")):
        write_input(path, noisy[:count], plain_a, plain_b)
        res = run(probe, estimator, path, 1, pose=False)
        check(res["status"] == status, "%s with %d: status %s" % (estimator, count, res["status"]))

    # A general motion: the fountain pair's optical axes nearly meet, where
    # the focal-length formulas lose their accuracy.
    ax, ay, az = 0.3, 0.2, -0.25
    rx = np.array([[1, 0, 0], [0, np.cos(ax), -np.sin(ax)], [0, np.sin(ax), np.cos(ax)]])
    ry = np.array([[np.cos(ay), 0, np.sin(ay)], [0, 1, 0], [-np.sin(ay), 0, np.cos(ay)]])
    rz = np.array([[np.cos(az), -np.sin(az), 0], [np.sin(az), np.cos(az), 0], [0, 0, 1]])
    check_focal(probe, check, rz @ ry @ rx, np.array([0.4, -0.8, 0.3]))

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("seed estimators agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
