#!/usr/bin/env python3
"""Outside check of the depth models 0x02000300 (a free scan face) and
0x03000300 (a face mounted on its scan) through `vmprobe ba-kernel` (the
`depth D WD I` suffix) and `vmprobe ba-run` (measured depths), and of every
one of the 38 camera-model codes adjusting end to end.

The depth model, as this script computes it: x_c = R (X, Y, Z) + W t,
q = 1 / z_c (1 at z_c = 0), residual rows (f x_c q - x_o, f y_c q - y_o,
a (f z_c / (W d) - f)); the depth row exists only when the index is inside
the table, W^2 > 1e-15 and d is positive and finite (else a = 0); metrics
1 to 4 reweight the three rows together, 0, 5 and 6 scale them by w, phi w
and phi w kappa.

Kernels: 112 random cases of both codes, every metric, 0x03000300 on
chains of none to three nodes, indices inside and outside the table, points
at infinity (with an index outside: a step in W would cross the guard).
Column counts equal the listed poses; residual, plain error and costs
follow the formulas within 1e-9; blocks, gradients, cross rows and the
exported 3 x 4 Jacobian agree within 1e-6 (relative to the column norms)
with Richardson-extrapolated central differences of the probe's own
exported residual over the camera's pose, every node's pose and the four
point coordinates; the camera-only group equals the camera half.

Guards: an index outside, W = 0, d = 0, d < 0 and a depth weight of 0
each give a zero, finite depth row (residual and exported row) and the
plain error of the two image rows; a zero camera depth takes the factor 1.

Scenes through ba-run (exact float observations, residual scale 1000):
eight free depth cameras, camera 0 held, depths on a third of the
observations, the start scaled 10 % too large: centres and rotations
within 1e-5, reprojection RMS below 1e-3 px. Three scan stations (0x300
roots), each with four held 90 degree faces (0x03000300, focal 0.5), a
depth on every observation, station 0 held: the stations within 1e-5.
Every code: six free cameras (the 18 free codes and 0x02000300) or two rig
sensors on four roots (the 18 rig codes and 0x03000300), the focal length
free where the model has one, depths for the depth codes, starts 0.3
degrees, 0.03 and 1 % off: exit 0, every pose within 1e-5, RMS below 1e-3
px. Damaged files exit 2; byte-flipped files never crash or hang.
Usage: probe_ba_depth_check.py VMPROBE WORK_DIR [SANITIZER]
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_ba_kernel_check as kc  # noqa: E402
import probe_ba_rig_check as rc  # noqa: E402
from probe_ba_check_support import Checks, address_limit, byte_flips, check_damaged  # noqa: E402

F32 = np.float32
FREE_CODES = [0x000, 0x300, 0x001, 0x301, 0x200, 0x201, 0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x400, 0x401,
              0x402, 0x403, 0x404, 0x405]


# ---------------------------------------------------------------- the model

def depth_term(c, q, W):
    """(d, a) of the case: the measured depth and its weight, or (1, 0)."""
    if c["I"] != 0 or not W * W > 1e-15:
        return 1.0, 0.0
    d = float(F32(c["D"]))
    if not (d > 0.0 and np.isfinite(d)):
        return 1.0, 0.0
    return d, c["WD"]


def unweighted(c):
    R, t = rc.composed(c)
    X = c["X"]
    q = R @ X[:3] + X[3] * t
    f = c["k"][0]
    iz = 1.0 / q[2] if q[2] != 0 else 1.0
    d, a = depth_term(c, q, X[3])
    ed = ((f / d) * q[2] / X[3] - f) * a if a != 0.0 else 0.0
    return np.array([f * q[0] * iz - float(c["obs"][0]), f * q[1] * iz - float(c["obs"][1]), ed])


def reweighted(m, e, w, M, tau, sigma):
    """The three-row metric step of metric M on the unweighted residual."""
    p = [float(F32(v)) for v in M]
    if m == 0:
        return w * e
    if m == 1:
        n = np.linalg.norm(e)
        return np.zeros(3) if n == 0 else np.sqrt(w / n) * e
    ew = w * e
    s = ew @ ew
    if m == 2:
        return ew if s <= p[0] else np.sqrt((2 * p[3] * np.sqrt(s) - p[0]) / s) * ew
    if m == 3:
        return ew if s < 0.001 else np.sqrt(np.log(1 + p[3] * s) * p[2] / s) * ew
    if m == 4:
        return ew / np.sqrt(p[2] * s + 1)
    g = float(F32(tau)) * w
    if m == 6:
        g *= float(F32(sigma))
    return g * e


# ---------------------------------------------------------------- kernels

def depth_line(c):
    return rc.chain_line(c) + " depth %r %r %d" % (float(c["D"]), float(c["WD"]), c["I"])


def parse(out):
    """The groups of one ba-kernel line, the export with three rows."""
    tok = out.split()
    pos = {t[:-1]: i for i, t in enumerate(tok) if t.endswith(":")}
    n = int(tok[pos["n"] + 1])

    def vals(a, b):
        return np.array([float(x) for x in tok[pos[a] + 1:pos[b] if b else len(tok)]])

    r = {"n": n, "cost": float(tok[pos["cost"] + 1])}
    co = vals("cost-out", "point")
    r["costout"], r["plain"] = co[0], co[1]
    p = vals("point", "camera-point")
    r["pcost"], r["pblock"], r["pgrad"] = p[0], p[1:7], p[7:10]
    cp = vals("camera-point", "camera")
    m = n * (n + 1) // 2
    r["cpcost"], r["cblock"], r["cgrad"] = cp[0], cp[1:1 + m], cp[1 + m:1 + m + n]
    o = 1 + m + n
    r["cppblock"], r["cppgrad"] = cp[o:o + 6], cp[o + 6:o + 9]
    r["rows"] = cp[o + 9:o + 9 + 3 * n].reshape(n, 3) if n else np.zeros((0, 3))
    cam = vals("camera", "export")
    r["ccost"], r["c2block"], r["c2grad"] = cam[0], cam[1:1 + m], cam[1 + m:1 + m + n]
    e = vals("export", None)
    r["k"] = int(e[0])
    r["res"], r["jac"] = e[1:4], e[4:16].reshape(3, 4) if len(e) == 16 else np.zeros((3, 4))
    return r


def exported(line):
    tok = line.split()
    e = tok.index("export:")
    return np.array([float(tok[e + 2]), float(tok[e + 3]), float(tok[e + 4])])


def make_case(rng, i):
    rig = i % 2 == 1
    metric = (i // 2) % 7
    depth = (i // 2) % 4 if rig else 0
    R = kc.rodrigues(rng.normal(size=3) * 0.3)
    t = rng.normal(size=3) * 0.5
    f = rng.uniform(0.8, 1.5)
    k = np.zeros(11)
    k[0], k[3] = f, 1.0
    qc = np.array([rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(3, 6)])
    at_infinity = rng.random() < 0.12
    W = 0.0 if at_infinity else rng.uniform(0.5, 1.5)
    X = np.array([*(R.T @ (qc - t)) * W, W]) if W else np.array([*(R.T @ (qc / np.linalg.norm(qc))), 0.0])
    q = R @ X[:3] + X[3] * t
    uv = f * q[:2] / q[2]
    obs = (uv + rng.normal(size=2) * 0.01).astype(F32)
    inside = not at_infinity and rng.random() < 0.7
    c = {"model": 0x300, "metric": metric, "form": int(rng.integers(0, 4)),
         "flags": int(rng.integers(0, 4)) if rng.random() < 0.3 else 0, "scale": rng.uniform(20, 200), "R": R,
         "t": t, "k": k, "obs": obs, "X": X, "M": np.zeros(4), "tau": rng.uniform(0.3, 1.0),
         "sigma": rng.uniform(0.3, 2.0), "D": F32(qc[2] * (1 + rng.normal() * 0.02)),
         "WD": rng.uniform(0.5, 2.0), "I": 0 if inside else int(rng.choice([1, 7, 4294967295]))}
    e = unweighted(dict(c, chain=[]))
    rn = np.linalg.norm(e) * c["scale"]
    if metric == 2:
        c["M"][3] = rn * (0.4 if rng.random() < 0.5 else 2.5)
        c["M"][0] = float(F32(c["M"][3]) * F32(c["M"][3]))
    elif metric == 3:
        c["M"][2], c["M"][3] = 4.0, 0.25
    elif metric == 4:
        c["M"][2] = 1.0 / 9.0
    elif metric >= 5:
        c["M"][0] = rn * rn * (0.3 if rng.random() < 0.5 else 3.0)
    if rig:
        c = rc.with_chain(rng, c, depth)
        c["model"] = 0x03000300
    else:
        c["chain"] = []
        c["model"] = 0x02000300
    return c


def check_kernels(vmprobe, check):
    rng = np.random.default_rng(20261220)
    cases = [make_case(rng, i) for i in range(112)]
    code, out, err = rc.run_lines(vmprobe, [depth_line(c) for c in cases])
    check(code == 0 and len(out) == len(cases), "ba-kernel runs %d depth cases (%d %s)" % (
        len(cases), code, err.strip()[:80]))
    if code != 0:
        return
    results = [parse(o) for o in out]
    H = 1e-5
    plan = [(i, n, h) for i, c in enumerate(cases) for n in rc.columns(c) + ["p0", "p1", "p2", "p3"]
            for h in (H, -H, H / 2, -H / 2)]
    code, pout, err = rc.run_lines(vmprobe, [depth_line(rc.moved(cases[i], n, h)) for i, n, h in plan])
    check(code == 0 and len(pout) == len(plan), "ba-kernel runs %d moved depth cases" % len(plan))
    if code != 0:
        return
    res = {key: exported(o) for key, o in zip(plan, pout)}

    def d(i, name):
        a = (res[(i, name, H)] - res[(i, name, -H)]) / (2 * H)
        b = (res[(i, name, H / 2)] - res[(i, name, -H / 2)]) / H
        return (4 * b - a) / 3

    bad = []
    for i, (c, r) in enumerate(zip(cases, results)):
        cols = rc.columns(c)
        n = len(cols)
        what = "case %d code 0x%x metric %d nodes %d index %d W %g" % (i, c["model"], c["metric"], len(c["chain"]),
                                                                       c["I"], c["X"][3])
        if r["n"] != n or r["k"] != 3:
            bad.append(what + ": %d columns (listed %d), export %d" % (r["n"], n, r["k"]))
            continue
        e = unweighted(c)
        s = (e @ e) * c["scale"] ** 2
        cost = kc.metric_cost(c["metric"], s, c["M"], c["tau"], c["sigma"])
        rho = reweighted(c["metric"], e, c["scale"], c["M"], c["tau"], c["sigma"])
        if not np.isclose(r["plain"], s, rtol=1e-9, atol=1e-12) or not np.isclose(
                r["cost"], cost, rtol=1e-9, atol=1e-12) or r["costout"] != r["cost"]:
            bad.append(what + ": cost %r %r against %r %r" % (r["plain"], r["cost"], s, cost))
        if not np.allclose(r["res"], rho, rtol=1e-9, atol=1e-9 * (1 + np.linalg.norm(rho))):
            bad.append(what + ": residual %r against %r" % (r["res"], rho))
        rho = r["res"]
        for key in ("pcost", "cpcost", "ccost"):
            if not np.isclose(r[key], rho @ rho, rtol=1e-9, atol=1e-300):
                bad.append(what + ": " + key)
        Jc = np.array([d(i, nm) for nm in cols]).T.reshape(3, n)
        Jp = np.array([d(i, "p%d" % k) for k in range(4)]).T
        nc = np.linalg.norm(Jc, axis=0) if n else np.zeros(0)
        npn = np.linalg.norm(Jp, axis=0)
        largest = max(nc.max() if n else 0.0, npn.max())
        nc, npn = np.maximum(nc, 1e-6 * largest), np.maximum(npn, 1e-6 * largest)
        tol = 1e-6
        rn = max(np.linalg.norm(rho), 1e-300)
        if np.any(np.abs(r["jac"] - Jp) > tol * npn[None, :]):
            bad.append(what + ": exported Jacobian")
        free = [k for k in range(4) if k != c["form"]]
        Pf, nf = Jp[:, free], npn[free]
        iu3 = np.triu_indices(3)
        if np.any(np.abs(r["cppblock"] - (Pf.T @ Pf)[iu3]) > (tol * np.outer(nf, nf))[iu3]) or np.any(
                np.abs(r["cppgrad"] + Pf.T @ rho) > tol * nf * rn):
            bad.append(what + ": point block")
        if np.any(np.abs(r["pblock"] - (Pf.T @ Pf)[iu3]) > (tol * np.outer(nf, nf))[iu3]):
            bad.append(what + ": point-only block")
        if n:
            iu = np.triu_indices(n)
            if np.any(np.abs(r["cblock"] - (Jc.T @ Jc)[iu]) > (tol * np.outer(nc, nc))[iu]):
                bad.append(what + ": camera block")
            if np.any(np.abs(r["cgrad"] + Jc.T @ rho) > tol * nc * rn):
                bad.append(what + ": camera gradient")
            if np.any(np.abs(r["rows"] - Jc.T @ Pf) > tol * np.outer(nc, nf)):
                bad.append(what + ": cross rows")
            if not (np.array_equal(r["c2block"], r["cblock"]) and np.array_equal(r["c2grad"], r["cgrad"])):
                bad.append(what + ": camera-only group differs")
    for b in bad[:12]:
        print("     " + b)
    chains = [sum(1 for c in cases if c["model"] == 0x03000300 and len(c["chain"]) == k) for k in range(4)]
    inside = sum(1 for c in cases if c["I"] == 0)
    infinite = sum(1 for c in cases if c["X"][3] == 0)
    check(not bad, "kernels: %d cases (rig chains of 0..3 nodes: %s; %d indices inside, %d at infinity), %d "
                   "differences" % (len(cases), chains, inside, infinite, len(plan)))


def check_guards(vmprobe, check):
    base = {"model": 0x02000300, "metric": 0, "form": 3, "flags": 0, "scale": 100.0, "R": np.eye(3),
            "t": np.array([0.05, -0.02, 0.0]), "k": np.array([1.1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0.0]),
            "obs": np.array([0.01, 0.02], F32), "X": np.array([0.3, -0.2, 4.0, 1.0]), "M": np.zeros(4), "tau": 1.0,
            "sigma": 1.0, "chain": [], "D": F32(3.5), "WD": 1.3, "I": 0}
    guards = {
        "an index outside": {"I": 1},
        "W = 0": {"X": np.array([0.3, -0.2, 4.0, 0.0])},
        "d = 0": {"D": F32(0.0)},
        "d < 0": {"D": F32(-2.0)},
        "a depth weight of 0": {"WD": 0.0},
    }
    lines, names = [], []
    for metric in range(7):
        for rig in (False, True):
            for name, change in guards.items():
                c = dict(base, metric=metric, **change)
                if metric == 2:
                    c["M"] = np.array([4.0, 0, 0, 2.0])
                elif metric == 3:
                    c["M"] = np.array([0, 0, 4.0, 0.25])
                elif metric == 4:
                    c["M"] = np.array([0, 0, 1.0 / 9.0, 0])
                elif metric >= 5:
                    c["M"] = np.array([1e6, 0, 0, 0])
                if rig:
                    c = rc.with_chain(np.random.default_rng(metric), dict(c, model=0x300), 1)
                    c["model"] = 0x03000300
                lines.append(depth_line(c))
                names.append((name, c))
    code, out, err = rc.run_lines(vmprobe, lines)
    check(code == 0 and len(out) == len(lines), "guards run (%d %s)" % (code, err.strip()[:80]))
    if code != 0:
        return
    bad = []
    for (name, c), o in zip(names, out):
        r = parse(o)
        R, t = rc.composed(c)
        q = R @ c["X"][:3] + c["X"][3] * t
        f = c["k"][0]
        ex, ey = f * q[0] / q[2] - float(c["obs"][0]), f * q[1] / q[2] - float(c["obs"][1])
        s = (ex * ex + ey * ey) * c["scale"] ** 2
        finite = all(np.all(np.isfinite(v)) for v in (r["res"], r["jac"], r["cblock"], r["pblock"], r["cppblock"]))
        if r["res"][2] != 0.0 or np.any(r["jac"][2] != 0.0) or not finite or not np.isclose(r["plain"], s, rtol=1e-12):
            bad.append("%s metric %d 0x%x: %r %r" % (name, c["metric"], c["model"], r["res"], r["plain"]))
    # A zero camera depth takes the factor 1: e = (f x - x_o, f y - y_o, -a f).
    zero = dict(base, t=np.zeros(3), X=np.array([0.3, 0.2, 0.0, 1.0]))
    code, out, err = rc.run_lines(vmprobe, [depth_line(zero)])
    if code == 0:
        r = parse(out[0])
        f = zero["k"][0]
        want = np.array([f * 0.3 - float(zero["obs"][0]), f * 0.2 - float(zero["obs"][1]), -zero["WD"] * f]) * 100.0
        if not np.allclose(r["res"], want, rtol=1e-12, atol=1e-12):
            bad.append("zero camera depth: %r against %r" % (r["res"], want))
    else:
        bad.append("zero camera depth: exit %d" % code)
    for b in bad[:12]:
        print("     " + b)
    check(not bad, "guards: %d cases give a zero, finite depth row and the image rows' plain error; zero depth "
                   "takes the factor 1" % len(lines))
    # Bad suffixes.
    good = depth_line(base)
    cut = good[:good.rindex(" ")]
    for name, line in {"a depth on 0x300": "0x300" + good[good.index(" "):], "a missing field": cut,
                       "a word as index": cut + " one", "a negative index": cut + " -1",
                       "a word after the depth": good + " 1", "an unreadable depth": cut[:cut.rindex(" ")] +
                       " x 0"}.items():
        code, _, err = rc.run_lines(vmprobe, [line])
        check(code == 2 and "error: line 1:" in err, "bad depth suffix, %s: exit %d" % (name, code))


# ---------------------------------------------------------------- lenses

def lens_uv(code, k, q):
    """Image points of camera points q (n x 3) under the code's lens."""
    low = code & 0xFFFF
    form, dist = low >> 8, low & 0xFF
    f, cx, cy, a, s = k[:5]
    x, y, z = q[:, 0], q[:, 1], q[:, 2]
    if dist == 1:
        disc = z * z - 4.0 * k[5] * (x * x + y * y)
        h2 = np.where(disc > 0, z + np.sign(z) * np.sqrt(np.maximum(disc, 0)), z)
        xd, yd = 2 * x / h2, 2 * y / h2
    else:
        xn, yn = x / z, y / z
        r2 = xn * xn + yn * yn
        radial = np.ones_like(r2)
        if dist >= 2:
            count = 4 if dist in (3, 5) else 3
            for i in range(count):
                radial = radial + k[5 + i] * r2 ** (i + 1)
        xd, yd = xn * radial, yn * radial
        if dist in (4, 5):
            p1, p2 = k[9], k[10]
            xd = xd + p1 * (r2 + 2 * xn * xn) + 2 * p2 * xn * yn
            yd = yd + p2 * (r2 + 2 * yn * yn) + 2 * p1 * xn * yn
    if form in (0, 3):
        return np.stack([f * xd, f * yd], axis=1)
    if form == 1:
        return np.stack([f * xd + cx, f * yd + cy], axis=1)
    return np.stack([f * xd + s * yd + cx, f * a * yd + cy], axis=1)


