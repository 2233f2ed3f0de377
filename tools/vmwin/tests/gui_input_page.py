"""The page of an input in the 2-D image view through vmwin, on six
fountain-P11 photographs (0000-0005 at 768 x 512) aligned by the batch.
Pane 1 of layout 6 shows input 0; `dump-view 1` is written before (v0) and
after Tab (v1) and Right (v2), and the pane is shot at v0 (s0). It must
show:
  - v0: pane 1, the 2-D view type, input 0 of 768 x 512, rotation 0,
    layer 0; the caption's name line is "0000.jpg" followed by the
    suffixes that input 0's flags and its camera's flags give (vmprobe's
    `input-dump 0` and `tiepoints`: " (disabled)" 0x1, " (ignore)" 0x4,
    " (lock)" 0x40, " (no mesh)" 0x400, " (no txt)" 0x200, then
    " [registered]" for an input with a camera);
  - s0: the photograph placed by `toImage` (client pixel to the image
    coordinates about the centre, divided by the longer side) matches the
    shot: the median over 5 x 5 blocks of |mean shot - mean photograph| is
    at most 10/255, and `toImage` read 24 pixels to the right makes it at
    least 4/255 worse; the caption rows are left out;
  - v1: layer 2 (the mask; an image has no intensity map); v2: input 1;
  - v3: the ribbon's "Image Map" (ID_INPUT_LAYER_IMAGE) shows layer 0 of
    input 1 again;
  - s1: with "Tie Points" and "Residuals" on, the observations of input 1
    are drawn: at least 100 pixels of the tie-point colour 0x55FFA1, of
    which s0 has none;
  - s2: "Lens Distortion" (ID_VIEW_DISTORTION) draws the lens grid over
    the view: at least 1000 pixels differ from s1 by more than 40/255;
    s3: pressed again, the grid goes (at most 20 such pixels);
  - v4: the grid's hint is the one text of the view's "overlayTexts", its
    rectangle at the picture's top-left corner; v5, with the grid gone,
    has none."""

import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import input_page_checks  # noqa: E402
import six_images  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
six = six_images.make_images(check, check.fountain_images())
TIE_POINT_COLOUR = (0x55, 0xFF, 0xA1)
MIN_TIE_PIXELS = 100
MIN_GRID_PIXELS = 1000
MAX_LEFT_PIXELS = 20

if not check.batch_align(six, "f.vmproj"):
    check.finish()
line = input_page_checks.name_line(check, "f.vmproj")
print("input 0: name line %r" % line)

script = ("open f.vmproj; layout 6; view 0 inputs; view 1 image 0; wait-idle; dump-view 1 v0.json; shot 1 s0.png; "
          "key 1 Tab; wait-idle; dump-view 1 v1.json; key 1 Right; wait-idle; dump-view 1 v2.json; "
          "press ID_INPUT_LAYER_IMAGE; wait-idle; dump-view 1 v3.json; press ID_VIEW_FEATURES; press ID_VIEW_ERRORS; "
          "wait-idle; shot 1 s1.png; press ID_VIEW_DISTORTION; wait-idle; shot 1 s2.png; dump-view 1 v4.json; "
          "press ID_VIEW_DISTORTION; wait-idle; shot 1 s3.png; dump-view 1 v5.json")
check.vmwin_script_ok("S", script, "the input page run", timeout=240)

views = input_page_checks.load_views(check, ("v0", "v1", "v2", "v3"))
if "v0" not in views:
    check.finish()
input_page_checks.check_views(check, views, line)
if "v3" in views:
    v3 = views["v3"]["view2d"]
    check.expect(v3["input"] == 1 and v3["layer"] == 0, "v3: Image Map shows layer 0 of input 1 (got input %r layer %r)"
                 % (v3["input"], v3["layer"]))

shot = input_page_checks.load_shot(check, "s0.png")
if shot is None:
    check.finish()
input_page_checks.check_shot(check, shot, os.path.join(six, "0000.jpg"), views["v0"]["view2d"])


def tie_pixels(image):
    return int((numpy.abs(image - numpy.array(TIE_POINT_COLOUR, float)).max(axis=2) <= 8).sum())


marked = input_page_checks.load_shot(check, "s1.png")
if marked is None:
    check.finish()
print("tie-point pixels: s0 %d, s1 %d" % (tie_pixels(shot), tie_pixels(marked)))
check.expect(tie_pixels(shot) == 0 and tie_pixels(marked) >= MIN_TIE_PIXELS,
             "s1 draws the tie points that s0 leaves out (%d and %d pixels)" % (tie_pixels(marked), tie_pixels(shot)))


def changed_pixels(image, other):
    if image.shape != other.shape:
        return image.shape[0] * image.shape[1]
    return int((numpy.abs(image - other).max(axis=2) > 40).sum())


with_grid = input_page_checks.load_shot(check, "s2.png")
without_grid = input_page_checks.load_shot(check, "s3.png")
if with_grid is None or without_grid is None:
    check.finish()
grid, after = changed_pixels(with_grid, marked), changed_pixels(without_grid, marked)
print("lens grid: %d pixels changed, %d after it goes" % (grid, after))
check.expect(grid >= MIN_GRID_PIXELS and after <= MAX_LEFT_PIXELS,
             "s2 draws the lens grid and s3 leaves it out (%d and %d pixels changed)" % (grid, after))

# The overlays' texts as the view recorded them in its last paint.
LENS_HINT = "hold shift while dragging to transform distortion helper"
for name, wanted in (("v4", [LENS_HINT]), ("v5", [])):
    dump = check.load_json(name + ".json") or {}
    texts = dump.get("overlayTexts")
    check.expect(texts is not None and [t["text"] for t in texts] == wanted,
                 "%s: the view's overlay texts are %r (got %r)" % (name, wanted, texts))
    if wanted and texts and "view2d" in dump:
        # The hint starts at the picture's top-left corner (unturned:
        # toImage is a scale and a shift).
        a, _, c, _, e, f = dump["view2d"]["toImage"]
        w, h = dump["view2d"]["image"]
        corner = ((-0.5 * w / max(w, h) - c) / a, (-0.5 * h / max(w, h) - f) / e)
        x, y, width, height = texts[0]["rect"]
        check.expect(abs(x - corner[0]) <= 1 and abs(y - corner[1]) <= 1 and width > 0 and height > 0,
                     "%s: the hint's rectangle %r starts at the picture's corner (%.1f, %.1f)" %
                     (name, texts[0]["rect"], corner[0], corner[1]))
check.finish()
