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
    which s0 has none."""

import os
import sys

import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
source = check.fountain_images()

WIDTH, HEIGHT = 768, 512
CAPTION_ROWS = 40
BLOCK = 5
MAX_MEDIAN = 10.0
MIN_WORSE = 4.0
TIE_POINT_COLOUR = (0x55, 0xFF, 0xA1)
MIN_TIE_PIXELS = 100
SHIFT = 24
SUFFIXES = [(0x1, " (disabled)"), (0x4, " (ignore)"), (0x40, " (lock)"), (0x400, " (no mesh)"),
            (0x200, " (no txt)")]

six = check.path("six")
os.makedirs(six)
for i in range(6):
    name = "%04d.jpg" % i
    with Image.open(os.path.join(source, name)) as picture:
        picture.resize((WIDTH, HEIGHT), Image.LANCZOS).save(os.path.join(six, name), quality=95)

if not check.batch_align(six, "f.vmproj"):
    check.finish()

# Input 0's state word and its camera's flags as the saved project holds them.
with open(check.path("probe.txt"), "w") as f:
    f.write("input-dump 0\ntiepoints\n")
probe = check.vmprobe_output("commands", "f.vmproj", "probe.txt") or ""
input_flags = None
camera_flags = None
for line in probe.splitlines():
    words = line.split()
    if len(words) >= 4 and words[0] == "input" and words[1] == "0" and words[2] == "flags":
        input_flags = int(words[3], 16)
    elif len(words) >= 6 and words[0] == "camera" and words[2] == "input" and words[3] == "0" and words[4] == "flags":
        camera_flags = int(words[5], 0)
check.expect(input_flags is not None, "vmprobe gives input 0's flags")
if input_flags is None:
    check.finish()
flags = (input_flags & 0xFFFF) | (camera_flags or 0)
registered = camera_flags is not None
suffix = ""
if registered or flags & ~0x2:
    suffix = "".join(text for bit, text in SUFFIXES if flags & bit) + (" [registered]" if registered else "")
print("input 0: flags 0x%X, camera flags %r: name line %r" % (input_flags, camera_flags, "0000.jpg" + suffix))

script = ("open f.vmproj; layout 6; view 0 inputs; view 1 image 0; wait-idle; dump-view 1 v0.json; shot 1 s0.png; "
          "key 1 Tab; wait-idle; dump-view 1 v1.json; key 1 Right; wait-idle; dump-view 1 v2.json; "
          "press ID_INPUT_LAYER_IMAGE; wait-idle; dump-view 1 v3.json; press ID_VIEW_FEATURES; press ID_VIEW_ERRORS; "
          "wait-idle; shot 1 s1.png")
check.vmwin_script_ok("S", script, "the input page run", timeout=240)

views = {}
for name in ("v0", "v1", "v2", "v3"):
    dump = check.load_json(name + ".json")
    ok = dump is not None and isinstance(dump.get("view2d"), dict)
    check.expect(ok, "%s.json holds the pane's view2d (got %r)" % (name, dump))
    if ok:
        views[name] = dump
if "v0" not in views:
    check.finish()

v0 = views["v0"]
view = v0["view2d"]
check.expect(v0["pane"] == 1 and v0["type"] == 5, "v0 is pane 1's 2-D view (got pane %r type %r client %r)"
             % (v0.get("pane"), v0.get("type"), v0.get("client")))
check.expect(view["input"] == 0 and view["image"] == [WIDTH, HEIGHT] and view["rotation"] == 0 and view["layer"] == 0,
             "v0: input 0 of 768 x 512, rotation 0, layer 0 (got %r)" % view)
caption = view.get("caption") or []
check.expect(caption and caption[0] == "0000.jpg" + suffix,
             "v0: the caption's name line is %r (got %r)" % ("0000.jpg" + suffix, caption))
if "v1" in views:
    check.expect(views["v1"]["view2d"]["layer"] == 2, "v1: Tab shows layer 2 (got %r)" % views["v1"]["view2d"]["layer"])
if "v2" in views:
    check.expect(views["v2"]["view2d"]["input"] == 1, "v2: Right shows input 1 (got %r)" % views["v2"]["view2d"]["input"])
if "v3" in views:
    v3 = views["v3"]["view2d"]
    check.expect(v3["input"] == 1 and v3["layer"] == 0, "v3: Image Map shows layer 0 of input 1 (got input %r layer %r)"
                 % (v3["input"], v3["layer"]))


def placed(photo, to_image, shape, shift=0):
    """The photograph at each client pixel through `to_image` (read `shift`
    pixels to the right), and where it lies on the picture."""
    a, b, c, d, e, f = to_image
    height, width = shape[:2]
    ys, xs = numpy.mgrid[0:height, 0:width].astype(float)
    xs += shift
    longer = float(max(photo.shape[0], photo.shape[1]))
    px = (a * xs + b * ys + c) * longer + photo.shape[1] / 2.0
    py = (d * xs + e * ys + f) * longer + photo.shape[0] / 2.0
    inside = (px >= 1) & (py >= 1) & (px < photo.shape[1] - 1) & (py < photo.shape[0] - 1)
    column = numpy.clip(px.astype(int), 0, photo.shape[1] - 1)
    row = numpy.clip(py.astype(int), 0, photo.shape[0] - 1)
    return photo[row, column].astype(float), inside


def block_median(shot, reference, keep):
    """The median over whole 5 x 5 blocks inside `keep` of the absolute
    difference of the blocks' means (all channels)."""
    height, width = keep.shape
    rows, columns = height // BLOCK, width // BLOCK
    cut = (slice(0, rows * BLOCK), slice(0, columns * BLOCK))
    full = keep[cut].reshape(rows, BLOCK, columns, BLOCK).all(axis=(1, 3))
    means = [image[cut].reshape(rows, BLOCK, columns, BLOCK, 3).mean(axis=(1, 3, 4)) for image in (shot, reference)]
    if not full.any():
        return None, 0
    return float(numpy.median(numpy.abs(means[0] - means[1])[full])), int(full.sum())


