#!/usr/bin/env python3
"""Outside check of the rig camera blocks of the Brown and free full-K
lenses through `vmprobe ba-kernel` (the `chain K` suffix) and of rigs of
such cameras self-calibrating in `vmprobe ba-run` (sensors and mounts).

With its own lens formulas (the homogeneous Brown forms of the free codes;
the divide-first form of 0x01000102: b = 1 / Z, 1 at Z = 0, then
u = f x (1 + k1 r^2 + k2 r^4 + k3 r^6) + cx on x = b X, y = b Y) it requires:

Kernels: about 250 random cases of the nine codes 0x01000102..0x01000105,
0x01000400, 0x01000402..0x01000405, every metric, chains of none to three
nodes with random camera and node flags, points at infinity and behind the
camera: N equal to the listed parameters; residual, plain error and costs
within 1e-9 of the formulas on the composed pose; every block, gradient and
cross row within 1e-6 (relative to the column norms) of Richardson-
extrapolated central differences of the probe's own exported residual over
the camera's relative pose, its lens, every node's pose and the world
point; the camera-only group equal to the camera part of the
camera-and-point group.

Equalities: without a chain each code equals its free code to 1e-12, and
0x01000102 equals 0x102 to 1e-9 relative to each output group. Counts: the
columns below one free top node, everything free. Zero depth: the plain
errors of 0x01000102 and 0x102 at Z = 0 follow their own formulas.
Radial columns: 0x01000102 with zero distortion keeps its three radial
columns (12 columns with its own pose held). Bad case lines exit 2.

Self-calibration in ba-run: a rig of three cameras on six vehicle roots
along an unknown path, 3000 x 2000 images over 900 points, root 0 and
sensor 0 held and sensor 1's translation; every image its own lens blocks;
starts 1 degree and 0.05 off, focal lengths 2 % off, no distortion and the
principal point at the image centre, points 0.02 off. Runs with 0x01000102
(f, cx, cy, k1..k3 free) and 0x01000405 (skew and aspect held, 0x30: the
free sensor's images on the five free roots list 21 parameters). Each must
exit 0 with sensors and every pose within 1e-5, every image's lens within
0.05 px, a reprojection RMS below 0.01 px and the written sensors equal to
the relative poses of their cameras in OUT within 1e-9.
Usage: probe_ba_rig_brown_check.py VMPROBE WORK_DIR [SANITIZER]
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_ba_kernel_check as kc  # noqa: E402
import probe_ba_rig_check as rc  # noqa: E402
from probe_ba_check_support import Checks, address_limit  # noqa: E402

FREE = [0x102, 0x103, 0x104, 0x105, 0x400, 0x402, 0x403, 0x404, 0x405]
CODES = [0x01000000 | m for m in FREE]
FULL_K = (0x400, 0x402, 0x403, 0x404, 0x405)
RADIAL = {0x102: 3, 0x103: 4, 0x104: 3, 0x105: 4, 0x400: 0, 0x402: 3, 0x403: 4, 0x404: 3, 0x405: 4}
TANGENTIAL = (0x104, 0x105, 0x404, 0x405)
# Where each intrinsic parameter sits in the probe's F CX CY ASPECT SKEW K1..P2.
INTRINSIC = {"f": 0, "cx": 1, "cy": 2, "aspect": 3, "skew": 4, "k1": 5, "k2": 6, "k3": 7, "k4": 8, "p1": 9,
             "p2": 10}
FLAG_BITS = [0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x100]
POINT = ["X0", "X1", "X2", "X3"]
F32 = np.float32


# ---------------------------------------------------------------- lenses

def project(code, k, q):
    """Image point of the camera point q under the code's lens."""
    x, y, z = float(q[0]), float(q[1]), float(q[2])
    if code == 0x01000102:
        b = 1.0 / z if z != 0 else 1.0
        xn, yn = x * b, y * b
        r2 = xn * xn + yn * yn
        m = k[0] * (1.0 + r2 * (k[5] + r2 * (k[6] + r2 * k[7])))
        return np.array([xn * m + k[1], yn * m + k[2]])
    model = code & 0xFFFFFF
    f, cx, cy, a, s = k[0], k[1], k[2], k[3], k[4]
    n = RADIAL[model]
    e = x * x + y * y
    if n == 0:
        nx, ny, d = x, y, z
    else:
        c = [1.0, k[5], k[6], k[7], k[8]]
        g = sum(c[i] * e ** i * z ** (2 * (n - i)) for i in range(n + 1))
        nx, ny, d = x * g, y * g, z ** (2 * n + 1)
        if model in TANGENTIAL:
            zt = z ** (2 * n - 1)
            p1, p2 = k[9], k[10]
            nx += zt * ((2 * x * x + e) * p1 + 2 * x * y * p2)
            ny += zt * ((2 * y * y + e) * p2 + 2 * x * y * p1)
    w = 1.0 / d if d != 0 else 1.0
    if model in FULL_K:
        return np.array([(f * nx + s * ny + cx * d) * w, (f * a * ny + cy * d) * w])
    return np.array([f * nx * w + cx, f * ny * w + cy])


