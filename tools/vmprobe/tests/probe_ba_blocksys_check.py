#!/usr/bin/env python3
"""Checks `vmprobe ba-blocksys` from outside: the neighbour relation, the
reverse Cuthill-McKee order, the structure counts, the assembled matrix and
right-hand side against dense sums of J^T J and -J^T r, the damped solve's
residual, and that one thread gives the same layout and matrix as eight.
Usage: probe_ba_blocksys_check.py PATH_TO_VMPROBE WORK_DIR."""

import os
import subprocess
import sys

import numpy as np

ARGS = ["--blocks", "150", "--cameras", "60", "--residuals", "1200", "--band", "10",
        "--lambda", "0.1", "--seed", "4"]
LAMBDA = 0.1
BAND = 10

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(probe, threads, out):
    result = subprocess.run([probe, "ba-blocksys"] + ARGS + ["--threads", str(threads), "--out", out],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        sys.exit("ba-blocksys failed: " + result.stderr)
    words = result.stdout.split()
    return dict(zip(words[1::2], (int(w) for w in words[2::2])))


def read_layout(path):
    with open(path) as f:
        lines = [line.split() for line in f]
    b = int(lines[0][1])
    sizes, new_index, lists = [], [], []
    for k in range(b):
        w = lines[1 + k]
        assert w[0] == "block" and int(w[1]) == k
        sizes.append(int(w[2]))
        new_index.append(int(w[3]))
        lists.append([int(v) for v in w[4:]])
    c = int(lines[1 + b][1])
    cameras = []
    for j in range(c):
        w = lines[2 + b + j]
        assert w[0] == "camera" and int(w[1]) == j
        n = int(w[3])
        pieces = [tuple(int(v) for v in w[4 + 3 * i:7 + 3 * i]) for i in range(n)]
        check(sum(p[2] for p in pieces) == int(w[2]), "camera %d size" % j)
        cameras.append(pieces)
    return sizes, new_index, lists, cameras


def read_residuals(path):
    residuals = []
    with open(path) as f:
        lines = [line.split() for line in f]
    i = 0
    while i < len(lines):
        w = lines[i]
        rows, ncam = int(w[1]), int(w[2])
        cams = [int(v) for v in w[3:3 + ncam]]
        values = np.array([[float(v) for v in lines[i + 1 + r]] for r in range(rows)])
        residuals.append((cams, values))
        i += 1 + rows
    return residuals


def heap_sort_by_degree(pairs):
    """Max-heap sort on the degree; equal degrees in the heap's own order."""
    a = list(pairs)
    n = len(a)

    def sift(k, m):
        while True:
            left, right = 2 * k + 1, 2 * k + 2
            if right < m:
                child = right if a[right][1] > a[left][1] else left
                if a[k][1] < a[child][1]:
                    a[k], a[child] = a[child], a[k]
                    k = child
                    continue
                return
            if left < m and a[k][1] < a[left][1]:
                a[k], a[left] = a[left], a[k]
            return

    for k in range(n // 2 - 1, -1, -1):
        sift(k, n)
    m = n
    while m > 2:
        a[0], a[m - 1] = a[m - 1], a[0]
        m -= 1
        sift(0, m)
    if n >= 2:
        a[0], a[1] = a[1], a[0]
    return a


def reverse_cuthill_mckee(lists, degree, start):
    count = len(lists)
    visited = [False] * count
    order = [start]
    head = 0
    while len(order) < count:
        b = order[head]
        visited[b] = True
        collected = []
        for n in lists[b]:
            if not visited[n]:
                visited[n] = True
                collected.append((n, degree[n]))
        order.extend(n for n, _ in heap_sort_by_degree(collected))
        if len(order) < count and head + 1 == len(order):
            rest = [k for k in range(count) if not visited[k]]
            order.append(min(rest, key=lambda k: (degree[k], k)))
        head += 1
    return order[::-1]


def main():
    probe, work = sys.argv[1], sys.argv[2]
    many, one = os.path.join(work, "t8"), os.path.join(work, "t1")
    printed = run(probe, 8, many)
    run(probe, 1, one)

    sizes, new_index, lists, cameras = read_layout(os.path.join(many, "layout.txt"))
    residuals = read_residuals(os.path.join(many, "residuals.txt"))
    b_count = len(sizes)

    # The relation: blocks of one camera, or of two cameras sharing a residual.
    relation = set()
    for pieces in cameras:
        for p in pieces:
            for q in pieces:
                if p[0] != q[0]:
                    relation.add((p[0], q[0]))
    for cams, _ in residuals:
        for a in cams:
            for c in cams:
                if a != c:
                    for p in cameras[a]:
                        for q in cameras[c]:
                            if p[0] != q[0]:
                                relation.add((p[0], q[0]))
    listed = set()
    for k, lst in enumerate(lists):
        check(len(lst) == len(set(lst)), "block %d lists a neighbour twice" % k)
        listed.update((k, j) for j in lst)
    check(listed == relation, "neighbour lists differ from the relation")

    degree = [len(lst) for lst in lists]
    start = min(range(b_count), key=lambda k: (degree[k], k))
    order = reverse_cuthill_mckee(lists, degree, start)
    check([new_index[g] for g in order] == list(range(b_count)), "block order is not reverse Cuthill-McKee")

    # Structure counts in the new numbering.
    new_sizes = [0] * b_count
    for g, n in enumerate(new_index):
        new_sizes[n] = sizes[g]
    offsets = np.concatenate([[0], np.cumsum(new_sizes)]).astype(int)
    n_scalars = int(offsets[-1])
    pairs = {(min(new_index[a], new_index[c]), max(new_index[a], new_index[c])) for a, c in relation}
    in_band = sum(1 for i, j in pairs if j - i < BAND)
    width = [new_sizes[i] for i in range(b_count)]
    for i, j in pairs:
        width[i] += new_sizes[j]
    check(printed["blocks"] == b_count, "blocks")
    check(printed["scalars"] == n_scalars, "scalars")
    check(printed["stored"] == b_count + len(pairs), "stored blocks")
    check(printed["in-band"] == in_band, "in-band blocks")
    check(printed["hashed"] == len(pairs) - in_band, "hashed blocks")
    check(printed["width"] == max(width), "largest row width")

    # Dense sums in the ordered scalar numbering.
    def scalar_indices(camera):
        return [offsets[new_index[g]] + o + k for g, o, length in cameras[camera] for k in range(length)]

    a_dense = np.zeros((n_scalars, n_scalars))
    b_dense = np.zeros(n_scalars)
    for cams, values in residuals:
        idx = np.array([i for c in cams for i in scalar_indices(c)], dtype=int)
        for row in values:
            j = row[1:]
            # Cameras of one residual may share scalars: add.at sums repeats.
            np.add.at(a_dense, (idx[:, None], idx[None, :]), np.outer(j, j))
            np.add.at(b_dense, idx, -j * row[0])

    stored = np.zeros((n_scalars, n_scalars), dtype=bool)
    for i in range(b_count):
        blocks = [i] + [j for (r, j) in pairs if r == i]
        for j in blocks:
            stored[offsets[i]:offsets[i + 1], offsets[j]:offsets[j + 1]] = True
    stored_upper = np.triu(stored | stored.T)

    def read_matrix(directory):
        entries = np.loadtxt(os.path.join(directory, "A.txt"), ndmin=2)
        ii, jj = entries[:, 0].astype(int), entries[:, 1].astype(int)
        listed_mask = np.zeros((n_scalars, n_scalars), dtype=bool)
        listed_mask[ii, jj] = True
        a = np.zeros((n_scalars, n_scalars))
        a[ii, jj] = entries[:, 2]
        return a, listed_mask, len(entries)

    a_probe, mask, count = read_matrix(many)
    check(count == int(mask.sum()), "A.txt lists a scalar twice")
    check(np.array_equal(mask, stored_upper), "A.txt does not list exactly the stored scalars")
    upper_dense = np.triu(a_dense)
    scale = np.abs(a_dense).max()
    check(np.abs(upper_dense[~stored_upper]).max(initial=0.0) == 0.0, "the dense sum reaches outside the stored blocks")
    check(np.abs(a_probe - upper_dense).max() <= 1e-9 * scale, "A differs from sum J^T J")

    b_probe = np.loadtxt(os.path.join(many, "b.txt"))
    check(np.abs(b_probe - b_dense).max() <= 1e-9 * np.abs(b_dense).max(), "b differs from -sum J^T r")

    x = np.loadtxt(os.path.join(many, "x.txt"))
    a_full = a_probe + np.triu(a_probe, 1).T
    damped = a_full + np.diag(np.diag(a_full) * LAMBDA + LAMBDA)
    residual = np.linalg.norm(damped @ x - b_probe)
    check(residual <= 2e-3 * np.linalg.norm(b_probe), "damped residual %g too large" % residual)

    with open(os.path.join(many, "layout.txt")) as f8, open(os.path.join(one, "layout.txt")) as f1:
        check(f8.read() == f1.read(), "one thread writes another layout")
    a_one, mask_one, _ = read_matrix(one)
    check(np.array_equal(mask_one, mask), "one thread stores other scalars")
    # Relative to the largest entry: the two assemblies sum in other orders.
    check(np.abs(a_one - a_probe).max() <= 1e-12 * scale, "one thread assembles another A")

    for message in failures:
        print("FAIL:", message)
    print("ba-blocksys check: %d blocks, %d scalars, %d stored blocks, %d failures"
          % (b_count, n_scalars, b_count + len(pairs), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
