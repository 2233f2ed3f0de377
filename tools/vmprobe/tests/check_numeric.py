#!/usr/bin/env python3
"""Outside check of `vmprobe numeric` against numpy.

Roots of polynomials with known roots, closed-form roots against numpy.roots
and the hand-worked edge cases, decompositions against numpy.linalg.svd and
their defining identities, null spaces, and symmetric solves against
numpy.linalg.solve. One input file holds every task; the answers come back
line by line.
Usage: check_numeric.py VMPROBE WORK_DIR
"""
import math
import os
import subprocess
import sys

import numpy as np
from numpy.polynomial import polynomial as P

rng = np.random.default_rng(23)
failures = []
tasks = []  # (line, checker(answer tokens)) in file order


def task(line, checker):
    tasks.append((line, checker))


def fail(what, detail):
    failures.append(f"{what}: {detail}")


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def numbers(tokens):
    return [float(t) for t in tokens]


# ---------------------------------------------------------------------------
# Sturm isolation.

def poly_with_roots(real, pairs, scale=1.0):
    """Ascending real coefficients of scale * prod(x - r) * prod(x^2 + p x + q)."""
    c = np.array([scale])
    for r in real:
        c = P.polymul(c, [-r, 1.0])
    for p, q in pairs:
        c = P.polymul(c, [q, p, 1.0])
    return c


def check_roots(what, tokens, name, want, tolerance, bounded=False):
    if tokens[0] != name:
        return fail(what, f"answer {tokens}")
    count = int(tokens[1])
    got = sorted(numbers(tokens[2:]))
    want = sorted(want)
    if count != len(got) or count != len(want):
        return fail(what, f"{count} roots {got}, want {want}")
    for g, w in zip(got, want):
        if not abs(g - w) <= tolerance:
            return fail(what, f"root {g} for {w}")


