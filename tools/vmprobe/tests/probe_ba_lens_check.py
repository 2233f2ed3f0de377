#!/usr/bin/env python3
"""Checks `vmprobe ba-lens` against the lens models written out in numpy on
the normalised image plane (x = X / Z, distortion, then the intrinsic map),
with central differences for every Jacobian. Usage: probe_ba_lens_check.py
PATH_TO_VMPROBE."""

import sys

import numpy as np

import probe_line_check

CODES = [0x001, 0x301, 0x100, 0x101, 0x102, 0x103, 0x104, 0x105,
         0x200, 0x201, 0x400, 0x401, 0x402, 0x403, 0x404, 0x405, 0x01000102]
NAMES = ["f", "cx", "cy", "a", "s", "k1", "k2", "k3", "k4", "p1", "p2"]


def form_of(code):
    return (code >> 8) & 0xFF


def distortion_of(code):
    return code & 0xFF


def distorted(code, k, x, y):
    """The distorted normalised point of the undistorted (x, y)."""
    d = distortion_of(code)
    r2 = x * x + y * y
    if d == 0:
        return x, y
    if d == 1:
        disc = 1.0 - 4.0 * k["k1"] * r2
        scale = 2.0 / (1.0 + np.sqrt(disc)) if disc > 0 else 2.0
        return scale * x, scale * y
    n = 4 if d in (3, 5) else 3
    radial = 1.0 + sum(k["k%d" % i] * r2 ** i for i in range(1, n + 1))
    xd, yd = x * radial, y * radial
    if d in (4, 5):
        xd += k["p1"] * (r2 + 2 * x * x) + 2 * k["p2"] * x * y
        yd += k["p2"] * (r2 + 2 * y * y) + 2 * k["p1"] * x * y
    return xd, yd


def intrinsic_map(code, k, xd, yd):
    form = form_of(code)
    if form in (2, 4):
        return k["f"] * xd + k["s"] * yd + k["cx"], k["f"] * k["a"] * yd + k["cy"]
    if form == 1:
        return k["f"] * xd + k["cx"], k["f"] * yd + k["cy"]
    return k["f"] * xd, k["f"] * yd


def project(code, k, p):
    X, Y, Z = p
    if code == 0x01000102:
        x, y = X / Z, Y / Z
        r2 = x * x + y * y
        m = k["f"] * (1 + k["k1"] * r2 + k["k2"] * r2 ** 2 + k["k3"] * r2 ** 3)
        return np.array([x * m + k["cx"], y * m + k["cy"]])
    return np.array(intrinsic_map(code, k, *distorted(code, k, X / Z, Y / Z)))


def project_on_camera_plane(code, k, p):
    """Z = 0: the homogeneous forms with the reciprocal of their last
    coordinate taken as 1."""
    X, Y, _ = p
    d = distortion_of(code)
    S = X * X + Y * Y
    if code == 0x01000102:
        m = k["f"] * (1 + k["k1"] * S + k["k2"] * S ** 2 + k["k3"] * S ** 3)
        return np.array([X * m + k["cx"], Y * m + k["cy"]])
    if d == 0:
        h1, h2, h3 = X, Y, 0.0
    elif d == 1:
        h1, h2, h3 = 2 * X, 2 * Y, 0.0  # Z + sigma with sigma 0 is 0
    else:
        n = 4 if d in (3, 5) else 3
        a = k["k%d" % n] * S ** n  # only the Z-free term of A survives
        h1, h2, h3 = X * a, Y * a, 0.0
    form = form_of(code)
    if form in (2, 4):
        return np.array([k["f"] * h1 + k["s"] * h2 + k["cx"] * h3, k["f"] * k["a"] * h2 + k["cy"] * h3])
    if form == 1:
        return np.array([k["f"] * h1 + k["cx"], k["f"] * h2 + k["cy"]])
    return np.array([k["f"] * h1, k["f"] * h2])


def free_columns(code, flags):
    form, d = form_of(code), distortion_of(code)
    if code == 0x01000102:
        form = 1
    cols = []
    if form in (0, 1, 4) and not flags & 0x4:
        cols.append("f")
    if form == 4 and not flags & 0x20:
        cols.append("s")
    if form == 4 and not flags & 0x10:
        cols.append("a")
    if form in (1, 4) and not flags & 0x8:
        cols += ["cx", "cy"]
    if not flags & 0x100:
        cols += {0: [], 1: ["k1"], 2: ["k1", "k2", "k3"], 3: ["k1", "k2", "k3", "k4"],
                 4: ["k1", "k2", "k3", "p1", "p2"], 5: ["k1", "k2", "k3", "k4", "p1", "p2"]}[d]
    return cols


def random_case(rng, code):
    k = dict(zip(NAMES, [rng.uniform(0.6, 2.0), rng.uniform(-0.05, 0.05), rng.uniform(-0.05, 0.05),
                         rng.uniform(0.9, 1.1), rng.uniform(-0.01, 0.01), rng.uniform(-0.3, 0.3),
                         rng.uniform(-0.1, 0.1), rng.uniform(-0.03, 0.03), rng.uniform(-0.01, 0.01),
                         rng.uniform(-0.01, 0.01), rng.uniform(-0.01, 0.01)]))
    z = rng.uniform(0.5, 20.0) * (-1 if rng.random() < 0.2 else 1)
    p = np.array([rng.uniform(-0.7, 0.7) * z, rng.uniform(-0.7, 0.7) * z, z])
    flags = int(rng.integers(0, 0x40)) & 0x3C
    if rng.random() < 0.3:
        flags |= 0x100
    return k, p, flags


