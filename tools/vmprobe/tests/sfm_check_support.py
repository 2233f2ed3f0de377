"""Shared pieces of the structure-from-motion outside checks: the feature
lines of a synthetic view, running the probe on a scene file and comparing
camera centres after a similarity fit."""
import os
import subprocess

import numpy as np


def similarity(found, truth):
    """(s, R, t) of the best similarity transform truth ~ s R found + t of
    `found` points onto `truth`, least squares."""
    mf, mt = found.mean(axis=0), truth.mean(axis=0)
    a, b = found - mf, truth - mt
    u, s, vt = np.linalg.svd(b.T @ a)
    d = np.sign(np.linalg.det(u @ vt))
    r = u @ np.diag([1, 1, d]) @ vt
    scale = (s * [1, 1, d]).sum() / (a ** 2).sum()
    return scale, r, mt - scale * r @ mf


def similarity_fit(found, truth):
    """The scale of the best similarity transform (rotation, scale, shift)
    of `found` points onto `truth`, and `found` so transformed."""
    scale, r, t = similarity(found, truth)
    return scale, (scale * (r @ found.T)).T + t


def similarity_rms(found, truth):
    """RMS distance of `found` points to `truth` after the best similarity
    transform of `found` onto `truth`."""
    _, fitted = similarity_fit(found, truth)
    return np.sqrt(((fitted - truth) ** 2).sum(axis=1).mean())


def view_features(rng, image, points, descriptors, centre, width, height, focal):
    """The "feature" lines of image `image`, a pinhole view along +z from
    `centre` (x to the right, y down): every point it sees at least 2 px
    inside, with 0.4 px of noise, a keypoint scale and its descriptor with
    each byte moved by up to 5 units, then a fifth as many random
    distractors."""
    lines = []
    cam = points - centre
    u = focal * cam[:, 0] / cam[:, 2] + width / 2 + rng.normal(0, 0.4, len(points))
    v = focal * cam[:, 1] / cam[:, 2] + height / 2 + rng.normal(0, 0.4, len(points))
    idx = np.nonzero((cam[:, 2] > 0) & (u > 2) & (u < width - 2) & (v > 2) & (v < height - 2))[0]
    for k in idx:
        d = np.clip(descriptors[k] + rng.integers(-5, 6, size=48), 0, 255)
        lines.append("feature %d %.3f %.3f %.2f %s" % (image, u[k], v[k], rng.uniform(1.5, 6.0),
                                                       bytes(d.astype(np.uint8)).hex()))
    for _ in range(len(idx) // 5):
        d = rng.integers(0, 256, size=48).astype(np.uint8)
        lines.append("feature %d %.3f %.3f %.2f %s" % (image, rng.uniform(1, width - 1), rng.uniform(1, height - 1),
                                                       rng.uniform(1.5, 6.0), bytes(d).hex()))
    return lines


def run_scene(probe, command, work, text, name, timeout, check):
    """Writes `text` to `name` in `work` and runs `probe command` on it; a
    hang is reported through `check` and answered with None."""
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    try:
        return subprocess.run([probe, command, path], capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        check(False, "%s: the probe hung" % name)
        return None
