"""The pivot gizmo in the 3-D view through vmwin, on fountain-P11 aligned by
the batch: after Frame All the "Pivot" widget is active at level 0 with the
frame of a numpy model (at the pivot node, axes turned toward the camera,
a constant size on the screen); a pointer near it without Control lights
nothing, with Control lights the parts as the model's glow does and makes
the nearest part hot; on the X arrow the arrow is highlighted; a right
click without Control and a Control + right click away from the gizmo
change nothing; a Control + right click on the arrow removes the pivot
node and its gizmo, undo brings both back as they were, and a second undo
takes the pivot away and gives back the camera from before Frame All."""

import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scene_model  # noqa: E402
import vmwin_check  # noqa: E402
import widget_model  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
load = check.load_json
run = check.vmwin_script_ok

PIVOT_PATH = "reconstruction\\Pivot"
FRAME_TOLERANCE = 1e-4
GLOW_TOLERANCE = 2e-3
START = "open f.vmproj; layout 1; view 1 3d; "


def pivot_node(dump):
    for node in (dump or {}).get("nodes", []):
        if node.get("path") == PIVOT_PATH:
            return node
    return None


def pivot_widget(dump, what):
    """The one active "Pivot" widget of a scene dump, or None with the
    reason reported."""
    if dump is None:
        check.expect(False, "%s: no scene dump was written" % what)
        return None
    found = widget_model.widgets_named(dump)
    if found is None:
        check.expect(False, "%s: dump-scene has no \"widgets\" member, so the active widgets cannot be read" % what)
        return None
    check.expect(len(found) == 1, "%s: one active \"Pivot\" widget (got %d; widgets %r)" %
                 (what, len(found), [w.get("name") for w in dump["widgets"]]))
    return found[0] if found else None


def same_camera(a, b):
    return a is not None and b is not None and a.get("viewport") == b.get("viewport") and \
        a.get("projection") == b.get("projection") and scene_model.pose_difference(a, b) <= 1e-6


if not check.batch_align(images):
    check.finish()

# --- The gizmo after Frame All --------------------------------------------------
run("S1", START + "press ID_SCENEVIEW_FRAMEALL; wait-idle; camera 1 out fit.json; dump-scene a.json",
    "Frame All")
fit, scene = load("fit.json"), load("a.json")
node = pivot_node(scene)
check.expect(node is not None, "Frame All sets the pivot node %s" % PIVOT_PATH)
if fit is None or node is None:
    check.finish()
camera = scene_model.Camera.from_file(fit)
origin = numpy.array(node["world"][12:15], dtype=float)
frame = widget_model.pivot_frame(camera, origin)
print("numpy's frame: axes %r, origin %r" % (numpy.diag(frame)[:3].tolist(), origin.tolist()))
widget = pivot_widget(scene, "after Frame All")
if widget is not None:
    check.expect(widget.get("level") == 0, "the Pivot widget is at level 0 (got %r)" % widget.get("level"))
    if widget.get("frame") is None:
        check.expect(False, "the Pivot widget's frame is null: its geometry gives no frame for pane 1's view host")
    else:
        difference = widget_model.frame_difference(widget["frame"], frame)
        print("the Pivot widget's frame is off numpy's by %.3g" % difference)
        check.expect(difference <= FRAME_TOLERANCE, "the Pivot widget's frame is numpy's within %g (got %r, want %r)" %
                     (FRAME_TOLERANCE, widget["frame"], frame.ravel().tolist()))

arrow = widget_model.arrow_pixel(frame, camera)
near, strengths = widget_model.glow_pixel(frame, camera)
quiet = widget_model.quiet_pixel(frame, camera, arrow) if arrow else None
print("pixels: on the X arrow %r, glowing %r with %r, away %r" %
      (arrow, near, strengths.tolist() if strengths is not None else None, quiet))
