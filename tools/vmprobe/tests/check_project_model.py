#!/usr/bin/env python3
"""Outside check of the model calculation from a project.

Fountain-P11 (skipped without the shared data): images 0003-0007 scaled
to 1024 x 683 without EXIF. The program adds, aligns, fits the region and
calculates the normal-detail model at depth-map downscale 4; `vmprobe
project-model` reads the saved project back. The script finds:

1. a current component of 5 cameras with one model "Model 1", clean mark 1
   or 2, and a region;
2. a similarity fitted from the printed camera centres to the true ones
   leaves residuals below 2 % of the camera spread; SIFT tracks over the
   five images, triangulated with the true cameras (seen 3 times, every
   reprojection below 1.5 px): at least 60 % lie within 3 footprints of the
   transformed mesh (a footprint is a pixel of the 256-wide depth maps at
   the point's depth), the median of those within 10 footprints at most
   1.5; at least 99.9 % of the vertices lie inside the stored region (2 %
   tolerance);
3. without a GPU the preview from the tie points adds "Model 2", and the
   depth maps alone ("PrecomputeDepthmaps") add nothing;
4. without a GPU the normal model fails with exit 2 and the project after
   it is not saved;
5. damaged project and model files never crash or hang the probe, and a
   truncated project file makes it fail.

Usage: check_project_model.py VMPROBE VELDMARK WORK_DIR DATA_DIR
"""
import os
import re
import shutil
import subprocess
import sys

import cv2
import numpy as np
from scipy.spatial import cKDTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fountain_scene  # noqa: E402

STEMS = ["0003", "0004", "0005", "0006", "0007"]
WIDTH, HEIGHT = 1024, 683
DEPTH_WIDTH = 256
failures = []
figures = {}


def fail(what, why):
    failures.append(f"{what}: {why}")


def run(cmd, env=None, timeout=1800):
    full = dict(os.environ)
    full.update(env or {})
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=full, stdin=subprocess.DEVNULL)


def parse_listing(text):
    components, models, cameras = [], [], []
    lines = text.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r'component (\d+) name "(.*)" cameras (\d+) models (\d+) current ([01])$', line)
        if m:
            components.append({"index": int(m[1]), "cameras": int(m[3]), "models": int(m[4]),
                               "current": m[5] == "1"})
        m = re.match(r'model (\d+) (\d+) name "(.*)" parts (\d+) vertices (\d+) triangles (\d+) '
                     r'coloured ([01]) textured ([01]) cleanmark (\d+)$', line)
        if m:
            region = None
            if i + 1 < len(lines) and lines[i + 1].startswith("region "):
                values = lines[i + 1].split()[1:]
                if len(values) == 15:
                    region = np.array([float(v) for v in values])
            models.append({"component": int(m[1]), "name": m[3], "vertices": int(m[5]),
                           "cleanmark": int(m[9]), "region": region})
        m = re.match(r"camera (\d+) (\d+) (\d+) (\S+) (\S+) (\S+) (\S+)$", line)
        if m:
            cameras.append((m[7], np.array([float(m[4]), float(m[5]), float(m[6])])))
    return components, models, cameras


def read_ply(path):
    data = open(path, "rb").read()
    marker = b"end_header\n"
    end = data.index(marker) + len(marker)
    header = data[:end].decode()
    nv = int(re.search(r"element vertex (\d+)\n", header).group(1))
    nf = int(re.search(r"element face (\d+)\n", header).group(1))
    if len(data) != end + 15 * nv + 13 * nf:
        raise ValueError(f"PLY of {len(data)} bytes for {nv} vertices and {nf} faces")
    vt = np.frombuffer(data, dtype=np.dtype([("p", "<f4", 3), ("c", "u1", 3)]), count=nv, offset=end)
    ft = np.frombuffer(data, dtype=np.dtype([("n", "u1"), ("v", "<i4", 3)]), count=nf, offset=end + 15 * nv)
    if np.any(ft["n"] != 3) or (nf and (ft["v"].min() < 0 or ft["v"].max() >= nv)):
        raise ValueError("a face that is not a triangle of the vertices")
    return vt["p"].astype(np.float64), ft["v"].astype(np.int64)


