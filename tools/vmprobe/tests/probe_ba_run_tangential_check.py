#!/usr/bin/env python3
"""Outside check of `vmprobe ba-run` with self-calibration of Brown lenses
with tangential terms: model 0x104 (focal length, principal point, k1 to k3,
p1, p2) and model 0x405 (the full intrinsic matrix with skew and aspect
held by flags 0x30, k1 to k4, p1, p2).

Twelve cameras on an arc round a 5 x 3.6 x 5 box of 1,200 random points,
3000 x 2000 pixel images (residual scale 3000, so costs are in px^2), one
true lens per run, every observation the exact projection stored as a
float, metric 0. Camera 0's pose (flags 0x3) and camera 1's centre (flags
0x2) are held at the truth; camera 1 starts turned by 0.5 degrees, the
others turned by 0.5 degrees and moved by 0.05; every camera starts with
its own lens blocks: the focal length 3 % off, the principal point at the
image centre and no distortion (skew and aspect of 0x405 at their held true
values); points start 0.02 off. With its own lens formula this script
requires for each run:

- a zero exit and a complete OUT;
- every camera's lens within 0.05 px of the true lens over the image and
  its focal length within 1e-4 relative;
- camera centres within 1e-3 RMS of the truth and a reprojection RMS below
  0.02 px;
and for the 0x405 file cut at three quarters and one with an unknown model
code: exit 2 with "error: line", no crash, no hang.
Usage: probe_ba_run_tangential_check.py VMPROBE WORK_DIR [SANITIZER]
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from probe_ba_check_support import Checks, address_limit, check_damaged  # noqa: E402
from probe_ba_run_brown_check import look_at, read_result  # noqa: E402
from probe_ba_run_check import centre, small_rotation  # noqa: E402

SIDE = 3000.0
WIDTH, HEIGHT = 3000, 2000
CAMERAS = 12
POINTS = 1200
# f, cx, cy, aspect, skew, k1, k2, k3, k4, p1, p2
LENSES = {
    0x104: [1.05, 0.012, -0.008, 1.0, 0.0, -0.15, 0.06, -0.012, 0.0, 0.0012, -0.0008],
    0x405: [1.05, 0.012, -0.008, 1.002, 0.0015, -0.15, 0.06, -0.012, 0.002, 0.0012, -0.0008],
}
HELD = {0x104: 0x0, 0x405: 0x30}


def lens(code, k, x, y):
    """Image point of plane points (x, y) = (X / Z, Y / Z)."""
    f, cx, cy, a, s = k[0], k[1], k[2], k[3], k[4]
    r2 = x * x + y * y
    radial = 1.0 + r2 * (k[5] + r2 * (k[6] + r2 * (k[7] + r2 * (k[8] if code == 0x405 else 0.0))))
    xd = x * radial + k[9] * (r2 + 2 * x * x) + 2 * k[10] * x * y
    yd = y * radial + k[10] * (r2 + 2 * y * y) + 2 * k[9] * x * y
    if code == 0x405:
        return f * xd + s * yd + cx, f * a * yd + cy
    return f * xd + cx, f * yd + cy


def project(code, cam, pts):
    q = pts @ cam["R"].T + cam["t"]
    u, v = lens(code, cam["k"], q[:, 0] / q[:, 2], q[:, 1] / q[:, 2])
    return np.stack([u, v], axis=1), q[:, 2]


def make_problem(code, rng):
    pts = rng.uniform([-2.5, -1.8, -2.5], [2.5, 1.8, 2.5], size=(POINTS, 3))
    truth = []
    for i in range(CAMERAS):
        angle = np.radians(-70.0 + 140.0 * i / (CAMERAS - 1))
        eye = np.array([11.0 * np.sin(angle), 0.8 * np.cos(3 * angle), -11.0 * np.cos(angle)])
        r, t = look_at(eye, np.array([0.0, 0.2 * np.sin(angle), 0.0]))
        truth.append({"R": r, "t": t, "k": list(LENSES[code])})
    tracks = [[] for _ in range(POINTS)]
    for c, cam in enumerate(truth):
        uv, depth = project(code, cam, pts)
        px = uv * SIDE + np.array([WIDTH / 2, HEIGHT / 2])
        seen = (depth > 0.5) & (px[:, 0] >= 0) & (px[:, 0] <= WIDTH) & (px[:, 1] >= 0) & (px[:, 1] <= HEIGHT)
        for p in np.nonzero(seen)[0]:
            tracks[p].append((c, np.float32(uv[p, 0]), np.float32(uv[p, 1])))
    keep = [i for i, t in enumerate(tracks) if len(t) >= 2]
    pts, tracks = pts[keep], [tracks[i] for i in keep]
    start = []
    true_k = LENSES[code]
    for i, cam in enumerate(truth):
        focal = true_k[0] * (0.97 if i % 2 == 0 else 1.03)
        s = {"R": cam["R"].copy(), "t": cam["t"].copy(), "k": [focal, 0, 0, true_k[3], true_k[4], 0, 0, 0, 0, 0, 0]}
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


def flags_of(code, i):
    return HELD[code] | (0x3 if i == 0 else (0x2 if i == 1 else 0x0))


def write_problem(code, path, prob):
    lines = ["vmba 1", "cameras %d" % len(prob["cams"])]
    for i, c in enumerate(prob["cams"]):
        vals = [SIDE] + list(c["R"].reshape(-1)) + list(c["t"]) + list(c["k"])
        lines.append("camera 0x%X 0x%X " % (code, flags_of(code, i)) + " ".join("%.17g" % v for v in vals))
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


def reprojection_rms(code, cams, pts, tracks):
    sq, n = 0.0, 0
    for c, cam in enumerate(cams):
        idx = [(i, u, v) for i, t in enumerate(tracks) for (cc, u, v) in t if cc == c]
        if not idx:
            continue
        rows = np.array([i for i, _, _ in idx])
        meas = np.array([[u, v] for _, u, v in idx], dtype=float)
        uv, _ = project(code, cam, pts[rows])
        sq += float(np.sum(((uv - meas) * SIDE) ** 2))
        n += len(idx)
    return np.sqrt(sq / n)


def lens_error_px(code, k, truth):
    """Largest distance in pixels between the two lenses' images of the same
    plane points, over a grid of rays covering the true image."""
    gx, gy = np.meshgrid(np.linspace(-WIDTH / 2, WIDTH / 2, 31), np.linspace(-HEIGHT / 2, HEIGHT / 2, 21))
    target = np.stack([gx.ravel(), gy.ravel()], axis=1) / SIDE
    # Plane points of the true lens at the grid by Newton's method.
    x = (target[:, 0] - truth[1]) / truth[0]
    y = (target[:, 1] - truth[2]) / truth[0]
    for _ in range(30):
        u, v = lens(code, truth, x, y)
        h = 1e-7
        ux, vx = lens(code, truth, x + h, y)
        uy, vy = lens(code, truth, x, y + h)
        a, b, c, d = (ux - u) / h, (uy - u) / h, (vx - v) / h, (vy - v) / h
        eu, ev = u - target[:, 0], v - target[:, 1]
        det = a * d - b * c
        x, y = x - (d * eu - b * ev) / det, y - (a * ev - c * eu) / det
    u0, v0 = lens(code, truth, x, y)
    u1, v1 = lens(code, k, x, y)
    return float(np.max(np.hypot(u1 - u0, v1 - v0)) * SIDE)


def check_run(check, vmprobe, work, code, seed):
    prob = make_problem(code, np.random.default_rng(seed))
    problem = os.path.join(work, "tangential-%x.txt" % code)
    out = os.path.join(work, "tangential-%x-out.txt" % code)
    text = write_problem(code, problem, prob)
    start_rms = reprojection_rms(code, prob["cams"], prob["start_points"], prob["tracks"])
    print("0x%x: %d points, %d observations, start RMS %.3g px" % (
        code, len(prob["tracks"]), sum(len(t) for t in prob["tracks"]), start_rms))
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run([vmprobe, "ba-run", problem, out, "--threads", "8"], capture_output=True, text=True,
                       timeout=1200)
    check(r.returncode == 0 and r.stdout.startswith("stop "), "0x%x run: exit %d %s%s" % (
        code, r.returncode, r.stdout.strip(), r.stderr.strip()))
    if r.returncode != 0 or not os.path.exists(out):
        return text
    cams, pts, complete = read_result(out)
    check(complete and len(cams) == CAMERAS and len(pts) == len(prob["tracks"]), "0x%x complete OUT" % code)
    if not (complete and len(cams) == CAMERAS):
        return text
    true_k = LENSES[code]
    for i, cam in enumerate(cams):
        k = cam["k"]
        err = lens_error_px(code, k, true_k)
        check(err < 0.05, "0x%x camera %d lens within %.3g px" % (code, i, err))
        rel = abs(k[0] - true_k[0]) / true_k[0]
        check(rel < 1e-4, "0x%x camera %d focal length within %.3g relative" % (code, i, rel))
        if HELD[code] & 0x30:
            check(k[3] == true_k[3] and k[4] == true_k[4], "0x%x camera %d keeps its held aspect and skew" % (code, i))
    err = np.sqrt(np.mean([np.sum((centre(a) - centre(b)) ** 2) for a, b in zip(cams, prob["truth"])]))
    check(err < 1e-3, "0x%x centres within %.3g RMS" % (code, err))
    rms = reprojection_rms(code, cams, pts, prob["tracks"])
    check(rms < 0.02, "0x%x reprojection RMS %.3g px" % (code, rms))
    return text


def main():
    vmprobe, work = sys.argv[1], sys.argv[2]
    sanitizer = sys.argv[3] if len(sys.argv) > 3 else ""
    os.makedirs(work, exist_ok=True)
    check = Checks()
    check_run(check, vmprobe, work, 0x104, 41)
    text = check_run(check, vmprobe, work, 0x405, 42)

    first = text.index("\ncamera 0x405 ")
    damaged = [("cut at three quarters", text[:len(text) * 3 // 4]),
               ("unknown model code", text[:first] + "\ncamera 0x999 " + text[first + len("\ncamera 0x405 "):])]
    path = os.path.join(work, "tangential-damaged.txt")
    check_damaged(check, path, damaged,
                  [vmprobe, "ba-run", path, os.path.join(work, "tangential-damaged-out.txt"), "--threads", "8"],
                  address_limit(sanitizer))
    return check.result()


if __name__ == "__main__":
    sys.exit(main())
