"""What the 2-D view of an input must show, as the input checks read it:
the caption's name line that an input's and its camera's flags give, the
view's input, size, rotation and layer, and a shot that shows the
photograph where the view's `toImage` places it."""

import os

import numpy
from PIL import Image

import vmwin_check

WIDTH, HEIGHT = 768, 512
CAPTION_ROWS = 40
BLOCK = 5
MAX_MEDIAN = 10.0
MIN_WORSE = 4.0
SHIFT = 24
SUFFIXES = [(0x1, " (disabled)"), (0x4, " (ignore)"), (0x40, " (lock)"), (0x400, " (no mesh)"),
            (0x200, " (no txt)")]


def name_line(check, project):
    """The caption's name line of input 0 that vmprobe's reading of the
    project gives, or None (reported)."""
    script = check.path(os.path.basename(project) + ".page.txt")
    with open(script, "w") as f:
        f.write("input-dump 0\ntiepoints\n")
    probe = check.vmprobe_output("commands", project, script) or ""
    input_flags = None
    camera_flags = None
    for line in probe.splitlines():
        words = line.split()
        if len(words) >= 4 and words[0] == "input" and words[1] == "0" and words[2] == "flags":
            input_flags = int(words[3], 16)
        elif (len(words) >= 6 and words[0] == "camera" and words[2] == "input" and words[3] == "0" and
              words[4] == "flags"):
            camera_flags = int(words[5], 0)
    check.expect(input_flags is not None, "vmprobe gives input 0's flags")
    if input_flags is None:
        return None
    flags = (input_flags & 0xFFFF) | (camera_flags or 0)
    registered = camera_flags is not None
    suffix = ""
    if registered or flags & ~0x2:
        suffix = "".join(text for bit, text in SUFFIXES if flags & bit) + (" [registered]" if registered else "")
    return "0000.jpg" + suffix


def load_views(check, names):
    """The dump-view files that hold a view2d record, by name."""
    views = {}
    for name in names:
        dump = check.load_json(name + ".json")
        ok = dump is not None and isinstance(dump.get("view2d"), dict)
        check.expect(ok, "%s.json holds the pane's view2d (got %r)" % (name, dump))
        if ok:
            views[name] = dump
    return views


def check_views(check, views, line):
    """v0: pane 1's 2-D view of input 0, 768 x 512, rotation 0, layer 0,
    with the name line; v1: layer 2 after Tab; v2: input 1 after Right."""
    if "v0" in views:
        v0 = views["v0"]
        view = v0["view2d"]
        check.expect(v0["pane"] == 1 and v0["type"] == 5, "v0 is pane 1's 2-D view (got pane %r type %r client %r)"
                     % (v0.get("pane"), v0.get("type"), v0.get("client")))
        check.expect(view["input"] == 0 and view["image"] == [WIDTH, HEIGHT] and view["rotation"] == 0 and
                     view["layer"] == 0, "v0: input 0 of 768 x 512, rotation 0, layer 0 (got %r)" % view)
        caption = view.get("caption") or []
        check.expect(line is not None and caption and caption[0] == line,
                     "v0: the caption's name line is %r (got %r)" % (line, caption))
    if "v1" in views:
        check.expect(views["v1"]["view2d"]["layer"] == 2,
                     "v1: Tab shows layer 2 (got %r)" % views["v1"]["view2d"]["layer"])
    if "v2" in views:
        check.expect(views["v2"]["view2d"]["input"] == 1,
                     "v2: Right shows input 1 (got %r)" % views["v2"]["view2d"]["input"])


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




def check_shot(check, shot, photo_path, view):
    """The shot shows the photograph where `toImage` places it, and better
    than with `toImage` read SHIFT pixels to the right."""
    photo = numpy.asarray(Image.open(photo_path).convert("RGB"))
    keep_rows = numpy.ones(shot.shape[:2], bool)
    keep_rows[-CAPTION_ROWS:, :] = False
    reference, inside = placed(photo, view["toImage"], shot.shape)
    median, blocks = block_median(shot, reference, inside & keep_rows)
    shifted, inside_shifted = placed(photo, view["toImage"], shot.shape, SHIFT)
    worse, _ = block_median(shot, shifted, inside & inside_shifted & keep_rows)
    print("shot: median block difference %r over %d blocks, %r with toImage shifted by %d pixels"
          % (median, blocks, worse, SHIFT))
    check.expect(median is not None and median <= MAX_MEDIAN,
                 "the shot shows the photograph where toImage places it (median %r, at most %r)" %
                 (median, MAX_MEDIAN))
    check.expect(median is not None and worse is not None and worse >= median + MIN_WORSE,
                 "the shot matches toImage better than toImage shifted by %d pixels (%r against %r)" %
                 (SHIFT, worse, median))


def load_shot(check, name):
    try:
        return vmwin_check.load_rgb(check.path(name)).astype(float)
    except (OSError, ValueError) as error:
        check.expect(False, "%s is readable (%s)" % (name, error))
        return None
