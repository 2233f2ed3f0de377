#!/usr/bin/env python3
"""`noise-profile` against this script's own evaluation of noise profiles:
profiles written by the script (several axes and factor tables, one without
quality factors, a single-distance profile) are read and evaluated by the
probe, and every (distance, intensity) answer must equal the script's
bilinear evaluation over the 32-cells-per-value axis tables in single
precision, rounded down (within one unit for the last bit of rounding).
Distances 0, 10, 100 must map 55 m to index 1.5; damaged files must fail
with their codes: height 65 0x80070057, width 300 x height 64 0x8000FFFF,
one number too many 0x80004005; equal neighbouring distances fail.

    check_laser_scan_import.py VMPROBE WORKDIR
"""
import os
import subprocess
import sys

import numpy as np

F = np.float32
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def probe(vmprobe, *args):
    r = subprocess.run([vmprobe, "noise-profile"] + [str(a) for a in args], capture_output=True, text=True,
                       timeout=60)
    return r.returncode, r.stdout, r.stderr


def profile_xml(desc, distances, intensities, noise, quality=None, width=None, height=None, extra=""):
    w = len(distances) if width is None else width
    h = len(intensities) if height is None else height
    body = "<distances>%s</distances>\n" % " ".join(repr(float(d)) for d in distances)
    body += "<intensities>%s</intensities>\n" % " ".join(repr(float(i)) for i in intensities)
    body += "<noiseFactors>%s%s</noiseFactors>\n" % (" ".join(repr(float(v)) for v in noise), extra)
    if quality is not None:
        body += "<qualityFactors>%s</qualityFactors>\n" % " ".join(repr(float(v)) for v in quality)
    return '<profile desc="%s" width="%d" height="%d" quality="3">\n%s</profile>\n' % (desc, w, h, body)


def write(work, name, profiles):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<!-- written by the check -->\n<NoiseProfiles>\n')
        f.write("".join(profiles))
        f.write("</NoiseProfiles>\n")
    return path


class Axis:
    """The fractional-index table of one axis: 32 cells per value."""

    def __init__(self, values):
        self.x = [F(v) for v in values]
        n = len(values)
        self.table = None
        if n < 2:
            return
        cells = 32 * n
        self.first, self.last = self.x[0], self.x[-1]
        self.scale = F((F(cells) - F(0.0001)) / (self.last - self.first))
        t = []
        for k in range(cells):
            v = min(F(self.first + F(F(k) / self.scale)), self.last)
            i = 1
            while i + 1 < n and v > self.x[i]:
                i += 1
            idx = F(F(i - 1) + F((v - self.x[i - 1]) / (self.x[i] - self.x[i - 1])))
            t.append(min(max(idx, F(0)), F(n - 1)))
        t.append(t[-1])
        self.table = t

    def index(self, value):
        if self.table is None:
            return F(0)
        v = min(max(F(value), self.first), self.last)
        c = F((v - self.first) * self.scale)
        k = min(int(np.floor(c)), len(self.table) - 2)
        f = F(c - F(k))
        return F(self.table[k] * F(1 - f) + self.table[k + 1] * f)


def evaluate(distances, intensities, noise, quality, distance, byte):
    w, h = len(distances), len(intensities)
    quality = quality if quality is not None else [1.0] * (w * h)
    nf, qf = F(noise[0]), F(quality[0])
    da = Axis(distances)
    if da.table is not None:
        ia = Axis(intensities)
        di, ii = da.index(distance), ia.index(F(byte) / F(255))
        i, j = min(int(np.floor(di)), w - 1), min(int(np.floor(ii)), h - 1)
        fx, fy = F(di - F(i)), F(ii - F(j))
        i1, j1 = i + 1, j + 1
        if i1 >= w:
            i1, fx = w - 1, F(0)
        if j1 >= h:
            j1, fy = h - 1, F(0)

        def bl(t):
            a = lambda c, r: F(t[r * w + c])
            return F((a(i, j1) * fy + a(i, j) * (1 - fy)) * (1 - fx) + (a(i1, j1) * fy + a(i1, j) * (1 - fy)) * fx)

        nf, qf = bl(noise), bl(quality)
    n = int(np.floor(min(max(float(nf) * 16384, 0), 65535)))
    q = int(np.floor(min(max(float(qf) * 255, 0), 255)))
    return n, q


