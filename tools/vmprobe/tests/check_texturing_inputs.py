#!/usr/bin/env python3
"""Outside check of `vmprobe texel-use`, `texel-density` and `split-model`.

Texel use: a terrain of 3,200 triangles in 3 parts (side 256, texel 0.02):
`textures P` with P the highest page + 1 of the part files; every texel
whose centre lies inside a UV triangle by more than 1e-3 texel is opaque
white, every texel whose square touches no triangle is 0 but for the end
texels of chart borders: a UV corner at (x, y) texels of the page image
(y = (1 - v) x S) writes column floor(x + 0.5) and row floor(y + 0.5),
which can be a texel beside the one holding it (every corner is allowed
that texel here).

Density: a 1,152-triangle plane under five 640 x 480 cameras (f = 500)
looking straight down from heights giving about 10, 6.5, 3.9, 2.2 and 0.97
image pixels per texel, the plane inside every image. Each triangle is
projected here with the camera file's K, those with a negative orientation
kept, and binned by sqrt(image area) / sqrt(texel area), the texel corners
from `unwrap`'s UVs of the same plane. The counts must match, except for
triangles whose ratio lies within 1e-4 of an integer, and the cameras'
fullest bins take at least three values.

Split (when the probe has `split-model`): the terrain with planar UVs and
N = 500 gives at least 7 block parts, none owning more than 500 triangles,
owned counts summing to 3,200; every block triangle has its source
triangle's corners in order (1e-4) and UVs (2e-5, the 0.99999 clamp; not
mirrored); with N = 5,000 one block.

Bad input never crashes or hangs: a truncated or bit-flipped OBJ; a camera
file with a non-number and a truncated PNG of one camera make
`texel-density` exit non-zero.
Usage: check_texturing_inputs.py VMPROBE WORK_DIR (exit 77: numpy is missing)
"""
import math
import os
import random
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
os.makedirs(WORK, exist_ok=True)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(args, timeout=300):
    return subprocess.run([PROBE] + args, capture_output=True, text=True, timeout=timeout)


def terrain(path, n=40, uvs=False):
    with open(path, "w") as f:
        for i in range(n + 1):
            for j in range(n + 1):
                x, y = i / n * 4, j / n * 4
                f.write("v %r %r %r\n" % (x, y, 0.3 * math.sin(1.7 * x) * math.cos(1.3 * y)))
        if uvs:
            for i in range(n + 1):
                for j in range(n + 1):
                    f.write("vt %r %r\n" % (0.001 + 0.998 * i / n, 0.001 + 0.998 * j / n))
        for i in range(n):
            for j in range(n):
                a = i * (n + 1) + j + 1
                b = a + n + 1
                if uvs:
                    f.write("f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n" %
                            (a, a, b, b, b + 1, b + 1, a, a, b + 1, b + 1, a + 1, a + 1))
                else:
                    f.write("f %d %d %d\nf %d %d %d\n" % (a, b, b + 1, a, b + 1, a + 1))


def plane(path, n=24, size=0.8):
    with open(path, "w") as f:
        for i in range(n + 1):
            for j in range(n + 1):
                f.write("v %r %r 0\n" % (-size / 2 + size * i / n, -size / 2 + size * j / n))
        for i in range(n):
            for j in range(n):
                a = i * (n + 1) + j + 1
                b = a + n + 1
                f.write("f %d %d %d\nf %d %d %d\n" % (a, b, b + 1, a, b + 1, a + 1))


def read_obj(path):
    verts, faces = [], []
    with open(path) as f:
        for line in f:
            w = line.split()
            if w and w[0] == "v":
                verts.append([float(x) for x in w[1:4]])
            elif w and w[0] == "f":
                faces.append([int(x.split("/")[0]) - 1 for x in w[1:4]])
    return np.array(verts, dtype=np.float64), np.array(faces, dtype=np.int64)