def lens_names(model, flags):
    cols = []
    if not flags & 0x4:
        cols.append("f")
    if model in FULL_K:
        if not flags & 0x20:
            cols.append("skew")
        if not flags & 0x10:
            cols.append("aspect")
    if not flags & 0x8:
        cols += ["cx", "cy"]
    if not flags & 0x100:
        cols += ["k%d" % (i + 1) for i in range(RADIAL[model])]
        if model in TANGENTIAL:
            cols += ["p1", "p2"]
    return cols


def columns(c):
    names = rc.pose_names(c["flags"]) + lens_names(c["model"] & 0xFFFFFF, c["flags"])
    for j, node in enumerate(c.get("chain", [])):
        names += ["n%d%s" % (j, n) for n in rc.pose_names(node["flags"])]
    return names


def moved(c, name, h):
    if name[0] == "n":
        return rc.moved(c, name, h)
    d = dict(c)
    d["R"], d["t"], d["k"], d["X"] = c["R"].copy(), c["t"].copy(), c["k"].copy(), c["X"].copy()
    axis = {"x": 0, "y": 1, "z": 2}
    if name in INTRINSIC:
        d["k"][INTRINSIC[name]] += h
    elif name[0] == "r":
        e = np.zeros(3)
        e[axis[name[1]]] = h
        dR = kc.rodrigues(e)
        d["R"], d["t"] = dR @ c["R"], dR @ c["t"]
    elif name[0] == "t":
        d["t"][axis[name[1]]] += h
    else:
        d["X"][int(name[1])] += h
    return d


