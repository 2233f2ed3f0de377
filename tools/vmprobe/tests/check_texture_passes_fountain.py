#!/usr/bin/env python3
"""Outside check of `vmprobe texture` (the pass launchers) on photographs.

Fountain-P11 (skipped without the shared data): `model-calc` builds a mesh
from the photographs 0004-0007 at 192 x 128 with the ground-truth cameras
and SIFT tie points, as the model-colour check on the fountain does (every
second triangulated point given). Converted to OBJ, the probe textures it
from 0003, 0004, 0006, 0007 and 0008 at 384 x 256 (side 1024, texel 0.02,
--fill). The mesh is rendered with its final pages (nearest texel, rays
through the pixel centres) into the held-out photograph 0005's true camera
at 384 x 256. Over the pixels two away from silhouettes and depth jumps (at
least a fifth of the image), with both images blurred by sigma 1:
- at least 90 % of them are textured (their texel was written before the
  fill);
- the largest channel difference has a median of at most 10;
- the luminance correlation is at least 0.85;
- the band-pass (difference of Gaussians 1 and 4) correlation is at least
  0.4.

Usage: check_texture_passes_fountain.py VMPROBE WORK_DIR DATA_DIR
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
import check_model_calc as calc  # noqa: E402
import check_model_colour as colour  # noqa: E402
import check_model_colour_fountain as fountain_mesh  # noqa: E402
import fountain_scene  # noqa: E402
from box_scene import write_points  # noqa: E402

TEXTURE_STEMS = ["0003", "0004", "0006", "0007", "0008"]
HELD_OUT = "0005"
FACTOR = 8
failures = []


def fail(message):
    failures.append(message)


def build_mesh(probe, fountain, work):
    """The model-calc mesh of 0004-0007 at 192 x 128 as (V, F), or None."""
    scene = os.path.join(work, "mesh_scene")
    cams = fountain_scene.write_scene(fountain, fountain_mesh.STEMS, 16, scene, scene)
    large = {}
    for name, cam in cams.items():
        K = cam[0].copy()
        K[:2] *= 4.0
        large[name] = (K, cam[1], cam[2])
    found = fountain_mesh.triangulate(fountain_mesh.sift_tracks(fountain), large)
    if len(found) < 100:
        fail("only %d sparse points" % len(found))
        return None
    points = os.path.join(work, "points.txt")
    write_points(points, found[0::2])
    ply = os.path.join(work, "fountain.ply")
    p = colour.run(probe, scene, points, os.path.join(work, "cache"), "--mode", "0", "--ply", ply, timeout=2400)
    result, _ = colour.colour_result("fountain", p)
    if p.returncode != 0 or result != 0:
        fail("model-calc: exit %d, result %s: %s" % (p.returncode, result, p.stderr[-400:]))
        return None
    got = calc.read_joined_ply("fountain", ply)
    if not got:
        fail("model-calc wrote no readable PLY")
        return None
    return got[0], got[2]


def write_obj(path, V, F):
    with open(path, "w") as f:
        for v in V:
            f.write("v %.9g %.9g %.9g\n" % tuple(v))
        for a, b, c in F:
            f.write("f %d %d %d\n" % (a + 1, b + 1, c + 1))


def read_part(base):
    uv = np.fromfile(base + ".uv", dtype=np.float32).reshape(-1, 2)
    trec = np.fromfile(base + ".trec", dtype=np.uint32).reshape(-1, 4)
    verts, faces = [], []
    for line in open(base + ".obj"):
        w = line.split()
        if w and w[0] == "v":
            verts.append([float(x) for x in w[1:4]])
        elif w and w[0] == "f":
            faces.append([int(x.split("/")[0]) - 1 for x in w[1:4]])
    return uv, trec, np.array(verts, dtype=np.float64), np.array(faces, dtype=np.int64)


def read_pages(out, prefix):
    pages = []
    while os.path.exists(os.path.join(out, "%s%d.png" % (prefix, len(pages)))):
        bgra = cv2.imread(os.path.join(out, "%s%d.png" % (prefix, len(pages))), cv2.IMREAD_UNCHANGED)
        pages.append(bgra)
    return pages


def render(cam, width, height, parts, pages, written, side):
    """Colour (RGB), texel written before the fill, and depth per pixel
    (depth inf where no triangle is hit): nearest texel of the first hit of
    the ray through each pixel centre."""
    K, R, C = cam[0], cam[1], cam[2]
    i, j = np.meshgrid(np.arange(width) + 0.5, np.arange(height) + 0.5)
    pix = np.stack([i, j, np.ones_like(i)], axis=-1).reshape(-1, 3)
    rays = (pix @ np.linalg.inv(K).T) @ R.T
    depth = np.full(rays.shape[0], np.inf)
    colour_out = np.zeros((rays.shape[0], 3))
    textured = np.zeros(rays.shape[0], dtype=bool)
    for uv, trec, verts, faces in parts:
        cam_points = (verts - C) @ R
        proj = cam_points @ K.T
        for t, f in enumerate(faces):
            z = cam_points[f, 2]
            if np.any(z <= 1e-6):
                continue
            px, py = proj[f, 0] / proj[f, 2], proj[f, 1] / proj[f, 2]
            x0, x1 = max(int(np.floor(px.min() - 0.5)), 0), min(int(np.ceil(px.max() - 0.5)), width - 1)
            y0, y1 = max(int(np.floor(py.min() - 0.5)), 0), min(int(np.ceil(py.max() - 0.5)), height - 1)
            if x0 > x1 or y0 > y1:
                continue
            gx, gy = np.meshgrid(np.arange(x0, x1 + 1), np.arange(y0, y1 + 1))
            idx = (gy * width + gx).reshape(-1)
            d = rays[idx]
            a, b, c = verts[f[0]], verts[f[1]], verts[f[2]]
            e1, e2 = b - a, c - a
            p = np.cross(d, e2)
            det = p @ e1
            okd = np.abs(det) > 1e-15
            inv = np.where(okd, 1.0 / np.where(okd, det, 1.0), 0.0)
            s = C - a
            u = (p @ s) * inv
            q = np.cross(s, e1)
            v = (d @ q) * inv
            dist = (q @ e2) * inv
            hit = okd & (u >= 0) & (v >= 0) & (u + v <= 1) & (dist > 0) & (dist < depth[idx])
            if not np.any(hit):
                continue
            hi = idx[hit]
            depth[hi] = dist[hit]
            rec = trec[t]
            page = int(rec[0])
            uvs = uv[rec[1:4]].astype(np.float64)
            w0 = 1 - u[hit] - v[hit]
            tu = w0 * uvs[0, 0] + u[hit] * uvs[1, 0] + v[hit] * uvs[2, 0]
            tv = w0 * uvs[0, 1] + u[hit] * uvs[1, 1] + v[hit] * uvs[2, 1]
            tx = np.clip(np.floor(np.minimum(tu, 0.99999) * side), 0, side - 1).astype(np.int64)
            ty = np.clip(np.floor(np.minimum(1.0 - tv, 0.99999) * side), 0, side - 1).astype(np.int64)
            if page < len(pages):
                colour_out[hi] = pages[page][ty, tx][:, [2, 1, 0]]
                textured[hi] = written[page][ty, tx, 3] > 0 if page < len(written) else False
            else:
                colour_out[hi] = 0
                textured[hi] = False
    return colour_out.reshape(height, width, 3), textured.reshape(height, width), depth.reshape(height, width)


def eroded(mask, steps):
    kernel = np.ones((3, 3), np.uint8)
    return cv2.erode(mask.astype(np.uint8), kernel, iterations=steps).astype(bool)


def correlation(a, b):
    a = a - a.mean()
    b = b - b.mean()
    denom = np.sqrt((a * a).sum() * (b * b).sum())
    return float((a * b).sum() / denom) if denom > 0 else 0.0


def main():
    probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    fountain = os.path.join(data, "fountain-P11")
    if not os.path.isdir(os.path.join(fountain, "images")):
        print("fountain-P11 not found: the check is skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    got = build_mesh(probe, fountain, work)
    if got is None:
        return report()
    V, F = got
    mesh = os.path.join(work, "fountain.obj")
    write_obj(mesh, V, F)
    print("mesh: %d vertices, %d triangles" % (len(V), len(F)))

    scene = os.path.join(work, "texture_scene")
    fountain_scene.write_scene(fountain, TEXTURE_STEMS, FACTOR, scene, scene)
    out = os.path.join(work, "out")
    side = 1024
    p = subprocess.run([probe, "texture", scene, mesh, out, "--side", str(side), "--texel", "0.02", "--fill"],
                       capture_output=True, text=True, timeout=1800)
    print("\n".join(line for line in p.stdout.splitlines() if not line.startswith(("stage", "end"))))
    if p.returncode != 0:
        fail("texture: exit %d: %s" % (p.returncode, p.stderr[-400:]))
        return report()
    pages = read_pages(out, "final_")
    written = read_pages(out, "page_0_")
    parts = []
    while os.path.exists(os.path.join(out, "part_%d.obj" % len(parts))):
        parts.append(read_part(os.path.join(out, "part_%d" % len(parts))))
    if not pages or not parts:
        fail("texture: %d final pages, %d parts" % (len(pages), len(parts)))
        return report()

    K, R, C, n = fountain_scene.read_camera(os.path.join(fountain, "gt_dense_cameras", HELD_OUT + ".jpg.camera"))
    photo = fountain_scene.scaled_rgb(os.path.join(fountain, "images", HELD_OUT + ".jpg"), FACTOR)
    height, width = photo.shape[:2]
    K = K.copy()
    K[:2] /= FACTOR
    rendered, textured, depth = render((K, R, C), width, height, parts, pages, written, side)

    hit = np.isfinite(depth)
    # Depth jumps: a neighbour more than 5 % nearer or farther.
    d = np.where(hit, depth, 0.0)
    jump = np.zeros_like(hit)
    for axis in (0, 1):
        a, b = np.take(d, range(d.shape[axis] - 1), axis), np.take(d, range(1, d.shape[axis]), axis)
        both = np.take(hit, range(d.shape[axis] - 1), axis) & np.take(hit, range(1, d.shape[axis]), axis)
        step = both & (np.abs(a - b) > 0.05 * np.minimum(a, b))
        pad = [(0, 0), (0, 0)]
        pad[axis] = (0, 1)
        jump |= np.pad(step, pad)
        pad[axis] = (1, 0)
        jump |= np.pad(step, pad)
    valid = eroded(hit & ~jump, 2)
    share = float(valid.mean())
    print("compared pixels: %d (%.2f of the image)" % (int(valid.sum()), share))
    if share < 0.2:
        fail("only %.3f of the image compared" % share)
        return report()
    textured_share = float(textured[valid].mean())
    blur_r = cv2.GaussianBlur(rendered.astype(np.float64), (0, 0), 1.0)
    blur_p = cv2.GaussianBlur(photo.astype(np.float64), (0, 0), 1.0)
    diff = np.max(np.abs(blur_r - blur_p), axis=2)[valid]
    weights = np.array([0.299, 0.587, 0.114])
    lum_r, lum_p = blur_r @ weights, blur_p @ weights
    lum_corr = correlation(lum_r[valid], lum_p[valid])

    def band(lum):
        return cv2.GaussianBlur(lum, (0, 0), 1.0) - cv2.GaussianBlur(lum, (0, 0), 4.0)

    raw_r, raw_p = rendered.astype(np.float64) @ weights, photo.astype(np.float64) @ weights
    band_corr = correlation(band(raw_r)[valid], band(raw_p)[valid])
    median = float(np.median(diff))
    print("textured %.3f, median largest difference %.2f, luminance correlation %.3f, band-pass %.3f" %
          (textured_share, median, lum_corr, band_corr))
    if textured_share < 0.9:
        fail("only %.3f of the compared pixels textured" % textured_share)
    if median > 10:
        fail("median largest channel difference %.2f above 10" % median)
    if lum_corr < 0.85:
        fail("luminance correlation %.3f below 0.85" % lum_corr)
    if band_corr < 0.4:
        fail("band-pass correlation %.3f below 0.4" % band_corr)
    return report()


def report():
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("texture passes outside check on fountain-P11 passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