try:
    shot = vmwin_check.load_rgb(check.path("s0.png")).astype(float)
except (OSError, ValueError) as error:
    check.expect(False, "s0.png is readable (%s)" % error)
    check.finish()
photo = numpy.asarray(Image.open(os.path.join(six, "0000.jpg")).convert("RGB"))
keep_rows = numpy.ones(shot.shape[:2], bool)
keep_rows[-CAPTION_ROWS:, :] = False
reference, inside = placed(photo, view["toImage"], shot.shape)
median, blocks = block_median(shot, reference, inside & keep_rows)
shifted, inside_shifted = placed(photo, view["toImage"], shot.shape, SHIFT)
worse, _ = block_median(shot, shifted, inside & inside_shifted & keep_rows)
print("s0: median block difference %r over %d blocks, %r with toImage shifted by %d pixels"
      % (median, blocks, worse, SHIFT))
check.expect(median is not None and median <= MAX_MEDIAN,
             "s0 shows the photograph where toImage places it (median %r, at most %r)" % (median, MAX_MEDIAN))
check.expect(median is not None and worse is not None and worse >= median + MIN_WORSE,
             "s0 matches toImage better than toImage shifted by %d pixels (%r against %r)" % (SHIFT, worse, median))


def tie_pixels(image):
    return int((numpy.abs(image - numpy.array(TIE_POINT_COLOUR, float)).max(axis=2) <= 8).sum())


try:
    marked = vmwin_check.load_rgb(check.path("s1.png")).astype(float)
except (OSError, ValueError) as error:
    check.expect(False, "s1.png is readable (%s)" % error)
    check.finish()
print("tie-point pixels: s0 %d, s1 %d" % (tie_pixels(shot), tie_pixels(marked)))
check.expect(tie_pixels(shot) == 0 and tie_pixels(marked) >= MIN_TIE_PIXELS,
             "s1 draws the tie points that s0 leaves out (%d and %d pixels)" % (tie_pixels(marked), tie_pixels(shot)))
check.finish()
