#!/usr/bin/env python3
"""Outside check of the rig camera blocks through `vmprobe ba-kernel` (the
`chain K` suffix) and of rigs in `vmprobe ba-run` (sensors and mounts).

Kernels: about 250 random cases of the nine rig codes of the focal-only,
pinhole and division lenses, every metric, chains of none to three nodes
with random pose flags. The column count must equal the listed parameters
(the camera's relative pose and lens under its flags, then every node's
pose under its own); residual, plain error and costs must follow the lens
formulas on the composed pose (from the lens formulas of
probe_ba_kernel_check.py); every block, gradient and cross row must agree
within 1e-6 (relative to the column norms) with Richardson-extrapolated
central differences of the probe's own exported residual, taken over the
camera's relative pose, its lens and every node's pose (left rotation
increments, translation steps) and the world point; the camera-only group
must equal the camera part of the camera-and-point group.

Counts and equalities: without a chain every rig code's output equals its
free code's to 1e-12; the column counts of the worked chains (12, 18, 13,
25, 14, 15, 16, 18); zero depth takes the factor 1; 0x01000200 with a
plain intrinsic matrix equals 0x01000300; the division codes stay finite
at zero depth with a negative coefficient; bad suffixes exit 2.

Rigs in ba-run (numpy scenes, exact float observations, residual scale
1000): three 0x01000001 cameras, each image with its own f and lambda,
(a) on a head node (0x01000300, free) mounted on six 0x300 vehicle roots
whose poses are known and held, sensor 0 the head's pose on the vehicle,
the first camera's sensor held; (b) directly on six free roots with root 0,
sensor 0 and sensor 1's translation held. Sensors, heads and roots must
come back within 1e-5, every image's lens within 0.01 px, the
reprojection RMS below 0.01 px, and every written sensor must equal the
relative pose of its cameras and their masters in OUT within 1e-9, also
after --iterations 0..3 from the rough start. Damaged files exit 2; a rig
code without a mount is the adjuster's refusal (exit 1); byte-flipped
files never crash or hang.
Usage: probe_ba_rig_check.py VMPROBE WORK_DIR [SANITIZER]
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_ba_kernel_check as kc  # noqa: E402
from probe_ba_check_support import Checks, address_limit, byte_flips, check_damaged  # noqa: E402

RIG_CODES = [0x01000000, 0x01000300, 0x01000200, 0x01000001, 0x01000301, 0x01000201, 0x01000100, 0x01000101,
             0x01000401]
DIVISION_RIG = [0x01000001, 0x01000101, 0x01000201, 0x01000301, 0x01000401]
POSE = ["rx", "ry", "rz", "tx", "ty", "tz"]


# ---------------------------------------------------------------- kernels

def lens_project(model, k, q):
    if model == 0x200:
        w = 1.0 / q[2] if q[2] != 0 else 1.0
        return np.array([(k[0] * q[0] + k[4] * q[1] + k[1] * q[2]) * w, (k[0] * k[3] * q[1] + k[2] * q[2]) * w])
    return kc.project(model, k, q)


def pose_names(flags):
    return ([n for n in POSE[:3]] if not flags & 1 else []) + ([n for n in POSE[3:]] if not flags & 2 else [])


def chain_line(c):
    line = kc.line_of(c)
    if c.get("chain"):
        line += " chain %d" % len(c["chain"])
        for node in c["chain"]:
            line += " 0x%x " % node["flags"] + " ".join(kc.fmt(v) for v in node["R"].ravel()) + " " + \
                " ".join(kc.fmt(v) for v in node["t"])
    return line


def composed(c):
    """The camera's world pose: every level composed from the top down."""
    if not c.get("chain"):
        return c["R"], c["t"]
    R, t = c["chain"][-1]["R"], c["chain"][-1]["t"]
    for node in reversed(c["chain"][:-1]):
        R, t = node["R"] @ R, node["R"] @ t + node["t"]
    return c["R"] @ R, c["R"] @ t + c["t"]


def columns(c):
    model = c["model"] & 0xFFFFFF
    names = kc.columns_of(model, c["flags"]) if model != 0x200 else pose_names(c["flags"])
    for j, node in enumerate(c.get("chain", [])):
        names += ["n%d%s" % (j, n) for n in pose_names(node["flags"])]
    return names


