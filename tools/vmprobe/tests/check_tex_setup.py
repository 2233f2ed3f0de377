"""Outside check of `vmprobe tex-setup`: the texturing set-up of a one-part
model.

Plane: a textured square (one page of 512 texels) seen straight down by
five cameras at distances that give 1.5, 2.5, 3.5, 4.5 and 7 image pixels
per texel. With VELDMARK_PHYSICAL_MEMORY at 8 GiB and 64 GiB, the four
budget values must be the ones this check computes from the page bytes
(4 bytes a texel in each of the style's 3 or 1 layers) and the memory,
with the pass limit 100 or 1,000,000 and the depth step 4 or 2 for styles
1 and 2. The read levels must be 1 to 5 (raised to 3 with --downscale 3),
the levelled sizes W / L and the depth sizes W / L / step (integer
quotients); the block and texel totals must not change between
OMP_NUM_THREADS 1 and 8; both store names must share one upper-case
8-4-4-4-12 stem and end in "ImageCP" and "DepthCP".

Box: the same plane with a box standing on it under four oblique cameras.
With --visibility 8, for every vertex and camera that this check decides
clearly (its own depth test, on a depth map it draws at the printed depth
size, agrees on all 3 x 3 depth pixels around the vertex), the probe must
list the camera exactly when the check finds the vertex visible, for at
least 99 % of them, and every listed plane vertex must have a positive
score. K = 0 is refused.

Bad input: a truncated OBJ, a camera file of the wrong size and a POINTS
line naming an unknown image make the probe exit non-zero without a crash.
"""

import math
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

try:
    import numpy as np
except ImportError:
    print("numpy is missing")
    sys.exit(77)

PROBE, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK, exist_ok=True)
failures = []
SIDE = 512
GIB = 1 << 30


def check(condition, message):
    if not condition:
        failures.append(message)


def run(args, env=None, timeout=600):
    full = dict(os.environ)
    full.update(env or {})
    return subprocess.run([PROBE, "tex-setup"] + args, capture_output=True, text=True, timeout=timeout, env=full)


def write_png(path, width, height, value=128):
    raw = b"".join(b"\x00" + bytes([value, value, value, 255]) * width for _ in range(height))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def normalised(v):
    v = np.asarray(v, dtype=np.float64)
    return v / np.linalg.norm(v)


def make_camera(centre, target, up, focal, width, height):
    centre = np.asarray(centre, dtype=np.float64)
    z = normalised(np.asarray(target, dtype=np.float64) - centre)
    x = normalised(np.cross(z, up))
    y = np.cross(z, x)
    k = np.array([[focal, 0, width / 2.0], [0, focal, height / 2.0], [0, 0, 1.0]])
    return {"k": k, "r": np.stack([x, y, z]), "centre": centre, "w": width, "h": height}


def write_camera_file(path, cam, width=None, height=None):
    rfile = cam["r"].T  # columns: the camera's axes
    numbers = list(cam["k"].reshape(-1)) + [0, 0, 0] + list(rfile.reshape(-1)) + list(cam["centre"])
    sizes = [width or cam["w"], height or cam["h"]]
    with open(path, "w") as out:
        out.write(" ".join(repr(float(v)) for v in numbers) + " " + " ".join(str(int(s)) for s in sizes) + "\n")


def project(cam, points):
    pc = (points - cam["centre"]) @ cam["r"].T
    z = pc[:, 2]
    u = cam["k"][0, 0] * pc[:, 0] / z + cam["k"][0, 2]
    v = cam["k"][1, 1] * pc[:, 1] / z + cam["k"][1, 2]
    return u, v, z


def write_scene(folder, cams, points, tag=""):
    os.makedirs(folder, exist_ok=True)
    names = []
    for i, cam in enumerate(cams):
        name = "cam%d.png" % i
        names.append(name)
        write_png(os.path.join(folder, name), cam["w"], cam["h"])
        write_camera_file(os.path.join(folder, name + ".camera"), cam)
    lines = []
    for p in points:
        seen = []
        for name, cam in zip(names, cams):
            u, v, z = project(cam, p[None, :])
            if z[0] > 0 and 1 < u[0] < cam["w"] - 1 and 1 < v[0] < cam["h"] - 1:
                seen.append(name)
        if len(seen) >= 2:
            lines.append("%r %r %r %s" % (float(p[0]), float(p[1]), float(p[2]), " ".join(seen)))
    path = os.path.join(folder, "points%s.txt" % tag)
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    return path


