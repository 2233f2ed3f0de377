"""The ortho direction tool through vmwin, on fountain-P11 aligned by the
batch with a small coloured grid model attached by vmprobe and no region
yet:
  - with the model selected, `press ID_MVS_ORTHO_PROJECTION` computes the
    region first (the scene gains "reconstruction\\reconstructionBox") and
    then shows the tools "Navigation", "BoxScale", "Background" and
    "OrthoDirection" at level 1, the direction widget with 24 unlit
    squares in the box's own frame (its axes made unit length, numpy);
  - a second press takes "OrthoDirection" and its companions away again;
  - with the saved region and the same camera, the pointer on numpy's
    square facing the camera makes that choice the hot, highlighted part,
    a click on it writes that choice's raster (the box's sizes along its
    image axes over the pixel size, float32) into the settings, and Undo
    writes choice 21's again, the tools staying;
  - without a selected model the command is disabled."""

import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scene_model  # noqa: E402
import vmwin_check  # noqa: E402
from registry_files import decode_store  # noqa: E402

check = vmwin_check.Check(__doc__)
probe = check.vmprobe
images = check.fountain_images()
run = check.vmwin_script_ok
load = check.load_json

BOX_PATH = "reconstruction\\reconstructionBox"
TOOLS = ["Navigation", "BoxScale", "Background", "OrthoDirection"]
START = "open f.vmproj; layout 1; view 1 3d; "


# For each choice the box sides of its image's two axes and of the side it
# looks from: side c lies across axis c // 2, on the positive face when c
# is even.
SIDES = [(0, 2, 4), (4, 0, 2), (2, 4, 0), (2, 1, 4), (1, 4, 2), (4, 2, 1), (1, 3, 4), (4, 1, 3),
         (3, 4, 1), (3, 0, 4), (0, 4, 3), (4, 3, 0), (2, 0, 5), (0, 5, 2), (5, 2, 0), (1, 2, 5),
         (5, 1, 2), (2, 5, 1), (3, 1, 5), (1, 5, 3), (5, 3, 1), (0, 3, 5), (5, 0, 3), (3, 5, 0)]


def corner(n, low, high):
    """Box corner n: 0 to 3 around the min-z face from (min, min), then the
    same at max z."""
    return numpy.array([high[0] if n % 4 in (1, 2) else low[0], high[1] if n % 4 >= 2 else low[1],
                        high[2] if n >= 4 else low[2]])


