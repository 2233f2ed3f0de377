"""Outside check of `vmprobe texture`: a sphere textured from its photographs.

Scene: the unit sphere coloured 128 + 100 sin(3 p + (1, 2, 3)) (R, G, B of
the surface point p), 14 cameras of 160 x 120 pixels (f 130, principal
point at the image centre, pixel centres at i + 0.5) at distance 2.6 on the
axes and the cube diagonals, looking at the centre through a division lens
k1 = -0.25; each pixel is the colour at the sphere point of the ray through
its centre, from this check's own ray caster. The mesh is an icosphere.

Exact (1,280 triangles, 2 parts, side 256, texel 0.02): the check redoes the
single pass's accumulation from the dumped records, cameras and depth grids
and the scene's images, in float32 where the routine uses floats (the lens
projection in double, the pyramid of truncating 2 x 2 means, the bilinear
rule by cell, the bilinear depth rule and every weight), normalises the
bands and writes the texels as the finish step does. Over the texels one
record writes, 99 % must match within 1 per channel and 99.9 % within 3;
texels no record writes stay 0.

Known texture (5,120 triangles, side 512, texel 0.01, --fill): the mesh is
drawn with its final pages (nearest texel) into two pinhole cameras at
viewpoints none of the 14 has and compared with the analytic render: over
pixels two away from the silhouette the median of the largest channel
difference is at most 4 and its 95th percentile at most 16 (the probe
observes the mesh vertices, so blocks rank their cameras and some block
keeps more than five); with --levels 2 the median is at most 7 and the
95th percentile at most 16; with both passes of the two-pass mode the
median is at most 7 and the 95th percentile at most 20.

Depth grid cells (the exact case's dumps): the grids are drawn through
K / e, so a cell holds, to 1e-5, the depth of the mesh seen through its
centre, found by intersecting the ray with the triangles by hand; three
cells where half a cell would move the depth far more than that.

Two-pass first pass (--style 1 --first-pass, the exact case's mesh): layer 1
of every texel with a sample count (byte 3) of at least 1 lies within 10 of
the texture at the texel centre's surface point at the median, no count
exceeds the camera count and layer 0 stays 0.

Both passes (--style 1, the exact case's mesh): layers 1 and 2 are the first
pass's; the check redoes the second pass from the dumped second-pass
records (texels, camera crops), the scene's images and the candidates of
layers 1 and 2 (agreement with the candidates, obliquity, depth, alpha and
image-border weights, no depth test) and normalises the bands; 99 % of the
texels one record writes into layer 0 match within 1 and 99.9 % within 3,
and the median difference from the surface is at most 8.

Bad input never crashes or hangs: a bit-flipped PNG of one camera; a
truncated PNG, a camera file with a non-number and a mesh face past its
vertices exit non-zero.
"""

import math
import os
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
F = np.float32
W, H, FOCAL, DISTANCE, K1 = 160, 120, 130.0, 2.6, -0.25


def check(condition, message):
    if not condition:
        failures.append(message)


def run(args, timeout=600):
    return subprocess.run([PROBE] + args, capture_output=True, text=True, timeout=timeout)


# --- images -----------------------------------------------------------------

def write_png(path, rgba):
    height, width, _ = rgba.shape
    raw = b"".join(b"\x00" + rgba[y].astype(np.uint8).tobytes() for y in range(height))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def read_png(path):
    """An 8-bit RGBA or RGB PNG without interlacing as an H x W x 4 array."""
    data = open(path, "rb").read()
    pos, idat, width, height, kind = 8, b"", 0, 0, 6
    while pos < len(data):
        length = struct.unpack(">I", data[pos:pos + 4])[0]
        name = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if name == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            if depth != 8 or kind not in (2, 6) or body[12] != 0:
                raise ValueError("unsupported PNG")
        elif name == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if kind == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    out = np.zeros((height, stride), dtype=np.int32)
    prev = np.zeros(stride, dtype=np.int32)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=y * (stride + 1) + 1).astype(np.int32)
        cur = np.zeros(stride, dtype=np.int32)
        if f == 0:
            cur = line.copy()
        elif f == 2:
            cur = (line + prev) & 255
        else:
            for i in range(stride):
                a = cur[i - channels] if i >= channels else 0
                b = prev[i]
                c = prev[i - channels] if i >= channels else 0
                if f == 1:
                    p = a
                elif f == 3:
                    p = (a + b) // 2
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[i] = (line[i] + p) & 255
        out[y] = cur
        prev = cur
    img = out.reshape(height, width, channels)
    if channels == 3:
        img = np.concatenate([img, np.full((height, width, 1), 255, dtype=np.int32)], axis=2)
    return img


# --- scene ------------------------------------------------------------------

def surface_colour(p):
    """RGB at unit-sphere points p (N x 3)."""
    return np.stack([128.0 + 100.0 * np.sin(3.0 * p[:, k] + (k + 1)) for k in range(3)], axis=1)


def normalised(v):
    v = np.asarray(v, dtype=np.float64)
    return v / np.linalg.norm(v)


def look_at(centre, target=(0.0, 0.0, 0.0)):
    z = normalised(np.asarray(target) - centre)
    up = np.array([0.0, 0.0, 1.0]) if abs(z[2]) < 0.9 else np.array([0.0, 1.0, 0.0])
    x = normalised(np.cross(z, up))
    y = np.cross(z, x)
    return np.stack([x, y, z], axis=1)  # columns: the camera's axes


def scene_cameras():
    dirs = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
    dirs += [(sx, sy, sz) for sx in (1, -1) for sy in (1, -1) for sz in (1, -1)]
    cams = []
    for d in dirs:
        centre = normalised(d) * DISTANCE
        cams.append({"centre": centre, "rfile": look_at(centre)})
    return cams


def sphere_hits(origin, rays):
    """Distance along unit rays to the unit sphere, NaN for a miss."""
    b = rays @ origin
    c = origin @ origin - 1.0
    disc = b * b - c
    s = -b - np.sqrt(np.maximum(disc, 0.0))
    return np.where(disc > 0, s, np.nan)


