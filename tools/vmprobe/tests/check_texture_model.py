#!/usr/bin/env python3
"""Outside check of `vmprobe texture-model`: the texturing task and the
vertex recolouring of a whole model.

Scene: a plane with a box on it, placed away from the world origin (so that
the part origin matters), every face with its own chart on one page
of 512 texels, seen by five oblique cameras whose images this check draws
by ray casting from a smooth procedural colour of the world position; a
sixth camera is held out. For styles 2 and 1:
- result 0, a duration above 0, one (style 2) or two (style 1) 0x4001
  stages and a 0x4003 stage;
- the model rendered with its pages through the held-out camera (nearest
  texel) differs from the held-out image by a median largest-channel
  difference of at most 8 over the pixels two away from face edges and
  silhouettes;
- the plane's vertex colours lie within 12 of the procedural colour for
  95 % of its central vertices away from the box.
Refusals: camera model 0x002 gives 0x80070057, no 0x4001 stage and pages
left blank; --cancel-at 0x4001 in style 1 gives 0x80004004 with one 0x4001
stage. Bad input: an OBJ face naming a vertex past the list and a truncated
PLY exit non-zero without a crash.

Usage: check_texture_model.py VMPROBE WORK_DIR
"""
import os
import shutil
import subprocess
import sys

try:
    import cv2
    import numpy as np
except ImportError:
    print("numpy or OpenCV is missing")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_texture_passes_fountain import read_pages, read_part, render  # noqa: E402

SIDE = 512
W, H, F = 320, 240, 300.0
BOX_HALF, BOX_HEIGHT = 0.3, 0.35
# Where the scene's local origin lies in the world.
OFFSET = np.array([20.0, -10.0, 0.0])
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def colour_of(p):
    """Smooth RGB (0..255) of world points (N x 3)."""
    x, y, z = p[:, 0], p[:, 1], p[:, 2]
    r = 128 + 90 * np.sin(1.7 * x + 0.6 * z + 0.3)
    g = 128 + 90 * np.sin(1.3 * y - 1.1 * z + 1.1)
    b = 128 + 80 * np.cos(1.1 * x + 0.9 * y + 1.5 * z)
    return np.stack([r, g, b], axis=-1)


def normalised(v):
    v = np.asarray(v, dtype=np.float64)
    return v / np.linalg.norm(v)


def make_camera(centre, target=(0.0, 0.0, 0.1)):
    """A camera at `centre` looking at `target`, both scene-local."""
    centre = np.asarray(centre, dtype=np.float64) + OFFSET
    z = normalised(np.asarray(target) + OFFSET - centre)
    x = normalised(np.cross(z, (0, 0, 1)))
    y = np.cross(z, x)
    K = np.array([[F, 0, W / 2.0], [0, F, H / 2.0], [0, 0, 1.0]])
    return K, np.stack([x, y, z]), centre


def faces_of_scene():
    """(corners, uv corners) of every quad: the plane and the box's four
    sides and top, each on its own chart."""
    quads = []
    # Plane, with the box's footprint inside it.
    quads.append((np.array([[-1, -1, 0], [1, -1, 0], [1, 1, 0], [-1, 1, 0]], float),
                  np.array([[0.02, 0.02], [0.62, 0.02], [0.62, 0.98], [0.02, 0.98]])))
    c = [(-BOX_HALF, -BOX_HALF), (BOX_HALF, -BOX_HALF), (BOX_HALF, BOX_HALF), (-BOX_HALF, BOX_HALF)]
    for k in range(4):
        (ax, ay), (bx, by) = c[k], c[(k + 1) % 4]
        v0 = 0.02 + 0.19 * k
        quads.append((np.array([[ax, ay, 0], [bx, by, 0], [bx, by, BOX_HEIGHT], [ax, ay, BOX_HEIGHT]]),
                      np.array([[0.66, v0], [0.96, v0], [0.96, v0 + 0.17], [0.66, v0 + 0.17]])))
    quads.append((np.array([[x, y, BOX_HEIGHT] for x, y in c]),
                  np.array([[0.66, 0.78], [0.96, 0.78], [0.96, 0.98], [0.66, 0.98]])))
    return quads


def subdivide(corners, uvs, n):
    verts, tex, faces = [], [], []
    for i in range(n + 1):
        for j in range(n + 1):
            s, t = i / n, j / n
            w = np.array([(1 - s) * (1 - t), s * (1 - t), s * t, (1 - s) * t])
            verts.append(w @ corners)
            tex.append(w @ uvs)
    for i in range(n):
        for j in range(n):
            a = i * (n + 1) + j
            b = a + n + 1
            faces.append((a, b, b + 1))
            faces.append((a, b + 1, a + 1))
    return verts, tex, faces


