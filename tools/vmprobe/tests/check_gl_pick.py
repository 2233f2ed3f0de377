#!/usr/bin/env python3
"""Outside check of `vmprobe gl-pick`: surface picks from the id image.

Writes a height field of 24 x 24 quads (two triangles each, in the order
they are written) with seeded noise as OBJ, and a perspective camera file
looking down at it obliquely so that the field fills the view but for a
band of sky at the top. 300 seeded pixels, a third of them on the last
column or the last row (the id image must have exactly the view's size),
are picked and compared with a ray cast here in double through each
pixel's centre:
- a ray that meets the field must report object 7 and the first triangle
  it meets, unless it passes within 0.02 (barycentric) of that triangle's
  edge, where a neighbour may win; D must be the hit's view depth within
  2e-3 relative, and "at" the point at view depth D on the ray through the
  pixel's corner (top left);
- a ray that misses the field (by more than 0.02 barycentric) must report
  background, at the corner ray's point on the ground plane z = 0.
Bad input must be refused with exit 1 and a message, never a crash: an OBJ
whose face names a vertex past the last, an OBJ cut inside its last face
line, an OBJ cut before its faces, and a camera file with a zero viewport.

Usage: check_gl_pick.py VMPROBE WORK_DIR
"""
import os
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_gl_shot import probe_environment, projection_scales  # noqa: E402

WIDTH, HEIGHT = 301, 227
QUADS = 24
PIXELS = 300
EDGE = 0.02
DEPTH_TOLERANCE = 2e-3
OBJECT = 7
PROJECTION = {"type": 1, "focal": 1.22, "orthoFactor": 0.02, "frameAspect": 0.75, "fitMode": 1}
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def fmt(x):
    return "%.9g" % x


def height_field(seed=167):
    """Vertices (25 x 25, row by row) and triangles (two a quad)."""
    rng = np.random.default_rng(seed)
    n = QUADS + 1
    ys, xs = np.mgrid[0:n, 0:n].astype(float)
    zs = 0.6 * rng.random((n, n)) + 0.3 * np.sin(xs * 0.7) * np.cos(ys * 0.5)
    vertices = np.stack([xs.ravel(), ys.ravel(), zs.ravel()], axis=1)
    triangles = []
    for r in range(QUADS):
        for q in range(QUADS):
            a = r * n + q
            b, c, d = a + 1, a + 1 + n, a + n
            triangles.append((a, b, c))
            triangles.append((a, c, d))
    return vertices, np.array(triangles)


def obj_text(vertices, triangles):
    lines = ["# height field"]
    lines += ["v %s %s %s" % tuple(fmt(x) for x in v) for v in vertices]
    lines += ["f %d %d %d" % tuple(int(i) + 1 for i in t) for t in triangles]
    return "\n".join(lines) + "\n"


def look_rows(forward, up_hint):
    forward = forward / np.linalg.norm(forward)
    left = np.cross(up_hint, forward)
    left /= np.linalg.norm(left)
    up = np.cross(forward, left)
    return np.array([left, up, forward])


def camera_text(position, rows, viewport):
    return ("{\"position\": [%s],\n \"rotation\": [%s],\n \"projection\": {\"type\": 1, \"focal\": 1.22, "
            "\"orthoFactor\": 0.02, \"frameAspect\": 0.75, \"fitMode\": 1},\n \"viewport\": [%d, %d]}\n" % (
                ", ".join(fmt(x) for x in position),
                ", ".join("[" + ", ".join(fmt(x) for x in row) + "]" for row in rows), viewport[0], viewport[1]))


def as_read(values):
    return np.array([float(np.float32(float(fmt(x)))) for x in np.ravel(values)]).reshape(np.shape(values))


def ray_direction(rows, x, y):
    """The world direction through window point (x, y) (pixels from the top
    left), with a component of 1 along the view axis."""
    sx, sy = projection_scales(PROJECTION, WIDTH, HEIGHT)
    ndc_x = 2.0 * x / WIDTH - 1.0
    ndc_y = 1.0 - 2.0 * y / HEIGHT
    return np.array([ndc_x / sx, ndc_y / sy, 1.0]) @ rows


