"""The image list through vmwin, on fountain-P11 aligned by the batch. Pane 0
of layout 1 shows the list with tiles of slider position 5 (a), one tile is
clicked (c), then a click (f) and a double click (g) on empty space below
the last row. It must show:
  - a: the order 0 ... 10, the footer "displayed all 11 images", tiles of
    160 x 120, and the columns, first and end that the layout rule gives
    for the pane's client size; every visible tile holds a thumbnail (not
    the background) in its rows 7 down to 112;
  - c: the summary "selected 1 image" and the (255, 161, 85) frame 4 pixels
    outside the clicked tile;
  - with the smallest tiles, after a tile is clicked and then empty space
    below the last row: f still "selected 1 image"; after a double click
    there, g: sort type 2, reference -1 and the order 0 ... 10; vmwin exits
    0 throughout."""

import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
COUNT = 11
BACKGROUND = numpy.array([32, 32, 32])


def image_list(name):
    dump = check.load_json(name + ".json")
    for window in (dump or {}).get("windows", []):
        for widget in vmwin_check.walk(window):
            if "imagelist" in widget:
                return widget["imagelist"], widget
    check.expect(False, "%s.json has the image list" % name)
    return None, None


def layout(width, height, tile_w, tile_h, count, scroll):
    """The grid rule: columns, maximum scroll, first and end."""
    columns = max(1, (width - 10) // (tile_w + 10))
    rows = -(-count // columns)
    maximum = max(0, (tile_h + 10) * rows - height + 183)
    scroll = min(scroll, maximum)
    first = columns * int((scroll - 23) / (tile_h + 10))
    first = max(0, min(first, count - 1))
    end = min(count, first + columns * ((height + 2 * tile_h + 19) // (tile_h + 10)))
    return columns, maximum, first, end


def tile(position, columns, scroll, tile_w=160, tile_h=120):
    x = 10 + (position % columns) * (tile_w + 10)
    y = (position // columns) * (tile_h + 10) - scroll + 33
    return x, y


if not check.batch_align(images, "f.vmproj"):
    check.finish()

first_run = ("open f.vmproj; layout 1; view 0 images; slider ID_IMAGELIST_TILE_SIZE 5; wait-idle; dump a.json; "
             "shot 0 a.png")
if not check.vmwin_script_ok("S", first_run, "the image list run"):
    check.finish()
a, widget = image_list("a")
if a is None:
    check.finish()
width, height = widget["geometry"][2], widget["geometry"][3]
check.expect(a["order"] == list(range(COUNT)), "a's order is 0 ... 10 (got %r)" % a["order"])
check.expect(a["footer"] == "displayed all 11 images", "a's footer (got %r)" % a["footer"])
check.expect(a["tile"] == [160, 120], "a's tiles are 160 x 120 (got %r)" % a["tile"])
columns, maximum, first, end = layout(width, height, 160, 120, COUNT, a["scroll"])
check.expect([a["columns"], a["maxScroll"], a["first"], a["end"]] == [columns, maximum, first, end],
             "a's layout is %r for %d x %d (got %r)" %
             ([columns, maximum, first, end], width, height, [a["columns"], a["maxScroll"], a["first"], a["end"]]))

shot = vmwin_check.load_rgb(check.path("a.png"))
for position in range(a["first"], a["end"]):
    x, y = tile(position, a["columns"], a["scroll"])
    band = shot[max(y + 8, 0):min(y + 111, shot.shape[0]), x + 2:x + 150]
    if band.size == 0:
        continue
    differs = (numpy.abs(band.astype(int) - BACKGROUND).sum(axis=2) > 12).mean()
    check.expect(differs > 0.5, "tile %d of a.png holds a thumbnail (%.2f differs)" % (position, differs))

# Position 2's centre.
x, y = tile(2, a["columns"], a["scroll"])
cx, cy = x + 80, y + 60
script = ("open f.vmproj; layout 1; view 0 images; slider ID_IMAGELIST_TILE_SIZE 5; wait-idle; "
          "click 0 %d %d; wait-idle; dump c.json; shot 0 c.png" % (cx, cy))
check.vmwin_script_ok("S", script, "the click run")
c, _ = image_list("c")
if c is not None:
    check.expect(c["summary"] == "selected 1 image", "c's summary (got %r)" % c["summary"])
    shot = vmwin_check.load_rgb(check.path("c.png"))
    frame = shot[y - 4, x + 20:x + 140]
    check.expect((numpy.abs(frame.astype(int) - numpy.array([255, 161, 85])) <= 2).all(),
                 "c.png has the selected frame 4 pixels above the clicked tile")

# The smallest tiles leave empty space below the last row in sight: a click
# there changes nothing, a double click orders by similarity to no image.
small_columns, _, _, _ = layout(width, height, 48, 36, COUNT, 0)
sx, sy = tile(0, small_columns, 0, 48, 36)
last_x, last_y = tile(COUNT - 1, small_columns, 0, 48, 36)
ex, ey = 10 + 5, last_y + 36 + 60
script = ("open f.vmproj; layout 1; view 0 images; slider ID_IMAGELIST_TILE_SIZE 1; wait-idle; "
          "click 0 %d %d; wait-idle; click 0 %d %d; wait-idle; dump f.json; dblclick 0 %d %d; wait-idle; "
          "dump g.json" % (sx + 24, sy + 18, ex, ey, ex, ey))
check.vmwin_script_ok("S", script, "the empty-space run")
f, _ = image_list("f")
if f is not None:
    check.expect(f["summary"] == "selected 1 image", "f's summary stays (got %r)" % f["summary"])
g, _ = image_list("g")
if g is not None:
    check.expect(g["sortType"] == 2 and g["reference"] == -1 and g["order"] == list(range(COUNT)),
                 "g orders by similarity to no image (got %r %r %r)" % (g["sortType"], g["reference"], g["order"]))
check.finish()
