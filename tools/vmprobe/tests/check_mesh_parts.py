#!/usr/bin/env python3
"""Outside check of `vmprobe mesh-parts`: a sphere meshed by parts.

The scene is made here: the true surface is an icosphere of level 5 with
radius 1 about the origin; 14 pinhole views of 160 x 120 pixels with focal
length 140 at distance 4 look at its centre, eight on the equator, three 55
degrees above it and three 55 degrees below (as in the graph-cut check).
Each view is ray-cast against the exact sphere with numpy: a procedural
texture of the surface point, alpha 0 where the ray misses. 400 tie points
on the sphere are listed with the views that face them and see them inside
their image.

The probe meshes the parts with N = 2000 and T = 4; the check wants at least
three parts and none failed, every PLY file exactly header + 12 V + 13 F
bytes with indices below V and the counts of its line; then all parts'
vertices welded by exact position into one closed surface: every edge in
exactly two triangles and each directed edge once, every vertex one fan,
one component, Euler characteristic 2; with the origin added, 99 % of the
vertices within 0.02 of the unit sphere and all within 0.1, and a total
area within 3 % of 4 pi. The preview gives one part that passes the same
surface checks; --fail-first with T = 1 prints "failed 1" and every other
part has triangles. A mesh with a face index beyond its vertices, points
naming an unknown image and a truncated PNG each exit non-zero without a
crash.
Usage: check_mesh_parts.py VMPROBE WORK_DIR
"""
import math
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

from surface_check_support import sphere_views, surface_topology

failures = []
figures = {}


def fail(what, detail):
    failures.append(f"{what}: {detail}")


DISTANCE = 4.0