def read_part(base):
    header = open(base + ".hdr").read().split()
    info = {header[k]: int(header[k + 1]) for k in range(0, len(header) - 1, 2)}
    uv = np.fromfile(base + ".uv", dtype=np.float32).reshape(-1, 2) if info["uvs"] else np.zeros((0, 2))
    trec = (np.fromfile(base + ".trec", dtype=np.uint32).reshape(-1, 4) if os.path.exists(base + ".trec")
            and info["uvs"] else np.zeros((0, 4), dtype=np.uint32))
    return info, uv, trec


def write_png(path, width, height, rgb=(128, 128, 128)):
    row = b"\x00" + bytes(rgb) * width
    raw = row * height

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    assert depth == 8 and colour in (2, 6)
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    out = np.zeros((height, stride), dtype=np.int32)
    prev = np.zeros(stride, dtype=np.int32)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=y * (stride + 1) + 1).astype(np.int32)
        cur = np.zeros(stride, dtype=np.int32)
        if kind == 0:
            cur = line
        elif kind == 2:
            cur = (line + prev) & 255
        else:
            for x in range(stride):
                a = cur[x - channels] if x >= channels else 0
                b = prev[x]
                c = prev[x - channels] if x >= channels else 0
                if kind == 1:
                    v = a
                elif kind == 3:
                    v = (a + b) // 2
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    v = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[x] = (line[x] + v) & 255
        out[y] = cur
        prev = cur
    image = out.reshape(height, width, channels)
    if channels == 3:
        image = np.concatenate([image, np.full((height, width, 1), 255)], axis=2)
    return image


def fields(stdout):
    out = {}
    for line in stdout.splitlines():
        words = line.split()
        if words:
            out.setdefault(words[0], []).append(words[1:])
    return out


def edge_values(tri, xs, ys):
    """Signed distances of points to the three edges, positive inside."""
    area = (tri[1, 0] - tri[0, 0]) * (tri[2, 1] - tri[0, 1]) - (tri[1, 1] - tri[0, 1]) * (tri[2, 0] - tri[0, 0])
    s = 1.0 if area > 0 else -1.0
    out = []
    for k in range(3):
        p, q = tri[k], tri[(k + 1) % 3]
        length = math.hypot(q[0] - p[0], q[1] - p[1])
        if length == 0:
            return None
        out.append(s * ((q[0] - p[0]) * (ys - p[1]) - (q[1] - p[1]) * (xs - p[0])) / length)
    return out


