#!/usr/bin/env python3
"""Checks `vmprobe ba-kernel` on random cases of the Brown lenses with
tangential terms or a fourth radial coefficient and the free full-K lenses
(0x104, 0x105, 0x400, 0x403, 0x404, 0x405, a few of 0x402): every metric,
random poses, lenses, flags and held coordinates, points behind the camera
and at infinity. With its own lens formulas (the homogeneous forms, checked
against the plane-point forms) and the metric table it requires:

- the column count equal to the model's parameter list under the flags;
- residual, cost and plain error equal to the formulas within 1e-9;
- every block, gradient, cross row and the exported Jacobian within 1e-6
  relative of Richardson-extrapolated central differences of the program's
  own exported weighted residual;
- the camera-only group equal to the camera part of the camera-and-point
  group;
- worked values at zero distortion, f = 1 and a point on the axis (the
  Geman-McClure and Euclidean point blocks, Huber beyond and on its
  threshold, the truncation cap), and zero-depth projections;
- the four-coefficient lenses equal to their three-coefficient lenses at
  k4 = 0, the values a lens does not read changing nothing, and 0x400's
  five intrinsic columns with and without the distortion flag;
- damaged lines ending with status 2.
Usage: probe_ba_kernel_brown_check.py PATH_TO_VMPROBE."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from probe_ba_kernel_check import fmt, line_of, metric_cost, parse, rodrigues, run  # noqa: E402,F401

MODELS = [0x104, 0x105, 0x400, 0x403, 0x404, 0x405]
FULL_K = (0x400, 0x402, 0x403, 0x404, 0x405)
RADIAL = {0x104: 3, 0x105: 4, 0x400: 0, 0x402: 3, 0x403: 4, 0x404: 3, 0x405: 4}
TANGENTIAL = (0x104, 0x105, 0x404, 0x405)
# Where each intrinsic parameter sits in the probe's F CX CY ASPECT SKEW K1..P2.
INTRINSIC = {"f": 0, "cx": 1, "cy": 2, "aspect": 3, "skew": 4, "k1": 5, "k2": 6, "k3": 7, "k4": 8, "p1": 9,
             "p2": 10}
FLAG_BITS = [0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x100]
F32 = np.float32


def columns_of(model, flags):
    """The parameter names of the model's list under the flags, in order."""
    cols = []
    if not flags & 0x1:
        cols += ["rx", "ry", "rz"]
    if not flags & 0x2:
        cols += ["tx", "ty", "tz"]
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


def project(model, k, q):
    """The homogeneous form: numerators in powers of z, one division by
    z^(2n+1) (z for the pinhole), the factor 1 where that power is 0."""
    f, cx, cy, a, s = k[0], k[1], k[2], k[3], k[4]
    x, y, z = float(q[0]), float(q[1]), float(q[2])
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


def project_plane(model, k, q):
    """The plane-point form of the same lens (z other than 0)."""
    xn, yn = q[0] / q[2], q[1] / q[2]
    rho = xn * xn + yn * yn
    radial = 1.0 + sum(k[4 + i] * rho ** i for i in range(1, RADIAL[model] + 1))
    xd, yd = xn * radial, yn * radial
    if model in TANGENTIAL:
        xd += k[9] * (2 * xn * xn + rho) + 2 * k[10] * xn * yn
        yd += k[10] * (2 * yn * yn + rho) + 2 * k[9] * xn * yn
    if model in FULL_K:
        return np.array([k[0] * xd + k[4] * yd + k[1], k[0] * k[3] * yd + k[2]])
    return np.array([k[0] * xd + k[1], k[0] * yd + k[2]])


