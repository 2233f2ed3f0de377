#!/usr/bin/env python3
"""Outside check of `vmprobe pose-estimate` and `vmprobe ray-align`.

Scenes are built here on the ground-truth cameras of fountain-P11 (3072 x
2048, image points normalised by 3072 about the image centre) and the
results compared with the cameras and transforms that generated them:

- pose-estimate: one camera with focal 2759.48/3072 and division
  coefficient -0.1 sees 400 points at 5-13 m, 30 % wrong matches, 0.5 px
  noise; six correspondences give status 1.
- ray-align rigid/similarity: rays from the eleven cameras (0.05 degrees of
  noise, 25 % wrong directions) observe points of a second frame related
  by a known transform, W in {0.5, 1, 2}; every record in group 1, and
  g1 = 3 (every sample from the exchanged group 2). Four records give
  status 1 with the identity; a W = 0 record makes `similarity` fail.
- ray-align scale: records of both groups with known R_p, t_p and C; one
  record gives status 1 and scale -1.
Usage: check_absolute_estimate.py VMPROBE WORK_DIR DATA_DIR
"""
import os
import subprocess
import sys

import numpy as np

SIDE = 3072.0
WIDTH, HEIGHT = 3072, 2048
FOCAL = 2759.48 / SIDE
FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL:", message)


def load_camera(path):
    with open(path) as f:
        v = [float(t) for t in f.read().split()]
    r = np.array(v[12:21]).reshape(3, 3)  # camera axes as columns
    c = np.array(v[21:24])
    return r.T, c  # world to camera rotation, centre


def distort(u, lam):
    """The division-model image points whose undistorted points are u."""
    if lam == 0:
        return u.copy()
    ru = np.linalg.norm(u, axis=1)
    ru = np.where(ru == 0, 1e-30, ru)
    rd = (1 - np.sqrt(1 - 4 * lam * ru * ru)) / (2 * lam * ru)
    return u * (rd / ru)[:, None]


def rotation_error(a, b):
    c = (np.trace(a @ b.T) - 1) / 2
    return np.degrees(np.arccos(np.clip(c, -1, 1)))


