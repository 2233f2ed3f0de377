"""What the outside checks of the depth probes share: the value noise that
textures their rendered scenes, and the writing of a scene folder (one PNG
and one ".camera" file per view) as the depth probes read it."""
import math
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


def delaunay(P):
    n = len(P)
    lo, hi = P.min(axis=0), P.max(axis=0)
    c, side = (lo + hi) / 2, 1000.0 * max(hi - lo)
    pts = np.vstack([P, [[c[0] - side, c[1] - side], [c[0] + side, c[1] - side], [c[0], c[1] + side]]])
    tris = [(n, n + 1, n + 2)]

    def ccw(t):
        a, b, d = pts[list(t)]
        return t if (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]) > 0 else (t[0], t[2], t[1])

    def inside(t, p):
        m = pts[list(t)] - p
        m = np.column_stack([m, (m ** 2).sum(axis=1)])
        return np.linalg.det(m) > 0

    order = np.lexsort((P[:, 0], P[:, 1]))
    last = None
    for i in order:
        if last is not None and P[i][0] == P[last][0] and P[i][1] == P[last][1]:
            continue
        last = i
        bad = [t for t in tris if inside(t, pts[i])]
        edges = {}
        for t in bad:
            for e in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])):
                key = tuple(sorted(e))
                edges[key] = None if key in edges else e
        tris = [t for t in tris if t not in bad]
        tris += [ccw((e[0], e[1], i)) for e in edges.values() if e is not None]
    return [t for t in tris if max(t) < n]


def rasterise_tie_depths(u, v, z, W, H):
    """The tie-point prior of a W x H view from the pixel coordinates (u, v)
    and depths z of its observed points: a Delaunay triangulation
    (Bowyer-Watson) of the points inside the view, triangles with an edge
    longer than half the larger side left out, then each triangle's
    half-open spans filled with the interpolated inverse depth (0: none)."""
    keep = (z > 0) & (u > 0) & (u < W) & (v > 0) & (v < H)
    u, v, z = u[keep].astype(np.float32), v[keep].astype(np.float32), np.maximum(z[keep], 1e-8).astype(np.float32)
    depth = np.zeros((H, W), np.float32)
    if len(u) < 3:
        return depth
    max_edge = 0.5 * max(W, H)
    for t in delaunay(np.column_stack([u, v]).astype(np.float64)):
        corners = [(u[k] - np.float32(0.5), v[k] - np.float32(0.5), np.float32(1) / z[k]) for k in t]
        if any(math.hypot(corners[a][0] - corners[(a + 1) % 3][0], corners[a][1] - corners[(a + 1) % 3][1]) >
               max_edge for a in range(3)):
            continue
        top, mid, bot = sorted(corners, key=lambda c: c[1])
        if not bot[1] > top[1]:
            continue

        def edge(a, b, y):
            s = (y - a[1]) / (b[1] - a[1])
            return a[0] + s * (b[0] - a[0]), a[2] + s * (b[2] - a[2])

        for row in range(int(math.ceil(max(top[1], 0))), int(math.ceil(min(bot[1], H)))):
            y = float(row)
            a = edge(top, bot, y)
            b = edge(top, mid, y) if y < mid[1] else (edge(mid, bot, y) if bot[1] > mid[1] else (mid[0], mid[2]))
            if a[0] > b[0]:
                a, b = b, a
            x0 = int(math.ceil(min(max(a[0], 0), W)))
            x1 = int(math.ceil(min(max(b[0], 0), W)))
            span = b[0] - a[0]
            for x in range(x0, x1):
                s = (x - a[0]) / span if span > 0 else 0.0
                depth[row, x] = 1.0 / (a[1] + s * (b[1] - a[1]))
    return depth
