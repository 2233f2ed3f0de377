#!/usr/bin/env python3
"""Outside check of the GeoTIFF ortho writer: rasters written through
`vmprobe geotiff-write` read back with gdalinfo, gdal_translate, tiffinfo,
PIL and a reading of the TIFF directory made here, and compared with the
stand-in raster, the georeference and the height transform.

usage: check_geotiff_write.py VMPROBE WORKDIR
Exit 0 when everything holds, 1 on a mismatch, 77 (skip) without numpy,
PIL, gdalinfo, gdal_translate or tiffinfo."""

import json
import os
import shutil
import struct
import subprocess
import sys

try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("skip: numpy and PIL are needed")
    sys.exit(77)

for tool in ("gdalinfo", "gdal_translate", "tiffinfo"):
    if not shutil.which(tool):
        print("skip: %s is needed" % tool)
        sys.exit(77)

FAILURES = []
UTM33 = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"
W, H = 300, 1000
MATRIX = [1, 0, 0.5, 0.001,
          0, 1, -0.25, 0.002,
          0, 0, 2, 0.0001,
          0, 0, 7, 1.25]


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


def run(vmprobe, *args):
    done = subprocess.run([vmprobe, "geotiff-write"] + [str(a) for a in args], capture_output=True, text=True,
                          timeout=300)
    return done.returncode, done.stdout.splitlines()


def gdalinfo(path):
    done = subprocess.run(["gdalinfo", "-json", path], capture_output=True, text=True, timeout=120)
    return json.loads(done.stdout) if done.returncode == 0 else None


def tiffinfo(path):
    done = subprocess.run(["tiffinfo", path], capture_output=True, text=True, timeout=120)
    return done.stdout


def grids():
    y, x = np.mgrid[0:H, 0:W].astype(np.int64)
    return x, y


def colour_raster():
    """RGBA of the stand-in raster."""
    x, y = grids()
    rgba = np.zeros((H, W, 4), np.uint8)
    rgba[..., 0] = (x ^ y) & 255
    rgba[..., 1] = y & 255
    rgba[..., 2] = x & 255
    rgba[..., 3] = np.where((x + y) % 7 == 0, 0, 255)
    return rgba


def heights(depth, matrix):
    x, y = grids()
    v = ((x - y) * 0.25 - 10).astype(np.float32)
    v[(x * y) % 97 == 3] = np.nan
    bound = np.float32(np.float32(depth) * np.float32(-0.5))
    v = np.where(v >= bound, v, bound).astype(np.float32).astype(np.float64)
    m = [[matrix[4 * r + c] for c in range(4)] for r in range(4)]
    xd, yd = x.astype(np.float64), y.astype(np.float64)
    top = xd * m[0][2] + yd * m[1][2] + v * m[2][2] + m[3][2]
    bottom = xd * m[0][3] + yd * m[1][3] + v * m[2][3] + m[3][3]
    return (top / bottom).astype(np.float32)


def tiff_directory(path):
    """The first directory's tags: {tag: [values]} (classic and BigTIFF)."""
    with open(path, "rb") as f:
        data = f.read()
    order = "<" if data[:2] == b"II" else ">"
    big = struct.unpack(order + "H", data[2:4])[0] == 43
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 11: 4, 12: 8, 16: 8}
    codes = {1: "B", 2: "c", 3: "H", 4: "I", 7: "B", 11: "f", 12: "d", 16: "Q"}
    if big:
        offset = struct.unpack(order + "Q", data[8:16])[0]
        count = struct.unpack(order + "Q", data[offset:offset + 8])[0]
        entry, pos, inline = 20, offset + 8, 8
    else:
        offset = struct.unpack(order + "I", data[4:8])[0]
        count = struct.unpack(order + "H", data[offset:offset + 2])[0]
        entry, pos, inline = 12, offset + 2, 4
    tags = {}
    for k in range(count):
        e = data[pos + k * entry:pos + (k + 1) * entry]
        tag, kind = struct.unpack(order + "HH", e[:4])
        n = struct.unpack(order + ("Q" if big else "I"), e[4:4 + inline])[0]
        size = sizes.get(kind, 1) * n
        raw = e[4 + inline:] if size <= inline else data[struct.unpack(
            order + ("Q" if big else "I"), e[4 + inline:])[0]:][:size]
        if kind == 5:
            tags[tag] = list(struct.unpack(order + "%dI" % (2 * n), raw[:size]))
        elif kind in codes and kind != 2:
            tags[tag] = list(struct.unpack(order + "%d%s" % (n, codes[kind]), raw[:size]))
        else:
            tags[tag] = raw[:size]
    return tags, data


