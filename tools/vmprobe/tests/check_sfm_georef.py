"""Outside check of `vmprobe sfm-georef`.

A scene generated here: a 22 m textured wall (relief of +-1.5 m) of 2,600
points with random 48-byte descriptors, seen from 8 m by a strip of 16
images of 1600 x 1200 pixels (focal 2000 px). The scene's own frame (x
along the wall, y down, z towards it) is placed at 47.3769 N, 8.5417 E,
420 m with the wall running 30 degrees north of east and its vertical up;
earth-centred coordinates come from the WGS 84 formulas written out here.

1. Six control points on the wall, given in "+proj=geocent +datum=WGS84"
   with their marks (0.3 px of noise) in every image that sees them, a
   tie point, a point not used for alignment (its coordinates a metre off)
   and one distance between two of them: the probe must report one component,
   oriented, all 16 camera centres within 20 mm RMS of their true
   earth-centred positions (no fit of any kind) and every control point
   triangulated from its marks within 20 mm of its position.
2. Position priors of all cameras in "+proj=longlat +datum=WGS84" (degrees,
   metres), no control: the same limits for the centres.
3. A control point with a NaN coordinate must fail with "Ground control
   position is not valid for specified coordinate system"; a distance with
   end point 999 or -5 with "Distance constraint endpoint index is
   invalid."; a distance of -3 is ignored and the run meets the limits of 1.
4. Damaged scenes (a mark of an unknown point, points out of order, a
   second coordinate system, a mark outside its image) are refused.
None of them may crash or hang.

usage: check_sfm_georef.py VMPROBE WORK_DIR
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfm_check_support import run_scene, view_features  # noqa: E402

PROBE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []
W, H, F = 1600, 1200, 2000.0
DISTANCE = 8.0
POINTS = 2600
CAMERAS = 16
LAT, LON, HEIGHT = 47.3769, 8.5417, 420.0
HEADING = math.radians(30.0)  # the wall's direction, north of east
LIMIT = 0.020
GEOCENT = "+proj=geocent +datum=WGS84 +no_defs"
LONGLAT = "+proj=longlat +datum=WGS84 +no_defs"
GROUND_MESSAGE = "Ground control position is not valid for specified coordinate system"
ENDPOINT_MESSAGE = "Distance constraint endpoint index is invalid."

# WGS 84.
A = 6378137.0
FLAT = 1.0 / 298.257223563
E2 = FLAT * (2.0 - FLAT)


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def geodetic_to_ecef(lat_deg, lon_deg, h):
    lat, lon = math.radians(lat_deg), math.radians(lon_deg)
    n = A / math.sqrt(1.0 - E2 * math.sin(lat) ** 2)
    return np.array([(n + h) * math.cos(lat) * math.cos(lon),
                     (n + h) * math.cos(lat) * math.sin(lon),
                     (n * (1.0 - E2) + h) * math.sin(lat)])


def ecef_to_geodetic(p):
    x, y, z = p
    lon = math.atan2(y, x)
    r = math.hypot(x, y)
    lat = math.atan2(z, r * (1.0 - E2))
    h = 0.0
    for _ in range(20):
        n = A / math.sqrt(1.0 - E2 * math.sin(lat) ** 2)
        h = r / math.cos(lat) - n
        lat = math.atan2(z, r * (1.0 - E2 * n / (n + h)))
    return math.degrees(lat), math.degrees(lon), h


def enu_axes(lat_deg, lon_deg):
    """Rows: east, north, up in earth-centred coordinates."""
    lat, lon = math.radians(lat_deg), math.radians(lon_deg)
    return np.array([[-math.sin(lon), math.cos(lon), 0.0],
                     [-math.sin(lat) * math.cos(lon), -math.sin(lat) * math.sin(lon), math.cos(lat)],
                     [math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon), math.sin(lat)]])


ORIGIN = geodetic_to_ecef(LAT, LON, HEIGHT)
ENU = enu_axes(LAT, LON)
# Scene x runs along the wall (HEADING north of east), y points down, z
# points from the cameras to the wall.
ALONG = np.array([math.cos(HEADING), math.sin(HEADING), 0.0])
INTO = np.array([-math.sin(HEADING), math.cos(HEADING), 0.0])
SCENE_TO_ENU = np.column_stack([ALONG, [0.0, 0.0, -1.0], INTO])


def to_earth(points):
    return ORIGIN + (SCENE_TO_ENU @ np.atleast_2d(points).T).T @ ENU


def make_scene(rng):
    xs = np.linspace(0.0, 15.0, CAMERAS)
    pts = np.column_stack([rng.uniform(-3.5, 18.5, POINTS), rng.uniform(-3.0, 3.0, POINTS),
                           rng.uniform(-1.5, 1.5, POINTS)])
    desc = rng.integers(0, 256, size=(POINTS, 48))
    centres = np.array([[x, 0.15 * math.sin(i), -DISTANCE] for i, x in enumerate(xs)])
    lines = ["# synthetic wall, %d points, %d images" % (POINTS, CAMERAS)]
    lines += ["image %d %d %.1f" % (W, H, F)] * CAMERAS
    for i, c in enumerate(centres):
        lines += view_features(rng, i, pts, desc, c, W, H, F)
    # Six control points spread over the wall, then a tie point and a
    # point not used for alignment, and their marks.
    control = np.array([[0.5, -2.0, 0.8], [3.5, 1.8, -0.6], [6.5, -1.2, 1.1],
                        [9.0, 1.6, -1.0], [12.0, -2.4, 0.3], [14.5, 1.5, -0.4],
                        [5.0, 0.5, 0.2], [10.5, -0.8, -0.7]])
    marks = []
    for k, p in enumerate(control):
        for i, c in enumerate(centres):
            cam = p - c
            u = F * cam[0] / cam[2] + W / 2 + rng.normal(0, 0.3)
            v = F * cam[1] / cam[2] + H / 2 + rng.normal(0, 0.3)
            if 2 < u < W - 2 and 2 < v < H - 2:
                marks.append("mark %d %d %.4f %.4f" % (k, i, u, v))
    return lines, centres, control, marks


def parse(result):
    out = result.stdout.decode()
    lines = [l.split() for l in out.splitlines() if l.strip()]
    first = lambda key: next((l[1:] for l in lines if l[0] == key), None)  # noqa: E731
    centres = {int(l[1]): np.array([float(v) for v in l[2:5]]) for l in lines if l[0] == "centre"}
    gcps = {int(l[1]): np.array([float(v) for v in l[2:5]]) for l in lines if l[0] == "gcp"}
    messages = [" ".join(l[1:]) for l in lines if l[0] == "message"]
    return first("components"), first("oriented"), centres, gcps, messages


def run(text, name):
    result = run_scene(PROBE, "sfm-georef", WORK, text, name, 900, check)
    if result is not None:
        # Under the sanitizers a report also ends the run with status 1.
        err = result.stderr.decode(errors="replace")
        check("Sanitizer" not in err and "runtime error" not in err, "%s: sanitizer report %s" % (name, err[-400:]))
    return result


def expect_georeferenced(name, text, truth_centres, control_count):
    result = run(text, name)
    if result is None:
        return
    check(result.returncode == 0, "%s: exit %d (%s)" % (name, result.returncode, result.stderr.decode()[-300:]))
    comps, oriented, centres, gcps, messages = parse(result)
    print("%s: components %s oriented %s, %d centres, %d control points, messages %s"
          % (name, comps, oriented, len(centres), len(gcps), messages))
    check(comps == ["1"], "%s: components %s" % (name, comps))
    check(oriented == ["1"], "%s: oriented %s" % (name, oriented))
    check(sorted(centres) == list(range(CAMERAS)), "%s: centres of %s" % (name, sorted(centres)))
    if centres:
        keys = sorted(centres)
        d = np.array([centres[k] for k in keys]) - truth_centres[keys]
        rms = math.sqrt((d ** 2).sum(axis=1).mean())
        print("%s: centre RMS %.2f mm, largest %.2f mm" % (name, rms * 1000,
                                                           np.sqrt((d ** 2).sum(axis=1)).max() * 1000))
        check(rms <= LIMIT, "%s: centre RMS %.1f mm above %.0f mm" % (name, rms * 1000, LIMIT * 1000))
    if control_count:
        check(sorted(gcps) == list(range(control_count)), "%s: control points %s" % (name, sorted(gcps)))
        for k, r in sorted(gcps.items()):
            size = float(np.linalg.norm(r))
            print("%s: control point %d residual %.2f mm" % (name, k, size * 1000))
            check(size < LIMIT, "%s: control point %d off by %.1f mm" % (name, k, size * 1000))


def expect_failure(name, text, message):
    result = run(text, name)
    if result is None:
        return
    _, _, _, _, messages = parse(result)
    print("%s: exit %d, messages %s" % (name, result.returncode, messages))
    check(result.returncode > 0, "%s: exit %d" % (name, result.returncode))
    if message:
        check(message in messages, "%s: no message '%s' in %s" % (name, message, messages))
    else:
        check(len(result.stderr) > 0, "%s: refused without a word" % name)


def main():
    rng = np.random.default_rng(2053)
    base, centres, control, marks = make_scene(rng)
    true_centres = to_earth(centres)
    true_control = to_earth(control)
    # Types: six with known positions, a tie point, one left out of the
    # alignment (its position is wrong by a metre and must not matter).
    types = [1] * 6 + [0, 2]
    given = true_control + np.array([0, 0, 0, 0, 0, 0, 0, 1.0])[:, None]
    gcp_lines = ["gcp %d %d %.6f %.6f %.6f" % (k, types[k], *p) for k, p in enumerate(given)]
    span = float(np.linalg.norm(true_control[5] - true_control[0]))

    # 1. Ground control in geocentric coordinates and one distance, the
    # ground-control lines ahead of the images they refer to.
    head = ["crs " + GEOCENT] + gcp_lines + marks + ["distance 0 5 %.6f" % span]
    expect_georeferenced("control.txt", "\n".join(head + base) + "\n", true_centres, 6)

    # 2. Position priors in longitude, latitude and height.
    priors = []
    for i, c in enumerate(true_centres):
        lat, lon, h = ecef_to_geodetic(c)
        priors.append("prior %d %.10f %.10f %.5f" % (i, lon, lat, h))
    expect_georeferenced("priors.txt", "\n".join(base + ["crs " + LONGLAT] + priors) + "\n", true_centres, 0)

    # 3. Bad values.
    bad = list(gcp_lines)
    bad[2] = "gcp 2 1 nan %.6f %.6f" % tuple(true_control[2][1:])
    expect_failure("nan.txt", "\n".join(["crs " + GEOCENT] + bad + marks + base) + "\n", GROUND_MESSAGE)
    for name, line in (("far.txt", "distance 0 999 5.0"), ("negative.txt", "distance -5 1 5.0")):
        expect_failure(name, "\n".join(head + [line] + base) + "\n", ENDPOINT_MESSAGE)
    expect_georeferenced("minus3.txt", "\n".join(head + ["distance 1 4 -3"] + base) + "\n", true_centres, 6)

    # 4. Damaged scenes.
    damaged = {
        "unknown_point.txt": head + ["mark 8 0 100 100"],
        "order.txt": ["gcp 1 1 0 0 0"] + head,
        "second_crs.txt": head + ["crs " + LONGLAT],
        "outside.txt": head + ["mark 0 0 1700 100"],
        "type.txt": head + ["gcp 8 3 0 0 0"],
    }
    for name, lines in damaged.items():
        expect_failure(name, "\n".join(lines + base) + "\n", None)

    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("sfm-georef outside check passed")


main()