def moved(c, name, h):
    d = dict(c)
    d["R"], d["t"], d["k"], d["X"] = c["R"].copy(), c["t"].copy(), c["k"].copy(), c["X"].copy()
    d["chain"] = [dict(node, R=node["R"].copy(), t=node["t"].copy()) for node in c.get("chain", [])]
    if name[0] == "n":
        node = d["chain"][int(name[1])]
        sub = name[2:]
        e = np.zeros(3)
        if sub[0] == "r":
            e["xyz".index(sub[1])] = h
            dR = kc.rodrigues(e)
            node["R"], node["t"] = dR @ node["R"], dR @ node["t"]
        else:
            node["t"]["xyz".index(sub[1])] += h
        return d
    return kc.perturbed(d, name, h)


def with_chain(rng, c, depth):
    """The case re-expressed on a chain of DEPTH nodes whose composition is
    the case's camera pose (so the point stays where make_case put it)."""
    c = dict(c)
    c["model"] = 0x01000000 | c["model"]
    if depth == 0:
        c["chain"] = []
        return c
    worlds = []
    for j in range(depth):
        worlds.append((kc.rodrigues(rng.normal(size=3) * 0.3), rng.normal(size=3) * 0.5))
    chain = []
    for j in range(depth):
        R, t = worlds[j]
        if j + 1 < depth:
            Rp, tp = worlds[j + 1]
            Rr = R @ Rp.T
            chain.append({"flags": int(rng.integers(0, 4)), "R": Rr, "t": t - Rr @ tp})
        else:
            chain.append({"flags": int(rng.integers(0, 4)), "R": R, "t": t})
    R1, t1 = worlds[0]
    Rr = c["R"] @ R1.T
    c["R"], c["t"] = Rr, c["t"] - Rr @ t1
    c["chain"] = chain
    return c


def run_lines(vmprobe, lines):
    p = subprocess.run([vmprobe, "ba-kernel"], input="".join(l + "\n" for l in lines), capture_output=True,
                       text=True, timeout=600)
    return p.returncode, p.stdout.splitlines(), p.stderr


def export_residual(line):
    tok = line.split()
    e = tok.index("export:")
    return np.array([float(tok[e + 2]), float(tok[e + 3])])


def check_kernels(vmprobe, check):
    rng = np.random.default_rng(20261219)
    free_models = [c & 0xFFFFFF for c in RIG_CODES]
    cases = []
    for i in range(252):
        model = free_models[i % 9]
        base = kc.make_case(rng, i, [0x201 if model == 0x200 else model])
        if model == 0x200:
            base["model"] = 0x200
            base["k"][5] = 0.0
            q = base["R"] @ base["X"][:3] + base["X"][3] * base["t"]
            base["obs"] = (lens_project(0x200, base["k"], q) + rng.normal(size=2) * 0.01).astype(kc.F32)
        cases.append(with_chain(rng, base, i % 4))
    code, out, err = run_lines(vmprobe, [chain_line(c) for c in cases])
    check(code == 0 and len(out) == len(cases), "ba-kernel runs %d chain cases (%d %s)" % (len(cases), code,
                                                                                          err.strip()[:80]))
    if code != 0:
        return
    results = [kc.parse(o) for o in out]
    H = 1e-5
    plan = [(i, n, h) for i, c in enumerate(cases) for n in columns(c) + ["p0", "p1", "p2", "p3"]
            for h in (H, -H, H / 2, -H / 2)]
    code, pout, err = run_lines(vmprobe, [chain_line(moved(cases[i], n, h)) for i, n, h in plan])
    check(code == 0 and len(pout) == len(plan), "ba-kernel runs %d moved cases" % len(plan))
    if code != 0:
        return
    res = {key: export_residual(o) for key, o in zip(plan, pout)}
    step = {}

    def d(i, name):
        h = step.get((i, name), H)
        a = (res[(i, name, h)] - res[(i, name, -h)]) / (2 * h)
        b = (res[(i, name, h / 2)] - res[(i, name, -h / 2)]) / h
        return (4 * b - a) / 3

    replan = []
    for i, c in enumerate(cases):
        names = columns(c)
        norms = {nm: np.hypot(*d(i, nm)) for nm in names + ["p0", "p1", "p2", "p3"]}
        largest = max(norms.values())
        for nm in names:
            if 0.0 < norms[nm] < 1e-2 * largest:
                h = H * min(1e3, 1e-2 * largest / norms[nm])
                step[(i, nm)] = h
                replan += [(i, nm, v) for v in (h, -h, h / 2, -h / 2)]
    if replan:
        code, rout, err = run_lines(vmprobe, [chain_line(moved(cases[i], n, h)) for i, n, h in replan])
        if code != 0:
            check(False, "ba-kernel on the re-differenced cases")
            return
        res.update({key: export_residual(o) for key, o in zip(replan, rout)})
    bad = []
    for i, (c, r) in enumerate(zip(cases, results)):
        cols = columns(c)
        n = len(cols)
        what = "case %d code 0x%x metric %d depth %d" % (i, c["model"], c["metric"], len(c["chain"]))
        if r["n"] != n:
            bad.append(what + ": %d columns, listed %d" % (r["n"], n))
            continue
        R, t = composed(c)
        q = R @ c["X"][:3] + c["X"][3] * t
        rr = lens_project(c["model"] & 0xFFFFFF, c["k"], q) - c["obs"].astype(float)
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
        Jp = np.array([d(i, "p%d" % k) for k in range(4)]).T
        nc = np.hypot(Jc[0], Jc[1]) if n else np.zeros(0)
        npn = np.hypot(Jp[0], Jp[1])
        largest = max(nc.max() if n else 0.0, npn.max())
        nc, npn = np.maximum(nc, 1e-6 * largest), np.maximum(npn, 1e-6 * largest)
        tol = 1e-6
        rn = max(np.hypot(*rho), 1e-300)
        free = [k for k in range(4) if k != c["form"]]
        Pf, nf = Jp[:, free], npn[free]
        if np.any(np.abs(r["cppblock"] - (Pf.T @ Pf)[np.triu_indices(3)]) > (tol * np.outer(nf, nf))[
                np.triu_indices(3)]) or np.any(np.abs(r["cppgrad"] + Pf.T @ rho) > tol * nf * rn):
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
    check(not bad, "kernels: %d cases (chains of 0..3 nodes: %s), %d differences: columns, costs, blocks, "
                   "gradients, cross rows, camera-only group" % (len(cases), depths, len(plan) + len(replan)))


