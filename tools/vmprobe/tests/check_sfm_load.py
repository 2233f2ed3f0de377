#!/usr/bin/env python3
"""Outside check of `vmprobe sfm-load` on the shared photographs (skipped,
exit 77, without them).

Every input appears once; bounds are (w + 1) / (2 max(w, h)) in single
precision; feature counts equal those of `vmprobe features` with the same
settings (also for arrays given with --features-from); the pixel scale is
min(max(w, h) / downscale, 2 e / 0.001); images without metadata get focal
1.2, principal point 0, aspect 1, skew 0, no distortion and flags 0x50A0;
the fixed flags follow "s231"; the spare count is 2 n + 10. A sceaux-castle
photograph carries the EXIF focal (prior flag 0x2) as `vmprobe image-input`
reports it. Damaged feature files are refused without a crash.
Usage: check_sfm_load.py VMPROBE WORK_DIR DATA_DIR
"""
import json
import os
import re
import struct
import subprocess
import sys

import numpy as np

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL", message)


def run(probe, *args):
    return subprocess.run([probe, *[str(a) for a in args]], capture_output=True, text=True, timeout=600)


LINE = re.compile(
    r"camera (\d+) input (\d+) size (\d+) (\d+) bounds (\S+) (\S+) (\S+) (\S+) features (\d+) scale (\S+) "
    r"focal (\S+) pp (\S+) (\S+) aspect (\S+) skew (\S+) k1 (\S+) flags 0x([0-9A-F]+) prior 0x([0-9A-F]+) "
    r"fixed 0x([0-9A-F]+)$")


def load(probe, *args):
    r = run(probe, "sfm-load", *args)
    if r.returncode != 0:
        return None, r
    cameras, spares = [], None
    for line in r.stdout.splitlines():
        m = LINE.match(line)
        if m:
            g = m.groups()
            cameras.append({"camera": int(g[0]), "input": int(g[1]), "w": int(g[2]), "h": int(g[3]),
                            "bounds": [float(v) for v in g[4:8]], "features": int(g[8]), "scale": float(g[9]),
                            "focal": float(g[10]), "pp": (float(g[11]), float(g[12])), "aspect": float(g[13]),
                            "skew": float(g[14]), "k1": float(g[15]), "flags": int(g[16], 16),
                            "prior": int(g[17], 16), "fixed": int(g[18], 16)})
        elif line.startswith("spares "):
            spares = int(line.split()[1])
        else:
            check(False, f"unexpected line {line!r}")
    return (cameras, spares), r


def feature_count(probe, image, *extra):
    r = run(probe, "features", image, *extra)
    check(r.returncode == 0, f"features {image} failed")
    m = re.search(r"count (\d+)", r.stdout.splitlines()[0]) if r.returncode == 0 else None
    return int(m.group(1)) if m else -1


def check_plain(probe, images, downscale, fixed_setting=None):
    args = []
    if downscale != 1:
        args.append(f"f003=int:{downscale}")
    if fixed_setting is not None:
        args.append(f"s231=int:{fixed_setting}")
    loaded, r = load(probe, *args, *images)
    check(loaded is not None, f"sfm-load failed: {r.stderr if loaded is None else ''}")
    if loaded is None:
        return
    cameras, spares = loaded
    n = len(images)
    check(sorted(c["input"] for c in cameras) == list(range(n)), "every input appears once")
    check([c["camera"] for c in cameras] == list(range(n)), "cameras in camera order")
    check(spares == 2 * n + 10, f"spares {spares}")
    extra = ["--downscale", downscale] if downscale != 1 else []
    for c in cameras:
        w, h = c["w"], c["h"]
        longest = max(w, h)
        xmax = np.float32(np.float32(w + 1) / np.float32(2 * longest))
        ymax = np.float32(np.float32(h + 1) / np.float32(2 * longest))
        # %.9g gives every single-precision value back exactly.
        check([np.float32(v) for v in c["bounds"]] == [-xmax, xmax, -ymax, ymax], f"bounds {c['bounds']}")
        expected_scale = min(longest / downscale, 2.0 / 0.001)
        check(abs(c["scale"] - expected_scale) < 1e-6 * expected_scale, f"scale {c['scale']} vs {expected_scale}")
        check(c["focal"] == 1.2 and c["pp"] == (0.0, 0.0) and c["aspect"] == 1.0 and c["skew"] == 0.0
              and c["k1"] == 0.0, f"calibration {c}")
        check(c["flags"] == 0x50A0 and c["prior"] == 0x50A0, f"flags {c['flags']:#x} {c['prior']:#x}")
        want_fixed = 0x30 if fixed_setting is None else {0: 0x138}[fixed_setting]
        check(c["fixed"] == want_fixed, f"fixed {c['fixed']:#x}")
        count = feature_count(probe, images[c["input"]], *extra)
        check(c["features"] == count, f"features {c['features']} vs {count}")


