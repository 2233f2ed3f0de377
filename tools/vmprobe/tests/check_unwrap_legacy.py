#!/usr/bin/env python3
"""Outside check of `vmprobe unwrap --legacy`: the legacy unwrap of a model.

A terrain of 3,200 triangles in 4 parts, side 256, texel 0.015, with gutter
2 on one thread and on eight, gutter 3 (42 tiles a side: seven bands whose
rows share bytes) and gutter 0 on eight; and a terrain of 800 triangles in
2 parts on pages of side 1001 (one texel more than a multiple of 2G),
texel 0.003, gutters 2 and 4 on eight threads. For each run: result 0,
`overlaps 0 0 0`, P >= 2 and `pages` = `textures` = highest page + 1; every
UV in [0, 1]; every triangle on a page of its part's range, parts going on
page by page; no mirrored or overlapping triangles within a chart. Every
chart's texel coordinates are an affine image of one axis of its 3-D
points with slope 1/T on both texel axes (within 1e-4 relative). Gutter:
each chart's triangles, shrunk by 1e-3 texel, are rasterised
conservatively and widened by max(G, 1) texels along the axes; no widened
texel meets another chart's texels. Shares: COVERED is the summed texel
area over P S^2 (within 1e-5 relative) and COVERED <= USED <= 1. Every
texture_P.png is the opaque 8 x 8 checkerboard, black at the origin.
Refusals: side 4 with gutter 2 gives 0x80070057; `--cancel-after 2` gives
0x80004004, `textured 0`, `textures 1` and the grey page as texture_0.png;
a truncated OBJ with a face past its vertices exits non-zero without a
crash or a hang.
Usage: check_unwrap_legacy.py VMPROBE WORK_DIR (exit 77: numpy is missing)
"""
import math
import os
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


def run(args, threads=8, timeout=300):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    return subprocess.run([PROBE, "unwrap"] + args + ["--legacy"], capture_output=True, text=True,
                          timeout=timeout, env=env)


def terrain(path, n, extent=4.0):
    with open(path, "w") as f:
        for i in range(n + 1):
            for j in range(n + 1):
                x, y = i / n * extent, j / n * extent
                f.write("v %r %r %r\n" % (x, y, 0.3 * math.sin(1.7 * x) * math.cos(1.3 * y)))
        for i in range(n):
            for j in range(n):
                a = i * (n + 1) + j + 1
                b = a + n + 1
                f.write("f %d %d %d\nf %d %d %d\n" % (a, b, b + 1, a, b + 1, a + 1))


def fields(stdout):
    out = {}
    for line in stdout.splitlines():
        words = line.split()
        if words:
            out[words[0]] = words[1:]
    return out


def read_obj(path):
    verts, faces = [], []
    with open(path) as f:
        for line in f:
            w = line.split()
            if w and w[0] == "v":
                verts.append([float(x) for x in w[1:4]])
            elif w and w[0] == "f":
                faces.append([int(x) - 1 for x in w[1:4]])
    return np.array(verts), np.array(faces, dtype=np.int64)


