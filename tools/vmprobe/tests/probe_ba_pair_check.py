#!/usr/bin/env python3
"""Outside check of `vmprobe ba-pair` (camera-pair constraints).

About sixty single-pair files: metrics 0 to 6 with their robust branches in
play, free and rig pairs of both pose kinds with the rig-mounted camera given
first or second, fixed rotations and translations (3-value pose blocks),
equal rotations and a half turn. Written out again here:

  rotation term: x = rotation vector of R1 R2^T (angle atan2(|v|/2, (tr-1)/2),
                 a half turn with v = 0 takes its axis from (Q + I)/2);
  position term: x = C1 - C2, C = -R^T t;
  r' = the metric's map of x (w, and the parameters of setupRobustLoss in
  single precision; the truncated metrics scale by sqrt(tau^2 / s) in single
  precision, s = |w x|^2 at the linearisation point, held constant).

Every `add` code and type word is predicted; `cost` and the linearised cost
equal |r'|^2 within 1e-9 relative; every `h` and `g` equals J^T J and
-J^T r' within 1e-6 of the largest entry, J by central differences of r'
under each kind's steps (kind 0: R <- dR R, t <- dR t + d; kind 1:
R <- R dR, t <- t + u) over the parameters the terms take (a pose whose
translation is fixed stays out of the position rows); `stray` is 0; equal
rotations keep their rotation stiffness; the half turn costs w^2 pi^2.
`--run 50` brings two free cameras (or a rig-mounted and a free one)
together. Damaged files end with status 2 and "error: line".
Usage: probe_ba_pair_check.py VMPROBE WORK_DIR
"""
import os
import subprocess
import sys

import numpy as np

S_OK, E_NOTIMPL, E_FAIL, E_INVALIDARG, E_UNEXPECTED = 0, 0x80004001, 0x80004005, 0x80070057, 0x8000FFFF
f32 = np.float32


def skew(a):
    return np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])


def expm(a):
    th = np.linalg.norm(a)
    if th == 0:
        return np.eye(3)
    k = skew(a / th)
    return np.eye(3) + np.sin(th) * k + (1 - np.cos(th)) * k @ k


def rotvec(q):
    v = np.array([q[2, 1] - q[1, 2], q[0, 2] - q[2, 0], q[1, 0] - q[0, 1]])
    a = min(max((np.trace(q) - 1) / 2, -1.0), 1.0)
    n = np.linalg.norm(v)
    th = np.arctan2(n / 2, a)
    if n == 0:
        if th == 0:
            return np.zeros(3)
        b = (q + np.eye(3)) / 2
        k = int(np.argmax(np.diag(b)))
        return th * b[:, k] / np.linalg.norm(b[:, k])
    return th * v / n


def setup(metric, t):
    p = [f32(0)] * 4
    t = f32(t)
    if metric == 2:
        p[0], p[3] = f32(t * t), t
    elif metric == 3:
        c = float(f32(t / f32(3))) * 2.3849
        p[2], p[3] = f32(c * c), f32(1.0 / (c * c))
    elif metric == 4:
        p[2] = f32(1.0 / float(f32(t * t)))
    elif metric in (5, 6):
        p[3] = f32(t * t)
        p[0] = f32(f32(1.5) * p[3])
    return [float(v) for v in p]


def sigma_of(x, w, p):
    s = f32(w * w * float(x @ x))
    if s > f32(p[3]):
        return float(np.sqrt(f32(f32(p[3]) / s), dtype=np.float32))
    return 1.0


def robust(metric, x, w, p, sigma):
    e = w * x
    s = float(e @ e)
    if metric == 1:
        n = np.linalg.norm(x)
        return x * np.sqrt(w / n) if n > 0 else np.zeros(3)
    if metric == 2:
        return e * np.sqrt((float(f32(2) * f32(p[3])) * np.sqrt(s) - p[0]) / s) if s > p[0] else e
    if metric == 3:
        return e * np.sqrt(p[2] * np.log(1 + p[3] * s) / s) if s >= 0.001 else e
    if metric == 4:
        return e / np.sqrt(1 + p[2] * s)
    if metric in (5, 6):
        return sigma * e
    return e


