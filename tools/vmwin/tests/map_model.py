"""The map view's numpy model for the map check: the map plane of a
longitude and latitude, the power-of-two fit, the wheel's doubling about
the pointer, the tiles a view shows and their picture, the fixture tiles
made from (Z, X, Y), and the deep-zoom tile files of the disk cache."""

import io
import math
import os
import re
import struct

import numpy

# The single-precision pi the map plane is computed with.
PI = float(numpy.float32(math.pi))
LATITUDE_LIMIT = 85.05112878
TILE = 256
# The map-tile files: 8192 pixels square in 256-pixel tiles over 6 levels.
FILE_HEADER = (8192, 8192, 256, 6)
FILE_BLOCK = 32
SHARED_ZOOMS = 6


def map_plane(longitude_deg, latitude_deg):
    """(x, y) of the normalised map plane, y growing southwards."""
    lat = math.radians(max(-LATITUDE_LIMIT, min(LATITUDE_LIMIT, latitude_deg)))
    lon = math.radians(longitude_deg)
    return lon / PI * 0.5, -math.log(math.tan(lat) + 1.0 / math.cos(lat)) / PI * 0.5


def fit_scale(width, height):
    """The smallest power of two not below the larger of width + 1 and
    height + 1."""
    wanted = max(width + 1, height + 1)
    scale = 1
    while scale < wanted:
        scale *= 2
    return float(scale)


def wheel_double(scale, offset, pointer):
    """One doubling about the pointer: c' = p - (p - c) / s * s'."""
    doubled = scale * 2.0
    return doubled, tuple(p - (p - c) / scale * doubled for p, c in zip(pointer, offset))


def zoom_of(scale):
    """The provider zoom whose tiles are drawn one to one at the scale."""
    return int(round(math.log2(scale / TILE)))


def to_screen(scale, offset, point):
    return scale * point[0] + offset[0], scale * point[1] + offset[1]


def tile_of_screen(scale, offset, zoom, sx, sy):
    """The tile (X, Y) and the pixel in it that screen point (sx, sy) shows."""
    side = TILE * (1 << zoom)
    u = ((sx - offset[0]) / scale + 0.5) * side
    v = ((sy - offset[1]) / scale + 0.5) * side
    return int(math.floor(u)) // TILE, int(math.floor(v)) // TILE, int(math.floor(u)) % TILE, int(math.floor(v)) % TILE


def visible_tiles(scale, offset, zoom, width, height):
    """Every tile (X, Y) that covers a pixel centre of the client."""
    count = 1 << zoom
    x0, y0, _, _ = tile_of_screen(scale, offset, zoom, 0.5, 0.5)
    x1, y1, _, _ = tile_of_screen(scale, offset, zoom, width - 0.5, height - 0.5)
    return {(x, y) for x in range(max(x0, 0), min(x1, count - 1) + 1) for y in range(max(y0, 0), min(y1, count - 1) + 1)}


def tile_pixels(z, x, y):
    """The fixture tile of (z, x, y): 256 x 256 warm colours, smooth across
    the tile so that a pixel's neighbour differs by little."""
    px = numpy.arange(TILE)[None, :].repeat(TILE, 0)
    py = numpy.arange(TILE)[:, None].repeat(TILE, 1)
    r = 170 + (px + 37 * x) % 80
    g = 60 + (py + 23 * y) % 100
    b = numpy.full((TILE, TILE), 20 + (z * 9) % 40)
    return numpy.stack([r, g, b], axis=2).astype(numpy.uint8)


def tile_png(z, x, y):
    from PIL import Image

    out = io.BytesIO()
    Image.fromarray(tile_pixels(z, x, y), "RGB").save(out, "PNG")
    return out.getvalue()