def icosphere(level):
    t = (1.0 + math.sqrt(5.0)) / 2.0
    V = [[-1, t, 0], [1, t, 0], [-1, -t, 0], [1, -t, 0], [0, -1, t], [0, 1, t], [0, -1, -t], [0, 1, -t],
         [t, 0, -1], [t, 0, 1], [-t, 0, -1], [-t, 0, 1]]
    V = [list(np.array(v, float) / np.linalg.norm(v)) for v in V]
    F = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
         (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5), (2, 4, 11),
         (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(level):
        middle = {}

        def mid(a, b):
            key = (min(a, b), max(a, b))
            if key not in middle:
                m = (np.array(V[a]) + np.array(V[b])) / 2.0
                V.append(list(m / np.linalg.norm(m)))
                middle[key] = len(V) - 1
            return middle[key]

        G = []
        for a, b, c in F:
            ab, bc, ca = mid(a, b), mid(b, c), mid(c, a)
            G += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        F = G
    return np.array(V), np.array(F)


def cameras():
    return sphere_views(DISTANCE)


class Views:
    """160 x 120 views with focal length 140, or all three times `scale`."""

    def __init__(self, scale):
        self.width, self.height, self.focal = 160 * scale, 120 * scale, 140.0 * scale
        self.K = np.array([[self.focal, 0.0, self.width / 2.0], [0.0, self.focal, self.height / 2.0],
                           [0.0, 0.0, 1.0]])


def texture(P):
    """A smooth procedural pattern of the surface point, 0..255."""
    s = (np.sin(9.0 * P[..., 0] + 2.0 * np.sin(7.0 * P[..., 1])) + np.sin(11.0 * P[..., 1] - 5.0 * P[..., 2]) +
         np.cos(13.0 * P[..., 2] + 3.0 * P[..., 0]))
    return np.clip(127.5 + 40.0 * s, 0, 255)


def pattern_rgb(P):
    """The views' colour of the surface point: the pattern in three tints."""
    g = texture(P)
    return np.stack([g, 0.6 * g + 50, 255 - g], axis=-1)


def render(views, R, C, colour=pattern_rgb):
    """Pixel (i, j) looks along K^-1 (i, j, 1); 2 x 2 samples a pixel, each
    coloured colour(P) at the sphere point P it meets."""
    WIDTH, HEIGHT, K = views.width, views.height, views.K
    rgba = np.zeros((HEIGHT, WIDTH, 4))
    hits = np.zeros((HEIGHT, WIDTH))
    for du in (-0.25, 0.25):
        for dv in (-0.25, 0.25):
            u, v = np.meshgrid(np.arange(WIDTH) + du, np.arange(HEIGHT) + dv)
            rays = np.stack([(u - K[0, 2]) / K[0, 0], (v - K[1, 2]) / K[1, 1], np.ones_like(u)], axis=-1) @ R.T
            rays /= np.linalg.norm(rays, axis=-1, keepdims=True)
            b = rays @ C
            disc = b * b - (C @ C - 1.0)
            hit = disc > 0
            t = -b - np.sqrt(np.where(hit, disc, 0.0))
            P = C + t[..., None] * rays
            rgba[..., :3] += np.where(hit[..., None], colour(P), 0.0)
            hits += hit
    out = np.zeros((HEIGHT, WIDTH, 4), np.uint8)
    seen = hits > 0
    out[..., :3] = np.where(seen[..., None], np.round(rgba[..., :3] / np.maximum(hits, 1)[..., None]), 0)
    out[..., 3] = np.where(hits == 4, 255, 0)
    return out


def make_scene(work, scale=1, colour=pattern_rgb):
    views = Views(scale)
    WIDTH, HEIGHT, FOCAL, K = views.width, views.height, views.focal, views.K
    scene = os.path.join(work, "scene")
    os.makedirs(scene, exist_ok=True)
    cams = cameras()
    names = []
    for k, (R, C) in enumerate(cams):
        name = f"view{k:02d}.png"
        names.append(name)
        Image.fromarray(render(views, R, C, colour), "RGBA").save(os.path.join(scene, name))
        numbers = list(K.reshape(-1)) + [0, 0, 0] + list(R.reshape(-1)) + list(C) + [WIDTH, HEIGHT]
        with open(os.path.join(scene, name + ".camera"), "w") as f:
            f.write(" ".join("%.17g" % n for n in numbers) + "\n")
    rng = np.random.default_rng(73)
    P = rng.normal(size=(400, 3))
    P /= np.linalg.norm(P, axis=1, keepdims=True)
    lines = []
    for X in P:
        seen = []
        for name, (R, C) in zip(names, cams):
            q = (X - C) @ R
            u, v = FOCAL * q[0] / q[2] + K[0, 2], FOCAL * q[1] / q[2] + K[1, 2]
            if X @ (C - X) > 0.1 * np.linalg.norm(C - X) and 1 <= u <= WIDTH - 2 and 1 <= v <= HEIGHT - 2:
                seen.append(name)
        if len(seen) >= 2:
            lines.append("%.9g %.9g %.9g %s" % (X[0], X[1], X[2], " ".join(seen)))
    points = os.path.join(work, "points.txt")
    with open(points, "w") as f:
        f.write("\n".join(lines) + "\n")
    V, F = icosphere(5)
    truth = os.path.join(work, "sphere.obj")
    with open(truth, "w") as f:
        f.write("".join("v %.9g %.9g %.9g\n" % tuple(v) for v in V))
        f.write("".join("f %d %d %d\n" % (a + 1, b + 1, c + 1) for a, b, c in F))
    return scene, points, truth, len(lines)


def run(probe, scene, points, truth, cache, out, *extra, timeout=900):
    return subprocess.run([probe, "mesh-parts", scene, "--points", points, "--truth", truth, "--cache", cache,
                           *extra, "--out", out], capture_output=True, text=True, timeout=timeout)


def parse(what, p):
    """origin, {K: (V, F)}, P, N from the probe's output."""
    origin, parts, total, failed = None, {}, None, None
    for line in p.stdout.splitlines():
        w = line.split()
        if w[:1] == ["origin"] and len(w) == 4:
            origin = np.array([float(x) for x in w[1:]])
        elif w[:1] == ["part"] and len(w) == 6 and w[2] == "vertices" and w[4] == "triangles":
            parts[int(w[1])] = (int(w[3]), int(w[5]))
        elif w[:1] == ["parts"] and len(w) == 4 and w[2] == "failed":
            total, failed = int(w[1]), int(w[3])
        else:
            fail(what, f"unexpected line {line!r}")
    if origin is None or total is None:
        fail(what, f"no origin or parts line in {p.stdout!r}")
    return origin, parts, total, failed


def read_ply(what, path, nv, nf):
    data = open(path, "rb").read()
    marker = b"end_header\n"
    if marker not in data:
        fail(what, f"{path}: no header")
        return None, None
    end = data.index(marker) + len(marker)
    header = data[:end].decode().split("\n")
    expected = ["ply", "format binary_little_endian 1.0", f"element vertex {nv}", "property float x",
                "property float y", "property float z", f"element face {nf}",
                "property list uchar int vertex_indices", "end_header", ""]
    if header != expected:
        fail(what, f"{path}: header {header}")
        return None, None
    if len(data) != end + 12 * nv + 13 * nf:
        fail(what, f"{path}: {len(data)} bytes, expected {end + 12 * nv + 13 * nf}")
        return None, None
    V = np.frombuffer(data, dtype="<f4", count=3 * nv, offset=end).reshape(nv, 3)
    F = np.frombuffer(data, dtype=np.dtype([("n", "u1"), ("v", "<i4", 3)]), count=nf, offset=end + 12 * nv)
    if np.any(F["n"] != 3):
        fail(what, f"{path}: a face that is not a triangle")
    idx = F["v"].astype(np.int64)
    if nf and (idx.min() < 0 or idx.max() >= nv):
        fail(what, f"{path}: an index outside 0..{nv - 1}")
        return None, None
    return V, idx


def weld(pieces):
    """All parts' vertices welded by their exact float bits."""
    bits = np.vstack([np.ascontiguousarray(V).view("<u4") for V, _ in pieces])
    keys, first, inverse = np.unique(bits, axis=0, return_index=True, return_inverse=True)
    inverse = inverse.reshape(-1)
    positions = np.vstack([V for V, _ in pieces]).astype(np.float64)[first]
    faces, offset = [], 0
    for V, F in pieces:
        if len(F):
            faces.append(inverse[offset + F])
        offset += len(V)
    F = np.vstack(faces) if faces else np.zeros((0, 3), np.int64)
    return positions, F


def check_surface(what, V, F, origin):
    if len(F) == 0:
        fail(what, "no triangles")
        return
    directed, bad, used, components = surface_topology(F)
    doubled = [k for k, c in directed.items() if c != 1]
    if doubled:
        fail(what, f"{len(doubled)} directed edges appear more than once, e.g. "
                   f"{[(k, (V[k[0]] + origin).tolist(), (V[k[1]] + origin).tolist()) for k in doubled[:2]]}")
    lonely = [k for k in directed if (k[1], k[0]) not in directed]
    if lonely:
        fail(what, f"{len(lonely)} edges without their opposite (a gap), e.g. "
                   f"{[(V[a] + origin).tolist() for a in lonely[0]]}")
    if bad:
        fail(what, f"{bad} vertices are not one fan")
    if len(used) != len(V):
        fail(what, f"{len(V) - len(used)} vertices in no triangle")
    edges = len({(min(a, b), max(a, b)) for (a, b) in directed})
    euler = len(used) - edges + len(F)
    W = V + origin
    d = np.abs(np.linalg.norm(W[used], axis=1) - 1.0)
    a, b, c = W[F[:, 0]], W[F[:, 1]], W[F[:, 2]]
    area = 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1).sum()
    within = float(np.mean(d <= 0.02))
    figures[what] = (f"{len(used)} vertices {len(F)} triangles, components {components}, Euler {euler}, "
                     f"{100 * within:.2f} % within 0.02, max distance {d.max():.4f}, "
                     f"area {area:.4f} (4 pi = {4 * math.pi:.4f}, {100 * (area / (4 * math.pi) - 1):+.2f} %)")
    if components != 1:
        fail(what, f"{components} components")
    if euler != 2:
        fail(what, f"Euler characteristic {euler}")
    if within < 0.99:
        fail(what, f"only {within:.4f} of the vertices within 0.02 of the sphere")
    if d.max() > 0.1:
        fail(what, f"a vertex {d.max()} from the sphere")
    if abs(area - 4 * math.pi) > 0.03 * 4 * math.pi:
        fail(what, f"area {area}, 4 pi is {4 * math.pi}")


