"""Outside check of `depth-inputs tables` and `worklist`.

The camera tables are recomputed here with numpy from the camera files'
own meaning, and the sampling pattern from its rings. Work lists are written
here by an independent implementation of their byte layout; the dump must
show what was written, --save must reproduce it byte for byte, and damaged
lists must be refused (non-zero exit) without a crash or a hang.

usage: check_depth_inputs.py VMPROBE WORK_DIR DATA_DIR
"""
import math
import os
import struct
import subprocess
import sys

import numpy as np

PROBE, WORK, DATA = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    return subprocess.run(["timeout", "60", PROBE] + list(args), capture_output=True, text=True)


# ---------------------------------------------------------------------------
# Camera tables.

def read_camera(path):
    v = [float(x) for x in open(path).read().split()]
    k = np.array(v[0:9]).reshape(3, 3)
    r_file = np.array(v[12:21]).reshape(3, 3)
    c = np.array(v[21:24])
    r = r_file.T
    return k, r, -r @ c


def slot_tables(k, r, t):
    c = -np.linalg.inv(r) @ t
    p = k @ np.hstack([r, t.reshape(3, 1)])
    ip = np.hstack([np.linalg.inv(k @ r), c.reshape(3, 1)])
    return {
        "g_P": p.flatten(), "g_iP": ip.flatten(), "g_R": r.flatten(), "g_RT": r.T.flatten(),
        "g_K": k.flatten(), "g_iK": np.linalg.inv(k).flatten(), "g_t": t, "g_C": c,
        "g_xax": r[0], "g_yax": r[1], "g_zax": r[2], "g_focal": np.array([k[0, 0]]),
        "g_ifocal": np.array([1.0 / k[0, 0]]),
    }


def check_tables():
    folder = os.path.join(DATA, "fountain-P11", "gt_dense_cameras")
    if not os.path.isdir(folder):
        print("skipped: no fountain-P11 cameras")
        return
    names = ["0005", "0004", "0006", "0003"]
    paths = [os.path.join(folder, n + ".jpg.camera") for n in names]
    out = run("depth-inputs", "tables", *paths)
    check(out.returncode == 0, "tables run: " + out.stderr)
    got = {}
    pattern = {}
    for line in out.stdout.splitlines():
        parts = line.split()
        if parts[0] == "pattern":
            pattern[int(parts[1])] = [np.float32(float(x)) for x in parts[2:]]
        else:
            got[(parts[0], int(parts[1]))] = np.array([float(x) for x in parts[2:]])
    cams = [read_camera(p) for p in paths]
    k0, r0, t0 = cams[0]
    expected = [slot_tables(k0, np.eye(3), np.zeros(3))]
    for k, r, t in cams[1:]:
        rr = r @ np.linalg.inv(r0)
        expected.append(slot_tables(k, rr, t - rr @ t0))
    for slot in range(20):
        for name in expected[0]:
            values = got.get((name, slot))
            if values is None:
                check(False, "missing %s %d" % (name, slot))
                continue
            if slot >= len(expected):
                check(np.all(values == 0), "unused %s %d is zero" % (name, slot))
                continue
            want = expected[slot][name]
            scale = max(np.max(np.abs(want)), 1e-30)
            err = np.max(np.abs(values - want)) / scale
            check(values.shape == want.shape and err <= 2e-6, "%s %d relative error %g" % (name, slot, err))
    # The pattern rings.
    entries = []
    for j in range(8):
        th = 90 - 45 * j
        entries += [(1, th), (3, th)]
    entries += [(3, 67.5 - 45 * j) for j in range(8)]
    for j in range(32):
        th = 84.375 - 11.25 * j
        entries += [(11, th), (15, th)]
    check(len(pattern) == 88, "88 pattern entries")
    for i, (r, th) in enumerate(entries):
        a = math.radians(th)
        want = [np.float32(round(r * math.cos(a), 4) + 0.0), np.float32(round(r * math.sin(a), 4) + 0.0),
                np.float32(0.05 * r), np.float32(10)]
        check(pattern.get(i) == want, "pattern %d: %s want %s" % (i, pattern.get(i), want))
    many = run("depth-inputs", "tables", *([paths[0]] * 21))
    check(many.returncode != 0 and "result 0x83330FF3" in many.stdout, "21 cameras refused")


# ---------------------------------------------------------------------------
# Work lists.

