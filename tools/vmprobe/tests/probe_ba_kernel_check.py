#!/usr/bin/env python3
"""Checks `vmprobe ba-kernel` on random cases of the focal-only pinhole
(0x000, 0x300), focal-only division (0x001, 0x301), fixed full-K division
(0x201), principal-point pinhole, division and Brown (0x100 to 0x103) and
full-K division (0x401) models: column counts against the model's parameter list under the
flags, residual, costs and plain error against the lens formulas and the
metric table written out here, and every block, gradient, cross row and the
exported Jacobian against Richardson-extrapolated central differences of the
program's own exported weighted residual, the camera moved by the left
rotation increment and the camera-frame translation step. Damaged lines
must end with status 2. Usage: probe_ba_kernel_check.py PATH_TO_VMPROBE."""

import subprocess
import sys

import numpy as np

FOCAL_MODELS = [0x000, 0x300, 0x001, 0x301, 0x201]
CENTRE_MODELS = [0x100, 0x101, 0x102, 0x103, 0x401]
MODELS = FOCAL_MODELS + CENTRE_MODELS
DIVISION = (0x001, 0x301, 0x201, 0x101, 0x401)
BROWN = {0x102: 3, 0x103: 4}
# Where each intrinsic parameter sits in the probe's F CX CY ASPECT SKEW K1..
INTRINSIC = {"f": 0, "cx": 1, "cy": 2, "aspect": 3, "skew": 4, "lambda": 5, "k1": 5, "k2": 6, "k3": 7, "k4": 8}
FLAG_BITS = [0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x100]
F32 = np.float32


def run(vmprobe, lines):
    proc = subprocess.run([vmprobe, "ba-kernel"], input="".join(l + "\n" for l in lines),
                          capture_output=True, text=True, timeout=300)
    return proc.returncode, proc.stdout.splitlines(), proc.stderr


def fmt(v):
    return repr(float(v))


def line_of(c):
    fields = ["0x%x" % c["model"], str(c["metric"]), str(c["form"]), "0x%x" % c["flags"], fmt(c["scale"])]
    fields += [fmt(v) for v in c["R"].ravel()] + [fmt(v) for v in c["t"]]
    fields += [fmt(v) for v in c["k"]] + [fmt(v) for v in c["obs"]] + [fmt(v) for v in c["X"]]
    fields += [fmt(v) for v in c["M"]] + [fmt(c["tau"]), fmt(c["sigma"])]
    return " ".join(fields)


def parse(out):
    tok = out.split()
    pos = {}
    for i, t in enumerate(tok):
        if t.endswith(":"):
            pos[t[:-1]] = i
    n = int(tok[pos["n"] + 1])
    vals = lambda a, b: np.array([float(x) for x in tok[pos[a] + 1:pos[b] if b else len(tok)]])
    r = {"n": n, "cost": float(tok[pos["cost"] + 1])}
    co = vals("cost-out", "point")
    r["costout"], r["plain"] = co[0], co[1]
    p = vals("point", "camera-point")
    r["pcost"], r["pblock"], r["pgrad"] = p[0], p[1:7], p[7:10]
    cp = vals("camera-point", "camera")
    m = n * (n + 1) // 2
    r["cpcost"], r["cblock"], r["cgrad"] = cp[0], cp[1:1 + m], cp[1 + m:1 + m + n]
    o = 1 + m + n
    r["cppblock"], r["cppgrad"], r["rows"] = cp[o:o + 6], cp[o + 6:o + 9], cp[o + 9:o + 9 + 3 * n].reshape(n, 3) if n else np.zeros((0, 3))
    cam = vals("camera", "export")
    r["ccost"], r["c2block"], r["c2grad"] = cam[0], cam[1:1 + m], cam[1 + m:1 + m + n]
    e = vals("export", None)
    r["k"], r["res"], r["jac"] = int(e[0]), e[1:3], e[3:11].reshape(2, 4)
    return r


def rodrigues(v):
    th = np.linalg.norm(v)
    K = np.array([[0, -v[2], v[1]], [v[2], 0, -v[0]], [-v[1], v[0], 0]])
    if th == 0:
        return np.eye(3)
    return np.eye(3) + np.sin(th) / th * K + (1 - np.cos(th)) / th ** 2 * K @ K