check.expect(arrow is not None, "numpy finds a pixel well inside the X arrow")
check.expect(near is not None and abs(strengths.max() - 0.5) <= 0.02,
             "numpy finds a pixel outside the gizmo whose strongest glow is near 0.5 (got %r)" %
             (strengths.tolist() if strengths is not None else None))
check.expect(quiet is not None, "numpy finds a pixel 60 px from the arrow away from the gizmo")
if arrow is None or near is None or quiet is None:
    check.finish()
AX, AY = arrow
GX, GY = near
QX, QY = quiet

# --- Glow, hot part, highlight; wrong input -------------------------------------
script = START + ("press ID_SCENEVIEW_FRAMEALL; wait-idle; camera 1 out fit2.json; "
                  "move 1 %d %d; dump-scene g0.json; move 1 %d %d +ctrl; dump-scene g1.json; "
                  "move 1 %d %d +ctrl; dump-scene g2.json; "
                  "move 1 %d %d; click 1 %d %d right; wait-idle; dump-scene w1.json; "
                  "move 1 %d %d +ctrl; click 1 %d %d right+ctrl; wait-idle; dump-scene w2.json" %
                  (GX, GY, GX, GY, AX, AY, AX, AY, AX, AY, QX, QY, QX, QY))
run("S2", script, "the pointer script")
check.expect(same_camera(load("fit2.json"), fit), "Frame All gives the same camera again (got %r)" %
             load("fit2.json"))
if same_camera(load("fit2.json"), fit):
    plain = pivot_widget(load("g0.json"), "near the gizmo without Control")
    if plain is not None:
        glows = widget_model.as_numbers(plain.get("glow"), widget_model.ARROW_PARTS)
        check.expect(glows is not None and not glows.any() and plain.get("hot") is False,
                     "without Control nothing glows and the gizmo is not hot (got glow %r, hot %r)" %
                     (plain.get("glow"), plain.get("hot")))
    lit = pivot_widget(load("g1.json"), "near the gizmo with Control")
    if lit is not None:
        got = widget_model.as_numbers(lit.get("glow"), widget_model.ARROW_PARTS)
        close = got is not None and numpy.abs(got - strengths).max() <= GLOW_TOLERANCE
        print("with Control at (%d, %d): glow %r, numpy %r" % (GX, GY, lit.get("glow"), strengths.tolist()))
        check.expect(close, "with Control at (%d, %d) the glows are numpy's within %g (got %r, want %r)" %
                     (GX, GY, GLOW_TOLERANCE, lit.get("glow"), strengths.tolist()))
        check.expect(lit.get("hot") is True and lit.get("hotPart") == int(numpy.argmax(strengths)),
                     "with Control the gizmo is hot on part %d, the strongest (got hot %r, hotPart %r)" %
                     (int(numpy.argmax(strengths)), lit.get("hot"), lit.get("hotPart")))
        check.expect(widget_model.is_no_part(lit.get("highlighted")),
                     "a pointer beside the gizmo highlights no part (got %r)" % lit.get("highlighted"))
    on = pivot_widget(load("g2.json"), "on the X arrow with Control")
    if on is not None:
        glows = widget_model.as_numbers(on.get("glow"), widget_model.ARROW_PARTS)
        check.expect(on.get("highlighted") == 0 and glows is not None and glows.tolist() == [5.0, 0.0, 0.0],
                     "with Control on the X arrow part 0 is highlighted with glow 5.0 (got highlighted %r, glow %r)" %
                     (on.get("highlighted"), on.get("glow")))
        check.expect(on.get("hot") is True and on.get("hotPart") == 0,
                     "the X arrow is the hot part (got hot %r, hotPart %r)" % (on.get("hot"), on.get("hotPart")))

    before = load("g2.json")
    had = widget_model.widgets_named(before) if before is not None else None
    had = had[0] if had else None
    had_frame = widget_model.as_numbers(had.get("frame"), 16) if had else None
    had = had if had_frame is not None else None
    for name, what in (("w1.json", "a right click on the X arrow without Control"),
                       ("w2.json", "a Control + right click 60 px from the arrow")):
        after = load(name)
        node_after, node_before = pivot_node(after), pivot_node(before)
        check.expect(node_after is not None and node_before is not None and
                     node_after["local"] == node_before["local"] and node_after["world"] == node_before["world"],
                     "%s leaves the pivot node as it was (got %r)" % (what, node_after and node_after["local"]))
        kept = pivot_widget(after, what)
        if kept is not None and had is not None:
            moved = widget_model.frame_difference(kept.get("frame"), had_frame)
            check.expect(kept.get("level") == 0 and moved <= 1e-6,
                         "%s leaves the gizmo at level 0 with its frame (level %r, frame off by %.3g)" %
                         (what, kept.get("level"), moved))