# ---------------------------------------------------------------- texel use
def texel_use_case():
    folder = os.path.join(WORK, "use")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    mesh = os.path.join(folder, "terrain.obj")
    terrain(mesh)
    side = 256
    r = run(["texel-use", mesh, folder, "--side", str(side), "--texel", "0.02", "--parts", "3"])
    check(r.returncode == 0, "texel-use failed: %s %s" % (r.stdout, r.stderr))
    if r.returncode != 0:
        return
    f = fields(r.stdout)
    highest = -1
    parts = []
    for i in range(3):
        info, uv, trec = read_part(os.path.join(folder, "part_%d" % i))
        parts.append((uv, trec))
        if len(trec):
            highest = max(highest, int(trec[:, 0].max()))
    pages = highest + 1
    check(f.get("textures") == [[str(pages)]], "textures %s, the part files give %d" % (f.get("textures"), pages))
    inside = [np.zeros((side, side), dtype=bool) for _ in range(pages)]
    touched = [np.zeros((side, side), dtype=bool) for _ in range(pages)]
    ends = [np.zeros((side, side), dtype=bool) for _ in range(pages)]
    for uv, trec in parts:
        for rec in trec:
            page = int(rec[0])
            for c in rec[1:]:
                # In float, as the texel set has them; scaling by the
                # side is exact.
                col = math.floor(float(uv[c][0]) * side + 0.5)
                row = math.floor(float(np.float32(1.0) - uv[c][1]) * side + 0.5)
                if 0 <= col < side and 0 <= row < side:
                    ends[page][row, col] = True
            tri = np.array([[uv[c][0] * side, (1.0 - uv[c][1]) * side] for c in rec[1:]], dtype=np.float64)
            x0, y0 = max(int(math.floor(tri[:, 0].min())) - 1, 0), max(int(math.floor(tri[:, 1].min())) - 1, 0)
            x1 = min(int(math.ceil(tri[:, 0].max())) + 1, side)
            y1 = min(int(math.ceil(tri[:, 1].max())) + 1, side)
            if x1 <= x0 or y1 <= y0:
                continue
            gx, gy = np.meshgrid(np.arange(x0, x1), np.arange(y0, y1))
            centre = edge_values(tri, gx + 0.5, gy + 0.5)
            if centre is None:
                continue
            inside[page][y0:y1, x0:x1] |= (centre[0] > 1e-3) & (centre[1] > 1e-3) & (centre[2] > 1e-3)
            # A square touches the triangle unless one edge has all four
            # corners outside or the boxes are apart.
            near = np.ones(gx.shape, dtype=bool)
            for k in range(3):
                best = None
                for cx, cy in ((0, 0), (1, 0), (0, 1), (1, 1)):
                    v = edge_values(tri, gx + cx, gy + cy)[k]
                    best = v if best is None else np.maximum(best, v)
                near &= best > -1e-3
            near &= (gx + 1 >= tri[:, 0].min() - 1e-3) & (gx <= tri[:, 0].max() + 1e-3)
            near &= (gy + 1 >= tri[:, 1].min() - 1e-3) & (gy <= tri[:, 1].max() + 1e-3)
            touched[page][y0:y1, x0:x1] |= near
    for k in range(pages):
        image = read_png(os.path.join(folder, "page_0_%d.png" % k))
        check(image.shape == (side, side, 4), "page %d has shape %s" % (k, image.shape))
        white = np.all(image == 255, axis=2)
        black = np.all(image == 0, axis=2)
        check(np.all(white | black), "page %d holds texels neither white nor transparent black" % k)
        missing = inside[k] & ~white
        check(not missing.any(), "page %d: %d covered texels are not white (first %s)" %
              (k, missing.sum(), np.argwhere(missing)[:3].tolist()))
        stray = white & ~touched[k] & ~ends[k]
        check(not stray.any(), "page %d: %d texels white that no triangle touches (first %s)" %
              (k, stray.sum(), np.argwhere(stray)[:3].tolist()))
    check(pages >= 1 and any(t.any() for t in inside), "no covered texels at all")


# ------------------------------------------------------------------ density
def camera_file(path, h, width=640, height=480, f=500.0):
    k = [f, 0, width / 2, 0, f, height / 2, 0, 0, 1]
    r = [1, 0, 0, 0, -1, 0, 0, 0, -1]  # columns: the camera's axes in world coordinates
    numbers = k + [0, 0, 0] + r + [0, 0, h] + [width, height]
    with open(path, "w") as out:
        out.write(" ".join(repr(float(v)) if i < 24 else str(int(v)) for i, v in enumerate(numbers)) + "\n")
    return np.array(k, dtype=np.float64).reshape(3, 3), np.array(r, dtype=np.float64).reshape(3, 3), np.array(
        [0, 0, h], dtype=np.float64)


