"""What an ortho projection of `vmprobe ortho-doc add-raster` looks like in
a 2-D view, computed here without the program: the raster (colour (x mod
256, y mod 256, (x + y) mod 256), altitude 100 + 0.01 x - 0.02 y at pixel
(x, y), pixel (0, 0)'s corner at the origin, north up), the view's picture
through the inverse of its image-to-view transform, the texts its overlays
write (the cursor readout, the scale bar, the ruler's lengths and the
elevation scale's labels) and the ruler's lengths.

The image-to-view transform [a, b, c, d, e, f] takes normalised image
coordinates (n_x, n_y), pixel positions divided by the larger side with
the origin at the image centre, to view pixels: x = a n_x + b n_y + c,
y = d n_x + e n_y + f."""

import math
import re

import numpy

# The colour rule of the picture: mean |delta| and the share of pixels
# allowed beyond the large difference, on 0..255 channels.
MEAN_LIMIT = 6.0
LARGE = 24.0
LARGE_SHARE = 0.02
# Per channel, the median |delta| of a picture in register.
REGISTRATION = 1.5
# Pixels this close to a line where the pattern wraps (view pixels) are
# not judged: filtering there mixes 255 and 0.
WRAP_MARGIN = 2.0
# The ruler starts across the middle of the visible area.
RULER_START, RULER_END = 0.4, 0.6
DASH = "\u2014"


# --- The raster ---------------------------------------------------------------

def raster_colour(x, y):
    """Colours (H x W x 3, uint8) of integer pixel positions."""
    x = numpy.asarray(x, numpy.int64)
    y = numpy.asarray(y, numpy.int64)
    return numpy.stack([x % 256, y % 256, (x + y) % 256], axis=-1).astype(numpy.uint8)


def altitude(x, y):
    """The altitude of the pixel that holds position (x, y)."""
    return 100.0 + 0.01 * math.floor(x) - 0.02 * math.floor(y)


def world(origin, pixel, x, y):
    """Ground x and y of the image position (x, y) (pixels from the corner)."""
    return origin[0] + pixel * x, origin[1] - pixel * y


# --- The view's transform -------------------------------------------------------

def inverse(transform):
    """The view-to-image transform of an image-to-view one."""
    a, b, c, d, e, f = transform
    det = a * e - b * d
    if det == 0:
        raise ValueError("singular image-to-view transform %r" % (transform,))
    ia, ib, id_, ie = e / det, -b / det, -d / det, a / det
    return [ia, ib, -(ia * c + ib * f), id_, ie, -(id_ * c + ie * f)]


def apply(transform, x, y):
    a, b, c, d, e, f = transform
    return a * x + b * y + c, d * x + e * y + f


def view_to_pixel(transform, size, vx, vy):
    """Image pixel position of view point (vx, vy)."""
    side = max(size)
    nx, ny = apply(inverse(transform), vx, vy)
    return nx * side + size[0] / 2.0, ny * side + size[1] / 2.0


def pixel_to_view(transform, size, x, y):
    side = max(size)
    return apply(transform, (x - size[0] / 2.0) / side, (y - size[1] / 2.0) / side)


def view_pixels_per_image_pixel(transform, size):
    """The scale of the (similarity) transform in view pixels per image pixel."""
    a, b, _, d, e, _ = transform
    return math.sqrt(abs(a * e - b * d)) / max(size)


def reference_picture(transform, size, width, height, offset=(0, 0)):
    """What a shot of `width` x `height` pane pixels shows, the view
    starting at `offset` in the pane: (rgb, on the image, judged). A pane
    pixel is sampled at its centre; judged leaves out pixels within
    WRAP_MARGIN view pixels of a wrap line or the image's edge."""
    px, py = numpy.meshgrid(numpy.arange(width) + 0.5 - offset[0], numpy.arange(height) + 0.5 - offset[1])
    side = max(size)
    ia, ib, ic, id_, ie, if_ = inverse(transform)
    fx = (ia * px + ib * py + ic) * side + size[0] / 2.0
    fy = (id_ * px + ie * py + if_) * side + size[1] / 2.0
    inside = (fx >= 0) & (fx < size[0]) & (fy >= 0) & (fy < size[1])
    ix = numpy.clip(numpy.floor(fx), 0, size[0] - 1).astype(numpy.int64)
    iy = numpy.clip(numpy.floor(fy), 0, size[1] - 1).astype(numpy.int64)
    rgb = raster_colour(ix, iy)
    scale = view_pixels_per_image_pixel(transform, size)

    def gap(v):
        return numpy.abs(v - 256.0 * numpy.round(v / 256.0))

    near = numpy.minimum(numpy.minimum(gap(fx), gap(fy)), gap(fx + fy) / math.sqrt(2.0)) * scale
    edge = numpy.minimum(numpy.minimum(fx, size[0] - fx), numpy.minimum(fy, size[1] - fy)) * scale
    judged = inside & (near > WRAP_MARGIN) & (edge > WRAP_MARGIN)
    return rgb, inside, judged


