"""The region box's gizmos in the 3-D view through vmwin, on fountain-P11
aligned by the batch:
  - after Frame All and Set Region Automatically the box node is the
    selection and "Navigation", "BoxScale" and "Background" are active at
    level 1, the "Navigation" frame is a numpy model's (at the box centre,
    axes turned toward the camera, a constant size on the screen);
  - the saved project keeps the ground plane, the pivot and the region as
    the component's view state, and saving it again keeps them (the
    batch's aligned project keeps only its identity ground plane);
  - dragging the X arrow moves the box by the model's closest-point delta
    and keeps its axes, Undo gives it back bit for bit, dragging the max-X
    disc grows the box along X with the min face in place, a file that is
    not a region is refused by name and changes nothing, and the saved
    region is the box."""

import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gizmo_model  # noqa: E402
import scene_model  # noqa: E402
import vmwin_check  # noqa: E402
import widget_model  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
load = check.load_json
run = check.vmwin_script_ok
probe_lines = check.vmprobe_output

BOX_PATH = "reconstruction\\reconstructionBox"
PARENT_PATH = "reconstruction"
TOOLS = ("Navigation", "BoxScale", "Background")
VIEW_STATE = ("GroundPlane", "Pivot", "ReconstructionRegion")
FRAME_TOLERANCE = 1e-4
METADATA_TOLERANCE = 1e-6
DELTA_TOLERANCE = 1e-4
AXIS_TOLERANCE = 1e-5
REGION_TOLERANCE = 1e-5
D = check.work
START = "open f.vmproj; layout 1; view 1 3d; "


def node_of(dump, path):
    for node in (dump or {}).get("nodes", []):
        if node.get("path") == path:
            return node
    return None


def box_of(dump, what):
    """The box node of a scene dump, or None with the reason reported."""
    if dump is None:
        check.expect(False, "%s: no scene dump was written" % what)
        return None
    node = node_of(dump, BOX_PATH)
    check.expect(node is not None, "%s: the scene has the node %s (nodes %r)" %
                 (what, BOX_PATH, [n.get("path") for n in dump.get("nodes", [])]))
    return node


def matrix(node, member="local"):
    values = widget_model.as_numbers((node or {}).get(member), 16)
    return None if values is None else values.reshape(4, 4)


def metadata_of(project, what):
    """The view state entries of the project's first component: {KEY: 4 x 4
    or None}, the tie-point switch, or (None, None)."""
    text = probe_lines("component-metadata", check.path(project))
    if text is None:
        return None, None
    parsed = gizmo_model.parse_metadata(text)
    if not parsed:
        print("%s: component-metadata printed %r" % (what, text[-400:]))
        return {}, None
    first = parsed[min(parsed)]
    print("%s: component %d metadata %s, sparsePointsVisible %r" %
          (what, min(parsed), sorted(first["metadata"]), first["sparsePointsVisible"]))
    return first["metadata"], first["sparsePointsVisible"]


def widget_list(dump):
    widgets = (dump or {}).get("widgets")
    return widgets if isinstance(widgets, list) else None


def navigation_widget(dump, what):
    found = widget_model.widgets_named(dump or {}, "Navigation")
    if found is None:
        check.expect(False, "%s: dump-scene has no \"widgets\" member" % what)
        return None
    return found[0] if len(found) == 1 else None


def same_node(a, b):
    return a is not None and b is not None and all(a.get(k) == b.get(k) for k in ("local", "world", "bounds"))


# --- The region, its tools and the Navigation frame ----------------------------

if not check.batch_align(images):
    check.finish()
run("S1", START + "press ID_SCENEVIEW_FRAMEALL; wait-idle; press ID_MODEL_SET_REGION_AUTOMATIC; wait-idle; "
    "camera 1 out cam.json; dump-scene a.json; files %s g.vmproj; press ID_FILE_SAVE_AS; wait-idle" % D,
    "the region script")
cam, a = load("cam.json"), load("a.json")
box = box_of(a, "after Set Region Automatically")
check.expect(cam is not None, "the region script writes cam.json")
if box is None or cam is None:
    check.finish()
check.expect(a.get("selection") == [{"node": BOX_PATH}], "the region box is the selection (got %r)" %
             a.get("selection"))