def columns_of(model, flags):
    """The parameter names of the model's list under the flags, in order."""
    cols = []
    if not flags & 0x1:
        cols += ["rx", "ry", "rz"]
    if not flags & 0x2:
        cols += ["tx", "ty", "tz"]
    if model in (0x000, 0x001, 0x100, 0x101, 0x102, 0x103, 0x401) and not flags & 0x4:
        cols.append("f")
    if model == 0x401:
        if not flags & 0x20:
            cols.append("skew")
        if not flags & 0x10:
            cols.append("aspect")
    if model in CENTRE_MODELS and not flags & 0x8:
        cols += ["cx", "cy"]
    if not flags & 0x100:
        if model in DIVISION:
            cols.append("lambda")
        cols += ["k%d" % (i + 1) for i in range(BROWN.get(model, 0))]
    return cols


def project(model, k, q):
    f, cx, cy, a, s, lam = k[0], k[1], k[2], k[3], k[4], k[5]
    if model in BROWN:
        # u = f x L(r^2) + cx on the plane point x = X / Z.
        z = q[2] if q[2] != 0 else 1.0
        x, y = q[0] / z, q[1] / z
        r2 = x * x + y * y
        L = 1.0 + sum(k[5 + i] * r2 ** (i + 1) for i in range(BROWN[model]))
        return np.array([f * x * L + cx, f * y * L + cy])
    if model in (0x000, 0x300, 0x100):
        h = np.array([q[0], q[1], q[2]])
    else:
        d = q[2] * q[2] - 4.0 * lam * (q[0] ** 2 + q[1] ** 2)
        h2 = q[2] + np.sign(q[2]) * np.sqrt(d) if d > 0 else q[2]
        h = np.array([2 * q[0], 2 * q[1], h2])
    w = 1.0 / h[2] if h[2] != 0 else 1.0
    if model in (0x201, 0x401):
        return np.array([(f * h[0] + s * h[1] + cx * h[2]) * w, (f * a * h[1] + cy * h[2]) * w])
    if model in (0x100, 0x101):
        return np.array([f * h[0] * w + cx, f * h[1] * w + cy])
    return np.array([f * h[0] * w, f * h[1] * w])


def metric_cost(m, s, M, tau, sigma):
    if m == 0:
        return s
    if m == 1:
        return np.sqrt(s)
    if m == 2:
        t2 = float(F32(M[3]) * F32(M[3]))
        return s if s <= t2 else float(F32(2) * F32(M[3])) * np.sqrt(s) - t2
    if m == 3:
        return float(F32(M[2])) * np.log(float(F32(M[3])) * s + 1.0)
    if m == 4:
        return s / (float(F32(M[2])) * s + 1.0)
    v = min(float(F32(tau) * F32(tau)) * s, float(F32(M[0])))
    return v if m == 5 else float(F32(sigma) * F32(sigma)) * v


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
    if model in (0x201, 0x401):
        k[1:5] = [rng.uniform(-0.05, 0.05), rng.uniform(-0.05, 0.05), rng.uniform(0.9, 1.1), rng.uniform(-0.02, 0.02)]
    elif model in CENTRE_MODELS:
        k[1:3] = [rng.uniform(-0.05, 0.05), rng.uniform(-0.05, 0.05)]
    if model in DIVISION:
        k[5] = rng.uniform(-0.3, 0.3)
    if model in BROWN:
        k[5:8] = [rng.uniform(-0.3, 0.1), rng.uniform(-0.1, 0.1), rng.uniform(-0.03, 0.03)]
        if model == 0x103:
            k[8] = rng.uniform(-0.01, 0.01)
    kind = rng.random()
    Xc = np.array([rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(3, 6)])
    W = rng.uniform(0.5, 1.5)
    if kind < 0.08:
        Xc[2] = -Xc[2]  # behind the camera
    elif kind < 0.16:
        W = 0.0  # at infinity: a direction
        Xc = Xc / np.linalg.norm(Xc)
    elif kind < 0.24 and model in DIVISION:
        k[5] = 0.6  # no real root: the discriminant is below zero
        Xc = np.array([rng.uniform(2, 3), rng.uniform(2, 3), rng.uniform(1, 2)])
    # World point whose camera point is Xc (with W t added).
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
    if name[0] == "r" and len(name) == 2:
        e = np.zeros(3)
        e[axis[name[1]]] = h
        dR = rodrigues(e)
        d["R"], d["t"] = dR @ c["R"], dR @ c["t"]
    elif name[0] == "t" and len(name) == 2:
        d["t"][axis[name[1]]] += h
    elif name in INTRINSIC:
        d["k"][INTRINSIC[name]] += h
    else:
        d["X"][int(name[1])] += h
    return d


