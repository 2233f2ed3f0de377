#!/usr/bin/env python3
"""Outside check of `vmprobe ba-run` with self-calibration of Brown lenses
(model 0x102: focal length, principal point, k1, k2, k3).

Twelve cameras on an arc around a 5 x 3.6 x 5 box of 1,500 random points,
3000 x 2000 pixel images (residual scale 3000, so costs are in px^2), one
true lens f = 1.05, principal point (0.012, -0.008), k1, k2, k3 = -0.15,
0.06, -0.012; every observation the exact projection stored as a float,
metric 0. Camera 0's pose (flags 0x3) and camera 1's centre (flags 0x2)
are held at the truth; camera 1 starts turned by about 0.5 degrees, the
others turned by about 0.5 degrees and moved by about 0.05; every camera
starts with f = 1, principal point 0 and no distortion (each its own lens
blocks); points start within about 0.02 of the truth. With its own Brown
formula this script requires:

- a zero exit and a complete OUT;
- every camera's lens within 0.05 px of the true lens over the image, its
  focal length within 1e-4 relative and its principal point within 0.05 px;
- camera centres within 1e-3 RMS of the truth and a reprojection RMS below
  0.02 px;
- the file cut at three quarters and one with an observation of camera 77:
  exit 2 with "error: line", no crash, no hang.
Usage: probe_ba_run_brown_check.py VMPROBE WORK_DIR [SANITIZER]
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from probe_ba_check_support import Checks, address_limit, check_damaged  # noqa: E402
from probe_ba_run_check import centre, small_rotation  # noqa: E402

SIDE = 3000.0
WIDTH, HEIGHT = 3000, 2000
CAMERAS = 12
POINTS = 1500
TRUE_LENS = [1.05, 0.012, -0.008, 1.0, 0.0, -0.15, 0.06, -0.012, 0.0, 0.0, 0.0]


def brown(k, x, y):
    """Image point of plane points (x, y) = (X / Z, Y / Z)."""
    f, cx, cy = k[0], k[1], k[2]
    r2 = x * x + y * y
    scale = 1.0 + r2 * (k[5] + r2 * (k[6] + r2 * k[7]))
    return f * x * scale + cx, f * y * scale + cy


def project(cam, pts):
    q = pts @ cam["R"].T + cam["t"]
    u, v = brown(cam["k"], q[:, 0] / q[:, 2], q[:, 1] / q[:, 2])
    return np.stack([u, v], axis=1), q[:, 2]


def look_at(eye, target):
    z = target - eye
    z /= np.linalg.norm(z)
    x = np.cross(np.array([0.0, 1.0, 0.0]), z)
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    r = np.stack([x, y, z])
    return r, -r @ eye


def make_problem(rng):
    pts = rng.uniform([-2.5, -1.8, -2.5], [2.5, 1.8, 2.5], size=(POINTS, 3))
    truth = []
    for i in range(CAMERAS):
        angle = np.radians(-70.0 + 140.0 * i / (CAMERAS - 1))
        eye = np.array([11.0 * np.sin(angle), 0.8 * np.cos(3 * angle), -11.0 * np.cos(angle)])
        r, t = look_at(eye, np.array([0.0, 0.2 * np.sin(angle), 0.0]))
        truth.append({"R": r, "t": t, "k": list(TRUE_LENS)})
    tracks = [[] for _ in range(POINTS)]
    for c, cam in enumerate(truth):
        uv, depth = project(cam, pts)
        px = uv * SIDE + np.array([WIDTH / 2, HEIGHT / 2])
        seen = (depth > 0.5) & (px[:, 0] >= 0) & (px[:, 0] <= WIDTH) & (px[:, 1] >= 0) & (px[:, 1] <= HEIGHT)
        for p in np.nonzero(seen)[0]:
            tracks[p].append((c, np.float32(uv[p, 0]), np.float32(uv[p, 1])))
    keep = [i for i, t in enumerate(tracks) if len(t) >= 2]
    pts, tracks = pts[keep], [tracks[i] for i in keep]
    start = []
    for i, cam in enumerate(truth):
        s = {"R": cam["R"].copy(), "t": cam["t"].copy(), "k": [1.0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]}
        if i >= 1:
            axis = rng.normal(size=3)
            axis /= np.linalg.norm(axis)
            s["R"] = small_rotation(axis * np.radians(0.5)) @ cam["R"]
            c = centre(cam)
            if i >= 2:
                d = rng.normal(size=3)
                c = c + d / np.linalg.norm(d) * 0.05
            s["t"] = -s["R"] @ c
        start.append(s)
    start_pts = pts + rng.normal(size=pts.shape) * (0.02 / np.sqrt(3))
    return {"truth": truth, "cams": start, "points": pts, "start_points": start_pts, "tracks": tracks}


def flags_of(i):
    return 0x3 if i == 0 else (0x2 if i == 1 else 0x0)


def write_problem(path, prob):
    lines = ["vmba 1", "cameras %d" % len(prob["cams"])]
    for i, c in enumerate(prob["cams"]):
        vals = [SIDE] + list(c["R"].reshape(-1)) + list(c["t"]) + list(c["k"])
        lines.append("camera 0x102 0x%X " % flags_of(i) + " ".join("%.17g" % v for v in vals))
    lines.append("metric 0 2")
    lines.append("points %d" % len(prob["tracks"]))
    for x, track in zip(prob["start_points"], prob["tracks"]):
        lines.append("point 0 %.17g %.17g %.17g 1 %d" % (x[0], x[1], x[2], len(track)))
        for c, u, v in track:
            lines.append("obs %d %.9g %.9g" % (c, u, v))
    lines.append("end")
    text = "\n".join(lines) + "\n"
    with open(path, "w") as f:
        f.write(text)
    return text


def read_result(path):
    with open(path) as f:
        rows = [ln.split() for ln in f.read().splitlines()]
    cams, pts = [], []
    for r in rows:
        if r[0] == "camera":
            v = [float(t) for t in r[3:]]
            cams.append({"R": np.array(v[1:10]).reshape(3, 3), "t": np.array(v[10:13]), "k": v[13:24]})
        elif r[0] == "point":
            v = np.array([float(t) for t in r[2:6]])
            pts.append(v[:3] / v[3])
    complete = bool(rows) and rows[-1] == ["end"]
    return cams, np.array(pts), complete


def reprojection_rms(cams, pts, tracks):
    sq, n = 0.0, 0
    for c, cam in enumerate(cams):
        idx = [(i, u, v) for i, t in enumerate(tracks) for (cc, u, v) in t if cc == c]
        if not idx:
            continue
        rows = np.array([i for i, _, _ in idx])
        meas = np.array([[u, v] for _, u, v in idx], dtype=float)
        uv, _ = project(cam, pts[rows])
        sq += float(np.sum(((uv - meas) * SIDE) ** 2))
        n += len(idx)
    return np.sqrt(sq / n)


def lens_error_px(k, truth):
    """Largest distance in pixels between the two lenses' images of the same
    plane points, over a grid of rays covering the true image."""
    gx, gy = np.meshgrid(np.linspace(-WIDTH / 2, WIDTH / 2, 31), np.linspace(-HEIGHT / 2, HEIGHT / 2, 21))
    target = np.stack([gx.ravel(), gy.ravel()], axis=1) / SIDE
    # Plane points of the true lens at the grid by Newton's method.
    x = (target[:, 0] - truth[1]) / truth[0]
    y = (target[:, 1] - truth[2]) / truth[0]
    for _ in range(30):
        u, v = brown(truth, x, y)
        h = 1e-7
        ux, vx = brown(truth, x + h, y)
        uy, vy = brown(truth, x, y + h)
        a, b, c, d = (ux - u) / h, (uy - u) / h, (vx - v) / h, (vy - v) / h
        eu, ev = u - target[:, 0], v - target[:, 1]
        det = a * d - b * c
        x, y = x - (d * eu - b * ev) / det, y - (a * ev - c * eu) / det
    u0, v0 = brown(truth, x, y)
    u1, v1 = brown(k, x, y)
    return float(np.max(np.hypot(u1 - u0, v1 - v0)) * SIDE)


def main():
    vmprobe, work = sys.argv[1], sys.argv[2]
    sanitizer = sys.argv[3] if len(sys.argv) > 3 else ""
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(33)
    prob = make_problem(rng)
    check = Checks()

    problem = os.path.join(work, "brown.txt")
    out = os.path.join(work, "brown-out.txt")
    text = write_problem(problem, prob)
    start_rms = reprojection_rms(prob["cams"], prob["start_points"], prob["tracks"])
    print("%d points, %d observations, start RMS %.3g px" % (
        len(prob["tracks"]), sum(len(t) for t in prob["tracks"]), start_rms))
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run([vmprobe, "ba-run", problem, out, "--threads", "8"], capture_output=True, text=True,
                       timeout=1200)
    check(r.returncode == 0 and r.stdout.startswith("stop "), "run: exit %d %s%s" % (
        r.returncode, r.stdout.strip(), r.stderr.strip()))
    if r.returncode == 0 and os.path.exists(out):
        cams, pts, complete = read_result(out)
        check(complete and len(cams) == CAMERAS and len(pts) == len(prob["tracks"]), "complete OUT")
        if complete and len(cams) == CAMERAS:
            for i, (cam, true) in enumerate(zip(cams, prob["truth"])):
                k = cam["k"]
                lens = lens_error_px(k, TRUE_LENS)
                check(lens < 0.05, "camera %d lens within %.3g px" % (i, lens))
                rel = abs(k[0] - TRUE_LENS[0]) / TRUE_LENS[0]
                check(rel < 1e-4, "camera %d focal length within %.3g relative" % (i, rel))
                pp = np.hypot(k[1] - TRUE_LENS[1], k[2] - TRUE_LENS[2]) * SIDE
                check(pp < 0.05, "camera %d principal point within %.3g px" % (i, pp))
            err = np.sqrt(np.mean([np.sum((centre(a) - centre(b)) ** 2) for a, b in zip(cams, prob["truth"])]))
            check(err < 1e-3, "centres within %.3g RMS" % err)
            rms = reprojection_rms(cams, pts, prob["tracks"])
            check(rms < 0.02, "reprojection RMS %.3g px" % rms)

    obs = text.index("\nobs ")
    damaged = [("cut at three quarters", text[:len(text) * 3 // 4]),
               ("observation of camera 77", text[:obs] + "\nobs 77" + text[text.index(" ", obs + 5):])]
    path = os.path.join(work, "brown-damaged.txt")
    check_damaged(check, path, damaged,
                  [vmprobe, "ba-run", path, os.path.join(work, "brown-damaged-out.txt"), "--threads", "8"],
                  address_limit(sanitizer))
    return check.result()


if __name__ == "__main__":
    sys.exit(main())
