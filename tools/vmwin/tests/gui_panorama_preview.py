"""The panorama preview gallery control offscreen against numpy's
composition of its rules, with the sprite sheet read from the checkout: a
smooth 1024 x 512 panorama in a 324 x 216 client with the upright cross
(layout 1) and in a 216 x 162 client with the flat cross (layout 0). The
sketch sits exactly in its fitted place, the margins beside it carry the
exact hatch, the frame is black, and the picture, decoded at the client's
fit and drawn by nearest neighbour into the sketch's place, keeps to the
colour rule. A truncated PNG, a PNG of width 0 and a missing file paint
the sketch over black without a crash; a layout outside the nine is
refused."""

import json
import os
import struct
import sys
import zlib

import cv2
import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin

SHEET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "applications", "ui", "qt",
                     "resources", "panorama-layouts.png")
SPRITES = [
    (0, 0, 216, 162), (216, 0, 378, 216), (378, 0, 594, 162), (594, 0, 756, 216), (756, 0, 972, 36),
    (972, 0, 1008, 216), (756, 36, 972, 180), (1008, 0, 1418, 204), (1418, 0, 1674, 256),
]
HATCH_TEXT, HATCH_BACK = (0x6C, 0x6C, 0x6C), (0x35, 0x35, 0x35)
# The colour rule of a picture: mean difference and the share of pixels
# beyond the larger step, in 8-bit units.
MEAN_LIMIT, FAR_STEP, FAR_SHARE = 6.0, 24, 0.02


def smooth_panorama():
    y, x = numpy.mgrid[0:512, 0:1024].astype(float)
    red = 127.5 + 110 * numpy.sin(2 * numpy.pi * x / 1024)
    green = 30 + 200 * y / 511
    blue = 127.5 + 100 * numpy.cos(2 * numpy.pi * (x / 1024 + y / 512))
    return numpy.dstack([red, green, blue]).round().clip(0, 255).astype(numpy.uint8)


