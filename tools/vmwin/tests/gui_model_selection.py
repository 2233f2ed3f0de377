"""Selecting a model's vertices in the 3-D view through vmwin, on g.vmproj
(fountain-P11 with the imported checker grid, as the model view check
makes it). A first run frames everything and writes the view camera and
the scene; numpy projects the grid's part node through its world
transform and that camera and chooses, from the grid's projected box, a
rectangle and a 7-point star lasso. A second run on that camera makes the
gestures and presses the region box selection twice; each model selection
must be numpy's, judged only on vertices clear of the edges:
  - Rectangle: s1 selects exactly the grid's model vertices inside the
    rectangle and in front, and the model's "-selection" group exists;
  - Lasso with Ctrl: s2 holds the union with the lasso's vertices
    (even-odd);
  - Undo: s3's selection is s1's;
  - Wrong input: the box selection without a region shows "Reconstruction
    Region Missing" (w4.json), leaves s4's selection as s3's, still shown
    while the automatic region it makes is the selected object;
  - Box selection: pressed again, it adds exactly the vertices inside the
    new box."""

import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import grid_project  # noqa: E402
import model_selection_model as model  # noqa: E402
import model_view_model  # noqa: E402
import selection_model  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
load = check.load_json

START = ("open g.vmproj; layout 1; view 1 3d; press ID_SCENEVIEW_FRAMEALL; press ID_SCENE_GRID; "
         "press ID_VIEW3D_CAMERA_ENABLE; press ID_VIEW3D_SFMPOINTS_ENABLE; press ID_RENDERMODE_TEXTURED; wait-idle; ")
SELECT_INSIDE_REGION = 33427
MISSING_REGION = "Reconstruction Region Missing"
MISSING_REGION_TEXT = ("There is no reconstruction region in the scene. Please create one before applying this "
                       "operation.")


def run(settings, script, what, timeout=240):
    """The run's result, or None when it did not end."""
    result = check.vmwin_script(settings, script, what, timeout)
    if result is not None:
        print("%s: exit %d %s" % (what, result.returncode, result.stderr.strip()[-400:]))
    return result


def verdict(name, dump, judged, model_id):
    """Checks one model selection against numpy's judgement; prints the
    numbers; the selection's vertices (or None)."""
    got = model.selected_vertices(dump, model_id)
    missing, extra = judged.compare(got)
    print("%s: numpy wants %d of %d judged, the selection holds %s; missing %d %r, extra %d %r" %
          (name, len(judged.wanted_ids()), len(judged.sure_ids()), "none" if got is None else len(got),
           len(missing), missing[:10], len(extra), extra[:10]))
    check.expect(got is not None and not missing and not extra,
                 "%s: the model selection is numpy's (got %s, missing %r, extra %r)" %
                 (name, "none" if got is None else "%d vertices" % len(got), missing[:10], extra[:10]))
    return got


def script_args(points):
    return " ".join("%d %d" % (x, y) for x, y in points)


def texts_of(dump):
    """Every title, message and text shown in a window dump."""
    found = []
    for window in (dump or {}).get("windows", []):
        for node in vmwin_check.walk(window):
            if not node.get("visible"):
                continue
            found.append(node.get("text") or "")
            for row in node.get("rows") or []:
                if isinstance(row, dict):
                    found += [str(row.get("title") or ""), str(row.get("message") or "")]
    return found


# --- The project, the framed view and numpy's shapes ---------------------------------

if grid_project.build(check, images) is None:
    check.finish()
run("S1", START + "camera 1 out cam.json; dump-scene m.json", "the first run")
cam, m = load("cam.json"), load("m.json")
check.expect(cam is not None and m is not None, "the first run writes cam.json and m.json")
model_id, group = model.model_group(m)
nodes = model_view_model.part_nodes(m, 3)
check.expect(model_id is not None and len(nodes) == 1, "m.json has the grid's one textured part node (got %r)" %
             [n.get("path") for n in nodes])
vertices = model.world_vertices(nodes[0]) if len(nodes) == 1 else None
check.expect(vertices is not None, "the part node's positions, modelVertex and world fit together")
check.expect(m is None or m.get("modelSelection", False) is None,
             "m.json's model selection is null before any gesture (got %r)" % (m or {}).get("modelSelection"))
if cam is None or vertices is None:
    check.finish()
