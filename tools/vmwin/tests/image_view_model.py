"""What the 2-D image view should show, worked out with numpy alone: the
fit a reset gives, the wheel's zoom about the pointer, the drawing
rectangle, the pyramid level the tiled renderer picks, the 2 x 2 pyramid
and the nearest-neighbour picture at the pixel centres, and the PSNR the
check judges by."""

import math

import numpy

MIN_SCALE = 32.0
BACKGROUND = (0x20, 0x20, 0x20)


def reset_state(client_width, client_height, image_width, image_height):
    """(scale, ox, oy) after "R": the fit of the image into the client plus
    one pixel each way, centred on the integer client centre."""
    w, h = client_width + 1, client_height + 1
    scale = float(w) if image_width * h > image_height * w else float(h)
    return max(scale, MIN_SCALE), float(client_width // 2), float(client_height // 2)


def wheel(state, x, y, delta, image_width, image_height):
    """One wheel event of `delta` at client pixel (x, y): the scale grows by
    delta / 1200 of itself, held to [32, 100 max(w, h)], about the pointer."""
    scale, ox, oy = state
    wanted = scale + scale * delta / 1200.0
    wanted = min(max(wanted, MIN_SCALE), 100.0 * max(image_width, image_height))
    return (wanted, x - (x - ox) / scale * wanted, y - (y - oy) / scale * wanted)


def drawing_rect(state, image_width, image_height):
    """(x, y, width, height) of the image in client pixels, in single
    precision: the longer side is the scale."""
    f = numpy.float32
    scale, ox, oy = f(state[0]), f(state[1]), f(state[2])
    w, h = f(image_width), f(image_height)
    if image_height >= image_width:
        return (-w / (f(2) * h) * scale + ox, f(-0.5) * scale + oy, w / h * scale, scale)
    return (f(-0.5) * scale + ox, -h / (f(2) * w) * scale + oy, scale, h / w * scale)


def level_for(image_width, displayed_width, level_count=None):
    """The renderer's pyramid level: floor(log2(floor(width / displayed)))
    for ratios of 2 and more, 0 below, at most the top level."""
    ratio = image_width / float(displayed_width)
    u = int(ratio) if ratio >= 1.0 else 0
    level = int(math.floor(math.log2(u))) if u > 1 else 0
    if level_count is not None:
        level = min(level, max(level_count - 1, 0))
    return level


def reduce_2x2(pixels):
    """One pyramid step: each output channel is the sum of the four input
    channels divided by 4 one by one (truncating); an odd last row or
    column is dropped."""
    h, w = pixels.shape[0] // 2 * 2, pixels.shape[1] // 2 * 2
    q = pixels[:h, :w].astype(numpy.uint16) >> 2
    return (q[0::2, 0::2] + q[0::2, 1::2] + q[1::2, 0::2] + q[1::2, 1::2]).astype(numpy.uint8)


def pyramid_level(pixels, level):
    for _ in range(level):
        pixels = reduce_2x2(pixels)
    return pixels


def render(level_pixels, rect, client_width, client_height):
    """The picture over the background: each client pixel whose centre lies
    in the drawing rectangle takes the level pixel under that centre. Also
    the mask of those pixels."""
    x, y, width, height = (float(v) for v in rect)
    lh, lw = level_pixels.shape[:2]
    cx = numpy.arange(client_width) + 0.5
    cy = numpy.arange(client_height) + 0.5
    u = numpy.floor((cx - x) / width * lw).astype(numpy.int64)
    v = numpy.floor((cy - y) / height * lh).astype(numpy.int64)
    cols = (u >= 0) & (u < lw)
    rows = (v >= 0) & (v < lh)
    inside = rows[:, None] & cols[None, :]
    out = numpy.empty((client_height, client_width, 3), numpy.uint8)
    out[...] = BACKGROUND
    uu, vv = numpy.clip(u, 0, lw - 1), numpy.clip(v, 0, lh - 1)
    picture = level_pixels[vv[:, None], uu[None, :]]
    out[inside] = picture[inside]
    return out, inside


def psnr(a, b, mask):
    d = a[mask].astype(numpy.float64) - b[mask].astype(numpy.float64)
    mse = float((d * d).mean()) if d.size else 0.0
    return float("inf") if mse == 0.0 else 10.0 * math.log10(255.0 * 255.0 / mse)


def interior(mask):
    """The mask without its outermost ring, where rounding of the
    rectangle's edges may decide either way."""
    out = mask.copy()
    out[1:, :] &= mask[:-1, :]
    out[:-1, :] &= mask[1:, :]
    out[:, 1:] &= mask[:, :-1]
    out[:, :-1] &= mask[:, 1:]
    return out
