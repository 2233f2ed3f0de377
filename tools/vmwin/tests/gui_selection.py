"""Selecting cameras and tie points in the 3-D view through vmwin, on
fountain-P11 aligned by the batch. A first run frames everything and writes
the view camera and the scene; numpy projects the camera centres and the
drawn tie points through their nodes' world transforms and that camera, and
chooses a camera rectangle, two point rectangles and a star lasso inside the
points' 10-90 % box, a camera polygon and a camera to click. A second run
makes those gestures, and each selection must be numpy's, judged only on
items clear of the edges:
  - Camera rectangle: the cameras whose centres lie inside, in front;
  - Point rectangle: the points inside, and no camera set (replace);
  - Ctrl rectangle: the union of both rectangles;
  - Point lasso: the points inside the star by the even-odd rule;
  - Undo: the point set of the Ctrl rectangle again;
  - Camera lasso: the cameras inside the polygon;
  - Click: exactly the clicked camera, with editor slot 0's hot-camera
    marker at its centre;
  - Wrong input: while the tie points are hidden the ribbon's point lasso
    is disabled, so its press ends the run, and the keyless point lasso
    command starts no "PointsFreeformSelect" tool and changes no
    selection."""

import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import selection_model as model  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
load = check.load_json

CLOUD_PATH = "reconstruction\\cameras\\cameraCloud"
POINTS_PATH = "reconstruction\\geometry\\sparsePointCloud"
HOT_PATH = "reconstruction\\cameras\\hot_0"
LASSO_TOOL = "PointsFreeformSelect"
START = "open f.vmproj; layout 1; view 1 3d; "
CENTRE_TOLERANCE = 1e-4
D = check.work


def run(settings, script, what, timeout=240):
    """The run's result, or None when it did not end."""
    result = check.vmwin_script(settings, script, what, timeout)
    if result is not None:
        print("%s: exit %d %s" % (what, result.returncode, result.stderr.strip()[-400:]))
    return result


def verdict(name, dump, kind, wanted, sure):
    """Checks one selection against numpy's judged sets; prints the numbers."""
    got = model.selection_ids(dump, kind)
    missing, extra = model.compare(got, wanted, sure)
    print("%s: numpy wants %d of %d judged, the selection holds %s; missing %d %r, extra %d %r" %
          (name, len(wanted), len(sure), "none" if got is None else len(got), len(missing), missing[:10],
           len(extra), extra[:10]))
    check.expect(dump is not None and not missing and not extra,
                 "%s: the selection is numpy's (missing %r, extra %r)" % (name, missing[:10], extra[:10]))
    return got


def script_args(points):
    return " ".join("%d %d" % (x, y) for x, y in points)


# --- The project, its cameras and points, the framed view ------------------------

if not check.batch_align(images):
    check.finish()
text = check.vmprobe_output("project-cameras", check.path("f.vmproj"), "--points")
if text is None:
    check.finish()
cameras, points = model.parse_project(text)
camera_ids, camera_centres = model.centres(cameras)
point_ids, point_positions = model.drawn_points(points)
print("the project: %d cameras, %d points, %d drawn" % (len(camera_ids), len(points), len(point_ids)))

run("S1", START + "press ID_SCENEVIEW_FRAMEALL; wait-idle; camera 1 out cam.json; dump-scene s0.json", "the first run")
cam, s0 = load("cam.json"), load("s0.json")
cloud, cloud_points = model.node_of(s0, CLOUD_PATH), model.node_of(s0, POINTS_PATH)
check.expect(cam is not None and s0 is not None, "the first run writes cam.json and s0.json")
check.expect(cloud is not None and cloud_points is not None, "s0.json has %s and %s" % (CLOUD_PATH, POINTS_PATH))
if cam is None or cloud is None or cloud_points is None:
    check.finish()
check.expect(cloud_points.get("points") == len(point_ids), "the cloud draws numpy's %d points (got %r)" %
             (len(point_ids), cloud_points.get("points")))

