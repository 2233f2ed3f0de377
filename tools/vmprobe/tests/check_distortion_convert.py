#!/usr/bin/env python3
"""Outside check of `vmprobe distortion-convert`.

The engine's conversion of a calibration between distortion models against
the numpy grid and fits of check_ground_distortion.py (written from the
definitions): sources none and division to 1e-9 relative, brown3 (anchors
undistorted by polynomial roots inside the radius limit) to 1e-5, targets 0
to 5; the same coefficients as `vmprobe distortion fit`; source 6 and
target 7 refused.
Usage: check_distortion_convert.py VMPROBE
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_ground_distortion import fit_division, fit_radial, grid_model  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL", message)


def run(probe, *args):
    return subprocess.run([probe, *[str(a) for a in args]], capture_output=True, text=True, timeout=120)


def convert(probe, source, target, k):
    r = run(probe, "distortion-convert", source, target, *[repr(float(v)) for v in k])
    if r.returncode != 0:
        return None
    return np.array([float(v) for v in r.stdout.split()])


def expected(source, target, k):
    sampled = list(k)
    sampled[1] = sampled[2] = 0.0
    U, D = grid_model(source, sampled, (-0.5, -0.5), (0.5, 0.5))
    out = np.zeros(6)
    if target == 1:
        out[0] = fit_division(U, D)
    elif target >= 2:
        out[:3] = fit_radial(U, D)
    return out


def close(a, b, rel):
    scale = np.maximum(np.abs(b), 1e-12)
    return bool(np.all(np.abs(a - b) <= rel * np.maximum(scale, np.max(np.abs(b)) * 1e-6 + 1e-14)))


CALIBRATIONS = {
    0: [[1.2, 0.0, 0.0, 1.0, 0.0, 0, 0, 0, 0, 0, 0], [0.8, 0.03, -0.01, 1.01, 0.002, 0, 0, 0, 0, 0, 0]],
    1: [[1.2, 0.0, 0.0, 1.0, 0.0, -0.12, 0, 0, 0, 0, 0], [0.95, 0.02, 0.01, 1.0, 0.0, 0.08, 0, 0, 0, 0, 0],
        [1.5, -0.01, 0.02, 0.99, 0.001, -0.3, 0, 0, 0, 0, 0]],
    2: [[1.1, 0.0, 0.0, 1.0, 0.0, -0.1, 0.02, -0.003, 0, 0, 0], [0.9, 0.01, -0.02, 1.0, 0.0, 0.05, -0.01, 0.0, 0, 0, 0]],
}


def main():
    probe = sys.argv[1]
    for source, calibrations in CALIBRATIONS.items():
        tolerance = 1e-9 if source < 2 else 1e-5
        for k in calibrations:
            for target in range(6):
                got = convert(probe, source, target, k)
                check(got is not None, f"source {source} target {target} refused")
                if got is None:
                    continue
                want = expected(source, target, k)
                check(close(got, want, tolerance), f"source {source} target {target} {k}: {got} vs {want}")
                r = run(probe, "distortion", "fit", source, ",".join(repr(float(v)) for v in k), target)
                check(r.returncode == 0, f"distortion fit {source} {target} failed")
                if r.returncode == 0:
                    fit = np.array([float(v) for v in r.stdout.split()][5:11])
                    check(np.array_equal(fit, got), f"distortion fit differs for {source} {target}: {fit} vs {got}")
    k = CALIBRATIONS[1][0]
    check(convert(probe, 6, 1, k) is None, "source 6 accepted")
    check(convert(probe, 1, 7, k) is None, "target 7 accepted")
    r = run(probe, "distortion-convert", 1, 1, 1.0)
    check(r.returncode != 0, "a short calibration accepted")
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("distortion-convert: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
