"""Outside check of `vmprobe sfm-roundtrip`.

The probe prints the truth of its scene (cameras on an arc, points in a box,
the colour of every feature). From the truth alone this script projects the
points into the 2000 x 1500 images again to know which features exist and
which points can be written (seen by two or more images), and then requires:

- every written point is one true point, observed exactly by its features,
  its colour the per-channel integer mean of theirs with alpha 0xFF;
- flags 0x10400, and the written cameras equal to the truth under a
  similarity whose scale is 20 / a, a the largest robust range of the true
  centres and written points (quartiles of float32 values along x and y, the
  narrowest scaled window along z); the printed scale the same;
- each pair's inlier count is the number of written points both images see,
  pairs reaching 20 carry 0x1, the verified pairs (0x400000) number at most
  2 (n - 1) and hold a maximum spanning forest of the pair graph;
- the record decodes to version 3, 40000, 10000, 1.0, 10000, the flag bytes,
  2.0 and 100.0 with zero reserved bytes;
- `import 0`, and `import 1` when a feature is dropped;
- with --finalize: model 0x102, the log line "Finalizing 1 component", flags
  0x10400 and the centres on the truth after a similarity fit within 1e-6 of
  the scene size;
- truncated and byte-flipped copies of the written component read back with
  --from end with a non-zero status or import nothing, never a crash or hang;
- with --gcp: six control points made from true points seen by two or more
  images (exact marks, geocentric WGS 84 positions through a known placement
  of the scene on the earth, computed here) put every camera within 1 mm of
  its placed true position without any fit; a NaN coordinate fails with
  "Ground control position is not valid for specified coordinate system";
  a control file cut inside a line fails.

usage: check_sfm_roundtrip.py VMPROBE WORK_DIR
"""
import os
import struct
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfm_check_support import similarity_fit  # noqa: E402

PROBE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
W, H = 2000, 1500
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(args, timeout=120):
    try:
        r = subprocess.run([PROBE, "sfm-roundtrip"] + args, capture_output=True, timeout=timeout, text=True,
                           errors="replace")
    except subprocess.TimeoutExpired:
        check(False, "the probe hung on %s" % " ".join(args))
        return None
    # Under the sanitizers a memory fault ends with a status of its own.
    for sign in ("Sanitizer", "runtime error:"):
        check(sign not in r.stderr, "%s: %s" % (" ".join(args), r.stderr[-2000:]))
    return r


def parse(text):
    out = {"cameras": {}, "points3": {}, "colours": {}, "written": [], "centres": {}, "pairs": [], "logs": [],
           "import": None, "component": None, "record": None}
    for line in text.splitlines():
        f = line.split()
        if not f:
            continue
        if f[:2] == ["truth", "camera"]:
            i = int(f[2])
            centre = np.array([float(v) for v in f[4:7]])
            rot = np.array([float(v) for v in f[8:17]]).reshape(3, 3)
            out["cameras"][i] = (centre, rot, float(f[18]))
        elif f[:2] == ["truth", "point"]:
            out["points3"][int(f[2])] = np.array([float(v) for v in f[3:6]])
        elif f[0] == "colour":
            out["colours"][(int(f[1]), int(f[2]))] = int(f[3], 16)
        elif f[0] == "component":
            out["component"] = {f[k]: f[k + 1] for k in range(1, len(f) - 1, 2)}
        elif f[0] == "camera":
            out["centres"][int(f[1])] = np.array([float(v) for v in f[2:5]])
        elif f[0] == "point":
            obs = [tuple(int(v) for v in o.split(":")) for o in f[f.index("obs") + 1:]]
            out["written"].append((int(f[3], 16), int(f[5]), obs))
        elif f[0] == "record":
            out["record"] = bytes.fromhex(f[1])
        elif f[0] == "import":
            out["import"] = int(f[1])
        elif f[0] == "pair":
            out["pairs"].append((int(f[1]), int(f[2]), int(f[4]), int(f[6], 16)))
        elif f[0] == "log":
            out["logs"].append(line[4:])
    return out