def fit(width, height, box):
    """(x, y, w, h): width x height scaled into the box keeping its
    aspect, the limiting side filling it, centred, all truncated."""
    bx, by, bw, bh = box
    if width <= 0 or height <= 0 or bw <= 0 or bh <= 0:
        return (bx, by, 0, 0)
    if width * bh >= height * bw:
        w, h = bw, height * bw // width
    else:
        w, h = width * bh // height, bh
    return (bx + (bw - w) // 2, by + (bh - h) // 2, w, h)


def decoded(image, cw, ch):
    """The panorama at the client's fit (width-led when wider than high),
    scaled by area."""
    h, w = image.shape[:2]
    if h < w:
        size = (cw, max(1, int(cw / w * h)))
    else:
        size = (max(1, int(ch / h * w)), ch)
    return cv2.resize(image, size, interpolation=cv2.INTER_AREA)


def compose(layout, cw, ch, picture):
    """numpy's client: (the composed RGB, the premultiplied sketch's alpha
    over the client, the picture's rectangle, the margins)."""
    sheet = numpy.asarray(Image.open(SHEET).convert("RGBA")).astype(numpy.int64)
    left, top, right, bottom = SPRITES[layout]
    sprite = sheet[top:bottom, left:right]
    sw, sh = right - left, bottom - top
    out = numpy.zeros((ch, cw, 3), numpy.int64)
    alpha = numpy.full((ch, cw), -1, numpy.int64)
    px, py, pw, ph = fit(sw, sh, (0, 0, cw, ch))
    assert (pw, ph) == (sw, sh), "the checked clients hold their sketch unscaled"
    if pw < cw:
        margins = [(0, 0, px, ch), (px + pw, 0, cw - px - pw, ch)]
    else:
        margins = [(0, 0, cw, py), (0, py + ph, cw, ch - py - ph)]
    margins = [m for m in margins if m[2] > 1 and m[3] > 1]
    ys, xs = numpy.mgrid[0:ch, 0:cw]
    hatch = numpy.where(((xs + ys) % 4 == 3)[..., None], HATCH_TEXT, HATCH_BACK)
    for mx, my, mw, mh in margins:
        out[my:my + mh, mx:mx + mw] = hatch[my:my + mh, mx:mx + mw]
    rect = (px, py, 0, 0)
    if picture is not None:
        rect = fit(picture.shape[1], picture.shape[0], (px, py, pw, ph))
        rx, ry, rw, rh = rect
        cols = ((numpy.arange(rw) + 0.5) * picture.shape[1] / rw).astype(int)
        rows = ((numpy.arange(rh) + 0.5) * picture.shape[0] / rh).astype(int)
        out[ry:ry + rh, rx:rx + rw] = picture[rows][:, cols]
    a = sprite[..., 3:4]
    premultiplied = sprite[..., :3] * a // 255
    place = out[py:py + ph, px:px + pw]
    out[py:py + ph, px:px + pw] = premultiplied + place * (255 - a) // 255
    alpha[py:py + ph, px:px + pw] = sprite[..., 3]
    out[0, :] = out[-1, :] = 0
    out[:, 0] = out[:, -1] = 0
    return out, alpha, rect, margins


def shoot(name, layout, image, cw, ch):
    gallery = "%s.json" % name
    with open(check.path(gallery), "w") as f:
        json.dump({"image": image, "layout": layout}, f)
    result = check.run([vmwin, "--offscreen", "--widget", "panorama-preview", gallery, "--size", "%dx%d" % (cw, ch),
                        "-c", "shot main %s.png" % name], timeout=120, QT_QPA_PLATFORM=None)
    check.expect(result.returncode == 0, "%s: vmwin runs (got %d: %s)" % (name, result.returncode,
                                                                          result.stderr.strip()[-300:]))
    try:
        return vmwin_check.load_rgb(check.path(name + ".png")).astype(numpy.int64)
    except (OSError, ValueError) as error:
        check.expect(False, "%s: no shot (%s)" % (name, error))
        return None


def judge(name, layout, image, cw, ch, picture):
    shot = shoot(name, layout, image, cw, ch)
    if shot is None:
        return
    if shot.shape[:2] != (ch, cw):
        check.expect(False, "%s: the shot is %dx%d, not the %dx%d client" % (name, shot.shape[1], shot.shape[0], cw,
                                                                              ch))
        return
    want, alpha, rect, margins = compose(layout, cw, ch, picture)
    frame = numpy.zeros((ch, cw), bool)
    frame[0, :] = frame[-1, :] = frame[:, 0] = frame[:, -1] = True
    check.expect(not shot[frame].any(), "%s: the frame is black" % name)
    hatched = numpy.zeros((ch, cw), bool)
    for mx, my, mw, mh in margins:
        hatched[my:my + mh, mx:mx + mw] = True
    hatched &= ~frame
    check.expect(hatched.any() == bool(margins), "%s: margins to check" % name)
    bad = numpy.any(shot[hatched] != want[hatched], axis=1)
    check.expect(not bad.any(), "%s: the hatch is exact in the margins (%d pixels differ)" % (name, bad.sum()))
    rx, ry, rw, rh = rect
    inside = numpy.zeros((ch, cw), bool)
    inside[ry:ry + rh, rx:rx + rw] = True
    opaque = (alpha == 255) & ~frame
    bad = numpy.any(shot[opaque] != want[opaque], axis=1)
    check.expect(opaque.sum() > 500 and not bad.any(),
                 "%s: the sketch is placed exactly (%d of %d opaque pixels differ)" % (name, bad.sum(), opaque.sum()))
    # Where the sketch is translucent over black, only rounding may differ.
    over_black = (alpha >= 0) & (alpha < 255) & ~inside & ~frame
    far = numpy.abs(shot[over_black] - want[over_black]).max(initial=0)
    check.expect(far <= 1, "%s: the sketch over black is within rounding (off by %d)" % (name, far))
    seen = inside & (alpha < 255) & ~frame
    if picture is None:
        check.expect(not seen.any(), "%s: no picture" % name)
        return
    diff = numpy.abs(shot[seen] - want[seen])
    mean, share = diff.mean(), (diff > FAR_STEP).any(axis=1).mean()
    print("%s: picture %r, mean |d| %.2f, share beyond %d %.4f" % (name, rect, mean, FAR_STEP, share))
    check.expect(mean <= MEAN_LIMIT and share <= FAR_SHARE,
                 "%s: the picture keeps to the colour rule (mean |d| %.2f, %.2f %% beyond %d)" %
                 (name, mean, 100 * share, FAR_STEP))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


panorama = smooth_panorama()
Image.fromarray(panorama, "RGB").save(check.path("pano.png"))
judge("upright", 1, "pano.png", 324, 216, decoded(panorama, 324, 216))
judge("flat", 0, "pano.png", 216, 162, decoded(panorama, 216, 162))

with open(check.path("pano.png"), "rb") as f:
    whole = f.read()
with open(check.path("cut.png"), "wb") as f:
    f.write(whole[:len(whole) // 2])
# A PNG whose header says it is 0 pixels wide.
header = struct.pack(">IIBBBBB", 0, 512, 8, 2, 0, 0, 0)
with open(check.path("empty.png"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(b"")) +
            png_chunk(b"IEND", b""))
for name, image in (("cut", "cut.png"), ("empty", "empty.png"), ("missing", "missing.png")):
    judge(name, 1, image, 324, 216, None)

with open(check.path("bad.json"), "w") as f:
    json.dump({"image": "pano.png", "layout": 9}, f)
result = check.run([vmwin, "--offscreen", "--widget", "panorama-preview", "bad.json", "-c", "shot main bad.png"],
                   timeout=120, QT_QPA_PLATFORM=None)
check.expect(result.returncode != 0 and not os.path.exists(check.path("bad.png")),
             "layout 9 is refused (got %d: %s)" % (result.returncode, result.stderr.strip()[-200:]))
check.finish()