def picture_rule(shot, reference, judged):
    """(passes, mean |delta|, share beyond LARGE) over the judged pixels."""
    if not judged.any():
        return False, float("nan"), float("nan")
    delta = numpy.abs(shot[judged].astype(float) - reference[judged].astype(float))
    mean = float(delta.mean())
    share = float((delta.max(axis=1) > LARGE).mean())
    return mean <= MEAN_LIMIT and share <= LARGE_SHARE, mean, share


def veiled_reference(shot, reference, judged):
    """The reference seen through a uniform translucent face: per channel
    the least-squares k and c of shot = k reference + c over the judged
    pixels. (veiled reference, [k per channel])."""
    veiled = numpy.zeros(reference.shape, dtype=float)
    gains = []
    for ch in range(3):
        x = reference[..., ch][judged].astype(float)
        y = shot[..., ch][judged].astype(float)
        design = numpy.vstack([x, numpy.ones_like(x)]).T
        (k, c), _, _, _ = numpy.linalg.lstsq(design, y, rcond=None)
        veiled[..., ch] = k * reference[..., ch].astype(float) + c
        gains.append(float(k))
    return veiled, gains


def edge_rows(transform, size, offset=(0, 0)):
    """The pane rows of the image's top and bottom edges (floats), and the
    pane columns its left and right edges span between."""
    _, top = pixel_to_view(transform, size, 0.0, 0.0)
    _, bottom = pixel_to_view(transform, size, 0.0, float(size[1]))
    left, _ = pixel_to_view(transform, size, 0.0, 0.0)
    right, _ = pixel_to_view(transform, size, float(size[0]), 0.0)
    return (top + offset[1], bottom + offset[1]), (left + offset[0], right + offset[0])


def white_line_share(shot, row, columns, least=200):
    """The share of the columns (pane range) where one of the rows within a
    pixel of `row` is white (every channel at least `least`)."""
    height, width = shot.shape[:2]
    lo, hi = max(0, int(math.ceil(columns[0])) + 2), min(width, int(math.floor(columns[1])) - 2)
    rows = [r for r in range(int(math.floor(row)) - 1, int(math.floor(row)) + 2) if 0 <= r < height]
    if hi <= lo or not rows:
        return 0.0
    white = numpy.zeros(hi - lo, dtype=bool)
    for r in rows:
        white |= (shot[r, lo:hi] >= least).all(axis=1)
    return float(white.mean())


def registration(shot, reference, judged):
    """The largest per-channel median |delta| over the judged pixels. The
    pattern climbs one level per pixel, so the colour rule alone passes a
    picture a few pixels off; a median above REGISTRATION is such a shift
    (filtering and half-pixel sampling stay below it)."""
    if not judged.any():
        return float("nan")
    delta = numpy.abs(shot[judged].astype(float) - reference[judged].astype(float))
    return float(numpy.median(delta, axis=0).max())


def mask_rects(mask, rects, offset=(0, 0), margin=2):
    """Clears the [x, y, w, h] view rectangles (grown by margin) in a pane mask."""
    for x, y, w, h in rects:
        x0 = max(int(x + offset[0] - margin), 0)
        y0 = max(int(y + offset[1] - margin), 0)
        mask[y0:max(int(y + offset[1] + h + margin), 0), x0:max(int(x + offset[0] + w + margin), 0)] = False
    return mask


# --- Texts ----------------------------------------------------------------------

def decimals_of_log(value):
    """-(int)log10|x| as C computes it, or None for 0 and non-finite values."""
    if value == 0 or not math.isfinite(value):
        return None
    return int(math.log10(abs(value)))


def clamp_decimals(n):
    return max(0, min(12, n))


def format_length_label(value, unit):
    """The ruler's length text: one decimal from 1 up, else
    1 - (int)log10|x| decimals; 0 one decimal, decimals held to 0..12, a
    non-finite value a dash."""
    if not math.isfinite(value):
        return "%s %s" % (DASH, unit)
    if value == 0 or math.log10(abs(value)) >= 0:
        return "%.1f %s" % (value, unit)
    n = clamp_decimals(1 - decimals_of_log(value))
    return ("%%.%if %%s" % n) % (value, unit)


def elevation_decimals(upper, lower):
    step = abs(upper - lower) / 255.0
    if not math.isfinite(step):
        return None
    if step >= 1:
        return 0
    if step == 0:
        return 1
    return clamp_decimals(int(-math.log10(step)) + 1)


