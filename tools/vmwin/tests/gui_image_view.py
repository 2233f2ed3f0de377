"""A photograph in the 2-D image view through vmwin, on fountain-P11 aligned
by the batch. Pane 1 of layout 1 shows input 3 (0003.jpg); the view is
dumped and shot fitted (a), after nine wheel notches of 120 at (200, 150)
(b), after "R" (c) and after a wheel of -7200 (d). It must show:
  - a: 0003.jpg of 3072 x 2048, the reset's fit of the client, the level
    the renderer's rule gives for the drawing rectangle; b: the state of
    nine wheel steps about the pointer; c equal to a; d: scale 32;
  - a.png and b.png inside the drawing rectangle equal to numpy's picture
    (the photograph decoded by PIL, reduced to the level by the 2 x 2 rule,
    sampled nearest at the pixel centres) at PSNR >= 35 dB, and the
    background 0x202020 outside it on 99 % of those pixels; the caption
    (the bottom 40 rows) and the view-type switch are masked;
  - Wrong input: input 10 stays at the end of the list with Right and
    Page Down (e), Left then shows 0009.jpg (g), and vmwin exits 0."""

import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_view_model as model  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()

MIN_PSNR = 35.0
BACKGROUND_SHARE = 0.99
CAPTION_ROWS = 40
SWITCH_MARGIN = 4
WHEEL_AT = (200, 150)


def widgets(dump):
    for window in (dump or {}).get("windows", []):
        yield from vmwin_check.walk(window)


def view_of(dump):
    """The image view widget of pane 1 and the pane: (view node, pane node)."""
    pane = next((w for w in widgets(dump) if w["objectName"] == "VMView[1]"), None)
    if pane is None:
        return None, None
    view = next((w for w in vmwin_check.walk(pane) if "view2d" in w), None)
    return view, pane


def masked(pane, shape):
    """True where the check looks: not the caption, not the view-type switch."""
    keep = numpy.ones(shape[:2], bool)
    keep[-CAPTION_ROWS:, :] = False
    px, py = pane["geometry"][0], pane["geometry"][1]
    for child in pane["children"]:
        if child["objectName"] == "viewTypeSwitch" and child["visible"]:
            x, y, w, h = child["geometry"]
            x0, y0 = max(x - px - SWITCH_MARGIN, 0), max(y - py - SWITCH_MARGIN, 0)
            keep[y0:y - py + h + SWITCH_MARGIN, x0:x - px + w + SWITCH_MARGIN] = False
    return keep


def judge_shot(name, state, level, photo, pane):
    try:
        shot = vmwin_check.load_rgb(check.path(name))
    except (OSError, ValueError) as error:
        check.expect(False, "%s is readable (%s)" % (name, error))
        return
    height, width = shot.shape[:2]
    rect = model.drawing_rect(state, photo.shape[1], photo.shape[0])
    reference, inside = model.render(model.pyramid_level(photo, level), rect, width, height)
    keep = masked(pane, shot.shape)
    look_inside = model.interior(inside) & keep
    look_outside = model.interior(~inside) & keep
    quality = model.psnr(shot, reference, look_inside)
    print("%s: PSNR %.2f dB over %d pixels" % (name, quality, int(look_inside.sum())))
    check.expect(look_inside.any() and quality >= MIN_PSNR,
                 "%s matches numpy's picture inside the drawing rectangle (PSNR %.2f dB)" % (name, quality))
    if look_outside.any():
        close = (numpy.abs(shot[look_outside].astype(int) - numpy.array(model.BACKGROUND)) <= 2).all(axis=1)
        check.expect(close.mean() >= BACKGROUND_SHARE,
                     "%s is 0x202020 outside the picture (%.2f %% of %d pixels)" %
                     (name, 100.0 * close.mean(), int(look_outside.sum())))


def close_to(a, b, tolerance=1e-6):
    return abs(a - b) <= tolerance * max(1.0, abs(b))


if not check.batch_align(images, "f.vmproj"):
    check.finish()

script = "open f.vmproj; layout 1; view 1 image 3; wait-idle; dump a.json; shot 1 a.png; "
script += "".join("wheel 1 %d %d 120; " % WHEEL_AT for _ in range(9))
script += ("wait-idle; dump b.json; shot 1 b.png; key 1 R; wait-idle; dump c.json; wheel 1 10 10 -7200; wait-idle; "
           "dump d.json; view 1 image 10; key 1 Right; key 1 PageDown; wait-idle; dump e.json; key 1 Left; "
           "wait-idle; dump g.json")
check.vmwin_script_ok("S", script, "the image view run", timeout=240)

dumps = {name: check.load_json(name + ".json") for name in "abcdeg"}
views = {}
for name, dump in dumps.items():
    view, pane = view_of(dump)
    check.expect(view is not None, "%s.json has the view2d of pane 1" % name)
    if view is not None:
        views[name] = (view["view2d"], pane)
if "a" not in views:
    check.finish()

a, pane = views["a"]
check.expect(os.path.basename(a["source"]) == "0003.jpg" and a["image"] == [3072, 2048],
             "a shows 0003.jpg of 3072 x 2048 (got %s %r)" % (a["source"], a["image"]))
client = a["client"]
fitted = model.reset_state(client[0], client[1], 3072, 2048)
check.expect(close_to(a["scale"], fitted[0]) and close_to(a["offset"][0], fitted[1]) and
             close_to(a["offset"][1], fitted[2]) and a["base"] == [1, 0, 0, 1, 0, 0] and a["state"] == 0,
             "a is the reset's fit %r (got %r)" % (fitted, a))
level_a = model.level_for(3072, float(model.drawing_rect(fitted, 3072, 2048)[2]))
check.expect(a["level"] == level_a, "a is drawn from level %d (got %r)" % (level_a, a["level"]))

zoomed = fitted
for _ in range(9):
    zoomed = model.wheel(zoomed, WHEEL_AT[0], WHEEL_AT[1], 120, 3072, 2048)
level_b = model.level_for(3072, float(model.drawing_rect(zoomed, 3072, 2048)[2]))
if "b" in views:
    b = views["b"][0]
    check.expect(close_to(b["scale"], zoomed[0]) and close_to(b["offset"][0], zoomed[1]) and
                 close_to(b["offset"][1], zoomed[2]) and b["level"] == level_b,
                 "b is nine wheel steps about (200, 150): %r, level %d (got %r)" % (zoomed, level_b, b))
if "c" in views:
    check.expect(views["c"][0] == a, "c equals a after R (got %r)" % (views["c"][0],))
if "d" in views:
    check.expect(views["d"][0]["scale"] == 32, "d's scale is 32 (got %r)" % views["d"][0]["scale"])
if "e" in views:
    check.expect(os.path.basename(views["e"][0]["source"]) == "0010.jpg",
                 "e still shows 0010.jpg (got %s)" % views["e"][0]["source"])
if "g" in views:
    check.expect(os.path.basename(views["g"][0]["source"]) == "0009.jpg",
                 "g shows 0009.jpg (got %s)" % views["g"][0]["source"])

from PIL import Image  # noqa: E402

photo = numpy.asarray(Image.open(os.path.join(images, "0003.jpg")).convert("RGB"))
judge_shot("a.png", fitted, level_a, photo, pane)
if "b" in views:
    judge_shot("b.png", zoomed, level_b, photo, views["b"][1])
check.finish()