def meshed(what, p, out):
    """The parts of a finished run, checked file by file."""
    if p.returncode != 0:
        fail(what, f"exit code {p.returncode}: {p.stderr.strip()[-800:]}")
        return None
    origin, parts, total, failed = parse(what, p)
    pieces = []
    for k, (nv, nf) in sorted(parts.items()):
        V, F = read_ply(what, os.path.join(out, f"part_{k}.ply"), nv, nf)
        if V is not None:
            pieces.append((V, F))
    return origin, parts, total, failed, pieces


def run_parts(what, probe, scene, points, truth, cache, out, *extra):
    p = run(probe, scene, points, truth, cache, out, "--part-vertices", "2000", *extra)
    got = meshed(what, p, out)
    if not got:
        return None
    origin, parts, total, failed, pieces = got
    figures[what + " run"] = f"parts {total} failed {failed}"
    if len(parts) != (total or 0) - (failed or 0):
        fail(what, f"{len(parts)} part lines for parts {total} failed {failed}")
    return got


def main():
    probe, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    # The scene as described: its 14 views hold far fewer depth samples than
    # one leaf of the depth-sample tree takes (700,000), so the region stays
    # one part whatever N; the parts are checked as files and as a surface.
    small = os.path.join(work, "small")
    scene, points, truth, npoints = make_scene(small)
    cache = os.path.join(small, "cache")
    got = run_parts("small", probe, scene, points, truth, cache, os.path.join(small, "parts"), "--threads", "4")
    if got:
        origin, parts, total, failed, pieces = got
        if total is None or total < 1 or failed != 0:
            fail("small", f"parts {total} failed {failed}")
        if origin is not None and pieces:
            check_surface("small", *weld(pieces), origin)

    # The preview: one sample set of the whole region.
    out = os.path.join(small, "preview")
    p = run(probe, scene, points, truth, cache, out, "--preview")
    got = meshed("preview", p, out)
    if got:
        origin, parts, total, failed, pieces = got
        if total != 1 or failed != 0 or len(pieces) != 1:
            fail("preview", f"parts {total} failed {failed}")
        elif origin is not None:
            check_surface("preview", pieces[0][0].astype(np.float64), pieces[0][1], origin)

    # The same sphere and views at six times the resolution (960 x 720,
    # focal length 840): enough depth samples for the tree to split, so
    # that N = 2000 cuts the region into parts that meet at seams.
    large = os.path.join(work, "large")
    scene6, points6, truth6, _ = make_scene(large, 6)
    cache6 = os.path.join(large, "cache")
    got = run_parts("parts", probe, scene6, points6, truth6, cache6, os.path.join(large, "parts"), "--threads", "4")
    if got:
        origin, parts, total, failed, pieces = got
        if total is None or total < 3 or failed != 0:
            fail("parts", f"parts {total} failed {failed}")
        if origin is not None and pieces:
            check_surface("seams", *weld(pieces), origin)

    # The first part fails; its neighbours still mesh. The cache is the one
    # filled above: its maps are used as they are.
    got = run_parts("fail-first", probe, scene6, points6, truth6, cache6, os.path.join(large, "fail-first"),
                    "--threads", "1", "--fail-first")
    if got:
        origin, parts, total, failed, pieces = got
        if failed != 1:
            fail("fail-first", f"failed {failed}")
        if len(parts) != (total or 0) - 1 or any(f == 0 for (_, f) in parts.values()):
            fail("fail-first", f"parts {parts} of {total}")

    # Refused input.
    bad = os.path.join(work, "bad")
    os.makedirs(bad)
    obj = os.path.join(bad, "beyond.obj")
    with open(obj, "w") as f:
        f.write(open(truth).read() + "f 1 2 99999\n")
    unknown = os.path.join(bad, "unknown.txt")
    with open(unknown, "w") as f:
        f.write(open(points).read() + "0 0 1 view00.png nobody.png\n")
    short_scene = os.path.join(bad, "scene")
    shutil.copytree(scene, short_scene)
    png = os.path.join(short_scene, "view03.png")
    data = open(png, "rb").read()
    with open(png, "wb") as f:
        f.write(data[:len(data) // 2])
    cases = {
        "face index beyond the vertices": (scene, points, obj),
        "points naming an unknown image": (scene, unknown, truth),
        "truncated PNG": (short_scene, points, truth),
    }
    for k, (name, (s, pts, t)) in enumerate(cases.items()):
        bad_cache = os.path.join(bad, f"cache{k}")
        os.makedirs(bad_cache, exist_ok=True)
        try:
            p = run(probe, s, pts, t, bad_cache, os.path.join(bad, "out"), "--part-vertices", "2000", timeout=120)
        except subprocess.TimeoutExpired:
            fail("bad input", f"{name}: no answer within 120 s")
            continue
        if p.returncode <= 0:
            fail("bad input", f"{name}: exit code {p.returncode}")

    for what, text in figures.items():
        print(f"{what}: {text}")
    if failures:
        print("\n".join(failures))
        return 1
    print("mesh-parts: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