def true_lens(code, f):
    dist = code & 0xFF
    k = np.array([f, 0.01, -0.02, 1.02, 0.001, 0, 0, 0, 0, 0, 0])
    if dist == 1:
        k[5] = -0.05
    elif dist >= 2:
        k[5:8] = [-0.05, 0.01, -0.002]
        if dist in (3, 5):
            k[8] = 0.0005
        if dist in (4, 5):
            k[9:11] = [0.001, -0.0008]
    return k


# ---------------------------------------------------------------- ba-run

SCALE = 1000.0


def look_at(eye, target=np.zeros(3)):
    z = target - eye
    z = z / np.linalg.norm(z)
    x = np.cross(np.array([0.0, 1.0, 0.0]), z)
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    R = np.stack([x, y, z])
    return R, -R @ eye


def rot_y(deg):
    a = np.radians(deg)
    return np.array([[np.cos(a), 0, -np.sin(a)], [0, 1, 0], [np.sin(a), 0, np.cos(a)]])


def off(rng, R, t, degrees, shift):
    axis = rng.normal(size=3)
    axis /= np.linalg.norm(axis)
    d = rng.normal(size=3)
    d /= np.linalg.norm(d)
    return kc.rodrigues(axis * np.radians(degrees)) @ R, t + shift * d