def render_camera(cam, k1):
    i, j = np.meshgrid(np.arange(W) + 0.5, np.arange(H) + 0.5)
    xd, yd = (i - W / 2) / FOCAL, (j - H / 2) / FOCAL
    s = 1.0 + k1 * (xd * xd + yd * yd)
    ray_cam = np.stack([xd / s, yd / s, np.ones_like(xd)], axis=-1).reshape(-1, 3)
    rays = ray_cam @ cam["rfile"].T
    rays /= np.linalg.norm(rays, axis=1)[:, None]
    t = sphere_hits(cam["centre"], rays)
    hit = ~np.isnan(t)
    rgba = np.zeros((H * W, 4))
    p = cam["centre"] + rays[hit] * t[hit][:, None]
    rgba[hit, :3] = surface_colour(p)
    rgba[hit, 3] = 255
    rgba[~hit] = [20, 20, 20, 255]
    return np.clip(np.floor(rgba), 0, 255).reshape(H, W, 4).astype(np.uint8)


def write_scene(folder):
    os.makedirs(folder, exist_ok=True)
    cams = scene_cameras()
    for n, cam in enumerate(cams):
        name = os.path.join(folder, "cam%02d.png" % n)
        write_png(name, render_camera(cam, K1))
        k = [FOCAL, 0, W / 2, 0, FOCAL, H / 2, 0, 0, 1]
        numbers = k + [0, 0, 0] + list(cam["rfile"].reshape(-1)) + list(cam["centre"]) + [W, H]
        with open(name + ".camera", "w") as out:
            out.write(" ".join(repr(float(v)) if i < 24 else str(int(v)) for i, v in enumerate(numbers)) + "\n")
    return cams


