#!/usr/bin/env python3
"""Outside check of `vmprobe ba-run`.

Problems are built from the fountain-P11 ground-truth cameras (rotations
made orthonormal, model 0x200, K normalised by the larger image side and
residual scale L = that side, so costs are in px^2): camera 0 fixed, camera
1 keeping its centre, about 700 points each seen by 2 to 6 consecutive
cameras; cameras start 1-2 mrad and 2-20 mm off, points 1 cm off. The
reprojection model and a Gauss-Newton adjustment with the points eliminated
are written out again here from their definitions:

- noiseless: RMS reprojection error below 1e-3 px, centres within 1e-5 m;
- 0.5 px noise: the cost of OUT equals numpy's own Gauss-Newton minimum
  (started from OUT) within 1e-5 relative, centres within 5e-5 m of that
  optimum and within 1 cm of the truth;
- 5 % gross outliers (20-40 px) under metric 3 (T = 2 px): centres within
  2 cm, and an inlier RMS of at most 0.6 px once every point with two or
  more inlier observations is re-fitted to them with the returned cameras;
- damaged files (truncated, byte-flipped, count-inflated, an unknown code, a
  camera index out of range): exit 2 with "error: line", no crash, no hang.
Usage: probe_ba_run_check.py VMPROBE WORK_DIR DATA_DIR [SANITIZER]
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from probe_ba_check_support import Checks, address_limit, byte_flips, check_damaged  # noqa: E402

SIDE = 3072.0
WIDTH, HEIGHT = 3072, 2048


def load_cameras(data):
    folder = os.path.join(data, "fountain-P11", "gt_dense_cameras")
    cams = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name)) as f:
            v = [float(t) for t in f.read().split()]
        k = np.array(v[0:9]).reshape(3, 3)
        r = np.array(v[12:21]).reshape(3, 3)  # camera axes as columns
        u, _, vt = np.linalg.svd(r)
        r = u @ vt
        c = np.array(v[21:24])
        rot = r.T  # world to camera
        cams.append({"R": rot, "t": -rot @ c, "K": k})
    return cams


def fountain_cameras(data):
    """The fountain-P11 ground-truth cameras, or None (said on stdout) where
    the shared data is absent."""
    if not os.path.isdir(os.path.join(data, "fountain-P11", "gt_dense_cameras")):
        print("fountain-P11 cameras absent: skipped")
        return None
    return load_cameras(data)


def intrinsics(k):
    f = k[0, 0] / SIDE
    return [f, k[0, 2] / SIDE, k[1, 2] / SIDE, k[1, 1] / k[0, 0], k[0, 1] / SIDE, 0, 0, 0, 0, 0, 0]


def project(cam, x):
    """Normalised image point of Euclidean points x (n x 3) in a 0x200 camera."""
    f, cx, cy, a, s = cam["k"][:5]
    q = x @ cam["R"].T + cam["t"]
    return np.stack([(f * q[:, 0] + s * q[:, 1] + cx * q[:, 2]) / q[:, 2],
                     (f * a * q[:, 1] + cy * q[:, 2]) / q[:, 2]], axis=1), q


def observation_terms(cam, x, u, v):
    """Normalised residual of the observation (u, v) of the Euclidean point x
    in a 0x200 camera, with its derivatives by the camera-frame point q and
    by x."""
    f, cx, cy, a, sk = cam["k"][:5]
    q = cam["R"] @ x + cam["t"]
    uv = np.array([(f * q[0] + sk * q[1] + cx * q[2]) / q[2], (f * a * q[1] + cy * q[2]) / q[2]])
    jq = np.array([[f / q[2], sk / q[2], (cx - uv[0]) / q[2]], [0.0, f * a / q[2], (cy - uv[1]) / q[2]]])
    return uv - np.array([u, v], dtype=float), jq, q


def small_rotation(w):
    th = np.linalg.norm(w)
    if th == 0:
        return np.eye(3)
    k = w / th
    kx = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + np.sin(th) * kx + (1 - np.cos(th)) * kx @ kx


def centre(cam):
    return -cam["R"].T @ cam["t"]


def make_problem(truth, rng, noise=0.0, outliers=0.0, count=700):
    n = len(truth)
    cams = [{"R": c["R"], "t": c["t"], "k": intrinsics(c["K"])} for c in truth]
    points, tracks, inlier = [], [], []
    while len(points) < count:
        length = int(rng.integers(2, 7))
        first = int(rng.integers(0, n - length + 1))
        chosen = list(range(first, first + length))
        base = cams[chosen[0]]
        px = rng.uniform([300, 200], [WIDTH - 300, HEIGHT - 200])
        ray = np.linalg.solve(truth[chosen[0]]["K"], np.array([px[0], px[1], 1.0]))
        depth = rng.uniform(6.0, 11.0)
        x = base["R"].T @ (ray * depth - base["t"])
        obs = []
        ok = True
        for c in chosen:
            uv, q = project(cams[c], x[None, :])
            pix = uv[0] * SIDE
            if q[0, 2] <= 0.5 or not (0 <= pix[0] <= WIDTH and 0 <= pix[1] <= HEIGHT):
                ok = False
                break
            obs.append((c, uv[0].copy()))
        if not ok:
            continue
        flags = []
        for _, uv in obs:
            uv += rng.normal(0.0, noise, 2) / SIDE
            bad = rng.uniform() < outliers
            if bad:
                angle = rng.uniform(0, 2 * np.pi)
                uv += rng.uniform(20.0, 40.0) * np.array([np.cos(angle), np.sin(angle)]) / SIDE
            flags.append(not bad)
        points.append(x)
        tracks.append([(c, np.float32(uv[0]), np.float32(uv[1])) for c, uv in obs])
        inlier.append(flags)
    start = []
    for i, c in enumerate(cams):
        s = {"R": c["R"].copy(), "t": c["t"].copy(), "k": c["k"]}
        if i >= 1:
            axis = rng.normal(size=3)
            axis /= np.linalg.norm(axis)
            s["R"] = small_rotation(axis * rng.uniform(1e-3, 2e-3)) @ s["R"]
            cen = centre(c)
            if i >= 2:
                d = rng.normal(size=3)
                cen = cen + d / np.linalg.norm(d) * rng.uniform(0.002, 0.02)
            s["t"] = -s["R"] @ cen
        start.append(s)
    start_points = [p + rng.normal(size=3) * (0.01 / np.sqrt(3)) for p in points]
    return {"truth": cams, "cams": start, "points": np.array(points), "start_points": np.array(start_points),
            "tracks": tracks, "inlier": inlier}


def flags_of(i):
    return 0x13F if i == 0 else (0x2 if i == 1 else 0x0)


def write_problem(path, prob, metric=0, threshold=2.0):
    lines = ["vmba 1", "cameras %d" % len(prob["cams"])]
    for i, c in enumerate(prob["cams"]):
        vals = [SIDE] + list(c["R"].reshape(-1)) + list(c["t"]) + list(c["k"])
        lines.append("camera 0x200 0x%X " % flags_of(i) + " ".join("%.17g" % v for v in vals))
    lines.append("metric %d %.17g" % (metric, threshold))
    lines.append("points %d" % len(prob["tracks"]))
    for x, track in zip(prob["start_points"], prob["tracks"]):
        lines.append("point 0 %.17g %.17g %.17g 1 %d" % (x[0], x[1], x[2], len(track)))
        for c, u, v in track:
            lines.append("obs %d %.9g %.9g" % (c, u, v))
    lines.append("end")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def read_result(path, prob):
    with open(path) as f:
        rows = [ln.split() for ln in f.read().splitlines()]
    cams, pts = [], []
    for r in rows:
        if r[0] == "camera":
            v = [float(t) for t in r[3:]]
            cams.append({"R": np.array(v[1:10]).reshape(3, 3), "t": np.array(v[10:13]), "k": v[13:24]})
        elif r[0] == "point":
            v = [float(t) for t in r[2:6]]
            assert abs(np.linalg.norm(v) - 1.0) < 1e-9 and v[3] > 0, "points are left unit length with w >= 0"
            pts.append(np.array(v[:3]) / v[3])
    return cams, np.array(pts)


def residuals(cams, pts, prob, only=None):
    res = []
    for i, (x, track) in enumerate(zip(pts, prob["tracks"])):
        for j, (c, u, v) in enumerate(track):
            if only is not None and not only[i][j]:
                continue
            uv, _ = project(cams[c], x[None, :])
            res.append((uv[0] - np.array([u, v], dtype=float)) * SIDE)
    return np.array(res)


def cost(cams, pts, prob):
    r = residuals(cams, pts, prob)
    return float(np.sum(r * r))


def cross(v):
    return np.array([[0, -v[2], v[1]], [v[2], 0, -v[0]], [-v[1], v[0], 0]])


def gauss_newton(cams, pts, prob, iterations=12):
    """Least squares with the points eliminated; camera 0 fixed, camera 1
    turning about its centre, the others free (rotation on the left)."""
    n = len(cams)
    cams = [{"R": c["R"].copy(), "t": c["t"].copy(), "k": c["k"]} for c in cams]
    pts = pts.copy()
    offsets, sizes = {}, {}
    total = 0
    for i in range(1, n):
        offsets[i] = total
        sizes[i] = 3 if i == 1 else 6
        total += sizes[i]
    for _ in range(iterations):
        s = np.zeros((total, total))
        b = np.zeros(total)
        elim = []
        for i, (x, track) in enumerate(zip(pts, prob["tracks"])):
            v = np.zeros((3, 3))
            g = np.zeros(3)
            blocks = {}
            for c, u, w in track:
                cam = cams[c]
                r, jq, q = observation_terms(cam, x, u, w)
                r, jq = r * SIDE, SIDE * jq
                jp = jq @ cam["R"]
                v += jp.T @ jp
                g += jp.T @ r
                if c == 0:
                    continue
                if c == 1:
                    jc = jq @ (-cross(q))
                else:
                    jc = np.hstack([jq @ (-cross(cam["R"] @ x)), jq])
                o, k = offsets[c], sizes[c]
                s[o:o + k, o:o + k] += jc.T @ jc
                b[o:o + k] += jc.T @ r
                blocks[c] = blocks.get(c, np.zeros((k, 3))) + jc.T @ jp
            vi = np.linalg.inv(v)
            for c1, w1 in blocks.items():
                o1, k1 = offsets[c1], sizes[c1]
                b[o1:o1 + k1] -= w1 @ vi @ g
                for c2, w2 in blocks.items():
                    o2, k2 = offsets[c2], sizes[c2]
                    s[o1:o1 + k1, o2:o2 + k2] -= w1 @ vi @ w2.T
            elim.append((vi, g, blocks))
        dc = np.linalg.solve(s, -b)
        for i, (vi, g, blocks) in enumerate(elim):
            rhs = g.copy()
            for c, w in blocks.items():
                rhs += w.T @ dc[offsets[c]:offsets[c] + sizes[c]]
            pts[i] = pts[i] - vi @ rhs
        for c in range(1, n):
            d = dc[offsets[c]:offsets[c] + sizes[c]]
            dr = small_rotation(d[:3])
            cams[c]["R"] = dr @ cams[c]["R"]
            cams[c]["t"] = dr @ cams[c]["t"] + (d[3:] if c > 1 else 0.0)
        if np.max(np.abs(dc)) < 1e-12:
            break
    return cams, pts


def run(vmprobe, problem, out, *extra):
    return subprocess.run([vmprobe, "ba-run", problem, out, "--threads", "2", *extra],
                          capture_output=True, text=True, timeout=600)


def centre_errors(a, b):
    return np.array([np.linalg.norm(centre(x) - centre(y)) for x, y in zip(a, b)])


def main():
    vmprobe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    sanitizer = sys.argv[4] if len(sys.argv) > 4 else ""
    os.makedirs(work, exist_ok=True)
    truth = fountain_cameras(data)
    if truth is None:
        return 0
    rng = np.random.default_rng(30)
    check = Checks()

    # Noiseless.
    prob = make_problem(truth, rng)
    write_problem(os.path.join(work, "clean.txt"), prob)
    r = run(vmprobe, os.path.join(work, "clean.txt"), os.path.join(work, "clean-out.txt"))
    check(r.returncode == 0 and r.stdout.startswith("stop "), "noiseless run: " + r.stdout.strip() + r.stderr)
    if r.returncode == 0:
        cams, pts = read_result(os.path.join(work, "clean-out.txt"), prob)
        rms = float(np.sqrt(np.mean(np.sum(residuals(cams, pts, prob) ** 2, axis=1))))
        err = centre_errors(cams, prob["truth"]).max()
        check(rms < 1e-3, "noiseless RMS %.3g px" % rms)
        check(err < 1e-5, "noiseless centres within %.3g m" % err)
        printed = float(r.stdout.split()[-1])
        check(abs(printed - cost(cams, pts, prob)) <= 1e-6 * max(1.0, printed) + 1e-9,
              "final cost is the returned state's cost")

    # 0.5 px noise: against numpy's own minimum.
    prob = make_problem(truth, rng, noise=0.5)
    write_problem(os.path.join(work, "noisy.txt"), prob)
    r = run(vmprobe, os.path.join(work, "noisy.txt"), os.path.join(work, "noisy-out.txt"))
    check(r.returncode == 0, "noisy run: " + r.stdout.strip() + r.stderr)
    if r.returncode == 0:
        cams, pts = read_result(os.path.join(work, "noisy-out.txt"), prob)
        best_cams, best_pts = gauss_newton(cams, pts, prob)
        c_out, c_best = cost(cams, pts, prob), cost(best_cams, best_pts, prob)
        check(c_out <= c_best * (1 + 1e-5), "noisy cost %.10g against minimum %.10g" % (c_out, c_best))
        err = centre_errors(cams, best_cams).max()
        check(err < 5e-5, "noisy centres within %.3g m of the minimum" % err)
        err = centre_errors(cams, prob["truth"]).max()
        check(err < 0.01, "noisy centres within %.3g m of the truth" % err)

    # Gross outliers under Cauchy.
    prob = make_problem(truth, rng, noise=0.5, outliers=0.05)
    write_problem(os.path.join(work, "outliers.txt"), prob, metric=3, threshold=2.0)
    r = run(vmprobe, os.path.join(work, "outliers.txt"), os.path.join(work, "outliers-out.txt"))
    check(r.returncode == 0, "outlier run: " + r.stdout.strip() + r.stderr)
    if r.returncode == 0:
        cams, pts = read_result(os.path.join(work, "outliers-out.txt"), prob)
        err = centre_errors(cams, prob["truth"]).max()
        check(err < 0.02, "outlier centres within %.3g m of the truth" % err)
        refit = pts.copy()
        keep = []
        for i, track in enumerate(prob["tracks"]):
            good = [t for t, ok in zip(track, prob["inlier"][i]) if ok]
            keep.append([ok and sum(prob["inlier"][i]) >= 2 for ok in prob["inlier"][i]])
            if len(good) < 2:
                continue
            x = refit[i]
            for _ in range(10):
                v, g = np.zeros((3, 3)), np.zeros(3)
                for c, u, w in good:
                    r, jq, _ = observation_terms(cams[c], x, u, w)
                    jp = jq @ cams[c]["R"]
                    v += jp.T @ jp
                    g += jp.T @ r
                x = x - np.linalg.solve(v, g)
            refit[i] = x
        res = residuals(cams, refit, prob, only=keep)
        rms = float(np.sqrt(np.mean(np.sum(res ** 2, axis=1))))
        check(rms <= 0.6, "inlier RMS after re-fitting %.3g px" % rms)

    # Damaged files.
    with open(os.path.join(work, "clean.txt"), "rb") as f:
        good = f.read()
    damaged = []
    for cut in (0, 5, 20, 200, len(good) // 3, len(good) // 2, len(good) - 5):
        damaged.append(("truncated at %d" % cut, good[:cut]))
    text = good.decode()
    damaged.append(("inflated cameras", text.replace("cameras 11", "cameras 99999999", 1).encode()))
    damaged.append(("inflated points", text.replace("points 700", "points 4294967295", 1).encode()))
    first_point = text.index("\npoint 0 ")
    line_end = text.index("\n", first_point + 1)
    head, tail = text[:line_end], text[line_end:]
    head = head[:head.rindex(" ")] + " 99999"
    damaged.append(("inflated track", (head + tail).encode()))
    damaged.append(("unknown code", text.replace("camera 0x200", "camera 0x999", 1).encode()))
    obs = text.index("\nobs ")
    bad_obs = text[:obs] + "\nobs 11" + text[text.index(" ", obs + 5):]
    damaged.append(("camera index out of range", bad_obs.encode()))
    damaged += byte_flips(good, 7)
    path = os.path.join(work, "damaged.txt")
    check_damaged(check, path, damaged,
                  [vmprobe, "ba-run", path, os.path.join(work, "damaged-out.txt"), "--iterations", "3"],
                  address_limit(sanitizer))
    return check.result()


if __name__ == "__main__":
    sys.exit(main())