widgets = widget_list(a)
check.expect(widgets is not None, "dump-scene lists the active widgets")
for name in TOOLS:
    levels = [w.get("level") for w in widgets or [] if w.get("name") == name]
    check.expect(levels == [1], "\"%s\" is active at level 1 (got levels %r; widgets %r)" %
                 (name, levels, [(w.get("name"), w.get("level")) for w in widgets or []]))

camera = scene_model.Camera.from_file(cam)
world = gizmo_model.as_matrix(box["world"], float)
frame = gizmo_model.navigation_frame(camera, world)
centre, axes, half = gizmo_model.box_parts(world)
print("the box: centre %r, half-extents %r; numpy's Navigation frame %r" %
      (centre.tolist(), half.tolist(), frame.ravel().tolist()))
navigation = navigation_widget(a, "after Set Region Automatically")
if navigation is not None:
    difference = widget_model.frame_difference(navigation.get("frame"), frame)
    print("the Navigation frame is off numpy's by %.3g" % difference)
    check.expect(difference <= FRAME_TOLERANCE, "the Navigation frame is numpy's within %g (got %r, want %r)" %
                 (FRAME_TOLERANCE, navigation.get("frame"), frame.ravel().tolist()))

arrow = gizmo_model.arrow_pixel(camera, frame, world)
disc = gizmo_model.disc_pixel(camera, world, frame)
print("pixels: the X arrow %r, the max-X disc %r" % (arrow, disc))
check.expect(arrow is not None, "numpy finds a pixel on the X arrow alone with an end 100 px along it")
check.expect(disc is not None, "numpy finds the max-X disc's centre pixel with an end 60 px along X")

# --- The saved view state ------------------------------------------------------

stored, switch = metadata_of("g.vmproj", "g.vmproj")
if stored is not None:
    ground = stored.get("GroundPlane")
    lengths = numpy.linalg.norm(ground[:3, :3], axis=1) if ground is not None else None
    check.expect(lengths is not None and numpy.abs(lengths - 1.0).max() <= METADATA_TOLERANCE,
                 "g.vmproj has a GroundPlane with unit rows 0-2 (row lengths %r)" %
                 (lengths.tolist() if lengths is not None else "missing"))
    check.expect(stored.get("Pivot") is not None, "g.vmproj has a Pivot (entries %r)" % sorted(stored))
    region, local = stored.get("ReconstructionRegion"), matrix(box)
    off = float(numpy.abs(region - local).max()) if region is not None and local is not None else float("inf")
    check.expect(off <= METADATA_TOLERANCE, "g.vmproj's ReconstructionRegion is a.json's box local transform "
                 "within %g (got %r, want %r)" % (METADATA_TOLERANCE, region.ravel().tolist() if region is not None
                                                   else None, box.get("local")))
# The batch's save stores the view state too: the ground plane it never
# moved, and neither a pivot nor a region, which it never made.
plain, _ = metadata_of("f.vmproj", "f.vmproj")
if plain is not None:
    check.expect(sorted(k for k in VIEW_STATE if k in plain) == ["GroundPlane"],
                 "f.vmproj keeps only the ground plane of the view state (got %r)" % sorted(plain))
    ground = plain.get("GroundPlane")
    off = float(numpy.abs(ground - numpy.eye(4)).max()) if ground is not None else float("inf")
    check.expect(off <= METADATA_TOLERANCE, "f.vmproj's ground plane is the identity (off by %.3g)" % off)

if stored is not None:
    run("S3", "open g.vmproj; layout 1; view 1 3d; wait-idle; files %s h.vmproj; press ID_FILE_SAVE_AS; wait-idle"
        % D, "the save-again script")
    again, switch_again = metadata_of("h.vmproj", "h.vmproj")
    if again is not None:
        check.expect(sorted(again) == sorted(stored), "h.vmproj has g.vmproj's entries (got %r, want %r)" %
                     (sorted(again), sorted(stored)))
        for key in sorted(set(again) & set(stored)):
            x, y = again[key], stored[key]
            off = float(numpy.abs(x - y).max()) if x is not None and y is not None else float("inf")
            check.expect(off <= METADATA_TOLERANCE, "h.vmproj's %s is g.vmproj's within %g (off by %.3g)" %
                         (key, METADATA_TOLERANCE, off))
        check.expect(switch_again == switch, "h.vmproj keeps sparsePointsVisible %r (got %r)" % (switch,
                                                                                                 switch_again))