class Problem:
    """Records of a ba-run file: cameras, sensors, mounts, depths, points."""

    def __init__(self):
        self.cams = []  # dict code flags R t k
        self.sensors = []  # (R, t)
        self.mounts = []  # (cam, master, sensor)
        self.depths = {}  # cam -> list of depths
        self.points = []  # (fixed, X4, [(cam, x, y, index or None)])

    def observe(self, points, cams, depth_every, rng, fixed_share=0.0, poses=None):
        """Exact float observations of POINTS by the cameras CAMS (poses from
        POSES or the records); a depth on a share DEPTH_EVERY of them."""
        poses = poses or {}
        tracks = [[] for _ in points]
        for c in cams:
            rec = self.cams[c]
            R, t = poses.get(c, (rec["R"], rec["t"]))
            q = points @ R.T + t
            uv = lens_uv(rec["code"], rec["k"], np.where(q[:, 2:3] > 0.1, q, 1.0))
            f = rec["k"][0]
            seen = (q[:, 2] > 0.5) & (np.abs(uv[:, 0]) < 0.9 * f) & (np.abs(uv[:, 1]) < 0.7 * f)
            for p in np.nonzero(seen)[0]:
                index = None
                if (rec["code"] >> 24) in (2, 3) and rng.random() < depth_every:
                    table = self.depths.setdefault(c, [])
                    index = len(table)
                    table.append(F32(q[p, 2]))
                tracks[p].append((c, F32(uv[p, 0]), F32(uv[p, 1]), index))
        for p, tr in enumerate(tracks):
            if len(tr) >= 2:
                self.points.append((rng.random() < fixed_share, np.array([*points[p], 1.0]), tr))

    def text(self, metric="0 1", start_points=None):
        lines = ["vmba 1", "cameras %d" % len(self.cams)]
        for rec in self.cams:
            lines.append("camera 0x%X 0x%X %r " % (rec["code"], rec["flags"], SCALE) +
                         " ".join(repr(float(v)) for v in rec["R"].ravel()) + " " +
                         " ".join(repr(float(v)) for v in rec["t"]) + " " +
                         " ".join(repr(float(v)) for v in rec["k"]))
        if self.sensors:
            lines.append("sensors %d" % len(self.sensors))
            for R, t in self.sensors:
                lines.append("sensor " + " ".join(repr(float(v)) for v in R.ravel()) + " " +
                             " ".join(repr(float(v)) for v in t))
            lines.append("mounts %d" % len(self.mounts))
            lines += ["mount %d %d %d" % m for m in self.mounts]
        if self.depths:
            lines.append("depths %d" % len(self.depths))
            for c, table in sorted(self.depths.items()):
                lines.append("depth %d 1 %d " % (c, len(table)) + " ".join(repr(float(v)) for v in table))
        lines.append("metric " + metric)
        lines.append("points %d" % len(self.points))
        for j, (fixed, X, tr) in enumerate(self.points):
            Y = X if start_points is None or fixed else start_points[j]
            lines.append("point %d %r %r %r %r %d" % (fixed, Y[0], Y[1], Y[2], Y[3], len(tr)))
            lines += ["obs %d %r %r" % (c, float(x), float(y)) + ("" if i is None else " %d" % i)
                      for c, x, y, i in tr]
        lines.append("end")
        return "\n".join(lines) + "\n"