class Cam:
    def __init__(self, kind, flags, rig, R, t):
        self.kind, self.flags, self.rig, self.R, self.t = kind, flags, rig, np.array(R, float), np.array(t, float)


def parts(flags):
    return [k for k in range(6) if not (flags & (1 if k < 3 else 2))]


def world(cams, i, state):
    """World pose of camera i from the state (rel poses of mounted cameras)."""
    c = cams[i]
    if c.rig < 0:
        return state[i]
    rr, rt = state[i]
    mr, mt = state[c.rig]
    return rr @ mr, rr @ mt + rt


def initial_state(cams):
    state = {}
    for i, c in enumerate(cams):
        if c.rig < 0:
            state[i] = (c.R.copy(), c.t.copy())
    for i, c in enumerate(cams):
        if c.rig >= 0:
            mr, mt = cams[c.rig].R, cams[c.rig].t
            rel = c.R @ mr.T
            state[i] = (rel, c.t - rel @ mt)
    return state


def step(state, pose, k, h, kind):
    r, t = state[pose]
    if k < 3:
        a = np.zeros(3)
        a[k] = h
        d = expm(a)
        state[pose] = (r @ d, t.copy()) if kind == 1 else (d @ r, d @ t)
    else:
        t = t.copy()
        t[k - 3] += h
        state[pose] = (r.copy(), t)


def write(path, cams, pairs):
    with open(path, "w") as f:
        f.write("vmpair 1\n")
        for c in cams:
            f.write("camera %d %d %d %s %s\n" % (c.kind, c.flags, c.rig, " ".join("%.17g" % v for v in c.R.ravel()),
                                                 " ".join("%.17g" % v for v in c.t)))
        for (a, b, m, t, wr, wp) in pairs:
            f.write("pair %d %d %d %.9g %.9g %.9g\n" % (a, b, m, t, wr, wp))
        f.write("end\n")


def run(probe, path, extra=()):
    return subprocess.run([probe, "ba-pair", path, *extra], capture_output=True, text=True, timeout=120)


def expected_add(cams, a, b, m, wr, wp):
    ca, cb = cams[a], cams[b]
    if (ca.rig >= 0 and cb.rig >= 0) or ca.kind > 1:
        return E_NOTIMPL
    if m > 6 or a == b:
        return E_INVALIDARG
    if cb.rig >= 0:
        a, b, ca, cb = b, a, cb, ca
    if ca.rig < 0:
        if ca.flags == 3 or cb.flags == 3:
            return E_FAIL
        common = ca.flags & cb.flags
    else:
        if cb.flags == 3:
            return E_FAIL
        common = ca.flags & cb.flags & cams[ca.rig].flags
    if wp > 0 and common & 3:
        return E_UNEXPECTED
    if wr > 0 and common & 1:
        return E_UNEXPECTED
    return S_OK


