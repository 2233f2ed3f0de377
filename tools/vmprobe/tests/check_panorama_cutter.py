#!/usr/bin/env python3
"""Outside check of `vmprobe pano-size` and `vmprobe pano-cut`.

Reimplements the layout arithmetic of the panorama cutter in single
precision with numpy and compares every view pixel of coded sources; checks
spherical cuts against a smooth colour field of the direction; and checks
cancellation, failure reports and damaged inputs.

usage: check_panorama_cutter.py VMPROBE WORKDIR
Exit 0 pass, 1 fail, 77 skip (numpy or PIL missing).
"""
import math
import os
import random
import shutil
import subprocess
import sys

try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("skip: numpy and PIL are needed")
    sys.exit(77)

F32 = np.float32
failures = []


def check(cond, message):
    if not cond:
        failures.append(message)
        print("FAIL:", message)


def run(probe, *args):
    proc = subprocess.run([probe, *args], capture_output=True, text=True, timeout=300)
    return proc.returncode, proc.stdout.splitlines(), proc.stderr


# ---------------------------------------------------------------- sizes

ASPECTS = {0: (F32(1.3333334), F32(0.75)), 2: (F32(1.3333334), F32(0.75)),
           1: (F32(0.75), F32(1.3333334)), 3: (F32(0.75), F32(1.3333334)),
           4: (F32(6), F32(0.16666667)), 5: (F32(0.16666667), F32(6)),
           6: (F32(1.5), F32(0.6666667)), 7: (F32(2), F32(0.5)), 8: (F32(1), F32(1))}


def normalize(kind, w, h):
    if w == 0 or h == 0:
        return w, h
    a, inv = ASPECTS[kind]
    d = F32(F32(w) / F32(h)) - a
    if abs(d) < F32(1.1920929e-7):
        return w, h
    if d < 0:
        return int(F32(h) * a), h
    return w, int(F32(w) * inv)


def face_of(kind, w, h):
    m = min(w, h)
    if kind <= 3:
        return (m + 2) // 3
    if kind <= 5:
        return m
    if kind == 6:
        return (m + 1) // 2
    return w // 4


def check_sizes(probe):
    worked = [(7, 8000, 3000, 8000, 4000, 2000), (7, 8000, 4000, 8000, 4000, 2000),
              (7, 6000, 4000, 8000, 4000, 2000), (0, 4000, 2000, 4000, 3000, 1000),
              (0, 3000, 3000, 4000, 3000, 1000), (0, 4001, 3001, 4001, 3001, 1001),
              (6, 3000, 2001, 3001, 2001, 1001), (4, 6000, 1000, 6000, 1000, 1000)]
    rng = random.Random(114)
    cases = [(k, w, h) for k, w, h, *_ in worked]
    cases += [(rng.randrange(9), rng.randrange(1, 40000), rng.randrange(1, 40000)) for _ in range(60)]
    for k, w, h, *_ in worked:
        rc, out, _ = run(probe, "pano-size", str(k), str(w), str(h))
        want = [c for c in worked if c[:3] == (k, w, h)][0]
        check(rc == 0 and out == ["normalized %d %d face %d" % want[3:]], "pano-size %s: %s" % (want, out))
    for k, w, h in cases:
        nw, nh = normalize(k, w, h)
        rc, out, _ = run(probe, "pano-size", str(k), str(w), str(h))
        check(rc == 0 and out == ["normalized %d %d face %d" % (nw, nh, face_of(k, nw, nh))],
              "pano-size %d %d %d: %s, expected %d %d face %d" % (k, w, h, out, nw, nh, face_of(k, nw, nh)))


# ---------------------------------------------------------------- cube layouts

R = F32(0.9998)
THIRD = F32(1.0) / F32(3.0)
SIXTH = F32(1.0) / F32(6.0)
AS, CCW, CW, HALF = 0, 1, 2, 3
CELLS = {
    0: [(1, 0, CCW), (1, 2, CW), (0, 1, AS), (2, 1, AS), (3, 1, AS), (1, 1, AS)],
    1: [(1, 0, CCW), (1, 2, CW), (0, 1, AS), (2, 1, AS), (1, 3, HALF), (1, 1, AS)],
    2: [(0, 0, AS), (0, 2, AS), (0, 1, AS), (2, 1, AS), (3, 1, AS), (1, 1, AS)],
    3: [(1, 3, AS), (1, 1, AS), (1, 0, AS), (1, 2, HALF), (0, 0, AS), (2, 0, AS)],
    4: [(2, 0, AS), (3, 0, AS), (4, 0, AS), (5, 0, AS), (1, 0, AS), (0, 0, AS)],
    5: [(0, 2, AS), (0, 3, AS), (0, 4, AS), (0, 5, AS), (0, 1, AS), (0, 0, AS)],
    6: [(1, 1, AS), (2, 1, AS), (0, 0, AS), (2, 0, AS), (0, 1, AS), (1, 0, AS)],
}
CELL_SIZE = {0: (F32(0.25), THIRD), 2: (F32(0.25), THIRD), 1: (THIRD, F32(0.25)), 3: (THIRD, F32(0.25)),
             4: (SIXTH, F32(1)), 5: (F32(1), SIXTH), 6: (THIRD, F32(0.5))}


