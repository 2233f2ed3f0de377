#!/usr/bin/env python3
"""Outside check of `vmprobe model-calc --colour full` on photographs.

Fountain-P11 (skipped without the shared data): images 0004-0007 scaled to
192 x 128 by area averaging, with the ground-truth cameras (K's first two
rows divided by 16). Sparse points: SIFT on the images scaled to 768 x 512,
matched pairwise with Lowe's ratio 0.75, chained into tracks, triangulated
with the true cameras and kept when seen in at least 3 images with a
reprojection error below 1.5 px; every second point is given to the probe,
the others are held out. The probe computes the depth maps from the
photographs, meshes them (mode 0) and colours the model through visibility
maps. The script finds:

- calculation and colouring results 0;
- no edge in more than two triangles and each directed edge once;
- a held-out point's footprint is its depth in its first observing view
  over that view's focal length: at least 60 % of the held-out points lie
  within 3 footprints of the mesh, and the median distance of those within
  10 footprints is at most 1.5 footprints;
- over the vertices within 2 footprints of a held-out point that fall inside
  at least 3 images: the median vertex differs by at most 25 (largest
  channel) from the median over those images of its pixel in the image
  blurred with sigma 1 px, and at most 10 % of them are pure green.

Usage: check_model_colour_fountain.py VMPROBE WORK_DIR DATA_DIR
"""
import os
import shutil
import subprocess
import sys

import cv2
import numpy as np
from scipy.ndimage import gaussian_filter, map_coordinates
from scipy.spatial import cKDTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fountain_scene  # noqa: E402
from box_scene import write_points  # noqa: E402
import check_model_calc as calc  # noqa: E402
import check_model_colour as colour  # noqa: E402

STEMS = ["0004", "0005", "0006", "0007"]
failures = colour.failures
figures = colour.figures
fail = colour.fail


def sift_tracks(fountain):
    """Tracks of SIFT features on the photographs scaled by 4: lists of
    (image index, x, y) in continuous pixel coordinates of that scale."""
    sift = cv2.SIFT_create()
    feats = []
    for stem in STEMS:
        rgb = fountain_scene.scaled_rgb(os.path.join(fountain, "images", stem + ".jpg"), 4)
        gray = cv2.cvtColor(np.round(rgb).astype(np.uint8), cv2.COLOR_RGB2GRAY)
        kp, desc = sift.detectAndCompute(gray, None)
        feats.append((np.array([k.pt for k in kp], np.float64) + 0.5, desc))
    offsets = np.cumsum([0] + [len(f[0]) for f in feats])
    parent = np.arange(offsets[-1])

    def root(a):
        while parent[a] != a:
            parent[a] = parent[parent[a]]
            a = parent[a]
        return a

    matcher = cv2.BFMatcher(cv2.NORM_L2)
    for i in range(len(STEMS)):
        for j in range(i + 1, len(STEMS)):
            for pair in matcher.knnMatch(feats[i][1], feats[j][1], k=2):
                if len(pair) == 2 and pair[0].distance < 0.75 * pair[1].distance:
                    a, b = root(offsets[i] + pair[0].queryIdx), root(offsets[j] + pair[0].trainIdx)
                    if a != b:
                        parent[max(a, b)] = min(a, b)
    groups = {}
    for node in range(offsets[-1]):
        groups.setdefault(root(node), []).append(node)
    tracks = []
    for nodes in groups.values():
        images = np.searchsorted(offsets, nodes, side="right") - 1
        if len(nodes) < 2 or len(set(images)) != len(nodes):
            continue  # one feature, or two features of one image
        tracks.append([(int(i), *feats[i][0][n - offsets[i]]) for i, n in zip(images, nodes)])
    return tracks


