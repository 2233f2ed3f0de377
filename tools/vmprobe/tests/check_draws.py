#!/usr/bin/env python3
"""Outside check of `vmprobe draws`.

A model of the per-thread runtime generator, the index shuffle and the three
correspondence samplers, written from their descriptions, is run draw for
draw beside the probe: every printed index, pool and failure must agree.
Usage: check_draws.py VMPROBE WORK_DIR
"""
import os
import random
import subprocess
import sys

import numpy as np

E_FAIL = "fail"


class Generator:
    """The C runtime's rand(): one 32-bit state, 15-bit results."""

    def __init__(self, seed=1):
        self.state = seed & 0xFFFFFFFF

    def rand(self):
        self.state = (self.state * 214013 + 2531011) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF

    def draw30(self):
        low = self.rand()
        return low + 32768 * self.rand()

    def index(self, m):
        return (m * self.draw30()) >> 30


def coincide(a, b):
    """Either image's points within squared distance 1e-8, in single precision."""
    for (xa, ya), (xb, yb) in ((a[0:2], b[0:2]), (a[2:4], b[2:4])):
        dx = np.float32(xa) - np.float32(xb)
        dy = np.float32(ya) - np.float32(yb)
        squared = np.float32(dx * dx) + np.float32(dy * dy)
        if float(np.float32(squared)) < 1e-8:
            return True
    return False


def shuffle(gen, n):
    a = list(range(n))
    for j in range(n):
        k = gen.index(n)
        a[j], a[k] = a[k], a[j]
    return a


def draw_correspondences(gen, records, already, k):
    """The pool-free draw: indices drawn in this call stand for entries
    swapped to the end of 0..N-1."""
    n = len(records)
    if n == 0 or k > n:
        return None
    sample = [records[i] for i in range(already)]
    new = []
    rejected = 0
    b = n
    while len(new) < k and rejected < n:
        x = gen.index(b)
        j = len(new) - 1
        while j >= 0:  # from the latest back; a match restarts the scan
            if x == new[j]:
                x = n - 1 - j
                j = len(new) - 1
            else:
                j -= 1
        candidate = records[x]
        if any(coincide(candidate, s) for s in sample):
            rejected += 1
        else:
            new.append(x)
            sample.append(candidate)
            b -= 1
    return new if rejected < n else None


def draw_six(gen, records):
    if len(records) < 6:
        return None
    return draw_correspondences(gen, records, 0, 6)


def draw_index(gen, records, pool, length):
    p = len(pool)
    if p == 0 or length > p:
        return None
    accepted = []
    active = p
    rejected = 0
    while len(accepted) < length and rejected < p:
        j = gen.index(active)
        x = pool[j]
        pool[j], pool[active - 1] = pool[active - 1], pool[j]
        if any(coincide(records[x], records[i]) for i in accepted):
            rejected += 1
        else:
            accepted.append(x)
            active -= 1
    return accepted if rejected < p else None


class Checker:
    def __init__(self, probe, work):
        self.probe = probe
        self.work = work
        self.failures = 0
        self.runs = 0
        os.makedirs(work, exist_ok=True)

    def run(self, args):
        self.runs += 1
        r = subprocess.run([self.probe, "draws"] + [str(a) for a in args], capture_output=True, text=True,
                           timeout=300)
        return r.returncode, r.stdout.splitlines()

    def expect(self, what, got, want):
        if got != want:
            self.failures += 1
            print(f"FAIL {what}\n  got  {got}\n  want {want}")

    def write(self, name, records):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            for r in records:
                f.write(" ".join(repr(v) for v in r) + "\n")
        return path


def fmt(result, head="ok"):
    return E_FAIL if result is None else " ".join([head] + [str(i) for i in result])


def random_records(rng, n, grid):
    """Points on a coarse grid, so that coincident image points occur; a
    value within 1e-5 of another still coincides."""
    out = []
    for _ in range(n):
        r = [rng.randrange(grid) * 0.25 for _ in range(4)]
        if rng.random() < 0.2:
            r[rng.randrange(4)] += rng.choice([5e-5, 2e-4])
        out.append(tuple(r))
    return out