def check_profiles(vmprobe, work):
    rng = np.random.default_rng(130)
    profiles = [
        ("phase", [0, 10, 100], [0, 0.5, 1], list(rng.uniform(0.001, 0.02, 9)), list(rng.uniform(0.2, 1.0, 9))),
        ("tof", [0.5, 3, 7, 20, 80, 300], [0.0, 0.9], list(rng.uniform(0.002, 0.05, 12)), None),
        ("constant", [2.0], [0.0], [0.004], None),
        ("one row", [0, 5, 50], [0.3], [0.01, 0.02, 0.04], [1.0, 0.5, 0.25]),
    ]
    path = write(work, "profiles.xml", [profile_xml(*p) for p in profiles])
    queries = [(0, 0), (0.5, 255), (4.2, 17), (10, 128), (55, 200), (99.9, 3), (100, 255), (120, 77), (1000, 0),
               (2.5, 254), (31.7, 66), (-1, 12)]
    for index, (desc, d, i, n, q) in enumerate(profiles):
        args = [path, index]
        for dist, byte in queries:
            args += [dist, byte]
        rc, out, err = probe(vmprobe, *args)
        lines = out.split("\n")
        check(rc == 0 and lines[0] == "profiles %d" % len(profiles), "%s: exit %d %r %s" % (desc, rc, out[:80], err))
        got = [l.split() for l in lines[1:] if l.startswith("noise ")]
        check(len(got) == len(queries), "%s: %d answers" % (desc, len(got)))
        for (dist, byte), g in zip(queries, got):
            en, eq = evaluate(d, i, n, q, dist, byte)
            gn, gq = int(g[1]), int(g[3])
            check(abs(gn - en) <= 1 and abs(gq - eq) <= 1,
                  "%s at %g m, intensity %d: noise %d quality %d, expected %d %d" % (desc, dist, byte, gn, gq, en, eq))
    # A profile without quality factors and a point at the first cell: 255.
    rc, out, _ = probe(vmprobe, path, 1, 0.5, 0)
    check(out.split()[-1] == "255", "no quality factors: %r" % out)
    # 55 m on the axis 0, 10, 100 is at index 1.5: the noise of a table
    # that is linear in its index shows it.
    lin = write(work, "linear.xml", [profile_xml("lin", [0, 10, 100], [0], [0.0, 1.0, 2.0])])
    rc, out, _ = probe(vmprobe, lin, 0, 55, 0)
    got = int(out.split("\n")[1].split()[1]) if rc == 0 else -1
    check(abs(got / 16384 - 1.5) <= 0.001, "55 m maps to index %.5f" % (got / 16384))


def check_refusals(vmprobe, work):
    base = ([0, 1], [0], [1, 2])
    cases = [
        ("height 65", [profile_xml("h", *base, height=65)], "error 0x80070057"),
        ("width 300 height 64", [profile_xml("w", *base, width=300, height=64)], "error 0x8000FFFF"),
        ("one number too many", [profile_xml("n", *base, extra=" 3")], "error 0x80004005"),
    ]
    for name, profiles, expected in cases:
        rc, out, err = probe(vmprobe, write(work, name.replace(" ", "_") + ".xml", profiles), 0, 1, 0)
        check(rc != 0 and out.strip() == expected, "%s: exit %d %r" % (name, rc, out))
    flat = write(work, "flat.xml", [profile_xml("flat", [0, 10, 10], [0], [1, 2, 3])])
    rc, out, _ = probe(vmprobe, flat, 0, 10, 0)
    check(rc != 0 and "error 0x" in out and "noise" not in out, "equal neighbouring distances: %r" % out)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vmprobe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    check_profiles(vmprobe, work)
    check_refusals(vmprobe, work)
    print("note: the scan conversion of 'Veldmark -importLaserScan' is not checked: the import job is not built")
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