def run_ba(vmprobe, path, out, limit, extra=()):
    return subprocess.run([vmprobe, "ba-run", path, out, "--threads", "8"] + list(extra), capture_output=True,
                          text=True, timeout=600, preexec_fn=limit)


def image_rms(prob, cams, points, obs):
    sq = []
    for p, c, x, y in obs:
        X = points[p]
        q = cams[c]["R"] @ X[:3] + X[3] * cams[c]["t"]
        uv = lens_uv(prob.cams[c]["code"], cams[c]["k"], q[None, :])[0]
        sq.append(((uv[0] - x) ** 2 + (uv[1] - y) ** 2) * SCALE * SCALE)
    return float(np.sqrt(np.mean(sq)))


def pose_error(a, b):
    return max(np.abs(a["R"] - b["R"]).max(), np.abs(a["t"] - b["t"]).max())


def adjust(vmprobe, work, check, name, prob, start, limit):
    """Writes START (a Problem), runs ba-run, returns the parsed OUT or None."""
    path, out = os.path.join(work, name + ".txt"), os.path.join(work, name + "-out.txt")
    text = start.text()
    with open(path, "w") as f:
        f.write(text)
    if os.path.exists(out):
        os.remove(out)
    r = run_ba(vmprobe, path, out, limit)
    check(r.returncode == 0 and r.stdout.startswith("stop"), "%s: ba-run exits 0 (%d %s%s)" % (
        name, r.returncode, r.stdout.strip(), r.stderr.strip()[:80]))
    if r.returncode != 0:
        return None, text, None
    with open(out) as f:
        written = f.read()
    return rc.read_out(out), text, written