def read_png(path):
    """RGBA8 pixels of a non-interlaced PNG of colour type 6 (or 2)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    w, h, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        return None
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = w * channels
    out = np.zeros((h, stride), dtype=np.int64)
    previous = np.zeros(stride, dtype=np.int64)
    for r in range(h):
        kind = raw[r * (stride + 1)]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=r * (stride + 1) + 1).astype(np.int64)
        cur = np.zeros(stride, dtype=np.int64)
        for i in range(stride):
            a = cur[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 0:
                p = 0
            elif kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            cur[i] = (line[i] + p) & 255
        out[r] = cur
        previous = cur
    pixels = out.reshape(h, w, channels)
    if channels == 3:
        pixels = np.concatenate([pixels, np.full((h, w, 1), 255)], axis=2)
    return pixels


def orient(a, b, c):
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])


def open_overlap(t1, t2):
    """Whether the interiors of two non-degenerate triangles overlap."""
    for a, b in ((t1, t2), (t2, t1)):
        s = orient(a[0], a[1], a[2])
        if abs(s) < 1e-12:
            return False
        s = 1 if s > 0 else -1
        for k in range(3):
            p, q = a[k], a[(k + 1) % 3]
            if all(s * orient(p, q, r) <= 1e-9 for r in b):
                return False
    return True


def raster(tri):
    """The texels (i, j) whose squares a triangle touches, as arrays."""
    x0, x1 = int(math.floor(tri[:, 0].min())), int(math.floor(tri[:, 0].max()))
    y0, y1 = int(math.floor(tri[:, 1].min())), int(math.floor(tri[:, 1].max()))
    ii, jj = np.meshgrid(np.arange(x0, x1 + 1), np.arange(y0, y1 + 1), indexing="ij")
    ii, jj = ii.ravel(), jj.ravel()
    s = 1 if orient(tri[0], tri[1], tri[2]) >= 0 else -1
    keep = np.ones(len(ii), dtype=bool)
    for k in range(3):
        p, q = tri[k], tri[(k + 1) % 3]
        inside = np.zeros(len(ii), dtype=bool)
        for dx, dy in ((0, 0), (1, 0), (0, 1), (1, 1)):
            cx, cy = ii + dx, jj + dy
            inside |= s * ((q[0] - p[0]) * (cy - p[1]) - (q[1] - p[1]) * (cx - p[0])) > 0
        keep &= inside
    return ii[keep], jj[keep]


def charts_of(triangles):
    parent = {}

    def find(x):
        while parent.setdefault(x, x) != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for t in triangles:
        for k in (1, 2):
            ra, rb = find(t[0]), find(t[k])
            if ra != rb:
                parent[ra] = rb
    groups = {}
    for index, t in enumerate(triangles):
        groups.setdefault(find(t[0]), []).append(index)
    return list(groups.values())


def unwrap_case(name, mesh, S, g, T, N, threads, triangles):
    out = os.path.join(WORK, name)
    r = run([mesh, out, "--side", str(S), "--gutter", str(g), "--texel", repr(T), "--parts", str(N)], threads)
    f = fields(r.stdout)
    check(r.returncode == 0 and f.get("result") == ["0x00000000"], "%s: result %r %s" % (name, f.get("result"),
                                                                                        r.stderr))
    check(f.get("overlaps") == ["0", "0", "0"], "%s: overlaps %r" % (name, f.get("overlaps")))
    if r.returncode != 0:
        return
    pages = int(f["pages"][0])
    check(pages >= 2, "%s: %d pages" % (name, pages))
    check(f.get("textures") == [str(pages)], "%s: textures %r for %d pages" % (name, f.get("textures"), pages))
    covered_share, used_share = float(f["shares"][0]), float(f["shares"][1])
    labels = np.full((pages, S, S), -1, dtype=np.int64)
    chart_texels = []
    highest, previous_last, total, area = -1, 0, 0, 0.0
    orientation = set()
    for part in range(N):
        base = os.path.join(out, "part_%d" % part)
        uv = np.fromfile(base + ".uv", dtype=np.float32).reshape(-1, 2).astype(np.float64)
        rec = np.fromfile(base + ".trec", dtype=np.uint32).reshape(-1, 4)
        hdr = open(base + ".hdr").read().split()
        first, count = int(hdr[7]), int(hdr[5])
        verts, faces = read_obj(base + ".obj")
        total += len(rec)
        check(len(rec) == len(faces), "%s part %d: %d records for %d faces" % (name, part, len(rec), len(faces)))
        check(np.all((uv >= 0) & (uv <= 1)), "%s part %d: a UV outside [0, 1]" % (name, part))
        check(np.all((rec[:, 0] >= first) & (rec[:, 0] < first + count)),
              "%s part %d: a page outside its range" % (name, part))
        check(first >= previous_last, "%s part %d starts on page %d before %d" % (name, part, first, previous_last))
        previous_last = first + count - 1
        highest = max(highest, int(rec[:, 0].max()))
        texel = np.stack([uv[:, 0] * S, (1 - uv[:, 1]) * S], axis=1)
        for chart in charts_of(rec[:, 1:].tolist()):
            page = int(rec[chart[0], 0])
            check(all(int(rec[t, 0]) == page for t in chart), "%s part %d: a chart on two pages" % (name, part))
            tris = [texel[rec[t, 1:]] for t in chart]
            cells = set()
            for tri in tris:
                o = orient(tri[0], tri[1], tri[2])
                area += abs(o) / 2
                if abs(o) > 1e-9:
                    orientation.add(1 if o > 0 else -1)
                c = tri.mean(axis=0)
                d = tri - c
                lengths = np.linalg.norm(d, axis=1)
                shrunk = tri - 1e-3 * d / np.where(lengths > 0, lengths, 1)[:, None]
                ii, jj = raster(shrunk)
                cells.update(zip(ii.tolist(), jj.tolist()))
            chart_texels.append((page, np.array(sorted(cells), dtype=np.int64).reshape(-1, 2)))
            boxes = [(t[:, 0].min(), t[:, 0].max(), t[:, 1].min(), t[:, 1].max()) for t in tris]
            for a in range(len(tris)):
                for b in range(a + 1, len(tris)):
                    if boxes[a][1] <= boxes[b][0] or boxes[b][1] <= boxes[a][0] or \
                            boxes[a][3] <= boxes[b][2] or boxes[b][3] <= boxes[a][2]:
                        continue
                    check(not open_overlap(tris[a], tris[b]), "%s part %d: chart triangles overlap" % (name, part))
            # Exact scale: one 3-D axis per texel axis, slope 1 / T.
            points = verts[[int(faces[t][k]) for t in chart for k in range(3)]]
            coords = texel[[int(rec[t, 1 + k]) for t in chart for k in range(3)]]
            for axis in range(2):
                y = coords[:, axis]
                best = None
                for k in range(3):
                    x = points[:, k]
                    if np.ptp(x) == 0:
                        continue
                    A = np.stack([x, np.ones_like(x)], axis=1)
                    sol, *_ = np.linalg.lstsq(A, y, rcond=None)
                    residual = np.abs(A @ sol - y).max()
                    if best is None or residual < best[0]:
                        best = (residual, abs(sol[0]))
                if best is None or best[0] > 1e-2:
                    failures.append("%s part %d: a chart is no projection of one axis" % (name, part))
                    break
                check(abs(best[1] - 1 / T) <= 1e-4 / T, "%s part %d: slope %r, not 1/T" % (name, part, best[1]))
    check(total == triangles, "%s: %d triangles" % (name, total))
    check(pages == highest + 1, "%s: pages %d, highest page %d" % (name, pages, highest))
    check(len(orientation) == 1, "%s: mirrored triangles" % name)
    # Shares.
    check(abs(covered_share - area / (pages * S * S)) <= 1e-5 * covered_share,
          "%s: covered share %r, recomputed %r" % (name, covered_share, area / (pages * S * S)))
    check(covered_share <= used_share <= 1, "%s: shares %r %r" % (name, covered_share, used_share))
    # Gutter: no chart's texels widened by max(G, 1) meet another's texels.
    for index, (page, cells) in enumerate(chart_texels):
        if len(cells):
            inside = (cells[:, 0] >= 0) & (cells[:, 0] < S) & (cells[:, 1] >= 0) & (cells[:, 1] < S)
            check(inside.all(), "%s: chart %d leaves its page" % (name, index))
            cells = cells[inside]
            taken = labels[page, cells[:, 1], cells[:, 0]]
            check(np.all(taken == -1), "%s: charts %d and %d share a texel" % (name, index, taken.max()))
            labels[page, cells[:, 1], cells[:, 0]] = index
    reach = max(g, 1)
    for index, (page, cells) in enumerate(chart_texels):
        if not len(cells):
            continue
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            for k in range(1, reach + 1):
                x, y = cells[:, 0] + dx * k, cells[:, 1] + dy * k
                ok = (x >= 0) & (x < S) & (y >= 0) & (y < S)
                met = labels[page, y[ok], x[ok]]
                bad = (met != -1) & (met != index)
                if bad.any():
                    failures.append("%s: chart %d comes within %d texels of chart %d" % (name, index, k,
                                                                                         met[bad][0]))
                    break
    # Textures: the opaque 8 x 8 checkerboard, black at the origin.
    rows = (np.arange(S) >> 3) & 1
    black = rows[:, None] == rows[None, :]
    for p in range(pages):
        pixels = read_png(os.path.join(out, "texture_%d.png" % p))
        if pixels is None or pixels.shape != (S, S, 4):
            failures.append("%s: texture_%d.png is not an RGBA page of side %d" % (name, p, S))
            continue
        expected = np.where(black, 0, 255)
        check(np.all(pixels[:, :, 3] == 255), "%s: texture %d is not opaque" % (name, p))
        check(all(np.array_equal(pixels[:, :, c], expected) for c in range(3)),
              "%s: texture %d is not the checkerboard" % (name, p))


def refusals(mesh):
    out = os.path.join(WORK, "refusals")
    r = run([mesh, out, "--side", "4", "--gutter", "2", "--texel", "0.015", "--parts", "4"])
    check(r.returncode != 0 and fields(r.stdout).get("result") == ["0x80070057"], "side 4: %r" % r.stdout)
    r = run([mesh, out, "--side", "256", "--gutter", "2", "--texel", "0.015", "--parts", "4", "--cancel-after", "2"])
    f = fields(r.stdout)
    check(r.returncode != 0 and f.get("result") == ["0x80004004"] and f.get("textured") == ["0"] and
          f.get("textures") == ["1"], "cancel: %r" % r.stdout)
    pixels = read_png(os.path.join(out, "texture_0.png")) if os.path.exists(os.path.join(out, "texture_0.png")) \
        else None
    check(pixels is not None and pixels.shape == (256, 256, 4) and np.all(pixels[:, :, :3] == 128) and
          np.all(pixels[:, :, 3] == 255), "cancel: texture_0.png is not the grey page")
    data = open(mesh, "rb").read()
    for index, variant in enumerate((data[: len(data) // 3], b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n")):
        path = os.path.join(WORK, "bad_%d.obj" % index)
        open(path, "wb").write(variant)
        try:
            r = run([path, os.path.join(WORK, "bad"), "--side", "256", "--gutter", "2", "--texel", "0.015"], 8, 60)
        except subprocess.TimeoutExpired:
            failures.append("bad input %d hangs" % index)
            continue
        check(r.returncode > 0, "bad input %d: exit %d" % (index, r.returncode))


big = os.path.join(WORK, "terrain.obj")
terrain(big, 40)
small = os.path.join(WORK, "terrain_small.obj")
# 4.5 units a side: with a partial last tile row, gutter 4 drops a chart
# 1 texel past the page here.
terrain(small, 20, 4.5)
unwrap_case("g2_one", big, 256, 2, 0.015, 4, 1, 3200)
unwrap_case("g2_eight", big, 256, 2, 0.015, 4, 8, 3200)
unwrap_case("g3_eight", big, 256, 3, 0.015, 4, 8, 3200)
unwrap_case("g0_eight", big, 256, 0, 0.015, 4, 8, 3200)
unwrap_case("side1001_g2", small, 1001, 2, 0.003, 2, 8, 800)
unwrap_case("side1001_g4", small, 1001, 4, 0.003, 2, 8, 800)
refusals(big)
for f in failures[:30]:
    print("FAIL:", f)
print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
sys.exit(1 if failures else 0)
