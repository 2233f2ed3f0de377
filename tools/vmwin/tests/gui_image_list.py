"""The image list through vmwin, on fountain-P11 aligned by the batch, with
`vmprobe project-cameras --points` as the independent reading. Pane 0 of
layout 1 shows the list with tiles of slider position 5 (a), ordered by
matches (b), then the categorized input list (e); a second run orders by
matches and clicks the tile at position 4 (c), then clicks (f) and double
clicks (g) empty space beside the tiles. It must show:
  - a: the order 0 ... 10, the footer "displayed all 11 images", tiles of
    160 x 120, and the columns, first and end that the layout rule gives
    for the pane's client size; every stat registered, with the tie points
    shared with the reference (the first cursor view's image) that the
    probe's points give and pair 0; every visible tile holding the input's
    160 x 106 thumbnail 7 rows down (+-1) at 35 dB or more against PIL's
    bicubic sampled at the thumbnail's pixel centres (the dot and badge
    corners masked);
  - b: the order non-increasing in the probe's observation counts;
  - e: the input list's root "Project" with 2 + the number of components
    children;
  - c, with k the clicked image: the summary "selected 1 image", reference
    k, every stat's shared count the probe's points seen by both k's and
    the image's camera (k's own: the points it sees), pair 0; the panel's
    title "000k.jpg", its left column starting "3072x2048", its right
    column with k's focal (35 x the stored focal, "%.2fmm") and principal
    point in pixels; c.png with the (255, 161, 85) frame 4 pixels outside
    k's tile and a (161, 255, 85) badge at the bottom right of every
    visible tile whose shared count is not 0;
  - f: the summary still "selected 1 image" (a click beside the tiles
    changes nothing); g: sort type 2, reference -1 and the order 0 ... 10
    (similarity to no image orders by index); vmwin exits 0 throughout."""

import math
import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
COUNT = 11
TILE_W, TILE_H = 160, 120
THUMB_W, THUMB_H = 160, 106
SELECTED = (255, 161, 85)
BADGE = (161, 255, 85)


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