def check_free_depths(vmprobe, work, check, limit):
    rng = np.random.default_rng(31)
    truth = Problem()
    for i in range(8):
        a = np.radians(45 * i)
        eye = np.array([7 * np.sin(a), 0.5 * np.cos(3 * a), -7 * np.cos(a)])
        R, t = look_at(eye)
        truth.cams.append({"code": 0x02000300, "flags": 0x3 if i == 0 else 0x0, "R": R, "t": t,
                           "k": np.array([1.0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0])})
    pts = rng.uniform(-2.0, 2.0, size=(500, 3))
    truth.observe(pts, range(8), 1.0 / 3.0, rng)
    start = Problem()
    start.depths, start.points = truth.depths, truth.points
    c0 = -truth.cams[0]["R"].T @ truth.cams[0]["t"]
    for rec in truth.cams:
        centre = -rec["R"].T @ rec["t"]
        moved = c0 + 1.1 * (centre - c0)
        start.cams.append(dict(rec, t=-rec["R"] @ moved))
    start.points = [(fx, np.array([*(c0 + 1.1 * (X[:3] - c0)), 1.0]), tr) for fx, X, tr in truth.points]
    result, text, written = adjust(vmprobe, work, check, "free-depths", truth, start, limit)
    if result is None:
        return text
    cams, _, _, points, obs = result
    worst = max(pose_error(a, b) for a, b in zip(cams, truth.cams))
    rms = image_rms(truth, cams, points, obs)
    depth_obs = sum(1 for _, _, tr in truth.points for o in tr if o[3] is not None)
    check(worst < 1e-5 and rms < 1e-3, "free depth cameras from a 10 %% larger start (%d observations with a "
                                        "depth): poses within %.1e, RMS %.1e px" % (depth_obs, worst, rms))
    indices = sum(1 for line in written.splitlines() if line.startswith("obs") and len(line.split()) == 5)
    check("depths %d" % len(truth.depths) in written and indices == depth_obs,
          "OUT repeats the depth records and the %d depth indices" % depth_obs)
    return text