def icosphere(levels):
    t = (1.0 + 5 ** 0.5) / 2
    verts = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t), (0, -1, -t), (0, 1, -t),
             (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    verts = [list(normalised(v)) for v in verts]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
             (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5), (2, 4, 11),
             (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(levels):
        cache = {}

        def middle(a, b):
            key = (min(a, b), max(a, b))
            if key not in cache:
                cache[key] = len(verts)
                verts.append(list(normalised(np.add(verts[a], verts[b]) / 2)))
            return cache[key]

        new = []
        for a, b, c in faces:
            ab, bc, ca = middle(a, b), middle(b, c), middle(c, a)
            new += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = new
    return np.array(verts), np.array(faces)


def write_obj(path, verts, faces):
    with open(path, "w") as f:
        for v in verts:
            f.write("v %r %r %r\n" % tuple(float(x) for x in v))
        for a, b, c in faces:
            f.write("f %d %d %d\n" % (a + 1, b + 1, c + 1))


# --- the probe's dumps ------------------------------------------------------

def read_record(path):
    origin, texels, cams = None, [], []
    for line in open(path):
        w = line.split()
        if not w:
            continue
        if w[0] == "origin":
            origin = np.array([float(x) for x in w[1:4]], dtype=np.float64)
        elif w[0] == "t":
            texels.append((float(w[1]), float(w[2]), float(w[3]), int(w[4], 16), int(w[5]), int(w[6]), int(w[7])))
        elif w[0] == "cam":
            cams.append((int(w[1]), [int(x) for x in w[3:7]], [int(x) for x in w[8:12]]))
    return origin, texels, cams


def read_cameras(path):
    cams = []
    for line in open(path):
        w = line.split()
        if len(w) != 37 or w[0] != "camera":
            continue
        v = [float(x) for x in w[2:]]
        cams.append({"K": np.array(v[0:9]).reshape(3, 3), "R": np.array(v[9:18]).reshape(3, 3),
                     "t": np.array(v[18:21]), "intr": v[21:32], "W": int(v[32]), "H": int(v[33]),
                     "weight": F(v[34])})
    return cams


def read_depth(path, width, height):
    raw = np.fromfile(path, dtype=np.uint8)
    if raw.size != width * height * 8:
        return None, None
    cells = raw.reshape(height, width, 8)
    depth = cells[:, :, :4].copy().view(np.float32).reshape(height, width)
    return depth, cells[:, :, 4:7].astype(np.int64)


def project_division_centre(intr, X):
    """The division lens in double (homogeneous form), narrowed to float."""
    f, cx, cy, k1 = intr[0], intr[1], intr[2], intr[5]
    x, y, z = X[:, 0], X[:, 1], X[:, 2]
    d = z * z - 4.0 * k1 * (x * x + y * y)
    w = np.where(d > 0.0, z + np.sign(z) * np.sqrt(np.maximum(d, 0.0)), z)
    iw = np.where(w != 0.0, 1.0 / np.where(w != 0.0, w, 1.0), 1.0)
    return (f * (2.0 * x) * iw + cx).astype(F), (f * (2.0 * y) * iw + cy).astype(F)


def halve(img):
    h, w = img.shape[0] // 2, img.shape[1] // 2
    a = img[:2 * h, :2 * w].astype(np.int64)
    return ((a[0::2, 0::2] + a[0::2, 1::2] + a[1::2, 0::2] + a[1::2, 1::2]) // 4).astype(np.int64)


def sample_by_cell(img, x, y):
    h, w = img.shape[0], img.shape[1]
    tx, ty = np.trunc(x), np.trunc(y)
    i = np.clip(tx, 0, max(w - 2, 0)).astype(np.int64)
    j = np.clip(ty, 0, max(h - 2, 0)).astype(np.int64)
    i1 = np.where(i + 1 < w, i + 1, i)
    j1 = np.where(j + 1 < h, j + 1, j)
    fx, fy = (x - tx).astype(F)[:, None], (y - ty).astype(F)[:, None]
    a, b, c, d = (img[j, i].astype(F), img[j, i1].astype(F), img[j1, i].astype(F), img[j1, i1].astype(F))
    one = F(1)
    return (one - fx) * ((one - fy) * a + fy * c) + fx * ((one - fy) * b + fy * d)


def sample_depth(depth, x, y):
    h, w = depth.shape
    def low(c, side):
        hi = side - 2 if side >= 2 else 0
        f = np.floor(c)
        return np.where(f >= hi, hi, np.where(f > 0, f, 0)).astype(np.int64)
    ix, iy = low(x, w), low(y, h)
    ix1 = np.where(ix + 1 < w, ix + 1, ix)
    iy1 = np.where(iy + 1 < h, iy + 1, iy)
    fx, fy = (x - ix.astype(F)).astype(F), (y - iy.astype(F)).astype(F)
    one = F(1)
    c00, d01, d10, d11 = depth[iy, ix], depth[iy, ix1], depth[iy1, ix], depth[iy1, ix1]
    return ((one - fy) * c00 + fy * d10) * (one - fx) + ((one - fy) * d01 + fy * d11) * fx, iy, ix


def accumulate_camera(bands, pts, normal, origin, cam, image, cw, depth, quality, dw, e):
    """One camera into the three band accumulators (float32), as the routine does."""
    K, R, t = cam["K"], cam["R"], cam["t"]
    P = pts.astype(np.float64) + origin
    X = np.stack([R[i, 0] * P[:, 0] + R[i, 1] * P[:, 1] + R[i, 2] * P[:, 2] + t[i] for i in range(3)], axis=1)
    h = np.stack([K[i, 0] * X[:, 0] + K[i, 1] * X[:, 1] + K[i, 2] * X[:, 2] for i in range(3)], axis=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        u = (h[:, 0] / h[:, 2]).astype(F)
        v = (h[:, 1] / h[:, 2]).astype(F)
    zc = h[:, 2].astype(F)
    zf = (h[:, 2] / K[0, 0]).astype(F)
    px, py = project_division_centre(cam["intr"], X)
    cx, cy = px + F(0.5), py + F(0.5)
    inv = F(1) / F(e)
    gx, gy = (u + F(0.5)) * inv, (v + F(0.5)) * inv
    with np.errstate(invalid="ignore"):
        ix, iy, jx, jy = np.trunc(cx), np.trunc(cy), np.trunc(gx), np.trunc(gy)
        ok = (zc > 0) & (jx > dw[0]) & (jx < dw[2]) & (jy > dw[1]) & (jy < dw[3])
        ok &= (ix > cw[0]) & (ix < cw[2]) & (iy > cw[1]) & (iy < cw[3])
    sel = np.nonzero(ok)[0]
    if sel.size == 0:
        return 0
    window = depth[dw[1]:dw[3] + 1, dw[0]:dw[2] + 1]
    ds, qy, qx = sample_depth(window, gx[sel] - F(dw[0]), gy[sel] - F(dw[1]))
    q = quality[dw[1]:dw[3] + 1, dw[0]:dw[2] + 1][qy, qx]
    with np.errstate(invalid="ignore"):
        keep = F(10) * zf[sel] > np.abs(ds - zc[sel])
    sel, q = sel[keep], q[keep]
    if sel.size == 0:
        return 0
    level0 = image[cw[1]:cw[3] + 1, cw[0]:cw[2] + 1]
    level1 = halve(level0)
    level2 = halve(level1)
    o1x, o1y = F(cw[0]) * F(0.5), F(cw[1]) * F(0.5)
    o2x, o2y = o1x * F(0.5), o1y * F(0.5)
    M = level0[iy[sel].astype(np.int64) - cw[1], ix[sel].astype(np.int64) - cw[0]].astype(F)
    Hs = sample_by_cell(level1, F(0.5) * cx[sel] - o1x, F(0.5) * cy[sel] - o1y)
    Qs = sample_by_cell(level2, F(0.25) * cx[sel] - o2x, F(0.25) * cy[sel] - o2y)
    unit = F(1) / F(255)
    aM, aH, aQ = M[:, 3] * unit, Hs[:, 3] * unit, Qs[:, 3] * unit
    nb = normal[sel]
    n = np.stack([((nb >> s) & 255).astype(F) * F(0.0078431377) - F(1) for s in (16, 8, 0)], axis=1)
    centre = np.array([-(R[0, j] * t[0] + R[1, j] * t[1] + R[2, j] * t[2]) for j in range(3)]).astype(F)
    originF = origin.astype(F)
    d = np.stack([centre[k] - (pts[sel, k] + originF[k]) for k in range(3)], axis=1)
    len2 = d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1] + d[:, 2] * d[:, 2]
    length = np.sqrt(len2)
    d = np.where(len2[:, None] != 0, d / np.where(length != 0, length, F(1))[:, None], d)
    cos = n[:, 0] * d[:, 0] + n[:, 1] * d[:, 1] + n[:, 2] * d[:, 2]
    cos = np.where(cos < 0, F(0), cos)
    detail = np.abs((M[:, 0] + M[:, 1] + M[:, 2]) / F(3) - (Hs[:, 0] + Hs[:, 1] + Hs[:, 2]) / F(3)) * unit
    f = F(K[0, 0])
    z = zc[sel]
    g0 = np.power(cos, F(3)) / z * f
    g1 = np.power(cos, F(2)) / z * (F(0.5) * f)
    g2 = cos / z * (F(0.25) * f)
    sx = cx[sel] / F(cam["W"]) - F(0.5)
    sy = cy[sel] / F(cam["H"]) - F(0.5)
    ax, ay = F(2) * np.abs(sx), F(2) * np.abs(sy)
    r = np.minimum(np.sqrt(ax * ax + ay * ay), F(1))
    omega = (F(1) - np.exp(-((F(1) - r) / F(0.8)) / F(0.32000002))) / (F(1) - np.exp(F(-3.9062498)))
    omega = np.where(omega < F(0.001), F(0.001), omega)
    q0, q1, q2 = q[:, 0], q[:, 1], q[:, 2]
    a0 = F(1) - F(0.9999) / (np.exp((F(64) - q0.astype(F)) * F(0.0078125) * F(10)) + F(1))
    a1 = F(1) - F(0.9999) / (np.exp((F(96) - q0.astype(F)) * F(0.0078125) * F(10)) + F(1))
    beta = F(0.999) / (np.exp((F(5) - q1.astype(F)) / F(10) * F(15)) + F(1)) + F(0.001)
    kappa = q2.astype(F) * unit
    dprime = np.where((q1 > 10) & (q0 < 32), detail + F(0.01), F(0.01))
    cw_ = cam["weight"]
    w0 = beta * g0 * a0 * aM * cw_ * dprime * kappa
    mu = np.where(beta > omega, omega, beta)
    w1 = mu * g1 * a0 * aH * cw_
    w2 = mu * g2 * a1 * aQ * cw_
    b0 = M[:, :3] - Hs[:, :3]
    b1 = Hs[:, :3] - Qs[:, :3]
    for band, w, vals in ((0, w0, b0), (1, w1, b1), (2, w2, Qs[:, :3])):
        acc = bands[band]
        acc[sel, :3] += w[:, None] * vals
        acc[sel, 3] += w
    return sel.size


SUPPORT = np.array([0, 1e-6, 1e-5, 0.001, 0.1, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0], dtype=F)


def ycc(b, g, r):
    return (F(0.299) * r + F(0.587) * g + F(0.114) * b,
            F(128) - F(0.169) * r - F(0.331) * g + F(0.5) * b,
            F(128) + F(0.5) * r - F(0.419) * g - F(0.081) * b)


def agreement(sample, cands):
    """The second pass's agreement of samples (n x 4, B G R A) with their
    candidate entries (n x L x 4 bytes B G R support): the reference's
    YCbCr truncated to bytes, the candidates' not; a reference of support
    0 counts alone."""
    ref = [np.mod(np.trunc(c), F(256)).astype(F) for c in ycc(sample[:, 0], sample[:, 1], sample[:, 2])]

    def g(e):
        y, cb, cr = ycc(e[:, 0].astype(F), e[:, 1].astype(F), e[:, 2].astype(F))
        d2 = (ref[0] - y) ** 2 + (ref[1] - cb) ** 2 + (ref[2] - cr) ** 2
        return F(1) - F(1) / (F(1) + np.exp((F(612.5) - d2) / F(1225)))

    w = g(cands[:, 0])
    s0 = cands[:, 0, 3].astype(F)
    for k in range(1, cands.shape[1]):
        sk = cands[:, k, 3]
        with np.errstate(all="ignore"):
            ratio = sk.astype(F) / s0
            term = ratio * ratio * SUPPORT[np.minimum(sk, 10)] * g(cands[:, k])
        w = np.where(s0 > 0, w + term, w).astype(F)
    return w


def accumulate_second(bands, pts, normal, origin, cam, image, cw, cands):
    """One camera's crop into the band accumulators as the second pass's
    per-camera routine does (no depth test; agreement and border weights)."""
    K, R, t = cam["K"], cam["R"], cam["t"]
    P = pts.astype(np.float64) + origin
    X = np.stack([R[i, 0] * P[:, 0] + R[i, 1] * P[:, 1] + R[i, 2] * P[:, 2] + t[i] for i in range(3)], axis=1)
    d = K[2, 0] * X[:, 0] + K[2, 1] * X[:, 1] + K[2, 2] * X[:, 2]
    u, v = project_division_centre(cam["intr"], X)
    x, y = u + F(0.5), v + F(0.5)
    crop = image[cw[1]:cw[3] + 1, cw[0]:cw[2] + 1]
    level1 = halve(crop)
    level2 = halve(level1)
    o1x, o1y = F(cw[0]) * F(0.5), F(cw[1]) * F(0.5)
    o2x, o2y = o1x * F(0.5), o1y * F(0.5)
    x2, y2 = F(0.25) * x - o2x, F(0.25) * y - o2y
    with np.errstate(invalid="ignore"):
        i2, j2 = np.trunc(x2), np.trunc(y2)
        ok = (d > 0) & (i2 >= 1) & (i2 < level2.shape[1] - 1) & (j2 >= 1) & (j2 < level2.shape[0] - 1)
    sel = np.nonzero(ok)[0]
    if sel.size == 0:
        return 0
    xs, ys = x[sel], y[sel]
    full = crop[np.trunc(ys).astype(np.int64) - cw[1], np.trunc(xs).astype(np.int64) - cw[0]].astype(F)
    half = sample_by_cell(level1, F(0.5) * xs - o1x, F(0.5) * ys - o1y)
    quarter = sample_by_cell(level2, x2[sel], y2[sel])
    A = agreement(full, cands[sel])
    nb = normal[sel]
    n = np.stack([((nb >> s) & 255).astype(F) * F(0.0078431377) - F(1) for s in (16, 8, 0)], axis=1)
    centre = np.array([-(R[0, j] * t[0] + R[1, j] * t[1] + R[2, j] * t[2]) for j in range(3)]).astype(F)
    originF = origin.astype(F)
    dv = np.stack([centre[k] - (pts[sel, k] + originF[k]) for k in range(3)], axis=1)
    length = np.sqrt(dv[:, 0] * dv[:, 0] + dv[:, 1] * dv[:, 1] + dv[:, 2] * dv[:, 2])
    dv = np.where(length[:, None] != 0, dv / np.where(length != 0, length, F(1))[:, None], dv)
    cos = n[:, 0] * dv[:, 0] + n[:, 1] * dv[:, 1] + n[:, 2] * dv[:, 2]
    cos = np.where(cos < 0, F(0), cos)
    A = np.where(cos > 0, A, F(0))
    u2 = F(2) * np.abs(xs / F(cam["W"]) - F(0.5))
    v2 = F(2) * np.abs(ys / F(cam["H"]) - F(0.5))
    r = np.minimum(F(1), np.sqrt(u2 * u2 + v2 * v2))
    b = (F(1) - np.exp(-(F(1) - r) / F(0.8) / F(0.32))) / (F(1) - np.exp(F(-3.9062498)))
    b = np.maximum(F(0.001), b)
    df = d[sel].astype(F)
    f, wc, unit = F(K[0, 0]), cam["weight"], F(1) / F(255)
    w0 = A * np.power(cos, F(3)) / df * f * (full[:, 3] * unit) * wc
    w1 = b * np.power(cos, F(2)) / df * (f * F(0.5)) * A * (half[:, 3] * unit) * wc
    w2 = b * cos / df * (f * F(0.25)) * A * (quarter[:, 3] * unit) * wc
    for band, w, vals in ((0, w0, full[:, :3] - half[:, :3]), (1, w1, half[:, :3] - quarter[:, :3]),
                          (2, w2, quarter[:, :3])):
        acc = bands[band]
        acc[sel, :3] += w[:, None] * vals
        acc[sel, 3] += w
    return sel.size


def normalise(bands):
    a, b, c = bands
    covered = a[:, 3] > F(1e-38)
    with np.errstate(divide="ignore", invalid="ignore"):
        s = (b[:, :3] / b[:, 3:4] + a[:, :3] / a[:, 3:4]) + c[:, :3] / c[:, 3:4]
    s = np.clip(s, F(0), F(254))
    out = np.zeros((a.shape[0], 4), dtype=np.int64)
    out[covered, :3] = np.trunc(s[covered]).astype(np.int64)
    out[covered, 3] = 255
    return out


def page_grid(pages):
    columns = 1
    while columns * columns < pages:
        columns += 1
    return columns


def bgra(rgba):
    return rgba[:, :, [2, 1, 0, 3]]


def read_pages(out, layer, side):
    pages = []
    while os.path.exists(os.path.join(out, "page_%d_%d.png" % (layer, len(pages)))):
        img = bgra(read_png(os.path.join(out, "page_%d_%d.png" % (layer, len(pages)))))
        check(img.shape[:2] == (side, side), "page %d of layer %d is %s" % (len(pages), layer, img.shape))
        pages.append(img)
    return pages


def parse_run(stdout):
    result, blocks, stats = None, None, None
    for line in stdout.splitlines():
        w = line.split()
        if w and w[0] == "result":
            result = int(w[1], 16)
        elif w and w[0] == "blocks":
            blocks = int(w[1])
        elif w and w[0] == "statistics":
            stats = [int(x) for x in w[1:]]
    return result, blocks, stats


def record_files(dump, prefix="rec_"):
    return sorted(n for n in os.listdir(dump) if n.startswith(prefix) and n.endswith(".txt"))


def exact_case(scene, images, mesh):
    out = os.path.join(WORK, "exact")
    dump = os.path.join(out, "dump")
    shutil.rmtree(out, ignore_errors=True)
    side = 256
    r = run(["texture", scene, mesh, out, "--side", str(side), "--texel", "0.02", "--parts", "2", "--serial",
             "--division", str(K1), "--dump", dump])
    check(r.returncode == 0, "exact: texture failed: %s %s" % (r.stdout[-400:], r.stderr[-400:]))
    if r.returncode != 0:
        return
    result, blocks, stats = parse_run(r.stdout)
    check(result == 0 and blocks is not None and stats is not None and len(stats) == 8,
          "exact: output lines %r" % r.stdout[-300:])
    cams = read_cameras(os.path.join(dump, "cameras.txt"))
    check(len(cams) == 14, "exact: %d cameras dumped" % len(cams))
    for c in cams:
        check(abs(c["K"][0, 0] - FOCAL) < 1e-9 and abs(c["intr"][5] - K1) < 1e-12, "exact: camera K or k1 changed")
    depth = [read_depth(os.path.join(dump, "depth_%d.bin" % i), c["W"] // 2, c["H"] // 2) for i, c in enumerate(cams)]
    pages = read_pages(out, 0, side)
    check(len(pages) > 0, "exact: no pages written")
    if not pages or len(cams) != 14 or any(d[0] is None for d in depth):
        return
    columns = page_grid(len(pages))
    expected = {}
    writes = {}
    samples = 0
    files = record_files(dump)
    check(len(files) == blocks, "exact: %d record dumps for %d blocks" % (len(files), blocks))
    for name in files:
        origin, texels, cam_lines = read_record(os.path.join(dump, name))
        if not texels:
            continue
        arr = np.array([t[:3] for t in texels], dtype=F)
        normal = np.array([t[3] for t in texels], dtype=np.int64)
        place = np.array([t[4:6] for t in texels], dtype=np.int64)
        mask = np.array([t[6] == 1 for t in texels])
        idx = np.nonzero(mask)[0]
        bands = [np.zeros((idx.size, 4), dtype=F) for _ in range(3)]
        for b in bands:
            b[:, 3] = F(1e-38)
        for c, cw, dw in cam_lines:
            samples += accumulate_camera(bands, arr[idx], normal[idx], origin, cams[c], images[c], cw, depth[c][0],
                                         depth[c][1], dw, 2)
        colours = normalise(bands)
        for k, i in enumerate(idx):
            key = (int(place[i][0]), int(place[i][1]))
            writes[key] = writes.get(key, 0) + 1
            expected[key] = colours[k]
    check(stats is None or stats[6] == samples, "exact: statistic 6 is %s, the check counts %d samples" %
          (stats[6] if stats else None, samples))
    diffs = []
    for key, count in writes.items():
        if count != 1:
            continue
        x, y = key
        page = (y // side) * columns + x // side
        if page >= len(pages):
            continue
        got = pages[page][y % side, x % side].astype(np.int64)
        diffs.append(int(np.max(np.abs(got - expected[key]))))
    diffs = np.array(diffs)
    check(diffs.size > 5000, "exact: only %d texels written by one record" % diffs.size)
    if diffs.size:
        within1, within3 = np.mean(diffs <= 1), np.mean(diffs <= 3)
        check(within1 >= 0.99, "exact: %.4f of the texels match within 1" % within1)
        check(within3 >= 0.999, "exact: %.4f of the texels match within 3" % within3)
        print("exact: %d texels, %.4f within 1, %.4f within 3, largest %d" % (diffs.size, within1, within3,
                                                                             diffs.max()))
    unwritten = 0
    for p, img in enumerate(pages):
        ys, xs = np.nonzero(np.any(img != 0, axis=2))
        for y, x in zip(ys.tolist(), xs.tolist()):
            key = ((p % columns) * side + x, (p // columns) * side + y)
            if key not in writes:
                unwritten += 1
    check(unwritten == 0, "exact: %d texels no record writes are not 0" % unwritten)


# --- a drawn depth grid cell by hand ---------------------------------------

def depth_cell_case(verts, faces):
    """Cells of the exact case's dumped depth grids against the mesh by hand:
    the grid is drawn through K / e, so cell (i, j) holds the depth of the
    surface seen through grid point (i + 0.5, j + 0.5)."""
    dump = os.path.join(WORK, "exact", "dump")
    cams = read_cameras(os.path.join(dump, "cameras.txt"))
    if len(cams) != 14:
        return
    tri = verts[faces]
    a, ab, ac = tri[:, 0], tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0]

    def surface_depth(cam, e, gx, gy):
        """The camera depth of the nearest mesh point on the ray through grid point (gx, gy)."""
        ray_cam = np.linalg.solve(cam["K"] / np.array([[e], [e], [1.0]]), [gx, gy, 1.0])
        R, t = cam["R"], cam["t"]
        origin, ray = -R.T @ t, R.T @ ray_cam
        # Moeller-Trumbore over every triangle at once; the hit's camera z
        # is its ray parameter, the ray's camera z being 1.
        p = np.cross(ray, ac)
        det = np.einsum("ij,ij->i", ab, p)
        with np.errstate(divide="ignore", invalid="ignore"):
            s = origin - a
            u = np.einsum("ij,ij->i", s, p) / det
            q = np.cross(s, ab)
            v = (q @ ray) / det
            d = np.einsum("ij,ij->i", ac, q) / det
        hit = (np.abs(det) > 1e-12) & (u >= 0) & (v >= 0) & (u + v <= 1) & (d > 0)
        return float(d[hit].min()) if hit.any() else None

    e, checked = 2, 0
    for c, (i, j) in ((0, (58, 30)), (4, (40, 14)), (9, (20, 44))):
        cam = cams[c]
        depth, _ = read_depth(os.path.join(dump, "depth_%d.bin" % c), cam["W"] // e, cam["H"] // e)
        if depth is None:
            check(False, "depth cell: camera %d's grid is missing" % c)
            continue
        centre, corner = surface_depth(cam, e, i + 0.5, j + 0.5), surface_depth(cam, e, i, j)
        got = float(depth[j, i])
        check(centre is not None and corner is not None, "depth cell: (%d, %d) of camera %d sees no mesh" %
              (i, j, c))
        if centre is None or corner is None:
            continue
        # The cell is chosen where half a cell moves the depth far more than
        # the rasteriser's float rounding.
        check(abs(centre - corner) > 20e-5 * centre, "depth cell: (%d, %d) of camera %d is too flat to tell" %
              (i, j, c))
        match = abs(got - centre) <= 1e-5 * centre
        check(match, "depth cell: (%d, %d) of camera %d holds %.7f, the surface through its centre is at %.7f "
              "(through its corner %.7f)" % (i, j, c, got, centre, corner))
        checked += match
    print("depth cell: %d of 3 cells hold the surface through their centres" % checked)


# --- known texture ----------------------------------------------------------

def read_part(base):
    uv = np.fromfile(base + ".uv", dtype=np.float32).reshape(-1, 2)
    trec = np.fromfile(base + ".trec", dtype=np.uint32).reshape(-1, 4)
    verts, faces = [], []
    for line in open(base + ".obj"):
        w = line.split()
        if w and w[0] == "v":
            verts.append([float(x) for x in w[1:4]])
        elif w and w[0] == "f":
            faces.append([int(x.split("/")[0]) - 1 for x in w[1:4]])
    return uv, trec, np.array(verts, dtype=np.float64), np.array(faces, dtype=np.int64)


def view_rays(centre):
    rfile = look_at(centre)
    i, j = np.meshgrid(np.arange(W) + 0.5, np.arange(H) + 0.5)
    ray_cam = np.stack([(i - W / 2) / FOCAL, (j - H / 2) / FOCAL, np.ones_like(i)], axis=-1).reshape(-1, 3)
    rays = ray_cam @ rfile.T
    return rays / np.linalg.norm(rays, axis=1)[:, None]


def render_textured(centre, parts, pages, side):
    """The mesh with its pages, nearest texel, at each pixel centre's ray."""
    rays = view_rays(centre)
    rfile = look_at(centre)
    best = np.full(rays.shape[0], np.inf)
    colour = np.zeros((rays.shape[0], 3))
    for uv, trec, verts, faces in parts:
        for t, f in enumerate(faces):
            a, b, c = verts[f[0]], verts[f[1]], verts[f[2]]
            # Pixels under the triangle's projected bounding box.
            cam = (np.array([a, b, c]) - centre) @ rfile
            if np.any(cam[:, 2] <= 1e-6):
                continue
            px = cam[:, 0] / cam[:, 2] * FOCAL + W / 2
            py = cam[:, 1] / cam[:, 2] * FOCAL + H / 2
            x0, x1 = max(int(np.floor(px.min() - 1)), 0), min(int(np.ceil(px.max() + 1)), W - 1)
            y0, y1 = max(int(np.floor(py.min() - 1)), 0), min(int(np.ceil(py.max() + 1)), H - 1)
            if x0 > x1 or y0 > y1:
                continue
            gx, gy = np.meshgrid(np.arange(x0, x1 + 1), np.arange(y0, y1 + 1))
            idx = (gy * W + gx).reshape(-1)
            d = rays[idx]
            e1, e2 = b - a, c - a
            p = np.cross(d, e2)
            det = p @ e1
            okd = np.abs(det) > 1e-12
            inv = np.where(okd, 1.0 / np.where(okd, det, 1.0), 0.0)
            s = centre - a
            u = (p @ s) * inv
            q = np.cross(s, e1)
            v = (d @ q) * inv
            dist = (q @ e2) * inv
            hit = okd & (u >= 0) & (v >= 0) & (u + v <= 1) & (dist > 0) & (dist < best[idx])
            if not np.any(hit):
                continue
            hi = idx[hit]
            best[hi] = dist[hit]
            rec = trec[t]
            page = int(rec[0])
            uvs = uv[rec[1:4]].astype(np.float64)
            w0 = 1 - u[hit] - v[hit]
            tu = w0 * uvs[0, 0] + u[hit] * uvs[1, 0] + v[hit] * uvs[2, 0]
            tv = w0 * uvs[0, 1] + u[hit] * uvs[1, 1] + v[hit] * uvs[2, 1]
            tx = np.clip(np.floor(np.minimum(tu, 0.99999) * side), 0, side - 1).astype(np.int64)
            ty = np.clip(np.floor(np.minimum(1.0 - tv, 0.99999) * side), 0, side - 1).astype(np.int64)
            if page < len(pages):
                colour[hi] = pages[page][ty, tx][:, [2, 1, 0]]
    return colour.reshape(H, W, 3), np.isfinite(best).reshape(H, W)


def render_analytic(centre):
    rays = view_rays(centre)
    t = sphere_hits(centre, rays)
    hit = ~np.isnan(t)
    colour = np.zeros((rays.shape[0], 3))
    colour[hit] = np.floor(surface_colour(centre + rays[hit] * t[hit][:, None]))
    return colour.reshape(H, W, 3), hit.reshape(H, W)


def eroded(mask, steps):
    m = mask.copy()
    for _ in range(steps):
        n = m.copy()
        n[1:, :] &= m[:-1, :]
        n[:-1, :] &= m[1:, :]
        n[:, 1:] &= m[:, :-1]
        n[:, :-1] &= m[:, 1:]
        m = n
    return m


NEW_VIEWS = [normalised((0.35, -0.8, 0.45)) * DISTANCE, normalised((-0.6, 0.5, -0.62)) * DISTANCE]


def known_case(scene, mesh, levels, median_limit, p95_limit, style=2):
    label = "known (levels %d)" % levels if style == 2 else "known (two passes)"
    out = os.path.join(WORK, "known_%d" % levels if style == 2 else "known_two_pass")
    shutil.rmtree(out, ignore_errors=True)
    side = 512
    dump = os.path.join(out, "dump")
    args = ["texture", scene, mesh, out, "--side", str(side), "--texel", "0.01", "--parts", "2", "--serial",
            "--division", str(K1), "--fill", "--dump", dump]
    if levels != 1:
        args += ["--levels", str(levels)]
    if style != 2:
        args += ["--style", str(style)]
    r = run(args)
    check(r.returncode == 0, "%s: texture failed: %s %s" % (label, r.stdout[-400:], r.stderr[-400:]))
    if r.returncode != 0:
        return
    pages = []
    while os.path.exists(os.path.join(out, "final_%d.png" % len(pages))):
        pages.append(read_png(os.path.join(out, "final_%d.png" % len(pages)))[:, :, [2, 1, 0, 3]])
    check(len(pages) > 0, "%s: no final pages" % label)
    parts = []
    while os.path.exists(os.path.join(out, "part_%d.obj" % len(parts))):
        parts.append(read_part(os.path.join(out, "part_%d" % len(parts))))
    if not pages or not parts:
        return
    diffs = []
    for centre in NEW_VIEWS:
        textured, mesh_hit = render_textured(centre, parts, pages, side)
        analytic, sphere_hit = render_analytic(centre)
        valid = eroded(sphere_hit, 2) & mesh_hit
        d = np.max(np.abs(textured - analytic), axis=2)[valid]
        diffs.append(d)
    d = np.concatenate(diffs)
    check(d.size > 5000, "%s: only %d pixels compared" % (label, d.size))
    median, p95 = float(np.median(d)), float(np.percentile(d, 95))
    print("%s: %d pixels, median %.1f, 95th percentile %.1f" % (label, d.size, median, p95))
    check(median <= median_limit, "%s: median difference %.1f above %d" % (label, median, median_limit))
    # Blocks keep their best cameras in score order, at least five of them
    # where they have that many.
    most = max((len(read_record(os.path.join(dump, n))[2]) for n in record_files(dump)), default=0)
    check(most > 5, "%s: no block holds more than %d cameras" % (label, most))
    if p95_limit is not None:
        check(p95 <= p95_limit, "%s: 95th percentile %.1f above %d" % (label, p95, p95_limit))


# --- two-pass first pass ----------------------------------------------------

def layered_case(scene, mesh):
    out = os.path.join(WORK, "layered")
    dump = os.path.join(out, "dump")
    shutil.rmtree(out, ignore_errors=True)
    side = 256
    r = run(["texture", scene, mesh, out, "--side", str(side), "--texel", "0.02", "--parts", "2", "--serial",
             "--division", str(K1), "--style", "1", "--first-pass", "--dump", dump])
    check(r.returncode == 0, "layered: texture failed: %s %s" % (r.stdout[-400:], r.stderr[-400:]))
    if r.returncode != 0:
        return
    layers = [read_pages(out, j, side) for j in range(3)]
    check(all(len(l) == len(layers[0]) and l for l in layers), "layered: pages of layers %s" %
          [len(l) for l in layers])
    if not layers[1]:
        return
    columns = page_grid(len(layers[1]))
    for img in layers[0]:
        check(not np.any(img), "layered: layer 0 was written")
    for j in (1, 2):
        for img in layers[j]:
            check(int(img[:, :, 3].max()) <= 14, "layered: a sample count of %d in layer %d" %
                  (int(img[:, :, 3].max()), j))
    diffs = []
    for name in record_files(dump):
        origin, texels, _ = read_record(os.path.join(dump, name))
        for x, y, z, _, ax, ay, m in texels:
            if m != 1:
                continue
            page = (ay // side) * columns + ax // side
            if page >= len(layers[1]):
                continue
            texel = layers[1][page][ay % side, ax % side]
            if texel[3] < 1:
                continue
            p = normalised(np.array([x, y, z]) + origin)
            truth = surface_colour(p[None, :])[0]
            got = texel[[2, 1, 0]].astype(np.float64)
            diffs.append(float(np.max(np.abs(got - truth))))
    check(len(diffs) > 5000, "layered: only %d texels with samples" % len(diffs))
    if diffs:
        median = float(np.median(diffs))
        print("layered: %d texels with samples, median difference %.1f" % (len(diffs), median))
        check(median <= 10, "layered: median difference %.1f above 10" % median)


# --- both passes of the two-pass mode ---------------------------------------

def two_pass_case(scene, images, mesh):
    out = os.path.join(WORK, "two_pass")
    dump = os.path.join(out, "dump")
    shutil.rmtree(out, ignore_errors=True)
    side = 256
    r = run(["texture", scene, mesh, out, "--side", str(side), "--texel", "0.02", "--parts", "2", "--serial",
             "--division", str(K1), "--style", "1", "--dump", dump])
    check(r.returncode == 0, "two passes: texture failed: %s %s" % (r.stdout[-400:], r.stderr[-400:]))
    if r.returncode != 0:
        return
    result, blocks, stats = parse_run(r.stdout)
    check(result == 0 and stats is not None and stats[4] > 0, "two passes: output lines %r" % r.stdout[-300:])
    layers = [read_pages(out, j, side) for j in range(3)]
    first = [read_pages(os.path.join(WORK, "layered"), j, side) for j in range(3)]
    check(all(len(l) == len(layers[0]) and l for l in layers), "two passes: pages of layers %s" %
          [len(l) for l in layers])
    cams = read_cameras(os.path.join(dump, "cameras.txt"))
    if not layers[0] or len(cams) != 14:
        return
    # The second pass writes layer 0 only: the candidate layers are the
    # first pass's.
    for j in (1, 2):
        same = len(first[j]) == len(layers[j]) and all(np.array_equal(a, b) for a, b in zip(first[j], layers[j]))
        check(same, "two passes: layer %d differs from the first pass's" % j)
    columns = page_grid(len(layers[0]))
    files = record_files(dump, "second_")
    check(len(files) == blocks, "two passes: %d second-pass dumps for %d blocks" % (len(files), blocks))
    expected, writes, truth_diffs = {}, {}, []
    for name in files:
        origin, texels, cam_lines = read_record(os.path.join(dump, name))
        if not texels:
            continue
        idx = np.array([i for i, t in enumerate(texels) if t[6] == 1], dtype=np.int64)
        if idx.size == 0:
            continue
        arr = np.array([texels[i][:3] for i in idx], dtype=F)
        normal = np.array([texels[i][3] for i in idx], dtype=np.int64)
        place = np.array([texels[i][4:6] for i in idx], dtype=np.int64)
        # Candidates from layers 1 and 2 at each texel's place.
        cands = np.ones((idx.size, 2, 4), dtype=np.int64) * np.array([1, 0, 0, 0])
        page = (place[:, 1] // side) * columns + place[:, 0] // side
        for j in (1, 2):
            for k in range(idx.size):
                if page[k] < len(layers[j]):
                    cands[k, j - 1] = layers[j][page[k]][place[k, 1] % side, place[k, 0] % side]
        bands = [np.zeros((idx.size, 4), dtype=F) for _ in range(3)]
        for band in bands:
            band[:, 3] = F(1e-38)
        for c, cw, _ in cam_lines:
            accumulate_second(bands, arr, normal, origin, cams[c], images[c], cw, cands)
        colours = normalise(bands)
        for k in range(idx.size):
            key = (int(place[k, 0]), int(place[k, 1]))
            writes[key] = writes.get(key, 0) + 1
            expected[key] = colours[k]
            if colours[k][3]:
                p = normalised(arr[k].astype(np.float64) + origin)
                truth = surface_colour(p[None, :])[0]
                truth_diffs.append(float(np.max(np.abs(colours[k][[2, 1, 0]] - truth))))
    diffs = []
    for key, count in writes.items():
        if count != 1:
            continue
        x, y = key
        page = (y // side) * columns + x // side
        if page >= len(layers[0]):
            continue
        got = layers[0][page][y % side, x % side].astype(np.int64)
        diffs.append(int(np.max(np.abs(got - expected[key]))))
    diffs = np.array(diffs)
    check(diffs.size > 5000, "two passes: only %d texels written by one record" % diffs.size)
    if diffs.size:
        within1, within3 = np.mean(diffs <= 1), np.mean(diffs <= 3)
        check(within1 >= 0.99, "two passes: %.4f of the texels match within 1" % within1)
        check(within3 >= 0.999, "two passes: %.4f of the texels match within 3" % within3)
        median = float(np.median(truth_diffs)) if truth_diffs else 255.0
        print("two passes: %d texels, %.4f within 1, %.4f within 3, largest %d; median difference from the "
              "surface %.1f" % (diffs.size, within1, within3, diffs.max(), median))
        check(median <= 8, "two passes: median difference from the surface %.1f above 8" % median)


# --- bad input --------------------------------------------------------------

def bad_input_case(scene, mesh):
    folder = os.path.join(WORK, "bad")
    shutil.rmtree(folder, ignore_errors=True)
    base = ["--side", "128", "--texel", "0.04", "--serial", "--division", str(K1)]

    def variant(name, change):
        copy = os.path.join(folder, name)
        shutil.copytree(scene, copy)
        change(copy)
        return copy

    def flip(copy):
        path = os.path.join(copy, "cam03.png")
        data = bytearray(open(path, "rb").read())
        data[len(data) // 2] ^= 0x10
        open(path, "wb").write(bytes(data))

    def truncate(copy):
        path = os.path.join(copy, "cam05.png")
        data = open(path, "rb").read()
        open(path, "wb").write(data[:len(data) // 3])

    def non_number(copy):
        path = os.path.join(copy, "cam07.png.camera")
        words = open(path).read().split()
        words[4] = "1.3e+x"
        open(path, "w").write(" ".join(words) + "\n")

    try:
        r = run(["texture", variant("flipped", flip), mesh, os.path.join(folder, "out_flipped")] + base, 120)
        check(r.returncode >= 0, "a bit-flipped PNG crashed the probe (%d)" % r.returncode)
        for name, change in (("truncated", truncate), ("non-number", non_number)):
            r = run(["texture", variant(name, change), mesh, os.path.join(folder, "out_" + name)] + base, 120)
            check(r.returncode > 0, "%s: exited %d" % (name, r.returncode))
        bad_mesh = os.path.join(folder, "bad.obj")
        text = open(mesh).read().rstrip("\n").split("\n")
        text[-1] = "f 1 2 99999"
        open(bad_mesh, "w").write("\n".join(text) + "\n")
        r = run(["texture", scene, bad_mesh, os.path.join(folder, "out_mesh")] + base, 120)
        check(r.returncode > 0, "a face past its vertices exited %d" % r.returncode)
    except subprocess.TimeoutExpired:
        check(False, "bad input made the probe hang")


if "texture" not in run(["help"]).stdout.split():
    print("vmprobe has no texture subcommand")
    sys.exit(77)
scene_folder = os.path.join(WORK, "scene")
shutil.rmtree(scene_folder, ignore_errors=True)
write_scene(scene_folder)
scene_images = [bgra(read_png(os.path.join(scene_folder, "cam%02d.png" % n))) for n in range(14)]
coarse = os.path.join(WORK, "sphere_1280.obj")
write_obj(coarse, *icosphere(3))
fine = os.path.join(WORK, "sphere_5120.obj")
write_obj(fine, *icosphere(4))
exact_case(scene_folder, scene_images, coarse)
depth_cell_case(*icosphere(3))
known_case(scene_folder, fine, 1, 4, 16)
known_case(scene_folder, fine, 2, 7, 16)
layered_case(scene_folder, coarse)
two_pass_case(scene_folder, scene_images, coarse)
known_case(scene_folder, fine, 1, 7, 20, style=1)
bad_input_case(scene_folder, coarse)
if failures:
    for m in failures[:40]:
        print("FAIL:", m)
    sys.exit(1)
print("ok")
