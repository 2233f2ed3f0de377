"""Shared pieces of the structure-from-motion outside checks: running the
probe on a scene file and comparing camera centres after a similarity fit."""
import os
import subprocess

import numpy as np


def similarity_rms(found, truth):
    """RMS distance of `found` points to `truth` after the best similarity
    transform (rotation, scale, shift) of `found` onto `truth`."""
    mf, mt = found.mean(axis=0), truth.mean(axis=0)
    a, b = found - mf, truth - mt
    u, s, vt = np.linalg.svd(b.T @ a)
    d = np.sign(np.linalg.det(u @ vt))
    r = u @ np.diag([1, 1, d]) @ vt
    scale = (s * [1, 1, d]).sum() / (a ** 2).sum()
    fitted = scale * (r @ a.T).T + mt
    return np.sqrt(((fitted - truth) ** 2).sum(axis=1).mean())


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