def check_stations(vmprobe, work, check, limit):
    rng = np.random.default_rng(32)
    truth = Problem()
    stations = [(np.eye(3), np.zeros(3)), (kc.rodrigues(np.array([0, 0.4, 0.02])), np.array([-3.0, 0.1, -1.0])),
                (kc.rodrigues(np.array([0.01, -0.7, 0])), np.array([2.5, -0.2, 2.0]))]
    for i, (R, t) in enumerate(stations):
        truth.cams.append({"code": 0x300, "flags": 0x3 if i == 0 else 0x0, "R": R, "t": t,
                           "k": np.array([1.0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0])})
    truth.sensors = [(rot_y(90 * k), np.zeros(3)) for k in range(4)]
    faces = []
    for s in range(3):
        for k in range(4):
            R, t = rc.compose(truth.sensors[k], stations[s])
            faces.append(len(truth.cams))
            truth.mounts.append((len(truth.cams), s, k))
            truth.cams.append({"code": 0x03000300, "flags": 0x3, "R": R, "t": t,
                               "k": np.array([0.5, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0])})
    # A room of points round the stations.
    pts = rng.uniform([-9, -3, -9], [9, 3, 9], size=(1500, 3))
    pts = pts[np.max(np.abs(pts[:, [0, 2]]), axis=1) > 5.5]
    truth.observe(pts, faces, 1.0, rng)
    start = Problem()
    start.sensors, start.mounts, start.depths, start.points = truth.sensors, truth.mounts, truth.depths, truth.points
    for i, rec in enumerate(truth.cams):
        if i in (1, 2):
            R, t = off(rng, rec["R"], rec["t"], 0.3, 0.03)
            start.cams.append(dict(rec, R=R, t=t))
        else:
            start.cams.append(rec)
    start.points = [(fx, X + np.array([*rng.normal(size=3) * 0.01, 0.0]), tr) for fx, X, tr in truth.points]
    result, text, _ = adjust(vmprobe, work, check, "stations", truth, start, limit)
    if result is None:
        return
    cams, _, _, points, obs = result
    worst = max(pose_error(cams[i], truth.cams[i]) for i in range(3))
    rms = image_rms(truth, cams, points, obs)
    check(worst < 1e-5, "scan stations on held faces with a depth on every observation: stations within %.1e, "
                        "RMS %.1e px" % (worst, rms))