def check_case(probe, work, name, cams, pair, failures, half_turn=False, equal=False):
    path = os.path.join(work, name + ".txt")
    write(path, cams, [pair])
    out = run(probe, path)
    if out.returncode != 0:
        failures.append("%s: exit %d %s" % (name, out.returncode, out.stderr.strip()))
        return
    lines = out.stdout.split("\n")
    a, b, m, thr, wr, wp = pair
    want = expected_add(cams, a, b, m, wr, wp)
    got = int(lines[0].split()[1], 16)
    if got != want:
        failures.append("%s: add 0x%08X, expected 0x%08X" % (name, got, want))
        return
    if want != S_OK:
        return
    if cams[b].rig >= 0:
        a, b = b, a
    rig = cams[a].rig >= 0
    kind = cams[a].kind
    words = [int(v) for v in lines[1].split()[1:]]
    if words != [256 if rig else 64, kind << 16, m]:
        failures.append("%s: type %s" % (name, words))
    lin = [ln.split() for ln in lines if ln.startswith("linearize")][0]
    lin_cost = float(lin[3])
    cost = float([ln for ln in lines if ln.startswith("cost")][0].split()[1])
    hs = {}
    gs = {}
    stray = None
    for ln in lines:
        f = ln.split()
        if not f:
            continue
        if f[0] == "h":
            hs[(int(f[1]), int(f[2]), int(f[3]), int(f[4]))] = float(f[5])
        elif f[0] == "g":
            gs[(int(f[1]), int(f[2]))] = float(f[3])
        elif f[0] == "stray":
            stray = int(f[1])
    if stray != 0:
        failures.append("%s: stray %s" % (name, stray))
    p = setup(m, thr)
    fa, fb = cams[a].flags, cams[b].flags
    mask = 255 if rig else ((~fa | ~fb) & 3)
    rot_on = bool(mask & 1) and wr > 0
    pos_on = bool(mask & 2) and wp > 0
    state = initial_state(cams)

    def xs(st):
        ra, ta = world(cams, a, st)
        rb, tb = world(cams, b, st)
        return rotvec(ra @ rb.T), (-ra.T @ ta) - (-rb.T @ tb)

    x_rot, x_pos = xs(state)
    s_rot = sigma_of(x_rot, wr, p) if m in (5, 6) else 1.0
    s_pos = sigma_of(x_pos, wp, p) if m in (5, 6) else 1.0

    def residual(st):
        xr, xp = xs(st)
        r = np.zeros(6)
        if rot_on:
            r[:3] = robust(m, xr, wr, p, s_rot)
        if pos_on:
            r[3:] = robust(m, xp, wp, p, s_pos)
        return r

    r0 = residual(state)
    want_cost = float(r0 @ r0)
    for label, v in (("cost", cost), ("linearised cost", lin_cost)):
        if abs(v - want_cost) > 1e-9 * max(1.0, want_cost):
            failures.append("%s: %s %.17g, expected %.17g" % (name, label, v, want_cost))
    if half_turn:
        want_half = wr * wr * np.pi ** 2
        if abs(cost - want_half) > 1e-9 * want_half:
            failures.append("%s: half turn costs %.17g, expected %.17g" % (name, cost, want_half))
        return
    # Columns of each camera: (pose, value, translation fixed?).
    cols = {}
    for cam in (a, b):
        c = cams[cam]
        lst = [(cam, k) for k in parts(c.flags)]
        if c.rig >= 0:
            lst += [(c.rig, k) for k in parts(cams[c.rig].flags)]
        cols[cam] = lst
    jac = {}
    h = 1e-6
    for cam in (a, b):
        js = []
        for pose, k in cols[cam]:
            sp = dict(state)
            sm = dict(state)
            step(sp, pose, k, h, kind)
            step(sm, pose, k, -h, kind)
            j = (residual(sp) - residual(sm)) / (2 * h)
            if cams[pose].flags & 2:
                j[3:] = 0.0
            if equal and m == 1:
                j[:3] = 0.0  # no derivative at a zero residual; the limit is 0
            js.append(j)
        jac[cam] = np.array(js).reshape(len(js), 6)
    largest = max([np.abs(j).max() for j in jac.values() if j.size] + [1.0])
    tol = 1e-6 * largest * largest
    want_h = {}
    for cam in (a, b):
        jj = jac[cam]
        for i in range(len(jj)):
            for k in range(i, len(jj)):
                want_h[(cam, i, cam, k)] = float(jj[i] @ jj[k])
    lo, hi = min(a, b), max(a, b)
    for i in range(len(jac[lo])):
        for k in range(len(jac[hi])):
            want_h[(lo, i, hi, k)] = float(jac[lo][i] @ jac[hi][k])
    for key, v in hs.items():
        if abs(v - want_h.get(key, 0.0)) > tol:
            failures.append("%s: h %s = %.12g, expected %.12g" % (name, key, v, want_h.get(key, 0.0)))
            break
    for key, v in want_h.items():
        if key not in hs and abs(v) > tol:
            failures.append("%s: h %s missing (%.6g)" % (name, key, v))
            break
    for cam in (a, b):
        want_g = -jac[cam] @ r0 if len(jac[cam]) else np.zeros(0)
        for i, v in enumerate(want_g):
            got_g = gs.get((cam, i))
            if (got_g is None and abs(v) > tol) or (got_g is not None and abs(got_g - v) > 1e-6 * largest * max(1, np.sqrt(want_cost))):
                failures.append("%s: g %d %d = %s, expected %.12g" % (name, cam, i, got_g, v))
                break
    if equal and m != 1 and rot_on and len(jac[b]) and not (cams[b].flags & 1):
        if hs.get((b, 0, b, 0), 0.0) <= 0.5 * wr * wr:
            failures.append("%s: equal rotations add no stiffness" % name)