def make_case(rng, i, model):
    """A free-code case of MODEL (low code) in front of, behind or at
    infinity from the camera; with_chain mounts it."""
    metric = (i // len(FREE)) % 7
    flags = 0
    if rng.random() < 0.6:
        for b in FLAG_BITS:
            if rng.random() < 0.3:
                flags |= b
    R = kc.rodrigues(rng.normal(size=3) * 0.4)
    t = rng.normal(size=3) * 0.3
    k = np.zeros(11)
    k[0] = rng.uniform(0.8, 1.5)
    k[1:5] = [rng.uniform(-0.05, 0.05), rng.uniform(-0.05, 0.05), rng.uniform(0.9, 1.1), rng.uniform(-0.02, 0.02)]
    if RADIAL[model]:
        k[5:8] = [rng.uniform(-0.3, 0.1), rng.uniform(-0.1, 0.1), rng.uniform(-0.03, 0.03)]
        k[8] = rng.uniform(-0.01, 0.01)
        k[9:11] = rng.uniform(-0.01, 0.01, size=2)
    kind = rng.random()
    Xc = np.array([rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(3, 6)])
    W = rng.uniform(0.5, 1.5)
    if kind < 0.12:
        Xc[2] = -Xc[2]  # behind the camera
    elif kind < 0.24:
        W = 0.0  # at infinity: a direction
        Xc = Xc / np.linalg.norm(Xc)
    X = np.array([*(R.T @ (Xc * W - W * t)), W]) if W != 0 else np.array([*(R.T @ Xc), 0.0])
    q = R @ X[:3] + X[3] * t
    code = 0x01000102 if model == 0x102 else model
    uv = project(code, k, q)
    obs = (uv + rng.normal(size=2) * 0.01).astype(F32)
    scale = rng.uniform(20, 200)
    rn = np.hypot(*((uv - obs.astype(float)) * scale))
    M = np.zeros(4)
    if metric == 2:
        M[3] = rn * (0.4 if rng.random() < 0.5 else 2.5)
        M[0] = float(F32(M[3]) * F32(M[3]))
    elif metric == 3:
        M[2], M[3] = 4.0, 0.25
    elif metric == 4:
        M[2] = 1.0 / 9.0
    elif metric >= 5:
        M[0] = rn * rn * (0.3 if rng.random() < 0.5 else 3.0)
    return {"model": model, "metric": metric, "form": int(rng.integers(0, 4)), "flags": flags, "scale": scale,
            "R": R, "t": t, "k": k, "obs": obs, "X": X, "M": M, "tau": rng.uniform(0.3, 1.0),
            "sigma": rng.uniform(0.3, 2.0)}


def values(line):
    return np.array([float(x) for x in line.split() if not x.endswith(":")])


def groups(line):
    """The output line's numbers, group by group (each group a label)."""
    out, current = {}, None
    for tok in line.split():
        if tok.endswith(":"):
            current = tok[:-1]
            out[current] = []
        else:
            out[current].append(float(tok))
    return {key: np.array(v) for key, v in out.items()}


# ---------------------------------------------------------------- kernels

def check_kernels(vmprobe, check):
    rng = np.random.default_rng(20261220)
    cases = [rc.with_chain(rng, make_case(rng, i, FREE[i % 9]), i % 4) for i in range(252)]
    code, out, err = rc.run_lines(vmprobe, [rc.chain_line(c) for c in cases])
    check(code == 0 and len(out) == len(cases), "ba-kernel runs %d chain cases (%d %s)" % (
        len(cases), code, err.strip()[:80]))
    if code != 0:
        return
    results = [kc.parse(o) for o in out]
    H = 1e-5
    plan = [(i, n, h) for i, c in enumerate(cases) for n in columns(c) + POINT for h in (H, -H, H / 2, -H / 2)]
    code, pout, err = rc.run_lines(vmprobe, [rc.chain_line(moved(cases[i], n, h)) for i, n, h in plan])
    check(code == 0 and len(pout) == len(plan), "ba-kernel runs %d moved cases" % len(plan))
    if code != 0:
        return
    res = {key: rc.export_residual(o) for key, o in zip(plan, pout)}
    step = {}

    def d(i, name):
        h = step.get((i, name), H)
        a = (res[(i, name, h)] - res[(i, name, -h)]) / (2 * h)
        b = (res[(i, name, h / 2)] - res[(i, name, -h / 2)]) / h
        return (4 * b - a) / 3

    # Columns far shorter than the case's largest (high-order coefficients,
    # on which the residual depends linearly) are differenced again with a
    # step that moves the residual as much.
    replan = []
    for i, c in enumerate(cases):
        names = columns(c)
        norms = {nm: np.hypot(*d(i, nm)) for nm in names + POINT}
        largest = max(norms.values())
        for nm in names:
            if 0.0 < norms[nm] < 1e-2 * largest:
                h = H * min(1e6, 1e-2 * largest / norms[nm])
                step[(i, nm)] = h
                replan += [(i, nm, v) for v in (h, -h, h / 2, -h / 2)]
    if replan:
        code, rout, err = rc.run_lines(vmprobe, [rc.chain_line(moved(cases[i], n, h)) for i, n, h in replan])
        if code != 0:
            check(False, "ba-kernel on the re-differenced cases")
            return
        res.update({key: rc.export_residual(o) for key, o in zip(replan, rout)})
    bad = []
    for i, (c, r) in enumerate(zip(cases, results)):
        cols = columns(c)
        n = len(cols)
        what = "case %d code 0x%x metric %d depth %d" % (i, c["model"], c["metric"], len(c["chain"]))
        if r["n"] != n:
            bad.append(what + ": %d columns, listed %d" % (r["n"], n))
            continue
        R, t = rc.composed(c)
        q = R @ c["X"][:3] + c["X"][3] * t
        rr = project(c["model"], c["k"], q) - c["obs"].astype(float)
        s = ((rr[0] ** 2 + rr[1] ** 2) * c["scale"]) * c["scale"]
        cost = kc.metric_cost(c["metric"], s, c["M"], c["tau"], c["sigma"])
        if not np.isclose(r["plain"], s, rtol=1e-9, atol=1e-12) or not np.isclose(r["cost"], cost, rtol=1e-9,
                                                                                  atol=1e-12):
            bad.append(what + ": cost %r %r against %r %r" % (r["plain"], r["cost"], s, cost))
        rho = r["res"]
        for key in ("pcost", "cpcost", "ccost"):
            if not np.isclose(r[key], rho @ rho, rtol=1e-9, atol=1e-300):
                bad.append(what + ": " + key)
        Jc = np.array([d(i, nm) for nm in cols]).T.reshape(2, n)
        Jp = np.array([d(i, nm) for nm in POINT]).T
        nc = np.hypot(Jc[0], Jc[1]) if n else np.zeros(0)
        npn = np.hypot(Jp[0], Jp[1])
        largest = max(nc.max() if n else 0.0, npn.max())
        nc, npn = np.maximum(nc, 1e-6 * largest), np.maximum(npn, 1e-6 * largest)
        tol = 1e-6
        rn = max(np.hypot(*rho), 1e-300)
        free = [k for k in range(4) if k != c["form"]]
        Pf, nf = Jp[:, free], npn[free]
        iu3 = np.triu_indices(3)
        if np.any(np.abs(r["cppblock"] - (Pf.T @ Pf)[iu3]) > (tol * np.outer(nf, nf))[iu3]) or np.any(
                np.abs(r["cppgrad"] + Pf.T @ rho) > tol * nf * rn):
            bad.append(what + ": point block")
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
    depths = [sum(1 for c in cases if len(c["chain"]) == k) for k in range(4)]
    check(not bad, "kernels: %d cases of the nine codes (chains of 0..3 nodes: %s), %d differences: columns, "
                   "costs, blocks, gradients, cross rows, camera-only group" % (
                       len(cases), depths, len(plan) + len(replan)))


def plain_case(model, depth, flags=0):
    """A case in front of the camera with every pose free on DEPTH nodes."""
    c = rc.plain_case(model, depth, flags)
    c["k"] = np.array([1.1, 0.02, -0.01, 1.003, 0.002, -0.05, 0.01, -0.002, 0.001, 0.001, -0.002])
    return c


def check_counts(vmprobe, check):
    # Without a chain each code is its free code; 0x01000102 agrees with
    # 0x102 to rounding.
    rng = np.random.default_rng(6)
    cases = [make_case(rng, i, FREE[i % 9]) for i in range(72)]
    lines = []
    for c in cases:
        lines.append(rc.chain_line(dict(c, model=0x01000000 | c["model"])))
        lines.append(rc.chain_line(c))
    code, out, err = rc.run_lines(vmprobe, lines)
    exact = near = code == 0 and len(out) == len(lines)
    worst = 0.0
    if exact:
        for c, a, b in zip(cases, out[0::2], out[1::2]):
            if c["model"] != 0x102:
                va, vb = values(a), values(b)
                exact = exact and va.shape == vb.shape and np.allclose(va, vb, rtol=1e-12, atol=1e-12)
                continue
            ga, gb = groups(a), groups(b)
            if ga.keys() != gb.keys():
                near = False
                continue
            for key in ga:
                if ga[key].shape != gb[key].shape:
                    near = False
                    continue
                size = max(np.abs(gb[key]).max() if gb[key].size else 0.0, 1e-300)
                e = np.abs(ga[key] - gb[key]).max() / size if gb[key].size else 0.0
                worst = max(worst, e)
                near = near and e <= 1e-9
    check(exact, "without a chain the eight codes equal their free codes to 1e-12 (%d cases)" % (
        sum(1 for c in cases if c["model"] != 0x102)))
    check(near, "without a chain 0x01000102 equals 0x102 to 1e-9 of each output group (%d cases, worst %.1e)" % (
        sum(1 for c in cases if c["model"] == 0x102), worst))

    worked = [(0x01000102, 18), (0x01000103, 19), (0x01000104, 20), (0x01000105, 21), (0x01000400, 17),
              (0x01000402, 20), (0x01000403, 21), (0x01000404, 22), (0x01000405, 23)]
    code, out, err = rc.run_lines(vmprobe, [rc.chain_line(plain_case(m, 1)) for m, _ in worked])
    got = [kc.parse(o)["n"] for o in out] if code == 0 else []
    check(got == [n for _, n in worked], "column counts below one free top node %s" % got)

    # Zero depth: the camera point (0.3, -0.2, 0) with its own formulas.
    ok = True
    for model in (0x01000102, 0x102):
        c = plain_case(model, 0)
        c["t"] = np.zeros(3)
        c["X"] = np.array([0.3, -0.2, 0.0, 1.0])
        c["obs"] = np.array([0.01, -0.02], F32)
        k = c["k"]
        big = 0.3 ** 2 + 0.2 ** 2
        if model == 0x102:
            uv = np.array([k[1] + k[0] * k[7] * 0.3 * big ** 3, k[2] - k[0] * k[7] * 0.2 * big ** 3])
        else:
            m = k[0] * (1 + big * (k[5] + big * (k[6] + big * k[7])))
            uv = np.array([k[1] + 0.3 * m, k[2] - 0.2 * m])
        e = uv - c["obs"].astype(float)
        s = ((e @ e) * c["scale"]) * c["scale"]
        code, out, err = rc.run_lines(vmprobe, [rc.chain_line(c)])
        r = kc.parse(out[0]) if code == 0 else None
        good = r is not None and np.isclose(r["plain"], s, rtol=1e-12, atol=0)
        ok = ok and good
        if not good:
            print("     0x%x at zero depth: %r, expected %r" % (model, r and r["plain"], s))
    check(ok, "zero depth: 0x01000102 projects the unscaled point, 0x102 its homogeneous form")

    # Zero distortion: the radial columns stay and are not zero.
    c = plain_case(0x01000102, 1, 0x3)
    c["k"][5:8] = 0.0
    code, out, err = rc.run_lines(vmprobe, [rc.chain_line(c)])
    r = kc.parse(out[0]) if code == 0 else None
    ok = r is not None and r["n"] == 12
    if ok:
        full = np.zeros((12, 12))
        full[np.triu_indices(12)] = r["cblock"]
        ok = bool(np.all(np.diag(full)[3:6] > 0))
    check(ok, "0x01000102 without distortion keeps its radial columns (%s columns)" % (r and r["n"]))

    good = rc.chain_line(plain_case(0x01000405, 1))
    base = kc.line_of(plain_case(0x01000102, 0))
    node = " 0x0 1 0 0 0 1 0 0 0 1 0 0 0"
    bad = {
        "a chain on a free code": kc.line_of(plain_case(0x405, 0)) + " chain 1" + node,
        "K = 5": base + " chain 5" + node * 5,
        "a node flag 0x8": base + " chain 1 0x8 1 0 0 0 1 0 0 0 1 0 0 0",
        "a missing field": good[:good.rindex(" ")],
        "a missing K": base + " chain",
        "a word after the chain": good + " 1",
    }
    for name, line in bad.items():
        code, _, err = rc.run_lines(vmprobe, [line])
        check(code == 2 and "error: line 1:" in err, "bad line, %s: exit %d" % (name, code))


# ---------------------------------------------------------------- ba-run

SIDE = 3000.0
WIDTH, HEIGHT = 3000, 2000
SHOTS = 6
POINTS = 900
SENSORS = [  # the three cameras on the vehicle
    (np.array([0.0, -0.3, 0.0]), np.array([0.25, 0.0, 0.0])),
    (np.array([0.0, 0.0, 0.0]), np.array([0.0, 0.0, 0.0])),
    (np.array([0.02, 0.3, -0.01]), np.array([-0.25, 0.02, 0.0])),
]
HELD = {0x01000102: 0x0, 0x01000405: 0x30}


def plane_lens(code, k, x, y):
    """Image point of plane points (x, y) = (X / Z, Y / Z)."""
    f, cx, cy, a, s = k[0], k[1], k[2], k[3], k[4]
    r2 = x * x + y * y
    if code == 0x01000102:
        m = f * (1.0 + r2 * (k[5] + r2 * (k[6] + r2 * k[7])))
        return x * m + cx, y * m + cy
    radial = 1.0 + r2 * (k[5] + r2 * (k[6] + r2 * (k[7] + r2 * k[8])))
    xd = x * radial + k[9] * (r2 + 2 * x * x) + 2 * k[10] * x * y
    yd = y * radial + k[10] * (r2 + 2 * y * y) + 2 * k[9] * x * y
    return f * xd + s * yd + cx, f * a * yd + cy


def true_lens(code, rng):
    k = [rng.uniform(1.0, 1.1), rng.uniform(-0.01, 0.01), rng.uniform(-0.01, 0.01), 1.0, 0.0,
         rng.uniform(-0.15, -0.05), rng.uniform(0.0, 0.06), rng.uniform(-0.02, 0.0), 0.0, 0.0, 0.0]
    if code == 0x01000405:
        k[3], k[4] = 1.002, 0.0015
        k[8] = rng.uniform(-0.004, 0.004)
        k[9], k[10] = rng.uniform(-0.0015, 0.0015), rng.uniform(-0.0015, 0.0015)
    return k


class Scene:
    """Six shots of the three-camera rig along an unknown path."""

    def __init__(self, code, rng):
        self.code = code
        self.roots = [rc.look_pose(np.radians(-40 + 16 * i)) for i in range(SHOTS)]
        self.sensors = [rc.pose(*s) for s in SENSORS]
        self.points = rng.uniform([-2.5, -1.8, -2.5], [2.5, 1.8, 2.5], size=(POINTS, 3))
        self.records = []
        for i in range(SHOTS):
            self.records.append({"code": 0x300, "flags": 0x3 if i == 0 else 0x0, "pose": self.roots[i],
                                 "master": None, "sensor": None})
        self.cameras = []
        for i in range(SHOTS):
            for s in range(3):
                flags = HELD[code] | (0x3 if s == 0 else (0x2 if s == 1 else 0x0))
                self.cameras.append(len(self.records))
                self.records.append({"code": code, "flags": flags, "master": i, "sensor": s,
                                     "pose": rc.compose(self.sensors[s], self.roots[i]),
                                     "lens": true_lens(code, rng)})

    def observations(self):
        tracks = [[] for _ in self.points]
        for c in self.cameras:
            rec = self.records[c]
            R, t = rec["pose"]
            q = self.points @ R.T + t
            z = np.where(q[:, 2] > 0.5, q[:, 2], 1.0)
            u, v = plane_lens(self.code, rec["lens"], q[:, 0] / z, q[:, 1] / z)
            seen = (q[:, 2] > 0.5) & (np.abs(u * SIDE) <= WIDTH / 2) & (np.abs(v * SIDE) <= HEIGHT / 2)
            for p in np.nonzero(seen)[0]:
                tracks[p].append((c, np.float32(u[p]), np.float32(v[p])))
        return tracks

    def text(self, rng):
        tracks = self.observations()
        degree = np.radians(1.0)

        def turned(R):
            axis = rng.normal(size=3)
            return kc.rodrigues(axis / np.linalg.norm(axis) * degree) @ R

        def shifted(t):
            d = rng.normal(size=3)
            return t + d / np.linalg.norm(d) * 0.05

        sensors = [self.sensors[0], (turned(self.sensors[1][0]), self.sensors[1][1]),
                   (turned(self.sensors[2][0]), shifted(self.sensors[2][1]))]
        lines = ["vmba 1", "cameras %d" % len(self.records)]
        mounts = []
        for j, rec in enumerate(self.records):
            R, t = rec["pose"]
            if rec["code"] == 0x300 and rec["flags"] == 0:
                R, t = turned(R), shifted(t)
            if "lens" in rec:
                k = rec["lens"]
                lens = [k[0] * (1.02 if j % 2 else 0.98), 0, 0, k[3], k[4], 0, 0, 0, 0, 0, 0]
            else:
                lens = [1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]
            lines.append("camera 0x%X 0x%X %r " % (rec["code"], rec["flags"], SIDE) +
                         " ".join(repr(float(v)) for v in R.ravel()) + " " +
                         " ".join(repr(float(v)) for v in t) + " " + " ".join(repr(float(v)) for v in lens))
            if rec["master"] is not None:
                mounts.append((j, rec["master"], rec["sensor"]))
        lines.append("sensors %d" % len(sensors))
        for R, t in sensors:
            lines.append("sensor " + " ".join(repr(float(v)) for v in R.ravel()) + " " +
                         " ".join(repr(float(v)) for v in t))
        lines.append("mounts %d" % len(mounts))
        lines += ["mount %d %d %d" % m for m in mounts]
        lines.append("metric 0 1")
        kept = [(p, tr) for p, tr in enumerate(tracks) if len(tr) >= 2]
        lines.append("points %d" % len(kept))
        for p, tr in kept:
            d = rng.normal(size=3)
            X = self.points[p] + d / np.linalg.norm(d) * 0.02
            lines.append("point 0 %r %r %r 1 %d" % (X[0], X[1], X[2], len(tr)))
            lines += ["obs %d %r %r" % (c, float(x), float(y)) for c, x, y in tr]
        lines.append("end")
        return "\n".join(lines) + "\n", len(kept), sum(len(tr) for _, tr in kept)


def listed(code, flags, root_free):
    pose = (0 if flags & 1 else 3) + (0 if flags & 2 else 3) + (6 if root_free else 0)
    lens = 6 if code == 0x01000102 else 11 - (1 if flags & 0x10 else 0) - (1 if flags & 0x20 else 0)
    return pose + lens


def check_run(vmprobe, work, check, code, limit):
    name = "0x%x" % code
    rng = np.random.default_rng(code & 0xFFF)
    scene = Scene(code, rng)
    text, points, observations = scene.text(rng)
    sizes = sorted({listed(code, scene.records[c]["flags"], scene.records[c]["master"] != 0)
                    for c in scene.cameras})
    print("%s: %d points, %d observations, cameras listing %s parameters" % (name, points, observations, sizes))
    inp, out = os.path.join(work, "rig-%x.txt" % code), os.path.join(work, "rig-%x-out.txt" % code)
    with open(inp, "w") as f:
        f.write(text)
    if os.path.exists(out):
        os.remove(out)
    r = rc.run_ba(vmprobe, inp, out, [], limit)
    check(r.returncode == 0 and r.stdout.startswith("stop"), "%s: ba-run exits 0 (%d %s%s)" % (
        name, r.returncode, r.stdout.strip(), r.stderr.strip()[:120]))
    if r.returncode != 0:
        return
    cams, sensors, mounts, pts, obs = rc.read_out(out)
    if len(cams) != len(scene.records) or len(sensors) != 3:
        check(False, "%s: a complete OUT" % name)
        return
    errs = [max(np.abs(sensors[s][0] - scene.sensors[s][0]).max(), np.abs(sensors[s][1] - scene.sensors[s][1]).max())
            for s in range(3)]
    check(max(errs) < 1e-5, "%s: sensors within 1e-5 (%s)" % (name, " ".join("%.1e" % e for e in errs)))
    worst = max(max(np.abs(cams[j]["R"] - rec["pose"][0]).max(), np.abs(cams[j]["t"] - rec["pose"][1]).max())
                for j, rec in enumerate(scene.records))
    check(worst < 1e-5, "%s: roots and cameras within 1e-5 (%.1e)" % (name, worst))
    gx, gy = np.meshgrid(np.linspace(-0.5, 0.5, 31), np.linspace(-1 / 3, 1 / 3, 21))
    lens_px = 0.0
    for c in scene.cameras:
        truth = scene.records[c]["lens"]
        x, y = gx.ravel() / truth[0], gy.ravel() / truth[0]
        u0, v0 = plane_lens(code, truth, x, y)
        u1, v1 = plane_lens(code, cams[c]["k"], x, y)
        lens_px = max(lens_px, float(np.max(np.hypot(u1 - u0, v1 - v0)) * SIDE))
    check(lens_px < 0.05, "%s: every image's lens within 0.05 px over the image (%.2e px)" % (name, lens_px))
    sq = []
    for p, c, x, y in obs:
        q = cams[c]["R"] @ pts[p][:3] + pts[p][3] * cams[c]["t"]
        u, v = project(code, cams[c]["k"], q)
        sq.append(((u - x) ** 2 + (v - y) ** 2) * SIDE * SIDE)
    rms = np.sqrt(np.mean(sq))
    check(rms < 0.01, "%s: reprojection RMS %.2e px below 0.01" % (name, rms))
    check(rc.sensors_consistent(cams, sensors, mounts) < 1e-9,
          "%s: written sensors are the relative poses of their cameras in OUT" % name)
    if code == 0x01000405:
        check(21 in sizes, "%s: the free sensor's images on free roots list 21 parameters" % name)


def main():
    vmprobe, work = sys.argv[1], sys.argv[2]
    sanitizer = sys.argv[3] if len(sys.argv) > 3 else ""
    os.makedirs(work, exist_ok=True)
    check = Checks()
    limit = address_limit(sanitizer)
    check_kernels(vmprobe, check)
    check_counts(vmprobe, check)
    for code in (0x01000102, 0x01000405):
        check_run(vmprobe, work, check, code, limit)
    return check.result()


if __name__ == "__main__":
    sys.exit(main())