def density_case():
    folder = os.path.join(WORK, "density")
    shutil.rmtree(folder, ignore_errors=True)
    scene = os.path.join(folder, "scene")
    os.makedirs(scene)
    mesh = os.path.join(folder, "plane.obj")
    plane(mesh)
    side, texel = 256, 0.02
    cameras = {}
    for index, ratio in enumerate((10, 6.5, 3.9, 2.2, 0.97)):
        name = "cam%d.png" % index
        write_png(os.path.join(scene, name), 640, 480)
        cameras[name] = camera_file(os.path.join(scene, name + ".camera"), 500.0 * texel / ratio)
    r = run(["texel-density", scene, mesh, "--side", str(side), "--texel", str(texel)])
    check(r.returncode == 0, "texel-density failed: %s %s" % (r.stdout, r.stderr))
    if r.returncode != 0:
        return scene, mesh
    got = {w[0]: [int(x) for x in w[1:]] for w in fields(r.stdout).get("camera", [])}
    check(sorted(got) == sorted(cameras), "cameras printed: %s" % sorted(got))
    unwrap = os.path.join(folder, "unwrap")
    u = run(["unwrap", mesh, unwrap, "--side", str(side), "--gutter", "2", "--texel", str(texel)])
    check(u.returncode == 0, "unwrap of the plane failed: %s" % u.stdout)
    if u.returncode != 0:
        return scene, mesh
    verts, faces = read_obj(os.path.join(unwrap, "part_0.obj"))
    info, uv, trec = read_part(os.path.join(unwrap, "part_0"))
    check(len(faces) == 1152 and len(trec) == 1152, "the plane has %d triangles" % len(faces))
    fullest = set()
    for name, (k, rfile, centre) in cameras.items():
        camera_points = (verts - centre) @ rfile  # R_file^T (X - C), row by row
        projected = camera_points @ k.T
        pixels = projected[:, :2] / projected[:, 2:3]
        bins = [0] * 6
        borderline = 0
        for t, face in enumerate(faces):
            p0, p1, p2 = pixels[face[0]], pixels[face[1]], pixels[face[2]]
            d = (p1[1] - p2[1]) * (p0[0] - p2[0]) - (p1[0] - p2[0]) * (p0[1] - p2[1])
            if not d < 0:
                continue
            corners = [(uv[c][0] * side - 0.5, (1 - uv[c][1]) * side - 0.5) for c in trec[t][1:]]
            ai = abs((p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0])) / 2
            (a0, a1), (b0, b1), (c0, c1) = corners
            at = abs((b0 - a0) * (c1 - a1) - (b1 - a1) * (c0 - a0)) / 2
            if not math.sqrt(at) > 2.0 ** -23:
                continue
            ratio = math.sqrt(ai) / math.sqrt(at)
            if abs(ratio - round(ratio)) < 1e-4:
                borderline += 1
            bins[min(int(ratio), 5)] += 1
        counts = got.get(name)
        if counts is None:
            continue
        difference = sum(abs(a - b) for a, b in zip(bins, counts))
        check(difference <= 2 * borderline, "%s: bins %s, expected %s (%d borderline)" %
              (name, counts, bins, borderline))
        check(sum(bins) > 0, "%s: no triangle faces the camera here" % name)
        fullest.add(max(range(6), key=lambda b: counts[b]))
    check(len(fullest) >= 3, "the fullest bins take only %s" % sorted(fullest))
    return scene, mesh


