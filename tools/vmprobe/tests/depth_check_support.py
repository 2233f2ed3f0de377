"""What the outside checks of the depth probes share: the value noise that
textures their rendered scenes, and the writing of a scene folder (one PNG
and one ".camera" file per view) as the depth probes read it."""
import os

import numpy as np
from PIL import Image


def value_noise(grid, x, y, spacing):
    """Bilinear value noise over `grid` (a square table of random values)
    with lattice `spacing`, the table's middle at the origin."""
    centre = grid.shape[0] / 2.0
    gx = x / spacing + centre
    gy = y / spacing + centre
    ix = np.clip(np.floor(gx).astype(int), 0, grid.shape[1] - 2)
    iy = np.clip(np.floor(gy).astype(int), 0, grid.shape[0] - 2)
    fx = gx - np.floor(gx)
    fy = gy - np.floor(gy)
    a = grid[iy, ix] * (1 - fx) + grid[iy, ix + 1] * fx
    b = grid[iy + 1, ix] * (1 - fx) + grid[iy + 1, ix + 1] * fx
    return a * (1 - fy) + b * fy


def write_scene(work, cameras, K, width, height, render):
    """Each view NAME of `cameras` (name -> (R, C), R's columns the camera
    axes in world coordinates) as the image `render(R, C)` in WORK/NAME and
    its camera file WORK/NAME.camera: K, three zero distortion terms, R, C,
    width and height."""
    for name, (R, C) in cameras.items():
        Image.fromarray(render(R, C), "RGBA").save(os.path.join(work, name))
        numbers = list(K.reshape(-1)) + [0, 0, 0] + list(R.reshape(-1)) + list(C) + [width, height]
        with open(os.path.join(work, name + ".camera"), "w") as f:
            f.write(" ".join("%.17g" % n for n in numbers) + "\n")
