#!/usr/bin/env python3
"""Outside check of `vmprobe ba-run` with camera position and orientation
priors.

The fountain-P11 problems of probe_ba_run_check.py (same cameras, points
and start), but every camera free: the frame is held only by position
priors on all eleven cameras (true centres plus 5 cm noise, weight 20 per
metre on each axis) and orientation priors on three (true rotations turned
by 2 mrad, weight 500). The prior costs are written out again here from
their definitions:

  position:    |W (C - P)|^2, C = -R^T t, W = diag(wx, wy, wz);
  orientation: w^2 |e|^2, e the rotation vector of R Q^T;

- metric 0 with 0.5 px noise: the cost of OUT (observations and priors)
  equals numpy's own Gauss-Newton minimum (started from OUT) within 1e-5
  relative, centres within 5e-5 m of that optimum; the prior records are
  copied to OUT unchanged;
- metric 5 (T = 3) for every prior: centres within 5 cm of the truth;
- malformed prior records (camera out of range, metric 7, a missing field, a
  non-finite number, an unknown record): exit 2 with "error: line".
Usage: probe_ba_priors_check.py VMPROBE WORK_DIR DATA_DIR
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_ba_run_check as base  # noqa: E402
from probe_ba_check_support import Checks, check_damaged  # noqa: E402

SIDE = base.SIDE


def rotation_vector(m):
    c = np.clip((np.trace(m) - 1.0) / 2.0, -1.0, 1.0)
    v = np.array([m[2, 1] - m[1, 2], m[0, 2] - m[2, 0], m[1, 0] - m[0, 1]])
    n = np.linalg.norm(v)
    theta = np.arctan2(n / 2.0, c)
    return v * (theta / n) if n > 0 else np.zeros(3)


def make_priors(prob, rng):
    position, orientation = [], []
    for i, cam in enumerate(prob["truth"]):
        p = base.centre(cam) + rng.normal(size=3) * (0.05 / np.sqrt(3))
        position.append((i, p, np.array([20.0, 20.0, 20.0])))
    for i in (0, 5, 10):
        axis = rng.normal(size=3)
        axis /= np.linalg.norm(axis)
        q = base.small_rotation(axis * 0.002) @ prob["truth"][i]["R"]
        orientation.append((i, q, 500.0))
    return position, orientation


def write_problem(path, prob, position, orientation, metric, threshold):
    base.write_problem(path, prob)
    with open(path) as f:
        lines = f.read().splitlines()
    assert lines[-1] == "end"
    lines = [ln.replace("camera 0x200 0x13F ", "camera 0x200 0x0 ").replace("camera 0x200 0x2 ", "camera 0x200 0x0 ")
             for ln in lines[:-1]]
    for i, p, w in position:
        lines.append("position %d %d %.17g " % (i, metric, threshold) + " ".join("%.17g" % v for v in [*p, *w]))
    for i, q, w in orientation:
        lines.append("orientation %d %d %.17g " % (i, metric, threshold) +
                     " ".join("%.17g" % v for v in [*q.reshape(-1), w]))
    lines.append("end")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return lines


def prior_cost(cams, position, orientation):
    total = 0.0
    for i, p, w in position:
        total += float(np.sum((w * (base.centre(cams[i]) - p)) ** 2))
    for i, q, w in orientation:
        total += float(w * w * np.sum(rotation_vector(cams[i]["R"] @ q.T) ** 2))
    return total


def inverse_left_jacobian(e):
    """d log(exp(d) M) / d d at d = 0, M = exp(e)."""
    th = np.linalg.norm(e)
    k = base.cross(e)
    if th < 1e-9:
        return np.eye(3) - 0.5 * k
    return np.eye(3) - 0.5 * k + (1.0 / th ** 2 - (1 + np.cos(th)) / (2 * th * np.sin(th))) * k @ k


def gauss_newton(cams, pts, prob, position, orientation, iterations=15):
    """Least squares with the points eliminated; every camera free (rotation
    on the left, R' = dR R, t' = t + dt, so dq = -[R x] dR + dt and
    dC = -R^T [t] dR - R^T dt)."""
    n = len(cams)
    cams = [{"R": c["R"].copy(), "t": c["t"].copy(), "k": c["k"]} for c in cams]
    pts = pts.copy()
    total = 6 * n
    for _ in range(iterations):
        s = np.zeros((total, total))
        b = np.zeros(total)
        elim = []
        for x, track in zip(pts, prob["tracks"]):
            v = np.zeros((3, 3))
            g = np.zeros(3)
            blocks = {}
            for c, u, w in track:
                cam = cams[c]
                r, jq, _ = base.observation_terms(cam, x, u, w)
                r, jq = r * SIDE, SIDE * jq
                jp = jq @ cam["R"]
                v += jp.T @ jp
                g += jp.T @ r
                jc = np.hstack([jq @ (-base.cross(cam["R"] @ x)), jq])
                o = 6 * c
                s[o:o + 6, o:o + 6] += jc.T @ jc
                b[o:o + 6] += jc.T @ r
                blocks[c] = blocks.get(c, np.zeros((6, 3))) + jc.T @ jp
            vi = np.linalg.inv(v)
            for c1, w1 in blocks.items():
                b[6 * c1:6 * c1 + 6] -= w1 @ vi @ g
                for c2, w2 in blocks.items():
                    s[6 * c1:6 * c1 + 6, 6 * c2:6 * c2 + 6] -= w1 @ vi @ w2.T
            elim.append((vi, g, blocks))
        for i, p, w in position:
            r = w * (base.centre(cams[i]) - p)
            rt = cams[i]["R"].T
            j = np.diag(w) @ np.hstack([-rt @ base.cross(cams[i]["t"]), -rt])
            s[6 * i:6 * i + 6, 6 * i:6 * i + 6] += j.T @ j
            b[6 * i:6 * i + 6] += j.T @ r
        for i, q, w in orientation:
            e = rotation_vector(cams[i]["R"] @ q.T)
            r = w * e
            j = np.hstack([w * inverse_left_jacobian(e), np.zeros((3, 3))])
            s[6 * i:6 * i + 6, 6 * i:6 * i + 6] += j.T @ j
            b[6 * i:6 * i + 6] += j.T @ r
        dc = np.linalg.solve(s, -b)
        for i, (vi, g, blocks) in enumerate(elim):
            rhs = g.copy()
            for c, w in blocks.items():
                rhs += w.T @ dc[6 * c:6 * c + 6]
            pts[i] = pts[i] - vi @ rhs
        for c in range(n):
            d = dc[6 * c:6 * c + 6]
            dr = base.small_rotation(d[:3])
            cams[c]["R"] = dr @ cams[c]["R"]
            cams[c]["t"] = cams[c]["t"] + d[3:]
        if np.max(np.abs(dc)) < 1e-12:
            break
    return cams, pts


def main():
    vmprobe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    truth = base.fountain_cameras(data)
    if truth is None:
        return 0
    rng = np.random.default_rng(31)
    check = Checks()

    # Metric 0 against numpy's own minimum.
    prob = base.make_problem(truth, rng, noise=0.5)
    position, orientation = make_priors(prob, rng)
    problem = os.path.join(work, "priors.txt")
    written = write_problem(problem, prob, position, orientation, 0, 1.0)
    out = os.path.join(work, "priors-out.txt")
    r = base.run(vmprobe, problem, out)
    check(r.returncode == 0, "metric 0 run: " + r.stdout.strip() + r.stderr)
    if r.returncode == 0:
        with open(out) as f:
            copied = [ln for ln in f.read().splitlines() if ln.startswith(("position ", "orientation "))]
        wanted = [ln for ln in written if ln.startswith(("position ", "orientation "))]
        same = len(copied) == len(wanted) and all(
            a.split()[:3] == b.split()[:3] and np.allclose([float(t) for t in a.split()[3:]],
                                                           [float(t) for t in b.split()[3:]], rtol=0, atol=0)
            for a, b in zip(copied, wanted))
        check(same, "prior records copied to OUT")
        cams, pts = base.read_result(out, prob)
        best_cams, best_pts = gauss_newton(cams, pts, prob, position, orientation)
        c_out = base.cost(cams, pts, prob) + prior_cost(cams, position, orientation)
        c_best = base.cost(best_cams, best_pts, prob) + prior_cost(best_cams, position, orientation)
        check(abs(c_out - c_best) <= 1e-5 * c_best, "cost %.10g against minimum %.10g" % (c_out, c_best))
        printed = float(r.stdout.split()[-1])
        check(abs(printed - c_out) <= 1e-6 * c_out, "final cost %.10g is OUT's cost with priors" % printed)
        err = base.centre_errors(cams, best_cams).max()
        check(err < 5e-5, "centres within %.3g m of the minimum" % err)
        err = base.centre_errors(cams, prob["truth"]).max()
        check(err < 0.05, "centres within %.3g m of the truth" % err)

    # Metric 5 (the engine's prior metric) with T = 3.
    prob = base.make_problem(truth, rng, noise=0.5)
    position, orientation = make_priors(prob, rng)
    problem = os.path.join(work, "priors5.txt")
    write_problem(problem, prob, position, orientation, 5, 3.0)
    out = os.path.join(work, "priors5-out.txt")
    r = base.run(vmprobe, problem, out)
    check(r.returncode == 0, "metric 5 run: " + r.stdout.strip() + r.stderr)
    if r.returncode == 0:
        cams, _ = base.read_result(out, prob)
        err = base.centre_errors(cams, prob["truth"]).max()
        check(err < 0.05, "metric 5 centres within %.3g m of the truth" % err)

    # Malformed prior records.
    with open(os.path.join(work, "priors.txt")) as f:
        text = f.read()
    first = text.index("\nposition ") + 1
    line_end = text.index("\n", first)
    fields = text[first:line_end].split()
    orient = text.index("\norientation ") + 1
    orient_end = text.index("\n", orient)
    ofields = text[orient:orient_end].split()

    def with_line(start, end, new):
        return text[:start] + new + text[end:]

    cases = [
        ("camera out of range", with_line(first, line_end, " ".join(["position", "11"] + fields[2:]))),
        ("metric 7", with_line(first, line_end, " ".join(fields[:2] + ["7"] + fields[3:]))),
        ("missing weight", with_line(first, line_end, " ".join(fields[:-1]))),
        ("non-finite centre", with_line(first, line_end, " ".join(fields[:4] + ["nan"] + fields[5:]))),
        ("infinite weight", with_line(orient, orient_end, " ".join(ofields[:-1] + ["inf"]))),
        ("missing rotation value", with_line(orient, orient_end, " ".join(ofields[:5] + ofields[6:]))),
        ("unknown record", with_line(first, line_end, " ".join(["heading"] + fields[1:]))),
        ("no end", text[:text.rindex("end")]),
    ]
    path = os.path.join(work, "damaged-priors.txt")
    check_damaged(check, path, cases,
                  [vmprobe, "ba-run", path, os.path.join(work, "damaged-out.txt"), "--iterations", "2"])
    return check.result()


if __name__ == "__main__":
    sys.exit(main())
