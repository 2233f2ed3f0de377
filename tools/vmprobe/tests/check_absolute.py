#!/usr/bin/env python3
"""Outside check of `vmprobe eigen` and `vmprobe gp-solve` against numpy.

Eigenvalues of random matrices against numpy.linalg.eigvals and the defining
identities of the eigenvectors; noise-free generalized-camera samples built
here from random rigid and similarity transforms must give back the
generating transform; degenerate samples, NaN input and malformed lines.
Usage: check_absolute.py VMPROBE WORK_DIR
"""
import os
import subprocess
import sys

import numpy as np

rng = np.random.default_rng(27)
failures = []


def fail(what, detail):
    failures.append(f"{what}: {detail}")


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def run(probe, args, lines, work, name):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    # The timeout turns a hang (a matrix that never converges) into a failure.
    done = subprocess.run([probe] + args + [path], capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout.splitlines()


# ---------------------------------------------------------------------------
# Eigen-decomposition.

def check_eigen(what, a, tokens):
    n = a.shape[0]
    if not tokens or tokens[0] != "eigen" or len(tokens) != 1 + 2 * n + n * n:
        return fail(what, f"answer {tokens[:4]}...")
    values = np.array([float(t) for t in tokens[1:]])
    wr, wi, v = values[:n], values[n:2 * n], values[2 * n:].reshape(n, n)
    norm = np.linalg.norm(a)
    got = wr + 1j * wi
    want = list(np.linalg.eigvals(a))
    for g in got:  # each computed eigenvalue matched to the nearest unused one
        k = int(np.argmin([abs(g - w) for w in want]))
        if abs(got_k := (g - want[k])) > 1e-8 * norm:
            return fail(what, f"eigenvalue {g} nearest {want[k]} ({abs(got_k)})")
        want.pop(k)
    i = 0
    while i < n:
        if wi[i] == 0.0:
            if abs(np.linalg.norm(v[i]) - 1.0) > 1e-10:
                return fail(what, f"row {i} has length {np.linalg.norm(v[i])}")
            if np.linalg.norm(a @ v[i] - wr[i] * v[i]) > 1e-8 * norm:
                return fail(what, f"real pair {i} residual {np.linalg.norm(a @ v[i] - wr[i] * v[i])}")
            i += 1
        else:
            if not (wi[i] > 0 and i + 1 < n and wi[i + 1] == -wi[i]):
                return fail(what, f"complex pair at {i}: wi {wi[i:i + 2]}")
            z = v[i] + 1j * v[i + 1]
            if abs(np.linalg.norm(z) - 1.0) > 1e-10:
                return fail(what, f"pair {i} has length {np.linalg.norm(z)}")
            if np.linalg.norm(a @ z - got[i] * z) > 1e-8 * norm:
                return fail(what, f"complex pair {i} residual {np.linalg.norm(a @ z - got[i] * z)}")
            i += 2


def eigen_checks(probe, work):
    cases = []
    for n in (8, 12):
        for _ in range(60):
            cases.append((f"random {n}x{n}", rng.normal(size=(n, n))))
    d = np.diag([3.0, -1.0, 0.5, 2.0, 7.0])
    cases.append(("diagonal", d))
    cases.append(("rotation block", np.array([[0.0, -2.0], [2.0, 0.0]])))
    lines = [f"{a.shape[0]} {fmt(a.ravel())}" for _, a in cases]
    nan = rng.normal(size=(8, 8))
    nan[3, 5] = np.nan
    lines.append(f"8 {fmt(nan.ravel())}")
    rc, out = run(probe, ["eigen"], lines, work, "eigen.txt")
    if rc != 0 or len(out) != len(lines):
        return fail("eigen", f"exit {rc}, {len(out)} lines for {len(lines)}")
    for (what, a), answer in zip(cases, out):
        check_eigen(what, a, answer.split())
    dt = out[len(cases) - 2].split()
    if [float(t) for t in dt[1:6]] != [3.0, -1.0, 0.5, 2.0, 7.0] or any(float(t) != 0.0 for t in dt[6:11]):
        fail("eigen diagonal", dt[:11])
    rows = np.abs(np.array([float(t) for t in dt[11:]]).reshape(5, 5))
    if not np.array_equal(rows, np.eye(5)):
        fail("eigen diagonal rows", rows)
    if out[-1] != "eigen fail":
        fail("eigen nan", out[-1])

    bad = ["0", "17 " + " ".join(["1"] * 289), "2 1 2 3", "2 1 2 3 4 5", "2 1 x 3 4", "two 1 2 3 4",
           "-1 1", "1 1e999999"]
    rc, out = run(probe, ["eigen"], ["1 4"] + bad + ["1 -2"], work, "eigen-bad.txt")
    want = ["eigen 4 0 1"] + ["error"] * (len(bad) - 1)
    # 1e999999 reads as out of range: an error, not an infinity.
    want += ["error", "eigen -2 0 1"]
    if rc != 1 or out != want:
        fail("eigen malformed", f"exit {rc}, {out}")


# ---------------------------------------------------------------------------
# Generalized-camera solvers.

def random_rotation():
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    if np.linalg.det(q) < 0:
        q[:, 0] = -q[:, 0]
    return q


def sample(origins, with_scale):
    R = random_rotation()
    t = rng.uniform(-3, 3, 3)
    s = float(np.exp(rng.uniform(-1, 1))) if with_scale else 1.0
    centres = rng.uniform(-4, 4, (4, 3)) + np.array([0, 0, -8])
    X = rng.uniform(-2, 2, (4, 3))
    Y = (s * (R @ X.T)).T + t
    records = []
    for k in range(4):
        c = centres[k % origins]
        d = rng.uniform(0.3, 3.0) * (Y[k] - c)
        records.append((c, d, X[k]))
    return (R, t, s), records


def sample_line(records):
    return " ".join(fmt(np.concatenate([c, d, x])) for c, d, x in records)


def parse_transform(tokens):
    v = [float(t) for t in tokens[1:]]
    return np.array(v[:9]).reshape(3, 3), np.array(v[9:12]), v[12]


def close_to(truth, got):
    R, t, s = truth
    gR, gt, gs = got
    return (np.max(np.abs(gR - R)) < 1e-6 and np.linalg.norm(gt - t) / (1 + np.linalg.norm(t)) < 1e-6
            and abs(gs - s) < 1e-6)


def solver_checks(probe, work):
    for mode, with_scale in (("rigid", False), ("similarity", True)):
        truths, lines = [], []
        for origins in (2, 3, 4):
            for _ in range(100):
                truth, records = sample(origins, with_scale)
                truths.append((origins, truth))
                lines.append(sample_line(records))
        rc, out = run(probe, ["gp-solve", mode], lines, work, f"{mode}.txt")
        if rc != 0 or len(out) != len(lines):
            fail(mode, f"exit {rc}, {len(out)} lines for {len(lines)}")
            continue
        for origins in (2, 3, 4):
            good = total = 0
            for (o, truth), answer in zip(truths, out):
                if o != origins:
                    continue
                total += 1
                tokens = answer.split()
                if tokens[0] == "ok" and len(tokens) == 14:
                    got = parse_transform(tokens)
                    if mode == "rigid" and got[2] != 1.0:
                        fail(mode, f"rigid scale {got[2]}")
                    if not all(np.isfinite(float(x)) for x in tokens[1:]):
                        fail(mode, f"non-finite answer {answer}")
                    good += close_to(truth, got)
                elif answer != "none":
                    fail(mode, f"answer {answer}")
            if good < 0.95 * total:
                fail(mode, f"{origins} origins: {good} of {total} samples gave the generating transform")

    # Degenerate samples.
    _, records = sample(4, True)
    same = [(c, d, np.array([1.0, -2.0, 0.5])) for c, d, _ in records]
    _, records = sample(4, True)
    centre = records[0][0]
    one_origin = [(centre, x_d, x) for (_, x_d, x) in records]
    truth, records = sample(4, True)
    R, t, s = truth
    perpendicular = list(records)
    for k, axis in ((0, np.array([1.0, 0.0, 0.0])), (1, np.array([0.0, 1.0, 0.0]))):
        y = s * (R @ records[k][2]) + t
        perpendicular[k] = (y - 2.5 * axis, axis, records[k][2])
    _, records = sample(3, True)
    with_nan = [(records[0][0], records[0][1], np.array([np.nan, 0.0, 1.0]))] + records[1:]
    degenerate = [("identical points", same, ("rigid", "similarity")),
                  ("one origin", one_origin, ("similarity",)),
                  ("perpendicular rays 0 and 1", perpendicular, ("similarity",)),
                  ("nan", with_nan, ("rigid", "similarity"))]
    for mode in ("rigid", "similarity"):
        chosen = [(what, recs) for what, recs, modes in degenerate if mode in modes]
        rc, out = run(probe, ["gp-solve", mode], [sample_line(r) for _, r in chosen], work, f"{mode}-none.txt")
        if rc != 0 or out != ["none"] * len(chosen):
            fail(f"{mode} degenerate", f"exit {rc}, {list(zip([w for w, _ in chosen], out))}")

    _, records = sample(4, True)
    good_line = sample_line(records)
    bad = [" ".join(good_line.split()[:35]), good_line + " 1", good_line.replace(" ", " x ", 1), "rigid"]
    for mode in ("rigid", "similarity"):
        rc, out = run(probe, ["gp-solve", mode], bad + [good_line], work, f"{mode}-bad.txt")
        if rc != 1 or out[:4] != ["error"] * 4 or len(out) != 5 or not out[4].split()[0] in ("ok", "none"):
            fail(f"{mode} malformed", f"exit {rc}, {out}")


def main():
    probe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    eigen_checks(probe, work)
    solver_checks(probe, work)
    for f in failures[:40]:
        print(f)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("absolute solvers and eigen-decomposition agree with the outside check")
    return 0


if __name__ == "__main__":
    sys.exit(main())
