#!/usr/bin/env python3
"""Outside check of `vmprobe tile-render` and `vmprobe loader-get`.

A generated 1500 x 1100 picture with smooth and high-frequency areas is
drawn through the tiled renderer and compared with a model worked out here:
the level rule (level count, displayed width, floor of log2), the visible
tile range, and nearest sampling of the numpy-reduced level (each byte
divided by 4 and the quarters added) at the pixel centres, each tile's
texture coordinates ending 0.01 short of its far edge as the parallelogram
fill places them. Resident pyramids are compared with numpy's reduction;
streamed ones with the level assembled from the tile file the loader left
in the disk cache, which is found and parsed here ("DZBM" 2 header, index,
JPEG tiles decoded by PIL). The cache must be reused while the source is
unchanged and rebuilt when the source changes or the cached file is cut
short or marked unfinished; one whose index points past its end is rebuilt
or at least fails those tiles, and an undecodable tile fails alone, without
a rebuild. Every run must end within its time limit and without a signal.
`loader-get` must scale thumbnails of large JPEGs like PIL's bicubic
sampling at the target pixel centres, load whole images and single tiles
(also before their map exists), and refuse "*" names.
Usage: check_tile_render.py VMPROBE WORK_DIR
"""
import io
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import time

import numpy as np
from PIL import Image

failures = []
TILE = 256
FILETIME_UNIX_EPOCH = 116444736000000000
WIDTH, HEIGHT = 1500, 1100
BACKGROUND = (0x20, 0x20, 0x20)
DRAW_LINE = re.compile(r"^draw (\d+) level (-?\d+) range (-?\d+) (-?\d+) (-?\d+) (-?\d+) sharp (\d+) missing (\d+) "
                       r"result 0x([0-9A-Fa-f]{8})$")
LOADER_LINE = re.compile(r"^loader built (\d+) tiles (\d+) failed (\d+)$")
RESULT_LINE = re.compile(r"^result 0x([0-9A-Fa-f]{8})$")


def fail(what, detail):
    failures.append(f"{what}: {detail}")