camera = model.camera_of_file(cam)
size = camera.viewport
cam_pixels, cam_front, cam_depths = model.project(camera, model.world_of(cloud), camera_centres)
pt_pixels, pt_front, _ = model.project(camera, model.world_of(cloud_points), point_positions)
print("the view %dx%d: %d cameras and %d points in front" % (size[0], size[1], cam_front.sum(), pt_front.sum()))

rect = model.camera_rect(cam_pixels, cam_front, size)
box = model.points_box(pt_pixels, pt_front, size)
polygon = model.camera_polygon(cam_pixels, cam_front, size)
click = model.click_camera(camera_ids, cam_pixels, cam_front, cam_depths, size)
print("numpy chooses: camera rectangle %r, points box %r, camera polygon %r, click %r" %
      (rect, box and [v.tolist() for v in box], polygon, click))
check.expect(rect is not None, "numpy finds a camera rectangle")
check.expect(box is not None, "numpy finds the points' 10-90 % box")
check.expect(polygon is not None, "numpy finds a camera polygon")
check.expect(click is not None, "numpy finds a camera more than 15 px from every other")
if rect is None or box is None or polygon is None or click is None:
    check.finish()
first, second = model.point_rects(box)
star = model.star_lasso(box)
print("point rectangles %r %r, star %r" % (first, second, star))

# --- The gestures -------------------------------------------------------------------

clicked, (CX, CY) = click
script = START + ("camera 1 in cam.json; "
                  "press ID_SELECT_CAMERAS_RECT; drag 1 %d %d %d %d; wait-idle; dump-scene r1.json; "
                  "press ID_SELECT_POINTS_RECTANGLE; drag 1 %d %d %d %d; wait-idle; dump-scene r2.json; "
                  "drag 1 %d %d %d %d left+ctrl; wait-idle; dump-scene r3.json; "
                  "press ID_SELECT_POINTS_LASSO; path 1 left %s; wait-idle; dump-scene r4.json; "
                  "press ID_EDIT_UNDO; wait-idle; dump-scene r5.json; "
                  "press ID_SELECT_CAMERAS_LASSO; path 1 left %s; wait-idle; dump-scene r6.json; "
                  "press ID_SELECT_CAMERAS_LASSO; click 1 %d %d; wait-idle; dump-scene r7.json; "
                  "press ID_VIEW3D_SFMPOINTS_ENABLE; wait-idle; press 33086; wait-idle; dump-scene r8.json; "
                  "press ID_SELECT_POINTS_LASSO; wait-idle; dump-scene r9.json" %
                  (rect + first + second + (script_args(star), script_args(polygon), CX, CY)))
result = run("S2", script, "the gesture run")
# The ribbon's point lasso is disabled while the tie points are hidden, so
# its press is the step that ends the run, and nothing after it runs.
refused = "(press ID_SELECT_POINTS_LASSO): disabled"
check.expect(result is not None and result.returncode == 1 and refused in result.stderr,
             "the gesture run ends at the refused point lasso (got %r: %s)" %
             (result and result.returncode, result and result.stderr.strip()))
r = {k: load("r%d.json" % k) for k in range(1, 10)}
for k in range(1, 9):
    check.expect(r[k] is not None, "the gesture run writes r%d.json" % k)
check.expect(r[9] is None, "no step runs after the refused press (r9.json written)")

# Camera rectangle.
wanted, sure = model.judged(camera_ids, cam_front, model.inside_rect(cam_pixels, rect),
                            model.rect_margin(cam_pixels, rect), model.RECT_MARGIN)
verdict("Camera rectangle", r[1], model.CAMERA_KIND, wanted, sure)

# Point rectangle, replacing the camera selection.
margin1 = model.rect_margin(pt_pixels, first)
inside1 = model.inside_rect(pt_pixels, first)
wanted1, sure1 = model.judged(point_ids, pt_front, inside1, margin1, model.RECT_MARGIN)
verdict("Point rectangle", r[2], model.POINT_KIND, wanted1, sure1)
check.expect(r[2] is not None and model.selection_ids(r[2], model.CAMERA_KIND) is None,
             "Point rectangle: r2 holds no camera set (got %r)" % (r[2] and r[2].get("selection")))

