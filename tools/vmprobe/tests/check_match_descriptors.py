#!/usr/bin/env python3
"""Outside check of `vmprobe match-descriptors` against a numpy brute force.

The probe prints every synthetic feature's bytes and, per query, the
cameras in which its search recorded a candidate. Here every distance is
worked out again over all pairs of features: each reported best must be
the true squared distance to the reported feature and lie in 1 .. 85274,
the second never below the best, no camera twice and never the query's own,
cameras above the query's before those below; with an unlimited leaf
budget at least 99 % of the bests must be the nearest non-zero distance in
that camera, and two runs on one thread must print the same.
Usage: check_match_descriptors.py VMPROBE
"""
import subprocess
import sys

import numpy as np

probe = sys.argv[1]
failures = []
LIMIT = 85275


def run(args):
    done = subprocess.run([probe, "match-descriptors"] + args, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        failures.append(f"{args}: exit {done.returncode}: {done.stderr}")
        return None
    return done.stdout


def parse(text):
    cams, rows, touched = [], [], {}
    current = None
    for line in text.splitlines():
        parts = line.split()
        if parts[0] == "feature":
            assert int(parts[1]) == len(cams)
            cams.append(int(parts[3]))
            rows.append(np.frombuffer(bytes.fromhex(parts[4]), dtype=np.uint8))
        elif parts[0] == "query":
            current = int(parts[1])
            touched[current] = []
        elif parts[0] == "touched":
            touched[current].append(tuple(int(v) for v in parts[1:]))
        else:
            failures.append(f"unexpected line {line!r}")
    return np.array(cams), np.array(rows, dtype=np.int64), touched


def check(label, text, points, cameras, exact_share):
    cams, desc, touched = parse(text)
    n = points * cameras
    if len(cams) != n or len(touched) != n:
        failures.append(f"{label}: {len(cams)} features and {len(touched)} queries, wanted {n}")
        return
    if not np.array_equal(cams, np.repeat(np.arange(cameras), points)):
        failures.append(f"{label}: camera of feature I is not I // N")
    sq = (desc * desc).sum(axis=1)
    dist = sq[:, None] + sq[None, :] - 2 * desc @ desc.T
    reported = exact = 0
    for q in range(n):
        a = cams[q]
        seen = set()
        below = False
        for camera, feature, best, second in touched[q]:
            where = f"{label}: query {q} camera {camera}"
            if camera == a or camera in seen:
                failures.append(f"{where}: own or repeated camera")
            seen.add(camera)
            if cams[feature] != camera:
                failures.append(f"{where}: feature {feature} is in camera {cams[feature]}")
            if camera < a:
                below = True
            elif below:
                failures.append(f"{where}: an upper camera after a lower one")
            if dist[q, feature] != best:
                failures.append(f"{where}: best {best}, true distance {dist[q, feature]}")
            if not 1 <= best < LIMIT:
                failures.append(f"{where}: best {best} outside 1 .. {LIMIT - 1}")
            if second < best:
                failures.append(f"{where}: second {second} below best {best}")
            row = dist[q, camera * points:(camera + 1) * points]
            row = row[row > 0]
            reported += 1
            exact += int(row.size > 0 and row.min() == best)
        if len(failures) > 20:
            return
    if reported < n * (cameras - 1) * 0.9:
        failures.append(f"{label}: only {reported} candidates for {n} queries")
    if exact_share and exact < exact_share * reported:
        failures.append(f"{label}: {exact} of {reported} bests are the nearest")
    print(f"{label}: {reported} candidates, {exact} nearest")


one = run(["--synthetic", "400", "--cameras", "5", "--seed", "17", "--leaf-budget", "0", "--threads", "1"])
again = run(["--synthetic", "400", "--cameras", "5", "--seed", "17", "--leaf-budget", "0", "--threads", "1"])
if one is not None:
    check("one thread, unlimited", one, 400, 5, 0.99)
    if again is not None and again != one:
        failures.append("two one-thread runs differ")
many = run(["--synthetic", "400", "--cameras", "5", "--seed", "18", "--leaf-budget", "0", "--threads", "4"])
if many is not None:
    check("four threads, unlimited", many, 400, 5, 0.0)
budget = run(["--synthetic", "300", "--cameras", "3", "--seed", "19", "--threads", "2"])
if budget is not None:
    check("budget 25", budget, 300, 3, 0.0)
for bad in (["--synthetic", "10"], ["--synthetic", "x", "--cameras", "2", "--seed", "1"],
            ["--synthetic", "10", "--cameras", "2", "--seed", "1", "--bogus", "1"]):
    done = subprocess.run([probe, "match-descriptors"] + bad, capture_output=True, text=True, timeout=60)
    if done.returncode != 2:
        failures.append(f"{bad}: exit {done.returncode}, wanted 2")

for f in failures[:30]:
    print("FAIL", f)
sys.exit(1 if failures else 0)