def plain_case(model, depth, flags=0, node_flags=0):
    """A case in front of the camera with every pose free on a chain of
    DEPTH nodes (identity relative rotations, small offsets)."""
    k = np.array([1.1, 0.02, -0.01, 1.0, 0.0, -0.05, 0, 0, 0, 0, 0], dtype=float)
    c = {"model": model, "metric": 0, "form": 3, "flags": flags, "scale": 100.0, "R": np.eye(3),
         "t": np.array([0.05, 0.0, 0.0]), "k": k, "obs": np.array([0.01, 0.02], kc.F32),
         "X": np.array([0.3, -0.2, 4.0, 1.0]), "M": np.zeros(4), "tau": 1.0, "sigma": 1.0, "chain": []}
    for j in range(depth):
        c["chain"].append({"flags": node_flags, "R": kc.rodrigues(np.array([0.01, -0.02, 0.015]) * (j + 1)),
                           "t": np.array([0.0, 0.02 * j, 0.1])})
    return c


def check_counts(vmprobe, check):
    # Without a chain a rig code is its free code.
    rng = np.random.default_rng(5)
    pairs = []
    for i in range(63):
        base = kc.make_case(rng, i, [m & 0xFFFFFF for m in RIG_CODES if m != 0x01000200])
        pairs.append(base)
    lines = []
    for c in pairs:
        lines.append(chain_line(dict(c, model=0x01000000 | c["model"])))
        lines.append(chain_line(c))
    code, out, err = run_lines(vmprobe, lines)
    ok = code == 0 and len(out) == len(lines)
    if ok:
        for a, b in zip(out[0::2], out[1::2]):
            va = np.array([float(x) for x in a.split() if not x.endswith(":")])
            vb = np.array([float(x) for x in b.split() if not x.endswith(":")])
            ok = ok and va.shape == vb.shape and np.allclose(va, vb, rtol=1e-12, atol=1e-12)
    check(ok, "without a chain every rig code equals its free code (%d cases)" % len(pairs))

    worked = [(0x01000300, 1, 12), (0x01000300, 2, 18), (0x01000000, 1, 13), (0x01000000, 3, 25),
              (0x01000001, 1, 14), (0x01000100, 1, 15), (0x01000101, 1, 16), (0x01000401, 1, 18)]
    code, out, err = run_lines(vmprobe, [chain_line(plain_case(m, depth)) for m, depth, _ in worked])
    got = [kc.parse(o)["n"] for o in out] if code == 0 else []
    check(got == [n for _, _, n in worked], "column counts of the worked chains %s" % got)

    # Zero depth: the camera-frame point (0.3, -0.2, 0) projects with factor 1.
    # Identity rotations and binary offsets keep the composed depth exactly 0.
    zero = plain_case(0x01000000, 2)
    for j, node in enumerate(zero["chain"]):
        node["R"], node["t"] = np.eye(3), np.array([0.0, 0.25 * j, 0.125 + 0.5 * j])
    R, t = composed(zero)
    zero["X"] = np.array([*(R.T @ (np.array([0.3, -0.2, 0.0]) - t)), 1.0])
    zero["obs"] = np.zeros(2, kc.F32)
    code, out, err = run_lines(vmprobe, [chain_line(zero)])
    r = kc.parse(out[0]) if code == 0 else None
    check(r is not None and np.allclose(r["res"], np.array([1.1 * 0.3, -1.1 * 0.2]) * 100.0, rtol=1e-9),
          "zero depth takes the factor 1")

    # A plain intrinsic matrix: 0x01000200 is 0x01000300.
    a = plain_case(0x01000200, 3)
    a["k"] = np.array([1.1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0], dtype=float)
    code, out, err = run_lines(vmprobe, [chain_line(a), chain_line(dict(a, model=0x01000300))])
    ok = code == 0 and len(out) == 2
    if ok:
        va = np.array([float(x) for x in out[0].split() if not x.endswith(":")])
        vb = np.array([float(x) for x in out[1].split() if not x.endswith(":")])
        ok = va.shape == vb.shape and np.allclose(va, vb, rtol=1e-12, atol=1e-12)
    check(ok, "0x01000200 with a plain intrinsic matrix equals 0x01000300")

    # Division codes at zero depth with a negative coefficient stay finite.
    lines = []
    for model in DIVISION_RIG:
        for metric in range(7):
            c = plain_case(model, 2)
            c["metric"] = metric
            c["M"] = np.array([1.0, 0, 0.25, 1.0])
            c["k"][5] = -0.3
            R, t = composed(c)
            c["X"] = np.array([*(R.T @ (np.array([0.4, -0.1, 0.0]) - t)), 1.0])
            lines.append(chain_line(c))
    code, out, err = run_lines(vmprobe, lines)
    ok = code == 0 and len(out) == len(lines) and all(
        np.all(np.isfinite([float(x) for x in o.split() if not x.endswith(":")])) for o in out)
    check(ok, "division codes at zero depth with lambda < 0 stay finite (%d cases)" % len(lines))

    good = chain_line(plain_case(0x01000000, 1))
    base = kc.line_of(plain_case(0x01000000, 0))
    node = " 0x0 1 0 0 0 1 0 0 0 1 0 0 0"
    bad = {
        "a chain on a free code": kc.line_of(dict(plain_case(0x300, 0))) + " chain 1" + node,
        "a chain on a depth code": kc.line_of(dict(plain_case(0x02000300, 0))) + " chain 1" + node,
        "K = 0": base + " chain 0",
        "K = 5": base + " chain 5" + node * 5,
        "a node flag 0x4": base + " chain 1 0x4 1 0 0 0 1 0 0 0 1 0 0 0",
        "a missing field": good[:good.rindex(" ")],
        "a missing K": base + " chain",
        "an unknown word after the fields": base + " links 1" + node,
        "a word after the chain": good + " 1",
    }
    for name, line in bad.items():
        code, _, err = run_lines(vmprobe, [line])
        check(code == 2 and "error: line 1:" in err, "bad suffix, %s: exit %d" % (name, code))


