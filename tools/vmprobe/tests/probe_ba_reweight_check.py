#!/usr/bin/env python3
"""Checks `vmprobe ba-reweight` against the robust costs written out in numpy
with their single-precision parameters: |r'|^2 must be the cost, M the
derivative dr'/dr by central differences, on both sides of the Huber and
Cauchy bands. Usage: probe_ba_reweight_check.py PATH_TO_VMPROBE."""

import sys

import numpy as np

import probe_line_check

f32 = np.float32


def params(metric, t):
    t = f32(t)
    if metric == 2:
        return {"t2": float(t * t), "t": float(t)}
    if metric == 3:
        c = float(t / f32(3.0)) * 2.3849
        return {"c2": float(f32(c * c)), "ic2": float(f32(1.0 / (c * c)))}
    if metric == 4:
        return {"p2": float(f32(1.0 / float(t * t)))}
    return {}


def cost(metric, t, w, r):
    s = w * w * float(np.dot(r, r))
    p = params(metric, t)
    if metric == 1:
        return w * float(np.linalg.norm(r))
    if metric == 2:
        return s if s <= p["t2"] else 2.0 * p["t"] * np.sqrt(s) - p["t2"]
    if metric == 3:
        return s if s < 0.001 else p["c2"] * np.log(1.0 + p["ic2"] * s)
    return s / (p["p2"] * s + 1.0)


def run(probe, text):
    return probe_line_check.run(probe, "ba-reweight", text)


def fmt(metric, t, w, r):
    return "%d %r %r %s" % (metric, float(t), float(w), " ".join(repr(float(v)) for v in r))


def main():
    probe = sys.argv[1]
    rng = np.random.default_rng(116)
    cases = []
    for metric in (1, 2, 3, 4):
        for n in (2, 3):
            for i in range(80):
                t = rng.uniform(0.2, 2.0)
                w = rng.uniform(0.3, 3.0)
                direction = rng.normal(size=n)
                direction /= np.linalg.norm(direction)
                tf = float(f32(t))
                # Norms well inside and well outside the bands.
                if metric == 2:
                    s = tf * tf * (rng.uniform(0.05, 0.8) if i % 2 else rng.uniform(1.3, 20.0))
                elif metric == 3:
                    s = 0.001 * (rng.uniform(0.05, 0.8) if i % 2 else rng.uniform(1.3, 5000.0))
                else:
                    s = rng.uniform(1e-4, 10.0)
                cases.append((metric, t, w, direction * np.sqrt(s) / w))
    cases.append((1, 0.5, 2.0, np.zeros(2)))
    cases.append((1, 0.5, 2.0, np.zeros(3)))
    result = run(probe, "".join(fmt(*c) + "\n" for c in cases))
    failures = []
    if result.returncode != 0:
        failures.append("exit %d: %s" % (result.returncode, result.stderr))
    lines = result.stdout.splitlines()
    if len(lines) != len(cases):
        failures.append("%d lines for %d inputs" % (len(lines), len(cases)))
    perturbed = []
    for metric, t, w, r in cases:
        for j in range(len(r)):
            for sign in (-1, 1):
                q = r.copy()
                q[j] += sign * 1e-7
                perturbed.append(fmt(metric, t, w, q))
    side = run(probe, "".join(p + "\n" for p in perturbed)).stdout.splitlines()
    at = 0
    for (metric, t, w, r), line in zip(cases, lines):
        n = len(r)
        v = np.array([float(x) for x in line.split()])
        where = "metric %d t %r w %r r %r" % (metric, t, w, r)
        if len(v) != n + n * n:
            failures.append("%s: %d numbers" % (where, len(v)))
            at += 2 * n
            continue
        out, m = v[:n], v[n:].reshape(n, n)
        want = cost(metric, t, w, r)
        got = float(np.dot(out, out))
        if abs(got - want) > 1e-12 * max(abs(want), 1e-300) and not (want == 0 and got == 0):
            failures.append("%s: |r'|^2 %r, cost %r" % (where, got, want))
        if not np.any(r):
            if np.any(out) or np.any(m):
                failures.append("%s: %r" % (where, v))
            at += 2 * n
            continue
        for j in range(n):
            lo = np.array([float(x) for x in side[at].split()[:n]])
            hi = np.array([float(x) for x in side[at + 1].split()[:n]])
            at += 2
            d = (hi - lo) / 2e-7
            if np.max(np.abs(m[:, j] - d)) > 1e-6 * max(1.0, np.max(np.abs(d))):
                failures.append("%s: column %d of M %r, want %r" % (where, j, m[:, j], d))

    bad_inputs = [
        ("metric 9", "9 0.5 1 0.1 0.2", 1),
        ("metric 0", "0 0.5 1 0.1 0.2", 1),
        ("missing component", "2 0.5 1 0.1", 1),
        ("four components", "2 0.5 1 0.1 0.2 0.3 0.4", 1),
        ("no text", "2 0.5 1 0.1 \x01\x02", 1),
        ("nan", "2 0.5 1 nan 0.2", 1),
        ("second line", "2 0.5 1 0.1 0.2\n3 0.5 1 0.1 z", 2),
    ]
    probe_line_check.check_refusals(probe, "ba-reweight", bad_inputs, failures)
    return probe_line_check.finish(failures, "ba-reweight: %d lines agree" % len(cases))


if __name__ == "__main__":
    sys.exit(main())
