#!/usr/bin/env python3
"""Outside check of `vmprobe atlas-blocks` and `vmprobe lens-window`.

The scene is made here: a terrain of 20,000 triangles over [-1, 1]^2 (a
100 x 100 grid, heights 0.05 sin(3x) cos(2y), float32) plus a vertical fin
of two triangles in the plane x = 0, where the first split falls; planar
UVs ((x + 1) / 2, (y + 1) / 2); six 640 x 480 pinhole cameras 2.5 above,
looking down. The clipper is the check's own: half-open corner test
(min <= p < max) and a float32 clip against the crossed box planes that
keeps points on a plane and cuts only edges whose ends lie strictly on
opposite sides.

- Triangle limit 3,000: at most 3,000 faces a block; the owned faces
  partition all faces, the fin included; tight boxes bound the owned faces;
  the extra faces of every block equal the border-face rule (owned faces of
  other blocks whose tight box overlaps this block's expanded box and that
  reach into it) run over the printed boxes; with --pages one page per
  block with the block's cell and record count.
- Pixel limit 640 x 480 x 4 with margin 8: every block's sum over records
  of max(view, source) pixels x 4 within the limit on the printed
  rectangles; for cells whose corners project inside an image the view
  rectangle is their screen extent (one offset for all) +- 8 and the source
  rectangle equals it; no record under 100 square pixels; the expanded
  boxes follow the gutter rule from the printed scales.
- Texel-area limit 0.02: every block's clipped UV area within it.
- lens-window for the pinhole, division and Brown codes with strong
  distortion: the 16-point bound (1e-2 px), a rectangle left of the image
  clamped, a singular matrix 0 0 0 0.
- Bad input (a truncated camera file, an OBJ index out of range, a UV file
  shorter than the vertices) exits non-zero, without a crash, in time.
Usage: check_atlas_blocks.py VMPROBE WORK_DIR (exit 77: numpy is missing)
"""
import os
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is missing")
    sys.exit(77)

failures = []
F32 = np.float32
W, H, FOCAL = 640, 480, 400.0
CAMERAS = [(-0.6, -0.4), (0.0, -0.4), (0.6, -0.4), (-0.6, 0.4), (0.0, 0.4), (0.6, 0.4)]


def fail(what, detail):
    failures.append(f"{what}: {detail}")


def terrain():
    n = 100
    xs = np.linspace(-1, 1, n + 1)
    v = []
    for j in range(n + 1):
        for i in range(n + 1):
            x, y = xs[i], xs[j]
            v.append((x, y, 0.05 * np.sin(3 * x) * np.cos(2 * y)))
    f = []
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i
            f.append((a, a + 1, a + n + 2))
            f.append((a, a + n + 2, a + n + 1))
    base = len(v)
    v += [(0, -0.3, 0.1), (0, 0.3, 0.1), (0, 0.3, 0.5), (0, -0.3, 0.5)]
    f += [(base, base + 1, base + 2), (base, base + 2, base + 3)]
    return np.array(v, dtype=F32), np.array(f, dtype=np.int64)


def write_scene(work, v, f):
    mesh = os.path.join(work, "terrain.obj")
    with open(mesh, "w") as out:
        for p in v:
            out.write("v %.9g %.9g %.9g\n" % (p[0], p[1], p[2]))
        for t in f:
            out.write("f %d %d %d\n" % (t[0] + 1, t[1] + 1, t[2] + 1))
    uv = os.path.join(work, "terrain_uv.txt")
    with open(uv, "w") as out:
        for p in v:
            out.write("uv %.9g %.9g\n" % ((p[0] + 1) / 2, (p[1] + 1) / 2))
    scene = os.path.join(work, "scene")
    os.makedirs(scene, exist_ok=True)
    for k, (cx, cy) in enumerate(CAMERAS):
        K = [FOCAL, 0, W / 2, 0, FOCAL, H / 2, 0, 0, 1]
        # columns: the camera's axes in world coordinates
        R = [1, 0, 0, 0, -1, 0, 0, 0, -1]
        numbers = K + [0, 0, 0] + R + [cx, cy, 2.5, W, H]
        with open(os.path.join(scene, "cam%02d.camera" % k), "w") as out:
            out.write(" ".join("%.17g" % x for x in numbers) + "\n")
    return mesh, uv, scene