ids, positions = vertices
camera = selection_model.camera_of_file(cam)
pixels, front, _ = selection_model.project(camera, numpy.eye(4), positions)
box = model.pixel_box(pixels, front)
check.expect(box is not None, "grid vertices lie in front of the view camera")
if box is None:
    check.finish()
rect = model.choose_rect(pixels, front, box)
star = model.choose_star(pixels, front, box)
print("the grid: %d model vertices, %d in front, projected box %r; numpy chooses rectangle %r, star %r" %
      (len(ids), front.sum(), [v.tolist() for v in box], rect, star))

# --- The gestures and the box ------------------------------------------------------------

script = START + ("camera 1 in cam.json; wait-idle; "
                  "press ID_SELECT_VERTICES_RECTANGLE; drag 1 %d %d %d %d; wait-idle; dump-scene s1.json; "
                  "press ID_SELECT_VERTICES_LASSO; path 1 left+ctrl %s; wait-idle; dump-scene s2.json; "
                  "press ID_EDIT_UNDO; wait-idle; dump-scene s3.json; "
                  "press %d; wait-idle; dump w4.json; dump-scene s4.json; "
                  "press %d; wait-idle; dump-scene s5.json" %
                  (rect + (script_args(star), SELECT_INSIDE_REGION, SELECT_INSIDE_REGION)))
result = run("S2", script, "the gesture run")
check.expect(result is not None and result.returncode == 0, "the gesture run ends well")
s = {k: load("s%d.json" % k) for k in range(1, 6)}
w4 = load("w4.json")
for k in range(1, 6):
    check.expect(s[k] is not None, "the gesture run writes s%d.json" % k)

# Rectangle.
by_rect = model.judge_rect(ids, pixels, front, rect)
s1 = verdict("Rectangle", s[1], by_rect, model_id)
highlight = group + "-selection"
check.expect(selection_model.node_of(s[1], highlight) is not None,
             "Rectangle: s1 has the node %s" % highlight)

# Lasso with Ctrl: the union.
by_lasso = model.judge_lasso(ids, pixels, front, star)
verdict("Lasso with Ctrl", s[2], by_rect.union(by_lasso), model_id)

# Undo.
s3 = model.selected_vertices(s[3], model_id)
print("Undo: s3 holds %s vertices, s1 %s" % (None if s3 is None else len(s3), None if s1 is None else len(s1)))
check.expect(s3 is not None and s3 == s1, "Undo: s3's selection is s1's (%s against %s vertices)" %
             (None if s3 is None else len(s3), None if s1 is None else len(s1)))

# Wrong input: no region yet.
shown = texts_of(w4)
for wanted in (MISSING_REGION, MISSING_REGION_TEXT):
    check.expect(any(wanted in t for t in shown), "Wrong input: w4.json shows \"%s\"" % wanted)
s4 = model.selected_vertices(s[4], model_id)
check.expect(s[4] is not None and s4 == s3, "Wrong input: s4's selection is s3's (%s against %s vertices)" %
             (None if s4 is None else len(s4), None if s3 is None else len(s3)))
check.expect(selection_model.node_of(s[3], model.BOX_PATH) is None, "Wrong input: s3 has no region box yet")
region = selection_model.node_of(s[4], model.BOX_PATH)
check.expect(region is not None, "Wrong input: s4 has the automatic region %s" % model.BOX_PATH)
# The new region becomes the selected object; the model's elements stay
# selected beside it, and shown.
check.expect(selection_model.node_of(s[4], highlight) is not None,
             "Wrong input: s4 still has the node %s" % highlight)
check.expect({"node": model.BOX_PATH} in ((s[4] or {}).get("selection") or []),
             "Wrong input: s4's general selection holds the region (got %r)" % (s[4] or {}).get("selection"))

# Box selection: the vertices inside the box are added, and the box stays.
box_world = selection_model.world_of(selection_model.node_of(s[5], model.BOX_PATH))
check.expect(box_world is not None, "Box selection: s5 has the region box")
check.expect(region is None or box_world is None or (box_world == selection_model.world_of(region)).all(),
             "Box selection: s5's box is s4's automatic region")
if box_world is not None:
    by_box = model.judge_box(ids, positions, box_world)
    check.expect(0 < len(by_box.wanted_ids()) < len(ids), "Box selection: the box holds some grid vertices and "
                 "not all (%d of %d)" % (len(by_box.wanted_ids()), len(ids)))
    verdict("Box selection", s[5], by_box.adding_to(s4), model_id)

check.finish()