def similarity(src, dst):
    """s, R, t with dst ~ s R src + t (least squares)."""
    ms, md = src.mean(0), dst.mean(0)
    a, b = src - ms, dst - md
    U, S, Vt = np.linalg.svd(b.T @ a)
    D = np.diag([1, 1, np.sign(np.linalg.det(U @ Vt))])
    R = U @ D @ Vt
    s = np.trace(np.diag(S) @ D) / (a * a).sum()
    return s, R, md - s * R @ ms


def true_cameras(fountain):
    """{stem: (K at 1024 x 683, R, C)}."""
    out = {}
    for stem in STEMS:
        K, R, C, n = fountain_scene.read_camera(os.path.join(fountain, "gt_dense_cameras", stem + ".jpg.camera"))
        K = K.copy()
        K[0] *= WIDTH / n[24]
        K[1] *= HEIGHT / n[25]
        K[2] = [0, 0, 1]
        out[stem] = (K, R, C)
    return out


def sift_points(images, cams):
    sift = cv2.SIFT_create()
    feats = []
    for stem in STEMS:
        gray = cv2.imread(os.path.join(images, stem + ".jpg"), cv2.IMREAD_GRAYSCALE)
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
    points = []
    for nodes in groups.values():
        images_of = np.searchsorted(offsets, nodes, side="right") - 1
        if len(nodes) < 3 or len(set(images_of)) != len(nodes):
            continue
        track = [(int(i), *feats[i][0][n - offsets[i]]) for i, n in zip(images_of, nodes)]
        rows = []
        for i, x, y in track:
            K, R, C = cams[STEMS[i]]
            P = K @ np.hstack([R.T, -(R.T @ C)[:, None]])
            rows += [x * P[2] - P[0], y * P[2] - P[1]]
        X = np.linalg.svd(np.array(rows))[2][-1]
        if abs(X[3]) < 1e-12:
            continue
        X = X[:3] / X[3]
        worst, first_depth = 0.0, None
        for i, x, y in track:
            u, v, d = fountain_scene.project(cams[STEMS[i]], X[None])
            worst = max(worst, np.hypot(u[0] - x, v[0] - y) if d[0] > 0 else np.inf)
            first_depth = d[0] if first_depth is None else first_depth
        if worst < 1.5:
            points.append((X, first_depth, STEMS[track[0][0]]))
    return points


def point_triangle_distances(P, A, B, C):
    """Exact distances of points P to triangles ABC, row by row."""
    ab, ac, ap = B - A, C - A, P - A
    n = np.cross(ab, ac)
    nn = (n * n).sum(1)
    with np.errstate(invalid="ignore", divide="ignore"):
        t = (ap * n).sum(1) / nn
        Q = P - n * t[:, None]
        # Barycentric coordinates of the projection.
        v0, v1, v2 = ab, ac, Q - A
        d00, d01, d11 = (v0 * v0).sum(1), (v0 * v1).sum(1), (v1 * v1).sum(1)
        d20, d21 = (v2 * v0).sum(1), (v2 * v1).sum(1)
        den = d00 * d11 - d01 * d01
        b1 = (d11 * d20 - d01 * d21) / den
        b2 = (d00 * d21 - d01 * d20) / den
    inside = (b1 >= 0) & (b2 >= 0) & (b1 + b2 <= 1) & (nn > 0)
    best = np.where(inside, np.linalg.norm(P - Q, axis=1), np.inf)
    for E0, E1 in ((A, B), (B, C), (C, A)):
        e = E1 - E0
        s = np.clip(((P - E0) * e).sum(1) / np.maximum((e * e).sum(1), 1e-300), 0, 1)
        best = np.minimum(best, np.linalg.norm(P - (E0 + e * s[:, None]), axis=1))
    return best