def run(probe, args, what):
    r = subprocess.run([probe] + args, capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        fail(what, f"exit {r.returncode}: {r.stderr.strip()[:300]}")
        return None
    return r.stdout


def parse_blocks(text):
    blocks, pages = {}, []
    ended = False
    for line in text.splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] == "block":
            i = int(w[1])
            nums = lambda k: np.array([float(x) for x in w[k:k + 6]], dtype=F32)
            blocks[i] = {"cell": nums(3), "expanded": nums(10), "tight": nums(17),
                         "owned": int(w[24]), "faces": int(w[26]), "records": []}
        elif w[0] == "record":
            blocks[int(w[1])]["records"].append(
                (int(w[2]), float(w[3]), np.array([float(x) for x in w[4:8]]), np.array([float(x) for x in w[8:12]])))
        elif w[0] == "page":
            pages.append((int(w[1]), np.array([float(x) for x in w[3:9]], dtype=F32), int(w[10])))
        elif w[0] == "end":
            ended = True
    return blocks, pages, ended


def parse_dump(path):
    owned, extra = {}, {}
    with open(path) as f:
        for line in f:
            w = line.split()
            (owned if w[0] == "owned" else extra)[int(w[1])] = [int(x) for x in w[2:]]
    return owned, extra


def classify(tri, lo, hi):
    """(not rejected, straddle mask, any corner inside); half-open box."""
    below = tri < lo
    above = tri >= hi
    if below.all(axis=0).any() or above.all(axis=0).any():
        return False, 0, False
    inside = ~(below | above)
    any_inside = bool(inside.all(axis=1).any())
    mask = 0
    for a in range(3):
        if above[:, a].any() and (~above[:, a]).any():
            mask |= 1 << a
        if below[:, a].any() and (~below[:, a]).any():
            mask |= 1 << (a + 3)
    return True, mask, any_inside


def clip(tri, weights, lo, hi, mask):
    """Clips the polygon (float32 points, weights) against the masked planes."""
    poly = [(tri[i].copy(), weights[i].copy()) for i in range(3)]
    for p in range(6):
        if not mask & (1 << p):
            continue
        a = p % 3
        c = hi[a] if p < 3 else lo[a]
        sigma = F32(-1) if p < 3 else F32(1)
        out = []
        for i in range(len(poly)):
            q, qw = poly[i]
            n, nw = poly[(i + 1) % len(poly)]
            dq = (q[a] - c) * sigma
            dn = (n[a] - c) * sigma
            if (dq > 0 and dn < 0) or (dq < 0 and dn > 0):
                if dq > 0:
                    out.append((q, qw))
                t = F32((c - q[a]) / (n[a] - q[a]))
                out.append((q + (n - q) * t, qw + (nw - qw) * t))
            elif dq >= 0:
                out.append((q, qw))
        poly = out
    return poly


def reaches(tri, lo, hi):
    ok, mask, any_inside = classify(tri, lo, hi)
    if not ok:
        return False
    if any_inside:
        return True
    return len(clip(tri, np.eye(3, dtype=F32)[:, :2], lo, hi, mask)) >= 3


def overlap(a, b):
    return all(not (a[3 + k] < b[k] or b[3 + k] < a[k]) for k in range(3))