def line_of(code, flags, k, p):
    return "0x%x 0x%x %s %s" % (code, flags, " ".join(repr(float(k[n])) for n in NAMES),
                                " ".join(repr(float(v)) for v in p))


def run(probe, text):
    return probe_line_check.run(probe, "ba-lens", text)


def near(got, want, tol):
    return abs(got - want) <= tol * max(1.0, abs(want))


def main():
    probe = sys.argv[1]
    rng = np.random.default_rng(2024)
    cases = []
    for code in CODES:
        for _ in range(60):
            cases.append((code,) + random_case(rng, code) + ("random",))
    # Division beyond its range: (2x, 2y) and a zero lambda column.
    for code in (0x001, 0x101, 0x201, 0x301, 0x401):
        k, _, _ = random_case(rng, code)
        k["k1"] = 1.0
        cases.append((code, k, np.array([1.0, 0.5, 1.0]), 0, "beyond"))
    # Points on the camera plane.
    for code in CODES:
        k, _, flags = random_case(rng, code)
        cases.append((code, k, np.array([0.4, -0.3, 0.0]), flags, "plane"))
    result = run(probe, "".join(line_of(c[0], c[3], c[1], c[2]) + "\n" for c in cases))
    failures = []
    if result.returncode != 0:
        failures.append("exit %d: %s" % (result.returncode, result.stderr))
    lines = result.stdout.splitlines()
    if len(lines) != len(cases):
        failures.append("%d lines for %d inputs" % (len(lines), len(cases)))
    for (code, k, p, flags, kind), line in zip(cases, lines):
        where = "code 0x%x flags 0x%x point %s (%s)" % (code, flags, p, kind)
        v = [float(t) for t in line.split()]
        uv, jac, n, cols = np.array(v[0:2]), np.array(v[2:8]), int(v[8]), np.array(v[9:])
        names = free_columns(code, flags)
        if n != len(names) or len(cols) != 2 * n:
            failures.append("%s: %d columns, want %s" % (where, n, names))
            continue
        want = project_on_camera_plane(code, k, p) if kind == "plane" else project(code, k, p)
        for i in range(2):
            if not near(uv[i], want[i], 1e-12):
                failures.append("%s: image %r, want %r" % (where, uv, want))
        if kind == "plane":
            continue
        if kind == "beyond":
            x, y = p[0] / p[2], p[1] / p[2]
            exp = intrinsic_map(code, k, 2 * x, 2 * y)
            if not (near(uv[0], exp[0], 1e-12) and near(uv[1], exp[1], 1e-12)):
                failures.append("%s: beyond the range %r, want %r" % (where, uv, exp))
            if cols[-2] != 0.0 or cols[-1] != 0.0:
                failures.append("%s: lambda column %r" % (where, cols[-2:]))
            continue
        h = 1e-6 * abs(p[2])
        for c in range(3):
            lo, hi = p.copy(), p.copy()
            lo[c] -= h
            hi[c] += h
            d = (project(code, k, hi) - project(code, k, lo)) / (2 * h)
            if not (near(jac[c], d[0], 1e-6) and near(jac[3 + c], d[1], 1e-6)):
                failures.append("%s: point column %d (%r, %r), want %r" % (where, c, jac[c], jac[3 + c], d))
        for i, name in enumerate(names):
            lo, hi = dict(k), dict(k)
            lo[name] -= 1e-6
            hi[name] += 1e-6
            d = (project(code, hi, p) - project(code, lo, p)) / 2e-6
            if not (near(cols[2 * i], d[0], 1e-6) and near(cols[2 * i + 1], d[1], 1e-6)):
                failures.append("%s: column %s %r, want %r" % (where, name, cols[2 * i:2 * i + 2], d))

    good = line_of(0x102, 0, dict(zip(NAMES, [1.0] * 11)), [0.1, 0.2, 1.0])
    bad_inputs = [
        ("code 0x000", good.replace("0x102", "0x0", 1), 1),
        ("code 0x300", good.replace("0x102", "0x300", 1), 1),
        ("rig code without its own lens", good.replace("0x102", "0x1000100", 1), 1),
        ("15 fields", good.rsplit(" ", 1)[0], 1),
        ("17 fields", good + " 1", 1),
        ("nan", good.replace(" 0.1 ", " nan "), 1),
        ("inf", good.replace(" 0.1 ", " inf "), 1),
        ("overflow", good.replace(" 0.1 ", " 1e999 "), 1),
        ("decimal code", good.replace("0x102", "258", 1), 1),
        ("word", good.replace(" 0.1 ", " x "), 1),
        ("third line", good + "\n" + good + "\n" + good.replace("0x102", "0x106", 1), 3),
    ]
    probe_line_check.check_refusals(probe, "ba-lens", bad_inputs, failures)
    return probe_line_check.finish(failures, "ba-lens: %d lines agree" % len(cases))


if __name__ == "__main__":
    sys.exit(main())