def build_mesh():
    verts, tex, faces, plane = [], [], [], []
    for q, (corners, uvs) in enumerate(faces_of_scene()):
        v, t, f = subdivide(corners, uvs, 24 if q == 0 else 6)
        base = len(verts)
        verts += v
        tex += t
        faces += [(a + base, b + base, c + base) for a, b, c in f]
        plane += [q == 0] * len(v)
    return np.array(verts) + OFFSET, np.array(tex), np.array(faces), np.array(plane)


def write_obj(path, V, T, Fc):
    with open(path, "w") as out:
        for v in V:
            out.write("v %r %r %r\n" % tuple(float(x) for x in v))
        for t in T:
            out.write("vt %r %r\n" % tuple(float(x) for x in t))
        for f in Fc:
            out.write("f %d/%d %d/%d %d/%d\n" % (f[0] + 1, f[0] + 1, f[1] + 1, f[1] + 1, f[2] + 1, f[2] + 1))


def cast(cam):
    """World hit point, face id (-1 for none) per pixel: the plane z = 0
    within [-1, 1]^2 and the box (scene-local), nearest first."""
    K, R, C = cam
    C = C - OFFSET
    i, j = np.meshgrid(np.arange(W) + 0.5, np.arange(H) + 0.5)
    pix = np.stack([i, j, np.ones_like(i)], axis=-1).reshape(-1, 3)
    d = (pix @ np.linalg.inv(K).T) @ R
    best = np.full(len(d), np.inf)
    face = np.full(len(d), -1)
    with np.errstate(divide="ignore", invalid="ignore"):
        t = -C[2] / d[:, 2]
        p = C + t[:, None] * d
        ok = (t > 0) & (np.abs(p[:, 0]) <= 1) & (np.abs(p[:, 1]) <= 1)
        best[ok] = t[ok]
        face[ok] = 0
        planes = [(0, -BOX_HALF, 1), (1, BOX_HALF, 2), (0, BOX_HALF, 3), (1, -BOX_HALF, 4), (2, BOX_HEIGHT, 5)]
        for axis, value, fid in planes:
            t = (value - C[axis]) / d[:, axis]
            p = C + t[:, None] * d
            inside = np.ones(len(d), bool)
            for a in range(3):
                if a == axis:
                    continue
                lo, hi = (0, BOX_HEIGHT) if a == 2 else (-BOX_HALF, BOX_HALF)
                inside &= (p[:, a] >= lo) & (p[:, a] <= hi)
            hit = (t > 0) & inside & (t < best)
            best[hit] = t[hit]
            face[hit] = fid
    points = C + np.where(np.isfinite(best), best, 0)[:, None] * d + OFFSET
    return points.reshape(H, W, 3), face.reshape(H, W)


def write_scene(folder, cams, V):
    os.makedirs(folder, exist_ok=True)
    names = []
    for k, cam in enumerate(cams):
        name = "cam%d.png" % k
        names.append(name)
        points, face = cast(cam)
        rgb = np.where((face >= 0)[..., None], colour_of(points.reshape(-1, 3)).reshape(H, W, 3), 40)
        cv2.imwrite(os.path.join(folder, name), np.clip(rgb[..., ::-1], 0, 255).astype(np.uint8))
        K, R, C = cam
        numbers = list(K.reshape(-1)) + [0, 0, 0] + list(R.T.reshape(-1)) + list(C)
        with open(os.path.join(folder, name + ".camera"), "w") as out:
            out.write(" ".join(repr(float(v)) for v in numbers) + " %d %d\n" % (W, H))
    lines = []
    for p in V[::7]:
        seen = []
        for name, (K, R, C) in zip(names, cams):
            q = (p - C) @ R.T
            if q[2] > 0:
                u, v = F * q[0] / q[2] + W / 2, F * q[1] / q[2] + H / 2
                if 1 < u < W - 1 and 1 < v < H - 1:
                    seen.append(name)
        if len(seen) >= 2:
            lines.append("%r %r %r %s" % (float(p[0]), float(p[1]), float(p[2]), " ".join(seen)))
    path = os.path.join(folder, "points.txt")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    return path


def run(probe, args, timeout=1200):
    return subprocess.run([probe, "texture-model"] + args, capture_output=True, text=True, timeout=timeout)


def parse(text):
    out = {"stages": [], "result": None, "duration": None, "recolour": None}
    for line in text.splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] == "stages":
            out["stages"] = [int(x, 16) for x in w[1:]]
        elif w[0] in ("result", "recolour"):
            out[w[0]] = int(w[1], 16)
        elif w[0] == "duration":
            out["duration"] = float(w[1])
    return out


def read_ply_colours(path):
    lines = open(path).read().splitlines()
    start = lines.index("end_header") + 1
    rows = np.array([[float(x) for x in line.split()] for line in lines[start:] if line.strip()])
    return rows[:, :3], rows[:, 3:6], rows[:, 6]


def read_parts(out):
    parts = []
    while os.path.exists(os.path.join(out, "part_%d.uv" % len(parts))):
        parts.append(read_part(os.path.join(out, "part_%d" % len(parts))))
    return parts


