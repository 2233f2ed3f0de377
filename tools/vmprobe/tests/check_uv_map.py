#!/usr/bin/env python3
"""Outside check of `vmprobe uv-map`, the UV map's stream block.

- 70,000 UV points (float32, written with 9 significant digits so that
  they read back exactly) and 1,000 triangles: the written file equals the
  check's own writer: b'HNU\\0', u32 version 2, u64 point count and the
  points as float32 pairs, u64 triangle count and the triangles as u32
  triples, little-endian.
- A map with points and no triangles: 8 + 8 + 8 x points + 8 bytes.
- A UV file whose triangle names a missing point exits non-zero without a
  crash and leaves no output file.
Usage: check_uv_map.py VMPROBE WORK_DIR (exit 77: numpy is missing)
"""
import os
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is missing")
    sys.exit(77)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def block(points, triangles):
    out = b"HNU\0" + np.uint32(2).tobytes()
    out += np.uint64(len(points)).tobytes() + np.asarray(points, dtype="<f4").tobytes()
    out += np.uint64(len(triangles)).tobytes() + np.asarray(triangles, dtype="<u4").tobytes()
    return out


def write_uv(path, points, triangles):
    with open(path, "w") as f:
        for u, v in points:
            f.write("uv %.9g %.9g\n" % (u, v))
        for a, b, c in triangles:
            f.write("tri %d %d %d\n" % (a, b, c))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vmprobe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(100)
    points = rng.uniform(-3.0, 5.0, size=(70000, 2)).astype(np.float32)
    points[0] = (1.0, 0.0)
    triangles = rng.integers(0, 70000, size=(1000, 3), dtype=np.uint32)
    cases = [("big", points, triangles), ("flat", points[:5], np.zeros((0, 3), dtype=np.uint32))]
    for name, p, t in cases:
        uv = os.path.join(work, name + ".txt")
        out = os.path.join(work, name + ".hnu")
        write_uv(uv, p.astype(np.float64), t)
        r = subprocess.run([vmprobe, "uv-map", uv, out], capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "%s: exit 0 (%d: %s)" % (name, r.returncode, r.stderr.strip()))
        if r.returncode != 0:
            continue
        with open(out, "rb") as f:
            got = f.read()
        want = block(p, t)
        check(got == want, "%s: the block equals the check's writer (%d vs %d bytes)" % (name, len(got), len(want)))
        check("bytes %d " % (8 * len(p) + 12 * len(t)) in r.stdout, "%s: the byte size" % name)
    check(os.path.getsize(os.path.join(work, "flat.hnu")) == 8 + 8 + 8 * 5 + 8, "no triangles: 8 + 8 + 8n + 8 bytes")

    bad = os.path.join(work, "bad.txt")
    bad_out = os.path.join(work, "bad.hnu")
    if os.path.exists(bad_out):
        os.remove(bad_out)
    write_uv(bad, [(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)], [(0, 1, 3)])
    r = subprocess.run([vmprobe, "uv-map", bad, bad_out], capture_output=True, text=True, timeout=60)
    check(r.returncode > 0, "an index out of range exits non-zero without a crash (%d)" % r.returncode)
    check(not os.path.exists(bad_out), "nothing is written for bad input")

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("uv-map check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