def grid_mesh(n, half, z=0.0, uv_low=0.05, uv_high=0.95):
    """Vertices, uvs and counter-clockwise (seen from +z) faces of a grid."""
    verts, uvs, faces = [], [], []
    for i in range(n + 1):
        for j in range(n + 1):
            verts.append((-half + 2 * half * i / n, -half + 2 * half * j / n, z))
            uvs.append((uv_low + (uv_high - uv_low) * i / n, uv_low + (uv_high - uv_low) * j / n))
    for i in range(n):
        for j in range(n):
            a = i * (n + 1) + j
            b = a + n + 1
            faces.append((a, b, b + 1))
            faces.append((a, b + 1, a + 1))
    return verts, uvs, faces


def box_mesh(half, height, first):
    """The four sides and the top of a box on z = 0, facing out."""
    c = [(-half, -half), (half, -half), (half, half), (-half, half)]
    verts = [(x, y, 0.0) for x, y in c] + [(x, y, height) for x, y in c]
    uvs = [(0.01 + 0.005 * k, 0.01 + 0.003 * k) for k in range(8)]
    faces = []
    for k in range(4):
        a, b = k, (k + 1) % 4
        faces.append((a, b, b + 4))
        faces.append((a, b + 4, a + 4))
    faces.append((4, 5, 6))
    faces.append((4, 6, 7))
    return verts, uvs, [(first + f[0], first + f[1], first + f[2]) for f in faces]


def write_obj(path, verts, uvs, faces):
    with open(path, "w") as out:
        for v in verts:
            out.write("v %r %r %r\n" % v)
        for t in uvs:
            out.write("vt %r %r\n" % t)
        for f in faces:
            out.write("f %d/%d %d/%d %d/%d\n" % (f[0] + 1, f[0] + 1, f[1] + 1, f[1] + 1, f[2] + 1, f[2] + 1))


def parse(text):
    out = {"level": {}, "depth": {}, "vertex": {}}
    for line in text.splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] == "budget":
            out["budget"] = [int(x) for x in w[1:]]
        elif w[0] == "depthstep":
            out["depthstep"] = int(w[1])
        elif w[0] == "level":
            out["level"][int(w[1])] = tuple(int(x) for x in w[2:5])
        elif w[0] == "depth":
            out["depth"][int(w[1])] = tuple(int(x) for x in w[2:4])
        elif w[0] == "stores":
            out["stores"] = w[1:]
        elif w[0] == "batches":
            out["batches"] = int(w[1])
        elif w[0] == "vertex":
            out["vertex"][int(w[1])] = {int(p.split(":")[0]): float(p.split(":")[1]) for p in w[2:]}
    return out


def expected_budget(memory, style):
    layers = 3 if style == 1 else 1
    page = 4 * layers * SIDE * SIDE
    reserved = 2 * page + 2000000000
    available = 0.65 * (memory / 1048576.0) - reserved / 1048576.0
    d = max(available, 4096.0) * 0.5
    image_share, depth_share = (0.7, 0.3) if style == 1 else (0.5, 0.5)
    return [int(image_share * d * 1000000.0), int(depth_share * d * 1000000.0), int(d * 1000000.0), reserved]


# --- The plane under five cameras straight down -------------------------------

W, H, F = 400, 300, 500.0
HALF = 1.0
n_plane = 16
verts, uvs, faces = grid_mesh(n_plane, HALF)
plane_obj = os.path.join(WORK, "plane.obj")
write_obj(plane_obj, verts, uvs, faces)
texel = 2 * HALF / (0.9 * SIDE)  # world units per texel
ratios = [1.5, 2.5, 3.5, 4.5, 7.0]
plane_cams = [make_camera((0.05, -0.03, F * texel / r), (0.05, -0.03, 0.0), (0, 1, 0), F, W, H) for r in ratios]
tie = np.array([(x, y, 0.0) for x in np.linspace(-0.1, 0.15, 6) for y in np.linspace(-0.1, 0.05, 5)])
plane_scene = os.path.join(WORK, "plane")
plane_points = write_scene(plane_scene, plane_cams, tie)