def check_every_model(vmprobe, work, check, limit):
    codes = FREE_CODES + [0x02000300] + [0x01000000 | c for c in FREE_CODES] + [0x03000300]
    done = []
    for n, code in enumerate(codes):
        rng = np.random.default_rng(100 + n)
        low = code & 0xFFFF
        rig = (code >> 24) in (1, 3)
        truth = Problem()
        viewers = []
        if not rig:
            for i in range(6):
                a = np.radians(-50 + 20 * i)
                R, t = look_at(np.array([6 * np.sin(a), 0.4 * np.cos(2 * a), -6 * np.cos(a)]))
                viewers.append(len(truth.cams))
                truth.cams.append({"code": code, "flags": 0x3 if i == 0 else 0x138, "R": R, "t": t,
                                   "k": true_lens(low, rng.uniform(0.9, 1.1))})
        else:
            truth.sensors = [(kc.rodrigues(np.array([0.01, 0.05, -0.02])), np.array([-0.25, 0.02, 0.0])),
                             (kc.rodrigues(np.array([-0.02, -0.06, 0.01])), np.array([0.25, -0.01, 0.03]))]
            roots = []
            for i in range(4):
                a = np.radians(-40 + 26 * i)
                R, t = look_at(np.array([6 * np.sin(a), 0.3 * np.cos(2 * a), -6 * np.cos(a)]))
                roots.append((R, t))
                truth.cams.append({"code": 0x300, "flags": 0x3 if i == 0 else 0x0, "R": R, "t": t,
                                   "k": np.array([1.0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0])})
            for i in range(4):
                for s in range(2):
                    R, t = rc.compose(truth.sensors[s], roots[i])
                    viewers.append(len(truth.cams))
                    truth.mounts.append((len(truth.cams), i, s))
                    truth.cams.append({"code": code, "flags": 0x138, "R": R, "t": t,
                                       "k": true_lens(low, rng.uniform(0.9, 1.1))})
        pts = rng.uniform(-1.5, 1.5, size=(220, 3))
        truth.observe(pts, viewers, 0.5, rng, fixed_share=0.25)
        start = Problem()
        start.mounts, start.depths = truth.mounts, truth.depths
        start.sensors = [off(rng, R, t, 0.3, 0.03) for R, t in truth.sensors]
        for rec in truth.cams:
            moved = dict(rec)
            if rec["flags"] & 0x3 != 0x3:
                moved["R"], moved["t"] = off(rng, rec["R"], rec["t"], 0.3, 0.03)
            moved["k"] = rec["k"].copy()
            if (rec["code"] >> 24) in (0, 1) and (low >> 8) in (0, 1, 4):
                moved["k"][0] *= 1.01  # a focal length the model adjusts
            start.cams.append(moved)
        start.points = [(fx, X if fx else X + np.array([*rng.normal(size=3) * 0.01, 0.0]), tr)
                        for fx, X, tr in truth.points]
        result, _, _ = adjust(vmprobe, work, lambda ok, what: None if ok else check(ok, what), "model-%x" % code,
                              truth, start, limit)
        if result is None:
            done.append((code, None, None))
            continue
        cams, _, _, points, obs = result
        worst = max(pose_error(a, b) for a, b in zip(cams, truth.cams))
        rms = image_rms(truth, cams, points, obs)
        done.append((code, worst, rms))
    bad = [d for d in done if d[1] is None or not (d[1] < 1e-5 and d[2] < 1e-3)]
    for code, worst, rms in bad:
        print("     0x%x: %s" % (code, "failed" if worst is None else "poses %.1e, RMS %.1e px" % (worst, rms)))
    worst = max((d[1] for d in done if d[1] is not None), default=float("nan"))
    check(not bad and len(done) == 38, "every model: %d codes adjust back to the truth (worst pose %.1e)" % (
        len(done), worst))