def main():
    vmprobe = sys.argv[1]
    rng = np.random.default_rng(20261217)
    cases = [make_case(rng, i, FOCAL_MODELS) for i in range(280)]
    rng = np.random.default_rng(20261218)
    cases += [make_case(rng, i, CENTRE_MODELS) for i in range(280)]
    code, out, err = run(vmprobe, [line_of(c) for c in cases])
    if code != 0 or len(out) != len(cases):
        print("ba-kernel failed:", code, err)
        return 1
    results = [parse(o) for o in out]
    # The perturbed cases, all at once, under metric-consistent settings.
    H = 1e-5
    plan = []
    for idx, c in enumerate(cases):
        for name in columns_of(c["model"], c["flags"]) + ["p0", "p1", "p2", "p3"]:
            for h in (H, -H, H / 2, -H / 2):
                plan.append((idx, name, h))
    code, pout, err = run(vmprobe, [line_of(perturbed(cases[i], n, h)) for i, n, h in plan])
    if code != 0 or len(pout) != len(plan):
        print("ba-kernel failed on perturbed cases:", code, err)
        return 1
    res = {}
    for (i, n, h), o in zip(plan, pout):
        tok = o.split()
        e = tok.index("export:")
        res[(i, n, h)] = np.array([float(tok[e + 2]), float(tok[e + 3])])
    step = {}

    def d(i, name):
        h = step.get((i, name), H)
        a = (res[(i, name, h)] - res[(i, name, -h)]) / (2 * h)
        b = (res[(i, name, h / 2)] - res[(i, name, -h / 2)]) / h
        return (4 * b - a) / 3

    # A camera column far smaller than the others (the high-order distortion
    # coefficients) moves the residual by little more than its rounding at
    # the common step: it is differenced again with a longer one.
    replan = []
    for idx, c in enumerate(cases):
        names = columns_of(c["model"], c["flags"])
        norms = {nm: np.hypot(*d(idx, nm)) for nm in names + ["p0", "p1", "p2", "p3"]}
        largest = max(norms.values())
        for nm in names:
            if 0.0 < norms[nm] < 1e-2 * largest:
                h = H * min(1e3, 1e-2 * largest / norms[nm])
                step[(idx, nm)] = h
                replan += [(idx, nm, v) for v in (h, -h, h / 2, -h / 2)]
    if replan:
        code, rout, err = run(vmprobe, [line_of(perturbed(cases[i], n, h)) for i, n, h in replan])
        if code != 0 or len(rout) != len(replan):
            print("ba-kernel failed on perturbed cases:", code, err)
            return 1
        for (i, n, h), o in zip(replan, rout):
            tok = o.split()
            e = tok.index("export:")
            res[(i, n, h)] = np.array([float(tok[e + 2]), float(tok[e + 3])])
    failures = 0

    def fail(i, what, detail):
        nonlocal failures
        failures += 1
        if failures <= 20:
            print("case %d (model 0x%x metric %d flags 0x%x): %s %s" % (
                i, cases[i]["model"], cases[i]["metric"], cases[i]["flags"], what, detail))

    for i, (c, r) in enumerate(zip(cases, results)):
        cols = columns_of(c["model"], c["flags"])
        n = len(cols)
        if r["n"] != n:
            fail(i, "column count", "%d != %d" % (r["n"], n))
            continue
        # Residual, plain error and costs.
        q = c["R"] @ c["X"][:3] + c["X"][3] * c["t"]
        uv = project(c["model"], c["k"], q)
        rr = (uv - c["obs"].astype(float))
        s = ((rr[0] ** 2 + rr[1] ** 2) * c["scale"]) * c["scale"]
        if not np.isclose(r["plain"], s, rtol=1e-9, atol=1e-12):
            fail(i, "plain error", (r["plain"], s))
        cost = metric_cost(c["metric"], s, c["M"], c["tau"], c["sigma"])
        if not (np.isclose(r["cost"], cost, rtol=1e-9, atol=1e-12) and r["costout"] == r["cost"]):
            fail(i, "cost", (r["cost"], r["costout"], cost))
        if c["metric"] == 0 and not np.allclose(r["res"], rr * c["scale"], rtol=1e-9, atol=1e-9):
            fail(i, "residual", (r["res"], rr * c["scale"]))
        rho = r["res"]
        block_cost = rho @ rho
        for key in ("pcost", "cpcost", "ccost"):
            if not np.isclose(r[key], block_cost, rtol=1e-12, atol=1e-300):
                fail(i, key, (r[key], block_cost))
        # Numeric Jacobians of the exported residual.
        Jc = np.array([d(i, nm) for nm in cols]).T.reshape(2, n)
        Jp = np.array([d(i, "p%d" % k) for k in range(4)]).T
        norms_c = np.hypot(Jc[0], Jc[1]) if n else np.zeros(0)
        norms_p = np.hypot(Jp[0], Jp[1])
        largest = max(norms_c.max() if n else 0.0, norms_p.max())
        norms_c = np.maximum(norms_c, 1e-6 * largest)
        norms_p = np.maximum(norms_p, 1e-6 * largest)
        tol = 1e-6
        rn = max(np.hypot(*rho), 1e-300)
        if np.any(np.abs(r["jac"] - Jp) > tol * norms_p[None, :]):
            fail(i, "export Jacobian", (r["jac"], Jp))
        free = [k for k in range(4) if k != c["form"]]
        Pf = Jp[:, free]
        nf = norms_p[free]
        exp_pb = (Pf.T @ Pf)[np.triu_indices(3)]
        tol_pb = (tol * np.outer(nf, nf))[np.triu_indices(3)]
        for key in ("pblock", "cppblock"):
            if np.any(np.abs(r[key] - exp_pb) > tol_pb):
                fail(i, key, (r[key], exp_pb))
        exp_pg = -Pf.T @ rho
        for key in ("pgrad", "cppgrad"):
            if np.any(np.abs(r[key] - exp_pg) > tol * nf * rn):
                fail(i, key, (r[key], exp_pg))
        if n:
            iu = np.triu_indices(n)
            exp_cb = (Jc.T @ Jc)[iu]
            if np.any(np.abs(r["cblock"] - exp_cb) > (tol * np.outer(norms_c, norms_c))[iu]):
                fail(i, "camera block", (r["cblock"], exp_cb))
            if np.any(np.abs(r["cgrad"] + Jc.T @ rho) > tol * norms_c * rn):
                fail(i, "camera gradient", (r["cgrad"], -Jc.T @ rho))
            if np.any(np.abs(r["rows"] - Jc.T @ Pf) > tol * np.outer(norms_c, nf)):
                fail(i, "cross rows", (r["rows"], Jc.T @ Pf))
            if not (np.array_equal(r["c2block"], r["cblock"]) and np.array_equal(r["c2grad"], r["cgrad"])):
                fail(i, "camera-only group", "differs from the camera part of the camera-and-point group")
    # Worked values: a pinhole with f = 1 on the axis plane, the zero-depth
    # factor 1 of the division lens, Huber's threshold and the truncation cap.
    base = {"metric": 0, "form": 3, "flags": 0, "scale": 1.0, "R": np.eye(3), "t": np.zeros(3),
            "k": np.array([1.0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]), "obs": np.zeros(2, F32),
            "X": np.array([0.5, 0.25, 2.0, 1.0]), "M": np.zeros(4), "tau": 1.0, "sigma": 1.0}
    worked = []
    for model in MODELS:
        worked.append(dict(base, model=model))
    zero = dict(base, model=0x001, X=np.array([0.3, 0.2, 0.0, 1.0]))
    zero["k"] = base["k"].copy()
    zero["k"][5] = -0.25
    worked.append(zero)
    huber = dict(base, model=0x000, metric=2, M=np.array([0, 0, 0, np.sqrt(0.3125)]))
    cap = dict(base, model=0x000, metric=5, M=np.array([0.1, 0, 0, 0]), tau=0.5)
    worked += [huber, cap]
    code, wout, err = run(vmprobe, [line_of(c) for c in worked])
    if code != 0:
        print("worked values failed:", err)
        return 1
    w = [parse(o) for o in wout]
    # Every lens without distortion: u = (0.25, 0.125), s = 0.078125.
    for j in range(len(MODELS)):
        if not np.allclose(w[j]["res"], [0.25, 0.125], rtol=1e-12):
            fail(0, "worked residual 0x%x" % MODELS[j], w[j]["res"])
        if not np.isclose(w[j]["plain"], 0.078125, rtol=1e-12):
            fail(0, "worked error 0x%x" % MODELS[j], w[j]["plain"])
    # Depth 0 takes the factor 1: u = 2 f x, v = 2 f y.
    z = len(MODELS)
    if not np.allclose(w[z]["res"], [0.6, 0.4], rtol=1e-12) or not np.all(np.isfinite(w[z]["cblock"])):
        fail(0, "zero depth", (w[z]["res"], w[z]["cblock"]))
    # s = 0.078125 exactly at Huber's T^2 (float): the band is inclusive.
    t2 = float(F32(np.sqrt(0.3125)) ** 2)
    exp = 0.078125 if 0.078125 <= t2 else float(F32(2) * F32(np.sqrt(0.3125))) * np.sqrt(0.078125) - t2
    if not np.isclose(w[z + 1]["cost"], exp, rtol=1e-12):
        fail(0, "Huber threshold", (w[z + 1]["cost"], exp))
    # The cap applies to the cost, never to the stored plain error.
    if not np.isclose(w[z + 2]["cost"], min(0.25 * 0.078125, float(F32(0.1))), rtol=1e-12) or not np.isclose(
            w[z + 2]["plain"], 0.078125, rtol=1e-12):
        fail(0, "truncation", (w[z + 2]["cost"], w[z + 2]["plain"]))
    # Point blocks of the point (1, 0, 1, 1) seen at (0, 0) with f = 1 and an
    # identity pose, metric 0: X3 held (form 3) and X0 held (form 0).
    unit = dict(base, X=np.array([1.0, 0.0, 1.0, 1.0]))
    ninth = 1.0 / 9.0
    tables = [  # lambda, form, block, gradient, cost
        (0.0, 3, [1, 0, -1, 1, 0, 1], [-1, 0, 1], 1.0),
        (0.0, 0, [1, 0, 0, 1, 0, 0], [0, 1, 0], 1.0),
        (3.0 / 16.0, 3, [64 * ninth, 0, -64 * ninth, 16 * ninth, 0, 64 * ninth], [-32 * ninth, 0, 32 * ninth],
         16 * ninth),
        (3.0 / 16.0, 0, [16 * ninth, 0, 0, 64 * ninth, 0, 0], [0, 32 * ninth, 0], 16 * ninth),
        (1.0, 3, [4, 0, -4, 4, 0, 4], [-4, 0, 4], 4.0),
    ]
    blocks = []
    for model in MODELS:
        for lam, form, block, grad, cost in tables:
            if lam != 0.0 and model not in DIVISION:
                continue
            k = base["k"].copy()
            k[5] = lam
            blocks.append((dict(unit, model=model, form=form, k=k), block, grad, cost))
    code, bout, err = run(vmprobe, [line_of(c) for c, _, _, _ in blocks])
    if code != 0:
        print("worked point blocks failed:", err)
        return 1
    for (c, block, grad, cost), o in zip(blocks, bout):
        r = parse(o)
        if not (np.allclose(r["pblock"], block, rtol=1e-12, atol=1e-12) and
                np.allclose(r["pgrad"], grad, rtol=1e-12, atol=1e-12) and np.isclose(r["pcost"], cost, rtol=1e-12)):
            fail(0, "worked point block 0x%x lambda %g form %d" % (c["model"], c["k"][5], c["form"]),
                 (r["pblock"], r["pgrad"], r["pcost"]))
    # Export rows of the principal-point models with R = I, t = 0, zero
    # distortion, aspect 1 and skew 0, where every lens is the pinhole with
    # principal point; the Huber parameters p0 = 3, p3 = 2 are not one
    # threshold, so the cost (T^2 = p3^2 = 4) and the reweighting (p0)
    # part.
    r5, r3, r2 = np.sqrt(5.0), np.sqrt(3.0), np.sqrt(2.0)
    pp = dict(base, k=np.array([8.0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0]), X=np.array([1.0, 2, 4, 1]))
    exports = [  # case, residual, rows, cost or None
        (dict(pp, scale=3.0, obs=np.array([3, 6], F32)), [0, 0], [[6, 0, -1.5, 0], [0, 6, -3, 0]], 0.0),
        (dict(pp, scale=3.0, obs=np.array([3, 6], F32), metric=1), [0, 0], [[0] * 4, [0] * 4], 0.0),
        (dict(pp, obs=np.array([1, 6], F32), metric=2, M=np.array([4.0, 0, 0, 2])), [2, 0],
         [[2, 0, -0.5, 0], [0, 2, -1, 0]], 4.0),
        (dict(pp, obs=np.array([1, 6], F32), metric=2, M=np.array([3.0, 0, 0, 2])), [r5, 0],
         [[4 / r5, 0, -1 / r5, 0], [0, r5, -r5 / 2, 0]], 4.0),
        (dict(pp, obs=np.array([0, 6], F32), metric=1), [r3, 0],
         [[1 / r3, 0, -1 / (4 * r3), 0], [0, 2 / r3, -1 / r3, 0]], 3.0),
        (dict(pp, obs=np.array([0, 6], F32), metric=4, M=np.array([0, 0, float(F32(1 / 9)), 0])), [3 / r2, 0],
         [[1 / r2, 0, -1 / (4 * r2), 0], [0, r2, -1 / r2, 0]], None),
        (dict(pp, scale=3.0, obs=np.array([1, 6], F32), metric=5, M=np.array([1e6, 0, 0, 0]), tau=0.0), [0, 0],
         [[0] * 4, [0] * 4], 0.0),
        (dict(pp, scale=3.0, obs=np.array([1, 6], F32), metric=6, M=np.array([1e6, 0, 0, 0]), tau=0.5, sigma=0.25),
         [0.75, 0], [[0.75, 0, -0.1875, 0], [0, 0.75, -0.375, 0]], None),
    ]
    export_cases = [(dict(c, model=model), res_, rows, cost) for model in CENTRE_MODELS
                    for c, res_, rows, cost in exports]
    depth0 = dict(base, model=0x100, k=np.array([10.0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0]), X=np.array([2.0, 3, 0, 1]))
    export_cases.append((depth0, [21, 32], [[10, 0, -20, 0], [0, 10, -30, 0]], 21.0 ** 2 + 32.0 ** 2))
    code, eout, err = run(vmprobe, [line_of(c) for c, _, _, _ in export_cases])
    if code != 0 or len(eout) != len(export_cases):
        print("worked export rows failed:", err)
        return 1
    for (c, res_, rows, cost), o in zip(export_cases, eout):
        r = parse(o)
        tol = 1e-7 if c["metric"] == 4 else 1e-12  # p2 = 1/9 is stored as a float
        ok = r["k"] == 2 and np.allclose(r["res"], res_, rtol=tol, atol=tol) and np.allclose(
            r["jac"], rows, rtol=tol, atol=tol)
        if cost is not None:
            ok = ok and np.isclose(r["cost"], cost, rtol=1e-12, atol=1e-12)
        if not ok:
            fail(0, "worked export 0x%x metric %d" % (c["model"], c["metric"]), (r["res"], r["jac"], r["cost"]))
    worked += [c for c, _, _, _ in export_cases]
    # Cauchy at zero residual costs nothing and adds nothing.
    cauchy = dict(unit, model=0x001, metric=3, obs=np.array([1.0, 0.0], F32), M=np.array([0, 0, 4.0, 0.25]))
    code, cout, err = run(vmprobe, [line_of(cauchy)])
    r = parse(cout[0]) if code == 0 else None
    if r is None or r["cost"] != 0.0 or np.any(r["pgrad"] != 0.0) or np.any(r["res"] != 0.0):
        fail(0, "Cauchy at zero", (code, err, cout))
    # Damaged lines end with status 2 and an error line.
    good = line_of(cases[0]).split()
    damaged = [" ".join(good[:-1]), " ".join([good[0], "7"] + good[2:]), " ".join(good[:2] + ["4"] + good[3:]),
               " ".join(["0x999"] + good[1:]), " ".join(["0x50001"] + good[1:]),
               " ".join(good[:6] + ["word"] + good[7:]), "", "0x001"]
    for text in damaged:
        code, _, err = run(vmprobe, [text])
        if code != 2 or "error: line 1:" not in err:
            fail(0, "damaged line", (text[:40], code, err))
    # Every code has every slot: the rig-mounted depth model without a chain
    # runs its free blocks and exports three rows.
    code, cout, err = run(vmprobe, [" ".join(["0x3000300"] + good[1:])])
    if code != 0 or len(cout) != 1 or " export: 3 " not in cout[0]:
        fail(0, "the rig-mounted depth model", (code, err))
    if failures:
        print("%d failures" % failures)
        return 1
    print("ba-kernel: %d cases, %d perturbed, %d worked values, all agree" % (len(cases), len(plan), len(worked)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