if arrow is None or disc is None:
    check.finish()

# --- Arrow drag, Undo, face drag, wrong input, saved region -------------------

(X0, Y0), (X1, Y1) = arrow
(DX0, DY0), (DX1, DY1) = disc
with open(check.path("junk.vmbox"), "w") as f:
    f.write("this is not a reconstruction region\n")
script = START + ("camera 1 in cam.json; press ID_MODEL_SET_REGION_AUTOMATIC; wait-idle; dump-scene b0.json; "
                  "drag 1 %d %d %d %d left; wait-idle; dump-scene b1.json; press ID_EDIT_UNDO; wait-idle; "
                  "dump-scene b2.json; drag 1 %d %d %d %d left; wait-idle; dump-scene b3.json; "
                  "files %s junk.vmbox; press ID_IMPORT_RECONSTRUCTION_REGION; wait-idle; dump w4.json; "
                  "dump-scene b4.json; files %s w.vmproj; press ID_FILE_SAVE_AS; wait-idle" %
                  (X0, Y0, X1, Y1, DX0, DY0, DX1, DY1, D, D))
run("S2", script, "the drag script")
dumps = {n: load(n + ".json") for n in ("b0", "b1", "b2", "b3", "b4")}
boxes = {n: box_of(d, n + ".json") for n, d in dumps.items()}
b0 = boxes["b0"]
check.expect(b0 is not None and b0.get("local") == box.get("local"),
             "the drag script starts from a.json's box (got %r, want %r)" % (b0 and b0.get("local"), box.get("local")))
start_widget = navigation_widget(dumps["b0"], "b0.json")
if start_widget is not None:
    moved = widget_model.frame_difference(start_widget.get("frame"), frame)
    check.expect(moved <= FRAME_TOLERANCE, "the drag script shows a.json's Navigation frame (off by %.3g)" % moved)
parent = matrix(node_of(dumps["b0"], PARENT_PATH), "world")
check.expect(parent is not None, "b0.json has the node %s with its world transform" % PARENT_PATH)
if b0 is None or parent is None:
    check.finish()

# Arrow drag: the axes stay, the centre moves by the closest-point delta.
delta = gizmo_model.arrow_drag(camera, frame, (X0, Y0), (X1, Y1))
local0, local1 = matrix(b0), matrix(boxes["b1"])
if delta is None:
    check.expect(False, "numpy's X axis line is parallel to a drag ray")
elif local1 is not None:
    wanted = gizmo_model.into_parent(delta, parent)
    got = local1[3, :3] - local0[3, :3]
    print("the arrow drag: world delta %r, in the parent's frame %r, the box moved by %r" %
          (delta.tolist(), wanted.tolist(), got.tolist()))
    check.expect(boxes["b1"]["local"][:12] == b0["local"][:12],
                 "the arrow drag keeps rows 0-2 of the box bit for bit (got %r, want %r)" %
                 (boxes["b1"]["local"][:12], b0["local"][:12]))
    off = float(numpy.abs(got - wanted).max())
    check.expect(off <= DELTA_TOLERANCE, "the arrow drag moves the box by numpy's delta within %g (got %r, want %r)"
                 % (DELTA_TOLERANCE, got.tolist(), wanted.tolist()))

# Undo: bit for bit.
check.expect(same_node(boxes["b2"], b0), "Undo gives b0's box back bit for bit (got %r, want %r)" %
             (boxes["b2"] and boxes["b2"].get("local"), b0.get("local")))

# Face drag: the axes stay, X grows by delta / 2 on each side of the centre,
# the min face stays.
b2 = boxes["b2"] if same_node(boxes["b2"], b0) else b0
world2, world3 = matrix(b2, "world"), matrix(boxes["b3"], "world")
dragged = gizmo_model.face_drag(camera, world2, (DX0, DY0), (DX1, DY1))
if dragged is None:
    check.expect(False, "numpy's X axis line is parallel to a face drag ray")