def distances_to_mesh(points, V, F):
    centroids = V[F].mean(1)
    radius = np.linalg.norm(V[F] - centroids[:, None], axis=2).max(1)
    tree = cKDTree(centroids)
    out = np.full(len(points), np.inf)
    for k, p in enumerate(points):
        # The triangles whose centroid lies near enough to hold the closest point.
        d0, _ = tree.query(p, k=1)
        near = tree.query_ball_point(p, d0 + 2 * radius.max())
        if near:
            T = F[near]
            P = np.repeat(p[None], len(near), axis=0)
            out[k] = point_triangle_distances(P, V[T[:, 0]], V[T[:, 1]], V[T[:, 2]]).min()
    return out


def accuracy(listing, ply, cams, images):
    _, models, printed = listing
    if len(printed) != len(STEMS):
        fail("cameras", f"{len(printed)} printed")
        return
    names = [os.path.splitext(f)[0] for f, _ in printed]
    if sorted(names) != STEMS:
        fail("cameras", f"files {names}")
        return
    src = np.array([c for _, c in printed])
    dst = np.array([cams[n][2] for n in names])
    s, R, t = similarity(src, dst)
    spread = max(np.linalg.norm(a - b) for a in dst for b in dst)
    residual = np.linalg.norm((s * (R @ src.T)).T + t - dst, axis=1).max()
    figures["camera residual"] = f"{residual / spread * 100:.3f} % of the spread"
    if residual >= 0.02 * spread:
        fail("cameras", f"residual {residual:.4f} for spread {spread:.4f}")
    V, F = read_ply(ply)
    region = models[0]["region"]
    if region is not None:
        c, axes, half = region[0:3], region[3:12].reshape(3, 3), region[12:15]
        local = np.abs((V - c) @ axes.T)
        inside = (local <= half * 1.02).all(1).mean()
        figures["vertices inside the region"] = f"{inside * 100:.3f} %"
        if inside < 0.999:
            fail("region", f"{inside * 100:.3f} % of the vertices inside")
    Vt = (s * (R @ V.T)).T + t
    points = sift_points(images, cams)
    figures["sparse points"] = len(points)
    if len(points) < 50:
        fail("sparse points", f"only {len(points)}")
        return
    X = np.array([p for p, _, _ in points])
    footprint = np.array([d / (cams[stem][0][0, 0] * DEPTH_WIDTH / WIDTH) for _, d, stem in points])
    ratio = distances_to_mesh(X, Vt, F) / footprint
    within3 = (ratio <= 3).mean()
    close = ratio[ratio <= 10]
    median = float(np.median(close)) if len(close) else np.inf
    figures["points within 3 footprints"] = f"{within3 * 100:.1f} %"
    figures["median within 10 footprints"] = f"{median:.3f}"
    if within3 < 0.6:
        fail("mesh", f"{within3 * 100:.1f} % within 3 footprints")
    if median > 1.5:
        fail("mesh", f"median {median:.3f} footprints")