def add_sturm():
    for trial in range(150):
        while True:
            nreal = int(rng.integers(0, 6)) * 2
            real = list(rng.uniform(-8, 8, nreal))
            if all(abs(a - b) > 0.02 for i, a in enumerate(real) for b in real[:i]):
                break
        pairs = []
        for _ in range((10 - nreal) // 2):
            p = rng.uniform(-3, 3)
            pairs.append((p, p * p / 4 + rng.uniform(0.3, 4)))
        c = poly_with_roots(real, pairs, rng.uniform(0.2, 5))
        task(f"sturm 10 {fmt(c)}",
             lambda t, real=real, i=trial: check_roots(f"sturm random {i}", t, "sturm", real, 1e-6))
    special = [
        ([0.0, 1.0, -2.0, 8.0], [(1, 1), (0, 2), (-1, 3)]),
        ([0.0, 1.0, -2.0, 8.0, 2.0, -1.0], [(0.5, 1), (0, 3)]),
        ([8.0, -2.0], [(1, 1), (0, 2), (-1, 3), (2, 5)]),
        ([1.0, 0.0], [(1, 1), (0, 2), (-1, 3), (2, 5)]),
        ([], [(1, 1), (0, 2), (-1, 3), (2, 5), (0, 9)]),
    ]
    for i, (real, pairs) in enumerate(special):
        c = poly_with_roots(real, pairs)
        task(f"sturm 10 {fmt(c)}", lambda t, real=real, i=i: check_roots(f"sturm special {i}", t, "sturm", real, 1e-6))
    # Both bounds: only (lo, hi] counts.
    for trial in range(60):
        degree = int(rng.integers(2, 8))
        real = sorted(rng.uniform(-1, 6, degree))
        if any(b - a < 0.02 for a, b in zip(real, real[1:])):
            continue
        lo, hi = sorted(rng.uniform(-0.5, 6.5, 2))
        if any(abs(r - lo) < 1e-3 or abs(r - hi) < 1e-3 for r in real):
            continue
        c = poly_with_roots(real, [])
        inside = [r for r in real if lo < r <= hi]
        task(f"sturm-in {lo!r} {hi!r} {degree} {fmt(c)}",
             lambda t, inside=inside, i=trial: check_roots(f"sturm-in {i}", t, "sturm-in", inside, 1e-7))
    task("sturm 0 3", lambda t: check_roots("degree 0", t, "sturm", [], 0))
    task("sturm 1 -6 2", lambda t: check_roots("degree 1", t, "sturm", [3.0], 0))
    task("sturm-in 0 1 1 -6 2", lambda t: check_roots("degree 1 ignores bounds", t, "sturm-in", [3.0], 0))


# ---------------------------------------------------------------------------
# Closed-form roots.

def real_roots(descending):
    r = np.roots(descending)
    return [x.real for x in r if abs(x.imag) <= 1e-7 * max(1.0, abs(x))]


def check_closed(what, tokens, name, want, tolerance, exact_order=False):
    if tokens[0] != name:
        return fail(what, f"answer {tokens}")
    count = int(tokens[1])
    got = numbers(tokens[2:])
    if count != len(got) or any(math.isnan(g) for g in got):
        return fail(what, f"answer {tokens}")
    if count != len(want):
        return fail(what, f"{got}, want {want}")
    pairs = zip(got, want) if exact_order else zip(sorted(got), sorted(want))
    for g, w in pairs:
        if not abs(g - w) <= tolerance * max(1.0, abs(w)):
            return fail(what, f"{got}, want {want}")


def add_closed_form():
    for trial in range(200):
        r = rng.uniform(-5, 5, 4)
        k = rng.uniform(0.3, 3) * rng.choice([-1, 1])
        quad = k * np.poly(r[:2])
        task(f"quadratic {fmt(quad)}", lambda t, q=quad, i=trial: check_closed(
            f"quadratic {i}", t, "quadratic", real_roots(q), 1e-9))
        cubic = k * np.poly(r[:3])
        task(f"cubic {fmt(cubic)}", lambda t, c=cubic, i=trial: check_closed(
            f"cubic {i}", t, "cubic", real_roots(c), 1e-7))
        # A cubic with one real root and a complex pair.
        one = k * np.polymul([1, -r[0]], [1, r[1], r[1] ** 2 + 1])
        task(f"cubic {fmt(one)}", lambda t, c=one, i=trial: check_closed(
            f"cubic one real {i}", t, "cubic", real_roots(c), 1e-7))
        if min(abs(a - b) for i, a in enumerate(r) for b in r[:i]) > 0.05:
            quartic = k * np.poly(r)
            task(f"quartic {fmt(quartic)}", lambda t, c=quartic, i=trial: check_closed(
                f"quartic {i}", t, "quartic", real_roots(c), 1e-6))
        pair = k * np.polymul([1, -r[0]], np.polymul([1, -r[1]], [1, r[2], r[2] ** 2 + 0.5]))
        if abs(r[0] - r[1]) > 0.05:
            task(f"quartic {fmt(pair)}", lambda t, c=pair, i=trial: check_closed(
                f"quartic two real {i}", t, "quartic", real_roots(c), 1e-6))
    edge = [
        ("quadratic 1 -2 1", "quadratic", [1.0]),
        ("cubic 1 -6 11 -6", "cubic", [3.0, 1.0, 2.0]),  # the largest first
        ("cubic 1 0 0 8", "cubic", [-2.0]),
        ("cubic 1 0 0 0", "cubic", [0.0]),
        ("cubic 0 0 2 -4", "cubic", [2.0]),
        ("cubic 0 0 0 1", "cubic", []),
        ("quartic 1 0 -5 0 4", "quartic", [2.0, 1.0, -1.0, -2.0]),
        ("quartic 1 0 0 0 1", "quartic", []),
        ("cubic 1 0 -1e-120 0", "cubic", [1e-60, -1e-60, 0.0]),
    ]
    for line, name, want in edge:
        task(line, lambda t, name=name, want=want, line=line: check_closed(
            line, t, name, want, 1e-12 if "1e-120" not in line else 1e-72, exact_order=True))
    # Double roots put the angle's argument on the edge of [-1, 1].
    for trial in range(300):
        r, s = rng.uniform(-20, 20), round(rng.uniform(-20, 20)) * 0.25
        k = rng.uniform(0.1, 3) * rng.choice([-1, 1])
        c = k * np.poly([r, r, s])
        task(f"cubic {fmt(c)}", lambda t, r=r, s=s, i=trial: check_double(f"double-root cubic {i}", t, r, s))
    task("radius 0 0 0", lambda t: check_value("radius k=0", t, "radius", math.sqrt(100000)))
    task("radius -0.3 0 0", lambda t: check_value("radius k1=-0.3", t, "radius", math.sqrt(1 / 0.9)))
    for trial in range(60):
        k = rng.uniform(-0.5, 0.5, 3)
        roots = [x for x in real_roots([7 * k[2], 5 * k[1], 3 * k[0], 1]) if 0 < x < 100000] if any(k) else []
        task(f"radius {fmt(k)}", lambda t, roots=roots, i=trial: check_value(
            f"radius {i}", t, "radius", math.sqrt(min(roots + [100000.0])), 1e-7))


def check_double(what, tokens, r, s):
    got = numbers(tokens[2:])
    if any(math.isnan(g) for g in got) or int(tokens[1]) != len(got) or not got:
        return fail(what, f"answer {tokens}")
    for g in got:
        if min(abs(g - r), abs(g - s)) > 1e-4 * (1 + abs(r)):
            return fail(what, f"{got} for double {r} and {s}")


def check_value(what, tokens, name, want, tolerance=1e-12):
    if tokens[0] != name or len(tokens) != 2 or not abs(float(tokens[1]) - want) <= tolerance * max(1, want):
        fail(what, f"answer {tokens}, want {want}")


# ---------------------------------------------------------------------------
# Decompositions and solves.

def check_svd(what, tokens, a, rank8=False):
    m = a.shape[0]
    if tokens[:2] != ["svd", "1"] or len(tokens) != 2 + 9 + 81 + 9 * m:
        return fail(what, f"answer {' '.join(tokens[:3])} ... ({len(tokens)} tokens)")
    v = np.array(numbers(tokens[2:]))
    w, V, U = v[:9], v[9:90].reshape(9, 9), v[90:].reshape(m, 9)
    want = np.linalg.svd(a, compute_uv=False)
    s0 = want[0]
    if not np.all(np.diff(w) <= 0):
        fail(what, f"values not descending {w}")
    if np.max(np.abs(w - want)) > 1e-10 * s0:
        fail(what, f"values {w} vs numpy {want}")
    if np.max(np.abs(U @ np.diag(w) @ V.T - a)) > 1e-10 * max(1, s0):
        fail(what, "U diag(w) V^T != A")
    if np.max(np.abs(V.T @ V - np.eye(9))) > 1e-10:
        fail(what, "V not orthonormal")
    for k in range(9):
        if np.sum(U[:, k] < 0) + np.sum(V[:, k] < 0) > (m + 9) // 2:
            fail(what, f"column pair {k} mostly negative")
    if rank8 and np.max(np.abs(a @ V[:, 8])) > 1e-10 * s0:
        fail(what, "column 8 of V is no null vector")


def check_svd3(what, tokens, a, rank):
    if tokens[0] != "svd3" or len(tokens) != 23:
        return fail(what, f"answer {tokens}")
    got_rank = int(tokens[1])
    v = np.array(numbers(tokens[2:]))
    s, U, V = v[:3], v[3:12].reshape(3, 3), v[12:].reshape(3, 3)
    want = np.linalg.svd(a, compute_uv=False)
    if got_rank != rank:
        fail(what, f"rank {got_rank}, want {rank}")
    if np.max(np.abs(s - want)) > 1e-8 * max(want[0], 1e-300) and rank > 0:
        fail(what, f"values {s} vs numpy {want}")
    if rank >= 2 and np.max(np.abs(U @ np.diag(s) @ V.T - a)) > 1e-8 * want[0]:
        fail(what, "U diag(s) V^T != A")
    if rank == 0 and not np.array_equal(V, np.eye(3)):
        fail(what, f"V {V} is not exactly I")


def check_lq(what, tokens, a, singular):
    r, c = a.shape
    if tokens[0] != "lq" or len(tokens) != 2 + c * c:
        return fail(what, f"answer {tokens[:3]}")
    q = np.array(numbers(tokens[2:])).reshape(c, c)
    if int(tokens[1]) != singular:
        fail(what, f"flag {tokens[1]}, want {singular}")
    if np.max(np.abs(q @ q.T - np.eye(c))) > 1e-12:
        fail(what, "Q not orthogonal")
    if not singular and r < c and np.max(np.abs(a @ q[r:].T)) > 1e-12 * max(1, np.max(np.abs(a))):
        fail(what, "rows R.. of Q not orthogonal to A's rows")


def check_ldlt(what, tokens, x_want, tolerance=1e-9):
    x = np.array(numbers(tokens[1:]))
    if tokens[0] != "ldlt" or x.shape != x_want.shape or np.max(np.abs(x - x_want), initial=0) > tolerance * (
            1 + np.max(np.abs(x_want), initial=0)):
        fail(what, f"answer {tokens}, want {x_want}")


def add_decompositions():
    for trial in range(40):
        m = int(rng.integers(9, 40))
        a = rng.normal(size=(m, 9)) * rng.uniform(0.01, 100)
        task(f"svd {m} {fmt(a.ravel())}", lambda t, a=a, i=trial: check_svd(f"svd {i}", t, a))
        m = int(rng.integers(10, 40))
        b = rng.normal(size=(m, 8)) @ rng.normal(size=(8, 9))
        task(f"svd {m} {fmt(b.ravel())}", lambda t, a=b, i=trial: check_svd(f"svd rank 8 {i}", t, a, rank8=True))
    nan = np.ones((10, 9))
    nan[4, 5] = np.nan
    task(f"svd 10 {' '.join('nan' if math.isnan(x) else repr(x) for x in nan.ravel())}",
         lambda t: None if t == ["svd", "0"] else fail("svd nan", f"answer {t[:3]}"))
    task(f"svd 10 {' '.join(['0'] * 80 + ['nan'] + ['0'] * 9)}",
         lambda t: None if t == ["svd", "0"] else fail("svd lone nan", f"answer {t[:3]}"))

    def rotation():
        q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
        return q

    for trial in range(100):
        rank = trial % 4
        s = np.sort(rng.uniform(0.1, 10, 3))[::-1] * [1, 1, 1]
        s[rank:] = 0
        a = rotation() @ np.diag(s) @ rotation()
        task(f"svd3 {fmt(a.ravel())}", lambda t, a=a, rank=rank, i=trial: check_svd3(f"svd3 {i}", t, a, rank))
    task(f"svd3 {' '.join(['0'] * 9)}", lambda t: check_svd3("svd3 zero", t, np.zeros((3, 3)), 0))

    for trial in range(40):
        r, c = [(7, 9), (6, 8), (3, 5), (4, 4)][trial % 4]
        a = rng.normal(size=(r, c))
        task(f"lq {r} {c} {fmt(a.ravel())}", lambda t, a=a, i=trial: check_lq(f"lq {i}", t, a, 0))
    z = rng.normal(size=(7, 9))
    z[3] = 0
    task(f"lq 7 9 {fmt(z.ravel())}", lambda t, a=z: check_lq("lq zero row", t, a, 1))

    for trial in range(60):
        n = int(rng.integers(1, 9))
        m = rng.normal(size=(n, n))
        a = m @ m.T + 0.5 * np.eye(n)
        b = rng.normal(size=n)
        task(f"ldlt {n} {fmt(a.ravel())} {fmt(b)}",
             lambda t, x=np.linalg.solve(a, b), i=trial: check_ldlt(f"ldlt {i}", t, x))
    cases = [
        ("ldlt 2 2 0 0 4 2 8", [1, 2]),
        ("ldlt 2 4 2 2 3 2 1", [0.5, 0]),
        ("ldlt 3 2 0 1 0 0 0 1 0 2 3 0 3", [1, 0, 1]),  # zero pivot, zero right-hand side
        ("ldlt 2 4 2 99 3 2 1", [0.5, 0]),  # the lower triangle is not read
    ]
    for line, x in cases:
        task(line, lambda t, x=np.array(x, dtype=float), line=line: check_ldlt(line, t, x, 1e-15))


def main():
    probe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    add_sturm()
    add_closed_form()
    add_decompositions()
    malformed = ["sturm 2 1 2", "cubic 1 2 x 4", "svd 0", "lq 3 2 1 2 3 4 5 6", "ldlt 2 1 2 3", "frobnicate 1",
                 "quadratic 1 2 3 4", "sturm 99999999999 1"]
    path = os.path.join(work, "tasks.txt")
    with open(path, "w") as f:
        for line, _ in tasks:
            f.write(line + "\n")
        for line in malformed:
            f.write(line + "\n")
        f.write("quadratic 1 0 -4\n")  # answered after the errors
    r = subprocess.run([probe, "numeric", path], capture_output=True, text=True, timeout=300)
    lines = r.stdout.splitlines()
    if r.returncode != 1:
        fail("exit status", f"{r.returncode} with malformed lines (stderr {r.stderr!r})")
    if len(lines) != len(tasks) + len(malformed) + 1:
        fail("line count", f"{len(lines)} answers for {len(tasks) + len(malformed) + 1} lines")
    else:
        for (line, checker), answer in zip(tasks, lines):
            checker(answer.split())
        for line, answer in zip(malformed, lines[len(tasks):]):
            if answer != "error":
                fail(f"malformed {line!r}", f"answer {answer!r}")
        if lines[-1] != "quadratic 2 2 -2":
            fail("line after errors", lines[-1])

    clean = os.path.join(work, "clean.txt")
    with open(clean, "w") as f:
        f.write("radius 0 0 0\n\nquadratic 1 -3 2\n")
    r = subprocess.run([probe, "numeric", clean], capture_output=True, text=True, timeout=300)
    if r.returncode != 0 or r.stdout.splitlines() != ["radius 316.22776601683796", "quadratic 2 2 1"]:
        fail("clean file", f"{r.returncode} {r.stdout!r}")

    for f in failures[:40]:
        print("FAIL", f)
    print(f"{len(tasks)} tasks, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