def held_out_difference(out, cam):
    parts = read_parts(out)
    pages = read_pages(out, "page_0_")
    if not parts or not pages:
        return None
    K, R, C = cam
    # The renderer takes the rotation whose columns are the camera's axes.
    rendered, _, depth = render((K, R.T, C), W, H, parts, pages, pages, SIDE)
    points, face = cast(cam)
    truth = colour_of(points.reshape(-1, 3)).reshape(H, W, 3)
    # Away from face edges and silhouettes.
    keep = np.ones((H, W), bool)
    for fid in range(6):
        m = face == fid
        keep &= ~(cv2.dilate(m.astype(np.uint8), np.ones((5, 5), np.uint8)).astype(bool) & ~m)
    keep &= (face >= 0) & np.isfinite(depth)
    if keep.sum() < 0.2 * W * H:
        return None
    diff = np.abs(rendered - truth).max(axis=-1)[keep]
    return float(np.median(diff))


def main():
    probe, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    V, T, Fc, plane = build_mesh()
    mesh = os.path.join(work, "scene.obj")
    write_obj(mesh, V, T, Fc)
    cams = [make_camera((2.6 * np.cos(a), 2.6 * np.sin(a), 1.9)) for a in np.radians([20, 90, 160, 230, 300])]
    held = make_camera((2.4 * np.cos(np.radians(55)), 2.4 * np.sin(np.radians(55)), 2.2))
    scene = os.path.join(work, "scene")
    points = write_scene(scene, cams, V)

    for style in (2, 1):
        out = os.path.join(work, "out%d" % style)
        p = run(probe, [scene, "--points", points, "--model", mesh, out, "--style", str(style)])
        got = parse(p.stdout)
        check(p.returncode == 0, "style %d: exit %d: %s" % (style, p.returncode, p.stderr[-400:]))
        check(got["result"] == 0, "style %d: result %r" % (style, got["result"]))
        check(got["recolour"] == 0, "style %d: recolour %r" % (style, got["recolour"]))
        check(got["duration"] is not None and got["duration"] > 0, "style %d: duration %r" % (style, got["duration"]))
        passes = got["stages"].count(0x4001)
        check(passes == (2 if style == 1 else 1), "style %d: %d 0x4001 stages" % (style, passes))
        check(0x4003 in got["stages"], "style %d: no 0x4003 stage: %r" % (style, got["stages"]))
        if p.returncode != 0:
            continue
        median = held_out_difference(out, held)
        print("style %d: held-out median difference %r" % (style, median))
        check(median is not None and median <= 8, "style %d: held-out median difference %r" % (style, median))
        pos, rgb, coverage = read_ply_colours(os.path.join(out, "model.ply"))
        L = V - OFFSET
        central = plane & (np.abs(L[:, 0]) < 0.8) & (np.abs(L[:, 1]) < 0.8)
        central &= (np.abs(L[:, 0]) > BOX_HALF + 0.15) | (np.abs(L[:, 1]) > BOX_HALF + 0.15)
        close = np.abs(rgb[central] - colour_of(V[central])).max(axis=1) <= 12
        share = float(close.mean()) if close.size else 0.0
        print("style %d: %.3f of the central plane vertices within 12" % (style, share))
        check(share >= 0.95, "style %d: only %.3f of the central plane vertices within 12" % (style, share))

    out = os.path.join(work, "refused")
    p = run(probe, [scene, "--points", points, "--model", mesh, out, "--camera-model", "0x002"])
    got = parse(p.stdout)
    check(got["result"] == 0x80070057, "camera model 0x002: result %r" % got["result"])
    check(0x4001 not in got["stages"], "camera model 0x002: a pass stage ran: %r" % got["stages"])
    pages = read_pages(out, "page_0_")
    check(pages and all(not pg.any() for pg in pages), "camera model 0x002: the pages were written")

    p = run(probe, [scene, "--points", points, "--model", mesh, os.path.join(work, "cancel"), "--style", "1",
                    "--cancel-at", "0x4001"])
    got = parse(p.stdout)
    check(got["result"] == 0x80004004, "cancel at 0x4001: result %r" % got["result"])
    check(got["stages"].count(0x4001) == 1, "cancel at 0x4001: stages %r" % got["stages"])

    bad_obj = os.path.join(work, "bad.obj")
    with open(bad_obj, "w") as f:
        f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 9/3\n")
    bad_ply = os.path.join(work, "bad.ply")
    with open(bad_ply, "wb") as f:
        f.write(b"ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                b"property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n" + b"\0" * 10)
    for bad in (bad_obj, bad_ply):
        p = run(probe, [scene, "--points", points, "--model", bad, os.path.join(work, "bad")])
        check(p.returncode not in (0,) and p.returncode > 0, "%s: exit %d" % (os.path.basename(bad), p.returncode))

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