results = {}
for memory in (8 * GIB, 64 * GIB):
    for style in (1, 2):
        r = run([plane_scene, "--points", plane_points, "--model", plane_obj, "--style", str(style)],
                {"VELDMARK_PHYSICAL_MEMORY": str(memory)})
        check(r.returncode == 0, "plane style %d memory %d: exit %d %s" % (style, memory, r.returncode, r.stderr))
        if r.returncode != 0:
            continue
        out = parse(r.stdout)
        results[(memory, style)] = out
        b = out.get("budget", [])
        check(len(b) == 7, "budget line: %r" % b)
        if len(b) != 7:
            continue
        check(b[:4] == expected_budget(memory, style),
              "style %d memory %d: budget %r, expected %r" % (style, memory, b[:4], expected_budget(memory, style)))
        check(b[6] == (100 if style == 1 else 1000000), "pass limit %d for style %d" % (b[6], style))
        step = 4 if style == 1 else 2
        check(out.get("depthstep") == step, "depth step %r for style %d" % (out.get("depthstep"), style))
        check(b[4] > 0 and b[5] > 0, "no blocks or texels: %r" % b)
        for i in range(5):
            level = out["level"].get(i)
            check(level is not None and level[0] == i + 1, "camera %d level %r, expected %d" % (i, level, i + 1))
            if level:
                check(level[1:] == (W // level[0], H // level[0]), "camera %d levelled size %r" % (i, level))
                check(out["depth"].get(i) == (W // level[0] // step, H // level[0] // step),
                      "camera %d depth size %r at level %d step %d" % (i, out["depth"].get(i), level[0], step))
        stores = out.get("stores", [])
        stem = r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"
        check(len(stores) == 2 and re.fullmatch(stem + "ImageCP", stores[0]) is not None and
              re.fullmatch(stem + "DepthCP", stores[1]) is not None and stores[0][:36] == stores[1][:36],
              "store names %r" % stores)

r = run([plane_scene, "--points", plane_points, "--model", plane_obj, "--downscale", "3"])
check(r.returncode == 0, "downscale 3: exit %d %s" % (r.returncode, r.stderr))
if r.returncode == 0:
    out = parse(r.stdout)
    for i in range(5):
        level = out["level"].get(i)
        check(level is not None and level[0] == max(i + 1, 3), "downscale 3: camera %d level %r" % (i, level))
        if level:
            check(level[1:] == (W // level[0], H // level[0]), "downscale 3: camera %d size %r" % (i, level))
            check(out["depth"].get(i) == (W // level[0] // 2, H // level[0] // 2),
                  "downscale 3: camera %d depth size %r" % (i, out["depth"].get(i)))

totals = []
for threads in ("1", "8"):
    r = run([plane_scene, "--points", plane_points, "--model", plane_obj], {"OMP_NUM_THREADS": threads})
    check(r.returncode == 0, "threads %s: exit %d" % (threads, r.returncode))
    if r.returncode == 0:
        totals.append(tuple(parse(r.stdout)["budget"][4:6]))
check(len(totals) == 2 and totals[0] == totals[1], "block and texel totals differ with the threads: %r" % totals)

# --- A box on the plane under four oblique cameras ----------------------------

BW, BH, BF = 320, 240, 300.0
verts, uvs, faces = grid_mesh(24, HALF)
plane_vertex_count = len(verts)
bverts, buvs, bfaces = box_mesh(0.3, 0.5, len(verts))
verts += bverts
uvs += buvs
faces += bfaces
box_obj = os.path.join(WORK, "box.obj")
write_obj(box_obj, verts, uvs, faces)
box_cams = []
for k in range(4):
    a = math.pi / 2 * k + 0.3
    box_cams.append(make_camera((2.6 * math.cos(a), 2.6 * math.sin(a), 2.2), (0.0, 0.0, 0.1), (0, 0, 1), BF, BW, BH))
tie = np.array([(x, y, 0.0) for x in np.linspace(-0.9, 0.9, 10) for y in np.linspace(-0.9, 0.9, 10)] +
               [(x, y, 0.5) for x in np.linspace(-0.25, 0.25, 4) for y in np.linspace(-0.25, 0.25, 4)])
box_scene = os.path.join(WORK, "box")
box_points = write_scene(box_scene, box_cams, tie)
V = np.array(verts, dtype=np.float64)
T = np.array(faces, dtype=np.int64)


def draw_depth(cam, scale, width, height):
    """Camera depth of the nearest surface through the projection (i, j) of
    pixel (i, j), the camera's K scaled by 1 / scale; inf where none."""
    k = cam["k"].copy()
    k[:2, :] /= scale
    pc = (V - cam["centre"]) @ cam["r"].T
    z = pc[:, 2]
    u = k[0, 0] * pc[:, 0] / z + k[0, 2]
    v = k[1, 1] * pc[:, 1] / z + k[1, 2]
    depth = np.full((height, width), np.inf)
    for a, b, c in T:
        if min(z[a], z[b], z[c]) <= 0:
            continue
        xs, ys = np.array([u[a], u[b], u[c]]), np.array([v[a], v[b], v[c]])
        x0, x1 = max(int(math.ceil(xs.min())), 0), min(int(math.floor(xs.max())), width - 1)
        y0, y1 = max(int(math.ceil(ys.min())), 0), min(int(math.floor(ys.max())), height - 1)
        if x0 > x1 or y0 > y1:
            continue
        gx, gy = np.meshgrid(np.arange(x0, x1 + 1, dtype=np.float64), np.arange(y0, y1 + 1, dtype=np.float64))
        den = (ys[1] - ys[2]) * (xs[0] - xs[2]) + (xs[2] - xs[1]) * (ys[0] - ys[2])
        if abs(den) < 1e-12:
            continue
        l0 = ((ys[1] - ys[2]) * (gx - xs[2]) + (xs[2] - xs[1]) * (gy - ys[2])) / den
        l1 = ((ys[2] - ys[0]) * (gx - xs[2]) + (xs[0] - xs[2]) * (gy - ys[2])) / den
        l2 = 1 - l0 - l1
        inside = (l0 >= 0) & (l1 >= 0) & (l2 >= 0)
        inv = l0 / z[a] + l1 / z[b] + l2 / z[c]
        d = np.where(inside, 1.0 / np.where(inside, inv, 1.0), np.inf)
        block = depth[y0:y1 + 1, x0:x1 + 1]
        np.minimum(block, d, out=block)
    return depth, k, (u, v, z)


r = run([box_scene, "--points", box_points, "--model", box_obj, "--visibility", "8"])
check(r.returncode == 0, "box: exit %d %s" % (r.returncode, r.stderr))
if r.returncode == 0:
    out = parse(r.stdout)
    check(out.get("batches", 0) >= 1, "batches %r" % out.get("batches"))
    check(len(out["vertex"]) == len(verts), "vertex lines %d of %d" % (len(out["vertex"]), len(verts)))
    step = out.get("depthstep", 2)
    decided = agree = 0
    for c, cam in enumerate(box_cams):
        level = out["level"][c][0]
        wd, hd = out["depth"][c]
        depth, k, (u, v, z) = draw_depth(cam, level * step, wd, hd)
        f = k[0, 0]
        for i in range(len(verts)):
            listed = c in out["vertex"].get(i, {})
            if z[i] <= 0:
                visible = False
            else:
                px, py = int(math.floor(u[i] + 0.5)), int(math.floor(v[i] + 0.5))
                if px < -1 or py < -1 or px > wd or py > hd:
                    visible = False
                elif 1 <= px < wd - 1 and 1 <= py < hd - 1:
                    patch = depth[py - 1:py + 2, px - 1:px + 2]
                    tests = np.abs(patch - z[i]) < 10.0 * z[i] / f
                    if tests.all():
                        visible = True
                    elif not tests.any():
                        visible = False
                    else:
                        continue
                else:
                    continue
            decided += 1
            agree += listed == visible
    check(decided > 1000, "too few clear vertex decisions: %d" % decided)
    check(agree >= 0.99 * decided, "cameras listed as this check sees them for %d of %d" % (agree, decided))
    for i in range(plane_vertex_count):
        for cam, score in out["vertex"].get(i, {}).items():
            if not score > 0:
                check(False, "plane vertex %d camera %d score %r" % (i, cam, score))
                break

r = run([box_scene, "--points", box_points, "--model", box_obj, "--visibility", "0"])
check(r.returncode != 0 and r.returncode > 0, "K = 0 was not refused: exit %d" % r.returncode)

# --- Bad input ----------------------------------------------------------------

text = open(box_obj).read()
cut = text.rindex("f ") + 5
bad_obj = os.path.join(WORK, "truncated.obj")
with open(bad_obj, "w") as out:
    out.write(text[:cut])
r = run([box_scene, "--points", box_points, "--model", bad_obj])
check(r.returncode > 0, "truncated OBJ: exit %d" % r.returncode)

bad_scene = os.path.join(WORK, "badcam")
shutil.copytree(plane_scene, bad_scene)
write_camera_file(os.path.join(bad_scene, "cam2.png.camera"), plane_cams[2], W + 8, H)
r = run([bad_scene, "--points", os.path.join(bad_scene, "points.txt"), "--model", plane_obj])
check(r.returncode > 0, "camera file of the wrong size: exit %d" % r.returncode)

bad_points = os.path.join(WORK, "badpoints.txt")
with open(bad_points, "w") as out:
    out.write(open(plane_points).read() + "0.0 0.0 0.0 cam0.png nosuch.png\n")
r = run([plane_scene, "--points", bad_points, "--model", plane_obj])
check(r.returncode > 0, "POINTS naming an unknown image: exit %d" % r.returncode)

if failures:
    for message in failures[:40]:
        print("FAIL:", message)
    print("%d failures" % len(failures))
    sys.exit(1)
print("tex-setup: all checks passed")