def scene(kind, rig, fa, fb, fm, equal=False, rig_second=False):
    rm = expm(np.array([0.3, -0.2, 0.5]))
    tm = np.array([0.3, -0.5, 4.0])
    rel = expm(np.array([0.2, -0.1, 0.3]))
    trel = np.array([0.4, -0.2, 0.1])
    ra = expm(np.array([-0.4, 0.6, 0.2]))
    ta = np.array([0.2, 0.1, 3.0])
    rb = expm(np.array([0.5, 0.1, -0.7]))
    tb = np.array([-0.4, 0.3, 2.5])
    cams = [Cam(kind, fm, -1, rm, tm)]
    if rig:
        cams.append(Cam(kind, fa, 0, rel @ rm, rel @ tm + trel))
    else:
        cams.append(Cam(kind, fa, -1, ra, ta))
    if equal:
        rb = cams[1].R.copy()
    cams.append(Cam(kind, fb, -1, rb, tb))
    return cams


def main():
    probe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failures = []
    count = 0
    thresholds = {0: 1.0, 1: 1.0, 2: 0.5, 3: 0.5, 4: 0.7, 5: 0.5, 6: 0.5}
    # Every metric, free and rig, both kinds.
    for kind in (0, 1):
        for rig in (False, True):
            for m in range(7):
                cams = scene(kind, rig, 0, 0, 0)
                check_case(probe, work, "k%d_%s_m%d" % (kind, "rig" if rig else "free", m), cams,
                           (1, 2, m, thresholds[m], 2.0, 0.5), failures)
                count += 1
    # Fixed parts, 3-value blocks, the rig-mounted camera second.
    layouts = [
        ("free_rotA_transB", False, 1, 2, 0), ("free_transA_rotB", False, 2, 1, 0),
        ("rig_master_rot", True, 0, 0, 1), ("rig_master_trans", True, 0, 0, 2),
        ("rig_own_fixed", True, 3, 1, 0), ("rig_own_rot_b_trans", True, 1, 2, 0),
    ]
    for kind in (0, 1):
        for name, rig, fa, fb, fm in layouts:
            for m in (0, 2, 5):
                cams = scene(kind, rig, fa, fb, fm)
                pair = (2, 1, m, thresholds[m], 2.0, 0.5) if rig and m == 2 else (1, 2, m, thresholds[m], 2.0, 0.5)
                check_case(probe, work, "k%d_%s_m%d" % (kind, name, m), cams, pair, failures)
                count += 1
    # Equal rotations: the rotation part keeps its finite-difference limit.
    for kind in (0, 1):
        for rig in (False, True):
            for m in (0, 1, 5):
                cams = scene(kind, rig, 0, 0, 0, equal=True)
                check_case(probe, work, "k%d_%s_equal_m%d" % (kind, "rig" if rig else "free", m), cams,
                           (1, 2, m, thresholds[m], 2.0, 0.5), failures, equal=True)
                count += 1
    # A half turn with a zero skew part.
    cams = [Cam(0, 0, -1, np.eye(3), [0, 0, 1]), Cam(0, 0, -1, np.diag([1.0, -1.0, -1.0]), [0, 0, 1])]
    check_case(probe, work, "half_turn", cams, (0, 1, 0, 1.0, 2.0, 0.0), failures, half_turn=True)
    count += 1
    # Refusals.
    refusals = [
        ("metric9", scene(0, False, 0, 0, 0), (1, 2, 9, 1.0, 1.0, 1.0)),
        ("two_rigs", scene(0, True, 0, 0, 0) + [Cam(0, 0, 0, np.eye(3), [0, 0, 1])], (1, 3, 0, 1.0, 1.0, 1.0)),
        ("no_pose_block", scene(0, False, 0, 3, 0), (1, 2, 0, 1.0, 1.0, 1.0)),
        ("both_translations_fixed", scene(1, False, 2, 2, 0), (1, 2, 0, 1.0, 0.0, 1.0)),
        ("rig_all_rotations_fixed", scene(0, True, 1, 1, 1), (1, 2, 0, 1.0, 1.0, 0.0)),
    ]
    for name, cams, pair in refusals:
        check_case(probe, work, name, cams, pair, failures)
        count += 1

    # Runs of the adjuster (kind 0).
    def run_case(name, cams, pairs, rig=False):
        path = os.path.join(work, name + ".txt")
        write(path, cams, pairs)
        out = run(probe, path, ("--run", "50"))
        if out.returncode != 0:
            failures.append("%s: exit %d %s" % (name, out.returncode, out.stderr.strip()))
            return
        poses = {}
        for ln in out.stdout.splitlines():
            f = ln.split()
            if f and f[0] == "camera":
                v = np.array([float(x) for x in f[2:]])
                poses[int(f[1])] = (v[:9].reshape(3, 3), v[9:])
        (ra, ta), (rb, tb) = poses[pairs[0][0]], poses[pairs[0][1]]
        dr = np.abs(ra - rb).max()
        dc = np.abs(-ra.T @ ta + rb.T @ tb).max()
        if dr > 1e-7 or dc > 1e-7:
            failures.append("%s: rotations differ by %.3g, centres by %.3g" % (name, dr, dc))

    ra = np.eye(3)
    rb = expm(np.array([0.3, 0.0, 0.0]))
    run_case("run_free", [Cam(0, 1, -1, ra, [0, 0, 5]), Cam(0, 2, -1, rb, rb @ -np.array([1.0, 0, 0]) + 0)],
             [(0, 1, 0, 1.0, 10.0, 10.0)])
    run_case("run_free_equal", [Cam(0, 1, -1, ra, [0, 0, 5]), Cam(0, 2, -1, ra, [1.0, 0, 5])],
             [(0, 1, 0, 1.0, 10.0, 10.0)])
    # Both poses free: the pair block couples them.
    run_case("run_free_all", [Cam(0, 0, -1, ra, [0, 0, 5]), Cam(0, 0, -1, rb, [1.0, 0.5, 5])],
             [(0, 1, 3, 0.5, 10.0, 10.0)])
    cams = scene(0, True, 0, 0, 3)
    run_case("run_rig", cams, [(2, 1, 5, 1.0, 1000.0, 1000.0)])
    count += 4

    # Damaged files.
    good = "vmpair 1\ncamera 0 0 -1 1 0 0 0 1 0 0 0 1 0 0 0\ncamera 0 0 -1 1 0 0 0 1 0 0 0 1 1 0 0\npair 0 1 0 1 1 1\nend\n"
    damaged = {
        "truncated": good[:60],
        "no_end": good.replace("end\n", ""),
        "bad_number": good.replace("1 0 0 0 1 0 0 0 1 1", "1 0 0 0 1 0 0 0 1 x", 1),
        "nan": good.replace("1 0 0 0 1 0 0 0 1 1", "1 0 0 0 1 0 0 0 1 nan", 1),
        "camera_out_of_range": good.replace("pair 0 1", "pair 0 7"),
        "rig_out_of_range": good.replace("camera 0 0 -1 1 0 0 0 1 0 0 0 1 1", "camera 0 0 5 1 0 0 0 1 0 0 0 1 1"),
        "rig_self": good.replace("camera 0 0 -1 1 0 0 0 1 0 0 0 1 1", "camera 0 0 1 1 0 0 0 1 0 0 0 1 1"),
        "kind2": good.replace("camera 0 0 -1 1 0 0 0 1 0 0 0 1 0", "camera 2 0 -1 1 0 0 0 1 0 0 0 1 0"),
        "header": good.replace("vmpair 1", "vmpair 2"),
        "flags": good.replace("camera 0 0 -1 1 0 0 0 1 0 0 0 1 0", "camera 0 4 -1 1 0 0 0 1 0 0 0 1 0"),
    }
    for name, text in damaged.items():
        path = os.path.join(work, "bad_" + name + ".txt")
        with open(path, "w") as f:
            f.write(text)
        out = run(probe, path)
        if out.returncode != 2 or "error: line" not in out.stderr:
            failures.append("%s: exit %d, stderr %r" % (name, out.returncode, out.stderr))
        count += 1

    for f in failures[:40]:
        print("FAIL", f)
    if failures:
        print("%d failures in %d cases" % (len(failures), count))
        return 1
    print("ba-pair: %d cases agree" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
