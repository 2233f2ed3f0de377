"""Fountain-P11 scaled down for the depth and model checks.

The photographs (3072 x 2048) are scaled by an integer factor with area
averaging (the mean of each block of pixels), and the ground-truth cameras
follow: K's first two rows divided by the factor, the size replaced. A
camera file holds K (3 x 3), three zeros, R (3 x 3, the camera's axes as
columns), the centre C and the size; a world point X projects to
K R^T (X - C), pixel centres at +0.5.
"""
import os

import numpy as np
from PIL import Image


def read_camera(path):
    """K, R, C and the file's numbers."""
    n = [float(x) for x in open(path).read().split()]
    if len(n) < 26:
        raise ValueError("%s: %d numbers, expected 26" % (path, len(n)))
    return np.array(n[0:9]).reshape(3, 3), np.array(n[12:21]).reshape(3, 3), np.array(n[21:24]), n


def scaled_rgb(path, factor):
    """The photograph at `path` scaled down by `factor` as float RGB."""
    rgb = np.asarray(Image.open(path).convert("RGB"), np.float64)
    h, w = rgb.shape[0] // factor, rgb.shape[1] // factor
    blocks = rgb[:h * factor, :w * factor].reshape(h, factor, w, factor, 3)
    return blocks.mean(axis=(1, 3))


def write_scene(fountain, stems, factor, images, cameras):
    """Writes STEM.png into `images` and STEM.png.camera into `cameras` for
    every stem; returns {name: (K, R, C, rgb)} with the scaled cameras and
    the written pixels as float RGB."""
    os.makedirs(images, exist_ok=True)
    os.makedirs(cameras, exist_ok=True)
    out = {}
    for stem in stems:
        name = stem + ".png"
        rgb = np.round(scaled_rgb(os.path.join(fountain, "images", stem + ".jpg"), factor))
        Image.fromarray(rgb.astype(np.uint8)).save(os.path.join(images, name))
        K, R, C, n = read_camera(os.path.join(fountain, "gt_dense_cameras", stem + ".jpg.camera"))
        n[0:6] = [x / factor for x in n[0:6]]
        n[24:26] = [rgb.shape[1], rgb.shape[0]]
        with open(os.path.join(cameras, name + ".camera"), "w") as f:
            f.write(" ".join("%.17g" % x for x in n) + "\n")
        out[name] = (np.array(n[0:9]).reshape(3, 3), R, C, rgb)
    return out


def project(cam, X):
    """Continuous pixel coordinates (u, v) and depth of world points X (N x 3)
    in camera `cam` = (K, R, C, ...); pixel centres at +0.5."""
    K, R, C = cam[0], cam[1], cam[2]
    x = (X - C) @ R @ K.T
    d = (X - C) @ R[:, 2]
    with np.errstate(invalid="ignore", divide="ignore"):
        return x[:, 0] / x[:, 2], x[:, 1] / x[:, 2], d
