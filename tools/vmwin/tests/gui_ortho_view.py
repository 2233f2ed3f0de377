"""An ortho projection in a 2-D view through vmwin. fountain-P11 is aligned
by the batch, and `vmprobe ortho-doc add-raster` adds two georeferenced
projections of 1024 x 768 pixels of 0.5 m in UTM 33N, pixel (0, 0)'s
corner at (500000, 5300000): "Ortho A" and "Ortho B" (with no-data holes).
Pane 1 of layout 1 is a 2-D view that follows editor slot 0, where
`select-ortho "Ortho A"` puts A. A first run dumps the view (a) and shoots
it; a second run does the same and then moves the cursor onto the image
(b) and off it (b2), shows the altitude layer (c), switches the ruler on
(d), drags its end within the image (e) and out of it (f), steps to the
next projection with Right (g) and the layer with Tab (h, and the
ribbon). It must show:
  - a: the view's content {"kind": "ortho", "name": "Ortho A", "layer": 0,
    "imageToView"}, the same in both runs; the scale bar's label for the
    view's width; no readout, no elevation labels, no ruler labels;
  - the picture: the shot equals the raster's colour (x mod 256, y mod
    256, (x + y) mod 256) sampled through the inverse of imageToView
    (mean |delta| <= 6 with at most 2 % of pixels beyond 24, on 0..255),
    the drawn texts, the view-type switch and the pixels within 2 view
    pixels of a wrap line masked, and in register (each channel's median
    |delta| at most 1.5);
  - b: the readout's first line gives X0 + 0.5 cx, Y0 - 0.5 cy and
    100 + 0.01 floor(cx) - 0.02 floor(cy) in "m" within 2e-3 plus one
    pixel's slope, (cx, cy) the cursor's image position; its "GPS" line's
    latitude and longitude equal osgeo's UTM 33N -> WGS 84 conversion of
    that point within 0.01"; b2 (cursor off the image) has no readout;
  - c: layer 2; the elevation scale's two labels bracket the raster's
    altitudes [84.66, 110.23] and have the step rule's decimals;
  - d, e: the ruler's "2D" and "3D" labels are numpy's lengths of the
    initial ruler (40 % and 60 % of the visible width at mid height) and
    of the moved end, as formatLengthLabel writes them (the same decimals,
    the value within one step of the last digit, or a float's spacing of
    the northings when the ends lie on different rows); f: no "2D" or
    "3D" label, and the run goes on;
  - g: "Ortho B"; h: layer 1, and the ribbon ticks "Depth" (32882) alone
    of the three layers;
  - a third run shows the region and the pivot ("Reconstruction Region"
    and "Pivot", both ticked): the view draws with render flags 2 + 8 +
    0x10 through its render target; the shot is the raster through
    imageToView under a uniform translucent face (each channel a fitted
    gain in [0.2, 0.95] plus an offset, then the picture rule), and the
    region's white outline runs along the image's top and bottom edges
    (the region bounds the projection's volume) and nowhere 6 rows inside
    them."""

import math
import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ortho_view_model as model  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()

UTM = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"
SIZE = (1024, 768)
ORIGIN = (500000.0, 5300000.0)
PIXEL = 0.5
ALTITUDES = (100.0 - 0.02 * (SIZE[1] - 1), 100.0 + 0.01 * (SIZE[0] - 1))  # 84.66, 110.23
LAYERS = {"Image": 33025, "Depth": 32882, "Altitude": 33165}
# Where the cursor goes: an image position off the pixel grid's wraps.
CURSOR_AT = (300.4, 200.7)
# Where the ruler's end is dragged (image pixels): down and to the right.
MOVED_END_AT = (700.3, 520.6)
SECOND = 1.0 / 3600.0
SWITCH_MARGIN = 4

# --- The project ------------------------------------------------------------------

if not check.batch_align(images, "p.vmproj"):
    check.finish()
for name, extra in (("Ortho A", []), ("Ortho B", ["--holes"])):
    added = check.vmprobe_output("ortho-doc", "add-raster", check.path("p.vmproj"), "--name", name, "--size",
                                 str(SIZE[0]), str(SIZE[1]), "--origin", "%.0f" % ORIGIN[0], "%.0f" % ORIGIN[1],
                                 "--pixel", str(PIXEL), "--cs", UTM, "--georeferenced", *extra)
    if added is None:
        check.finish()