def rewrite_block(data, kind_index, element_size):
    """The 'MIBT' file with the kind_index-th array block given another
    element size (data cut to match)."""
    header = data[:24]
    out, at, index = bytearray(header), 24, 0
    while at + 20 <= len(data):
        tag, version, kind, size, count = struct.unpack_from("<5I", data, at)
        body = data[at + 20:at + 20 + size * count]
        if index == kind_index:
            size2 = element_size
            body = body[:size2 * count]
            out += struct.pack("<5I", tag, version, kind, size2, count) + body
        else:
            out += data[at:at + 20 + size * count]
        at += 20 + size * count
        index += 1
    return bytes(out)


def check_feature_file(probe, work, images):
    mibt = os.path.join(work, "first.mibt")
    r = run(probe, "features", images[0], "--write-mibt", mibt)
    check(r.returncode == 0, "features --write-mibt failed")
    if r.returncode != 0:
        return
    loaded, r = load(probe, "--features-from", mibt, *images[:2])
    check(loaded is not None, f"sfm-load --features-from failed: {r.stderr if loaded is None else ''}")
    if loaded:
        cameras, _ = loaded
        first = [c for c in cameras if c["input"] == 0]
        check(len(first) == 1 and first[0]["features"] == feature_count(probe, images[0]),
              "arrays from the file give the detector's count")
        check(len(cameras) == 2, "both inputs loaded")
    data = open(mibt, "rb").read()
    for name, index, size in (("positions of 4 bytes", 0, 4), ("descriptors of 32 bytes", 3, 32)):
        path = os.path.join(work, name.replace(" ", "_") + ".mibt")
        with open(path, "wb") as f:
            f.write(rewrite_block(data, index, size))
        r = run(probe, "sfm-load", "--features-from", path, images[0])
        check(r.returncode == 1, f"{name}: exit {r.returncode}, {r.stderr.strip()}")


def check_exif(probe, data):
    folder = os.path.join(data, "sceaux-castle", "images")
    if not os.path.isdir(folder):
        return
    image = os.path.join(folder, sorted(os.listdir(folder))[0])
    loaded, r = load(probe, image)
    check(loaded is not None, "sfm-load on a sceaux-castle photograph failed")
    info = run(probe, "image-input", image)
    if loaded is None or info.returncode != 0:
        return
    focal = json.loads(info.stdout.splitlines()[0])["focalNormalized"]
    camera = loaded[0][0]
    check(camera["prior"] & 0x2 and camera["flags"] & 0x2, f"prior flags {camera['prior']:#x}")
    check(abs(camera["focal"] - focal) <= 1e-6 * abs(focal), f"focal {camera['focal']} vs {focal}")


def main():
    probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
    folder = os.path.join(data, "fountain-P11", "images")
    if not os.path.isdir(folder):
        print("fountain-P11 photographs absent: skipped")
        return 77
    os.makedirs(work, exist_ok=True)
    images = [os.path.join(folder, name) for name in sorted(os.listdir(folder)) if name.endswith(".jpg")][:3]
    check_plain(probe, images, 1)
    check_plain(probe, images[:2], 2)
    check_plain(probe, images[:1], 2, fixed_setting=0)
    check_feature_file(probe, work, images)
    check_exif(probe, data)
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("sfm-load: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