def render(scale, offset, zoom, width, height, tiles=None):
    """numpy's picture of the client: each pixel centre sampled from the
    fixture tile it falls in (nearest); `tiles` caches made tiles."""
    tiles = {} if tiles is None else tiles
    side = TILE * (1 << zoom)
    sx = numpy.arange(width) + 0.5
    sy = numpy.arange(height) + 0.5
    u = numpy.floor(((sx - offset[0]) / scale + 0.5) * side).astype(numpy.int64)
    v = numpy.floor(((sy - offset[1]) / scale + 0.5) * side).astype(numpy.int64)
    picture = numpy.zeros((height, width, 3), numpy.uint8)
    inside = numpy.zeros((height, width), bool)
    for tx in numpy.unique(u // TILE):
        for ty in numpy.unique(v // TILE):
            if tx < 0 or ty < 0 or tx >= (1 << zoom) or ty >= (1 << zoom):
                continue
            cols = numpy.nonzero(u // TILE == tx)[0]
            rows = numpy.nonzero(v // TILE == ty)[0]
            key = (zoom, int(tx), int(ty))
            if key not in tiles:
                tiles[key] = tile_pixels(*key)
            block = tiles[key][numpy.ix_(v[rows] % TILE, u[cols] % TILE)]
            picture[numpy.ix_(rows, cols)] = block
            inside[numpy.ix_(rows, cols)] = True
    return picture, inside


def screen_rect_of_tile(scale, offset, zoom, x, y):
    """(left, top, right, bottom) of tile (x, y) on the screen."""
    side = 1 << zoom
    left = scale * (x / side - 0.5) + offset[0]
    top = scale * (y / side - 0.5) + offset[1]
    return left, top, left + scale / side, top + scale / side


FILE_NAME = re.compile(r"m_.*_(\d+)_(\d+)_(\d+)\.dzm")


def read_tile_file(path):
    """(header, {(level, row, column): bytes}) of a deep-zoom tile file, or
    None when it is not one."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 40 or data[:4] != b"DZBM" or struct.unpack_from("<I", data, 4)[0] != 2:
        return None
    width, height, tile, levels = struct.unpack_from("<4I", data, 8)
    header = (width, height, tile, levels)
    if tile == 0 or levels == 0 or levels > 32:
        return header, {}
    tiles = {}
    entry = 40
    for level in range(levels):
        w, h = width >> level, height >> level
        rows, cols = -(-h // tile), -(-w // tile)
        for row in range(rows):
            for col in range(cols):
                if entry + 32 > len(data):
                    return header, tiles
                offset, _, length = struct.unpack_from("<QQI", data, entry)
                entry += 32
                if offset or length:
                    tiles[(level, row, col)] = data[offset:offset + length]
    return header, tiles


def provider_tile(file_zoom, file_x, file_y, level, row, col):
    """The provider tile (zoom, X, Y) that a file's place holds, or None
    for a place the file mapping never uses."""
    if file_zoom > 0:
        if level != 0:
            return None
        return file_zoom + SHARED_ZOOMS - 1, file_x * FILE_BLOCK + col, file_y * FILE_BLOCK + row
    if file_x or file_y or level >= SHARED_ZOOMS:
        return None
    return SHARED_ZOOMS - 1 - level, col, row


def read_cache_index(path):
    """{file name: key} of a disk cache's "index.ovdb": "TBDB", version 1,
    access and file counters, the index tag, a 64-bit entry count, then per
    entry a unit count, the key's UTF-16 units, its last use and its file
    number; entry files are named "%08x_%08x" (tag, number)."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 28 or data[:4] != b"TBDB" or struct.unpack_from("<I", data, 4)[0] != 1:
        return {}
    tag = struct.unpack_from("<I", data, 16)[0]
    count = struct.unpack_from("<Q", data, 20)[0]
    names, at = {}, 28
    for _ in range(min(count, 1 << 20)):
        if at + 4 > len(data):
            break
        units = struct.unpack_from("<I", data, at)[0]
        at += 4
        if units > 260 or at + 2 * units + 8 > len(data):
            break
        key = data[at:at + 2 * units].decode("utf-16-le", "replace")
        at += 2 * units
        _, number = struct.unpack_from("<II", data, at)
        at += 8
        names["%08x_%08x" % (tag, number)] = key
    return names


def cached_tiles(folder):
    """{(zoom, X, Y): bytes} of every map-tile file under the folder (named
    by its disk cache's index, or by its own name), and the places that the
    mapping never uses (as a list of texts)."""
    found, odd = {}, []
    for root, _, names in os.walk(folder):
        keys = read_cache_index(os.path.join(root, "index.ovdb")) if "index.ovdb" in names else {}
        for name in names:
            path = os.path.join(root, name)
            try:
                read = read_tile_file(path)
            except OSError:
                continue
            if read is None or read[0] != FILE_HEADER:
                continue
            match = FILE_NAME.search(keys.get(name, name))
            if not match:
                odd.append("%s: a map-tile file without its tile numbers" % name)
                continue
            fz, fx, fy = (int(g) for g in match.groups())
            for (level, row, col), data in read[1].items():
                where = provider_tile(fz, fx, fy, level, row, col)
                if where is None:
                    odd.append("%s: level %d row %d column %d" % (name, level, row, col))
                else:
                    found[where] = data
    return found, odd