# ---------------------------------------------------------------- ba-run

SCALE = 1000.0
SHOTS = 6
TRUE_SENSORS = [  # the head on the vehicle, then the three cameras
    (np.array([0.02, -0.01, 0.03]), np.array([0.0, -0.3, 0.1])),
    (np.array([0.0, -0.35, 0.0]), np.array([0.25, 0.0, 0.0])),
    (np.array([0.0, 0.0, 0.0]), np.array([0.0, 0.0, 0.0])),
    (np.array([0.02, 0.35, -0.01]), np.array([-0.25, 0.02, 0.0])),
]


def division(k, q):
    """Model 0x001 on camera points q (n x 3)."""
    r2 = q[:, 0] ** 2 + q[:, 1] ** 2
    disc = q[:, 2] ** 2 - 4.0 * k[5] * r2
    n = np.where(disc > 0, q[:, 2] + np.sign(q[:, 2]) * np.sqrt(np.maximum(disc, 0)), q[:, 2])
    w = np.where(n != 0, 1.0 / np.where(n != 0, n, 1.0), 1.0)
    return np.stack([2 * k[0] * q[:, 0] * w, 2 * k[0] * q[:, 1] * w], axis=1)


def pose(rv, t):
    return kc.rodrigues(rv), np.array(t, dtype=float)