def close(a, b, tolerance=1e-6):
    return a is not None and len(a) == len(b) and all(abs(p - q) <= tolerance for p, q in zip(a, b))


def check_colour(vmprobe, workdir):
    path = os.path.join(workdir, "colour.tif")
    rc, lines = run(vmprobe, path, "--mode", 0, "--size", W, H, "--compression", 1, "--geo", 0.5, 0, 0, -0.5,
                    500000, 4500000, "--proj4", UTM33)
    check(rc == 0 and lines == ["georeferenced true", "result 0x00000000"], "colour: %s" % lines)
    info = gdalinfo(path)
    check(info is not None, "colour: gdalinfo cannot read the file")
    if info is None:
        return
    check(info["size"] == [W, H], "colour: size %s" % info["size"])
    check([b["type"] for b in info["bands"]] == ["Byte"] * 4, "colour: bands %s" % info["bands"])
    check(close(info.get("geoTransform"), [499999.75, 0.5, 0, 4500000.25, 0, -0.5]),
          "colour: geotransform %s" % info.get("geoTransform"))
    wkt = info.get("coordinateSystem", {}).get("wkt", "")
    for part in ('"Transverse Mercator"', '"Longitude of natural origin",15', '"Scale factor at natural origin",0.9996',
                 '"False easting",500000', '"WGS 84"'):
        check(part in wkt, "colour: the coordinate system lacks %s" % part)
    check(info.get("metadata", {}).get("IMAGE_STRUCTURE", {}).get("COMPRESSION") == "LZW", "colour: not LZW")
    text = tiffinfo(path)
    for part in ("Rows/Strip: 256", "Software: Veldmark", "Extra Samples: 1<assoc-alpha>"):
        check(part in text, "colour: tiffinfo lacks %s" % part)
    expected = colour_raster()
    got = np.array(Image.open(path).convert("RGBA"))
    check(got.shape == expected.shape, "colour: PIL shape %s" % (got.shape,))
    if got.shape == expected.shape:
        opaque = expected[..., 3] == 255
        check(np.array_equal(got[..., 3], expected[..., 3]), "colour: alpha differs")
        check(np.array_equal(got[opaque], expected[opaque]), "colour: opaque pixels differ")
        clear = got[~opaque][:, :3]
        check(np.all((clear == 0) | (clear == expected[~opaque][:, :3])), "colour: transparent pixels differ")


def read_floats(path, workdir):
    raw = os.path.join(workdir, "floats.raw")
    done = subprocess.run(["gdal_translate", "-q", "-of", "ENVI", path, raw], capture_output=True, timeout=120)
    if done.returncode != 0:
        return None
    return np.fromfile(raw, dtype=np.float32).reshape(H, W)