def triangulate(tracks, cams):
    """The tracks' points (linear triangulation with the true cameras) seen
    in at least 3 images with every reprojection below 1.5 px."""
    names = sorted(cams)
    kept = []
    for track in tracks:
        if len(track) < 3:
            continue
        rows = []
        for i, x, y in track:
            K, R, C = cams[names[i]][:3]
            P = K @ np.hstack([R.T, -(R.T @ C)[:, None]])
            rows += [x * P[2] - P[0], y * P[2] - P[1]]
        X = np.linalg.svd(np.array(rows))[2][-1]
        if abs(X[3]) < 1e-12:
            continue
        X = X[:3] / X[3]
        errors = []
        for i, x, y in track:
            u, v, d = fountain_scene.project(cams[names[i]], X[None])
            errors.append(np.hypot(u[0] - x, v[0] - y) if d[0] > 0 else np.inf)
        if max(errors) < 1.5:
            kept.append((X, [names[i] for i, _, _ in track]))
    return kept


def point_triangle_distances(P, A, B, C):
    """Distances of points P to triangles ABC, row by row (all N x 3)."""
    ab, ac, ap = B - A, C - A, P - A
    d1, d2 = (ab * ap).sum(1), (ac * ap).sum(1)
    bp, cp = P - B, P - C
    d3, d4 = (ab * bp).sum(1), (ac * bp).sum(1)
    d5, d6 = (ab * cp).sum(1), (ac * cp).sum(1)
    va, vb, vc = d3 * d6 - d5 * d4, d5 * d2 - d1 * d6, d1 * d4 - d3 * d2
    with np.errstate(invalid="ignore", divide="ignore"):
        denom = va + vb + vc
        v, w = vb / denom, vc / denom
        closest = A + ab * v[:, None] + ac * w[:, None]
        # The regions outside the face: the nearest point of each edge.
        for E0, E1 in ((A, B), (B, C), (C, A)):
            e = E1 - E0
            t = np.clip(((P - E0) * e).sum(1) / np.maximum((e * e).sum(1), 1e-300), 0, 1)
            on_edge = E0 + e * t[:, None]
            outside = ~((v >= 0) & (w >= 0) & (v + w <= 1) & np.isfinite(v))
            better = np.linalg.norm(P - on_edge, axis=1) < np.linalg.norm(P - closest, axis=1)
            closest = np.where((outside & (better | ~np.isfinite(closest).all(1)))[:, None], on_edge, closest)
    return np.linalg.norm(P - closest, axis=1)


def distances_to_mesh(points, V, F):
    """Each point's distance to the mesh over the triangles around its 16
    nearest vertices (the true distance or a little more)."""
    tree = cKDTree(V)
    _, near = tree.query(points, k=min(16, len(V)))
    incident = [[] for _ in range(len(V))]
    for t, f in enumerate(F):
        for v in f:
            incident[v].append(t)
    out = np.full(len(points), np.inf)
    for k, p in enumerate(points):
        tris = np.unique([t for v in np.atleast_1d(near[k]) for t in incident[v]]).astype(np.int64)
        if len(tris):
            T = F[tris]
            P = np.repeat(p[None], len(tris), axis=0)
            out[k] = point_triangle_distances(P, V[T[:, 0]], V[T[:, 1]], V[T[:, 2]]).min()
    return out


def check_mesh_edges(what, F):
    directed = np.concatenate([F[:, [0, 1]], F[:, [1, 2]], F[:, [2, 0]]])
    pairs, counts = np.unique(directed, axis=0, return_counts=True)
    if counts.max(initial=0) > 1:
        fail(what, f"{int((counts > 1).sum())} directed edges used more than once")
    undirected = np.unique(np.sort(directed, axis=1), axis=0, return_counts=True)[1]
    if undirected.max(initial=0) > 2:
        fail(what, f"{int((undirected > 2).sum())} edges in more than two triangles")


def footprints(cams, held):
    """The held-out points (N x 3) and each one's footprint: its depth in
    its first observing view over that view's focal length."""
    X = np.array([x for x, _ in held])
    footprint = np.array([fountain_scene.project(cams[seen[0]], x[None])[2][0] / cams[seen[0]][0][0, 0]
                          for x, seen in held])
    return X, footprint


def held_out_figures(cams, held, V, F):
    """The share of held-out points within 3 footprints of the mesh, the
    median distance in footprints of those within 10, and their count."""
    X, footprint = footprints(cams, held)
    dist = distances_to_mesh(X, V, F) / footprint
    near = float((dist <= 3).mean())
    close = dist[dist <= 10]
    median = float(np.median(close)) if len(close) else np.inf
    return near, median, len(X)