def ray_cast(origin, direction, corners):
    """(t, barycentrics) of every triangle the ray meets in front (Moller-
    Trumbore; t along `direction`), barycentrics as (1 - u - v, u, v)."""
    a, b, c = corners[:, 0], corners[:, 1], corners[:, 2]
    e1, e2 = b - a, c - a
    p = np.cross(direction, e2)
    det = np.einsum("ij,ij->i", e1, p)
    ok = np.abs(det) > 1e-14
    inv = np.where(ok, 1.0 / np.where(ok, det, 1.0), 0.0)
    s = origin - a
    u = np.einsum("ij,ij->i", s, p) * inv
    q = np.cross(s, e1)
    v = (q @ direction) * inv
    t = np.einsum("ij,ij->i", e2, q) * inv
    bary = np.stack([1.0 - u - v, u, v], axis=1)
    return np.where(ok & (t > 0), t, np.inf), bary


def expected_pick(position, rows, corners, x, y):
    """('hit', triangle, depth, ambiguous) or ('miss', None, None, ambiguous)."""
    direction = ray_direction(rows, x + 0.5, y + 0.5)
    t, bary = ray_cast(position, direction, corners)
    inside = (bary.min(axis=1) >= 0) & np.isfinite(t)
    near = (bary.min(axis=1) >= -EDGE) & np.isfinite(t)
    if not inside.any():
        return "miss", None, None, bool(near.any())
    first = int(np.argmin(np.where(inside, t, np.inf)))
    # Direction has a unit view-axis component: t is the view depth.
    depth = t[first]
    # A nearer triangle just missed might win in the picture.
    rival = near & (t < depth * (1 + 1e-9)) & ~inside
    ambiguous = bool(bary[first].min() < EDGE or rival.any())
    return "hit", first, depth, ambiguous


def run(args, env, cwd, timeout=300):
    try:
        done = subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail("%s: hung" % " ".join(os.path.basename(a) for a in args[:3]))
        return None
    if done.returncode < 0:
        fail("%s: crashed with signal %d" % (" ".join(os.path.basename(a) for a in args[:3]), -done.returncode))
    return done


def check_picks(text, pixels, position, rows, corners):
    lines = [line for line in text.splitlines() if line.startswith("pick ")]
    if len(lines) != len(pixels):
        fail(f"{len(lines)} pick lines for {len(pixels)} pixels")
        return
    counted = {"hit": 0, "miss": 0, "ambiguous": 0, "edge": 0}
    for (x, y), line in zip(pixels, lines):
        f = line.split()
        label = f"pixel {x} {y}"
        if f[1:3] != [str(x), str(y)]:
            fail(f"{label}: line {line!r} names another pixel")
            continue
        kind, triangle, depth, ambiguous = expected_pick(position, rows, corners, x, y)
        if ambiguous:
            counted["ambiguous"] += 1
            continue
        counted[kind] += 1
        if x == WIDTH - 1 or y == HEIGHT - 1:
            counted["edge"] += 1
        corner = ray_direction(rows, x, y)
        try:
            if kind == "hit":
                if f[3] != "object" or f[5] != "triangle" or f[7] != "depth" or f[9] != "at":
                    fail(f"{label}: {line!r}, wanted a hit on triangle {triangle}")
                    continue
                if int(f[4]) != OBJECT or int(f[6]) != triangle:
                    fail(f"{label}: object {f[4]} triangle {f[6]}, wanted {OBJECT} and {triangle}")
                d = float(f[8])
                if abs(d - depth) > DEPTH_TOLERANCE * depth:
                    fail(f"{label}: depth {d}, wanted {depth:.7g}")
                at = np.array([float(v) for v in f[10:13]])
                want = position + d * corner
                if np.linalg.norm(at - want) > 1e-4 * d * np.linalg.norm(corner) + 1e-5:
                    fail(f"{label}: at {at}, wanted the corner ray at depth {d}: {want}")
            else:
                if f[3] != "background" or f[4] != "at":
                    fail(f"{label}: {line!r}, wanted background")
                    continue
                at = np.array([float(v) for v in f[5:8]])
                t = -position[2] / corner[2]
                want = position + t * corner
                if np.linalg.norm(at - want) > 1e-4 * np.linalg.norm(want - position) + 1e-5:
                    fail(f"{label}: background at {at}, wanted the ground plane's {want}")
        except (IndexError, ValueError):
            fail(f"{label}: cannot read {line!r}")
    print("picks: %(hit)d hits, %(miss)d misses, %(ambiguous)d near an edge, %(edge)d clear ones on the last "
          "column or row" % counted)
    if counted["hit"] < 100 or counted["miss"] < 10 or counted["edge"] < 50:
        fail(f"the pixels test too little: {counted}")