def widgets(dump):
    for window in (dump or {}).get("windows", []):
        yield from vmwin_check.walk(window)


def view_of(dump):
    """Pane 1's 2-D view node, the pane node and the view's offset in the pane."""
    pane = next((w for w in widgets(dump) if w["objectName"] == "VMView[1]"), None)
    if pane is None:
        return None, None, (0, 0)
    view = next((w for w in vmwin_check.walk(pane) if "view2d" in w), None)
    if view is None:
        return None, pane, (0, 0)
    return view, pane, (view["geometry"][0] - pane["geometry"][0], view["geometry"][1] - pane["geometry"][1])


def load_view(name):
    view, pane, offset = view_of(check.load_json(name))
    check.expect(view is not None, "%s has pane 1's 2-D view" % name)
    return view, pane, offset


def content_of(view, name):
    content = (view or {}).get("content")
    check.expect(isinstance(content, dict) and content.get("kind") == "ortho",
                 "%s: the view's content is an ortho projection (got %r)" % (name, content))
    return content if isinstance(content, dict) else {}


def texts_of(view):
    return model.distinct((view or {}).get("overlayTexts", []))


def view_width(view):
    return view["view2d"]["client"][0]


def readout_lines(view):
    texts = [t["text"] for t in texts_of(view)]
    return ([t for t in texts if model.parse_readout(t)], [t for t in texts if t.startswith("( GPS:")])


def ruler_labels(view):
    out = {}
    for t in texts_of(view):
        m = model.RULER.match(t["text"])
        if m:
            out.setdefault(m.group(1), []).append((m.group(2), m.group(3)))
    return out


def number_labels(view, at_right):
    """Texts "<number> <unit>": the elevation labels (ending near the view's
    right edge, left of the bar 15 pixels in) or the scale bar's (centred
    in the view)."""
    width = view_width(view)
    out = []
    for t in texts_of(view):
        m = model.NUMBER_UNIT.match(t["text"])
        if not m:
            continue
        x, _, w, _ = t["rect"]
        right = width - 60 <= x + w <= width - 15 and x > width / 2
        centred = abs(x + w / 2.0 - width / 2.0) <= 0.1 * width
        if (right if at_right else centred and not right):
            out.append((m.group(1), m.group(2), t["rect"]))
    return out


# --- Run 1: the fitted view and its picture ---------------------------------------

first = 'open p.vmproj; layout 1; view 1 image; select-ortho "Ortho A"; wait-idle; dump a.json; shot 1 s.png'
check.vmwin_script_ok("S1", first, "the first run")
a, pane_a, offset = load_view("a.json")
if a is None:
    check.finish()
content_a = content_of(a, "a")
transform = content_a.get("imageToView")
check.expect(content_a.get("name") == "Ortho A" and content_a.get("layer") == 0,
             "a shows Ortho A's image layer (got %r)" % content_a)
if not (isinstance(transform, list) and len(transform) == 6):
    check.expect(False, "a's content has imageToView [a, b, c, d, e, f] (got %r)" % transform)
    check.finish()
client = a["view2d"]["client"]