def colour_differences(cams, held, V, RGB):
    """Over the vertices within 2 footprints of a held-out point that fall
    inside at least 3 images: each one's largest-channel difference from the
    median of its pixels in the images blurred with sigma 1 px, and whether
    it is pure green."""
    X, footprint = footprints(cams, held)
    tree = cKDTree(V)
    chosen = sorted({v for x, f in zip(X, footprint) for v in tree.query_ball_point(x, 2 * f)})
    chosen = np.array(chosen, np.int64)
    samples = []
    for name in sorted(cams):
        blurred = np.stack([gaussian_filter(cams[name][3][..., c], 1.0) for c in range(3)], axis=-1)
        u, v, d = fountain_scene.project(cams[name], V[chosen])
        h, w = blurred.shape[:2]
        inside = (d > 0) & (u >= 0) & (u <= w) & (v >= 0) & (v <= h)
        rgb = np.stack([map_coordinates(blurred[..., c], [v - 0.5, u - 0.5], order=1, mode="nearest")
                        for c in range(3)], axis=-1)
        samples.append(np.where(inside[:, None], rgb, np.nan))
    samples = np.array(samples)
    seen = np.isfinite(samples[..., 0]).sum(axis=0) >= 3
    expected = np.nanmedian(samples[:, seen], axis=0)
    diff = np.abs(RGB[chosen[seen]] - expected).max(axis=1)
    green = np.all(RGB[chosen[seen]] == np.array([0, 255, 0]), axis=1)
    return diff, green


def main():
    probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    fountain = os.path.join(data, "fountain-P11")
    if not os.path.isdir(os.path.join(fountain, "images")):
        print("fountain-P11 not found: the check is skipped")
        return 0
    shutil.rmtree(work, ignore_errors=True)
    scene = os.path.join(work, "scene")
    cams = fountain_scene.write_scene(fountain, STEMS, 16, scene, scene)
    large = {}
    for name, cam in cams.items():
        K = cam[0].copy()
        K[:2] *= 4.0
        large[name] = (K, cam[1], cam[2])
    found = triangulate(sift_tracks(fountain), large)
    given, held = found[0::2], found[1::2]
    figures["sparse points"] = f"{len(found)} ({len(held)} held out)"
    if len(held) < 50:
        fail("sparse points", f"only {len(found)} points kept")
    points = os.path.join(work, "points.txt")
    write_points(points, given)

    ply = os.path.join(work, "fountain.ply")
    p = colour.run(probe, scene, points, os.path.join(work, "cache"), "--mode", "0", "--colour", "full",
                   "--ply", ply, timeout=2400)
    calc_result, colour_result = colour.colour_result("fountain", p)
    print("\n".join(line for line in p.stdout.splitlines() if not line.startswith("stages")))
    if p.returncode != 0 or calc_result != 0 or colour_result != 0:
        fail("fountain", f"exit {p.returncode}, results {calc_result} {colour_result}: {p.stderr[-400:]}")
        return report()
    got = calc.read_joined_ply("fountain", ply)
    if not got:
        return report()
    V, RGB, F = got
    check_mesh_edges("fountain mesh", F)

    near, median, count = held_out_figures(cams, held, V, F)
    figures["held-out points"] = (f"{count}, {100 * near:.1f} % within 3 footprints, median "
                                  f"{median:.2f} footprints of those within 10")
    if near < 0.6 or median > 1.5:
        fail("held-out points", figures["held-out points"])
    diff, green = colour_differences(cams, held, V, RGB)
    figures["colours"] = (f"{len(diff)} vertices, median largest-channel difference "
                          f"{float(np.median(diff)) if len(diff) else np.nan:.2f}, "
                          f"{100 * float(green.mean()) if len(green) else 0:.1f} % green")
    if not len(diff) or np.median(diff) > 25 or green.mean() > 0.1:
        fail("colours", figures["colours"])
    return report()


def report():
    for k, v in figures.items():
        print(f"{k}: {v}")
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("model-calc colour outside check on fountain-P11 passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