def run(probe, args, timeout=120):
    started = time.monotonic()
    try:
        done = subprocess.run([probe] + args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, timeout
    return done, time.monotonic() - started


def crashed(done):
    """A signal (negative code) or a shell-style signal status."""
    return done.returncode < 0 or done.returncode >= 128


def describe(done):
    if done is None:
        return "no answer within the time limit"
    tail = (done.stdout[-1500:] + " | " + done.stderr[-800:]).strip()
    return f"exit {done.returncode}: {tail}"


# ---------------------------------------------------------------- pictures

def make_source(variant):
    """RGB: smooth waves on the left, stripes, blocks and fine diagonals on
    the right; the second variant has other colours everywhere."""
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    rgb = np.zeros((HEIGHT, WIDTH, 3), dtype=np.float64)
    for c, (a, b) in enumerate(((3, 1), (1, 2), (2, 3))):
        phase = c + 2.0 * variant
        rgb[:, :, c] = 127.5 + 90 * np.sin((a * xx + b * yy) / 300.0 + phase) + 25 * np.cos(xx / 170.0 - c * yy / 230.0)
    # Vertical stripes of 6 and 10 pixels: they survive one 2 x 2 reduction.
    band = (xx >= 800) & (yy < 400)
    stripes = np.where(((xx // 3) % 2 == 0) ^ (variant == 1), 230.0, 25.0)
    rgb[band, 0] = stripes[band]
    stripes = np.where((xx // 5) % 2 == 0, 40.0, 210.0)
    rgb[band, 2] = stripes[band]
    # Blocks of 4 x 4 pixels with random colours.
    rng = np.random.default_rng(1699 + variant)
    blocks = rng.integers(0, 256, size=(HEIGHT // 4 + 1, WIDTH // 4 + 1, 3)).astype(np.float64)
    area = (xx >= 800) & (yy >= 400) & (yy < 800)
    rgb[area] = blocks[yy[area] // 4, xx[area] // 4]
    # Diagonal stripes of period 8.
    area = (xx >= 700) & (yy >= 800)
    diag = np.where(((xx + yy) // 4) % 2 == 0, 250.0, 10.0)
    rgb[area, 1] = diag[area]
    return np.clip(np.rint(rgb), 0, 255).astype(np.uint8)


def to_words(rgb):
    """0xFFRRGGBB words of an RGB picture."""
    r = rgb[..., 0].astype(np.uint32)
    g = rgb[..., 1].astype(np.uint32)
    b = rgb[..., 2].astype(np.uint32)
    return np.uint32(0xFF000000) | (r << 16) | (g << 8) | b


def words_to_rgb(words):
    return np.dstack([(words >> 16) & 255, (words >> 8) & 255, words & 255]).astype(np.uint8)


def reduce_colour(words):
    h, w = words.shape
    q = words[: h // 2 * 2, : w // 2 * 2]
    total = np.zeros((h // 2, w // 2), dtype=np.uint32)
    for p in (q[0::2, 0::2], q[0::2, 1::2], q[1::2, 0::2], q[1::2, 1::2]):
        total = total + ((p >> 2) & np.uint32(0x3F3F3F3F))
    return total


def level_of(rgb, level):
    words = to_words(rgb)
    for _ in range(level):
        words = reduce_colour(words)
    return words_to_rgb(words)


def level_count(w, h):
    """1 + ceil(log2(ceil(min(w, h) / 256))) with an integer inner ceiling."""
    tiles = (min(w, h) + TILE - 1) // TILE
    n = 1
    while (1 << (n - 1)) < tiles:
        n += 1
    return n


def choose_level(image_width, displayed, levels):
    u = int(image_width / displayed) if displayed > 0 else 0
    level = 0 if u <= 0 else u.bit_length() - 1
    return min(level, levels - 1)


def tiles_of(w, h):
    return (w + TILE - 1) // TILE, (h + TILE - 1) // TILE


def filetime(path):
    return os.stat(path).st_mtime_ns // 100 + FILETIME_UNIX_EPOCH


# ---------------------------------------------------------------- views

class View:
    """One tile-render view: its arguments, and the map from screen pixel
    centres to continuous level-pixel coordinates of a level."""

    def __init__(self, name, size, transform=None, rect=None):
        self.name, self.size, self.transform, self.rect = name, size, transform, rect

    def args(self):
        parts = ["--size", str(self.size[0]), str(self.size[1])]
        if self.transform is not None:
            return parts + ["--transform"] + [repr(float(v)) for v in self.transform]
        return parts + ["--rect"] + [repr(float(v)) for v in self.rect]

    def coefficients(self):
        """The transform as the renderer holds it (single precision)."""
        return [float(np.float32(v)) for v in self.transform]

    def level(self, levels):
        if self.transform is not None:
            a, b = np.float32(self.transform[0]), np.float32(self.transform[1])
            vx, vy = np.float32(a * np.float32(WIDTH)), np.float32(b * np.float32(WIDTH))
            displayed = float(np.sqrt(np.float32(vx * vx + vy * vy), dtype=np.float32))
        else:
            displayed = float(self.rect[2])
        return choose_level(WIDTH, displayed, levels)

    def level_coordinates(self, level):
        """Level-pixel coordinates (x, y) of every screen pixel centre.
        One level pixel is W / Wl world units (or screen pixels for a rect)
        along both axes, as the tile lattice steps by the width's tile size."""
        bw, bh = self.size
        sy, sx = np.mgrid[0:bh, 0:bw].astype(np.float64) + 0.5
        wl = WIDTH >> level
        if self.transform is not None:
            a, b, c, d, tx, ty = self.coefficients()
            det = a * d - c * b
            px, py = sx - tx, sy - ty
            x = (d * px - c * py) / det
            y = (-b * px + a * py) / det
            return x * wl / WIDTH, y * wl / WIDTH
        x0, y0, w = self.rect[0], self.rect[1], self.rect[2]
        return (sx - x0) * wl / w, (sy - y0) * wl / w

    def visible_range(self, level):
        """First column, first row, end column, end row of the tiles
        covering the buffer."""
        wl, hl = WIDTH >> level, HEIGHT >> level
        bw, bh = self.size
        if self.transform is not None:
            a, b, c, d, tx, ty = self.coefficients()
            det = a * d - c * b
            xs, ys = [], []
            for px, py in ((0, 0), (bw, 0), (0, bh), (bw, bh)):
                qx, qy = px - tx, py - ty
                xs.append(math.trunc((d * qx - c * qy) / det))
                ys.append(math.trunc((-b * qx + a * qy) / det))
            box = (min(xs), min(ys), max(xs), max(ys))
            ox, oy, w, h = 0.0, 0.0, float(WIDTH), float(HEIGHT)
        else:
            box = (0, 0, bw, bh)
            ox, oy, w, h = self.rect

        def ends(o, extent, lo, hi, size):
            end = math.ceil((hi - o) * size / (TILE * extent)) if o + extent > hi else (size + TILE - 1) // TILE
            first = math.trunc((lo - o) * size / extent / TILE) if o < lo else 0
            return first, end

        c0, c1 = ends(ox, w, box[0], box[2], wl)
        r0, r1 = ends(oy, h, box[1], box[3], hl)
        return c0, r0, c1, r1

    def visible_tiles(self, level):
        """Tiles of the range whose full quad meets the buffer (all of them
        for a rect)."""
        c0, r0, c1, r1 = self.visible_range(level)
        if self.transform is None:
            return [(r, c) for r in range(r0, r1) for c in range(c0, c1)]
        a, b, c, d, tx, ty = self.coefficients()
        t = TILE * WIDTH / (WIDTH >> level)
        ex, ey = np.array([a * t, b * t]), np.array([c * t, d * t])
        origin = np.array([tx, ty])
        bw, bh = self.size
        rect = [np.array(p, dtype=np.float64) for p in ((0, 0), (bw, 0), (0, bh), (bw, bh))]
        seen = []
        for r in range(r0, r1):
            for col in range(c0, c1):
                p = origin + r * ey + col * ex
                quad = [p, p + ex, p + ey, p + ex + ey]
                xs, ys = [q[0] for q in quad], [q[1] for q in quad]
                if max(xs) < 0 or min(xs) > bw or max(ys) < 0 or min(ys) > bh:
                    continue
                apart = False
                for axis in (ex, ey):
                    qa = [float(np.dot(q, axis)) for q in quad]
                    ra = [float(np.dot(q, axis)) for q in rect]
                    if max(qa) < min(ra) or max(ra) < min(qa):
                        apart = True
                if not apart:
                    seen.append((r, col))
        return seen


def expected_render(view, level, level_rgb):
    """The buffer the fill should give: nearest sampling of the level at
    the pixel centres, with the mask of pixels safely inside and safely
    outside the item's footprint."""
    hl, wl = level_rgb.shape[:2]
    x, y = view.level_coordinates(level)
    inside = (x >= 0) & (x < wl) & (y >= 0) & (y < hl)

    def sample(coord, size):
        tile = np.clip(np.floor(coord / TILE), 0, (size - 1) // TILE).astype(np.int64)
        extent = np.minimum(TILE, size - TILE * tile).astype(np.float64)
        local = (coord - TILE * tile) / extent * (extent - 0.01)
        return np.clip(TILE * tile + np.floor(local).astype(np.int64), 0, size - 1)

    u = sample(np.where(inside, x, 0.0), wl)
    v = sample(np.where(inside, y, 0.0), hl)
    want = np.empty(x.shape + (3,), dtype=np.uint8)
    want[:] = BACKGROUND
    want[inside] = level_rgb[v[inside], u[inside]]
    covered = inside.copy()
    outside = ~inside
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            covered &= np.roll(np.roll(inside, dy, 0), dx, 1)
            outside &= np.roll(np.roll(~inside, dy, 0), dx, 1)
    covered[[0, -1], :] = False
    covered[:, [0, -1]] = False
    return want, covered, outside


def compare_render(what, out_png, view, level, level_rgb):
    try:
        got = np.asarray(Image.open(out_png).convert("RGB"))
    except Exception as error:  # an unreadable picture is a finding
        fail(what, f"cannot read {out_png}: {error}")
        return
    if got.shape[:2] != (view.size[1], view.size[0]):
        fail(what, f"picture of {got.shape[1]} x {got.shape[0]} instead of {view.size[0]} x {view.size[1]}")
        return
    want, covered, outside = expected_render(view, level, level_rgb)
    if covered.sum() < 1000:
        fail(what, "the view covers almost nothing; the check itself is wrong")
        return
    diff = np.abs(got.astype(np.int32) - want.astype(np.int32)).max(axis=2)
    beyond = int(np.count_nonzero(diff[covered] > 8))
    share = beyond / int(covered.sum())
    if share > 0.01:
        ys, xs = np.nonzero(covered & (diff > 8))
        first = ", ".join(f"({xs[i]},{ys[i]}) got {tuple(got[ys[i], xs[i]])} want {tuple(want[ys[i], xs[i]])}"
                          for i in range(min(4, len(xs))))
        fail(what, f"{share:.2%} of {int(covered.sum())} covered pixels beyond 8/255 of nearest sampling of level "
                   f"{level}; first: {first}")
    stray = int(np.count_nonzero(np.any(got[outside] != BACKGROUND, axis=1)))
    if stray:
        ys, xs = np.nonzero(outside & np.any(got != BACKGROUND, axis=2))
        fail(what, f"{stray} pixels outside the item are not the background, first at ({xs[0]},{ys[0]})")


# ---------------------------------------------------------------- probe output

def parse_render(done):
    draws, loader, result = [], None, None
    for line in done.stdout.splitlines():
        m = DRAW_LINE.match(line.strip())
        if m:
            g = m.groups()
            draws.append(dict(n=int(g[0]), level=int(g[1]), range=tuple(int(v) for v in g[2:6]), sharp=int(g[6]),
                              missing=int(g[7]), result=int(g[8], 16)))
            continue
        m = LOADER_LINE.match(line.strip())
        if m:
            loader = dict(built=int(m.group(1)), tiles=int(m.group(2)), failed=int(m.group(3)))
            continue
        m = RESULT_LINE.match(line.strip())
        if m:
            result = int(m.group(1), 16)
    return draws, loader, result


def negative(code):
    return code is not None and code >= 0x80000000


def check_draw_lines(what, view, draws, levels, resident):
    """The level and range of every draw; resident draws are complete."""
    level = view.level(levels)
    want_range = view.visible_range(level)
    visible = len(view.visible_tiles(level))
    for d in draws:
        if d["level"] != level:
            fail(what, f"draw {d['n']} at level {d['level']} instead of {level}")
        if d["range"] != want_range:
            fail(what, f"draw {d['n']} range {d['range']} instead of {want_range}")
        if negative(d["result"]):
            fail(what, f"draw {d['n']} result 0x{d['result']:08X}")
    if resident and draws:
        last = draws[-1]
        if last["missing"] != 0 or last["sharp"] != visible:
            fail(what, f"resident draw sharp {last['sharp']} missing {last['missing']} instead of {visible} and 0")
    return level, visible


def render(probe, what, source, out, view, extra, timeout_ms=None):
    args = ["tile-render", source, out] + view.args() + extra
    limit = 120
    if timeout_ms is not None:
        args += ["--timeout-ms", str(timeout_ms)]
        limit = timeout_ms / 1000.0 + 60
    done, _ = run(probe, args, limit)
    if done is None:
        fail(what, f"no answer within {limit:.0f} s")
        return None
    if crashed(done):
        fail(what, f"crashed: {describe(done)}")
        return None
    return done


# ---------------------------------------------------------------- tile files

def parse_tile_file(data):
    """The header, the index entries in index order, and a text saying what
    is wrong, or None for a complete, consistent file."""
    if len(data) < 40:
        return None, [], "shorter than the header"
    magic, version = struct.unpack_from("<II", data, 0)
    w, h, t, n = struct.unpack_from("<IIII", data, 8)
    building = data[24]
    (stamp,) = struct.unpack_from("<Q", data, 32)
    header = dict(magic=magic, version=version, width=w, height=h, tile=t, levels=n, building=building, stamp=stamp)
    if magic != 0x4D425A44 or version != 2 or t == 0 or n == 0 or n > 32:
        return header, [], "bad magic, version, tile size or level count"
    entries = []
    offset = 40
    for level in range(n):
        cols, rows = tiles_of(w >> level, h >> level)
        for r in range(rows):
            for c in range(cols):
                if offset + 32 > len(data):
                    return header, entries, "index cut short"
                d, a, dl, al, mode, pad = struct.unpack_from("<QQIIII", data, offset)
                entries.append(dict(level=level, row=r, col=c, entry=offset, data=d, alpha=a, dlen=dl, alen=al,
                                    mode=mode))
                offset += 32
    for e in entries:
        if e["dlen"] == 0 or e["data"] < offset or e["data"] + e["dlen"] > len(data):
            return header, entries, f"tile {e['level']}/{e['row']}/{e['col']} not inside the file: {e}"
        if e["mode"] == 2 and (e["alen"] == 0 or e["alpha"] + e["alen"] > len(data)):
            return header, entries, f"alpha plane of tile {e['level']}/{e['row']}/{e['col']} outside the file"
    if building != 0:
        return header, entries, "building flag set"
    return header, entries, None


def find_tile_files(folder):
    found = []
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            try:
                with open(path, "rb") as f:
                    head = f.read(4)
            except OSError:
                continue
            if head == b"DZBM":
                found.append(path)
    return sorted(found)


def decode_tile(data, e):
    """RGB of one tile decoded by PIL (the JPEG colour data)."""
    return np.asarray(Image.open(io.BytesIO(data[e["data"]: e["data"] + e["dlen"]])).convert("RGB"))


def assemble_level(data, entries, header, level):
    wl, hl = header["width"] >> level, header["height"] >> level
    out = np.zeros((hl, wl, 3), dtype=np.uint8)
    for e in entries:
        if e["level"] != level:
            continue
        tile = decode_tile(data, e)
        tw, th = min(TILE, wl - TILE * e["col"]), min(TILE, hl - TILE * e["row"])
        if tile.shape[:2] != (th, tw):
            raise ValueError(f"tile {level}/{e['row']}/{e['col']} is {tile.shape[1]} x {tile.shape[0]}, "
                             f"not {tw} x {th}")
        out[TILE * e["row"]: TILE * e["row"] + th, TILE * e["col"]: TILE * e["col"] + tw] = tile
    return out


def overwrite_tile_file(what, cache, blob):
    """Replaces the cache's one tile file (wherever the cache keeps it now)
    with the given bytes."""
    paths = find_tile_files(cache)
    if len(paths) != 1:
        fail(what, f"{len(paths)} tile files in the cache instead of one: {paths}")
        return False
    with open(paths[0], "wb") as f:
        f.write(blob)
    return True


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 * 255.0 / mse)


def the_tile_file(what, cache, source):
    """The one complete tile file of the cache, stamped with the source's
    time, parsed: (path, data, header, entries) or None."""
    paths = find_tile_files(cache)
    if len(paths) != 1:
        fail(what, f"{len(paths)} tile files in the cache instead of one: {paths}")
        return None
    data = open(paths[0], "rb").read()
    header, entries, problem = parse_tile_file(data)
    if problem:
        fail(what, f"cached tile file {paths[0]}: {problem}")
        return None
    want = dict(width=WIDTH, height=HEIGHT, tile=TILE, levels=level_count(WIDTH, HEIGHT), stamp=filetime(source))
    for key, value in want.items():
        if header[key] != value:
            fail(what, f"tile file header {key} {header[key]} instead of {value}")
            return None
    return paths[0], data, header, entries


def check_file_level(what, record, level, source_rgb):
    """The file's level decoded by PIL, checked against the source's
    reduction in the smooth area (so the file holds the right picture)."""
    _, data, header, entries = record
    try:
        assembled = assemble_level(data, entries, header, level)
    except Exception as error:  # PIL's refusal or a wrong tile size is a finding
        fail(what, f"tile file level {level}: {error}")
        return None
    smooth = (WIDTH >> level) * 700 // WIDTH
    want = level_of(source_rgb, level)
    quality = psnr(assembled[:, :smooth], want[:, :smooth])
    if quality < 30:
        fail(what, f"tile file level {level} at {quality:.1f} dB of the source's reduction in the smooth area")
    return assembled


# ---------------------------------------------------------------- the checks

# Centred on image point (1000, 450): two tiles of the range miss the buffer.
ROTATION = View("rotation by 30 degrees at scale 0.37", (420, 320))
_s, _t = 0.37, math.radians(30)
_a, _b, _c, _d = _s * math.cos(_t), _s * math.sin(_t), -_s * math.sin(_t), _s * math.cos(_t)
ROTATION.transform = (_a, _b, _c, _d, 210 - (_a * 1000 + _c * 450), 160 - (_b * 1000 + _d * 450))
RECT = View("rect of 700 x 513", (800, 600), rect=(50, 40, 700, 513))
# Larger than the buffer and cut on the left and top: level 0, the first
# tiles left out.
RECT_CUT = View("rect of 1800 x 1320 at (-905, -205)", (640, 480), rect=(-905, -205, 1800, 1320))
# Mirrored, shifted partly out of the buffer, at a scale that picks level 2.
MIRROR = View("mirrored shear-free view at scale 0.2", (300, 260), transform=(-0.2, 0.0, 0.0, 0.2, 280.0, 60.0))


def check_resident(probe, work, source, source_rgb):
    levels = level_count(WIDTH, HEIGHT)
    for i, view in enumerate((ROTATION, RECT, RECT_CUT, MIRROR)):
        what = f"resident {view.name}"
        out = os.path.join(work, f"resident{i}.png")
        done = render(probe, what, source, out, view, [])
        if done is None:
            continue
        draws, _, result = parse_render(done)
        if done.returncode != 0 or result != 0 or not draws:
            fail(what, describe(done))
            continue
        level, _ = check_draw_lines(what, view, draws, levels, True)
        compare_render(what, out, view, level, level_of(source_rgb, level))


def streamed_run(probe, what, source, cache, view, out, timeout_ms=20000):
    done = render(probe, what, source, out, view, ["--streamed", "--cache", cache], timeout_ms)
    if done is None:
        return None
    draws, loader, result = parse_render(done)
    if loader is None or result is None or not draws:
        fail(what, f"missing draw, loader or result lines: {describe(done)}")
        return None
    return done, draws, loader, result


def check_complete_run(what, run_out, view, out, record, level, visible, built):
    """A streamed run that must end with every visible tile drawn, each
    read from the tile file once and no other tile read."""
    done, draws, loader, result = run_out
    if done.returncode != 0 or result != 0:
        fail(what, f"did not end well: {describe(done)}")
    if loader["built"] != built:
        fail(what, f"loader built {loader['built']} instead of {built}")
    if loader["tiles"] != visible or loader["failed"] != 0:
        fail(what, f"loader read {loader['tiles']} tiles with {loader['failed']} failures instead of the {visible} "
                   f"visible tiles without failure")
    last = draws[-1]
    if last["missing"] != 0 or last["sharp"] != visible:
        fail(what, f"last draw sharp {last['sharp']} missing {last['missing']} instead of {visible} and 0")
    if record is not None and level is not None:
        _, data, header, entries = record
        try:
            assembled = assemble_level(data, entries, header, level)
        except Exception as error:
            fail(what, f"tile file level {level}: {error}")
            return
        compare_render(what, out, view, level, assembled)


def check_streamed(probe, work, source_rgb, other_rgb):
    levels = level_count(WIDTH, HEIGHT)
    view = ROTATION
    level = view.level(levels)
    visible = len(view.visible_tiles(level))
    source = os.path.join(work, "streamed.png")
    Image.fromarray(source_rgb, "RGB").save(source)
    stamp_time = time.time() - 3600
    os.utime(source, (stamp_time, stamp_time))
    cache = os.path.join(work, "cache-streamed")
    out = os.path.join(work, "streamed.png.out.png")

    # First run: nothing cached, the map is built once.
    what = "streamed first run"
    got = streamed_run(probe, what, source, cache, view, out)
    if got is None:
        return
    draws = got[1]
    check_draw_lines(what, view, draws, levels, False)
    if draws[0]["missing"] <= 0 or draws[0]["sharp"] != 0:
        fail(what, f"first draw sharp {draws[0]['sharp']} missing {draws[0]['missing']}: tiles cannot be in memory yet")
    if len(draws) < 2:
        fail(what, f"only {len(draws)} draw: the loaded tiles never made the host redraw")
    record = the_tile_file(what, cache, source)
    if record is not None:
        check_file_level(what, record, level, source_rgb)
        check_file_level(what, record, 0, source_rgb)
    check_complete_run(what, got, view, out, record, level, visible, 1)
    if record is None:
        return
    good = record[1]

    # Second run on the same cache: the map is reused.
    what = "streamed run on the same cache"
    got = streamed_run(probe, what, source, cache, view, out)
    if got is not None:
        check_draw_lines(what, view, got[1], levels, False)
        check_complete_run(what, got, view, out, the_tile_file(what, cache, source), level, visible, 0)

    # The axis-aligned entry over the same cached map, at levels 1 and 0.
    for other in (RECT, RECT_CUT):
        what = f"streamed {other.name} on the same cache"
        got = streamed_run(probe, what, source, cache, other, out)
        if got is not None:
            other_level = other.level(levels)
            check_draw_lines(what, other, got[1], levels, False)
            check_complete_run(what, got, other, out, the_tile_file(what, cache, source), other_level,
                               len(other.visible_tiles(other_level)), 0)

    # Damaged cached files are rebuilt.
    header, entries, _ = parse_tile_file(good)
    damaged = {
        "cut to half its length": good[: len(good) // 2],
        "building flag set": good[:24] + b"\x01" + good[25:],
    }
    past = bytearray(good)
    for e in entries:
        if e["level"] == level:
            struct.pack_into("<Q", past, e["entry"], len(good) + 4096 + 256 * e["col"])
    damaged["index pointing past the end"] = bytes(past)
    for name, blob in damaged.items():
        what = f"streamed run over a cached file {name}"
        if not overwrite_tile_file(what, cache, blob):
            return
        got = streamed_run(probe, what, source, cache, view, out, 15000)
        if got is None:
            continue
        done, draws, loader, result = got
        if name == "index pointing past the end" and loader["built"] == 0:
            # Not rebuilt: those tiles at least must fail, nothing else.
            if loader["failed"] == 0:
                fail(what, f"neither rebuilt nor any tile failed: {describe(done)}")
            print(f"note: {what}: not rebuilt, {loader['failed']} failed requests")
            continue
        check_complete_run(what, got, view, out, the_tile_file(what, cache, source), level, visible, 1)

    # A tile whose data does not decode in an otherwise sound file fails
    # alone: no rebuild, no crash.
    what = "streamed run with one undecodable tile"
    shown = view.visible_tiles(level)
    target = next(e for e in entries if e["level"] == level and (e["row"], e["col"]) == shown[0])
    broken = bytearray(good)
    broken[target["data"]: target["data"] + target["dlen"]] = bytes(target["dlen"])
    if not overwrite_tile_file(what, cache, bytes(broken)):
        return
    got = streamed_run(probe, what, source, cache, view, out, 8000)
    if got is not None:
        done, draws, loader, result = got
        if loader["built"] != 0 or loader["failed"] == 0:
            fail(what, f"built {loader['built']} failed {loader['failed']} instead of 0 and at least 1")
        if draws[-1]["missing"] == 0:
            fail(what, "the undecodable tile was drawn")

    # The source changes: the map is built again and shows the new pixels.
    what = "streamed run after the source changed"
    if not overwrite_tile_file(what, cache, good):
        return
    Image.fromarray(other_rgb, "RGB").save(source)
    later = stamp_time + 600
    os.utime(source, (later, later))
    got = streamed_run(probe, what, source, cache, view, out)
    if got is not None:
        check_draw_lines(what, view, got[1], levels, False)
        record = the_tile_file(what, cache, source)
        if record is not None:
            check_file_level(what, record, level, other_rgb)
        check_complete_run(what, got, view, out, record, level, visible, 1)

    # Not an image at all.
    what = "streamed render of a file that is not an image"
    junk = os.path.join(work, "streamed-junk.png")
    with open(junk, "wb") as f:
        f.write(b"this is text, not a picture\n" * 40)
    got = render(probe, what, junk, os.path.join(work, "junk.png"), view,
                 ["--streamed", "--cache", os.path.join(work, "cache-junk")], 15000)
    if got is not None:
        _, _, result = parse_render(got)
        if got.returncode != 1 or not negative(result):
            fail(what, f"result {result if result is None else hex(result)} instead of a failure: {describe(got)}")


def check_junk_resident(probe, work):
    what = "resident render of a file that is not an image"
    junk = os.path.join(work, "junk.png")
    with open(junk, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + b"broken" * 50)
    done = render(probe, what, junk, os.path.join(work, "junk-out.png"), RECT, [])
    if done is not None:
        _, _, result = parse_render(done)
        if done.returncode != 1 or not negative(result):
            fail(what, describe(done))


# ---------------------------------------------------------------- loader-get

LOADED_LINE = re.compile(r"^loaded (\d+) (\d+) kind (\d+)")


def loader_get(probe, what, args, raw=None):
    full = ["loader-get"] + args + (["--raw", raw] if raw else []) + ["--timeout-ms", "30000"]
    done, _ = run(probe, full, 120)
    if done is None or crashed(done):
        fail(what, describe(done))
        return None
    return done


def read_bgra(path, w, h):
    data = np.fromfile(path, dtype=np.uint8)
    if data.size != w * h * 4:
        return None
    bgra = data.reshape(h, w, 4)
    return bgra[:, :, [2, 1, 0]], bgra[:, :, 3]


def smooth_photo(w, h):
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    rgb = np.zeros((h, w, 3))
    for c, (a, b) in enumerate(((1.0, 0.4), (0.3, 1.0), (0.7, -0.6))):
        rgb[:, :, c] = 128 + 80 * np.sin((a * xx + b * yy) / 70.0 + c) + 30 * np.cos(xx / 610.0 + yy / 530.0 * c)
    return Image.fromarray(np.clip(np.rint(rgb), 0, 255).astype(np.uint8), "RGB")


def check_loader_get(probe, work):
    cache = os.path.join(work, "cache-get")
    for w, h, tw, th in ((4000, 3000, 160, 120), (3000, 4000, 90, 120)):
        what = f"loader-get thumbnail of {w} x {h}"
        path = os.path.join(work, f"photo{w}x{h}.jpg")
        photo = smooth_photo(w, h)
        photo.save(path, "JPEG", quality=95)
        if "exif" in Image.open(path).info:
            fail(what, "the generated JPEG carries EXIF data; the check itself is wrong")
        raw = os.path.join(work, f"thumb{w}x{h}.raw")
        done = loader_get(probe, what, [path, "1", "--cache", cache], raw)
        if done is None:
            continue
        m = [LOADED_LINE.match(l) for l in done.stdout.splitlines()]
        m = [x for x in m if x]
        if done.returncode != 0 or not m or (int(m[0].group(1)), int(m[0].group(2))) != (tw, th):
            fail(what, f"instead of loaded {tw} {th}: {describe(done)}")
            continue
        if int(m[0].group(3)) != 1:
            fail(what, f"reported kind {m[0].group(3)} instead of 1")
        got = read_bgra(raw, tw, th)
        if got is None:
            fail(what, f"{raw} does not hold {tw} x {th} BGRA pixels")
            continue
        decoded = Image.open(path).convert("RGB")
        want = np.asarray(decoded.transform((tw, th), Image.AFFINE, (w / tw, 0, 0, 0, h / th, 0), Image.BICUBIC))
        quality = psnr(got[0], want)
        if quality < 35:
            fail(what, f"PSNR {quality:.1f} dB against bicubic sampling at the target pixel centres")

    what = "loader-get of a name beginning with *"
    done = loader_get(probe, what, ["*ortho-layer.png", "0", "--cache", cache])
    if done is not None and "failed 0x8007007B" not in done.stdout.splitlines():
        fail(what, describe(done))

    what = "loader-get of a whole PNG"
    rgb = make_source(0)[300:500, 100:400]
    path = os.path.join(work, "whole.png")
    Image.fromarray(rgb, "RGB").save(path)
    raw = os.path.join(work, "whole.raw")
    done = loader_get(probe, what, [path, "0", "--cache", cache], raw)
    if done is not None:
        first = [l for l in done.stdout.splitlines() if l.startswith("loaded ")]
        if done.returncode != 0 or not first or not first[0].startswith("loaded 300 200 kind 0"):
            fail(what, describe(done))
        else:
            got = read_bgra(raw, 300, 200)
            if got is None or not np.array_equal(got[0], rgb) or not (got[1] == 255).all():
                fail(what, "pixels differ from the PNG's")

    # One tile of a map that does not exist yet: the map is built and the
    # tile read back from the new file.
    what = "loader-get of a tile before its map exists"
    source = os.path.join(work, "tile-source.png")
    source_rgb = make_source(0)
    Image.fromarray(source_rgb, "RGB").save(source)
    tile_cache = os.path.join(work, "cache-tile")
    raw = os.path.join(work, "tile.raw")
    level, col, row = 1, 2, 1
    tw, th = (WIDTH >> level) - 2 * TILE, TILE
    done = loader_get(probe, what, [source, "2", str(level), str(col), str(row), "--cache", tile_cache], raw)
    if done is None:
        return
    first = [l for l in done.stdout.splitlines() if l.startswith("loaded ")]
    if done.returncode != 0 or not first or not first[0].startswith(f"loaded {tw} {th} kind 2"):
        fail(what, f"instead of loaded {tw} {th} kind 2: {describe(done)}")
        return
    record = the_tile_file(what, tile_cache, source)
    got = read_bgra(raw, tw, th)
    if record is None or got is None:
        fail(what, "no tile file or no pixels to compare")
        return
    e = next(e for e in record[3] if (e["level"], e["row"], e["col"]) == (level, row, col))
    mine = decode_tile(record[1], e)
    diff = np.abs(got[0].astype(np.int32) - mine.astype(np.int32)).max(axis=2)
    if mine.shape != got[0].shape or np.count_nonzero(diff > 8) > 0.01 * diff.size:
        fail(what, "pixels differ from the tile decoded from the file")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    probe, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    source_rgb = make_source(0)
    other_rgb = make_source(1)
    source = os.path.join(work, "source.png")
    Image.fromarray(source_rgb, "RGB").save(source)

    check_resident(probe, work, source, source_rgb)
    check_junk_resident(probe, work)
    check_streamed(probe, work, source_rgb, other_rgb)
    check_loader_get(probe, work)

    for f in failures:
        print("FAIL", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
