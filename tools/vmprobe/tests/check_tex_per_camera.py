"""Outside check of `tex-accumulate` and `tex-rank`.

tex-accumulate: for each of the 18 camera-model codes, random cases (small
Brown and division lenses; crops with random pixels and alpha; texels in
front of and behind the camera, facing it and away, near the crop edge and
the image border; 1 and 2 candidate layers, supports 0 to 12). This script
projects, builds the half and quarter levels, samples, weighs and sums in
float32 itself and requires every band sum within a relative 2e-4
(absolute 1e-3), widened by the float rounding of the weight's logistic
terms, and the same counted samples. A reference support of 0 with later
supports above 0 must give finite sums equal to the reference's agreement
alone.

tex-rank: random parts under several cameras, some behind the part, one
whose observation entry names another camera. Scores within a relative
1e-5 (absolute 1e-9), the same order where keys differ by more than 1e-6,
the kept count min(candidates, max(positive, 5), limit), -2147467259 with
fallback 0 for the foreign entry and 0, 0 for a camera with the part behind
it.

Damaged cases (truncated, a crop file shorter than its rectangle, a texel
place past the page) must fail without a crash.
"""

import math
import os
import random
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is missing")
    sys.exit(77)

PROBE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
F = np.float32
failures = []
CODES = [0x000, 0x300, 0x001, 0x301, 0x100, 0x101, 0x102, 0x103, 0x104, 0x105,
         0x200, 0x400, 0x201, 0x401, 0x402, 0x403, 0x404, 0x405]


def trunc(v):
    return int(math.trunc(float(v)))


def fail(msg):
    failures.append(msg)
    if len(failures) <= 20:
        print("FAIL:", msg)


def run(args):
    return subprocess.run([PROBE] + args, capture_output=True, text=True, timeout=120)


# ---------------------------------------------------------------- lenses
def distort(code, L, X):
    x, y, z = X
    k1, k2, k3, k4, p1, p2 = L[5], L[6], L[7], L[8], L[9], L[10]
    dist = code & 0xFF
    if dist == 0:
        return x, y, z
    if dist == 1:
        d = z * z - 4.0 * k1 * (x * x + y * y)
        w = z
        if d > 0:
            w = z + (1.0 if z > 0 else (-1.0 if z < 0 else 0.0)) * math.sqrt(d)
        return 2 * x, 2 * y, w
    rho = x * x + y * y
    q = z * z
    brown4 = dist in (3, 5)
    # 1 + k1 r^2 + ... in homogeneous form
    if brown4:
        pf = q ** 4 + k1 * q ** 3 * rho + k2 * q * q * rho ** 2 + k3 * q * rho ** 3 + k4 * rho ** 4
        wr = q ** 4 * z
        tscale = q ** 3 * z
    else:
        pf = q ** 3 + k1 * q * q * rho + k2 * q * rho ** 2 + k3 * rho ** 3
        wr = q ** 3 * z
        tscale = q * q * z
    if dist in (4, 5):
        xy2 = 2 * x * y
        return (x * pf + tscale * (p1 * (rho + 2 * x * x) + p2 * xy2),
                y * pf + tscale * (p2 * (rho + 2 * y * y) + p1 * xy2), wr)
    return x * pf, y * pf, wr


def project(code, L, X):
    dx, dy, w = distort(code, L, X)
    iw = 1.0 / w if w != 0 else 1.0
    f, cx, cy, aspect, skew = L[0], L[1], L[2], L[3], L[4]
    form = (code >> 8) & 0xF
    if form in (0, 3):
        u, v = f * dx * iw, f * dy * iw
    elif form == 1:
        u, v = f * dx * iw + cx, f * dy * iw + cy
    else:
        u = (f * dx + skew * dy + cx * w) * iw
        v = (f * aspect * dy + cy * w) * iw
    return F(u), F(v)


