"""Outside check of the texture-record probes: `texel-clusters`.

Clusters: nine 160 x 120 cameras (f = 100) over a plane of 306 texel
points. Each image is painted in three stripes, each in one of three colours
at least 80 YCbCr units apart (chosen per camera) with noise of up to 12 a channel, and
carries an alpha-254 patch in some cameras; some points face away, and the
cameras are offset so that part of the plane lies outside some images. The
check samples every point in every camera itself (projection through the
camera file's K with pixel trunc(x' + 0.5), facing limit 0.2588, window,
alpha, YCbCr in float32 truncated to bytes), clusters the samples (nearest
reference below 1225, references moved a twentieth toward each joining
sample, 100 samples a point) and reduces them (two-best scan for K <= 2,
the median-of-three selection for K >= 3); counts must match exactly and
means within 1e-4, for K = 2 and K = 4. With --depth, two cameras' depth
images put an occluder in front of part of the plane: the probe must drop
exactly the samples this check's depth test rejects.

Records (`texture-records`): a terrain of 3,200 triangles in 3 parts
(side 256, texel 0.02, at most 400 triangles a block) under four cameras,
first within 1 GiB (one batch of parts 0, 1, 2), then within a limit that
forces more than one batch. Every texel whose centre lies inside a UV
triangle by more than 1e-3 texel is in-region in some record; every
in-region texel point lies in its record's box turned by the printed frame
(closed, 1e-4) and on its triangle at the texel centre (1e-4; a texel
whose centre lies past a box face shows the cut edge's nearest point
instead: on the face, within 1.5 texels, at most 5 % of them), with a
normal within 15 degrees of the triangle's (all but 1 %); the batches hold
parts 0, 1, 2 in order, each batch's memory is its distinct pages x S^2 x 4
plus its parts' memory, every part after a batch's first was admitted
because the cost with it (its pages added, the batch's memory and mean
memory in integers) was below the limit, and the next batch's first part
was refused because it was not.

Bad input never crashes or hangs: a truncated OBJ makes `texture-records`
exit non-zero; a truncated POINTS line, K = 11 and a truncated PNG make
`texel-clusters` exit non-zero.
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
F = np.float32
W, H, FOCAL = 160, 120, 100.0


def check(condition, message):
    if not condition:
        failures.append(message)


def run(args, timeout=300):
    return subprocess.run([PROBE] + args, capture_output=True, text=True, timeout=timeout)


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


def normalised(v):
    v = np.asarray(v, dtype=np.float64)
    return v / np.linalg.norm(v)


def make_camera(index):
    ox, oy = (index % 3 - 1) * 1.3, (index // 3 - 1) * 1.0
    centre = np.array([ox, oy, 2.2 + 0.1 * index])
    z = normalised(np.array([0.9 * ox, 0.9 * oy, 0.0]) - centre)
    x = normalised(np.cross(z, [0.0, 1.0, 0.0]))
    y = np.cross(z, x)
    k = [FOCAL, 0, W / 2, 0, FOCAL, H / 2, 0, 0, 1]
    rfile = np.stack([x, y, z], axis=1)  # columns: the camera's axes
    return {"k": k, "rfile": rfile, "centre": centre}


def write_camera_file(path, cam):
    numbers = list(cam["k"]) + [0, 0, 0] + list(cam["rfile"].reshape(-1)) + list(cam["centre"]) + [W, H]
    with open(path, "w") as out:
        out.write(" ".join(repr(float(v)) if i < 24 else str(int(v)) for i, v in enumerate(numbers)) + "\n")


def camera_record(cam):
    """R (world to camera), t and the centre exactly as the probe forms them."""
    rf = cam["rfile"].reshape(-1)
    r = [rf[3 * col + row] for row in range(3) for col in range(3)]
    c = cam["centre"]
    t = [-(r[3 * i] * c[0] + r[3 * i + 1] * c[1] + r[3 * i + 2] * c[2]) for i in range(3)]
    centre = [-(r[i] * t[0] + r[3 + i] * t[1] + r[6 + i] * t[2]) for i in range(3)]
    return r, t, centre


def pack_normal(n):
    packed = 0
    for c in n:
        b = min(255, max(0, round((c + 1.0) * 127.5)))
        packed = packed << 8 | b
    return packed


def ycc_of(pixel):
    rr, gg, bb = F(pixel[0]), F(pixel[1]), F(pixel[2])
    y = F(0.299) * rr + F(0.587) * gg + F(0.114) * bb
    cb = F(128) - F(0.169) * rr - F(0.331) * gg + F(0.5) * bb
    cr = F(0.5) * rr + F(128) - F(0.419) * gg - F(0.081) * bb
    return tuple(min(255, max(0, int(v))) if v > 0 else 0 for v in (y, cb, cr))


def bilinear(x, y, width, height, depths):
    def low(c, side):
        hi = side - 2 if side >= 2 else 0
        f = math.floor(c) if not math.isnan(c) else float("nan")
        if f >= hi:
            return hi
        if f > 0:
            return int(f)
        return 0

    ix, iy = low(float(x), width), low(float(y), height)
    ix1 = ix + 1 if ix + 1 < width else ix
    iy1 = iy + 1 if iy + 1 < height else iy
    fx, fy = F(x) - F(ix), F(y) - F(iy)
    c00, c01, c10, c11 = depths[iy, ix], depths[iy, ix1], depths[iy1, ix], depths[iy1, ix1]
    one = F(1)
    return ((one - fy) * c00 + fy * c10) * (one - fx) + ((one - fy) * c01 + fy * c11) * fx


REJECTED = {"facing": 0, "window": 0, "alpha": 0, "depth": 0}


def sample(cam, point, packed, image, depths):
    """The YCbCr sample of a point in a camera, or None (the reason counted
    in REJECTED)."""
    r, t, centre = camera_record(cam)
    m = cam["k"]
    X = [float(F(v)) for v in point]
    xc = [r[3 * i] * X[0] + r[3 * i + 1] * X[1] + r[3 * i + 2] * X[2] + t[i] for i in range(3)]
    p = [m[3 * i] * xc[0] + m[3 * i + 1] * xc[1] + m[3 * i + 2] * xc[2] for i in range(3)]
    if not p[2] > 0:
        return None
    u, v, w = F(p[0] / p[2]), F(p[1] / p[2]), F(p[2])
    footprint = F(p[2] / m[0])
    unpack = F(0.007843138)
    n = [F((packed >> s) & 255) * unpack - F(1) for s in (16, 8, 0)]
    d = [F(centre[i]) - F(X[i]) for i in range(3)]
    length = np.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], dtype=np.float32)
    d = [c / length for c in d] if length != 0 else [F(0)] * 3
    if d[0] * n[0] + d[1] * n[1] + d[2] * n[2] < F(0.2588):
        REJECTED["facing"] += 1
        return None
    gu, gv = (u + F(0.5)) * F(1), (v + F(0.5)) * F(1)
    if not (0 <= math.trunc(float(gu)) <= W - 1 and 0 <= math.trunc(float(gv)) <= H - 1):
        REJECTED["window"] += 1
        return None
    xp = F(FOCAL * xc[0] * (1.0 / xc[2]) + m[2])
    yp = F(FOCAL * xc[1] * (1.0 / xc[2]) + m[5])
    ix, iy = math.trunc(float(xp + F(0.5))), math.trunc(float(yp + F(0.5)))
    if not (0 <= ix <= W - 1 and 0 <= iy <= H - 1):
        REJECTED["window"] += 1
        return None
    pixel = image[iy, ix]
    if pixel[3] != 255:
        REJECTED["alpha"] += 1
        return None
    colour = ycc_of(pixel)
    if depths is not None:
        dd = bilinear(gu, gv, W, H, depths)
        ae = footprint * F(1)
        diff = w - dd
        if not (F(100) * (ae * ae) > diff * diff):
            REJECTED["depth"] += 1
            return None
    return colour


def cluster(samples):
    refs, stored = [], []
    for s in samples:
        best, best_d = -1, 1225
        for c, ref in enumerate(refs):
            dist = sum((a - b) ** 2 for a, b in zip(s, ref))
            if dist < best_d:
                best, best_d = c, dist
        if best >= 0:
            refs[best] = [ref + int((a - ref) / 20) for a, ref in zip(s, refs[best])]
            if len(stored) < 100:
                stored.append((s, best))
        elif len(stored) < 100:
            refs.append(list(s))
            stored.append((s, len(refs) - 1))
    return len(refs), stored


def select_top(k, pairs, lo, n):
    while True:
        if n < 2:
            return
        a, m, z = pairs[lo][1], pairs[lo + n // 2][1], pairs[lo + n - 1][1]
        if a > m:
            pivot = 0 if a <= z else (n - 1 if z > m else n // 2)
        else:
            pivot = n // 2 if m <= z else (n - 1 if z > a else 0)
        pairs[lo], pairs[lo + pivot] = pairs[lo + pivot], pairs[lo]
        pc, b, equal = pairs[lo][1], 1, 0
        for i in range(1, n):
            upper = pairs[lo + i][1] > pc
            if pairs[lo + i][1] == pc:
                equal += 1
                upper = equal % 2 == 0
            if upper:
                pairs[lo + i], pairs[lo + b] = pairs[lo + b], pairs[lo + i]
                b += 1
        pairs[lo], pairs[lo + b - 1] = pairs[lo + b - 1], pairs[lo]
        if k > b:
            lo, n, k = lo + b, n - b, k - b
            continue
        if k == 0 or k == b:
            return
        n = b - 1


def reduce(count, stored, k):
    pairs = [[i, 0] for i in range(count)]
    for _, label in stored:
        pairs[label][1] += 1
        
    kk = min(k, count)
    if k <= 2:
        best, second = [0, 0], [0, 0]
        for pr in pairs:
            if pr[1] > best[1]:
                second, best = best, pr
            elif pr[1] > second[1]:
                second = pr
        if count >= 1:
            pairs[0] = best
        if count >= 2:
            pairs[1] = second
    else:
        select_top(kk, pairs, 0, count)
    out = []
    for j in range(kk):
        label, n = pairs[j]
        sums = [sum(s[c] for s, lab in stored if lab == label) for c in range(3)]
        rr = F(1) / F(n)
        out.append((float(F(sums[0]) * rr), float(F(sums[1]) * rr), float(F(sums[2]) * rr), n))
    return out + [(0.0, 0.0, 0.0, 0)] * (k - kk)


def parse_clusters(stdout, k):
    got = {}
    for line in stdout.splitlines():
        w = line.split()
        if not w or w[0] != "point":
            continue
        values = [float(v) for v in w[2:]]
        got[int(w[1])] = [tuple(values[4 * j:4 * j + 4]) for j in range(len(values) // 4)]
    return got


def compare(label, got, expected, k):
    check(sorted(got) == list(range(len(expected))), "%s: points printed %d of %d" % (label, len(got), len(expected)))
    bad = 0
    for p, want in enumerate(expected):
        have = got.get(p)
        if have is None or len(have) != k:
            bad += 1
            continue
        for (y, cb, cr, n), (ey, ecb, ecr, en) in zip(have, want):
            if int(n) != en or max(abs(y - ey), abs(cb - ecb), abs(cr - ecr)) > 1e-4:
                bad += 1
                if bad <= 5:
                    failures.append("%s point %d: %s, expected %s" % (label, p, have, want))
                break
    check(bad == 0, "%s: %d points differ" % (label, bad))


def true_depths(cam):
    """Per depth cell (i, j) the plane's depth along the axis at image
    position (i - 0.5, j - 0.5)."""
    rf = cam["rfile"]
    out = np.full((H, W), 1e6, dtype=np.float32)
    for j in range(H):
        for i in range(W):
            ray_cam = np.array([(i - 0.5 - W / 2) / FOCAL, (j - 0.5 - H / 2) / FOCAL, 1.0])
            ray = rf @ ray_cam
            if ray[2] < -1e-9:
                s = -cam["centre"][2] / ray[2]
                out[j, i] = s  # the camera-frame z of the hit (ray_cam z = 1)
    return out


def clusters_case():
    rnd = random.Random(106)
    scene = os.path.join(WORK, "clusters")
    shutil.rmtree(scene, ignore_errors=True)
    os.makedirs(scene)
    palette = [(200, 40, 40), (40, 200, 40), (40, 40, 200)]
    cams, images, names = [], [], []
    for index in range(9):
        cam = make_camera(index)
        image = np.zeros((H, W, 4), dtype=np.int32)
        choice = [rnd.randrange(3) for _ in range(3)]
        for x in range(W):
            image[:, x, :3] = palette[choice[min(2, x * 3 // W)]]
        image[:, :, :3] += np.array([[[rnd.randint(-12, 12) for _ in range(3)] for _ in range(W)] for _ in range(H)])
        image[:, :, 3] = 255
        if index % 3 == 0:
            image[50:65, 70:90, 3] = 254
        name = "cam%d.png" % index
        write_png(os.path.join(scene, name), image)
        write_camera_file(os.path.join(scene, name + ".camera"), cam)
        cams.append(cam)
        images.append(image)
        names.append(name)
    points = []
    for j in range(17):
        for i in range(18):
            x = -1.2 + 2.4 * i / 17 + rnd.uniform(-0.03, 0.03)
            y = -1.0 + 2.0 * j / 16 + rnd.uniform(-0.03, 0.03)
            tilt = rnd.uniform(0, 0.3)
            a = rnd.uniform(0, 2 * math.pi)
            n = [math.sin(tilt) * math.cos(a), math.sin(tilt) * math.sin(a), math.cos(tilt)]
            if len(points) % 11 == 5:
                n = [-c for c in n]
            points.append(([x, y, 0.0], n))
    points_path = os.path.join(WORK, "points.txt")
    with open(points_path, "w") as f:
        for pnt, n in points:
            f.write("%r %r %r %r %r %r\n" % tuple(pnt + n))
    packed = [pack_normal(n) for _, n in points]

    # Depth images: the plane's own depth, with an occluder at 0.6 of it in
    # a band of cameras 1 and 4.
    depth_maps = []
    for index, cam in enumerate(cams):
        d = true_depths(cam)
        if index in (1, 4):
            d[30:80, 40:120] *= F(0.6)
        d.astype("<f4").tofile(os.path.join(scene, names[index] + ".depth"))
        depth_maps.append(d)

    hidden = 0
    for k in (2, 4):
        for depth in (False, True):
            expected, samples_total = [], 0
            for p, (pnt, _) in enumerate(points):
                samples = []
                for c in range(9):
                    s = sample(cams[c], pnt, packed[p], images[c], depth_maps[c] if depth else None)
                    if s is not None:
                        samples.append(s)
                samples_total += len(samples)
                count, stored = cluster(samples)
                expected.append(reduce(count, stored, k))
            if k == 2 and not depth:
                plain_total = samples_total
            if k == 2 and depth:
                hidden = plain_total - samples_total
            args = ["texel-clusters", scene, points_path, "--k", str(k)] + (["--depth"] if depth else [])
            r = run(args)
            label = "texel-clusters k %d%s" % (k, " depth" if depth else "")
            check(r.returncode == 0, "%s exited %d: %s" % (label, r.returncode, r.stderr.strip()[:300]))
            compare(label, parse_clusters(r.stdout, k), expected, k)
    check(hidden > 20, "the occluders hide only %d samples" % hidden)
    print("samples %d, hidden by depth %d" % (plain_total, hidden))
    multi = sum(1 for e in expected if e[1][3] > 0)
    print("points with two or more clusters %d; rejected samples %s" % (multi, REJECTED))
    for reason, count in REJECTED.items():
        check(count > 0, "the scene rejects no sample by %s" % reason)
    check(multi > 20, "only %d points have two clusters" % multi)
    return scene, points_path


def bad_input_case(scene, points_path):
    lines = open(points_path).read().splitlines()
    bad_points = os.path.join(WORK, "points_bad.txt")
    with open(bad_points, "w") as f:
        f.write("\n".join(lines[:10] + [" ".join(lines[10].split()[:4])] + lines[11:]) + "\n")
    r = run(["texel-clusters", scene, bad_points, "--k", "2"])
    check(r.returncode > 0, "a truncated POINTS line exited %d" % r.returncode)
    r = run(["texel-clusters", scene, points_path, "--k", "11"])
    check(r.returncode > 0, "K = 11 exited %d" % r.returncode)
    check("0x80004001" in r.stderr, "K = 11 did not report E_NOTIMPL: %s" % r.stderr.strip()[:200])
    copy = os.path.join(WORK, "clusters_bad")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(scene, copy)
    path = os.path.join(copy, "cam3.png")
    data = open(path, "rb").read()
    with open(path, "wb") as f:
        f.write(data[:len(data) // 2])
    r = run(["texel-clusters", copy, points_path, "--k", "2"])
    check(r.returncode > 0, "a truncated PNG exited %d" % r.returncode)


# ------------------------------------------------------------------ records
SIDE = 256
TEXEL = 0.02


def terrain(path, n=40):
    with open(path, "w") as f:
        for i in range(n + 1):
            for j in range(n + 1):
                x, y = i / n * 4, j / n * 4
                f.write("v %r %r %r\n" % (x, y, 0.3 * math.sin(1.7 * x) * math.cos(1.3 * y)))
        for i in range(n):
            for j in range(n):
                a = i * (n + 1) + j + 1
                b = a + n + 1
                f.write("f %d %d %d\nf %d %d %d\n" % (a, b, b + 1, a, b + 1, a + 1))


def terrain_scene(folder):
    os.makedirs(folder, exist_ok=True)
    for c, (cx, cy) in enumerate([(1, 1), (3, 1), (1, 3), (3, 3)]):
        k = [500.0, 0, 320.0, 0, 500.0, 240.0, 0, 0, 1]
        r = [1, 0, 0, 0, -1, 0, 0, 0, -1]  # columns: the camera's axes
        numbers = k + [0, 0, 0] + r + [cx, cy, 5] + [640, 480]
        with open(os.path.join(folder, "cam%d.camera" % c), "w") as out:
            out.write(" ".join(repr(float(v)) if i < 24 else str(int(v)) for i, v in enumerate(numbers)) + "\n")


def read_part(base):
    header = open(base + ".hdr").read().split()
    info = {header[k]: int(header[k + 1]) for k in range(0, len(header) - 1, 2)}
    uv = np.fromfile(base + ".uv", dtype=np.float32).reshape(-1, 2)
    trec = np.fromfile(base + ".trec", dtype=np.uint32).reshape(-1, 4)
    verts = []
    faces = []
    for line in open(base + ".obj"):
        w = line.split()
        if w and w[0] == "v":
            verts.append([float(x) for x in w[1:4]])
        elif w and w[0] == "f":
            faces.append([int(x) - 1 for x in w[1:4]])
    return info, uv, trec, np.array(verts, dtype=np.float64), np.array(faces, dtype=np.int64)


def parse_records(stdout):
    batches, records, frame = [], [], None
    for line in stdout.splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] == "batch":
            at = w.index("memory")
            batches.append({"parts": [int(x) for x in w[3:at]], "memory": int(w[at + 1]), "part_memory": {}})
        elif w[0] == "part" and batches:
            batches[-1]["part_memory"][int(w[1])] = int(w[3])
        elif w[0] == "record":
            records.append({"batch": int(w[1]), "index": int(w[2]), "part": int(w[4]), "block": int(w[6]),
                            "footprints": int(w[8]), "texels": int(w[10]), "inregion": int(w[12]),
                            "box": np.array([float(x) for x in w[16:22]], dtype=np.float64)})
        elif w[0] == "frame":
            frame = np.array([float(x) for x in w[1:10]], dtype=np.float64).reshape(3, 3)
    return batches, records, frame


def read_texels(path):
    rows = [line.split() for line in open(path) if line.startswith("t ")]
    if not rows:
        return np.zeros((0, 3)), np.zeros(0, dtype=np.int64), np.zeros((0, 2), dtype=np.int64), np.zeros(0, dtype=bool)
    xyz = np.array([[float(r[1]), float(r[2]), float(r[3])] for r in rows], dtype=np.float64)
    normal = np.array([int(r[4], 16) for r in rows], dtype=np.int64)
    place = np.array([[int(r[5]), int(r[6])] for r in rows], dtype=np.int64)
    mask = np.array([r[7] == "1" for r in rows], dtype=bool)
    return xyz, normal, place, mask


def atlas_triangles(parts, pages):
    """Per triangle of every part: atlas texel corners, world corners, vertex normals."""
    columns = 1
    while columns * columns < pages:
        columns += 1
    out = []
    for info, uv, trec, verts, faces in parts:
        vn = np.zeros_like(verts)
        for f in faces:
            n = np.cross(verts[f[1]] - verts[f[0]], verts[f[2]] - verts[f[0]])
            vn[f] += n
        vn /= np.maximum(np.linalg.norm(vn, axis=1)[:, None], 1e-30)
        for t, rec in enumerate(trec):
            page = int(rec[0])
            corners = np.array([[(page % columns + min(float(uv[c][0]), 0.99999)) * SIDE,
                                 (page // columns + min(1.0 - float(uv[c][1]), 0.99999)) * SIDE] for c in rec[1:]])
            out.append((corners, verts[faces[t]], vn[faces[t]]))
    return out


def edge_values(tri, xs, ys):
    area = (tri[1][0] - tri[0][0]) * (tri[2][1] - tri[0][1]) - (tri[1][1] - tri[0][1]) * (tri[2][0] - tri[0][0])
    if abs(area) < 1e-12:
        return None
    sign = 1.0 if area > 0 else -1.0
    values = []
    for k in range(3):
        a, b = tri[(k + 1) % 3], tri[(k + 2) % 3]
        e = ((b[0] - a[0]) * (ys - a[1]) - (b[1] - a[1]) * (xs - a[0])) * sign
        values.append(e / math.hypot(b[0] - a[0], b[1] - a[1]))
    return values, abs(area)


def run_records(mesh, scene, out, limit=None):
    shutil.rmtree(out, ignore_errors=True)
    args = ["texture-records", scene, mesh, out, "--side", str(SIDE), "--texel", "0.02", "--parts", "3",
            "--max-triangles", "400"]
    if limit is not None:
        args += ["--batch", str(limit)]
    r = run(args)
    check(r.returncode == 0, "texture-records failed: %s %s" % (r.stdout[-400:], r.stderr[-400:]))
    return r


def check_batches(label, batches, part_pages, limit):
    order = [p for b in batches for p in b["parts"]]
    check(order == [0, 1, 2], "%s: the batches hold parts %s" % (label, order))
    page_bytes = SIDE * SIDE * 4
    for n, b in enumerate(batches):
        pages = set()
        total = 0
        for i, p in enumerate(b["parts"]):
            m = b["part_memory"].get(p, -1)
            if i > 0:
                with_pages = pages | part_pages[p]
                cost = len(with_pages) * page_bytes + total + total // i
                check(cost < limit, "%s: part %d entered batch %d at cost %d, limit %d" % (label, p, n, cost, limit))
            pages |= part_pages[p]
            total += m
        check(b["memory"] == len(pages) * page_bytes + total,
              "%s: batch %d memory %d, expected %d" % (label, n, b["memory"], len(pages) * page_bytes + total))
        if n + 1 < len(batches):
            p = batches[n + 1]["parts"][0]
            cost = len(pages | part_pages[p]) * page_bytes + total + total // len(b["parts"])
            check(cost >= limit, "%s: part %d was refused by batch %d at cost %d, limit %d" % (label, p, n, cost,
                                                                                           limit))


def check_records(label, out, records, frame, triangles, origin):
    covered = set()
    bad_box = bad_surface = bad_normal = inregion = clamped = 0
    by_place = {}
    for tri_index, (corners, world, normals) in enumerate(triangles):
        x0, y0 = int(math.floor(corners[:, 0].min())) - 1, int(math.floor(corners[:, 1].min())) - 1
        x1, y1 = int(math.ceil(corners[:, 0].max())) + 1, int(math.ceil(corners[:, 1].max())) + 1
        gx, gy = np.meshgrid(np.arange(x0, x1), np.arange(y0, y1))
        result = edge_values(corners, gx + 0.5, gy + 0.5)
        if result is None:
            continue
        values, _ = result
        inside = (values[0] > 1e-3) & (values[1] > 1e-3) & (values[2] > 1e-3)
        for x, y in zip(gx[inside].tolist(), gy[inside].tolist()):
            by_place[(x, y)] = tri_index
    for rec in records:
        xyz, normal, place, mask = read_texels(os.path.join(out, "rec_%d_%d.txt" % (rec["batch"], rec["index"])))
        check(len(xyz) == rec["texels"], "%s: record %d %d lists %d texels, prints %d" %
              (label, rec["batch"], rec["index"], len(xyz), rec["texels"]))
        check(int(mask.sum()) == rec["inregion"], "%s: record %d %d masks %d, prints %d in-region" %
              (label, rec["batch"], rec["index"], int(mask.sum()), rec["inregion"]))
        lo, hi = rec["box"][:3], rec["box"][3:]
        for i in np.nonzero(mask)[0]:
            inregion += 1
            p = xyz[i]
            q = (frame @ p.astype(np.float32).astype(np.float64)).astype(np.float32)
            if np.any(q < lo - 1e-4) or np.any(q > hi + 1e-4):
                bad_box += 1
            key = (int(place[i][0]), int(place[i][1]))
            covered.add(key)
            t = by_place.get(key)
            if t is None:
                continue
            corners, world, normals = triangles[t]
            cx, cy = key[0] + 0.5, key[1] + 0.5
            m = np.array([[corners[1][0] - corners[0][0], corners[2][0] - corners[0][0]],
                          [corners[1][1] - corners[0][1], corners[2][1] - corners[0][1]]])
            b1, b2 = np.linalg.solve(m, [cx - corners[0][0], cy - corners[0][1]])
            expected = world[0] + b1 * (world[1] - world[0]) + b2 * (world[2] - world[0]) - origin
            distance = np.linalg.norm(expected - p)
            if distance > 1e-4:
                # A texel whose centre lies past a box face is covered by the
                # cut edge there and shows the edge point nearest to it: on a
                # face of the box, within a texel and a half of the centre's
                # point.
                on_face = bool(np.any(np.abs(q - lo) <= 1e-4) or np.any(np.abs(q - hi) <= 1e-4))
                if on_face and distance <= 1.5 * TEXEL:
                    clamped += 1
                else:
                    bad_surface += 1
            face = np.cross(world[1] - world[0], world[2] - world[0])
            face /= np.linalg.norm(face)
            n = np.array([((normal[i] >> s) & 255) * 2.0 / 255.0 - 1.0 for s in (16, 8, 0)])
            n /= max(np.linalg.norm(n), 1e-30)
            if abs(float(np.dot(n, face))) < math.cos(math.radians(15)):
                bad_normal += 1
    missing = [k for k in by_place if k not in covered]
    check(not missing, "%s: %d texels inside triangles are in no record (first %s)" % (label, len(missing),
                                                                                       missing[:3]))
    check(bad_box == 0, "%s: %d in-region texel points lie outside their box" % (label, bad_box))
    check(bad_surface == 0, "%s: %d in-region texel points lie off their triangle" % (label, bad_surface))
    check(bad_normal <= inregion // 100, "%s: %d of %d texel normals are more than 15 degrees off" %
          (label, bad_normal, inregion))
    check(inregion > 10000, "%s: only %d in-region texels" % (label, inregion))
    check(clamped <= inregion // 20, "%s: %d of %d texel points are cut-edge points" % (label, clamped, inregion))
    print("%s: %d records, %d in-region texels, %d on cut edges" % (label, len(records), inregion, clamped))


def records_case():
    folder = os.path.join(WORK, "records")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    mesh = os.path.join(folder, "terrain.obj")
    terrain(mesh)
    scene = os.path.join(folder, "scene")
    terrain_scene(scene)
    out = os.path.join(folder, "one")
    r = run_records(mesh, scene, out)
    if r.returncode != 0:
        return mesh, scene
    batches, records, frame = parse_records(r.stdout)
    check(frame is not None, "no frame line")
    check(len(batches) == 1, "1 GiB made %d batches" % len(batches))
    parts = [read_part(os.path.join(out, "part_%d" % i)) for i in range(3)]
    part_pages = {i: set(int(p) for p in parts[i][2][:, 0]) for i in range(3)}
    pages = max(max(s) for s in part_pages.values()) + 1
    origin = np.array([float(x) for x in open(os.path.join(out, "origin.txt")).read().split()], dtype=np.float64)
    triangles = atlas_triangles(parts, pages)
    check(len(triangles) == 3200, "the parts hold %d triangles" % len(triangles))
    check(len(records) > 3, "only %d records" % len(records))
    check_batches("1 GiB", batches, part_pages, 1 << 30)
    if frame is not None:
        check_records("1 GiB", out, records, frame, triangles, origin)
    if not batches:
        return mesh, scene
    # A limit equal to the cost of part 1 joining part 0 forces a new batch.
    memory = batches[0]["part_memory"]
    m0 = memory.get(0, 0)
    limit = len(part_pages[0] | part_pages[1]) * SIDE * SIDE * 4 + m0 + m0
    out2 = os.path.join(folder, "limited")
    r = run_records(mesh, scene, out2, limit)
    if r.returncode == 0:
        batches2, records2, frame2 = parse_records(r.stdout)
        check(len(batches2) > 1, "the limit %d made %d batches" % (limit, len(batches2)))
        check_batches("limited", batches2, part_pages, limit)
        if frame2 is not None:
            check_records("limited", out2, records2, frame2, triangles, origin)
    return mesh, scene


def records_bad_input_case(mesh, scene):
    bad = os.path.join(WORK, "records", "terrain_bad.obj")
    data = open(mesh).read()
    with open(bad, "w") as f:
        f.write(data[:len(data) // 2 + 7])
    out = os.path.join(WORK, "records", "bad")
    shutil.rmtree(out, ignore_errors=True)
    r = run(["texture-records", scene, bad, out, "--side", str(SIDE), "--texel", "0.02", "--parts", "3"])
    check(r.returncode > 0, "a truncated OBJ exited %d" % r.returncode)


scene, points_path = clusters_case()
bad_input_case(scene, points_path)
if "texture-records" in run(["help"]).stdout:
    records_mesh, records_scene = records_case()
    records_bad_input_case(records_mesh, records_scene)
if failures:
    for m in failures[:40]:
        print("FAIL:", m)
    sys.exit(1)
print("ok")