def scale_bar(area_width, view_per_pixel, units_per_pixel):
    """(bar length in ground units, in pixels, label number) of the scale
    bar of a view area `area_width` pixels wide; None when there is none."""
    g = (area_width // 2) / view_per_pixel * units_per_pixel
    if not (g > 0 and math.isfinite(g)):
        return None
    length = 10.0 ** math.floor(math.log10(g))
    pixels = int(length / units_per_pixel * view_per_pixel)
    if math.log10(length) >= 0:
        return length, pixels, "%i" % int(length)
    n = clamp_decimals(-int(math.log10(length)))
    return length, pixels, ("%%.%if" % n) % length


def number_decimals(text):
    return len(text.split(".")[1]) if "." in text else 0


READOUT = re.compile(r"^\( (?P<system>.*): (?P<x>-?\d+\.\d+) (?P<ux>\S+), (?P<y>-?\d+\.\d+) (?P<uy>\S+), "
                     r"(?P<z>-?\d+\.\d+) (?P<uz>\S+) \) $")
GPS = re.compile(r"^\( GPS: (?P<lat>[NS]\d+,\d+,\d+\.\d+); (?P<lon>[EW]\d+,\d+,\d+\.\d+); "
                 r"(?P<h>-?\d+\.\d) (?P<unit>\S*) \)$")
DMS = re.compile(r"^([NSEW])(\d+),(\d+),(\d+\.\d+)$")
NUMBER_UNIT = re.compile(r"^(-?\d+(?:\.\d+)?) (\S+)$")
RULER = re.compile(r"^(2D|3D) (-?\d+(?:\.\d+)?) (\S+)$")


def parse_readout(text):
    """(system, [(x, unit), (y, unit), (z, unit)]) of the readout's first
    line, or None."""
    m = READOUT.match(text)
    if not m:
        return None
    return m.group("system"), [(float(m.group(k)), m.group("u" + k)) for k in "xyz"]


def dms_degrees(text):
    """Signed degrees of "N47,50,12.345678"; None for another text."""
    m = DMS.match(text)
    if not m:
        return None
    value = int(m.group(2)) + int(m.group(3)) / 60.0 + float(m.group(4)) / 3600.0
    return -value if m.group(1) in "SW" else value


def parse_gps(text):
    """(latitude, longitude in degrees, height, unit) of the GPS line, or None."""
    m = GPS.match(text)
    if not m:
        return None
    return dms_degrees(m.group("lat")), dms_degrees(m.group("lon")), float(m.group("h")), m.group("unit")


def distinct(texts):
    """The texts of an overlayTexts list once each, in drawing order (a
    shadowed text is drawn twice)."""
    seen, out = set(), []
    for entry in texts:
        if entry["text"] not in seen:
            seen.add(entry["text"])
            out.append(entry)
    return out


# --- The ruler ------------------------------------------------------------------

def f32(v):
    return float(numpy.float32(v))


def ruler_fractions(transform, size, vx, vy):
    """The ruler point (u, v) as the tool stores it (floats) for a view point."""
    x, y = view_to_pixel(transform, size, vx, vy)
    return f32(x / size[0]), f32(y / size[1])


def ruler_view_point(transform, size, u, v):
    """The view pixel of a stored ruler point (truncated)."""
    x, y = pixel_to_view(transform, size, u * size[0], v * size[1])
    return int(x), int(y)


def initial_ruler(transform, size, visible):
    """Start and end (u, v) of a new ruler in the visible rectangle
    (left, top, right, bottom)."""
    left, top, right, bottom = visible
    y = top + (bottom - top) // 2
    start = ruler_fractions(transform, size, left + int((right - left) * RULER_START), y)
    end = ruler_fractions(transform, size, left + int((right - left) * RULER_END), y)
    return start, end


def on_raster(size, u, v):
    x, y = f32(u * size[0]), f32(v * size[1])
    return 0 <= x < size[0] and 0 <= y < size[1]


def ruler_lengths(size, origin, pixel, start, end):
    """(2-D, 3-D) length of a ruler over the raster, the points' coordinates
    rounded to floats before the differences; None off the raster."""
    if not (on_raster(size, *start) and on_raster(size, *end)):
        return None
    points = []
    for u, v in (start, end):
        x, y = f32(u * size[0]), f32(v * size[1])
        gx, gy = world(origin, pixel, x, y)
        points.append((f32(gx), f32(gy), f32(altitude(x, y))))
    (ax, ay, az), (bx, by, bz) = points
    flat = math.sqrt(f32(ax - bx) ** 2 + f32(ay - by) ** 2)
    space = math.sqrt(f32(ax - bx) ** 2 + f32(ay - by) ** 2 + f32(az - bz) ** 2)
    return flat, space
