#!/usr/bin/env python3
"""Outside check of `vmprobe pick-ray`: picking the tie points of fountain-P11
through the render scene.

Aligns fountain-P11 headless (`Veldmark -addFolder ... -align -save
f.vmproj -quit`), reads the tie points and cameras with `vmprobe
project-cameras --points`, writes a camera file of a 640 x 480 view at a
camera centre looking at the median tie point and picks 600 rays. Every hit
must be the point a brute-force ring rule picks (numpy, in double: pixel
distance from the ray's pixel, integer part at most 64, rings of 4 pixels,
the nearest ring first and within it the smallest view depth; ties within
0.02 px of a ring edge or 2e-5 in depth may go either way), its printed depth
its view depth and its point on the ray at that depth; a plane ray must have
no point in the window and meet z = 0. The tie points carry the colours of
the features they were seen as: nearly all of them not black, with channel
means of the stone's greyish pink and a spread across the points. Damaged
camera files and a project cut to a third must be refused with a message,
never a crash.
Usage: check_pick_ray.py VMPROBE VELDMARK WORK_DIR DATA_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys

import numpy as np

PROBE, PROGRAM, WORK, DATA = (os.path.abspath(a) for a in sys.argv[1:5])
WIDTH, HEIGHT = 640, 480
RAYS = 600
EDGE = 0.02
DEPTH_TIE = 2e-5
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(args, env, timeout=600):
    try:
        done = subprocess.run(args, env=env, cwd=WORK, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail("%s: hung" % " ".join(os.path.basename(a) for a in args[:2]))
        return None
    if done.returncode < 0:
        fail("%s: crashed with signal %d" % (" ".join(os.path.basename(a) for a in args[:2]), -done.returncode))
    return done


def parse_project(text):
    components, cameras, points, colours = [], {}, {}, {}
    for line in text.splitlines():
        f = line.split(" ")
        if f[0] == "component":
            components.append((int(f[1]), int(f[f.index("cameras") + 1])))
        elif f[0] == "camera":
            ri = f.index("R")
            r = np.array([float(x) for x in f[ri + 1:ri + 10]]).reshape(3, 3)
            t = np.array([float(x) for x in f[ri + 11:ri + 14]])
            cameras.setdefault(int(f[1]), []).append((r, t))
        elif f[0] == "point":
            points.setdefault(int(f[1]), []).append([float(x) for x in f[3:7]])
            colours.setdefault(int(f[1]), []).append(int(f[f.index("colour") + 1], 16))
    return components, cameras, points, colours


def check_colours(packed):
    # 0xRRGGBB per tie point; the images average about (109, 100, 125).
    if len(packed) == 0:
        fail("no tie point colours")
        return
    rgb = np.stack([(packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF], axis=1).astype(float)
    black = float(np.mean(packed == 0))
    mean, spread = rgb.mean(axis=0), rgb.std(axis=0)
    print("colours black %.4f mean %s spread %s" % (black, np.round(mean, 1), np.round(spread, 1)))
    if black > 0.01:
        fail("%.1f%% of the tie points are black" % (100 * black))
    if np.any(mean < 60) or np.any(mean > 180):
        fail("tie point colour means %s" % np.round(mean, 1))
    if np.any(spread < 5):
        fail("tie point colours hardly vary: spread %s" % np.round(spread, 1))


def fmt(x):
    return "%.9g" % x


def camera_text(position, rows, viewport, projection=None, raw=None):
    if raw is not None:
        return raw
    projection = projection or {"type": 1, "focal": 1.22, "orthoFactor": 0.02, "frameAspect": 0.75, "fitMode": 1}
    return ("{\"position\": [%s],\n \"rotation\": [%s],\n \"projection\": %s,\n \"viewport\": [%s]}\n" % (
        ", ".join(fmt(x) for x in position),
        ", ".join("[" + ", ".join(fmt(x) for x in row) + "]" for row in rows),
        json.dumps(projection), ", ".join(str(v) for v in viewport)))


def projection_scales(focal, aspect):
    # As the camera computes them, in single precision.
    f32 = np.float32
    s = f32(f32(focal) * f32(2.0)) / f32(aspect)
    x = -(f32(HEIGHT) * s / f32(WIDTH))
    return float(x), float(s)


def main():
    fountain = os.path.join(DATA, "fountain-P11", "images")
    if not os.path.isdir(fountain):
        print("fountain-P11 not found: the check is skipped")
        return 77
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    temp, home = os.path.join(WORK, "temp"), os.path.join(WORK, "home")
    os.makedirs(temp)
    os.makedirs(home)
    env = dict(os.environ, VELDMARK_TEMP_DIR=temp, HOME=home, TMPDIR=temp, XDG_CONFIG_HOME=os.path.join(home, "xdg"))
    project = os.path.join(WORK, "f.vmproj")
    done = run([PROGRAM, "-addFolder", fountain, "-align", "-save", project, "-quit"], env)
    if done is None or done.returncode != 0 or not os.path.exists(project):
        fail("alignment: exit %s" % (done and done.returncode))
        return report()
    done = run([PROBE, "project-cameras", project, "--points"], env)
    if done is None or done.returncode != 0:
        fail("project-cameras failed")
        return report()
    components, cameras, points, colours = parse_project(done.stdout)
    if not components:
        fail("no component")
        return report()
    k = max(components, key=lambda c: (c[1], -c[0]))[0]
    homogeneous = np.array(points.get(k, []), dtype=float).reshape(-1, 4)
    index = np.nonzero(homogeneous[:, 3] != 0)[0]
    xyz = (homogeneous[index, :3] / homogeneous[index, 3:4]).astype(np.float32).astype(float)
    check_colours(np.array(colours.get(k, []), dtype=np.int64))

    # The view: at camera 0's centre, looking at the median tie point, up
    # as near the camera's own up as the new direction allows.
    r, t = cameras[k][0]
    centre = -r.T @ t
    forward = np.median(xyz, axis=0) - centre
    forward /= np.linalg.norm(forward)
    up = -r[1]
    left = np.cross(up, forward)
    left /= np.linalg.norm(left)
    up = np.cross(forward, left)
    rows = [left, up, forward]
    good = camera_text(centre, rows, (WIDTH, HEIGHT))
    cam_path = os.path.join(WORK, "view.json")
    with open(cam_path, "w") as f:
        f.write(good)
    # What the probe reads back: the floats of the text.
    c = np.array([float(np.float32(x)) for x in centre])
    axes = np.array([[float(np.float32(x)) for x in row] for row in rows])

    done = run([PROBE, "pick-ray", project, "--camera", cam_path, "--rays", str(RAYS), "--seed", "165"], env)
    if done is None or done.returncode != 0:
        fail("pick-ray exited %s: %s" % (done and done.returncode, done and (done.stdout + done.stderr)[-400:]))
        return report()
    lines = done.stdout.splitlines()
    if not lines or lines[0] != "points %d" % len(xyz):
        fail("points line %r, expected %d" % (lines[:1], len(xyz)))
    if not lines or lines[-1] != "rays %d hits %d" % (RAYS, sum(" hit " in l for l in lines)):
        fail("last line %r" % lines[-1:])
    px, py = projection_scales(1.22, 0.75)
    rel = xyz - c
    cam = rel @ axes.T  # camera coordinates: left, up, depth
    depth = cam[:, 2]
    hits = 0
    seen_rays = 0
    ray_line = re.compile(r"ray (\d+) (\S+) (\S+) (hit (\d+) depth (\S+)|plane) at (\S+) (\S+) (\S+)$")
    for line in lines[1:-1]:
        m = ray_line.match(line)
        if not m:
            fail("unexpected line %r" % line)
            continue
        seen_rays += 1
        x, y = float(m[2]), float(m[3])
        if not (0 <= x < WIDTH and 0 <= y < HEIGHT):
            fail("%s: pixel outside the viewport" % line)
        nx, ny = 2 * x / WIDTH - 1, -2 * y / HEIGHT + 1
        direction = axes[2] + (nx / px) * axes[0] + (ny / py) * axes[1]
        at = np.array([float(m[7]), float(m[8]), float(m[9])])
        with np.errstate(divide="ignore", invalid="ignore"):
            dx = (px * cam[:, 0] / depth - nx) * WIDTH / 2
            dy = (py * cam[:, 1] / depth - ny) * HEIGHT / 2
        dist = np.sqrt(dx * dx + dy * dy)
        ahead = depth > 0
        dist = np.where(ahead & np.isfinite(dist), dist, 1e9)
        # Rings a point may fall in, either side of an edge.
        lo = np.floor(np.maximum(dist - EDGE, 0)) // 4
        hi = np.floor(dist + EDGE) // 4
        surely_in = ahead & (dist < 65 - EDGE)
        maybe_in = ahead & (dist < 65 + EDGE)
        if m[4] == "plane":
            if surely_in.any():
                j = int(np.argmin(np.where(surely_in, dist, np.inf)))
                fail("%s: point %d lies %.3f px away" % (line, index[j], dist[j]))
            if abs(at[2]) > 1e-4 * max(1.0, np.abs(at).max()):
                fail("%s: plane point off z = 0" % line)
            s = (at - c) @ direction / (direction @ direction)
            if np.linalg.norm(c + s * direction - at) > 1e-4 * max(1.0, np.linalg.norm(at - c)):
                fail("%s: plane point off the ray" % line)
            continue
        hits += 1
        tie = int(m[5])
        where = np.nonzero(index == tie)[0]
        if len(where) != 1:
            fail("%s: no tie point %d" % (line, tie))
            continue
        j = where[0]
        d = float(m[6])
        if abs(d - depth[j]) > 1e-5 * abs(depth[j]):
            fail("%s: depth %r, view depth %r" % (line, d, depth[j]))
        if np.linalg.norm(c + d * direction - at) > 1e-5 * max(1.0, np.linalg.norm(c) + d * np.linalg.norm(direction)):
            fail("%s: hit point not on the ray at its depth" % line)
        if not maybe_in[j]:
            fail("%s: the point lies %.3f px away" % (line, dist[j]))
            continue
        # A point surely in a nearer ring, or surely in the same ring and
        # surely nearer the viewer, beats the one printed.
        better_ring = surely_in & (hi < lo[j])
        same_ring = surely_in & (lo == hi) & (lo == lo[j]) & (hi[j] == lo[j])
        nearer = same_ring & (depth < depth[j] * (1 - DEPTH_TIE))
        if better_ring.any() or nearer.any():
            b = int(np.nonzero(better_ring | nearer)[0][0])
            fail("%s: point %d (%.3f px, depth %.6g) beats %d (%.3f px, depth %.6g)" % (
                line, index[b], dist[b], depth[b], tie, dist[j], depth[j]))
    if seen_rays != RAYS:
        fail("%d ray lines, expected %d" % (seen_rays, RAYS))
    print("rays %d hits %d points %d" % (seen_rays, hits, len(xyz)))
    if hits < 100:
        fail("only %d of %d rays hit" % (hits, RAYS))

    # Damaged inputs: refused with a message, never a crash.
    scaled = [list(1.01 * np.array(row)) for row in rows]
    damaged = {
        "truncated": good[:len(good) // 2],
        "empty": "",
        "non-JSON": "this is no camera\n",
        "scaled-rotation": camera_text(centre, scaled, (WIDTH, HEIGHT)),
        "zero-viewport": camera_text(centre, rows, (0, HEIGHT)),
        "huge-viewport": camera_text(centre, rows, (WIDTH, 100000)),
        "infinite": good.replace(fmt(centre[0]), "1e999", 1),
        "type-3": good.replace("\"type\": 1", "\"type\": 3"),
    }
    for name, text in damaged.items():
        path = os.path.join(WORK, name + ".json")
        with open(path, "w") as f:
            f.write(text)
        done = run([PROBE, "pick-ray", project, "--camera", path, "--rays", "5", "--seed", "1"], env)
        if done is None:
            continue
        said = (done.stdout + done.stderr).strip()
        if done.returncode != 1 or "camera file" not in said:
            fail("%s camera file: exit %d, said %r" % (name, done.returncode, said[-200:]))
    cut = os.path.join(WORK, "cut.vmproj")
    with open(project, "rb") as f:
        whole = f.read()
    with open(cut, "wb") as f:
        f.write(whole[:len(whole) // 3])
    done = run([PROBE, "pick-ray", cut, "--camera", cam_path, "--rays", "5", "--seed", "1"], env)
    if done is not None and (done.returncode != 1 or not (done.stdout + done.stderr).strip()):
        fail("project cut to a third: exit %d, said %r" % (done.returncode, (done.stdout + done.stderr)[-200:]))
    return report()


def report():
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("pick-ray check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