def tile(position, columns, scroll, tile_w=TILE_W, tile_h=TILE_H):
    x = 10 + (position % columns) * (tile_w + 10)
    y = (position // columns) * (tile_h + 10) - scroll + 33
    return x, y


def read_probe(text):
    """Camera index by image, stored intrinsics by image, and each point's
    observing cameras."""
    camera_of, intrinsics, seen = {}, {}, {}
    for line in text.splitlines():
        words = line.split()
        if len(words) < 2 or words[1] != "0":
            continue
        if words[0] == "camera":
            image = int(words[words.index("input") + 1])
            camera_of[image] = int(words[2])
            intrinsics[image] = {key: float(words[words.index(key) + 1]) for key in ("f", "px", "py")}
        elif words[0] == "obs":
            seen.setdefault(int(words[2]), set()).add(int(words[3]))
    return camera_of, intrinsics, list(seen.values())


def shared_counts(reference, camera_of, tracks):
    """The points the reference's camera and each image's camera both see."""
    if reference not in camera_of:
        return {image: 0 for image in camera_of}
    own = camera_of[reference]
    return {image: sum(1 for cams in tracks if own in cams and camera in cams)
            for image, camera in camera_of.items()}


def check_stats(name, stats, reference, camera_of, tracks):
    wanted = shared_counts(reference, camera_of, tracks)
    check.expect(len(stats) > 0, "%s has statistics" % name)
    wrong = [(s["image"], s["shared"], wanted.get(s["image"])) for s in stats
             if s["registered"] != 1 or s["pair"] != 0 or s["shared"] != wanted.get(s["image"])]
    check.expect(not wrong, "%s: every stat registered, pair 0 and the probe's shared count for reference %d "
                 "(image, got, wanted): %r" % (name, reference, wrong[:5]))


def psnr(got, wanted, mask):
    mse = ((got.astype(float) - wanted.astype(float)) ** 2)[mask].mean()
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def thumbnail_reference(image):
    from PIL import Image
    source = Image.open(os.path.join(images, "%04d.jpg" % image)).convert("RGB")
    w, h = source.size
    sampled = source.transform((THUMB_W, THUMB_H), Image.AFFINE, (w / THUMB_W, 0, 0, 0, h / THUMB_H, 0),
                               Image.BICUBIC)
    return numpy.asarray(sampled)


def check_thumbnails(shot, listed):
    # The registration dot's corner and the badges' corner are not the
    # thumbnail's.
    mask = numpy.ones((THUMB_H, THUMB_W), dtype=bool)
    mask[:12, -12:] = False
    mask[-20:, -48:] = False
    for position in range(listed["first"], listed["end"]):
        x, y = tile(position, listed["columns"], listed["scroll"])
        if y < 0 or y + TILE_H > shot.shape[0]:
            continue
        wanted = thumbnail_reference(listed["order"][position])
        best = max(psnr(shot[y + 7 + dy:y + 7 + dy + THUMB_H, x + dx:x + dx + THUMB_W], wanted, mask)
                   for dy in (-1, 0, 1) for dx in (-1, 0, 1)
                   if y + 7 + dy >= 0 and y + 7 + dy + THUMB_H <= shot.shape[0])
        check.expect(best >= 35, "tile %d of a.png holds image %d's thumbnail (%.1f dB)" %
                     (position, listed["order"][position], best))


if not check.batch_align(images, "f.vmproj"):
    check.finish()
probe = check.vmprobe_output("project-cameras", "f.vmproj", "--points")
if probe is None:
    check.finish()
camera_of, intrinsics, tracks = read_probe(probe)
check.expect(len(camera_of) == COUNT, "the probe lists %d cameras (got %d)" % (COUNT, len(camera_of)))
observations = {image: sum(1 for cams in tracks if camera in cams) for image, camera in camera_of.items()}

# --- a, b and e ---------------------------------------------------------------
first_run = ("open f.vmproj; layout 1; view 0 images; slider ID_IMAGELIST_TILE_SIZE 5; wait-idle; dump a.json; "
             "shot 0 a.png; press ID_IMAGELIST_SORT_INLIERS; wait-idle; dump b.json; view 0 inputs; dump e.json")
if not check.vmwin_script_ok("S", first_run, "the image list run"):
    check.finish()
a, widget = image_list("a")
b, _ = image_list("b")
if a is None or b is None:
    check.finish()
width, height = widget["geometry"][2], widget["geometry"][3]
check.expect(a["order"] == list(range(COUNT)), "a's order is 0 ... 10 (got %r)" % a["order"])
check.expect(a["footer"] == "displayed all 11 images", "a's footer (got %r)" % a["footer"])
check.expect(a["tile"] == [TILE_W, TILE_H], "a's tiles are 160 x 120 (got %r)" % a["tile"])
columns, maximum, first, end = layout(width, height, TILE_W, TILE_H, COUNT, a["scroll"])
check.expect([a["columns"], a["maxScroll"], a["first"], a["end"]] == [columns, maximum, first, end],
             "a's layout is %r for %d x %d (got %r)" %
             ([columns, maximum, first, end], width, height, [a["columns"], a["maxScroll"], a["first"], a["end"]]))
check_stats("a", a["stats"], a["reference"], camera_of, tracks)
check_thumbnails(vmwin_check.load_rgb(check.path("a.png")), a)

counts = [observations.get(image, 0) for image in b["order"]]
check.expect(sorted(b["order"]) == list(range(COUNT)) and counts == sorted(counts, reverse=True),
             "b's order is non-increasing in the observation counts (got %r: %r)" % (b["order"], counts))

e = check.load_json("e.json")
node = e and vmwin_check.find(e["windows"], "ProjectTree")
listed = (node or {}).get("inputlist") or {}
components = len({line.split()[1] for line in probe.splitlines() if line.startswith("component ")})
check.expect(listed.get("root") == "Project" and len(listed.get("children", [])) == 2 + components,
             "e's input list: root Project with %d children (got %r)" % (2 + components, listed))

# --- c, f and g ----------------------------------------------------------------
x, y = tile(4, b["columns"], b["scroll"])
cx, cy = x + TILE_W // 2, y + TILE_H // 2
# Empty space: right of the last column, beside the tiles of the first row.
ex, ey = 10 + b["columns"] * (TILE_W + 10) + 5, tile(0, b["columns"], b["scroll"])[1] + TILE_H // 2
check.expect(ex < width, "the list has empty space beside its tiles (%d of %d)" % (ex, width))
script = ("open f.vmproj; layout 1; view 0 images; slider ID_IMAGELIST_TILE_SIZE 5; press ID_IMAGELIST_SORT_INLIERS; "
          "wait-idle; click 0 %d %d; wait-idle; dump c.json; shot 0 c.png; click 0 %d %d; wait-idle; dump f.json; "
          "dblclick 0 %d %d; wait-idle; dump g.json" % (cx, cy, ex, ey, ex, ey))
check.vmwin_script_ok("S", script, "the click run")
c, _ = image_list("c")
if c is not None:
    k = c["order"][4]
    check.expect(c["summary"] == "selected 1 image", "c's summary (got %r)" % c["summary"])
    check.expect(c["reference"] == k, "c's reference is the clicked image %d (got %r)" % (k, c["reference"]))
    check_stats("c", c["stats"], k, camera_of, tracks)
    panel = c.get("panel") or {}
    stored = intrinsics.get(k, {})
    focal = "focal: %.2fmm" % (35 * stored.get("f", 0))
    pp = "pp: %dpx,%dpx" % (math.trunc(stored.get("px", 0) * 3072), math.trunc(stored.get("py", 0) * 3072))
    right = panel.get("right") or ""
    check.expect(panel.get("title") == "%04d.jpg" % k, "c's panel title (got %r)" % panel.get("title"))
    check.expect((panel.get("left") or "").startswith("3072x2048"), "c's panel left column (got %r)" %
                 panel.get("left"))
    check.expect(focal in right and pp in right, "c's panel right column has %r and %r (got %r)" % (focal, pp, right))
    features = [line for line in right.split("\n") if line.startswith("features:")]
    check.expect(all(line.startswith("features: %d/" % observations[k]) for line in features),
                 "c's features line counts k's observations (got %r)" % features)

    shot = vmwin_check.load_rgb(check.path("c.png"))
    tx, ty = tile(4, c["columns"], c["scroll"])
    edge = shot[ty - 4, tx:tx + TILE_W]
    check.expect((numpy.abs(edge.astype(int) - numpy.array(SELECTED)) <= 2).all(),
                 "c.png has the selected frame 4 pixels above k's tile")
    for stat in c["stats"]:
        px, py = tile(stat["position"], c["columns"], c["scroll"])
        if stat["position"] >= c["end"] or py < 0 or py + TILE_H > shot.shape[0]:
            continue
        corner = shot[py + TILE_H - 20:py + TILE_H, px + TILE_W - 48:px + TILE_W]
        badge = (numpy.abs(corner.astype(int) - numpy.array(BADGE)) <= 2).all(axis=2).sum()
        check.expect((badge >= 20) == (stat["shared"] != 0),
                     "c.png: tile %d has a badge exactly when its shared count %d is not 0 (%d badge pixels)" %
                     (stat["position"], stat["shared"], badge))
f, _ = image_list("f")
if f is not None:
    check.expect(f["summary"] == "selected 1 image", "f's summary stays (got %r)" % f["summary"])
g, _ = image_list("g")
if g is not None:
    check.expect(g["sortType"] == 2 and g["reference"] == -1 and g["order"] == list(range(COUNT)),
                 "g orders by similarity to no image (got %r %r %r)" % (g["sortType"], g["reference"], g["order"]))
check.finish()