def random_rotation(rng, angle=None):
    q = rng.normal(size=4)
    q /= np.linalg.norm(q)
    w, x, y, z = q
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                     [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                     [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


def run(probe, args, path):
    p = subprocess.run([probe] + args + [path], capture_output=True, text=True, timeout=600)
    out = {}
    for line in p.stdout.splitlines():
        parts = line.split()
        if parts:
            out[parts[0]] = parts[1:]
    return p.returncode, out


def status_of(out):
    return out.get("status", ["?"])[0]


def fmt(values):
    return " ".join("%.17g" % v for v in values)


# ---------------------------------------------------------------------------
# pose-estimate

def pose_scene(camera, rng, count=400, outliers=0.3, noise=0.5, lam=-0.1):
    rotation, centre = camera
    pts, img, good = [], [], []
    while len(pts) < count:
        u = rng.uniform([-0.5, -1 / 3], [0.5, 1 / 3]) * 0.95
        depth = rng.uniform(5.0, 13.0)
        cam = np.array([u[0] / FOCAL * depth, u[1] / FOCAL * depth, depth])
        world = rotation.T @ cam + centre
        d = distort(u[None, :], lam)[0]
        if rng.uniform() < outliers:
            d = rng.uniform([-0.5, -1 / 3], [0.5, 1 / 3])
            good.append(False)
        else:
            d = d + rng.normal(0, noise / SIDE, 2)
            good.append(True)
        pts.append(world)
        img.append(d)
    return np.array(pts), np.array(img), np.array(good)


def write_pose(path, pts, img):
    with open(path, "w") as f:
        f.write("prior %r %r 0 0 0 0\n" % (SIDE, FOCAL))
        for p, x in zip(pts, img):
            f.write("%s\n" % fmt(list(p) + list(x)))


def check_pose(probe, work, cameras):
    focal_errors = []
    for seed in (1, 2, 3):
        rng = np.random.default_rng(100 + seed)
        camera = cameras[seed * 3 % len(cameras)]
        pts, img, good = pose_scene(camera, rng)
        path = os.path.join(work, "pose-%d.txt" % seed)
        write_pose(path, pts, img)
        code, out = run(probe, ["pose-estimate", "--seed", str(seed)], path)
        check(code == 0 and status_of(out) == "0", "pose-estimate seed %d: status %s" % (seed, status_of(out)))
        if status_of(out) != "0":
            continue
        inliers = int(out["inliers"][0])
        true = int(good.sum())
        check(0.95 * true <= inliers <= true + 0.05 * (len(good) - true),
              "pose-estimate seed %d: %d inliers of %d true" % (seed, inliers, true))
        k = [float(v) for v in out["intrinsics"]]
        check(k[1:5] == [0, 0, 1, 0] and k[6:] == [0] * 5, "pose-estimate seed %d: intrinsics %s" % (seed, k))
        focal_errors.append(abs(k[0] - FOCAL) / FOCAL)
        check(abs(k[5] / (k[0] * k[0]) + 0.1) < 0.02, "pose-estimate seed %d: k1/f^2 = %g" % (seed, k[5] / k[0] ** 2))
        pose = np.array([float(v) for v in out["pose"]])
        r = pose[:9].reshape(3, 3)
        t = pose[9:]
        angle = rotation_error(r, camera[0])
        check(angle < 0.2, "pose-estimate seed %d: rotation off by %.3f degrees" % (seed, angle))
        centre = -r.T @ t
        gap = np.linalg.norm(centre - camera[1])
        check(gap < 0.05, "pose-estimate seed %d: centre off by %.3f m" % (seed, gap))
    if focal_errors:
        check(np.median(focal_errors) < 0.01, "pose-estimate: median focal error %g" % np.median(focal_errors))
    # Six correspondences are too few.
    rng = np.random.default_rng(7)
    pts, img, _ = pose_scene(cameras[0], rng, count=6, outliers=0)
    path = os.path.join(work, "pose-six.txt")
    write_pose(path, pts, img)
    code, out = run(probe, ["pose-estimate", "--seed", "1"], path)
    check(code == 0 and status_of(out) == "1", "pose-estimate six: status %s" % status_of(out))
    # A malformed file is refused.
    path = os.path.join(work, "pose-bad.txt")
    with open(path, "w") as f:
        f.write("prior 3072 1 0 0 0 0\n1 2 3 x 5\n")
    code, out = run(probe, ["pose-estimate", "--seed", "1"], path)
    check(code != 0 and code < 128 and "status" not in out, "pose-estimate malformed: exit %d" % code)


# ---------------------------------------------------------------------------
# ray-align

def transform(s, x):
    rot, t, scale = s
    return scale * (x @ rot.T) + t


def inverse(s):
    rot, t, scale = s
    return rot.T, -(rot.T @ t) / scale, 1.0 / scale


def scene_point(camera, rng):
    rotation, centre = camera
    u = rng.uniform([-0.45, -0.3], [0.45, 0.3])
    depth = rng.uniform(5.0, 13.0)
    return rotation.T @ np.array([u[0] / FOCAL * depth, u[1] / FOCAL * depth, depth]) + centre


def noisy_direction(d, rng, degrees):
    d = d / np.linalg.norm(d)
    return d + rng.normal(0, np.radians(degrees), 3)


def ray_records(cameras, truth, rng, count, g1, wrong=0.25):
    """Records `cx cy cz dx dy dz X Y Z W CAMERA x y` and their truth."""
    inv = inverse(truth)
    rows, good = [], []
    for i in range(count):
        cam_index = rng.integers(len(cameras))
        camera = cameras[cam_index]
        seen = scene_point(camera, rng)  # in the frame the camera lives in (the ray frame)
        origin = camera[1]
        direction = noisy_direction(seen - origin, rng, 0.05)
        ok = rng.uniform() >= wrong
        if not ok:
            direction = camera[0].T @ np.array([rng.uniform(-0.5, 0.5), rng.uniform(-0.3, 0.3), 1.0])
        if i < g1:
            point = transform(inv, seen)
        else:
            # Exchanged frames: the ray lives in the point frame.
            origin = transform(inv, origin)
            direction = inv[0] @ direction
            point = seen
        w = [0.5, 1.0, 2.0][i % 3]
        rows.append(list(origin) + list(direction * rng.uniform(0.5, 3.0)) + list(point * w) + [w, cam_index, 0, 0])
        good.append(ok)
    return rows, np.array(good)


def write_rays(path, g1, k1, k2, rows, head=()):
    with open(path, "w") as f:
        f.write("group %d %d %d\n" % (g1, k1, k2))
        for line in head:
            f.write(line + "\n")
        for r in rows:
            f.write("%s %d %s\n" % (fmt(r[:10]), int(r[10]), fmt(r[11:])))


def parse_transform(out):
    v = np.array([float(x) for x in out["transform"]])
    return v[:9].reshape(3, 3), v[9:12], v[12]


def check_rays(probe, work, cameras):
    scene_centre = np.mean([c[1] for c in cameras], axis=0) + np.array([0, 0, 8.0])
    for kind in ("similarity", "rigid"):
        for g1_name in ("all", "three"):
            rotations, scales, centres, shares = [], [], [], []
            for seed in (1, 2, 3):
                rng = np.random.default_rng(200 + seed)
                truth = (random_rotation(rng), rng.uniform(-3, 3, 3), 1.7 if kind == "similarity" else 1.0)
                count = 400
                g1 = count if g1_name == "all" else 3
                rows, good = ray_records(cameras, truth, rng, count, g1)
                path = os.path.join(work, "rays-%s-%s-%d.txt" % (kind, g1_name, seed))
                write_rays(path, g1, 0, 0, rows)
                code, out = run(probe, ["ray-align", kind, "--seed", str(seed)], path)
                check(code == 0 and status_of(out) == "0", "ray-align %s %s seed %d: status %s" %
                      (kind, g1_name, seed, status_of(out)))
                if status_of(out) != "0":
                    continue
                rot, t, s = parse_transform(out)
                rotations.append(rotation_error(rot, truth[0]))
                scales.append(abs(s - truth[2]) / truth[2])
                if kind == "rigid":
                    check(s == 1.0, "ray-align rigid: scale %r" % s)
                mapped = transform((rot, t, s), transform(inverse(truth), scene_centre))
                centres.append(np.linalg.norm(mapped - scene_centre))
                shares.append(int(out["inliers"][0]) / good.sum())
            if rotations:
                label = "ray-align %s %s" % (kind, g1_name)
                check(np.median(rotations) < 0.3, "%s: median rotation error %.3f" % (label, np.median(rotations)))
                check(max(scales) < 0.005, "%s: scale error %g" % (label, max(scales)))
                check(max(centres) < 0.1, "%s: mapped centre off by %.3f m" % (label, max(centres)))
                check(min(shares) >= 0.95, "%s: inlier share %.3f" % (label, min(shares)))
        # Four records: status 1 with the identity.
        rng = np.random.default_rng(9)
        rows, _ = ray_records(cameras, (np.eye(3), np.zeros(3), 1.0), rng, 4, 4)
        path = os.path.join(work, "rays-four.txt")
        write_rays(path, 4, 4, 0, rows)
        code, out = run(probe, ["ray-align", kind, "--seed", "1"], path)
        check(status_of(out) == "1", "ray-align %s four: status %s" % (kind, status_of(out)))
        if "transform" in out:
            rot, t, s = parse_transform(out)
            check(np.array_equal(rot, np.eye(3)) and not t.any() and s == 1.0, "ray-align %s four: not identity" % kind)
    # A point at infinity among the samples: similarity refuses.
    rng = np.random.default_rng(10)
    rows, _ = ray_records(cameras, (np.eye(3), np.zeros(3), 1.0), rng, 30, 30)
    rows[5][9] = 0.0
    path = os.path.join(work, "rays-w0.txt")
    write_rays(path, 30, 0, 0, rows)
    code, out = run(probe, ["ray-align", "similarity", "--seed", "1"], path)
    check(status_of(out).startswith("0x8"), "ray-align similarity W = 0: status %s" % status_of(out))


def scale_setup(cameras, rng):
    r_p = random_rotation(rng)
    t_p = rng.uniform(-2, 2, 3)
    centre = cameras[0][1] + rng.uniform(-1, 1, 3)
    m = 1.45
    truth = (r_p, (1 - m) * (r_p @ centre) + t_p, m)
    return r_p, t_p, centre, truth


def scale_cameras(cameras, truth, lam_every=3):
    """Camera blocks: the cameras in the ray frame, then in the point frame."""
    inv = inverse(truth)
    blocks = []
    for frame in (0, 1):
        for i, (rotation, centre) in enumerate(cameras):
            k1 = -0.1 * FOCAL * FOCAL if i % lam_every == 0 else 0.0
            if frame == 1:
                rotation = rotation @ truth[0]
                centre = transform(inv, centre)
            blocks.append((rotation, -rotation @ centre, FOCAL, k1, SIDE))
    return blocks


def project_block(block, x):
    rotation, t, f, k1, sigma = block
    c = rotation @ x + t
    z = c[2]
    q = z * z - 4 * k1 * (c[0] ** 2 + c[1] ** 2)
    if q > 0:
        z = z + np.sign(z) * np.sqrt(q)
    return f * 2 * c[:2] / z


def scale_records(cameras, blocks, truth, rng, count, g1, wrong=0.25):
    inv = inverse(truth)
    n = len(cameras)
    rows, good = [], []
    for i in range(count):
        cam_index = int(rng.integers(n))
        camera = cameras[cam_index]
        seen = scene_point(camera, rng)  # ray frame
        ok = rng.uniform() >= wrong
        if i < g1:
            block_index = cam_index
            origin, x_seen, point = camera[1], seen, transform(inv, seen)
        else:
            block_index = n + cam_index
            origin, x_seen, point = transform(inv, camera[1]), transform(inv, seen), seen
        direction = noisy_direction(x_seen - origin, rng, 0.05)
        image = project_block(blocks[block_index], x_seen) + rng.normal(0, 0.5 / SIDE, 2)
        if not ok:
            direction = blocks[block_index][0].T @ np.array([rng.uniform(-0.5, 0.5), rng.uniform(-0.3, 0.3), 1.0])
            image = rng.uniform([-0.5, -1 / 3], [0.5, 1 / 3])
        w = [0.5, 1.0, 2.0][i % 3]
        rows.append(list(origin) + list(direction) + list(point * w) + [w, block_index] + list(image))
        good.append(ok)
    return rows, np.array(good)


def scale_head(r_p, t_p, centre, blocks):
    head = ["rigid %s" % fmt(list(r_p.reshape(-1)) + list(t_p) + list(centre))]
    for rotation, t, f, k1, sigma in blocks:
        head.append("camera %s" % fmt(list(rotation.reshape(-1)) + list(t) + [f, k1, sigma]))
    return head


def check_scale(probe, work, cameras):
    for name, share in (("group one", 1.0), ("group two", 0.0), ("half", 0.5)):
        for at_infinity in (False, True):
            rng = np.random.default_rng(300 + int(share * 10) + (5 if at_infinity else 0))
            r_p, t_p, centre, truth = scale_setup(cameras, rng)
            blocks = scale_cameras(cameras, truth)
            count = 300
            g1 = int(count * share)
            rows, good = scale_records(cameras, blocks, truth, rng, count, g1)
            if at_infinity:
                rows[1][9] = 0.0
                good[1] = False
            path = os.path.join(work, "scale-%s-%d.txt" % (name.replace(" ", "-"), at_infinity))
            write_rays(path, g1, 0, 0, rows, scale_head(r_p, t_p, centre, blocks))
            code, out = run(probe, ["ray-align", "scale", "--seed", "1"], path)
            label = "ray-align scale %s%s" % (name, " with W = 0" if at_infinity else "")
            check(code == 0 and status_of(out) == "0", "%s: status %s" % (label, status_of(out)))
            if status_of(out) != "0":
                continue
            cost = float(out["cost"][0])
            check(np.isfinite(cost) and cost < 1e10, "%s: cost %r" % (label, cost))
            rot, t, s = parse_transform(out)
            check(np.array_equal(rot, r_p), "%s: rotation changed" % label)
            check(abs(s - truth[2]) < 0.005 * truth[2], "%s: scale %r, true %r" % (label, s, truth[2]))
            check(int(out["inliers"][0]) >= 0.9 * good.sum(), "%s: %s inliers of %d" %
                  (label, out["inliers"][0], good.sum()))
    rng = np.random.default_rng(11)
    r_p, t_p, centre, truth = scale_setup(cameras, rng)
    blocks = scale_cameras(cameras, truth)
    rows, _ = scale_records(cameras, blocks, truth, rng, 1, 1)
    path = os.path.join(work, "scale-one.txt")
    write_rays(path, 1, 0, 0, rows, scale_head(r_p, t_p, centre, blocks))
    code, out = run(probe, ["ray-align", "scale", "--seed", "1"], path)
    check(status_of(out) == "1" and float(out["transform"][12]) == -1.0,
          "ray-align scale one record: %s" % out)
    # A camera index beyond the camera lines is refused.
    rows[0][10] = len(blocks)
    path = os.path.join(work, "scale-bad.txt")
    write_rays(path, 1, 0, 0, rows, scale_head(r_p, t_p, centre, blocks))
    code, out = run(probe, ["ray-align", "scale", "--seed", "1"], path)
    check(code != 0 and code < 128 and "status" not in out, "ray-align scale bad camera: exit %d" % code)


def main():
    probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    folder = os.path.join(data, "fountain-P11", "gt_dense_cameras")
    if not os.path.isdir(folder):
        print("fountain-P11 cameras not found; skipped")
        return 0
    os.makedirs(work, exist_ok=True)
    cameras = [load_camera(os.path.join(folder, n)) for n in sorted(os.listdir(folder)) if n.endswith(".camera")]
    check_pose(probe, work, cameras)
    check_rays(probe, work, cameras)
    check_scale(probe, work, cameras)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