def features_of(out):
    """Per image, the true points it sees in point order, as the detector
    numbers them (3 k + 1 for the k-th feature)."""
    pts = np.array([out["points3"][k] for k in sorted(out["points3"])])
    seen = {}
    for i, (c, r, focal) in sorted(out["cameras"].items()):
        q = (pts - c) @ r.T
        with np.errstate(divide="ignore", invalid="ignore"):
            u = focal * q[:, 0] / q[:, 2] + 0.5 * W
            v = focal * q[:, 1] / q[:, 2] + 0.5 * H
        ok = (q[:, 2] > 0.1) & (u > 1.0) & (u < W - 1.0) & (v > 1.0) & (v < H - 1.0)
        seen[i] = {int(k): 3 * n + 1 for n, k in enumerate(np.nonzero(ok)[0])}
    return pts, seen


def quartile_range(values):
    v = np.sort(np.asarray(values, dtype=np.float32))
    m = len(v)
    q1, q3 = float(v[m // 4]), float(v[(3 * m) // 4])
    return q3 - q1


def window_range(values):
    v = np.sort(np.asarray(values, dtype=np.float32)).astype(np.float64)
    m = len(v)
    best_i, best_b, best = 0, 1.0, None
    if m >= 8:
        i = 0
        while i < m / 4:
            b = m / (m - 2 * i)
            width = (v[m - 1 - i] - v[i]) * b
            if best is None or width < best:
                best, best_i, best_b = width, i, b
            i += 1
    i, b = best_i, best_b
    half = (v[m - 1 - i] - v[i]) * b / 2
    centre = (v[m - 1 - i] + v[i]) / 2
    return min(centre + half, v[m - 1]) - max(centre - half, v[0])


def fit_similarity(found, truth):
    """Scale, rotation, shift taking `found` onto `truth`, and the largest
    distance left."""
    scale, fitted = similarity_fit(found, truth)
    return scale, np.abs(np.linalg.norm(fitted - truth, axis=1)).max()


def written_points(out, seen):
    """The true points seen by two or more images, in order."""
    count = {}
    for i in seen:
        for k in seen[i]:
            count[k] = count.get(k, 0) + 1
    return [k for k in sorted(count) if count[k] >= 2]


def check_written(out, name, finalized):
    pts, seen = features_of(out)
    n = len(out["cameras"])
    expected = written_points(out, seen)
    comp = out["component"]
    check(comp is not None, "%s: no component line" % name)
    if comp is None:
        return
    check(int(comp["cameras"]) == n, "%s: %s cameras written" % (name, comp["cameras"]))
    check(int(comp["points"]) == len(expected) == len(out["written"]),
          "%s: %s points written, %d expected" % (name, comp["points"], len(expected)))
    check(int(comp["flags"], 16) == 0x10400, "%s: flags %s" % (name, comp["flags"]))
    # Every point: one true point, its features, its mean colour.
    bad_obs = bad_colour = 0
    for (colour, flags, obs), k in zip(out["written"], expected):
        want = sorted((i, seen[i][k]) for i in seen if k in seen[i])
        if sorted(obs) != want or flags != 1:
            bad_obs += 1
        words = [out["colours"][o] for o in obs if o in out["colours"]]
        if len(words) != len(obs) or not words:
            bad_colour += 1
            continue
        channels = [sum((w >> s) & 0xFF for w in words) // len(words) for s in (24, 16, 8)]
        mean = channels[0] | channels[1] << 8 | channels[2] << 16 | 0xFF000000
        if colour != mean:
            bad_colour += 1
    check(bad_obs == 0, "%s: %d points with other observations or flags" % (name, bad_obs))
    check(bad_colour == 0, "%s: %d points with another colour" % (name, bad_colour))
    truth = np.array([out["cameras"][i][0] for i in range(n)])
    found = np.array([out["centres"].get(i, np.full(3, np.nan)) for i in range(n)])
    check(np.isfinite(found).all(), "%s: written centres missing" % name)
    if not np.isfinite(found).all():
        return
    size = np.ptp(np.vstack([truth, pts]), axis=0).max()
    scale, left = fit_similarity(found, truth)
    if not finalized:
        values = np.vstack([truth, pts[expected]])
        a = max(quartile_range(values[:, 0]), quartile_range(values[:, 1]), window_range(values[:, 2]))
        want = 20.0 / a
        check(abs(1.0 / scale - want) < 1e-6 * want, "%s: scale %.9g, 20/a = %.9g" % (name, 1.0 / scale, want))
        check(abs(float(comp["scale"]) - want) < 1e-6 * want,
              "%s: printed scale %s, 20/a = %.9g" % (name, comp["scale"], want))
        check(left < 1e-9 * size, "%s: centres off a similarity of the truth by %.3g" % (name, left))
        print("%s: a = %.9g, 20/a = %.12g, printed %s, fitted %.12g, largest residual %.3g" %
              (name, a, want, comp["scale"], 1.0 / scale, left))
    else:
        check(int(comp["model"], 16) == 0x102, "%s: model %s" % (name, comp["model"]))
        check("Finalizing 1 component" in out["logs"], "%s: logs %s" % (name, out["logs"]))
        check(left < 1e-6 * size, "%s: centres off the truth by %.3g after a fit (size %.3g)" % (name, left, size))
        print("%s: centres within %.3g of the truth after a fit (scene size %.3g)" % (name, left, size))
    # The record.
    rec = out["record"]
    check(rec is not None and len(rec) == 72, "%s: record %r" % (name, rec))
    if rec is not None and len(rec) == 72:
        (version, _preset, per_image, per_mp, downscale, presel, _gcp, _dist, geo, flag2, prior, final, res0,
         err, _feed, _run, sens, res1) = struct.unpack("<iiiifiiiBBBB4sdddf4s", rec)
        check((version, per_image, per_mp, downscale, presel) == (3, 40000, 10000, 1.0, 10000),
              "%s: record values %r" % (name, (version, per_image, per_mp, downscale, presel)))
        check((geo, flag2, prior, final) == (0, 0, 1, 1), "%s: record flag bytes %r" % (name, (geo, flag2, prior, final)))
        check(err == 2.0 and sens == 100.0, "%s: record error %r, sensitivity %r" % (name, err, sens))
        check(res0 == b"\0" * 4 and res1 == b"\0" * 4, "%s: reserved bytes" % name)
    # The pairs of engine 2.
    observed = {}
    for _, _, obs in out["written"]:
        images = sorted({i for i, _ in obs})
        for x in range(len(images)):
            for y in range(x + 1, len(images)):
                observed[(images[x], images[y])] = observed.get((images[x], images[y]), 0) + 1
    pairs = {(a, b): (inl, fl) for a, b, inl, fl in out["pairs"]}
    check(set(pairs) == set(observed), "%s: pairs %s, expected %s" % (name, sorted(pairs), sorted(observed)))
    for key, (inl, fl) in pairs.items():
        check(inl == observed.get(key, -1), "%s: pair %s holds %d inliers, %d shared points" %
              (name, key, inl, observed.get(key, -1)))
        check((inl < 20) or (fl & 0x1), "%s: pair %s with %d inliers lacks 0x1" % (name, key, inl))
    verified = [k for k, (_, fl) in pairs.items() if fl & 0x400000]
    check(len(verified) <= 2 * (n - 1), "%s: %d verified pairs" % (name, len(verified)))

    def forest_weight(edges):
        parent = list(range(n))

        def root(x):
            while parent[x] != x:
                parent[x] = parent[parent[x]]
                x = parent[x]
            return x
        total = 0
        for w, a, b in sorted(((pairs[e][0], e[0], e[1]) for e in edges), reverse=True):
            ra, rb = root(a), root(b)
            if ra != rb:
                parent[ra] = rb
                total += w
        components = len({root(x) for x in range(n)})
        return total, components
    full, full_parts = forest_weight(list(pairs))
    mine, mine_parts = forest_weight(verified)
    check((mine, mine_parts) == (full, full_parts),
          "%s: verified pairs span %d with %d parts, a maximum forest %d with %d" %
          (name, mine, mine_parts, full, full_parts))
    print("%s: %d points, %d pairs, %d verified, forest weight %d" % (name, len(expected), len(pairs),
                                                                       len(verified), full))


# The plain round trip, a finalised one, and a dropped feature.
base = ["--cameras", "8", "--points", "400", "--seed", "3"]
plain_dir = os.path.join(WORK, "plain")
os.makedirs(plain_dir, exist_ok=True)
r = run(base + [plain_dir])
check(r is not None and r.returncode == 0, "plain run failed: %s" % (r.stderr if r else "hung"))
if r is not None and r.returncode == 0:
    out = parse(r.stdout)
    check(out["import"] == 0, "plain: import %r" % out["import"])
    check_written(out, "plain", False)

for seed, cameras, points in ((11, 5, 150), (12, 12, 600)):
    d = os.path.join(WORK, "seed%d" % seed)
    os.makedirs(d, exist_ok=True)
    r = run(["--cameras", str(cameras), "--points", str(points), "--seed", str(seed), d])
    check(r is not None and r.returncode == 0, "seed %d failed" % seed)
    if r is not None and r.returncode == 0:
        out = parse(r.stdout)
        check(out["import"] == 0, "seed %d: import %r" % (seed, out["import"]))
        check_written(out, "seed %d" % seed, False)

fin_dir = os.path.join(WORK, "finalized")
os.makedirs(fin_dir, exist_ok=True)
r = run(base + ["--finalize", fin_dir])
check(r is not None and r.returncode == 0, "finalised run failed: %s" % (r.stderr if r else "hung"))
if r is not None and r.returncode == 0:
    out = parse(r.stdout)
    check(out["import"] == 0, "finalised: import %r" % out["import"])
    check_written(out, "finalised", True)

drop_dir = os.path.join(WORK, "drop")
os.makedirs(drop_dir, exist_ok=True)
r = run(base + ["--drop-feature", "2:7", drop_dir])
check(r is not None and r.returncode == 0, "dropped-feature run failed")
if r is not None and r.returncode == 0:
    check(parse(r.stdout)["import"] == 1, "a dropped feature gives import %r" % parse(r.stdout)["import"])

# The written file read back alone, then damaged copies of it.
written = os.path.join(plain_dir, "component.bin")
r = run(base + ["--from", written, os.path.join(WORK, "from")])
check(r is not None and r.returncode == 0 and parse(r.stdout)["import"] == 0, "--from of the written file")
data = open(written, "rb").read() if os.path.exists(written) else b""
check(len(data) > 100, "no written component file")
rng = np.random.default_rng(5)
damaged = []
for cut in (0, 4, 8, 16, 64, len(data) // 3, len(data) // 2, len(data) - 1):
    damaged.append(("cut%d" % cut, data[:cut]))
for n in range(16):
    b = bytearray(data)
    at = int(rng.integers(0, len(b))) if b else 0
    if b:
        b[at] ^= int(rng.integers(1, 256))
    damaged.append(("flip%d@%d" % (n, at), bytes(b)))
for name, blob in damaged:
    path = os.path.join(WORK, "damaged.bin")
    with open(path, "wb") as f:
        f.write(blob)
    r = run(base + ["--from", path, os.path.join(WORK, "from")], timeout=60)
    if r is None:
        continue
    check(0 <= r.returncode < 128, "%s: the probe crashed (status %d)" % (name, r.returncode))
    if r.returncode == 0:
        imported = parse(r.stdout)
        check(imported["import"] in (0, 1), "%s: import %r" % (name, imported["import"]))


# Ground control: the plain scene placed on the earth (scene x east, z
# north, -y up, 3 m a unit, its origin at 47.3769 N, 8.5417 E, 420 m),
# six control points from true points seen by two or more images with exact
# marks, in geocentric coordinates. The re-run must put every camera within
# 1 mm of its placed true position, without any fit.
A_WGS, F_WGS = 6378137.0, 1.0 / 298.257223563


def geodetic_to_ecef(lat, lon, h):
    e2 = F_WGS * (2 - F_WGS)
    n = A_WGS / np.sqrt(1 - e2 * np.sin(lat) ** 2)
    return np.array([(n + h) * np.cos(lat) * np.cos(lon), (n + h) * np.cos(lat) * np.sin(lon),
                     (n * (1 - e2) + h) * np.sin(lat)])


LAT, LON, HEIGHT, UNIT = np.radians(47.3769), np.radians(8.5417), 420.0, 3.0
ORIGIN = geodetic_to_ecef(LAT, LON, HEIGHT)
EAST = np.array([-np.sin(LON), np.cos(LON), 0.0])
NORTH = np.array([-np.sin(LAT) * np.cos(LON), -np.sin(LAT) * np.sin(LON), np.cos(LAT)])
UP = np.array([np.cos(LAT) * np.cos(LON), np.cos(LAT) * np.sin(LON), np.sin(LAT)])


def placed(x):
    x = np.asarray(x, dtype=float)
    return ORIGIN + UNIT * (x[0] * EAST + x[2] * NORTH - x[1] * UP)


def gcp_text(out, nan_at=None):
    pts, seen = features_of(out)
    counts = {}
    for i in seen:
        for k in seen[i]:
            counts[k] = counts.get(k, 0) + 1
    chosen = [k for k in sorted(counts) if counts[k] >= 2]
    step = max(1, len(chosen) // 6)
    chosen = chosen[::step][:6]
    lines = ["crs +proj=geocent +datum=WGS84"]
    marks = []
    for n, k in enumerate(chosen):
        X = placed(pts[k])
        if n == nan_at:
            X[1] = float("nan")
        lines.append("gcp %d 1 %s %s %s" % (n, repr(X[0]), repr(X[1]), repr(X[2])))
        for i, (c, r, focal) in sorted(out["cameras"].items()):
            if k in seen[i]:
                q = r @ (pts[k] - c)
                marks.append("mark %d %d %r %r" % (n, i, focal * q[0] / q[2] + 0.5 * W, focal * q[1] / q[2] + 0.5 * H))
    # Any order: the marks first.
    return "\n".join(marks + lines) + "\n"


if os.path.exists(written):
    r = run(base + [plain_dir])
    out = parse(r.stdout) if r is not None else None
    gcp_file = os.path.join(WORK, "control.txt")
    with open(gcp_file, "w") as f:
        f.write(gcp_text(out))
    r = run(base + ["--from", written, "--gcp", gcp_file, os.path.join(WORK, "from")])
    check(r is not None and r.returncode == 0, "ground control run failed: %s" % (r.stderr if r else "hung"))
    if r is not None and r.returncode == 0:
        found = {}
        for line in r.stdout.splitlines():
            f = line.split()
            if f and f[0] == "realigned":
                found[int(f[1])] = np.array([float(v) for v in f[2:5]])
        check(sorted(found) == sorted(out["cameras"]), "ground control: realigned cameras %s" % sorted(found))
        worst = max((np.linalg.norm(found[i] - placed(out["cameras"][i][0])) for i in found), default=np.inf)
        check(worst < 1e-3, "ground control: a camera %.3g m from its placed position" % worst)
        print("ground control: every camera within %.3g m of its placed true position" % worst)
    # A control point with a NaN coordinate.
    with open(gcp_file, "w") as f:
        f.write(gcp_text(out, nan_at=2))
    r = run(base + ["--from", written, "--gcp", gcp_file, os.path.join(WORK, "from")])
    if r is not None:
        check(0 < r.returncode < 128, "a NaN control point gives status %d" % r.returncode)
        check("message Ground control position is not valid for specified coordinate system" in r.stdout,
              "a NaN control point: %r" % r.stdout[-300:])
    # The file cut inside its lines.
    text = gcp_text(out)
    for cut in (len(text) - 3, len(text) // 2, 7):
        with open(gcp_file, "w") as f:
            f.write(text[:cut])
        r = run(base + ["--from", written, "--gcp", gcp_file, os.path.join(WORK, "from")], timeout=60)
        if r is not None:
            check(0 < r.returncode < 128, "a control file cut at %d gives status %d" % (cut, r.returncode))

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("sfm-roundtrip: all checks passed")