def check_triangle_limit(probe, work, v, f, mesh, scene):
    dump = os.path.join(work, "dump.txt")
    out = run(probe, ["atlas-blocks", mesh, scene, "--triangles", "3000", "--dump", dump, "--pages"],
              "atlas-blocks --triangles")
    if out is None:
        return
    blocks, pages, ended = parse_blocks(out)
    if not ended or not blocks:
        fail("triangle limit", "no blocks or no end line")
        return
    if sorted(blocks) != list(range(len(blocks))):
        fail("triangle limit", "block indices not consecutive")
    owned, extra = parse_dump(dump)
    count = np.zeros(len(f), int)
    for i, b in blocks.items():
        if b["faces"] > 3000:
            fail("triangle limit", f"block {i} lists {b['faces']} faces")
        own = owned.get(i, [])
        if len(own) != b["owned"]:
            fail("dump", f"block {i} owned {len(own)} vs {b['owned']}")
        count[own] += 1
        if own:
            pts = v[f[own].reshape(-1)]
            tight = np.concatenate([pts.min(axis=0), pts.max(axis=0)])
            if not np.array_equal(tight, b["tight"]):
                fail("tight box", f"block {i}: {b['tight']} vs {tight}")
        elif not np.array_equal(b["tight"], b["cell"]):
            fail("tight box", f"block {i} without owned faces is not its cell")
    if not (count == 1).all():
        bad = np.nonzero(count != 1)[0]
        fail("partition", f"{len(bad)} faces not owned exactly once, e.g. {bad[:5].tolist()}")
    if count[-2:].tolist() != [1, 1]:
        fail("partition", "the fin in the split plane is not owned")
    # The border faces by the check's own rule.
    boxes = {i: (b["tight"], b["expanded"]) for i, b in blocks.items()}
    for fi in blocks:
        lo, hi = boxes[fi][1][:3], boxes[fi][1][3:]
        want = set()
        for j in blocks:
            if j == fi or not owned.get(j) or not overlap(boxes[j][0], boxes[fi][1]):
                continue
            cand = np.array(owned[j])
            tris = v[f[cand]]
            # Faces wholly beyond one plane are rejected at once.
            keep = ~((tris < lo).all(axis=1).any(axis=1) | (tris >= hi).all(axis=1).any(axis=1))
            for u, tri in zip(cand[keep], tris[keep]):
                if reaches(tri, lo, hi):
                    want.add(int(u))
        got = extra.get(fi, [])
        if len(got) != len(set(got)) or set(got) != want:
            fail("border faces", f"block {fi}: {len(got)} listed, {len(want)} by the rule, "
                                 f"differing {sorted(set(got) ^ want)[:6]}")
    if len(pages) != len(blocks):
        fail("pages", f"{len(pages)} pages for {len(blocks)} blocks")
    for i, box, records in pages:
        if i not in blocks or not np.array_equal(box, blocks[i]["cell"]) or records != len(blocks[i]["records"]):
            fail("pages", f"page {i} differs from its block")
    print(f"triangle limit: {len(blocks)} blocks, {len(pages)} pages")


def project(cx, cy, p):
    """Ideal pixel of world point p in camera (cx, cy)."""
    x = p[..., 0] - cx
    y = -(p[..., 1] - cy)
    z = 2.5 - p[..., 2]
    return np.stack([FOCAL * x / z + W / 2, FOCAL * y / z + H / 2], axis=-1)


def check_pixel_limit(probe, v, f, mesh, scene):
    limit = 640 * 480 * 4
    out = run(probe, ["atlas-blocks", mesh, scene, "--pixel-bytes", str(limit), "--margin", "8"],
              "atlas-blocks --pixel-bytes")
    if out is None:
        return
    blocks, _, ended = parse_blocks(out)
    if not ended or len(blocks) < 2:
        fail("pixel limit", f"{len(blocks)} blocks")
        return
    offsets, inside_cells = [], 0
    for i, b in blocks.items():
        total = 0.0
        for cam, scale, view, src in b["records"]:
            pv = (view[2] - view[0]) * (view[3] - view[1])
            ps = (src[2] - src[0]) * (src[3] - src[1])
            total += max(pv, ps)
            if (view[2] - view[0] - 16) * (view[3] - view[1] - 16) < 100 * (1 - 1e-5):
                fail("small view", f"block {i} camera {cam} sees under 100 square pixels")
        if total * 4 > limit * (1 + 1e-5):
            fail("pixel limit", f"block {i}: {total * 4:.0f} bytes")
        cell = b["cell"].astype(float)
        corners = np.array([[cell[0 + 3 * (k & 1)], cell[1 + 3 * ((k >> 1) & 1)], cell[2 + 3 * (k >> 2)]]
                            for k in range(8)])
        for cam, scale, view, src in b["records"]:
            px = project(*CAMERAS[cam], corners)
            if px.min() < 1 or px[:, 0].max() > W - 2 or px[:, 1].max() > H - 2:
                continue
            inside_cells += 1
            lo, hi = px.min(axis=0), px.max(axis=0)
            offsets.append(view[0] + 8 - lo[0])
            offsets.append(view[1] + 8 - lo[1])
            offsets.append(view[2] - 8 - hi[0])
            offsets.append(view[3] - 8 - hi[1])
            if np.abs(src - view).max() > 1e-3:
                fail("source window", f"block {i} camera {cam}: {src} vs {view}")
        # The gutter rule for the expanded box.
        if b["records"]:
            d = cell[3:] - cell[:3]
            n = d / np.linalg.norm(d) if np.linalg.norm(d) > 0 else d
            r = np.mean([8 * s for _, s, _, _ in b["records"]])
            want = np.concatenate([cell[:3] - n * r, cell[3:] + n * r])
        else:
            want = cell
        if np.abs(want - b["expanded"]).max() > 1e-5 * max(1.0, np.abs(want).max()):
            fail("expanded box", f"block {i}: {b['expanded']} vs {want}")
    if inside_cells == 0:
        fail("screen extent", "no cell projects wholly inside an image")
    elif np.ptp(offsets) > 2e-3:
        fail("screen extent", f"the offsets differ: {min(offsets)} to {max(offsets)}")
    print(f"pixel limit: {len(blocks)} blocks, {inside_cells} records wholly inside, offset "
          f"{np.median(offsets) if offsets else 0:.4f}")