def expected_cells(kind, view, w, h, face):
    """Source column and row of every view pixel, in single precision."""
    cw, ch = CELL_SIZE[kind]
    col, row, turn = CELLS[kind][view]
    left = F32(col) * cw
    top = F32(row) * ch
    rcp = F32(1.0) / F32(face)
    j = np.arange(face, dtype=F32)
    s = (j * rcp)[None, :].repeat(face, 0)
    t = (j * rcp)[:, None].repeat(face, 1)
    if turn == AS:
        p, q = s, t
    elif turn == CCW:
        p, q = t * F32(-1) + R, s
    elif turn == CW:
        p, q = t, s * F32(-1) + R
    else:
        p, q = s * F32(-1) + R, t * F32(-1) + R
    x = p * cw + left
    y = q * ch + top
    x = np.where(x < F32(1), x, F32(0))
    cx = np.clip((x * F32(w)).astype(np.int64), 0, w - 1)
    cy = np.clip((y * F32(h)).astype(np.int64), 0, h - 1)
    return cx, cy


def coded_image(w, h):
    x = np.arange(w)[None, :].repeat(h, 0)
    y = np.arange(h)[:, None].repeat(w, 1)
    img = np.zeros((h, w, 4), np.uint8)
    img[..., 0] = x % 256
    img[..., 1] = y % 256
    img[..., 2] = (x // 256) | ((y // 256) << 4)
    img[..., 3] = 255
    return img


def decode(rgba):
    r = rgba[..., 0].astype(np.int64)
    g = rgba[..., 1].astype(np.int64)
    b = rgba[..., 2].astype(np.int64)
    return r + 256 * (b & 15), g + 256 * (b >> 4)


def grey_of(x, y):
    return ((x * 7 + y * 13) % 256).astype(np.uint8)


def read_view(path):
    with Image.open(path) as im:
        if im.mode == "F":
            return np.array(im, dtype=np.float32)
        if im.mode == "L":
            return np.array(im)
        return np.array(im.convert("RGBA"))


def cut(probe, work, name, kind, mode, code, source, extra=()):
    out = os.path.join(work, name)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    rc, lines, err = run(probe, "pano-cut", "--type", str(kind), "--mode", mode, "--pixel", str(code),
                         source, out, *extra)
    return out, rc, lines, err


def check_cube_layouts(probe, work):
    sizes = {0: (256, 192), 2: (256, 192), 1: (192, 256), 3: (192, 256), 4: (384, 64), 5: (64, 384), 6: (192, 128)}
    for kind, (w, h) in sizes.items():
        coded = coded_image(w, h)
        rgba_path = os.path.join(work, "coded_%d.png" % kind)
        Image.fromarray(coded, "RGBA").save(rgba_path)
        grey_path = os.path.join(work, "grey_%d.png" % kind)
        gx, gy = decode(coded)
        Image.fromarray(grey_of(gx, gy), "L").save(grey_path)
        for code in (0, 1, 3):
            out, rc, lines, err = cut(probe, work, "cube_%d_%d" % (kind, code), kind, "nearest", code,
                                      grey_path if code == 3 else rgba_path)
            progress = [l for l in lines if l.startswith("progress")]
            check(rc == 0 and lines[-1] == "result 0x00000000", "type %d code %d: %s %s" % (kind, code, lines, err))
            check(progress == ["progress %d/6" % i for i in range(6)], "type %d progress %s" % (kind, progress))
            check("face 64 padded 64" in lines, "type %d face line %s" % (kind, lines))
            for view in range(6):
                cx, cy = expected_cells(kind, view, w, h, 64)
                pixels = read_view(os.path.join(out, "view%d.png" % view))
                if code == 3:
                    ok = pixels.shape == (64, 64) and np.array_equal(pixels, grey_of(cx, cy))
                else:
                    px, py = decode(pixels)
                    ok = np.array_equal(px, cx) and np.array_equal(py, cy)
                check(ok, "type %d code %d view %d differs from the layout arithmetic" % (kind, code, view))
    # Worked examples reproduced by the reimplementation itself.
    cx, _ = expected_cells(4, 4, 6000, 1000, 1000)
    check(cx[0, 565] == 1564, "strip column 565 of view 4 reads %d" % cx[0, 565])
    cx, cy = expected_cells(0, 0, 4096, 3072, 1024)
    check(cx[5, 9] == 2047 - 5 and cy[5, 9] == 9, "type 0 top view example")
    cx, cy = expected_cells(0, 1, 4096, 3072, 1024)
    check(cx[5, 9] == 1024 + 5 and cy[5, 9] == 3071 - 9, "type 0 bottom view example")
    cx, cy = expected_cells(1, 4, 3072, 4096, 1024)
    check(cx[5, 9] == 2047 - 9 and cy[5, 9] == 4095 - 5, "type 1 left view example")
    cx, cy = expected_cells(3, 0, 3072, 4096, 1024)
    check(cx[5, 9] == 1024 + 9 and cy[5, 9] == 3072 + 5, "type 3 top view example")
    cx, cy = expected_cells(3, 3, 192, 256, 64)
    check(cx[0, 0] == 127 and cy[0, 0] == 191, "type 3 back view from the half-turned cell")


# ---------------------------------------------------------------- spheres

def view_directions(view, face):
    """Unit directions of the view pixels' corners (x front, z up)."""
    j = np.arange(face, dtype=np.float64) / face
    u = (j - 0.5)[None, :].repeat(face, 0)
    v = (j - 0.5)[:, None].repeat(face, 1)
    half = np.full_like(u, 0.5)
    x, y, z = {0: (v, u, half), 1: (-v, u, -half), 2: (half, u, -v), 3: (-half, -u, -v),
               4: (u, -half, -v), 5: (-u, half, -v)}[view]
    n = np.sqrt(x * x + y * y + z * z)
    return x / n, y / n, z / n


def field(x, y, z):
    return np.stack([128 + 100 * x, 128 + 100 * y, 128 + 100 * z], -1)


def check_spheres(probe, work):
    w, h = 1024, 512
    lon = (np.arange(w) / w) * 2 * math.pi - math.pi
    colat = (np.arange(h) / h) * math.pi
    lon2, colat2 = np.meshgrid(lon, colat)
    dx, dy, dz = np.sin(colat2) * np.cos(lon2), np.sin(colat2) * np.sin(lon2), np.cos(colat2)
    src = np.clip(np.rint(field(dx, dy, dz)), 0, 255).astype(np.uint8)
    path = os.path.join(work, "equirect.png")
    Image.fromarray(src, "RGB").save(path)
    out, rc, lines, _ = cut(probe, work, "equirect", 7, "bilinear", 1, path)
    check(rc == 0, "equirectangular cut: %s" % lines)
    for view in range(6):
        got = read_view(os.path.join(out, "view%d.png" % view))[..., :3].astype(np.float64)
        want = field(*view_directions(view, 256))
        err = np.abs(got - want)
        check(err.max() <= 3.5 and np.median(err) <= 1.5,
              "equirectangular view %d: max %.2f median %.2f" % (view, err.max(), np.median(err)))

    # Cylindrical: rows span tan(elevation) from +pi to -pi.
    ch = 1024
    tan_e = math.pi - 2 * math.pi * (np.arange(ch) / ch)
    elev = np.arctan(tan_e)
    lon2, elev2 = np.meshgrid(lon, elev)
    dx, dy, dz = np.cos(elev2) * np.cos(lon2), np.cos(elev2) * np.sin(lon2), np.sin(elev2)
    src = np.clip(np.rint(field(dx, dy, dz)), 0, 255).astype(np.uint8)
    src[0, 0] = (1, 2, 3)
    path = os.path.join(work, "cylinder.png")
    Image.fromarray(src, "RGB").save(path)
    out, rc, lines, _ = cut(probe, work, "cylinder", 8, "bilinear", 1, path)
    check(rc == 0, "cylindrical cut: %s" % lines)
    limit = math.pi / math.sqrt(1 + math.pi ** 2)
    for view in range(6):
        got = read_view(os.path.join(out, "view%d.png" % view))[..., :3].astype(np.float64)
        x, y, z = view_directions(view, 256)
        inside = np.abs(z) < limit - 1e-4
        outside = np.abs(z) > limit + 1e-4
        err = np.abs(got - field(x, y, z))[inside]
        if err.size:
            check(err.max() <= 3.5 and np.median(err) <= 1.5,
                  "cylindrical view %d: max %.2f median %.2f" % (view, err.max(), np.median(err)))
        check(np.all(got[outside] == (1, 2, 3)), "cylindrical view %d: outside the band is not pixel (0, 0)" % view)

    # Float grey equirectangular source to float TIFF views.
    lon2, colat2 = np.meshgrid(lon, colat)
    grey = (0.5 + 0.4 * np.cos(colat2) + 0.05 * np.sin(colat2) * np.cos(lon2)).astype(np.float32)
    path = os.path.join(work, "grey.tif")
    Image.fromarray(grey, "F").save(path)
    out, rc, lines, _ = cut(probe, work, "greyfloat", 7, "bilinear", 4, path)
    check(rc == 0, "float grey cut: %s" % lines)
    for view in range(6 if rc == 0 else 0):
        got = read_view(os.path.join(out, "view%d.tiff" % view))
        x, y, z = view_directions(view, 256)
        want = 0.5 + 0.4 * z + 0.05 * x
        check(got.dtype == np.float32 and np.abs(got - want).max() <= 0.002,
              "float grey view %d: max %.4f" % (view, np.abs(got - want).max()))

    # Coded equirectangular source, nearest sampling: the documented pixels.
    path = os.path.join(work, "coded_eq.png")
    Image.fromarray(coded_image(1024, 512), "RGBA").save(path)
    out, rc, lines, _ = cut(probe, work, "coded_eq", 7, "nearest", 1, path)
    check(rc == 0, "coded equirectangular cut: %s" % lines)
    front = decode(read_view(os.path.join(out, "view2.png")))
    check(np.all(front[0][:, 128] == 511), "front view u = 0 reads column %s" % np.unique(front[0][:, 128]))
    bottom = decode(read_view(os.path.join(out, "view1.png")))
    check((bottom[0][128, 128], bottom[1][128, 128]) == (1023, 511),
          "bottom centre reads %s" % ((bottom[0][128, 128], bottom[1][128, 128]),))
    top = decode(read_view(os.path.join(out, "view0.png")))
    check((top[0][128, 128], top[1][128, 128]) == (511, 0), "top centre reads %s" % ((top[0][128, 128], top[1][128, 128]),))
    tiny = os.path.join(work, "tiny.png")
    Image.fromarray(np.zeros((1, 2, 4), np.uint8), "RGBA").save(tiny)
    out, rc, lines, _ = cut(probe, work, "tiny", 7, "nearest", 1, tiny)
    check(rc == 1 and lines and lines[-1] == "result 0x80070057", "2 x 1 source: %s" % lines)


# ---------------------------------------------------------------- failures

def check_failures(probe, work):
    path = os.path.join(work, "coded_eq.png")
    out, rc, lines, _ = cut(probe, work, "cancel", 7, "nearest", 1, path, ("--cancel-after", "2"))
    check(rc == 1 and lines[-1] == "result 0x80004004", "cancel: %s" % lines)
    check(not any(l.startswith("error 0x80004004") for l in lines), "cancellation reported as an error: %s" % lines)
    rc, lines, _ = run(probe, "pano-cut", "--type", "7", "--mode", "nearest", "--pixel", "1", path,
                       os.path.join(work, "no", "such", "folder"))
    errors = [l for l in lines if l.startswith("error ")]
    result = lines[-1] if lines else ""
    check(rc == 1 and result in ("result 0x80070002", "result 0x80070003"), "missing folder: %s" % lines)
    check(errors and all(e.split(" ", 2)[1] == result.split()[1] and len(e.split(" ", 2)) == 3 and e.split(" ", 2)[2]
                         for e in errors), "missing folder errors: %s" % errors)
    rc, _, _ = run(probe, "pano-cut", "--type", "7", "--mode", "sideways", "--pixel", "1", path, work)
    check(rc == 2, "bad usage gives 2, got %d" % rc)
    data = open(path, "rb").read()
    rng = random.Random(7)
    damaged = []
    for n in (8, 33, 100, len(data) // 2, len(data) - 1):
        damaged.append(data[:n])
    for _ in range(6):
        b = bytearray(data)
        for _ in range(20):
            b[rng.randrange(8, len(b))] = rng.randrange(256)
        damaged.append(bytes(b))
    for i, blob in enumerate(damaged):
        bad = os.path.join(work, "damaged_%d.png" % i)
        open(bad, "wb").write(blob)
        os.makedirs(os.path.join(work, "damaged_out"), exist_ok=True)
        rc, lines, err = run(probe, "pano-cut", "--type", "7", "--mode", "bilinear", "--pixel", "0", bad,
                             os.path.join(work, "damaged_out"))
        check(rc in (0, 1) and "Sanitizer" not in err, "damaged source %d: exit %d %s" % (i, rc, err[-300:]))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    probe, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    check_sizes(probe)
    check_cube_layouts(probe, work)
    check_spheres(probe, work)
    check_failures(probe, work)
    shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("panorama cutter: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