def check_floats(vmprobe, workdir):
    expected = heights(20, MATRIX)
    for mode, extra, kind, compression in ((1, [], 1, None), (2, ["--compression", 2, "--bigtiff"], 0, "DEFLATE")):
        path = os.path.join(workdir, "heights%d.tif" % mode)
        rc, lines = run(vmprobe, path, "--mode", mode, "--size", W, H, *extra, "--geo", 0.4, 0.3, 0.3, -0.4, 500000,
                        4500000, "--proj4", UTM33, "--sampling", 20, "--matrix", *MATRIX)
        check(rc == 0 and lines == ["transform kind %d" % kind, "georeferenced true", "result 0x00000000"],
              "mode %d: %s" % (mode, lines))
        with open(path, "rb") as f:
            head = f.read(4)
        check((head[:3] == b"II+") == (mode == 2), "mode %d: the file begins %r" % (mode, head))
        info = gdalinfo(path)
        check(info is not None, "mode %d: gdalinfo cannot read the file" % mode)
        if info is None:
            continue
        check([b["type"] for b in info["bands"]] == ["Float32"], "mode %d: bands" % mode)
        check(close(info.get("geoTransform"), [499999.65, 0.4, 0.3, 4500000.05, 0.3, -0.4]),
              "mode %d: geotransform %s" % (mode, info.get("geoTransform")))
        check(info.get("metadata", {}).get("IMAGE_STRUCTURE", {}).get("COMPRESSION") == compression,
              "mode %d: compression %s" % (mode, info.get("metadata")))
        got = read_floats(path, workdir)
        check(got is not None and np.array_equal(got.view(np.uint32), expected.view(np.uint32)),
              "mode %d: heights differ from the transformed clamped samples" % mode)
    text = tiffinfo(os.path.join(workdir, "heights1.tif"))
    check("Rows/Strip: 256" in text and "Sample Format: IEEE floating point" in text, "mode 1: tiffinfo %s" % text)


def check_plain(vmprobe, workdir):
    path = os.path.join(workdir, "plain.tif")
    rc, lines = run(vmprobe, path, "--mode", 0, "--size", W, H, "--rows-per-strip", 128, "--rows-per-strip", 256)
    check(rc == 0 and lines == ["georeferenced true", "result 0x00000000"], "plain: %s" % lines)
    info = gdalinfo(path)
    check(info is not None and not info.get("coordinateSystem", {}).get("wkt") and "geoTransform" not in info,
          "plain: georeferenced after all")
    tags, data = tiff_directory(path)
    check(tags.get(278) == [256], "plain: rows per strip %s" % tags.get(278))
    check(tags.get(259) == [1], "plain: compression %s" % tags.get(259))
    check(not any(t in tags for t in (33550, 33922, 34264, 34735)), "plain: georeference tags present")
    counts, offsets = tags.get(279, []), tags.get(273, [])
    check(counts == [256 * W * 4] * 3 + [(H - 768) * W * 4], "plain: strip byte counts %s" % counts)
    if len(offsets) == 4 and len(counts) == 4:
        last = np.frombuffer(data[offsets[3]:offsets[3] + counts[3]], np.uint8).reshape(H - 768, W, 4)
        check(np.array_equal(last, colour_raster()[768:]), "plain: the last strip is not the last rows")


def check_refusals(vmprobe, workdir):
    path = os.path.join(workdir, "bad-proj.tif")
    rc, lines = run(vmprobe, path, "--mode", 1, "--size", 20, 10, "--proj4", "+proj=nonsense +what=ever")
    check(rc == 0 and lines[-2:] == ["georeferenced false", "result 0x00000000"], "bad Proj4: %s" % lines)
    info = gdalinfo(path)
    check(info is not None and not info.get("coordinateSystem", {}).get("wkt"), "bad Proj4: a coordinate system")
    for what, args in (("rows per strip 0", ["--mode", 0, "--size", W, H, "--rows-per-strip", 0]),
                       ("width 0", ["--mode", 0, "--size", 0, H]),
                       ("mode 7", ["--mode", 7, "--size", W, H])):
        path = os.path.join(workdir, "refused.tif")
        rc, lines = run(vmprobe, path, *args)
        check(rc == 1 and lines[-1:] == ["result 0x80070057"], "%s: %s" % (what, lines))
        check(not os.path.exists(path) and not os.path.exists(path + ".new"), "%s: a file was left" % what)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vmprobe, workdir = sys.argv[1:]
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    check_colour(vmprobe, workdir)
    check_floats(vmprobe, workdir)
    check_plain(vmprobe, workdir)
    check_refusals(vmprobe, workdir)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("geotiff write: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