def uv_area(tri, uvs, lo, hi):
    ok, mask, any_inside = classify(tri, lo, hi)
    if not ok:
        return 0.0
    poly = clip(tri, np.array([[0, 0], [1, 0], [0, 1]], dtype=F32), lo, hi, mask) if mask else \
        [(tri[i], np.array([[0, 0], [1, 0], [0, 1]], dtype=F32)[i]) for i in range(3)]
    if len(poly) < 3:
        return 0.0
    t0, e1, e2 = uvs[0], uvs[1] - uvs[0], uvs[2] - uvs[0]
    pts = [t0 + float(w[0]) * e1 + float(w[1]) * e2 for _, w in poly]
    area = 0.0
    for k in range(1, len(pts) - 1):
        a, b = pts[k] - pts[0], pts[k + 1] - pts[0]
        area += 0.5 * abs(a[0] * b[1] - a[1] * b[0])
    return area


def check_texel_limit(probe, v, f, mesh, uv, scene):
    out = run(probe, ["atlas-blocks", mesh, scene, "--uv", uv, "--texel-area", "0.02"], "atlas-blocks --texel-area")
    if out is None:
        return
    blocks, _, ended = parse_blocks(out)
    if not ended or len(blocks) < 50:
        fail("texel limit", f"{len(blocks)} blocks")
        return
    uvs = np.stack([(v[:, 0].astype(float) + 1) / 2, (v[:, 1].astype(float) + 1) / 2], axis=1)
    tris = v[f]
    tlo, thi = tris.min(axis=1), tris.max(axis=1)
    total = 0.0
    for i, b in blocks.items():
        lo, hi = b["cell"][:3], b["cell"][3:]
        near = np.nonzero((thi >= lo).all(axis=1) & (tlo <= hi).all(axis=1))[0]
        area = sum(uv_area(tris[t], uvs[f[t]], lo, hi) for t in near)
        total += area
        if area > 0.02 * (1 + 1e-6):
            fail("texel limit", f"block {i}: area {area}")
    print(f"texel limit: {len(blocks)} blocks, total clipped area {total:.6f}")


CODES = [0x000, 0x001, 0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x200, 0x201, 0x402, 0x403, 0x404, 0x405]


def lens_pixel(code, k, ray):
    f, cx, cy, a, s, k1, k2, k3, k4, p1, p2 = k
    X, Y, Z = ray
    dist = code & 0xFF
    rz = 1.0 / Z if Z != 0 else 1.0
    if dist == 1:
        D = Z * Z - 4 * k1 * (X * X + Y * Y)
        zp = Z + np.sign(Z) * np.sqrt(D) if D > 0 else Z
        zi = 1.0 / zp if zp != 0 else 1.0
        x, y = 2 * X * zi, 2 * Y * zi
    else:
        x, y = X * rz, Y * rz
        r2 = x * x + y * y
        if dist >= 2:
            d = 1 + k1 * r2 + k2 * r2 ** 2 + k3 * r2 ** 3
            if dist in (3, 5):
                d += k4 * r2 ** 4
            xd, yd = x * d, y * d
            if dist in (4, 5):
                xd += p1 * (r2 + 2 * x * x) + 2 * p2 * x * y
                yd += p2 * (r2 + 2 * y * y) + 2 * p1 * x * y
            x, y = xd, yd
    form = code >> 8
    if form in (0, 3):
        return f * x, f * y
    if form == 1:
        return f * x + cx, f * y + cy
    return f * x + s * y + cx, f * a * y + cy


def outline(x0, y0, x1, y1):
    c = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    pts = [np.array(p, dtype=F32) for p in c]
    for k in range(4):
        a, b = np.array(c[k], dtype=F32), np.array(c[(k + 1) % 4], dtype=F32)
        step = (b - a) * F32(0.25)
        q = a.copy()
        for _ in range(3):
            q = q + step
            pts.append(q.copy())
    return pts