def main():
    probe, work = sys.argv[1], sys.argv[2]
    c = Checker(probe, work)
    rng = random.Random(2024)

    # The generator's fixed sequence and seeding.
    rc, out = c.run(["--seed", 1, "rand", 5])
    c.expect("seed 1", out, ["41 18467 6334 26500 19169"])
    rc, out = c.run(["rand", 3])
    c.expect("unseeded thread starts at 1", out, ["41 18467 6334"])
    for seed in [0, 7, 123456789, 0xFFFFFFFF]:
        g = Generator(seed)
        rc, out = c.run(["--seed", seed, "rand", 20])
        c.expect(f"rand seed {seed}", out, [" ".join(str(g.rand()) for _ in range(20))])

    for seed, n in [(1, 0), (1, 1), (5, 2), (9, 10), (77, 57), (4242, 300)]:
        rc, out = c.run(["--seed", seed, "shuffle", n])
        c.expect(f"shuffle {n} seed {seed}", out, [" ".join(str(i) for i in shuffle(Generator(seed), n))])

    # Six-record samples, from scratch.
    for trial in range(60):
        n = rng.choice([6, 7, 10, 25, 80])
        records = random_records(rng, n, rng.choice([2, 4, 12, 1000]))
        path = c.write("six.txt", records)
        seed = rng.randrange(1 << 32)
        rc, out = c.run(["--seed", seed, "six", path])
        c.expect(f"six n {n} seed {seed}", out, [fmt(draw_six(Generator(seed), records))])
    five = c.write("five.txt", random_records(rng, 5, 1000))
    rc, out = c.run(["--seed", 3, "six", five])
    c.expect("six of five", (rc, out), (0, [E_FAIL]))

    # Draws without a pool, with and without records already in the sample.
    for trial in range(150):
        n = rng.choice([1, 3, 8, 20, 60])
        records = random_records(rng, n, rng.choice([2, 3, 6, 1000]))
        path = c.write("corr.txt", records)
        k = rng.randrange(0, n + 3)
        already = rng.randrange(0, n + 1) if rng.random() < 0.5 else 0
        seed = rng.randrange(1 << 32)
        args = ["--seed", seed, "corr", k] + (["--already", already] if already else []) + [path]
        rc, out = c.run(args)
        want = draw_correspondences(Generator(seed), records, already, k)
        c.expect(f"corr n {n} k {k} already {already} seed {seed}", (rc, out), (0, [fmt(want)]))

    # Several calls over one pool.
    for trial in range(100):
        n = rng.choice([1, 2, 5, 12, 40])
        records = random_records(rng, n, rng.choice([2, 3, 6, 1000]))
        path = c.write("index.txt", records)
        length = rng.randrange(0, n + 2)
        calls = rng.choice([1, 2, 3, 6])
        seed = rng.randrange(1 << 32)
        rc, out = c.run(["--seed", seed, "index", length, "--calls", calls, path])
        g = Generator(seed)
        pool = list(range(n))
        want = [fmt(draw_index(g, records, pool, length)) for _ in range(calls)]
        want.append(" ".join(["pool"] + [str(i) for i in pool]))
        c.expect(f"index n {n} len {length} calls {calls} seed {seed}", (rc, out), (0, want))

    # Requests that cannot be met fail at once.
    empty = c.write("empty.txt", [])
    c.expect("corr 0 of nothing", c.run(["corr", 0, empty]), (0, [E_FAIL]))
    c.expect("index 0 of nothing", c.run(["index", 0, empty]), (0, [E_FAIL, "pool"]))
    c.expect("corr 6 of five", c.run(["corr", 6, five]), (0, [E_FAIL]))
    c.expect("index 6 of five", c.run(["index", 6, five]), (0, [E_FAIL, "pool 0 1 2 3 4"]))

    # Bad arguments and unreadable files exit non-zero.
    bad = os.path.join(work, "bad.txt")
    with open(bad, "w") as f:
        f.write("1 2 3\n")
    for args in [["six", bad], ["six", os.path.join(work, "missing.txt")], ["rand", "x"], ["--seed", "-1", "rand", 1],
                 ["corr", 2, "--already", 9, five], ["nonsense"], []]:
        rc, out = c.run(args)
        if rc == 0:
            c.failures += 1
            print(f"FAIL {args} exited 0")

    print(f"{c.runs} probe runs, {c.failures} failures")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