def square_centres(camera, world):
    """Numpy's squares of the direction widget: their centres in the world,
    keyed by choice, with the outward normal of the face each lies in."""
    frame = unit_frame(world)
    half = numpy.linalg.norm(numpy.array(world, dtype=numpy.float64).reshape(4, 4)[:3, :3], axis=1)
    low, high = -half, half
    vp = camera.view_projection()
    scale = camera.viewport[1] * camera.projection()[1, 1]

    def to_world(p):
        return p @ frame[:3, :3] + frame[3, :3]

    def unit_at(p):
        return abs(numpy.append(to_world(p), 1.0) @ vp[:, 3]) / abs(scale)

    sizes = [min(20.0 * unit_at(corner(j // 3, low, high)), 0.1 * float((high - low).max())) for j in range(24)]
    flips = set()
    for j, (a, b, _) in enumerate(SIDES):
        for side in (a, b):
            if 2.0 * sizes[j] > high[side // 2] - low[side // 2]:
                flips.add(side // 2)
    out = {}
    for j, (a, b, v) in enumerate(SIDES):
        q = corner(j // 3, low, high)
        centre = q.copy()
        for side in (a, b):
            sign = (1.0 if side % 2 == 0 else -1.0) * (-1.0 if side // 2 in flips else 1.0)
            centre[side // 2] += 0.5 * sizes[j] * sign
        across = v // 2
        normal = numpy.zeros(3)
        normal[across] = 1.0 if q[across] > 0 else -1.0
        out[j] = (to_world(centre), normal @ frame[:3, :3])
    return out


def facing_square(camera, world):
    """At the box corner nearest the camera, the choice whose square faces
    it most squarely among those looking from a side (when one faces it
    well enough; else among all three), and its pixel."""
    eye = camera.position
    centres = square_centres(camera, world)
    nearest = min(range(8), key=lambda n: min(numpy.linalg.norm(centres[3 * n + k][0] - eye) for k in range(3)))

    def facing(j):
        centre, normal = centres[j]
        to_eye = eye - centre
        return float(normal @ to_eye) / float(numpy.linalg.norm(to_eye))
    candidates = [3 * nearest + k for k in range(3)]
    sides = [j for j in candidates if SIDES[j][2] not in (4, 5) and facing(j) > 0.3]
    j = max(sides or candidates, key=facing)
    pixel, _ = camera.project(centres[j][0])
    return j, facing(j), pixel


def grid_obj(columns, rows):
    """A gently waved sheet of coloured vertices (x y z r g b) as OBJ text."""
    lines = []
    for j in range(rows):
        for i in range(columns):
            lines.append("v %.9g %.9g %.9g %d %d %d\n" % (i * 0.1, j * 0.1, 0.02 * ((i * 7 + j * 3) % 5),
                                                          (i * 8) % 256, (j * 9) % 256, 128))
    for j in range(rows - 1):
        for i in range(columns - 1):
            a = j * columns + i + 1
            lines.append("f %d %d %d\nf %d %d %d\n" % (a, a + 1, a + columns + 1, a, a + columns + 1, a + columns))
    return "".join(lines)


def level_one_tools(dump):
    widgets = (dump or {}).get("widgets")
    if not isinstance(widgets, list):
        return None
    return [w.get("name") for w in widgets if w.get("level") == 1]


def has_box(dump):
    return box_node(dump) is not None


def box_node(dump):
    for node in (dump or {}).get("nodes", []):
        if node.get("path") == BOX_PATH:
            return node
    return None


def direction_widget(dump):
    found = [w for w in (dump or {}).get("widgets") or [] if w.get("name") == "OrthoDirection"]
    return found[0] if len(found) == 1 else None


def unit_frame(world):
    """The box's world matrix with its three axis rows made unit length."""
    m = numpy.array(world, dtype=numpy.float64).reshape(4, 4)
    m[:3] /= numpy.linalg.norm(m[:3], axis=1)[:, None]
    return m


if not check.batch_align(images, "f.vmproj"):
    check.finish()
with open(check.path("grid.obj"), "w") as f:
    f.write(grid_obj(11, 11))
added = check.run([probe, "model-doc", "add-mesh", "f.vmproj", "--obj", "grid.obj", "--parts", "1", "--name",
                   "Relief", "--colours"], timeout=300)
check.expect(added.returncode == 0, "vmprobe adds the model (got %d: %s)" % (added.returncode, added.stderr[-400:]))
if added.returncode != 0:
    check.finish()

disabled = check.vmwin_script(check.path("S0"), START + "press ID_MVS_ORTHO_PROJECTION", "the press without a model")
check.expect(disabled is not None and disabled.returncode != 0 and "disabled" in disabled.stderr,
             "without a selected model the command is disabled (got %r)" %
             ((disabled.returncode, disabled.stderr[-300:]) if disabled else None,))

run("S1", START + "select-model Relief; dump-scene a0.json; press ID_MVS_ORTHO_PROJECTION; wait-idle; "
    "press ID_SCENEVIEW_FRAMEALL; wait-idle; camera 1 out cam.json; dump-scene a.json; press ID_MVS_ORTHO_PROJECTION; wait-idle; dump-scene b.json; "
    "files %s r.vmproj; press ID_FILE_SAVE_AS; wait-idle" % check.work, "the two presses")
a0, a, b = load("a0.json"), load("a.json"), load("b.json")
print("level 1 after the first press %r, after the second %r" % (level_one_tools(a), level_one_tools(b)))
check.expect(a0 is not None and not has_box(a0), "before the press the scene has no region box")
check.expect(has_box(a), "the first press computes the region (nodes %r)" %
             [n.get("path") for n in (a or {}).get("nodes", [])])
check.expect(level_one_tools(a) == TOOLS, "the first press shows %r at level 1 (got %r)" %
             (TOOLS, level_one_tools(a)))
check.expect(level_one_tools(b) is not None and "OrthoDirection" not in level_one_tools(b),
             "the second press removes the direction tool (got %r)" % level_one_tools(b))
check.expect(has_box(b), "the region stays after the second press")
widget = direction_widget(a)
node = box_node(a)
if widget is not None and node is not None:
    glow = widget.get("glow") or []
    check.expect(len(glow) == 24 and not any(glow), "the direction widget has 24 unlit squares (got %r)" % glow)
    frame = widget.get("frame")
    want = unit_frame(node.get("world"))
    off = float(numpy.abs(numpy.array(frame, dtype=numpy.float64).reshape(4, 4) - want).max()) if frame else None
    print("the direction widget's frame is off the box's unit frame by %r" % off)
    check.expect(off is not None and off <= 1e-5 * max(1.0, float(numpy.abs(want[3]).max())),
                 "the direction widget sits in the box's own unit frame (got %r, want %r)" %
                 (frame, want.ravel().tolist()))

# --- Hovering a square ------------------------------------------------------------
cam = load("cam.json")
if node is None or cam is None:
    check.finish()
camera = scene_model.Camera.from_file(cam)
choice, facing, (X, Y) = facing_square(camera, node.get("world"))
print("numpy's square facing the camera: choice %d (facing %.3f) at pixel (%.1f, %.1f)" % (choice, facing, X, Y))
inside = 0 <= X < camera.viewport[0] and 0 <= Y < camera.viewport[1]
check.expect(inside and facing > 0.2, "numpy finds a square facing the camera inside the view (choice %d at %r)" %
             (choice, (X, Y)))
if inside:
    at = "%d %d" % (round(X), round(Y))
    show = ("open r.vmproj; layout 1; view 1 3d; camera 1 in cam.json; select-model Relief; "
            "press ID_MVS_ORTHO_PROJECTION; wait-idle; ")
    run("S2", show + "move 1 %s; dump-scene h.json; click 1 %s; wait-idle; dump-scene c.json" % (at, at),
        "the hover and click script")
    run("S3", show + "move 1 %s; click 1 %s; wait-idle; press ID_EDIT_UNDO; wait-idle; dump-scene u.json" %
        (at, at), "the click and undo script")
    hovered = direction_widget(load("h.json"))
    check.expect(hovered is not None, "the hover script shows the direction widget")
    if hovered is not None:
        glow = hovered.get("glow") or []
        print("hovered: highlighted %r, hot %r part %r" % (hovered.get("highlighted"), hovered.get("hot"),
                                                        hovered.get("hotPart")))
        check.expect(hovered.get("highlighted") == choice and hovered.get("hot") and
                     hovered.get("hotPart") == choice,
                     "the pointer on numpy's square of choice %d makes it the hot, highlighted part (got %r, hot "
                     "%r part %r)" % (choice, hovered.get("highlighted"), hovered.get("hot"), hovered.get("hotPart")))

# --- Clicking it: the raster of its image axes, and Undo ------------------------
# The choice's raster lands in the settings: the box's full sizes along its
# image axes over the pixel size, in single precision.


def stored_raster(folder):
    try:
        store = decode_store(check.path(folder)) or {}
    except (OSError, ValueError) as error:
        check.expect(False, "%s: appConfig reads (%s)" % (folder, error))
        return None
    values = [store.get(k, (None, None))[1] for k in ("MvsExportOrtoPhotoWidth", "MvsExportOrtoPhotoHeight",
                                                       "MvsExportOrthoProjectionCommandType")]
    pixel = store.get("MvsExportOrtoPhotoPixelSize", (None, 0.05))[1]
    return values, pixel


def raster_of(choice, local, pixel):
    rows = numpy.array(local, dtype=numpy.float32).reshape(4, 4)[:3, :3]
    extents = [numpy.float32(2.0) * numpy.sqrt(numpy.float32(r @ r)) for r in rows]
    size = numpy.float32(pixel)
    return [int(numpy.trunc(numpy.float32(extents[SIDES[choice][k] // 2]) / size)) for k in (0, 1)]


if inside:
    clicked, undone = load("c.json"), load("u.json")
    for name, dump in (("the click", clicked), ("the undo", undone)):
        check.expect(level_one_tools(dump) == TOOLS, "after %s the tools stay (got %r)" %
                     (name, level_one_tools(dump)))
    local = (box_node(clicked) or {}).get("local")
    for folder, want_choice, what in (("S2", choice, "the click"), ("S3", 21, "the undo")):
        read = stored_raster(folder)
        if read is None or local is None:
            continue
        (width, height, kind), pixel = read
        want = raster_of(want_choice, local, pixel)
        print("%s: stored raster %r x %r type %r, numpy's for choice %d %r" % (what, width, height, kind,
                                                                            want_choice, want))
        check.expect([width, height] == want and kind == 0,
                     "after %s the settings hold choice %d's raster %r and type 0 (got %r x %r, type %r)" %
                     (what, want_choice, want, width, height, kind))
check.finish()
