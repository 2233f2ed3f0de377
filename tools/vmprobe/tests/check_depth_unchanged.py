#!/usr/bin/env python3
"""Outside check that the depth maps stay what they were.

`vmprobe depth-maps` (quality 2, two virtual devices) runs over two scenes
and the SHA-256 of every view's depth map (OUT/NAME.depth, float32) is
compared with the digest this script holds, taken from the build before the
depth-map stage was made faster. Any change of a depth value, however
small, shows; a change made on purpose comes with new digests here and its
reason in the commit.

- the box scene of the `depth-maps` check (five 160 x 120 views on a ring,
  700 tie points on the true surfaces, the same seed);
- fountain-P11 images 0004-0007 scaled to 384 x 256 by area averaging with
  their ground-truth cameras, tie points from SIFT on the images scaled to
  768 x 512 (as the fountain colouring check makes them), every second one
  given to the probe. This part is skipped (the box part still counts)
  without the shared data or without OpenCV.

The digests are those of this machine's kind (x86-64, g++ without
contraction into fused multiply-adds); a sanitizer build only checks that
every view has a map.

usage: check_depth_unchanged.py VMPROBE WORK_DIR DATA_DIR [SANITIZE] [--print]
"""
import hashlib
import os
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from box_scene import BoxScene, write_points  # noqa: E402

BOX_DIGESTS = {
    "ref.png": "eef9e9851ebfff41f4d494d6900fffc11b083b8704660d719dab661a56f0ee3e",
    "v0.png": "bc867987e92bc2c7cf952c02ef89609572bd5bdb2a701aa534692bbb0cde9f62",
    "v1.png": "90cc90a05f2a218ade6b04cb3edcf46e229b96282aacee1c2db8a79fbd3791ef",
    "v3.png": "1bd2dbd5e0a3f6ea66bb5d8238d1f0c22f50d5101cedeaf0e0b7dc43d045bd2a",
    "v4.png": "64eee68eeb60973b674e9295062c7236a60055718b8b2a417c45ca8881d595d1",
}
FOUNTAIN_DIGESTS = {
    "0004.png": "40861f9ffd35347dcc023f5459d8f2bf57ea75be97fcc4f17571aa068791ebd6",
    "0005.png": "227c9e0899984c13bb4f05311d1456def5d0fb5907886cca5e677e317d2d089e",
    "0006.png": "9883a0884b44a3154f2117979233af72a02eed811a4a271583eedd16459d8aaf",
    "0007.png": "66aff18fe2eaa6e60f4da6a4975e9d8dbf2df72c406818aaa0fd1ff9be837e68",
}

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def depth_maps(probe, scene, points, work, names):
    """{name: sha256 hex of its depth map} from one run of the probe."""
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    r = subprocess.run([probe, "depth-maps", scene, "--points", points, "--cache", os.path.join(work, "cache"),
                        "--out", out, "--devices", "2"], capture_output=True, timeout=3000)
    check(r.returncode == 0, "%s: depth-maps exits 0 (got %d: %s)" % (work, r.returncode, r.stderr.decode()[-300:]))
    got = {}
    for name in names:
        path = os.path.join(out, name + ".depth")
        if os.path.exists(path):
            data = open(path, "rb").read()
            got[name] = hashlib.sha256(data).hexdigest()
            valid = int((np.frombuffer(data, "<f4") > 0).sum())
            print("%s %s valid %d sha256 %s" % (os.path.basename(work), name, valid, got[name]))
        else:
            check(False, "%s: a depth map for %s" % (work, name))
    return got


def compare(what, got, expected, sanitize):
    if sanitize:
        return
    for name, digest in expected.items():
        check(got.get(name) == digest, "%s %s: depth map digest %s, expected %s" % (what, name, got.get(name), digest))
    check(sorted(got) == sorted(expected), "%s: views %s, expected %s" % (what, sorted(got), sorted(expected)))


def box_scene(probe, work):
    names = ["v0.png", "v1.png", "ref.png", "v3.png", "v4.png"]
    scene = os.path.join(work, "scene")
    os.makedirs(scene)
    rng = np.random.default_rng(61)
    box = BoxScene(rng, {name: (160, 120) for name in names}, 4)
    box.write(scene)
    truth = {name: box.true_depths(name) for name in names}
    points = os.path.join(work, "points.txt")
    write_points(points, box.tie_points(rng, 700, truth))
    return depth_maps(probe, scene, points, work, sorted(names))


def fountain_scene(probe, work, data):
    fountain = os.path.join(data, "fountain-P11")
    if not os.path.isdir(os.path.join(fountain, "images")):
        print("fountain-P11 not found: its part is skipped")
        return None
    try:
        import check_model_colour_fountain as colour_fountain
        import fountain_scene as fs
    except ImportError as e:
        print("fountain part skipped: %s" % e)
        return None
    stems = ["0004", "0005", "0006", "0007"]
    colour_fountain.STEMS = stems
    scene = os.path.join(work, "scene")
    cams = fs.write_scene(fountain, stems, 8, scene, scene)
    large = {}
    for name, cam in cams.items():
        K = cam[0].copy()
        K[:2] *= 2.0
        large[name] = (K, cam[1], cam[2])
    found = colour_fountain.triangulate(colour_fountain.sift_tracks(fountain), large)
    check(len(found) >= 100, "fountain: %d tie points" % len(found))
    points = os.path.join(work, "points.txt")
    write_points(points, found[0::2])
    return depth_maps(probe, scene, points, work, sorted(stem + ".png" for stem in stems))


def main():
    args = [a for a in sys.argv[1:] if a != "--print"]
    probe, work, data = args[0], args[1], args[2]
    sanitize = len(args) > 3 and args[3] not in ("", "OFF", "0")
    shutil.rmtree(work, ignore_errors=True)
    box = box_scene(probe, os.path.join(work, "box"))
    compare("box", box, BOX_DIGESTS, sanitize)
    fountain = fountain_scene(probe, os.path.join(work, "fountain"), data)
    if fountain is not None:
        compare("fountain", fountain, FOUNTAIN_DIGESTS, sanitize)
    if "--print" in sys.argv:
        for what, got in (("BOX_DIGESTS", box), ("FOUNTAIN_DIGESTS", fountain or {})):
            print(what + " = {")
            for name in sorted(got):
                print('    "%s": "%s",' % (name, got[name]))
            print("}")
    if failures:
        print("%d failures" % len(failures))
        return 1
    if fountain is None:
        print("depth maps unchanged on the box scene; fountain part skipped")
        return 0
    print("depth maps unchanged")
    return 0


if __name__ == "__main__":
    sys.exit(main())