def make_case(rng, i, models):
    model = models[i % len(models)]
    metric = (i // len(models)) % 7
    flags = 0
    if rng.random() < 0.6:
        for b in FLAG_BITS:
            if rng.random() < 0.3:
                flags |= b
    R = rodrigues(rng.normal(size=3) * 0.4)
    t = rng.normal(size=3) * 0.3
    k = np.zeros(11)
    k[0] = rng.uniform(0.8, 1.5)
    k[1:5] = [rng.uniform(-0.05, 0.05), rng.uniform(-0.05, 0.05), rng.uniform(0.9, 1.1), rng.uniform(-0.02, 0.02)]
    if model not in FULL_K and rng.random() < 0.5:
        k[3:5] = [1.0, 0.0]
    if RADIAL[model]:
        k[5:8] = [rng.uniform(-0.3, 0.1), rng.uniform(-0.1, 0.1), rng.uniform(-0.03, 0.03)]
        k[8] = rng.uniform(-0.01, 0.01)  # read by the four-coefficient lenses only
        k[9:11] = rng.uniform(-0.01, 0.01, size=2)  # by the tangential lenses only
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
    uv = project(model, k, q)
    obs = (uv + rng.normal(size=2) * 0.01).astype(F32)
    scale = rng.uniform(20, 200)
    r = (uv - obs.astype(float)) * scale
    rn = np.hypot(*r)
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


def perturbed(c, name, h):
    d = dict(c)
    d["R"], d["t"], d["k"], d["X"] = c["R"].copy(), c["t"].copy(), c["k"].copy(), c["X"].copy()
    axis = {"x": 0, "y": 1, "z": 2}
    if name in INTRINSIC:
        d["k"][INTRINSIC[name]] += h
    elif name[0] == "r":
        e = np.zeros(3)
        e[axis[name[1]]] = h
        dR = rodrigues(e)
        d["R"], d["t"] = dR @ c["R"], dR @ c["t"]
    elif name[0] == "t":
        d["t"][axis[name[1]]] += h
    else:
        d["X"][int(name[1])] += h
    return d


class Failures:
    def __init__(self):
        self.count = 0

    def __call__(self, what, detail):
        self.count += 1
        if self.count <= 25:
            print("FAIL %s %s" % (what, detail))


def exported(out_line):
    tok = out_line.split()
    e = tok.index("export:")
    return np.array([float(tok[e + 2]), float(tok[e + 3])])


def check_random(vmprobe, fail):
    rng = np.random.default_rng(20261219)
    cases = [make_case(rng, i, MODELS) for i in range(294)]
    cases += [make_case(rng, i, [0x402]) for i in range(21)]
    for c in cases:
        q = c["R"] @ c["X"][:3] + c["X"][3] * c["t"]
        if not np.allclose(project(c["model"], c["k"], q), project_plane(c["model"], c["k"], q), rtol=1e-12,
                           atol=1e-12):
            fail("own formulas", "homogeneous and plane forms differ for 0x%x" % c["model"])
    code, out, err = run(vmprobe, [line_of(c) for c in cases])
    if code != 0 or len(out) != len(cases):
        fail("ba-kernel", (code, err))
        return 0, 0
    results = [parse(o) for o in out]
    H = 1e-5
    res, step = {}, {}

    def evaluate(plan):
        code, pout, err = run(vmprobe, [line_of(perturbed(cases[i], n, h)) for i, n, h in plan])
        if code != 0 or len(pout) != len(plan):
            fail("ba-kernel on perturbed cases", (code, err))
            return False
        for key, o in zip(plan, pout):
            res[key] = exported(o)
        return True

    plan = [(i, name, h) for i, c in enumerate(cases)
            for name in columns_of(c["model"], c["flags"]) + ["X0", "X1", "X2", "X3"]
            for h in (H, -H, H / 2, -H / 2)]
    if not evaluate(plan):
        return len(cases), 0

    def d(i, name):
        h = step.get((i, name), H)
        a = (res[(i, name, h)] - res[(i, name, -h)]) / (2 * h)
        b = (res[(i, name, h / 2)] - res[(i, name, -h / 2)]) / h
        return (4 * b - a) / 3

    # A column far smaller than the others moves the residual by little
    # more than its rounding at the common step: a longer one for it.
    replan = []
    for i, c in enumerate(cases):
        names = columns_of(c["model"], c["flags"])
        norms = {nm: np.hypot(*d(i, nm)) for nm in names + ["X0", "X1", "X2", "X3"]}
        largest = max(norms.values())
        for nm in names:
            if 0.0 < norms[nm] < 1e-2 * largest:
                h = H * min(1e3, 1e-2 * largest / norms[nm])
                step[(i, nm)] = h
                replan += [(i, nm, v) for v in (h, -h, h / 2, -h / 2)]
    if replan and not evaluate(replan):
        return len(cases), len(plan)

    for i, (c, r) in enumerate(zip(cases, results)):
        tag = "case %d (0x%x metric %d flags 0x%x form %d)" % (i, c["model"], c["metric"], c["flags"], c["form"])
        cols = columns_of(c["model"], c["flags"])
        n = len(cols)
        if r["n"] != n:
            fail(tag, "column count %d != %d" % (r["n"], n))
            continue
        q = c["R"] @ c["X"][:3] + c["X"][3] * c["t"]
        e = project(c["model"], c["k"], q) - c["obs"].astype(float)
        s = ((e[0] ** 2 + e[1] ** 2) * c["scale"]) * c["scale"]
        if not np.isclose(r["plain"], s, rtol=1e-9, atol=1e-12):
            fail(tag, ("plain error", r["plain"], s))
        cost = metric_cost(c["metric"], s, c["M"], c["tau"], c["sigma"])
        if not (np.isclose(r["cost"], cost, rtol=1e-9, atol=1e-12) and r["costout"] == r["cost"]):
            fail(tag, ("cost", r["cost"], r["costout"], cost))
        if c["metric"] == 0 and not np.allclose(r["res"], e * c["scale"], rtol=1e-9, atol=1e-9):
            fail(tag, ("residual", r["res"], e * c["scale"]))
        rho = r["res"]
        for key in ("pcost", "cpcost", "ccost"):
            if not np.isclose(r[key], rho @ rho, rtol=1e-12, atol=1e-300):
                fail(tag, (key, r[key], rho @ rho))
        Jc = np.array([d(i, nm) for nm in cols]).T.reshape(2, n)
        Jp = np.array([d(i, "X%d" % j) for j in range(4)]).T
        norms_c = np.hypot(Jc[0], Jc[1]) if n else np.zeros(0)
        norms_p = np.hypot(Jp[0], Jp[1])
        largest = max(norms_c.max() if n else 0.0, norms_p.max())
        norms_c = np.maximum(norms_c, 1e-6 * largest)
        norms_p = np.maximum(norms_p, 1e-6 * largest)
        tol = 1e-6
        rn = max(np.hypot(*rho), 1e-300)
        if np.any(np.abs(r["jac"] - Jp) > tol * norms_p[None, :]):
            fail(tag, ("export Jacobian", r["jac"], Jp))
        free = [j for j in range(4) if j != c["form"]]
        Pf, nf = Jp[:, free], norms_p[free]
        iu3 = np.triu_indices(3)
        for key in ("pblock", "cppblock"):
            if np.any(np.abs(r[key] - (Pf.T @ Pf)[iu3]) > (tol * np.outer(nf, nf))[iu3]):
                fail(tag, (key, r[key], (Pf.T @ Pf)[iu3]))
        for key in ("pgrad", "cppgrad"):
            if np.any(np.abs(r[key] + Pf.T @ rho) > tol * nf * rn):
                fail(tag, (key, r[key], -Pf.T @ rho))
        if n:
            iu = np.triu_indices(n)
            if np.any(np.abs(r["cblock"] - (Jc.T @ Jc)[iu]) > (tol * np.outer(norms_c, norms_c))[iu]):
                fail(tag, ("camera block", r["cblock"], (Jc.T @ Jc)[iu]))
            if np.any(np.abs(r["cgrad"] + Jc.T @ rho) > tol * norms_c * rn):
                fail(tag, ("camera gradient", r["cgrad"], -Jc.T @ rho))
            if np.any(np.abs(r["rows"] - Jc.T @ Pf) > tol * np.outer(norms_c, nf)):
                fail(tag, ("cross rows", r["rows"], Jc.T @ Pf))
        if not (np.array_equal(r["c2block"], r["cblock"]) and np.array_equal(r["c2grad"], r["cgrad"])):
            fail(tag, "the camera-only group differs from the camera part of the camera-and-point group")
    return len(cases), len(plan) + len(replan)


def base_case(model):
    """Zero distortion, f = 1, aspect 1, skew 0, no principal point, an
    identity pose and the point on the axis at depth 1."""
    return {"model": model, "metric": 0, "form": 3, "flags": 0, "scale": 1.0, "R": np.eye(3), "t": np.zeros(3),
            "k": np.array([1.0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]), "obs": np.zeros(2, F32),
            "X": np.array([0.0, 0.0, 1.0, 1.0]), "M": np.zeros(4), "tau": 1.0, "sigma": 1.0}


def check_worked(vmprobe, fail):
    cases = []  # (case, check)
    gm_b = float(F32(1.0 / 25.0))
    for model in MODELS + [0x402]:
        b = base_case(model)
        # Geman-McClure: e = (3, 4), b = 1/25 as a float, X3 held.
        cases.append((dict(b, metric=4, obs=np.array([-3, -4], F32), M=np.array([0, 0, gm_b, 0])), "gm"))
        # Euclidean: s = 5, e = (3, 4): the block returns 25.
        cases.append((dict(b, metric=1, scale=5.0, obs=np.array([-3, -4], F32)), "euclidean"))
        # Huber with tau = 2 far beyond and exactly on its threshold.
        huber = np.array([4.0, 0, 0, 2.0])
        cases.append((dict(b, metric=2, obs=np.array([-200, 0], F32), M=huber), "huber beyond"))
        cases.append((dict(b, metric=2, obs=np.array([-2, 0], F32), M=huber), "huber on"))
        # Truncated: the cap on the cost, never on the plain error.
        cases.append((dict(b, metric=5, obs=np.array([-3, -4], F32), M=np.array([6.0, 0, 0, 4.0]), tau=1.0),
                      "cap"))
        # Zero depth: the factor 1 for the reciprocal.
        k = np.array([2.0, 0.1, -0.2, 1.5, 0.3, 0.5, 0.25, 0.125, 0.0625, 0.01, 0.02])
        cases.append((dict(b, k=k, X=np.array([0.5, 1.0, 0.0, 1.0])), "zero depth"))
    code, out, err = run(vmprobe, [line_of(c) for c, _ in cases])
    if code != 0 or len(out) != len(cases):
        fail("worked values", (code, err))
        return len(cases)
    for (c, what), o in zip(cases, out):
        r = parse(o)
        tag = "worked 0x%x %s" % (c["model"], what)
        if what == "gm":
            ok = (np.allclose(r["pblock"], [0.365, -0.18, 0, 0.26, 0, 0], atol=1e-6) and
                  np.allclose(r["pgrad"], [-0.75, -1, 0], atol=1e-6) and abs(r["pcost"] - 12.5000001) < 1e-6 and
                  abs(r["cost"] - 25.0 / (gm_b * 25.0 + 1.0)) < 1e-9)
            detail = (r["pblock"], r["pgrad"], r["pcost"])
        elif what == "euclidean":
            ok = abs(r["pcost"] - 25.0) < 1e-9 and abs(r["cost"] - 25.0) < 1e-9 and abs(r["plain"] - 625.0) < 1e-9
            detail = (r["pcost"], r["cost"], r["plain"])
        elif what == "huber beyond":
            ok = abs(r["cost"] - 796.0) < 1e-9 and abs(r["pcost"] - 796.0) < 1e-6
            detail = (r["cost"], r["pcost"])
        elif what == "huber on":
            # Quadratic on the threshold: cost d, residual e, the plain block.
            ok = (r["cost"] == 4.0 and np.allclose(r["res"], [2, 0], atol=1e-12) and
                  np.allclose(r["pblock"], [1, 0, 0, 1, 0, 0], atol=1e-12) and
                  np.allclose(r["pgrad"], [-2, 0, 0], atol=1e-12))
            detail = (r["cost"], r["res"], r["pblock"])
        elif what == "cap":
            ok = r["cost"] == 6.0 and r["plain"] == 25.0
            detail = (r["cost"], r["plain"])
        else:
            k, x, y = c["k"], 0.5, 1.0
            rho = x * x + y * y
            top = k[4 + RADIAL[c["model"]]] * rho ** RADIAL[c["model"]] if RADIAL[c["model"]] else 1.0
            if c["model"] in FULL_K:
                want = [k[0] * x * top + k[4] * y * top, k[0] * k[3] * y * top]
            else:
                want = [k[0] * x * top + k[1], k[0] * y * top + k[2]]
            want = np.array(want)
            ok = (np.allclose(r["res"], want, rtol=1e-12, atol=1e-12) and abs(r["cost"] - want @ want) < 1e-9 and
                  np.all(np.isfinite(r["cblock"])) and np.all(np.isfinite(r["jac"])))
            detail = (r["res"], want)
        if not ok:
            fail(tag, detail)
    return len(cases)


def check_agreements(vmprobe, fail):
    """Pairs of lines whose every output must agree to 1e-9."""
    rng = np.random.default_rng(20261220)
    pairs = []
    for i in range(84):
        m = i % 7
        for three, four in ((0x104, 0x105), (0x402, 0x403), (0x404, 0x405)):
            c = make_case(rng, m, [four])
            c["k"][8] = 0.0
            c["flags"] |= 0x100  # the same columns
            pairs.append(("k4 = 0 0x%x 0x%x" % (three, four), dict(c, model=three), c))
        for model, field, value in ((0x104, 8, 0.2), (0x402, 8, 0.2), (0x404, 8, 0.2), (0x402, 9, 0.03),
                                    (0x402, 10, -0.03), (0x403, 9, 0.03), (0x403, 10, -0.03), (0x104, 3, 1.3),
                                    (0x104, 4, 0.2), (0x105, 3, 1.3), (0x105, 4, 0.2)):
            c = make_case(rng, m, [model])
            other = dict(c, k=c["k"].copy())
            other["k"][field] = value
            pairs.append(("0x%x field %d" % (model, field), c, other))
        for model, bits in ((0x104, 0x30), (0x105, 0x30), (0x400, 0x100)):
            c = make_case(rng, m, [model])
            c["flags"] &= ~bits
            pairs.append(("0x%x flags 0x%x" % (model, bits), c, dict(c, flags=c["flags"] | bits)))
    lines = []
    for _, a, b in pairs:
        lines += [line_of(a), line_of(b)]
    code, out, err = run(vmprobe, lines)
    if code != 0 or len(out) != len(lines):
        fail("agreements", (code, err))
        return len(pairs)
    for j, (what, _, _) in enumerate(pairs):
        a = np.array([float(t) for t in out[2 * j].split() if not t.endswith(":")])
        b = np.array([float(t) for t in out[2 * j + 1].split() if not t.endswith(":")])
        if a.shape != b.shape or not np.allclose(a, b, rtol=1e-9, atol=1e-9):
            fail(what, "outputs differ")
    # 0x400: the five intrinsic columns with and without the distortion flag.
    c = dict(base_case(0x400), flags=0x0)
    code, out, err = run(vmprobe, [line_of(c), line_of(dict(c, flags=0x100))])
    if code != 0 or [parse(o)["n"] for o in out] != [11, 11]:
        fail("0x400 columns", (code, err, out))
    return len(pairs)


def check_damaged(vmprobe, fail):
    good = line_of(base_case(0x405)).split()
    damaged = [" ".join(good[:-1]), " ".join([good[0], "7"] + good[2:]), " ".join(good[:2] + ["4"] + good[3:]),
               " ".join(["0x999"] + good[1:]), " ".join(good[:6] + ["word"] + good[7:])]
    for text in damaged:
        code, _, err = run(vmprobe, [text])
        if code != 2 or "error: line 1:" not in err:
            fail("damaged line", (text[:40], code, err))
    # Everything free: 17 parameters are taken.
    code, out, err = run(vmprobe, [" ".join(good)])
    if code != 0 or parse(out[0])["n"] != 17:
        fail("0x405 with everything free", (code, err))


def main():
    vmprobe = sys.argv[1]
    fail = Failures()
    cases, perturbed_count = check_random(vmprobe, fail)
    worked = check_worked(vmprobe, fail)
    agreements = check_agreements(vmprobe, fail)
    check_damaged(vmprobe, fail)
    if fail.count:
        print("%d failures" % fail.count)
        return 1
    print("ba-kernel: %d cases, %d perturbed, %d worked values, %d agreements, all agree" % (
        cases, perturbed_count, worked, agreements))
    return 0


if __name__ == "__main__":
    sys.exit(main())
