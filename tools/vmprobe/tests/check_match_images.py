#!/usr/bin/env python3
"""Outside check of `vmprobe match` on the fountain-P11 photographs: the kept
matches of neighbouring pairs lie on the ground-truth epipolar lines.

usage: check_match_images.py VMPROBE DATA_DIR
Exits 77 (skipped) when the photographs are not there."""
import os
import subprocess
import sys
import tempfile

import numpy as np


def read_camera(path):
    v = [float(t) for t in open(path).read().split()]
    K = np.array(v[0:9]).reshape(3, 3)
    R = np.array(v[12:21]).reshape(3, 3)
    C = np.array(v[21:24])
    return K, R, C


def fundamental(cam1, cam2):
    """F with x2^T F x1 = 0 for pixel positions (integer pixel centres)."""
    K1, R1, C1 = cam1
    K2, R2, C2 = cam2
    Rrel = R2.T @ R1
    t = R2.T @ (C1 - C2)
    tx = np.array([[0, -t[2], t[1]], [t[2], 0, -t[0]], [-t[1], t[0], 0]])
    return np.linalg.inv(K2).T @ (tx @ Rrel) @ np.linalg.inv(K1)


def epipolar_distances(F, p1, p2):
    h1 = np.hstack([p1, np.ones((len(p1), 1))])
    h2 = np.hstack([p2, np.ones((len(p2), 1))])
    l2 = h1 @ F.T  # lines in image 2
    l1 = h2 @ F  # lines in image 1
    d2 = np.abs(np.sum(l2 * h2, axis=1)) / np.hypot(l2[:, 0], l2[:, 1])
    d1 = np.abs(np.sum(l1 * h1, axis=1)) / np.hypot(l1[:, 0], l1[:, 1])
    return d1, d2


def parse(text):
    pairs = {}
    seconds = None
    lines = text.splitlines()
    k = 0
    while k < len(lines):
        parts = lines[k].split()
        k += 1
        if parts[0] == "pair":
            i, j, f, r, kept = int(parts[1]), int(parts[2]), int(parts[4]), int(parts[6]), int(parts[8])
            assert parts[3] == "forward" and parts[5] == "reverse" and parts[7] == "kept", parts
            assert i < j, parts
            assert kept > 0
            xy = np.array([[float(t) for t in lines[k + m].split()] for m in range(kept)])
            assert xy.shape == (kept, 4)
            k += kept
            pairs[(i, j)] = (f, r, xy)
        elif parts[0] == "seconds":
            assert parts[1] == "detect" and parts[3] == "match", parts
            seconds = (float(parts[2]), float(parts[4]))
        else:
            raise AssertionError("unexpected line: " + lines[k - 1])
    assert seconds is not None, "no seconds line"
    return pairs, seconds


def main():
    vmprobe, data = sys.argv[1], sys.argv[2]
    folder = os.path.join(data, "fountain-P11")
    names = [f"{i:04d}.jpg" for i in range(11)]
    images = [os.path.join(folder, "images", n) for n in names]
    if not all(os.path.exists(p) for p in images):
        print("fountain-P11 not found: skipped")
        return 77
    cams = [read_camera(os.path.join(folder, "gt_dense_cameras", n + ".camera")) for n in names]

    # Not an image: a message and a non-zero exit, never a crash.
    with tempfile.NamedTemporaryFile(suffix=".jpg", delete=False) as junk:
        junk.write(b"not an image at all")
    try:
        bad = subprocess.run([vmprobe, "match", images[0], junk.name], capture_output=True, text=True)
    finally:
        os.unlink(junk.name)
    assert bad.returncode > 0, bad.returncode
    assert bad.stderr.strip(), "no message"

    run = subprocess.run([vmprobe, "match"] + images, capture_output=True, text=True, timeout=900)
    assert run.returncode == 0, run.stderr
    pairs, (detect, match) = parse(run.stdout)
    print(f"detect {detect:.1f} s, match {match:.1f} s, {len(pairs)} pairs")

    failures = []
    near_good = near_all = 0
    for (i, j), (f, r, xy) in sorted(pairs.items()):
        # Output positions: pixel i covers i ... i + 1; the ground truth
        # has integer pixel centres.
        p1 = xy[:, 0:2] - 0.5
        p2 = xy[:, 2:4] - 0.5
        d1, d2 = epipolar_distances(fundamental(cams[i], cams[j]), p1, p2)
        good = int(np.sum((d1 <= 2.0) & (d2 <= 2.0)))
        print(f"pair {i} {j}: forward {f} reverse {r} kept {len(xy)}, within 2 px {good}")
        if j - i <= 2 and len(xy) >= 30:
            near_good += good
            near_all += len(xy)
        if j == i + 1:
            if len(xy) < 100:
                failures.append(f"pair {i} {j} keeps {len(xy)} < 100")
            if good < 0.7 * len(xy):
                failures.append(f"pair {i} {j}: {good} of {len(xy)} within 2 px")
    for i in range(10):
        if (i, i + 1) not in pairs:
            failures.append(f"pair {i} {i + 1} keeps nothing")
    if near_all == 0 or near_good < 0.7 * near_all:
        failures.append(f"close pairs: {near_good} of {near_all} within 2 px")
    if failures:
        print("\n".join(failures))
        return 1
    print(f"close pairs: {near_good} of {near_all} within 2 px")
    return 0


if __name__ == "__main__":
    sys.exit(main())