# -------------------------------------------------------------------- split
def split_case():
    if run(["split-model", "--help"]).returncode != 0 and "split-model" not in run(["help"]).stdout:
        print("split-model is not available: skipped")
        return
    folder = os.path.join(WORK, "split")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    mesh = os.path.join(folder, "terrain.obj")
    terrain(mesh, uvs=True)
    sv, sf = read_obj(mesh)
    svt = []
    with open(mesh) as f:
        for line in f:
            w = line.split()
            if w and w[0] == "vt":
                svt.append([float(w[1]), float(w[2])])
    svt = np.array(svt)
    source_keys = {}
    for t, face in enumerate(sf):
        source_keys.setdefault(tuple(np.round(sv[face].mean(axis=0), 5)), []).append(t)
    for cap, least in ((500, 7), (5000, 1)):
        out = os.path.join(folder, "cap%d" % cap)
        r = run(["split-model", mesh, out, "--cap", str(cap)])
        check(r.returncode == 0, "split-model --cap %d failed: %s %s" % (cap, r.stdout, r.stderr))
        if r.returncode != 0:
            continue
        parts = int(fields(r.stdout)["parts"][0][0])
        if cap == 5000:
            check(parts == 1, "cap 5000: %d block parts" % parts)
        else:
            check(parts >= least, "cap %d: only %d block parts" % (cap, parts))
        owned_total = 0
        for i in range(parts):
            base = os.path.join(out, "part_%d" % i)
            owned = int(open(base + ".owned").read().split()[0])
            check(owned <= cap, "cap %d: part %d owns %d triangles" % (cap, i, owned))
            owned_total += owned
            bv, bf = read_obj(base + ".obj")
            info, uv, trec = read_part(base)
            check(len(trec) == len(bf), "cap %d part %d: %d texture triangles, %d triangles" %
                  (cap, i, len(trec), len(bf)))
            for t, face in enumerate(bf):
                key = tuple(np.round(bv[face].mean(axis=0), 5))
                matches = source_keys.get(key)
                if not matches:
                    check(False, "cap %d part %d triangle %d has no source triangle" % (cap, i, t))
                    break
                s = matches[0]
                if np.abs(bv[face] - sv[sf[s]]).max() > 1e-4:
                    check(False, "cap %d part %d triangle %d: corners out of order" % (cap, i, t))
                    break
                if t < len(trec):
                    got = np.array([uv[c] for c in trec[t][1:]], dtype=np.float64)
                    want = np.minimum(svt[sf[s]], 0.99999)
                    if np.abs(got - want).max() > 2e-5:
                        check(False, "cap %d part %d triangle %d: UVs %s, source %s" %
                              (cap, i, t, got.tolist(), want.tolist()))
                        break
        check(owned_total == len(sf), "cap %d: owned triangles sum to %d" % (cap, owned_total))


# ---------------------------------------------------------------- bad input
def bad_input_case(scene, mesh):
    folder = os.path.join(WORK, "bad")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    good = open(mesh, "rb").read()
    rng = random.Random(105)
    variants = [good[:len(good) // 2], good[:len(good) // 3] + b"f 1 2"]
    for _ in range(3):
        b = bytearray(good)
        for _ in range(8):
            b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
        variants.append(bytes(b))
    commands = [["texel-use", None, os.path.join(folder, "out"), "--side", "256", "--texel", "0.02"]]
    if scene:
        commands.append(["texel-density", scene, None, "--side", "256", "--texel", "0.02"])
    if "split-model" in run(["help"]).stdout:
        commands.append(["split-model", None, os.path.join(folder, "split"), "--cap", "500"])
    for k, data in enumerate(variants):
        path = os.path.join(folder, "bad%d.obj" % k)
        open(path, "wb").write(data)
        for command in commands:
            args = [path if a is None else a for a in command]
            try:
                r = run(args, timeout=120)
                check(r.returncode >= 0, "%s on bad%d.obj ended by signal %d" % (command[0], k, -r.returncode))
            except subprocess.TimeoutExpired:
                check(False, "%s on bad%d.obj hung" % (command[0], k))
    if not scene:
        return
    for damage in ("camera", "png"):
        copy = os.path.join(folder, "scene_" + damage)
        shutil.copytree(scene, copy)
        if damage == "camera":
            path = os.path.join(copy, "cam2.png.camera")
            words = open(path).read().split()
            words[4] = "five"
            open(path, "w").write(" ".join(words) + "\n")
        else:
            path = os.path.join(copy, "cam1.png")
            data = open(path, "rb").read()
            open(path, "wb").write(data[:len(data) // 2])
        r = run(["texel-density", copy, mesh, "--side", "256", "--texel", "0.02"], timeout=120)
        check(r.returncode > 0, "texel-density with a damaged %s exited %d" % (damage, r.returncode))


texel_use_case()
scene, plane_mesh = density_case()
split_case()
bad_input_case(scene, plane_mesh)
if failures:
    for m in failures[:40]:
        print("FAIL:", m)
    sys.exit(1)
print("ok")