def camera_record(image, size, window, inner):
    w, h = size
    x0, y0, x1, y1 = window
    derived = struct.pack("<88f", *[float(i % 7) for i in range(88)])
    k = [1.1 * w, 0, w / 2 - x0, 0, 1.1 * w, h / 2 - y0, 0, 0, 1]
    working = struct.pack("<21d", *(k + [1, 0, 0, 0, 1, 0, 0, 0, 1] + [0.1 * image, 0, 5]))
    source = struct.pack("<21d", *([1.1 * w, 0, w / 2, 0, 1.1 * w, h / 2, 0, 0, 1] +
                                   [1, 0, 0, 0, 1, 0, 0, 0, 1] + [0.1 * image, 0, 5]))
    source += struct.pack("<11d", *([1.1 * w] + [0.0] * 10)) + struct.pack("<II", w, h)
    selection = struct.pack("<BBBBffI", 1, 1, 0, 0, 1.0, 1.0, 1)
    rest = struct.pack("<6iQiiBBxx4i4x", w, h, x0, y0, x1, y1, image, x1 - x0 + 1, y1 - y0 + 1, 1, 1, *inner)
    rec = derived + working + source + selection + rest
    assert len(rec) == 864
    return rec


SIZES = [(640, 480), (800, 600), (320, 240)]


def whole(image):
    w, h = SIZES[image]
    return camera_record(image, (w, h), (0, 0, w - 1, h - 1), (0, 0, w - 1, h - 1))


def write_list(version=6):
    params = bytes(range(16)) + struct.pack("<5i", 17, 3, 1, 3800, 512)
    params += struct.pack("<iiffiifiiiii", 100, 2500, 0.017453292, 0.87266463, 2500, 1472, 0.99, 10, 0, 6, 6, 6)
    params += bytes([0, 0, 1, 1])
    assert len(params) == 88
    items = [(0, (0, 0, 639, 479), (0, 0, 639, 479)), (1, (0, 0, 431, 599), (0, 0, 399, 599)),
             (1, (368, 0, 799, 599), (32, 0, 431, 599)), (0, (68, 68, 231, 231), (32, 32, 131, 131))]
    item_bytes = b""
    for i, (image, win, inner) in enumerate(items):
        item_bytes += camera_record(image, SIZES[image], win, inner) + struct.pack("<I12x", i)
    neighbour_images = [1, 2, 0, 2, 0, 2, 1]
    ranges = [(0, 2, 2), (2, 2, 1), (4, 2, 2), (6, 1, 1)]
    data = b"RPM\0" + struct.pack("<I", version) + params
    data += struct.pack("<Q", 3) + b"".join(whole(i) for i in range(3))
    data += struct.pack("<Q", 4) + item_bytes
    data += struct.pack("<Q", 7) + b"".join(whole(i) for i in neighbour_images)
    data += struct.pack("<Q", 4) + b"".join(struct.pack("<3I", *r) for r in ranges)
    data += struct.pack("<Q", 4) + struct.pack("<4I", 0, 3, 1, 2)
    data += struct.pack("<Q", 3) + struct.pack("<6I", 0, 2, 2, 2, 4, 0)
    expected = ["params 3 100 6 6 1 1", "images 3"]
    for i, (image, win, inner) in enumerate(items):
        expected.append("item %d image %d window %d %d %d %d neighbours %d primary %d" %
                        ((i, image) + win + ranges[i][1:]))
    expected += ["image 0 items 0 3", "image 1 items 1 2", "image 2 items"]
    return data, expected


def check_worklist():
    data, expected = write_list()
    path = os.path.join(WORK, "list.rpm")
    saved = os.path.join(WORK, "saved.rpm")
    open(path, "wb").write(data)
    out = run("worklist", path, "--save", saved)
    check(out.returncode == 0, "worklist run: " + out.stdout + out.stderr)
    check(out.stdout.splitlines() == expected, "dump:\n" + out.stdout)
    check(os.path.exists(saved) and open(saved, "rb").read() == data, "--save reproduces the list")

    # Offsets of the arrays.
    images = 96
    items = images + 8 + 3 * 864
    neighbours = items + 8 + 4 * 880
    ranges = neighbours + 8 + 7 * 864
    by_image = ranges + 8 + 4 * 12

    def damaged(name, blob):
        p = os.path.join(WORK, "damaged.rpm")
        open(p, "wb").write(blob)
        r = run("worklist", p)
        check(r.returncode not in (0, 124) and r.returncode > 0, "%s refused (exit %d)" % (name, r.returncode))

    v5, _ = write_list(version=5)
    damaged("version 5", v5)
    for i in range(45):
        cut = (len(data) * i) // 45
        damaged("cut at %d" % cut, data[:cut])

    def patched(offset, fmt, value):
        b = bytearray(data)
        struct.pack_into(fmt, b, offset, value)
        return bytes(b)

    damaged("count raised by 2^32", patched(neighbours, "<Q", 7 + (1 << 32)))
    damaged("range past the end", patched(ranges + 8 + 36, "<I", 7))
    damaged("item index 99", patched(by_image + 8 + 4, "<I", 99))
    damaged("image index 99", patched(items + 8 + 880 + 824, "<Q", 99))


check_tables()
check_worklist()
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("ok")