# Ctrl rectangle: the union.
margin2 = model.rect_margin(pt_pixels, second)
inside2 = model.inside_rect(pt_pixels, second)
# Surely in the union when surely inside either; judged outside only when
# clear of both.
sure_in = (inside1 & (margin1 >= model.RECT_MARGIN)) | (inside2 & (margin2 >= model.RECT_MARGIN))
union_margin = numpy.where(sure_in, numpy.inf, numpy.minimum(margin1, margin2))
wanted3, sure3 = model.judged(point_ids, pt_front, inside1 | inside2, union_margin, model.RECT_MARGIN)
r3_points = verdict("Ctrl rectangle", r[3], model.POINT_KIND, wanted3, sure3)

# Point lasso, replacing.
wanted4, sure4 = model.judged(point_ids, pt_front, model.inside_lasso(pt_pixels, star),
                              model.lasso_margin(pt_pixels, star), model.LASSO_MARGIN)
verdict("Point lasso", r[4], model.POINT_KIND, wanted4, sure4)

# Undo.
r5_points = model.selection_ids(r[5], model.POINT_KIND)
check.expect(r[5] is not None and r5_points == r3_points, "Undo: r5's point set is r3's (%s against %s ids)" %
             (None if r5_points is None else len(r5_points), None if r3_points is None else len(r3_points)))
print("Undo: r5 holds %s points, r3 %s" % (None if r5_points is None else len(r5_points),
                                           None if r3_points is None else len(r3_points)))

# Camera lasso.
wanted6, sure6 = model.judged(camera_ids, cam_front, model.inside_lasso(cam_pixels, polygon),
                              model.lasso_margin(cam_pixels, polygon), model.LASSO_MARGIN)
verdict("Camera lasso", r[6], model.CAMERA_KIND, wanted6, sure6)

# Click.
r7_cameras = model.selection_ids(r[7], model.CAMERA_KIND)
r7_points = model.selection_ids(r[7], model.POINT_KIND)
print("Click at (%d, %d) on camera %d: r7 cameras %r, points %s" %
      (CX, CY, clicked, r7_cameras, None if r7_points is None else len(r7_points)))
check.expect(r7_cameras == [clicked] and not r7_points,
             "Click: r7 holds exactly camera %d (cameras %r, points %r)" % (clicked, r7_cameras, r7_points))
hot = model.node_of(r[7], HOT_PATH)
records = (hot or {}).get("records") or []
centre = camera_centres[list(camera_ids).index(clicked)]
placed = numpy.array(records[0]["pose"][12:15]) if records and len(records[0].get("pose", [])) == 16 else None
scale = max(1.0, float(numpy.abs(camera_centres).max()))
off = float(numpy.abs(placed - centre).max()) if placed is not None else float("inf")
print("Click: %s has %d record(s), off the centre by %.3g" % (HOT_PATH, len(records), off))
check.expect(len(records) == 1 and off <= CENTRE_TOLERANCE * scale,
             "Click: %s sits at camera %d's centre %r (got %r)" %
             (HOT_PATH, clicked, centre.tolist(), None if placed is None else placed.tolist()))

# Wrong input: the point lasso's keyless command, which the tie points'
# switch does not disable, starts nothing while they are hidden.
tools = [w.get("name") for w in (r[8] or {}).get("widgets") or []]
print("Wrong input: r8 tie points %r, widgets %r" % ((r[8] or {}).get("switches", {}).get("tiePoints"), tools))
check.expect(r[8] is not None and LASSO_TOOL not in tools,
             "Wrong input: no \"%s\" tool starts (widgets %r)" % (LASSO_TOOL, tools))
check.expect(r[8] is not None and r[7] is not None and r[8].get("selection") == r[7].get("selection"),
             "Wrong input: r8's selection is r7's (got %r, want %r)" %
             ((r[8] or {}).get("selection"), (r[7] or {}).get("selection")))

check.finish()