def compose(rel, parent):
    return rel[0] @ parent[0], rel[0] @ parent[1] + rel[1]


def relative(child, parent):
    R = child[0] @ parent[0].T
    return R, child[1] - R @ parent[1]


def look_pose(angle):
    """A vehicle on an arc around the origin, looking inwards."""
    eye = np.array([6.0 * np.sin(angle), 0.3 * np.cos(2 * angle), -6.0 * np.cos(angle)])
    z = -eye / np.linalg.norm(eye)
    x = np.cross(np.array([0.0, 1.0, 0.0]), z)
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    R = np.stack([x, y, z])
    return R, -R @ eye


class Scene:
    """Six shots of the three-camera rig, with or without the head node."""

    def __init__(self, rng, head):
        self.head = head
        self.roots = [look_pose(np.radians(-40 + 16 * i)) for i in range(SHOTS)]
        self.sensors = [pose(*s) for s in TRUE_SENSORS]
        self.lenses = [[rng.uniform(0.9, 1.2), 0, 0, 1, 0, rng.uniform(-0.08, 0.05), 0, 0, 0, 0, 0]
                       for _ in range(SHOTS * 3)]
        self.points = rng.uniform([-2.5, -2.0, -2.5], [2.5, 2.0, 2.5], size=(1200, 3))
        # Records: roots, then heads (rig a), then cameras.
        self.records = []  # (code, flags, pose, lens, master, sensor)
        for i in range(SHOTS):
            self.records.append({"code": 0x300, "flags": 0x3 if head else (0x3 if i == 0 else 0x0),
                                 "pose": self.roots[i], "master": None, "sensor": None})
        masters = list(range(SHOTS))
        first = 0 if head else None
        if head:
            masters = []
            for i in range(SHOTS):
                masters.append(len(self.records))
                self.records.append({"code": 0x01000300, "flags": 0, "pose": compose(self.sensors[0], self.roots[i]),
                                     "master": i, "sensor": 0})
        self.cameras = []
        for i in range(SHOTS):
            for k in range(3):
                s = k + 1 if head else k
                if head:
                    flags = 0x3 if k == 0 else 0x0
                else:
                    flags = 0x3 if k == 0 else (0x2 if k == 1 else 0x0)
                master = masters[i]
                self.cameras.append(len(self.records))
                self.records.append({"code": 0x01000001, "flags": flags, "master": master, "sensor": s,
                                     "pose": compose(self.sensors[s] if head else self.sensors[s + 1],
                                                     self.records[master]["pose"]),
                                     "lens": self.lenses[3 * i + k]})
        self.sensor_count = 4 if head else 3
        del first

    def sensor_truth(self, s):
        return self.sensors[s] if self.head else self.sensors[s + 1]

    def observations(self):
        tracks = [[] for _ in self.points]
        for c in self.cameras:
            rec = self.records[c]
            R, t = rec["pose"]
            q = self.points @ R.T + t
            uv = division(rec["lens"], q)
            seen = (q[:, 2] > 1.0) & (np.abs(uv[:, 0]) < 0.7) & (np.abs(uv[:, 1]) < 0.5)
            for p in np.nonzero(seen)[0]:
                tracks[p].append((c, np.float32(uv[p, 0]), np.float32(uv[p, 1])))
        return tracks

    def text(self, rng, rough):
        tracks = self.observations()
        jitter = (lambda s: rng.normal(size=3) * s) if rough else (lambda s: np.zeros(3))
        sensors = []
        for s in range(self.sensor_count):
            R, t = self.sensor_truth(s)
            held = (s == 1) if self.head else (s == 0)
            if held:
                sensors.append((R, t))
            else:
                tt = t.copy()
                if not (not self.head and s == 1):
                    tt = t + jitter(0.01)
                sensors.append((kc.rodrigues(jitter(0.004)) @ R, tt))
        if not self.head and rough:  # sensor 1's translation is held: keep it
            sensors[1] = (sensors[1][0], self.sensor_truth(1)[1])
        lines = ["vmba 1", "cameras %d" % len(self.records)]
        mounts = []
        for j, rec in enumerate(self.records):
            R, t = rec["pose"]
            if rec["code"] == 0x300 and rec["flags"] == 0:
                R, t = kc.rodrigues(jitter(0.004)) @ R, t + jitter(0.02)
            lens = list(rec.get("lens", [1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]))
            if rec["code"] == 0x01000001 and rough:
                lens[0] *= 1.0 + rng.normal() * 0.01
                lens[5] = 0.0
            lines.append("camera 0x%X 0x%X %r " % (rec["code"], rec["flags"], SCALE) +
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
            X = self.points[p] + jitter(0.01)
            lines.append("point 0 %r %r %r 1 %d" % (X[0], X[1], X[2], len(tr)))
            lines += ["obs %d %r %r" % (c, float(x), float(y)) for c, x, y in tr]
        lines.append("end")
        return "\n".join(lines) + "\n"


def read_out(path):
    cams, sensors, mounts, points, obs = [], [], [], [], []
    with open(path) as f:
        for line in f:
            tok = line.split()
            if not tok:
                continue
            if tok[0] == "camera":
                v = [float(x) for x in tok[3:]]
                cams.append({"code": int(tok[1], 16), "L": v[0], "R": np.array(v[1:10]).reshape(3, 3),
                             "t": np.array(v[10:13]), "k": np.array(v[13:24])})
            elif tok[0] == "sensor":
                v = [float(x) for x in tok[1:]]
                sensors.append((np.array(v[:9]).reshape(3, 3), np.array(v[9:12])))
            elif tok[0] == "mount":
                mounts.append(tuple(int(x) for x in tok[1:4]))
            elif tok[0] == "point":
                points.append(np.array([float(x) for x in tok[2:6]]))
            elif tok[0] == "obs":
                obs.append((len(points) - 1, int(tok[1]), float(tok[2]), float(tok[3])))
    return cams, sensors, mounts, points, obs


def sensors_consistent(cams, sensors, mounts):
    worst = 0.0
    for c, m, s in mounts:
        R, t = relative((cams[c]["R"], cams[c]["t"]), (cams[m]["R"], cams[m]["t"]))
        worst = max(worst, np.abs(R - sensors[s][0]).max(), np.abs(t - sensors[s][1]).max())
    return worst


def run_ba(vmprobe, inp, out, extra, limit):
    return subprocess.run([vmprobe, "ba-run", inp, out, "--threads", "8"] + extra, capture_output=True, text=True,
                          timeout=600, preexec_fn=limit)


def check_rig(vmprobe, work, check, head, limit):
    name = "head node" if head else "unknown path"
    rng = np.random.default_rng(7 if head else 8)
    scene = Scene(rng, head)
    text = scene.text(rng, True)
    inp, out = os.path.join(work, "rig-%d.txt" % head), os.path.join(work, "rig-%d-out.txt" % head)
    with open(inp, "w") as f:
        f.write(text)
    r = run_ba(vmprobe, inp, out, [], limit)
    check(r.returncode == 0 and r.stdout.startswith("stop"), "%s: ba-run exits 0 (%s)" % (name, r.stdout.strip()))
    if r.returncode != 0:
        print(r.stderr)
        return text
    cams, sensors, mounts, points, obs = read_out(out)
    errs = [max(np.abs(sensors[s][0] - scene.sensor_truth(s)[0]).max(),
                np.abs(sensors[s][1] - scene.sensor_truth(s)[1]).max()) for s in range(scene.sensor_count)]
    check(max(errs) < 1e-5, "%s: sensors within 1e-5 (%s)" % (name, " ".join("%.1e" % e for e in errs)))
    nodes = [j for j, rec in enumerate(scene.records) if rec["code"] != 0x01000001]
    worst = max(max(np.abs(cams[j]["R"] - scene.records[j]["pose"][0]).max(),
                    np.abs(cams[j]["t"] - scene.records[j]["pose"][1]).max()) for j in nodes)
    check(worst < 1e-5, "%s: %s within 1e-5 (%.1e)" % (name, "heads and roots" if head else "roots", worst))
    # Lenses over the image: the displacement between the true and the
    # refined lens at a grid of camera directions, in pixels.
    grid = np.array([[x, y, 1.0] for x in np.linspace(-0.5, 0.5, 9) for y in np.linspace(-0.4, 0.4, 7)])
    lens_px = max(np.abs(division(cams[c]["k"], grid) - division(scene.records[c]["lens"], grid)).max() * SCALE
                  for c in scene.cameras)
    check(lens_px < 0.01, "%s: every image's lens within 0.01 px (%.2e px)" % (name, lens_px))
    sq = []
    for p, c, x, y in obs:
        q = cams[c]["R"] @ points[p][:3] + points[p][3] * cams[c]["t"]
        uv = division(cams[c]["k"], q[None, :])[0]
        sq.append(((uv[0] - x) ** 2 + (uv[1] - y) ** 2) * SCALE * SCALE)
    rms = np.sqrt(np.mean(sq))
    check(rms < 0.01, "%s: reprojection RMS %.2e px below 0.01" % (name, rms))
    check(sensors_consistent(cams, sensors, mounts) < 1e-9, "%s: written sensors are the relative poses in OUT"
          % name)
    for n in range(4):
        r = run_ba(vmprobe, inp, out, ["--iterations", str(n)], limit)
        ok = r.returncode == 0
        if ok:
            cams, sensors, mounts, _, _ = read_out(out)
            ok = sensors_consistent(cams, sensors, mounts) < 1e-9
        check(ok, "%s: --iterations %d leaves every sensor the relative pose of its cameras" % (name, n))
    return text


def check_damaged_rigs(vmprobe, work, check, text, limit):
    lines = text.splitlines()
    mounts_at = next(i for i, l in enumerate(lines) if l.startswith("mounts"))
    sensors_at = next(i for i, l in enumerate(lines) if l.startswith("sensors"))
    first = mounts_at + 1
    cam, master, sensor = (int(x) for x in lines[first].split()[1:4])

    def edited(i, new):
        copy = list(lines)
        copy[i] = new
        return "\n".join(copy) + "\n"

    cases = [
        ("a master that is not earlier", edited(first, "mount %d %d %d" % (cam, cam + 1, sensor))),
        ("a sensor out of range", edited(first, "mount %d %d %d" % (cam, master, 99))),
        ("a camera mounted twice", edited(first + 1, lines[first])),
        ("a mount on a 0x300 root", edited(first, "mount %d %d %d" % (1, 0, sensor))),
        ("an inflated sensor count", edited(sensors_at, "sensors 100000")),
        ("an inflated mount count", edited(mounts_at, "mounts 90000")),
        ("a cut file", "\n".join(lines[:mounts_at + 3]) + "\n"),
    ]
    cases += byte_flips(text.encode(), 142, 12)
    path = os.path.join(work, "damaged.txt")
    check_damaged(check, path, cases, [vmprobe, "ba-run", path, path + ".out", "--threads", "8", "--iterations",
                                       "3"], limit)
    # A rig code with its mount left out: the adjuster refuses it.
    copy = [l for i, l in enumerate(lines) if i != first]
    copy[mounts_at] = "mounts %d" % (int(lines[mounts_at].split()[1]) - 1)
    with open(path, "w") as f:
        f.write("\n".join(copy) + "\n")
    r = run_ba(vmprobe, path, path + ".out", [], limit)
    check(r.returncode == 1 and "adjustment failed" in r.stderr, "a rig code without a mount: exit %d %s" % (
        r.returncode, r.stderr.strip()))


def main():
    vmprobe, work = sys.argv[1], sys.argv[2]
    sanitizer = sys.argv[3] if len(sys.argv) > 3 else ""
    os.makedirs(work, exist_ok=True)
    check = Checks()
    limit = address_limit(sanitizer)
    check_kernels(vmprobe, check)
    check_counts(vmprobe, check)
    text = check_rig(vmprobe, work, check, True, limit)
    check_rig(vmprobe, work, check, False, limit)
    check_damaged_rigs(vmprobe, work, check, text, limit)
    return check.result()


if __name__ == "__main__":
    sys.exit(main())