# The scale bar: 10^floor(log10 g) units for half the view's width, g in
# ground units.
per_pixel = model.view_pixels_per_image_pixel(transform, SIZE)
bar = model.scale_bar(client[0], per_pixel, PIXEL)
bars = number_labels(a, at_right=False)
if bar is not None:
    g = (client[0] // 2) / per_pixel * PIXEL
    # A half-width just at a power of ten may go either way.
    if abs(math.log10(g) - round(math.log10(g))) > 0.01:
        check.expect([(n, u) for n, u, _ in bars] == [(bar[2], "m")],
                     "a's scale bar reads %s m (got %r)" % (bar[2], bars))
check.expect(readout_lines(a) == ([], []), "a has no readout before the cursor moves (got %r)" % (readout_lines(a),))
check.expect(not number_labels(a, at_right=True), "a's image layer has no elevation labels")
check.expect(not ruler_labels(a), "a has no ruler labels")


def judge_picture(shot_name, view, pane, offset):
    try:
        shot = vmwin_check.load_rgb(check.path(shot_name))
    except (OSError, ValueError) as error:
        check.expect(False, "%s is readable (%s)" % (shot_name, error))
        return
    height, width = shot.shape[:2]
    reference, _, judged = model.reference_picture(transform, SIZE, width, height, offset)
    model.mask_rects(judged, [t["rect"] for t in view.get("overlayTexts", [])], offset)
    px, py = pane["geometry"][0], pane["geometry"][1]
    for child in pane["children"]:
        if child["objectName"] == "viewTypeSwitch" and child["visible"]:
            x, y, w, h = child["geometry"]
            model.mask_rects(judged, [[x - px, y - py, w, h]], margin=SWITCH_MARGIN)
    passed, mean, share = model.picture_rule(shot, reference, judged)
    print("%s: mean |delta| %.2f, %.2f %% beyond %d, over %d pixels" %
          (shot_name, mean, 100.0 * share, model.LARGE, int(judged.sum())))
    check.expect(passed, "%s is the raster through imageToView (mean %.2f, %.2f %% beyond %d)" %
                 (shot_name, mean, 100.0 * share, model.LARGE))
    off = model.registration(shot, reference, judged)
    check.expect(off <= model.REGISTRATION, "%s is in register with imageToView (median |delta| %.2f)" %
                 (shot_name, off))


judge_picture("s.png", a, pane_a, offset)

def judge_region(shot_name, view, pane, offset, region_transform):
    """The projection's region box over the picture: its faces a uniform
    translucent veil over the raster, its outline white along the image's
    top and bottom edges (the box bounds the projection's volume)."""
    try:
        shot = vmwin_check.load_rgb(check.path(shot_name))
    except (OSError, ValueError) as error:
        check.expect(False, "%s is readable (%s)" % (shot_name, error))
        return
    if region_transform != transform:
        check.expect(False, "%s's view is fitted as a's (got %r)" % (shot_name, region_transform))
        return
    height, width = shot.shape[:2]
    reference, _, judged = model.reference_picture(transform, SIZE, width, height, offset)
    model.mask_rects(judged, [t["rect"] for t in view.get("overlayTexts", [])], offset)
    px, py = pane["geometry"][0], pane["geometry"][1]
    for child in pane["children"]:
        if child["objectName"] == "viewTypeSwitch" and child["visible"]:
            x, y, w, h = child["geometry"]
            model.mask_rects(judged, [[x - px, y - py, w, h]], margin=SWITCH_MARGIN)
    veiled, gains = model.veiled_reference(shot, reference, judged)
    passed, mean, share = model.picture_rule(shot, veiled, judged)
    print("%s: gains %s, mean |delta| %.2f, %.2f %% beyond %d" %
          (shot_name, ["%.3f" % k for k in gains], mean, 100.0 * share, model.LARGE))
    check.expect(all(0.2 <= k <= 0.95 for k in gains),
                 "%s shows the raster through a translucent face (gains %r)" % (shot_name, gains))
    check.expect(passed, "%s is the raster through imageToView under the face (mean %.2f, %.2f %% beyond %d)" %
                 (shot_name, mean, 100.0 * share, model.LARGE))
    rows, columns = model.edge_rows(transform, SIZE, offset)
    for name, row in zip(("top", "bottom"), rows):
        if 1 <= row <= height - 2:
            line = model.white_line_share(shot, row, columns)
            check.expect(line >= 0.95, "%s's region outline runs along the image's %s edge at row %.1f (%.0f %%)" %
                         (shot_name, name, row, 100.0 * line))
        inner = model.white_line_share(shot, row + (6 if name == "top" else -6), columns)
        check.expect(inner <= 0.05, "%s has no outline 6 rows inside the %s edge" % (shot_name, name))


# The region box and the pivot draw through the view's render target over
# the picture.
shown = first + "; press ID_VIEW2D_SHOW_RECONSTRUCTION_BOX; press ID_VIEW2D_SHOW_PIVOT; wait-idle; " \
                "dump a3.json; shot 1 s3.png; dump-ribbon r3.json"
check.vmwin_script_ok("S3", shown, "the run with the region and the pivot shown")
a3, pane_a3, offset_a3 = load_view("a3.json")
if a3 is not None:
    content_a3 = content_of(a3, "a3")
    check.expect(content_a3.get("renderFlags") == 2 + 8 + 0x10,
                 "a3's view draws with the region and pivot flags (got %r)" % content_a3)
    check.expect(content_a3.get("drawsScene") is True, "a3's view draws the scene over the picture")
    judge_region("s3.png", a3, pane_a3, offset_a3, content_a3.get("imageToView"))
ribbon3 = check.load_json("r3.json")
if ribbon3 is not None:
    toggles = {}
    pending = [e for category in ribbon3.get("categories", []) for panel in category.get("panels", [])
               for e in panel.get("elements", [])]
    while pending:
        e = pending.pop()
        pending.extend(e.get("items", []))
        if e.get("id") in (33417, 33419):
            toggles[e["id"]] = e.get("checked")
    check.expect(toggles == {33417: True, 33419: True},
                 "the ribbon ticks Reconstruction Region and Pivot (got %r)" % toggles)
else:
    check.expect(False, "r3.json is written")


# --- Run 2: cursor, layers, ruler and navigation ----------------------------------

def pane_point(x, y):
    """The pane pixel of image position (x, y)."""
    vx, vy = model.pixel_to_view(transform, SIZE, x, y)
    return int(math.floor(vx)) + offset[0], int(math.floor(vy)) + offset[1]


cursor = pane_point(*CURSOR_AT)
start, end = model.initial_ruler(transform, SIZE, (0, 0, client[0], client[1]))
end_view = model.ruler_view_point(transform, SIZE, *end)
end_pane = (end_view[0] + offset[0], end_view[1] + offset[1])
moved_pane = pane_point(*MOVED_END_AT)
steps = [first, "move 1 %d %d" % cursor, "dump b.json", "move 1 5 5", "dump b2.json",
         "press ID_VIEW_2D_DEM_LAYER_ALTITUDE", "wait-idle", "dump c.json",
         "press ID_BUTTON_ORTHO_PROJECTION_DISTANCE_TOOL", "wait-idle", "dump d.json",
         "drag 1 %d %d %d %d left" % (end_pane + moved_pane), "dump e.json",
         "drag 1 %d %d 2000 2000 left" % moved_pane, "dump f.json", "key 1 Right", "wait-idle", "dump g.json",
         "key 1 Tab", "wait-idle", "dump h.json", "dump-ribbon r.json"]
check.vmwin_script_ok("S2", "; ".join(steps), "the second run")

again, _, _ = load_view("a.json")
if again is not None:
    check.expect(content_of(again, "a (second run)").get("imageToView") == transform,
                 "both runs fit the view alike (got %r and %r)" % (transform, again.get("content")))

# b: the readout of the cursor's point.
b, _, _ = load_view("b.json")
if b is not None:
    cx, cy = model.view_to_pixel(transform, SIZE, cursor[0] - offset[0], cursor[1] - offset[1])
    wanted = (ORIGIN[0] + PIXEL * cx, ORIGIN[1] - PIXEL * cy, model.altitude(cx, cy))
    slopes = (PIXEL, PIXEL, 0.01 + 0.02)  # one pixel's change of each value
    lines, gps = readout_lines(b)
    check.expect(len(lines) == 1, "b has one readout line (got %r)" % lines)
    if lines:
        _, values = model.parse_readout(lines[0])
        for axis, (value, unit), want, slope in zip("xyz", values, wanted, slopes):
            check.expect(unit == "m" and abs(value - want) <= 2e-3 + slope,
                         "b's readout %s is %.3f m (got %.3f %s)" % (axis, want, value, unit))
        check.expect(len(gps) == 1, "b has one GPS line (got %r)" % gps)
        try:
            from osgeo import osr
        except ImportError:
            osr = None
            check.expect(False, "osgeo is there to convert b's point")
        if gps and osr and model.parse_gps(gps[0]):
            source, target = osr.SpatialReference(), osr.SpatialReference()
            source.ImportFromProj4(UTM)
            target.ImportFromEPSG(4326)
            for system in (source, target):
                system.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
            lon, lat, _ = osr.CoordinateTransformation(source, target).TransformPoint(values[0][0], values[1][0],
                                                                                     values[2][0])
            got_lat, got_lon, _, _ = model.parse_gps(gps[0])
            check.expect(abs(got_lat - lat) <= 0.01 * SECOND and abs(got_lon - lon) <= 0.01 * SECOND,
                         "b's GPS line is osgeo's %.9f, %.9f (got %r)" % (lat, lon, gps[0]))
        elif gps and osr:
            check.expect(False, "b's GPS line reads as DMS latitude and longitude (got %r)" % gps[0])
b2, _, _ = load_view("b2.json")
if b2 is not None:
    inside = model.view_to_pixel(transform, SIZE, 5 - offset[0], 5 - offset[1])
    check.expect(not (0 <= inside[0] < SIZE[0] and 0 <= inside[1] < SIZE[1]), "(5, 5) lies off the image")
    check.expect(readout_lines(b2) == ([], []), "b2 has no readout (got %r)" % (readout_lines(b2),))

# c: the elevation scale over the altitude layer.
c, _, _ = load_view("c.json")
if c is not None:
    check.expect(content_of(c, "c").get("layer") == 2, "c shows the altitude layer")
    labels = number_labels(c, at_right=True)
    check.expect(len(labels) == 2, "c has two elevation labels (got %r)" % labels)
    if len(labels) == 2:
        upper, lower = sorted(labels, key=lambda label: label[2][1])
        hi, lo = float(upper[0]), float(lower[0])
        check.expect(upper[1] == lower[1] == "m", "c's labels are in m (got %r)" % labels)
        check.expect(lo <= ALTITUDES[0] and hi >= ALTITUDES[1],
                     "c's labels %s and %s bracket [%.2f, %.2f]" % (lower[0], upper[0], *ALTITUDES))
        n = model.elevation_decimals(hi, lo)
        check.expect(model.number_decimals(upper[0]) == n and model.number_decimals(lower[0]) == n,
                     "c's labels have %s decimals (got %s and %s)" % (n, upper[0], lower[0]))


def judge_ruler(name, ruler_start, ruler_end):
    view, _, _ = load_view(name)
    if view is None:
        return
    labels = ruler_labels(view)
    lengths = model.ruler_lengths(SIZE, ORIGIN, PIXEL, ruler_start, ruler_end)
    if lengths is None:
        check.expect(not labels, "%s: a ruler off the image has no length labels (got %r)" % (name, labels))
        return
    rows_differ = int(ruler_start[1] * SIZE[1]) != int(ruler_end[1] * SIZE[1])
    spacing = float(numpy.spacing(numpy.float32(ORIGIN[1]))) if rows_differ else 0.0
    for kind, length in zip(("2D", "3D"), lengths):
        got = labels.get(kind, [])
        want = model.format_length_label(length, "m")
        if len(got) != 1:
            check.expect(False, "%s: one %s label %s (got %r)" % (name, kind, want, got))
            continue
        number, unit = got[0]
        decimals = model.number_decimals(want.split()[0])
        close = abs(float(number) - length) <= 10.0 ** -decimals + spacing
        check.expect(unit == "m" and model.number_decimals(number) == decimals and close,
                     "%s: the %s label is %s (%.6f; got %s %s)" % (name, kind, want, length, number, unit))


judge_ruler("d.json", start, end)
moved = model.ruler_fractions(transform, SIZE, moved_pane[0] - offset[0], moved_pane[1] - offset[1])
judge_ruler("e.json", start, moved)
judge_ruler("f.json", start, model.ruler_fractions(transform, SIZE, 2000 - offset[0], 2000 - offset[1]))

# g, h: the next projection, then its depth layer.
g, _, _ = load_view("g.json")
if g is not None:
    check.expect(content_of(g, "g").get("name") == "Ortho B",
                 "Right shows Ortho B (got %r)" % (g.get("content") or {}).get("name"))
h, _, _ = load_view("h.json")
if h is not None:
    check.expect(content_of(h, "h").get("layer") == 1, "Tab shows layer 1 (got %r)" % (h.get("content"),))
ribbon = check.load_json("r.json")
if ribbon is not None:
    ticked = {}

    def walk(items):
        for e in items:
            yield e
            yield from walk(e.get("items", []))

    for category in ribbon.get("categories", []):
        for panel in category.get("panels", []):
            for e in walk(panel.get("elements", [])):
                if e.get("id") in LAYERS.values():
                    ticked[e["id"]] = e.get("checked")
    check.expect(ticked == {LAYERS["Image"]: False, LAYERS["Depth"]: True, LAYERS["Altitude"]: False},
                 "the ribbon ticks Depth alone (got %r)" % ticked)
else:
    check.expect(False, "r.json is written")

check.finish()
