#!/usr/bin/env python3
"""Outside check of the image codec library through `vmprobe image-codecs`,
`image-raw` and `image-write-raw`.

OpenEXR files are read and written here with a small reader and writer of
scanline files (no compression or ZIP) checked against OpenCV's OpenEXR,
and with OpenCV itself. The library must export only its factory, the
programs must need it, the OpenEXR decoder must lead the decoder list,
decode half and float RGB(A) files bit for bit (R, G, B, A, rows top down),
refuse other channel sets, write the promised header in any banding, and
survive damaged files.
Usage: check_image_codecs.py VMPROBE VELDMARK LIBRARY WORK_DIR
Exits 77 (skip) when numpy or OpenCV is missing.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

try:
    import numpy as np
    os.environ["OPENCV_IO_ENABLE_OPENEXR"] = "1"
    import cv2
except ImportError:
    print("numpy or OpenCV missing: skipped")
    sys.exit(77)

probe, veldmark, library, work = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []

HALF, FLOAT, UINT = 1, 2, 0
NO_COMPRESSION, ZIP_COMPRESSION = 0, 3
E_NOTIMPL, E_INVALIDARG = 0x80004001, 0x80070057


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


# ---------------------------------------------------------------------------
# A small OpenEXR scanline writer and reader.

def attribute(name, kind, value):
    return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value


def zip_pack(raw):
    # Bytes split into the even and the odd ones, then a delta predictor.
    data = bytes(raw[0::2]) + bytes(raw[1::2])
    out = bytearray(data)
    for i in range(len(out) - 1, 0, -1):
        out[i] = (data[i] - data[i - 1] + 128 + 256) & 0xFF
    return zlib.compress(bytes(out))


def zip_unpack(packed, size):
    data = bytearray(zlib.decompress(packed))
    if len(data) != size:
        raise ValueError("bad ZIP block size")
    for i in range(1, len(data)):
        data[i] = (data[i - 1] + data[i] - 128) & 0xFF
    half = (size + 1) // 2
    out = bytearray(size)
    out[0::2] = data[:half]
    out[1::2] = data[half:]
    return bytes(out)


def write_exr(path, channels, window=(0, 0), compression=ZIP_COMPRESSION):
    """channels: list of (name, type, 2-D array of height x width)."""
    height, width = channels[0][2].shape
    x0, y0 = window
    box = struct.pack("<iiii", x0, y0, x0 + width - 1, y0 + height - 1)
    ordered = sorted(channels, key=lambda c: c[0].encode())
    chlist = b"".join(c[0].encode() + b"\0" + struct.pack("<iB3xii", c[1], 0, 1, 1) for c in ordered) + b"\0"
    header = b"\x76\x2f\x31\x01" + struct.pack("<i", 2)
    header += attribute("channels", "chlist", chlist)
    header += attribute("compression", "compression", bytes([compression]))
    header += attribute("dataWindow", "box2i", box)
    header += attribute("displayWindow", "box2i", box)
    header += attribute("lineOrder", "lineOrder", b"\0")
    header += attribute("pixelAspectRatio", "float", struct.pack("<f", 1.0))
    header += attribute("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0))
    header += attribute("screenWindowWidth", "float", struct.pack("<f", 1.0))
    header += b"\0"
    lines = 16 if compression == ZIP_COMPRESSION else 1
    dtypes = {HALF: "<f2", FLOAT: "<f4", UINT: "<u4"}
    blocks = []
    for first in range(0, height, lines):
        raw = b"".join(c[2][y].astype(dtypes[c[1]]).tobytes()
                       for y in range(first, min(first + lines, height)) for c in ordered)
        data = raw
        if compression == ZIP_COMPRESSION:
            packed = zip_pack(raw)
            data = packed if len(packed) < len(raw) else raw
        blocks.append(struct.pack("<ii", y0 + first, len(data)) + data)
    offset = len(header) + 8 * len(blocks)
    table = b""
    for block in blocks:
        table += struct.pack("<Q", offset)
        offset += len(block)
    with open(path, "wb") as f:
        f.write(header + table + b"".join(blocks))


def read_exr_header(path):
    data = open(path, "rb").read()
    pos, attrs = 8, {}
    while data[pos] != 0:
        end = data.index(b"\0", pos)
        kend = data.index(b"\0", end + 1)
        size = struct.unpack_from("<i", data, kend + 1)[0]
        attrs[data[pos:end].decode()] = (data[end + 1:kend].decode(), data[kend + 5:kend + 5 + size])
        pos = kend + 5 + size
    return attrs


def read_exr(path):
    """The header attributes (raw bytes by name) and the channels by name."""
    data = open(path, "rb").read()
    if data[:4] != b"\x76\x2f\x31\x01":
        raise ValueError("no OpenEXR magic")
    pos, attrs = 8, {}
    while data[pos] != 0:
        end = data.index(b"\0", pos)
        name = data[pos:end].decode()
        kend = data.index(b"\0", end + 1)
        kind = data[end + 1:kend].decode()
        size = struct.unpack_from("<i", data, kend + 1)[0]
        attrs[name] = (kind, data[kend + 5:kend + 5 + size])
        pos = kend + 5 + size
    pos += 1
    channels, c = [], attrs["channels"][1]
    i = 0
    while c[i] != 0:
        end = c.index(b"\0", i)
        ptype, plinear, xs, ys = struct.unpack_from("<iB3xii", c, end + 1)
        channels.append((c[i:end].decode(), ptype, xs, ys))
        i = end + 17
    x0, y0, x1, y1 = struct.unpack("<iiii", attrs["dataWindow"][1])
    width, height = x1 - x0 + 1, y1 - y0 + 1
    compression = attrs["compression"][1][0]
    lines = {NO_COMPRESSION: 1, ZIP_COMPRESSION: 16}[compression]
    count = (height + lines - 1) // lines
    offsets = struct.unpack_from("<%dQ" % count, data, pos)
    sizes = {HALF: 2, FLOAT: 4, UINT: 4}
    dtypes = {HALF: "<f2", FLOAT: "<f4", UINT: "<u4"}
    planes = {name: np.zeros((height, width), dtype=dtypes[t]) for name, t, _, _ in channels}
    for offset in offsets:
        y, size = struct.unpack_from("<ii", data, offset)
        n = min(lines, y0 + height - y)
        raw_size = n * width * sum(sizes[t] for _, t, _, _ in channels)
        block = data[offset + 8:offset + 8 + size]
        if compression == ZIP_COMPRESSION and size < raw_size:
            block = zip_unpack(block, raw_size)
        at = 0
        for row in range(y - y0, y - y0 + n):
            for name, t, _, _ in channels:
                planes[name][row] = np.frombuffer(block, dtype=dtypes[t], count=width, offset=at)
                at += width * sizes[t]
    return attrs, channels, planes


def interleave(planes, names, dtype):
    return np.stack([planes[n].astype(dtype) for n in names], axis=-1)


# ---------------------------------------------------------------------------

def run(args, timeout=120):
    try:
        return subprocess.run(args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        failures.append(f"{os.path.basename(args[0])} {args[1:3]}: hung")
        return None


def image_raw(path, rect=None):
    out = os.path.join(work, "raw.bin")
    if os.path.exists(out):
        os.remove(out)
    args = [probe, "image-raw", path, out] + (["--rect"] + [str(v) for v in rect] if rect else [])
    done = run(args)
    if done is None:
        return None, None, b""
    text = done.stdout.decode().split()
    pixels = open(out, "rb").read() if done.returncode == 0 else b""
    return done, text, pixels


def refusal_code(done, step):
    text = done.stderr.decode().strip()
    prefix = f"vmprobe image-raw: {step} 0x"
    return int(text[len(prefix):], 16) if done.returncode == 1 and text.startswith(prefix) else None


rng = np.random.default_rng(113)


def random_plane(shape, dtype):
    if dtype == "<f2":
        bits = rng.integers(0, 0x7C00, size=shape, dtype=np.uint16)  # finite, sign added below
        bits |= rng.integers(0, 2, size=shape, dtype=np.uint16) << 15
        return bits.view(np.float16)
    return (rng.standard_normal(shape) * 1000).astype(np.float32)


# 1. The library's exports and the programs that need it.
nm = run(["nm", "-D", "--defined-only", library])
if nm is not None and check(nm.returncode == 0, "nm failed"):
    symbols = [line.split()[-1] for line in nm.stdout.decode().splitlines() if len(line.split()) >= 3]
    check(sorted(symbols) == ["CreateImage360Cutter", "CreateImagingFactory"], f"library exports {symbols}")
for program in (veldmark, probe):
    dynamic = run(["readelf", "-d", program])
    if dynamic is not None:
        check(b"[libOrvanta.DevodEdozoVore.so]" in dynamic.stdout, f"{os.path.basename(program)} does not need the library")

# 2. The decoder enumeration.
codecs = run([probe, "image-codecs"])
if codecs is not None and check(codecs.returncode == 0, f"image-codecs: {codecs.stderr!r}"):
    lines = codecs.stdout.decode().splitlines()
    check(lines[:1] == ["EXR Decoder\t.exr"], f"first decoder line {lines[:1]}")
    check(len(lines) > 1 and all("\t." in line for line in lines[1:]), f"platform decoders {lines[1:]}")

# 3. Our writer and reader agree with OpenCV's OpenEXR.
w, h = 37, 21
planes = {n: random_plane((h, w), "<f2") for n in "RGBA"}
for compression in (NO_COMPRESSION, ZIP_COMPRESSION):
    path = os.path.join(work, f"agree{compression}.exr")
    write_exr(path, [(n, HALF, planes[n]) for n in "RGBA"], compression=compression)
    seen = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    check(seen is not None and np.array_equal(seen, interleave(planes, "BGRA", np.float32)),
          f"OpenCV reads our writer's file (compression {compression}) otherwise")
    _, _, back = read_exr(path)
    check(all(np.array_equal(back[n], planes[n]) for n in "RGBA"), "our reader reads our writer otherwise")
opencv_file = os.path.join(work, "opencv.exr")
opencv_planes = {n: random_plane((h, w), "<f2") for n in "RGBA"}
cv2.imwrite(opencv_file, interleave(opencv_planes, "BGRA", np.float32), [cv2.IMWRITE_EXR_TYPE, cv2.IMWRITE_EXR_TYPE_HALF])
opencv_attrs = read_exr_header(opencv_file)
if opencv_attrs["compression"][1][0] in (NO_COMPRESSION, ZIP_COMPRESSION):
    _, _, back = read_exr(opencv_file)
    check(all(np.array_equal(back[n], opencv_planes[n]) for n in "RGBA"), "our reader reads OpenCV's file otherwise")

# 4. Decoding: formats, values, rectangles and refusals.
cases = []
p = os.path.join(work, "half_rgba_window.exr")
write_exr(p, [(n, HALF, planes[n]) for n in "RGBA"], window=(-3, 5), compression=NO_COMPRESSION)
cases.append((p, "64bppRGBAHalf", interleave(planes, "RGBA", "<f2")))
rgb = {n: random_plane((h, w), "<f2") for n in "RGB"}
p = os.path.join(work, "half_rgb_zip.EXR")
write_exr(p, [(n, HALF, rgb[n]) for n in "RGB"])
cases.append((p, "48bppRGBHalf", interleave(rgb, "RGB", "<f2")))
floats = {n: random_plane((h, w), "<f4") for n in "RGBA"}
p = os.path.join(work, "float_rgba_zip.exr")
write_exr(p, [(n, FLOAT, floats[n]) for n in "RGBA"])
cases.append((p, "128bppRGBAFloat", interleave(floats, "RGBA", "<f4")))
cases.append((opencv_file, "64bppRGBAHalf", interleave(opencv_planes, "RGBA", "<f2")))
p = os.path.join(work, "b\u00e4r_\u5149.exr")  # opened from its UTF-16 name
write_exr(p, [(n, HALF, rgb[n]) for n in "RGB"])
cases.append((p, "48bppRGBHalf", interleave(rgb, "RGB", "<f2")))
for path, fmt, expected in cases:
    name = os.path.basename(path)
    done, text, pixels = image_raw(path)
    if done is None or not check(done.returncode == 0, f"image-raw {name}: {done.stderr!r}"):
        continue
    check(text == [str(w), str(h), fmt], f"image-raw {name} prints {text}")
    check(pixels == expected.tobytes(), f"image-raw {name}: pixels differ")
    rect = (5, 3, 11, 7)
    done, text, part = image_raw(path, rect)
    check(done is not None and done.returncode == 0 and part == expected[3:10, 5:16].tobytes(),
          f"image-raw {name} --rect: part differs")
    done, _, _ = image_raw(path, (w - 4, 0, 8, 2))
    check(done is not None and refusal_code(done, "CopyPixels") == E_INVALIDARG,
          f"rectangle past the right edge of {name}: {done and done.stderr!r}")

refused = [
    ("float_rgb", [(n, FLOAT, floats[n]) for n in "RGB"]),
    ("fifth", [(n, HALF, planes[n if n != "Z" else "R"]) for n in "RGBAZ"]),
    ("left", [("R.left", HALF, planes["R"]), ("G", HALF, planes["G"]), ("B", HALF, planes["B"])]),
]
for label, channels in refused:
    p = os.path.join(work, label + ".exr")
    write_exr(p, channels)
    done, _, _ = image_raw(p)
    check(done is not None and refusal_code(done, "GetPixelFormat") == E_NOTIMPL,
          f"{label}: {done and done.stderr!r}")

# 5. Writing: three formats in 1, 4 and H bands.
formats = [("48bppRGBHalf", "RGB", HALF, "<f2"), ("64bppRGBAHalf", "RGBA", HALF, "<f2"),
           ("128bppRGBAFloat", "RGBA", FLOAT, "<f4")]
for fmt, names, ptype, dtype in formats:
    values = {n: random_plane((h, w), dtype) for n in names}
    pixels = interleave(values, names, dtype)
    raw = os.path.join(work, fmt + ".raw")
    open(raw, "wb").write(pixels.tobytes())
    files = []
    for bands in (1, 4, h):
        out = os.path.join(work, f"{fmt}_{bands}.exr")
        done = run([probe, "image-write-raw", raw, str(w), str(h), fmt, out, "--bands", str(bands)])
        if done is None or not check(done.returncode == 0 and done.stdout.decode().strip() == f"written {out}",
                                     f"image-write-raw {fmt} {bands}: {done and done.stderr!r}"):
            continue
        files.append(open(out, "rb").read())
    if not check(len(files) == 3 and files[0] == files[1] == files[2], f"{fmt}: bandings give different files"):
        continue
    out = os.path.join(work, f"{fmt}_1.exr")
    attrs, channels, back = read_exr(out)
    check(attrs["compression"][1] == bytes([3]), f"{fmt}: compression {attrs['compression']}")
    check(channels == [(n, ptype, 1, 1) for n in sorted(names)], f"{fmt}: channels {channels}")
    box = struct.pack("<iiii", 0, 0, w - 1, h - 1)
    check(attrs["dataWindow"][1] == box and attrs["displayWindow"][1] == box, f"{fmt}: windows")
    check(attrs["lineOrder"][1] == b"\0", f"{fmt}: line order")
    check(struct.unpack("<f", attrs["pixelAspectRatio"][1])[0] == 1.0, f"{fmt}: pixel aspect ratio")
    check(struct.unpack("<ff", attrs["screenWindowCenter"][1]) == (0.0, 0.0), f"{fmt}: screen window centre")
    check(struct.unpack("<f", attrs["screenWindowWidth"][1])[0] == 1.0, f"{fmt}: screen window width")
    check(all(np.array_equal(back[n], values[n]) for n in names), f"{fmt}: our reader reads other values")
    seen = cv2.imread(out, cv2.IMREAD_UNCHANGED)
    order = "BGRA"[:len(names)] if len(names) == 4 else "BGR"
    check(seen is not None and np.array_equal(seen, interleave(values, order, np.float32)),
          f"{fmt}: OpenCV reads other values")
    done, text, decoded = image_raw(out)
    check(done is not None and done.returncode == 0 and text == [str(w), str(h), fmt] and decoded == pixels.tobytes(),
          f"{fmt}: the program reads its own file otherwise")
    if shutil.which("exrheader"):
        header = run(["exrheader", out])
        check(header is not None and header.returncode == 0 and b"zip" in header.stdout.lower(),
              f"{fmt}: exrheader disagrees")
bgra = os.path.join(work, "bgra.raw")
open(bgra, "wb").write(bytes(4 * w * h))
done = run([probe, "image-write-raw", bgra, str(w), str(h), "32bppBGRA", os.path.join(work, "bgra.exr")])
check(done is not None and done.returncode == 1 and
      done.stderr.decode().strip() == "vmprobe image-write-raw: SetPixelFormat 0x%08X" % E_NOTIMPL,
      f"32bppBGRA: {done and done.stderr!r}")

# 6. Damaged files never crash or hang the decoder.
sources = [open(c[0], "rb").read() for c in cases]
random.seed(113)
damaged = []
for data in sources:
    damaged += [data[:n] for n in sorted(random.sample(range(len(data)), 12))]
    for _ in range(12):
        flipped = bytearray(data)
        for _ in range(random.randint(1, 8)):
            i = random.randrange(len(flipped))
            flipped[i] ^= 1 << random.randrange(8)
        damaged.append(bytes(flipped))
damaged += [bytes(random.getrandbits(8) for _ in range(random.randint(0, 400))) for _ in range(10)]
damaged += [sources[0][:8] + bytes(random.getrandbits(8) for _ in range(300)) for _ in range(10)]
for i, data in enumerate(damaged):
    p = os.path.join(work, "damaged.exr")
    open(p, "wb").write(data)
    done = run([probe, "image-raw", p, os.path.join(work, "damaged.bin")], timeout=60)
    if done is not None:
        # A sanitizer's report exits 1 too: it counts as a crash.
        sanitizer = b"Sanitizer" in done.stderr or b"runtime error" in done.stderr
        check(done.returncode in (0, 1) and not sanitizer, f"damaged file {i}: crashed ({done.returncode})")

if failures:
    print("\n".join(failures[:40]))
    sys.exit(1)
print("image codecs: all checks passed")