# --- Removal by Control + right click, and its undo ----------------------------
script = START + ("wait-idle; camera 1 out c0.json; press ID_SCENEVIEW_FRAMEALL; wait-idle; camera 1 out fit3.json; "
                  "dump-scene r0.json; move 1 %d %d +ctrl; click 1 %d %d right+ctrl; wait-idle; dump-scene r1.json; "
                  "press ID_EDIT_UNDO; wait-idle; dump-scene r2.json; press ID_EDIT_UNDO; wait-idle; "
                  "dump-scene r3.json; camera 1 out back.json" % (AX, AY, AX, AY))
run("S3", script, "the removal script")
r0, r1, r2, r3 = (load(n) for n in ("r0.json", "r1.json", "r2.json", "r3.json"))
check.expect(same_camera(load("fit3.json"), fit), "Frame All gives the same camera in the removal script")
check.expect(pivot_node(r0) is not None, "the removal script starts with a pivot node")
if same_camera(load("fit3.json"), fit) and pivot_node(r0) is not None and r1 is not None:
    gone = pivot_node(r1) is None
    check.expect(gone, "a Control + right click on the X arrow removes the pivot node %s" % PIVOT_PATH)
    listed = widget_model.widgets_named(r1)
    check.expect(listed == [], "a Control + right click on the X arrow removes the Pivot widget (got %r)" %
                 ("no widget list" if listed is None else listed))
    if not gone:
        why = " (the scene dump lists no widgets: there is no pivot gizmo to click)" \
            if widget_model.widgets_named(r0) is None else ""
        check.expect(False, "the pivot was not removed, so its undo cannot be checked%s" % why)
    else:
        back, first = pivot_node(r2), pivot_node(r0)
        check.expect(back is not None and back["local"] == first["local"],
                     "undo brings the pivot node back with its local transform bit for bit (got %r, want %r)" %
                     (back and back["local"], first["local"]))
        had, restored = pivot_widget(r0, "before the removal"), pivot_widget(r2, "after the undo of the removal")
        if had is not None and restored is not None:
            before_frame = widget_model.as_numbers(had.get("frame"), 16)
            moved = widget_model.frame_difference(restored.get("frame"), before_frame) \
                if before_frame is not None else float("inf")
            check.expect(restored.get("level") == 0 and moved <= 1e-6,
                         "undo brings the Pivot widget back at level 0 with the same frame (level %r, off by %.3g)" %
                         (restored.get("level"), moved))
        check.expect(r3 is not None and pivot_node(r3) is None,
                     "the second undo takes the pivot node away (got %r)" %
                     (pivot_node(r3) and pivot_node(r3)["local"]))
        left = widget_model.widgets_named(r3) if r3 is not None else None
        check.expect(left == [], "the second undo takes the Pivot widget away (got %r)" %
                     ("no widget list" if left is None else left))
        start, undone = load("c0.json"), load("back.json")
        check.expect(start is not None and undone == start,
                     "the second undo gives back the camera from before Frame All bit for bit (got %r, want %r)" %
                     (undone, start))

check.finish()
