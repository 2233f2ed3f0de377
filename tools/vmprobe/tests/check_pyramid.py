#!/usr/bin/env python3
"""Outside check of `vmprobe pyramid` and `vmprobe dzbm-tile`.

A 1000 x 513 RGBA source with opaque, fully transparent and mixed-alpha
areas: its coarser levels must be byte-equal to a numpy reduction (every
byte divided by 4 and the quarters added, odd last row and column dropped),
and in file mode the tile file is parsed here from its byte layout: the
"DZBM" 2 header with the source's last-write time, the 15 index entries,
the alpha modes and PNG planes, and the JPEG tiles decoded by PIL. A
600 x 520 float TIFF must give tiles bit-equal to a numpy max reduction.
Damaged copies of the tile file must be refused (exit 1), never crash or
hang, and a source that is not an image must fail with its result line.
Usage: check_pyramid.py VMPROBE WORK_DIR
"""
import io
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

failures = []
TILE = 256
FILETIME_UNIX_EPOCH = 116444736000000000


def fail(what, detail):
    failures.append(f"{what}: {detail}")


def run(probe, args, timeout=60):
    try:
        done = subprocess.run([probe] + args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return done


def colour_source(w, h):
    """RGBA: opaque left half of the top band, transparent right half,
    mixed alpha below; colours from a fixed generator."""
    rng = np.random.default_rng(20261231)
    rgba = rng.integers(0, 256, size=(h, w, 4), dtype=np.uint8)
    rgba[:256, :512, 3] = 255
    rgba[:256, 512:, 3] = 0
    # Smooth colour in the opaque part so a JPEG of it is comparable.
    yy, xx = np.mgrid[0:h, 0:w]
    for c, (a, b) in enumerate(((3, 1), (1, 2), (2, 3))):
        wave = 127.5 + 100 * np.sin((a * xx + b * yy) / 400.0 + c) + 20 * np.cos(xx / 150.0 - c * yy / 300.0)
        rgba[:, :, c] = np.clip(np.rint(wave), 0, 255).astype(np.uint8)
    return rgba


def to_words(rgba):
    """0xAARRGGBB words."""
    r = rgba[..., 0].astype(np.uint32)
    g = rgba[..., 1].astype(np.uint32)
    b = rgba[..., 2].astype(np.uint32)
    a = rgba[..., 3].astype(np.uint32)
    return (a << 24) | (r << 16) | (g << 8) | b


def reduce_colour(words):
    h, w = words.shape
    q = words[: h // 2 * 2, : w // 2 * 2]
    parts = [q[0::2, 0::2], q[0::2, 1::2], q[1::2, 0::2], q[1::2, 1::2]]
    total = np.zeros(parts[0].shape, dtype=np.uint32)
    for p in parts:
        total = total + ((p >> 2) & np.uint32(0x3F3F3F3F))
    return total


def reduce_float(values):
    h, w = values.shape
    q = values[: h // 2 * 2, : w // 2 * 2]
    upper = np.maximum(q[0::2, 0::2], q[0::2, 1::2])
    lower = np.maximum(q[1::2, 0::2], q[1::2, 1::2])
    return np.maximum(upper, lower)


def levels_of(level0, reduce, count):
    levels = [level0]
    for _ in range(count - 1):
        levels.append(reduce(levels[-1]))
    return levels


def level_count(w, h):
    tiles = (min(w, h) + 255) >> 8
    n = 1
    while (1 << (n - 1)) < tiles:
        n += 1
    return n


def tiles_of(w, h):
    return (w + TILE - 1) // TILE, (h + TILE - 1) // TILE


def filetime(path):
    return os.stat(path).st_mtime_ns // 100 + FILETIME_UNIX_EPOCH


def parse_tile_file(data):
    """The header and entries in index order, or an error text."""
    if len(data) < 40:
        return None, "shorter than the header"
    magic, version = struct.unpack_from("<II", data, 0)
    w, h, t, n = struct.unpack_from("<IIII", data, 8)
    building = data[24]
    padding = data[25:32]
    (stamp,) = struct.unpack_from("<Q", data, 32)
    header = dict(magic=magic, version=version, width=w, height=h, tile=t, levels=n, building=building,
                  padding=padding, stamp=stamp)
    entries = []
    if t == 0 or n == 0 or n > 32:
        return header, entries
    offset = 40
    for level in range(n):
        cols, rows = tiles_of(w >> level, h >> level)
        for r in range(rows):
            for c in range(cols):
                if offset + 32 > len(data):
                    return header, entries
                d, a, dl, al, mode, pad = struct.unpack_from("<QQIIII", data, offset)
                entries.append(dict(level=level, row=r, col=c, entry=offset, data=d, alpha=a, dlen=dl, alen=al,
                                    mode=mode, pad=pad))
                offset += 32
    return header, entries


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 * 255.0 / mse)


def own_decode(data, e, w, h):
    """BGRA words of a colour tile decoded here: PIL's JPEG, then the alpha
    mode (0 clear, 1 opaque, 2 the PNG plane)."""
    rgb = np.asarray(Image.open(io.BytesIO(data[e["data"]: e["data"] + e["dlen"]])).convert("RGB"))
    if e["mode"] == 0:
        alpha = np.zeros((h, w), dtype=np.uint8)
    elif e["mode"] == 1:
        alpha = np.full((h, w), 255, dtype=np.uint8)
    else:
        alpha = np.asarray(Image.open(io.BytesIO(data[e["alpha"]: e["alpha"] + e["alen"]])).convert("L"))
    return to_words(np.dstack([rgb, alpha]))


def check_colour(probe, work):
    w, h = 1000, 513
    rgba = colour_source(w, h)
    src = os.path.join(work, "source.png")
    Image.fromarray(rgba, "RGBA").save(src)
    levels = levels_of(to_words(rgba), reduce_colour, 3)

    # Memory mode: the assembled levels against numpy's reduction.
    for level in (0, 1, 2):
        out = os.path.join(work, f"level{level}.raw")
        done = run(probe, ["pyramid", src, os.path.join(work, "cache-memory"), "--level", str(level), "--raw", out])
        if done is None or done.returncode != 0:
            fail(f"pyramid --level {level}", done and (done.stdout + done.stderr))
            continue
        first = done.stdout.splitlines()[0] if done.stdout else ""
        if first != "size 1000 513 levels 3 tile 256 mode memory":
            fail(f"pyramid --level {level} report", first)
        got = np.fromfile(out, dtype="<u4")
        want = levels[level]
        if got.size != want.size or not np.array_equal(got.reshape(want.shape), want):
            bad = -1 if got.size != want.size else int(np.count_nonzero(got.reshape(want.shape) != want))
            fail(f"level {level}", f"differs from numpy's reduction ({bad} words)")

    # File mode at quality 100.
    cache = os.path.join(work, "cache-file")
    done = run(probe, ["pyramid", src, cache, "--file", "--quality", "100", "100"])
    if done is None or done.returncode != 0:
        fail("pyramid --file", done and (done.stdout + done.stderr))
        return None
    lines = done.stdout.splitlines()
    if not lines or lines[0] != "size 1000 513 levels 3 tile 256 mode file":
        fail("pyramid --file report", lines)
    paths = [l[5:] for l in lines if l.startswith("file ")]
    if len(paths) != 1 or not os.path.isfile(paths[0]):
        fail("pyramid --file path", lines)
        return None
    path = paths[0]
    data = open(path, "rb").read()
    header, entries = parse_tile_file(data)
    expect = dict(magic=0x4D425A44, version=2, width=1000, height=513, tile=256, levels=3, building=0,
                  padding=bytes(7), stamp=filetime(src))
    for key, value in expect.items():
        if header[key] != value:
            fail(f"tile file header {key}", f"{header[key]!r} instead of {value!r}")
    if len(entries) != 15:
        fail("tile file entries", len(entries))
    index_end = 40 + 32 * 15
    ranges = []
    modes_seen = set()
    for e in entries:
        where = f"tile {e['level']}/{e['row']}/{e['col']}"
        lw, lh = w >> e["level"], h >> e["level"]
        tw = min(TILE, lw - TILE * e["col"])
        th = min(TILE, lh - TILE * e["row"])
        tile = levels[e["level"]][TILE * e["row"]: TILE * e["row"] + th, TILE * e["col"]: TILE * e["col"] + tw]
        alpha = (tile >> 24).astype(np.uint8)
        want_mode = 0 if not alpha.any() else 1 if (alpha == 255).all() else 2
        modes_seen.add(want_mode)
        if e["mode"] != want_mode:
            fail(where, f"alpha mode {e['mode']} instead of {want_mode}")
            continue
        if e["pad"] != 0 or e["dlen"] == 0 or e["data"] < index_end or e["data"] + e["dlen"] > len(data):
            fail(where, f"entry {e}")
            continue
        if want_mode != 2:
            if e["alpha"] != 0 or e["alen"] != 0:
                fail(where, f"plane fields without a plane: {e}")
            ranges.append((e["data"], e["data"] + e["dlen"]))
        else:
            if e["alpha"] != e["data"] + e["dlen"] or e["alen"] == 0 or e["alpha"] + e["alen"] > len(data):
                fail(where, f"the PNG plane does not follow the JPEG: {e}")
                continue
            ranges.append((e["data"], e["alpha"] + e["alen"]))
            plane = Image.open(io.BytesIO(data[e["alpha"]: e["alpha"] + e["alen"]]))
            if plane.format != "PNG" or plane.mode != "L" or not np.array_equal(np.asarray(plane), alpha):
                fail(where, f"plane {plane.format} {plane.mode} differs from the tile's alpha")
        jpeg = Image.open(io.BytesIO(data[e["data"]: e["data"] + e["dlen"]]))
        if jpeg.format != "JPEG" or jpeg.size != (tw, th):
            fail(where, f"colour data {jpeg.format} {jpeg.size}")
            continue
        rgb = np.asarray(jpeg.convert("RGB"))
        want_rgb = np.dstack([(tile >> 16) & 255, (tile >> 8) & 255, tile & 255]).astype(np.uint8)
        quality = psnr(rgb, want_rgb)
        if quality < 40:
            fail(where, f"PSNR {quality:.1f} dB at quality 100")

        # The probe's own reading of the tile against the one made here.
        out = os.path.join(work, "tile.raw")
        done = run(probe, ["dzbm-tile", path, str(e["level"]), str(e["row"]), str(e["col"]), "--raw", out], 10)
        if done is None or done.returncode != 0:
            fail(f"dzbm-tile {where}", done and (done.stdout + done.stderr))
            continue
        want_lines = [f"header 1000 513 256 3 building 0 stamp {filetime(src)}",
                      f"tile {tw} {th} alpha {want_mode} length {e['dlen']}"]
        if done.stdout.splitlines() != want_lines:
            fail(f"dzbm-tile {where} report", done.stdout)
        got = np.fromfile(out, dtype="<u4")
        mine = own_decode(data, e, tw, th)
        if got.size != mine.size:
            fail(f"dzbm-tile {where}", f"{got.size} words instead of {mine.size}")
            continue
        got = got.reshape(mine.shape)
        if not np.array_equal(got >> 24, mine >> 24):
            fail(f"dzbm-tile {where}", "alpha differs from the script's decode")
        for shift in (0, 8, 16):
            diff = np.abs(((got >> shift) & 255).astype(np.int32) - ((mine >> shift) & 255).astype(np.int32))
            if diff.max() > 2:
                fail(f"dzbm-tile {where}", f"colour off by {diff.max()} from the script's decode")
                break
    if modes_seen != {0, 1, 2}:
        fail("source", f"alpha modes {sorted(modes_seen)} do not cover 0, 1 and 2")
    ranges.sort()
    for (a0, a1), (b0, b1) in zip(ranges, ranges[1:]):
        if b0 < a1:
            fail("tile file", f"tile data overlap: {a0}-{a1} and {b0}-{b1}")
    return path, data, entries


def check_float(probe, work):
    w, h = 600, 520
    yy, xx = np.mgrid[0:h, 0:w]
    # No zeros, so max never chooses between +0 and -0.
    values = (((xx * 7919 + yy * 104729) % 2001) - 1000).astype(np.float32) / np.float32(8) + np.float32(0.0625)
    src = os.path.join(work, "source.tif")
    Image.fromarray(values, "F").save(src)
    levels = levels_of(values, reduce_float, level_count(w, h))
    for level in range(len(levels)):
        out = os.path.join(work, f"float{level}.raw")
        done = run(probe, ["pyramid", src, os.path.join(work, "cache-float-memory"), "--kind", "float", "--level",
                           str(level), "--raw", out])
        if done is None or done.returncode != 0:
            fail(f"pyramid float --level {level}", done and (done.stdout + done.stderr))
            continue
        got = np.fromfile(out, dtype="<f4")
        if got.size != levels[level].size or got.tobytes() != levels[level].tobytes():
            fail(f"float level {level}", "not bit-equal to numpy's max reduction")
    done = run(probe, ["pyramid", src, os.path.join(work, "cache-float-file"), "--kind", "float", "--file"])
    if done is None or done.returncode != 0:
        fail("pyramid float --file", done and (done.stdout + done.stderr))
        return
    paths = [l[5:] for l in done.stdout.splitlines() if l.startswith("file ")]
    if len(paths) != 1:
        fail("pyramid float --file path", done.stdout)
        return
    data = open(paths[0], "rb").read()
    header, entries = parse_tile_file(data)
    if (header["width"], header["height"], header["levels"], header["stamp"]) != (w, h, len(levels), 0):
        fail("float tile file header", header)
    expected_entries = sum(tiles_of(w >> l, h >> l)[0] * tiles_of(w >> l, h >> l)[1] for l in range(len(levels)))
    if len(entries) != expected_entries:
        fail("float tile file entries", len(entries))
    for e in entries:
        where = f"float tile {e['level']}/{e['row']}/{e['col']}"
        lw, lh = w >> e["level"], h >> e["level"]
        tw = min(TILE, lw - TILE * e["col"])
        th = min(TILE, lh - TILE * e["row"])
        want = levels[e["level"]][TILE * e["row"]: TILE * e["row"] + th, TILE * e["col"]: TILE * e["col"] + tw]
        if e["mode"] != 1 or e["alen"] != 0 or e["data"] + e["dlen"] > len(data):
            fail(where, f"entry {e}")
            continue
        try:
            tile = Image.open(io.BytesIO(data[e["data"]: e["data"] + e["dlen"]]))
            got = np.asarray(tile, dtype=np.float32)
        except Exception as error:  # PIL's own refusal is a finding
            fail(where, f"PIL cannot read the stored tile: {error}")
            continue
        if got.shape != want.shape or got.tobytes() != want.tobytes():
            fail(where, "not bit-equal to numpy's max reduction")
        out = os.path.join(work, "ftile.raw")
        done = run(probe, ["dzbm-tile", paths[0], str(e["level"]), str(e["row"]), str(e["col"]), "--kind", "float",
                           "--raw", out], 10)
        if done is None or done.returncode != 0 or open(out, "rb").read() != want.tobytes():
            fail(f"dzbm-tile {where}", done and (done.stdout + done.stderr))


def check_bad_input(probe, work, data, entries):
    def attempt(name, blob, tile=(0, 0, 0), must_refuse=True):
        path = os.path.join(work, f"bad-{name}.dzbm")
        with open(path, "wb") as f:
            f.write(blob)
        out = os.path.join(work, "bad.raw")
        done = run(probe, ["dzbm-tile", path] + [str(v) for v in tile] + ["--raw", out], 10)
        if done is None:
            fail(f"dzbm-tile {name}", "did not finish in 10 s")
        elif done.returncode not in (0, 1) or (must_refuse and done.returncode != 1):
            fail(f"dzbm-tile {name}", f"exit {done.returncode}: {done.stdout} {done.stderr}")
        elif done.returncode == 1 and not any(l.startswith("result 0x") for l in done.stdout.splitlines()):
            fail(f"dzbm-tile {name}", f"no result line: {done.stdout}")

    def patched(offset, fmt, value):
        blob = bytearray(data)
        struct.pack_into(fmt, blob, offset, value)
        return bytes(blob)

    last = entries[-1]
    index_end = 40 + 32 * len(entries)

    def end_of(e):
        return e["alpha"] + e["alen"] if e["mode"] == 2 else e["data"] + e["dlen"]

    latest = max(entries, key=end_of)
    for cut in (0, 3, 8, 20, 39, 40, 300, index_end - 1, index_end + 100, latest["data"] + 10, len(data) - 1):
        # Ask for a tile the cut damages: one whose entry or data it cuts off.
        if cut < index_end:
            e = last
        else:
            cut_off = [e for e in entries if end_of(e) > cut]
            e = cut_off[0] if cut_off else latest
        attempt(f"cut{cut}", data[:cut], (e["level"], e["row"], e["col"]))
    attempt("tile-size-0", patched(16, "<I", 0))
    attempt("levels-0", patched(20, "<I", 0))
    attempt("width-1000001", patched(8, "<I", 1000001))
    attempt("version-3", patched(4, "<I", 3))
    attempt("levels-many", patched(20, "<I", 40))
    attempt("magic", patched(0, "<I", 0x4D425A45))
    first = entries[0]
    attempt("past-end", patched(first["entry"], "<Q", len(data) - 4))
    attempt("length-huge", patched(first["entry"] + 16, "<I", 0x7FFFFFF0))
    attempt("alpha-past-end", patched(entries[-1]["entry"] + 8, "<Q", len(data) + 1000),
            (last["level"], last["row"], last["col"]), last["mode"] == 2)
    attempt("outside-pyramid", data, (0, 5, 0))
    rng = np.random.default_rng(7)
    for i in range(24):
        blob = bytearray(data)
        where = int(rng.integers(0, 40 + 32 * len(entries)))
        blob[where] ^= int(rng.integers(1, 256))
        e = entries[int(rng.integers(0, len(entries)))]
        attempt(f"flip{i}-at{where}", bytes(blob), (e["level"], e["row"], e["col"]), must_refuse=False)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    probe, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    colour = check_colour(probe, work)
    check_float(probe, work)
    if colour:
        check_bad_input(probe, work, colour[1], colour[2])

    junk = os.path.join(work, "not-an-image.png")
    with open(junk, "wb") as f:
        f.write(b"this is text, not a picture\n" * 10)
    done = run(probe, ["pyramid", junk, os.path.join(work, "cache-junk")])
    if done is None or done.returncode != 1 or not done.stdout.startswith("result 0x"):
        fail("pyramid of a non-image", done and (done.returncode, done.stdout))

    for f in failures:
        print("FAIL", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