def refused(probe, args, env, work, what):
    done = run([probe, "gl-pick"] + args, env, work)
    if done is None:
        return
    said = (done.stdout + done.stderr).strip()
    if done.returncode != 1 or not said or said.startswith("pick "):
        fail(f"{what}: exit {done.returncode}, output {said[-200:]!r}, wanted exit 1 with a message")


def main():
    if len(sys.argv) != 3:
        print("usage: check_gl_pick.py VMPROBE WORK_DIR")
        return 2
    probe, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = probe_environment()

    vertices, triangles = height_field()
    mesh_path = os.path.join(work, "field.obj")
    text = obj_text(vertices, triangles)
    with open(mesh_path, "w") as out:
        out.write(text)
    target = np.array([12.0, 11.0, 0.0])
    position = np.array([12.0, -5.0, 12.0])
    rows = look_rows(target - position, np.array([0.0, 0.0, 1.0]))
    camera_path = os.path.join(work, "view.json")
    with open(camera_path, "w") as out:
        out.write(camera_text(position, rows, (WIDTH, HEIGHT)))
    position, rows = as_read(position), as_read(rows)
    corners = as_read(vertices)[triangles]

    rng = np.random.default_rng(300)
    pixels = [(int(rng.integers(0, WIDTH)), int(rng.integers(0, HEIGHT))) for _ in range(PIXELS - PIXELS // 3)]
    for i in range(PIXELS // 3):
        if i % 2:
            pixels.append((WIDTH - 1, int(rng.integers(0, HEIGHT))))
        else:
            pixels.append((int(rng.integers(0, WIDTH)), HEIGHT - 1))
    pixels_path = os.path.join(work, "pixels.txt")
    with open(pixels_path, "w") as out:
        out.write("".join(f"{x} {y}\n" for x, y in pixels))

    done = run([probe, "gl-pick", mesh_path, "--camera", camera_path, "--pixels", pixels_path], env, work)
    if done is None:
        return report()
    if done.returncode != 0 and done.stdout.startswith("no renderer: "):
        print("no usable GL: the check is skipped")
        return 77
    if done.returncode != 0:
        fail(f"gl-pick exited {done.returncode}: {(done.stdout + done.stderr)[-400:]!r}")
    else:
        check_picks(done.stdout, pixels, position, rows, corners)

    # Refused input.
    lines = text.splitlines()
    past = os.path.join(work, "past.obj")
    with open(past, "w") as out:
        out.write(text + "f 1 2 %d\n" % (len(vertices) + 1))
    refused(probe, [past, "--camera", camera_path, "--pixels", pixels_path], env, work, "face past the vertices")
    cut_face = os.path.join(work, "cut_face.obj")
    with open(cut_face, "w") as out:
        out.write("\n".join(lines[:-1]) + "\n" + " ".join(lines[-1].split()[:2]))
    refused(probe, [cut_face, "--camera", camera_path, "--pixels", pixels_path], env, work, "OBJ cut in a face")
    cut_early = os.path.join(work, "cut_early.obj")
    with open(cut_early, "w") as out:
        out.write(text[:len(text) // 4])
    refused(probe, [cut_early, "--camera", camera_path, "--pixels", pixels_path], env, work, "OBJ cut before faces")
    zero = os.path.join(work, "zero.json")
    with open(zero, "w") as out:
        out.write(camera_text(position, rows, (0, HEIGHT)))
    refused(probe, [mesh_path, "--camera", zero, "--pixels", pixels_path], env, work, "zero viewport")
    return report()


def report():
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("gl-pick check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