def expected_window(code, w, h, M, k, rect):
    Mi = np.linalg.inv(np.array(M, float).reshape(3, 3))
    lo, hi = [np.inf, np.inf], [-np.inf, -np.inf]
    for p in outline(*rect):
        ray = Mi @ np.array([float(p[0]), float(p[1]), 1.0])
        u, v = lens_pixel(code, k, ray)
        u = min(max(u, 0.0), w)
        v = min(max(v, 0.0), h)
        lo = [min(lo[0], u), min(lo[1], v)]
        hi = [max(hi[0], u), max(hi[1], v)]
    return lo + hi


def check_lens_window(probe):
    M = [800, 0, 320, 0, 800, 240, 0, 0, 1]
    checked = 0
    for code in CODES:
        form = code >> 8
        cx, cy = (0.0, 0.0) if form == 0 else (320.0, 240.0)
        aspect, skew = (1.1, 3.0) if form in (2, 4) else (1.0, 0.0)
        k1 = {0: 0.0, 1: -0.25}.get(code & 0xFF, -0.3)
        k = [800.0, cx, cy, aspect, skew, k1, 0.08, -0.02, 0.01, 0.004, -0.003]
        for rect in [(40, 30, 600, 450), (-400, 100, -100, 300)]:
            args = ["lens-window", "0x%03x" % code, "640", "480"] + ["%.17g" % x for x in M] + \
                   ["%.17g" % x for x in k] + ["%.9g" % x for x in rect]
            out = run(probe, args, f"lens-window 0x{code:03x}")
            if out is None:
                continue
            got = [float(x) for x in out.split()[1:5]]
            want = expected_window(code, 640, 480, M, k, rect)
            if max(abs(a - b) for a, b in zip(got, want)) > 1e-2:
                fail("lens window", f"code 0x{code:03x} rect {rect}: {got} vs {want}")
            if rect[0] < 0 and (code & 0xFF) == 0 and form != 0 and (got[0] != 0 or got[2] != 0):
                fail("lens window", f"code 0x{code:03x}: a rectangle left of the image gives {got}")
            checked += 1
    out = run(probe, ["lens-window", "0x200", "640", "480"] + ["800", "0", "320", "1600", "0", "640", "0", "0", "0"] +
              ["800", "320", "240", "1", "0", "0", "0", "0", "0", "0", "0"] + ["10", "10", "100", "100"],
              "lens-window singular")
    if out is not None and out.split() != ["window", "0", "0", "0", "0"]:
        fail("lens window", f"a singular matrix gives {out.strip()}")
    print(f"lens-window: {checked} windows")


def check_bad_input(probe, work, mesh, scene):
    bad_scene = os.path.join(work, "bad_scene")
    os.makedirs(bad_scene, exist_ok=True)
    with open(os.path.join(bad_scene, "a.camera"), "w") as out:
        out.write("400 0 320 0 400 240 0 0 1 0 0 0 1 0\n")
    bad_obj = os.path.join(work, "bad.obj")
    with open(bad_obj, "w") as out:
        out.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n")
    short_uv = os.path.join(work, "short_uv.txt")
    with open(short_uv, "w") as out:
        out.write("uv 0 0\nuv 1 0\n")
    for args, what in [([mesh, bad_scene], "truncated camera file"), ([bad_obj, scene], "OBJ index out of range"),
                       ([mesh, scene, "--uv", short_uv], "short UV file")]:
        try:
            r = subprocess.run(["timeout", "60", probe, "atlas-blocks"] + args, capture_output=True, timeout=120)
        except subprocess.TimeoutExpired:
            fail("bad input", f"{what}: no answer")
            continue
        if r.returncode == 0 or r.returncode < 0 or r.returncode >= 124:
            fail("bad input", f"{what}: exit {r.returncode}")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    probe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    v, f = terrain()
    mesh, uv, scene = write_scene(work, v, f)
    # The probe reads the positions back from text: use what it reads.
    v = np.array([[float(x) for x in line.split()[1:4]] for line in open(mesh) if line.startswith("v ")], dtype=F32)
    check_triangle_limit(probe, work, v, f, mesh, scene)
    check_pixel_limit(probe, v, f, mesh, scene)
    check_texel_limit(probe, v, f, mesh, uv, scene)
    check_lens_window(probe)
    check_bad_input(probe, work, mesh, scene)
    for line in failures:
        print("FAIL", line)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