# ---------------------------------------------------------------- colour
def half_level(img):
    h, w = img.shape[0] // 2, img.shape[1] // 2
    a = img[0:2 * h:2, 0:2 * w:2].astype(np.uint32) + img[0:2 * h:2, 1:2 * w:2] + \
        img[1:2 * h:2, 0:2 * w:2] + img[1:2 * h:2, 1:2 * w:2]
    return (a // 4).astype(np.uint8)


def bilinear(img, x, y):
    h, w = img.shape[0], img.shape[1]
    def cell(c, side):
        hi = F(side - 2) if side >= 2 else F(0)
        t = F(trunc(c))
        if t >= hi:
            return int(hi)
        return int(t) if t > 0 else 0
    i, j = cell(x, w), cell(y, h)
    i1 = i + 1 if i + 1 < w else i
    j1 = j + 1 if j + 1 < h else j
    fx = F(x - F(trunc(x)))
    fy = F(y - F(trunc(y)))
    a, b, c, d = (img[j, i].astype(F), img[j, i1].astype(F), img[j1, i].astype(F), img[j1, i1].astype(F))
    one = F(1)
    return (one - fx) * ((one - fy) * a + fy * c) + fx * ((one - fy) * b + fy * d)


def ycc(b, g, r):
    return (F(0.299) * r + F(0.587) * g + F(0.114) * b,
            F(128) - F(0.169) * r - F(0.331) * g + F(0.5) * b,
            F(128) + F(0.5) * r - F(0.419) * g - F(0.081) * b)


SUPPORT = [F(v) for v in (0, 1e-6, 1e-5, 0.001, 0.1, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0)]


def agreement(entries, sample):
    """Weight, and the sum of the magnitudes of its g terms (for the
    tolerance)."""
    yr, cbr, crr = [F(int(v) % 256) for v in ycc(F(sample[0]), F(sample[1]), F(sample[2]))]
    def g(e):
        b, gg, r = F(e[0]), F(e[1]), F(e[2])
        y, cb, cr = ycc(b, gg, r)
        d2 = (yr - y) ** 2 + (cbr - cb) ** 2 + (crr - cr) ** 2
        return F(1) - F(1) / (F(1) + F(np.exp(F((F(612.5) - F(d2)) / F(1225)))))
    w = g(entries[0])
    mag = abs(float(w))
    s0 = entries[0][3]
    if s0 == 0:
        return w, mag
    for e in entries[1:]:
        ratio = F(e[3]) / F(s0)
        term = ratio * ratio * SUPPORT[min(e[3], 10)] * g(e)
        w = F(w + term)
        mag += abs(float(term))
    return w, mag


def border(x, y, W, H):
    u = F(2) * abs(F(x / F(W) - F(0.5)))
    v = F(2) * abs(F(y / F(H) - F(0.5)))
    r = min(F(1), F(math.sqrt(F(u * u + v * v))))
    b = F((F(1) - F(np.exp(F(-(F(1) - r) / F(0.8) / F(0.32))))) / (F(1) - F(np.exp(F(-3.9062498)))))
    return max(F(0.001), b)


def model_accumulate(case):
    K, R, t, L, W, H, Wc = case["K"], case["R"], case["t"], case["L"], case["W"], case["H"], F(case["weight"])
    origin = case["origin"]
    x0, y0, x1, y1 = case["rect"]
    crop = case["crop"]
    w, h = x1 - x0 + 1, y1 - y0 + 1
    l1 = half_level(crop)
    l2 = half_level(l1)
    o1 = (F(x0) * F(0.5), F(y0) * F(0.5))
    o2 = (o1[0] * F(0.5), o1[1] * F(0.5))
    Rt = np.array(R).reshape(3, 3)
    tt = np.array(t)
    centre = [F(v) for v in -(Rt.T @ tt)]
    originF = [F(v) for v in origin]
    Fo = F(K[0])
    out, samples = [], 0
    for tx in case["texels"]:
        p = np.array([float(F(tx["p"][i])) + origin[i] for i in range(3)])
        X = Rt @ p + tt
        d = K[6] * X[0] + K[7] * X[1] + K[8] * X[2]
        u, v = project(case["code"], L, X)
        x, y = F(u + F(0.5)), F(v + F(0.5))
        zero = [np.zeros(4, F)] * 3
        res = {"bands": [np.zeros(4, np.float64)] * 3, "mag": 0.0, "counted": False}
        x2 = F(F(0.25) * x - o2[0])
        y2 = F(F(0.25) * y - o2[1])
        ok = d > 0 and math.isfinite(x2) and math.isfinite(y2)
        if ok:
            i2, j2 = trunc(x2), trunc(y2)
            ok = 1 <= i2 < l2.shape[1] - 1 and 1 <= j2 < l2.shape[0] - 1
        if not ok:
            out.append(res)
            continue
        samples += 1
        full = crop[trunc(y) - y0, trunc(x) - x0].astype(F)
        half = bilinear(l1, F(F(0.5) * x - o1[0]), F(F(0.5) * y - o1[1]))
        quarter = bilinear(l2, x2, y2)
        A, mag = agreement(tx["cands"], full)
        nb = tx["normal"]
        nv = [F(F((nb >> s) & 0xFF) * F(2.0 / 255.0) - F(1)) for s in (16, 8, 0)]
        vv = [F(centre[i] - F(F(tx["p"][i]) + originF[i])) for i in range(3)]
        ln = F(math.sqrt(F(vv[0] * vv[0] + vv[1] * vv[1] + vv[2] * vv[2])))
        if ln != 0:
            vv = [F(c / ln) for c in vv]
        cos = F(nv[0] * vv[0] + nv[1] * vv[1] + nv[2] * vv[2])
        if cos < 0:
            cos = F(0)
        if not cos > 0:
            A = F(0)
            mag = 0.0
        aF, aH, aQ = F(full[3] / F(255)), F(half[3] / F(255)), F(quarter[3] / F(255))
        b = border(x, y, W, H)
        df = F(d)
        w0 = F(A * F(cos ** 3) / df * Fo * aF * Wc)
        w1 = F(b * F(cos ** 2) / df * (Fo * F(0.5)) * A * aH * Wc)
        w2 = F(b * cos / df * (Fo * F(0.25)) * A * aQ * Wc)
        hb = np.append((full[:3] - half[:3]) * w0, w0)
        mb = np.append((half[:3] - quarter[:3]) * w1, w1)
        lb = np.append(quarter[:3] * w2, w2)
        res = {"bands": [hb.astype(np.float64), mb.astype(np.float64), lb.astype(np.float64)],
               "mag": mag, "A": float(A), "counted": True}
        out.append(res)
    return out, samples


# ---------------------------------------------------------------- cases
def rotation(rng, spread):
    ax, ay, az = [rng.uniform(-spread, spread) for _ in range(3)]
    cx, sx, cy, sy, cz, sz = math.cos(ax), math.sin(ax), math.cos(ay), math.sin(ay), math.cos(az), math.sin(az)
    Rx = np.array([[1, 0, 0], [0, cx, -sx], [0, sx, cx]])
    Ry = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    Rz = np.array([[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]])
    return Rz @ Ry @ Rx


def camera_values(rng, code, W, H):
    f = rng.uniform(50, 90)
    form = (code >> 8) & 0xF
    cx, cy = W / 2 + rng.uniform(-3, 3), H / 2 + rng.uniform(-3, 3)
    if form in (0, 3):
        cx = cy = 0.0
    aspect = rng.uniform(0.97, 1.03) if form in (2, 4) else 1.0
    skew = rng.uniform(-0.5, 0.5) if form in (2, 4) else 0.0
    dist = code & 0xFF
    k = [0.0] * 6
    if dist == 1:
        k[0] = rng.uniform(-0.05, 0.05)
    elif dist >= 2:
        k[0], k[1], k[2] = rng.uniform(-0.05, 0.05), rng.uniform(-0.01, 0.01), rng.uniform(-0.005, 0.005)
        if dist in (3, 5):
            k[3] = rng.uniform(-0.002, 0.002)
        if dist in (4, 5):
            k[4], k[5] = rng.uniform(-0.003, 0.003), rng.uniform(-0.003, 0.003)
    Kcx, Kcy = (0.0, 0.0) if form in (0, 3) else (cx, cy)
    K = [f, 0.0, Kcx, 0.0, f * aspect, Kcy, 0.0, 0.0, 1.0]
    L = [f, cx, cy, aspect, skew] + k
    return K, L


def pack_normal(n):
    n = np.array(n, float)
    n = n / max(1e-12, np.linalg.norm(n))
    b = [int(max(0, min(255, (c + 1) * 127.5))) for c in n]
    return (b[0] << 16) | (b[1] << 8) | b[2]


def make_case(rng, code, idx, zero_reference=False):
    W, H = rng.randint(72, 110), rng.randint(64, 100)
    K, L = camera_values(rng, code, W, H)
    Rm = rotation(rng, 0.2)
    C = np.array([rng.uniform(-5, 5), rng.uniform(-5, 5), rng.uniform(-5, 5)])
    t = -Rm @ C
    origin = [rng.uniform(-50, 50), rng.uniform(-50, 50), rng.uniform(-20, 20)]
    cw, ch = rng.randint(30, 60), rng.randint(30, 60)
    x0 = rng.randint(-2, W - cw + 2)
    y0 = rng.randint(-2, H - ch + 2)
    rect = (x0, y0, x0 + cw - 1, y0 + ch - 1)
    crop = np.array([[[rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255),
                       rng.choice((255, 255, 255, rng.randint(0, 255)))] for _ in range(cw)] for _ in range(ch)],
                    np.uint8)
    n = rng.choice((1, 2))
    side = 16
    places = rng.sample(range(side * side), 24)
    texels = []
    for k in range(24):
        # A pixel inside or just around the crop, at a random depth.
        u = rng.uniform(x0 - 4, x0 + cw + 4)
        v = rng.uniform(y0 - 4, y0 + ch + 4)
        z = rng.uniform(4, 12) * (-1 if rng.random() < 0.15 else 1)
        xc = (u - K[2]) / K[0] * z
        yc = (v - K[5]) / K[4] * z
        Xc = np.array([xc, yc, z])
        P = Rm.T @ (Xc - t)
        toward = C - P
        r = rng.random()
        if r < 0.6:
            normal = toward + np.array([rng.uniform(-3, 3) for _ in range(3)])
        elif r < 0.8:
            normal = -toward
        else:
            normal = [rng.uniform(-1, 1) for _ in range(3)]
        cands = []
        for j in range(n):
            if rng.random() < 0.5:
                px = crop[min(ch - 1, max(0, int(v) - y0)), min(cw - 1, max(0, int(u) - x0))]
                bgr = [int(min(255, max(0, c + rng.randint(-10, 10)))) for c in px[:3]]
            else:
                bgr = [rng.randint(0, 255) for _ in range(3)]
            s = rng.randint(0, 12)
            if zero_reference:
                s = 0 if j == 0 else rng.randint(1, 12)
            cands.append((bgr[0], bgr[1], bgr[2], s))
        texels.append({"p": [F(P[i] - origin[i]) for i in range(3)], "normal": pack_normal(normal),
                       "tx": places[k] % side, "ty": places[k] // side, "cands": cands})
    case = {"code": code, "K": K, "R": list(Rm.flatten()), "t": list(t), "L": L, "W": W, "H": H,
            "weight": rng.uniform(0.5, 1.5), "origin": origin, "rect": rect, "crop": crop, "n": n,
            "side": side, "texels": texels}
    base = os.path.join(WORK, "acc_%03x_%d" % (code, idx))
    with open(base + ".raw", "wb") as fh:
        fh.write(crop.tobytes())
    with open(base + ".case", "w") as fh:
        fh.write("model %x\n" % code)
        nums = K + case["R"] + case["t"] + L + [W, H, case["weight"]]
        fh.write("camera " + " ".join(repr(float(v)) for v in nums) + "\n")
        fh.write("origin %r %r %r\n" % tuple(origin))
        fh.write("crop %d %d %d %d %s\n" % (rect + (os.path.basename(base) + ".raw",)))
        fh.write("pages %d %d\n" % (side, n))
        for tx in texels:
            fh.write("texel %s %s %s %x %d %d %s\n" % (
                repr(float(tx["p"][0])), repr(float(tx["p"][1])), repr(float(tx["p"][2])), tx["normal"],
                tx["tx"], tx["ty"], " ".join("%d:%d:%d:%d" % c for c in tx["cands"])))
    return case, base + ".case"


def parse_accumulate(text):
    texels, samples = [], None
    for line in text.splitlines():
        f = line.split()
        if f[0] == "texel":
            v = [float(x) for x in (f[3:7] + f[8:12] + f[13:17])]
            texels.append([np.array(v[0:4]), np.array(v[4:8]), np.array(v[8:12])])
        elif f[0] == "samples":
            samples = int(f[1])
    return texels, samples


def check_accumulate():
    rng = random.Random(109)
    cases = total_samples = weighted = 0
    for code in CODES:
        for idx in range(4):
            case, path = make_case(rng, code, idx, zero_reference=(idx == 3))
            r = run(["tex-accumulate", path])
            if r.returncode != 0:
                fail("tex-accumulate %s: exit %d %s" % (path, r.returncode, r.stderr.strip()))
                continue
            got, samples = parse_accumulate(r.stdout)
            want, want_samples = model_accumulate(case)
            cases += 1
            total_samples += want_samples
            weighted += sum(1 for w in want if w["counted"] and w["bands"][2][3] > 0)
            if samples != want_samples:
                fail("%s: samples %s, expected %d" % (path, samples, want_samples))
            if len(got) != len(want):
                fail("%s: %d texels printed, expected %d" % (path, len(got), len(want)))
                continue
            for i, (g, w) in enumerate(zip(got, want)):
                for b in range(3):
                    gb, wb = g[b], w["bands"][b]
                    if not np.all(np.isfinite(gb)):
                        fail("%s texel %d band %d not finite: %s" % (path, i, b, gb))
                        continue
                    # The weight's g terms carry float rounding of about 8
                    # units of 2^-24 each.
                    widen = 8 * 2.0 ** -24 * w["mag"] / max(1e-30, abs(w.get("A", 0.0)) or 1.0)
                    tol = np.maximum(1e-3, (2e-4 + widen) * np.abs(wb))
                    if np.any(np.abs(gb - wb) > tol):
                        fail("%s texel %d band %d: %s, expected %s" % (path, i, b, gb, wb))
    print("tex-accumulate: %d cases, %d samples, %d with weight" % (cases, total_samples, weighted))
    if total_samples < 8 * cases or weighted < 4 * cases:
        fail("too few samples for a meaningful check")


def check_zero_reference():
    # A direct case: one texel at the crop centre, the reference without
    # support and a second candidate with support 12.
    W = H = 64
    K = [60.0, 0, 32, 0, 60, 32, 0, 0, 1]
    L = [60.0, 32, 32, 1, 0, 0, 0, 0, 0, 0, 0]
    crop = np.full((64, 64, 4), 100, np.uint8)
    crop[..., 3] = 255
    case = {"code": 0x100, "K": K, "R": [1, 0, 0, 0, 1, 0, 0, 0, 1], "t": [0, 0, 0], "L": L, "W": W, "H": H,
            "weight": 1.0, "origin": [0.0, 0.0, 0.0], "rect": (0, 0, 63, 63), "crop": crop, "n": 2, "side": 4,
            "texels": [{"p": [F(0), F(0), F(10)], "normal": pack_normal((0, 0, -1)), "tx": 1, "ty": 2,
                        "cands": [(100, 100, 100, 0), (100, 100, 100, 12)]}]}
    base = os.path.join(WORK, "zero_reference")
    with open(base + ".raw", "wb") as fh:
        fh.write(crop.tobytes())
    with open(base + ".case", "w") as fh:
        fh.write("model 100\ncamera " + " ".join(repr(float(v)) for v in K + case["R"] + case["t"] + L + [W, H, 1.0]))
        fh.write("\norigin 0 0 0\ncrop 0 0 63 63 zero_reference.raw\npages 4 2\n")
        fh.write("texel 0 0 10 %x 1 2 100:100:100:0 100:100:100:12\n" % case["texels"][0]["normal"])
    r = run(["tex-accumulate", base + ".case"])
    if r.returncode != 0:
        fail("zero reference: exit %d %s" % (r.returncode, r.stderr.strip()))
        return
    got, samples = parse_accumulate(r.stdout)
    want, _ = model_accumulate(case)
    lone = dict(case)
    lone["texels"] = [dict(case["texels"][0], cands=[(100, 100, 100, 0)])]
    lone_want, _ = model_accumulate(lone)
    if samples != 1 or not got:
        fail("zero reference: samples %s" % samples)
        return
    for b in range(3):
        if not np.all(np.isfinite(got[0][b])):
            fail("zero reference: band %d not finite" % b)
        elif np.any(np.abs(got[0][b] - lone_want[0]["bands"][b]) > np.maximum(1e-3, 2e-4 * np.abs(lone_want[0]["bands"][b]))):
            fail("zero reference: band %d %s, expected the reference alone %s" % (b, got[0][b], lone_want[0]["bands"][b]))


# ---------------------------------------------------------------- ranking
def model_scores(cams, origin, frame, box, points, obs, vertices, normals, candidates):
    out = []
    lo = [F(box[i]) - F((F(box[3 + i]) - F(box[i])) * F(0.5)) for i in range(3)]
    hi = [F(box[3 + i]) + F((F(box[3 + i]) - F(box[i])) * F(0.5)) for i in range(3)]
    Fr = np.array(frame).reshape(3, 3)
    for c in candidates:
        K, R, t = cams[c]["K"], np.array(cams[c]["R"]).reshape(3, 3), np.array(cams[c]["t"])
        owner, plist = obs.get(c, (c, []))
        if owner != c:
            out.append((-2147467259.0, 0.0))
            continue
        p = 0.0
        for pi in plist:
            q = np.array([float(F(v)) for v in points[pi]])
            b = Fr @ (q - np.array(origin))
            if any(F(b[i]) < lo[i] or F(b[i]) > hi[i] for i in range(3)):
                continue
            X = R @ q + t
            d = K[6] * X[0] + K[7] * X[1] + K[8] * X[2]
            if not d > 0:
                continue
            p += float(F(1) / (F(d) / F(K[0])))
        fb = 0.0
        if p == 0.0:
            centre = [F(v) for v in -(R.T @ t)]
            for v, n in zip(vertices, normals):
                P = np.array([float(F(v[i])) + origin[i] for i in range(3)])
                X = R @ P + t
                d = K[6] * X[0] + K[7] * X[1] + K[8] * X[2]
                if not d > 0:
                    continue
                dv = [F(centre[i] - F(F(v[i]) + F(origin[i]))) for i in range(3)]
                ln = F(math.sqrt(F(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2])))
                if ln != 0:
                    dv = [F(x / ln) for x in dv]
                cc = max(F(0), F(n[0] * dv[0] + n[1] * dv[1] + n[2] * dv[2]))
                D = F(cc / F(d) * F(K[0]))
                fb += float(D * D)
        out.append((p, fb))
    return out


def vertex_normals(vertices, faces):
    acc = np.zeros((len(vertices), 3))
    V = np.array(vertices, float)
    for f in faces:
        a, b, c = V[f[0]], V[f[1]], V[f[2]]
        n = np.cross(b - a, c - a)
        ln = np.linalg.norm(n)
        if ln > 0:
            n = n / ln
        for k in f:
            acc[k] += n
    out = []
    for n in acc:
        ln = np.linalg.norm(n)
        out.append(n / ln if ln > 0 else n)
    return out


RANK_SEEN = {"primary": 0, "fallback": 0, "foreign": 0, "zero": 0}


def check_rank():
    rng = random.Random(210)
    for idx in range(12):
        origin = [rng.uniform(-20, 20), rng.uniform(-20, 20), rng.uniform(-5, 5)]
        frame = rotation(rng, 0.3)
        half = [rng.uniform(1, 3) for _ in range(3)]
        box = [-half[0], -half[1], -half[2], half[0], half[1], half[2]]
        centre_world = np.array(origin)
        # A grid mesh in the box's x-y plane, facing +z of the box frame.
        verts, faces = [], []
        g = 4
        for j in range(g):
            for i in range(g):
                local = np.array([(i / (g - 1) - 0.5) * 2 * half[0], (j / (g - 1) - 0.5) * 2 * half[1],
                                  rng.uniform(-0.2, 0.2)])
                verts.append([F(v) for v in frame.T @ local])
        for j in range(g - 1):
            for i in range(g - 1):
                a = j * g + i
                faces += [(a, a + 1, a + g), (a + 1, a + g + 1, a + g)]
        normals = vertex_normals([[float(v) for v in p] for p in verts], faces)
        up = frame.T @ np.array([0, 0, 1.0])
        cams = []
        ncam = rng.randint(3, 9)
        for c in range(ncam):
            dist = rng.uniform(8, 20)
            if c % 3 == 2:
                # Behind the part: looking away from it.
                pos = centre_world + up * dist
                look = up
            else:
                pos = centre_world + up * dist + np.array([rng.uniform(-4, 4) for _ in range(3)])
                look = centre_world - pos
            look = look / np.linalg.norm(look)
            zc = look
            xc = np.cross([0.0, 1.0, 0.3], zc)
            xc /= np.linalg.norm(xc)
            yc = np.cross(zc, xc)
            R = np.array([xc, yc, zc])
            t = -R @ pos
            f = rng.uniform(40, 80)
            cams.append({"K": [f, 0, 32, 0, f, 32, 0, 0, 1], "R": list(R.flatten()), "t": list(t),
                         "L": [f, 32, 32, 1, 0, 0, 0, 0, 0, 0, 0]})
        points = []
        for k in range(40):
            local = np.array([rng.uniform(-2.2, 2.2) * half[i] for i in range(3)])
            points.append([float(F(v)) for v in frame.T @ local + np.array(origin)])
        obs = {}
        foreign = rng.randrange(ncam)
        for c in range(ncam):
            if rng.random() < 0.25 and c != foreign:
                continue  # no observations: fallback only
            plist = rng.sample(range(len(points)), rng.randint(1, 15))
            owner = (c + 1) % ncam if c == foreign else c
            obs[c] = (owner, plist)
        candidates = rng.sample(range(ncam), rng.randint(1, ncam))
        limit = rng.randint(1, 8)
        base = os.path.join(WORK, "rank_%d" % idx)
        with open(base + ".obj", "w") as fh:
            for v in verts:
                fh.write("v %r %r %r\n" % tuple(float(x) for x in v))
            for f in faces:
                fh.write("f %d %d %d\n" % (f[0] + 1, f[1] + 1, f[2] + 1))
        with open(base + ".case", "w") as fh:
            for c in cams:
                fh.write("camera " + " ".join(repr(float(v)) for v in c["K"] + c["R"] + c["t"] + c["L"] + [64, 64, 1]) + "\n")
            fh.write("origin %r %r %r\n" % tuple(origin))
            fh.write("frame " + " ".join(repr(float(v)) for v in frame.flatten()) + "\n")
            fh.write("box " + " ".join(repr(float(v)) for v in box) + "\n")
            fh.write("limit %d\n" % limit)
            fh.write("candidates " + " ".join(str(c) for c in candidates) + "\n")
            for p in points:
                fh.write("point %r %r %r\n" % tuple(p))
            for c, (owner, plist) in obs.items():
                fh.write("obs %d %d %s\n" % (c, owner, " ".join(str(p) for p in plist)))
            fh.write("mesh %s\n" % os.path.basename(base + ".obj"))
        r = run(["tex-rank", base + ".case"])
        if r.returncode != 0:
            fail("tex-rank %s: exit %d %s" % (base, r.returncode, r.stderr.strip()))
            continue
        got, order, kept = {}, None, None
        for line in r.stdout.splitlines():
            f = line.split()
            if f[0] == "score":
                got[int(f[1])] = (float(f[2]), float(f[3]))
            elif f[0] == "order":
                order = [int(x) for x in f[1:f.index("kept")]]
                kept = int(f[-1])
        want = model_scores(cams, origin, list(frame.flatten()), box, points, obs,
                            [[float(x) for x in v] for v in verts], normals, candidates)
        for c, (wp, wf) in zip(candidates, want):
            gp, gf = got.get(c, (None, None))
            if gp is None:
                fail("%s: no score for camera %d" % (base, c))
                continue
            for name, g_, w_ in (("primary", gp, wp), ("fallback", gf, wf)):
                if abs(g_ - w_) > max(1e-9, 1e-5 * abs(w_)):
                    fail("%s camera %d %s %r, expected %r" % (base, c, name, g_, w_))
            if obs.get(c, (c, []))[0] != c and (gp != -2147467259.0 or gf != 0.0):
                fail("%s camera %d: foreign entry scored %r %r" % (base, c, gp, gf))
            if c % 3 == 2 and (gp, gf) != (0.0, 0.0) and obs.get(c, (c, []))[0] == c:
                fail("%s camera %d behind the part scored %r %r" % (base, c, gp, gf))
        for c, (p, f) in zip(candidates, want):
            RANK_SEEN["primary" if p > 0 else ("foreign" if p < 0 else ("fallback" if f > 0 else "zero"))] += 1
        # The rule's order and kept count.
        pm = max([2.0 ** -23] + [p for p, _ in want])
        fm = max([2.0 ** -23] + [f for _, f in want])
        keys = {}
        for c, (p, f) in zip(candidates, want):
            keys[c] = float(F(p / pm + 1)) if p > 0 else float(F(f / fm))
        positive = sum(1 for p, _ in want if p > 0)
        want_kept = min(len(candidates), max(positive, 5), limit)
        if kept != want_kept:
            fail("%s: kept %s, expected %d" % (base, kept, want_kept))
        if order is None or len(order) != want_kept:
            fail("%s: order %s" % (base, order))
            continue
        ranked = sorted(candidates, key=lambda c: -keys[c])
        for i, c in enumerate(order):
            if abs(keys[c] - keys[ranked[i]]) > 1e-6:
                fail("%s: position %d holds camera %d (key %r), expected key %r" % (base, i, c, keys[c], keys[ranked[i]]))


def check_damaged():
    rng = random.Random(5)
    case, path = make_case(rng, 0x102, 99)
    text = open(path).read()
    lines = text.splitlines()
    damaged = {
        "truncated": "\n".join(lines[:-1]) + "\n" + lines[-1][: len(lines[-1]) // 2],
        "nocamera": "\n".join(l for l in lines if not l.startswith("camera")),
        "shortcamera": text.replace(lines[1], lines[1].rsplit(" ", 5)[0]),
        "pastpage": text.replace(lines[5], lines[5].split(" ")[0] + " " + " ".join(lines[5].split(" ")[1:5]) + " 16 0 " + " ".join(lines[5].split(" ")[7:])),
    }
    for name, body in damaged.items():
        p = os.path.join(WORK, "damaged_%s.case" % name)
        with open(p, "w") as fh:
            fh.write(body)
        r = run(["tex-accumulate", p])
        if r.returncode == 0 or r.returncode < 0:
            fail("damaged %s: exit %d" % (name, r.returncode))
    # A crop file shorter than its rectangle.
    raw = path.replace(".case", ".raw")
    short = os.path.join(WORK, "short.raw")
    with open(raw, "rb") as fh, open(short, "wb") as out:
        out.write(fh.read()[:-7])
    p = os.path.join(WORK, "damaged_short.case")
    with open(p, "w") as fh:
        fh.write(text.replace(os.path.basename(raw), "short.raw"))
    r = run(["tex-accumulate", p])
    if r.returncode == 0 or r.returncode < 0:
        fail("damaged short crop: exit %d" % r.returncode)
    p = os.path.join(WORK, "damaged_rank.case")
    with open(p, "w") as fh:
        fh.write("camera 1 2 3\ncandidates 0\n")
    r = run(["tex-rank", p])
    if r.returncode == 0 or r.returncode < 0:
        fail("damaged rank case: exit %d" % r.returncode)


check_accumulate()
check_zero_reference()
check_rank()
print("tex-rank: candidates by kind %s" % RANK_SEEN)
if min(RANK_SEEN.values()) == 0:
    fail("tex-rank cases miss a kind of score")
check_damaged()
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("ok")