def check_damaged_depths(vmprobe, work, check, text, limit):
    lines = text.splitlines()
    at = next(i for i, l in enumerate(lines) if l.startswith("depths"))
    first = lines[at + 1].split()
    obs_at = next(i for i, l in enumerate(lines) if l.startswith("obs") and len(l.split()) == 5)
    obs = lines[obs_at].split()

    def edited(i, new):
        copy = list(lines)
        copy[i] = new
        return "\n".join(copy) + "\n"

    cases = [
        ("an inflated depth count", edited(at, "depths 100000")),
        ("a depth count beyond the records", edited(at, "depths %d" % (int(lines[at].split()[1]) + 1))),
        ("an inflated count of depth values", edited(at + 1, " ".join(first[:3] + ["900000000"] + first[4:]))),
        ("a depth record of a camera out of range", edited(at + 1, " ".join(["depth", "99"] + first[2:]))),
        ("a camera with two depth records", edited(at + 2, lines[at + 1])),
        ("a word as depth index", edited(obs_at, " ".join(obs[:4] + ["first"]))),
        ("a depth index beyond 32 bits", edited(obs_at, " ".join(obs[:4] + ["4294967296"]))),
        ("a cut file", "\n".join(lines[:at + 2]) + "\n" + lines[at + 2][:len(lines[at + 2]) // 2] + "\n"),
    ]
    cases += byte_flips(text.encode(), 144, 12)
    path = os.path.join(work, "damaged.txt")
    check_damaged(check, path, cases, [vmprobe, "ba-run", path, path + ".out", "--threads", "8", "--iterations",
                                       "3"], limit)


def main():
    vmprobe, work = sys.argv[1], sys.argv[2]
    sanitizer = sys.argv[3] if len(sys.argv) > 3 else ""
    os.makedirs(work, exist_ok=True)
    check = Checks()
    limit = address_limit(sanitizer)
    check_kernels(vmprobe, check)
    check_guards(vmprobe, check)
    text = check_free_depths(vmprobe, work, check, limit)
    check_stations(vmprobe, work, check, limit)
    check_every_model(vmprobe, work, check, limit)
    if text:
        check_damaged_depths(vmprobe, work, check, text, limit)
    return check.result()


if __name__ == "__main__":
    sys.exit(main())