def damaged_files(probe, work, project):
    """Truncated and bit-flipped copies: never a crash or a hang."""
    folder = os.path.splitext(project)[0]
    for kind in ("truncated project", "truncated models", "flipped models"):
        copy = os.path.join(work, "damaged")
        shutil.rmtree(copy, ignore_errors=True)
        os.makedirs(copy)
        target = os.path.join(copy, "A.vmproj")
        shutil.copy(project, target)
        shutil.copytree(folder, os.path.join(copy, "A"))
        if kind == "truncated project":
            data = open(target, "rb").read()
            open(target, "wb").write(data[:len(data) // 2])
        else:
            rng = np.random.default_rng(7)
            for root, _, files in os.walk(os.path.join(copy, "A")):
                for name in files:
                    path = os.path.join(root, name)
                    data = bytearray(open(path, "rb").read())
                    if not data:
                        continue
                    if kind == "truncated models":
                        data = data[:len(data) // 3]
                    else:
                        for k in rng.integers(0, len(data), size=max(1, len(data) // 200)):
                            data[k] ^= 1 << int(rng.integers(0, 8))
                    open(path, "wb").write(bytes(data))
        try:
            p = run([probe, "project-model", target, "--ply", os.path.join(copy, "m.ply")], timeout=300)
        except subprocess.TimeoutExpired:
            fail(kind, "the probe hung")
            continue
        if p.returncode < 0 or p.returncode > 2:
            fail(kind, f"exit {p.returncode}: {p.stderr[-300:]}")
        if kind == "truncated project" and p.returncode == 0:
            fail(kind, "opened")


def main():
    probe, veldmark, work, data = sys.argv[1:5]
    fountain = os.path.join(data, "fountain-P11")
    if not os.path.isdir(os.path.join(fountain, "images")):
        print("fountain-P11 not found: the check is skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    images = os.path.join(work, "sub")
    os.makedirs(images)
    for stem in STEMS:
        rgb = cv2.imread(os.path.join(fountain, "images", stem + ".jpg"))
        cv2.imwrite(os.path.join(images, stem + ".jpg"), cv2.resize(rgb, (WIDTH, HEIGHT), interpolation=cv2.INTER_AREA))
    cams = true_cameras(fountain)
    a = os.path.join(work, "A.vmproj")
    p = run([veldmark, "-set", "AppForceEqualCalibration=true", "-set", "mvsNormalDownscaleFactor=4", "-addFolder",
             images, "-align", "-setReconstructionRegionAuto", "-mvs", "-save", a, "-quit"])
    if p.returncode != 0 or not os.path.exists(a):
        fail("model from the project", f"exit {p.returncode}: {p.stderr[-600:]}")
        return report()
    ply = os.path.join(work, "A.ply")
    p = run([probe, "project-model", a, "--cameras", "--ply", ply], timeout=600)
    print(p.stdout)
    listing = parse_listing(p.stdout)
    components, models, _ = listing
    current = [c for c in components if c["current"]]
    if p.returncode != 0 or len(current) != 1 or current[0]["cameras"] != 5:
        fail("listing", f"exit {p.returncode}, components {components}")
        return report()
    mine = [m for m in models if m["component"] == current[0]["index"]]
    if len(mine) != 1 or mine[0]["name"] != "Model 1" or mine[0]["cleanmark"] not in (1, 2) or \
            mine[0]["region"] is None:
        fail("listing", f"models {mine}")
        return report()
    accuracy((components, mine, listing[2]), ply, cams, images)

    no_gpu = {"VELDMARK_CUDA_DEVICES": "none"}
    b = os.path.join(work, "B.vmproj")
    p = run([veldmark, a, "-selectMaximalComponent", "-mvsPreview", "-save", b, "-quit"], env=no_gpu)
    names = re.findall(r'<model name="([^"]*)"', open(b).read()) if os.path.exists(b) else []
    if p.returncode != 0 or names != ["Model 1", "Model 2"]:
        fail("preview without a GPU", f"exit {p.returncode}, models {names}: {p.stderr[-400:]}")
    c = os.path.join(work, "C.vmproj")
    p = run([veldmark, a, "-selectMaximalComponent", "-set", "PrecomputeDepthmaps=true", "-mvs", "-save", c,
             "-quit"])
    names = re.findall(r'<model name="([^"]*)"', open(c).read()) if os.path.exists(c) else []
    if p.returncode != 0 or names != ["Model 1"]:
        fail("depth maps only", f"exit {p.returncode}, models {names}: {p.stderr[-400:]}")
    d = os.path.join(work, "D.vmproj")
    p = run([veldmark, a, "-selectMaximalComponent", "-set", "PrecomputeDepthmaps=false", "-mvs", "-save", d,
             "-quit"], env=no_gpu)
    if p.returncode != 2 or os.path.exists(d):
        fail("normal model without a GPU", f"exit {p.returncode}, saved {os.path.exists(d)}: {p.stderr[-400:]}")

    damaged_files(probe, work, a)
    return report()


def report():
    for name, value in figures.items():
        print(f"{name}: {value}")
    for f in failures:
        print("FAIL " + f)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