elif world3 is not None:
    grow, scaled = dragged
    c2, a2, h2 = gizmo_model.box_parts(world2)
    c3, a3, h3 = gizmo_model.box_parts(world3)
    _, la2, _ = gizmo_model.box_parts(matrix(b2))
    _, la3, _ = gizmo_model.box_parts(matrix(boxes["b3"]))
    print("the face drag: delta %.9g; half-extents %r -> %r; centre %r -> %r" %
          (grow, h2.tolist(), h3.tolist(), c2.tolist(), c3.tolist()))
    tolerance = DELTA_TOLERANCE * h2[0]
    turned = float(max(numpy.abs(a3 - a2).max(), numpy.abs(la3 - la2).max()))
    check.expect(turned <= AXIS_TOLERANCE, "the face drag keeps the box axes within %g (off by %.3g)" %
                 (AXIS_TOLERANCE, turned))
    check.expect(abs(h3[0] - h2[0] - grow / 2.0) <= tolerance and numpy.abs(h3[1:] - h2[1:]).max() <= tolerance,
                 "the face drag grows the X half-extent by delta / 2 = %.9g and keeps Y and Z (got %r, from %r)" %
                 (grow / 2.0, h3.tolist(), h2.tolist()))
    wanted_centre = c2 + a2[0] * grow / 2.0
    check.expect(numpy.abs(c3 - wanted_centre).max() <= tolerance,
                 "the face drag moves the centre by delta / 2 along X (got %r, want %r)" %
                 (c3.tolist(), wanted_centre.tolist()))
    min_face = (c2 - h2[0] * a2[0], c3 - h3[0] * a3[0])
    check.expect(numpy.abs(min_face[1] - min_face[0]).max() <= tolerance,
                 "the face drag keeps the min face (got %r, want %r)" % (min_face[1].tolist(), min_face[0].tolist()))
    wanted_local = gizmo_model.local_after(matrix(b2), parent, scaled)
    off = float(numpy.abs(matrix(boxes["b3"]) - wanted_local).max())
    check.expect(off <= tolerance, "the face-dragged box's local transform is numpy's within %.3g (got %r, want %r)"
                 % (tolerance, boxes["b3"]["local"], wanted_local.ravel().tolist()))

# Wrong input: nothing changes, a message names the file.
check.expect(same_node(boxes["b4"], boxes["b3"]), "importing junk.vmbox leaves the box bit for bit (got %r, want %r)"
             % (boxes["b4"] and boxes["b4"].get("local"), boxes["b3"] and boxes["b3"].get("local")))
shown = (load("w4.json") or {}).get("messages", [])
named = [m for m in shown if "junk.vmbox" in (m.get("caption") or "") + (m.get("text") or "")]
check.expect(bool(named), "a message names junk.vmbox (messages %r)" % [(m.get("caption"), m.get("text"))
                                                                        for m in shown])

# Saved region: the box of b3 as centre, unit axes and half-extents.
text = probe_lines("project-model", check.path("w.vmproj"))
if text is not None and boxes["b3"] is not None:
    regions = gizmo_model.parse_regions(text)
    readable = [r for r in regions if isinstance(r, tuple)]
    if not readable:
        models = [line for line in text.splitlines() if line.startswith("model ")]
        check.expect(False, "vmprobe project-model w.vmproj prints a \"region\" line with 15 numbers (got %r; it "
                     "prints one per model, and it lists %d model(s))" % (regions, len(models)))
        # Where the region went instead: the component's view state.
        saved, _ = metadata_of("w.vmproj", "w.vmproj")
        kept = (saved or {}).get("ReconstructionRegion")
        if kept is not None:
            print("note: w.vmproj's ReconstructionRegion view state is off b3's box by %.3g" %
                  float(numpy.abs(kept - matrix(boxes["b3"])).max()))
    else:
        off = gizmo_model.region_difference(readable[0], matrix(boxes["b3"]))
        print("the saved region is off b3's box by %.3g" % off)
        check.expect(off <= REGION_TOLERANCE, "w.vmproj's region is b3's box within %g (got %r, box %r)" %
                     (REGION_TOLERANCE, [v.tolist() for v in readable[0]], boxes["b3"]["local"]))

check.finish()
