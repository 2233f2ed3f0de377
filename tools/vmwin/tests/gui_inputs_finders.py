"""The selection finders through vmwin, on six fountain-P11 photographs
(0000-0005 at 768 x 512) aligned by the batch. With the cameras of inputs
0 and 1 selected (`select-cameras`):
  - a: Find Points keeps the cameras {0, 1} and selects, with the current
    component as owner, exactly the tie points that a camera of input 0
    or 1 observes (vmprobe's `tiepoints` of the saved project);
  - b: Find Images then selects the inputs of every camera observing one
    of those points, the points unchanged;
  - c: Find CPs finds no control point in a project without any, so only
    the (absent) control points leave the selection: it stays b's.
dump-selection prints nothing."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import six_images  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
source = check.fountain_images()
six = six_images.make_images(check, source)

if not check.batch_align(six, "f.vmproj"):
    check.finish()

# The cameras' inputs and the tie points' cameras, as the saved project
# holds them.
input_of, seen_by = six_images.tie_points(check, "f.vmproj")
check.expect(len(input_of) >= 2 and seen_by, "vmprobe lists the cameras and tie points (got %d cameras, %d points)"
             % (len(input_of), len(seen_by)))
check.expect({0, 1} <= set(input_of.values()), "inputs 0 and 1 are cameras (got %r)" % sorted(input_of.values()))

wanted_points = [j for j, cams in enumerate(seen_by) if any(input_of.get(c) in (0, 1) for c in cams)]
wanted_images = sorted({input_of[c] for j in wanted_points for c in seen_by[j] if c in input_of})

script = ("open f.vmproj; layout 6; view 0 inputs; select-cameras 0 1; wait-idle; "
          "press ID_FIND_POINTS; wait-idle; dump-selection a.json; "
          "press ID_FIND_IMAGES; wait-idle; dump-selection b.json; "
          "press ID_FIND_CONTROL_POINTS; wait-idle; dump-selection c.json")
result = check.vmwin_script(check.path("S"), script, "the finders")
if result is not None:
    check.expect(result.returncode == 0, "the finders run (got %d: %s)" % (result.returncode, result.stderr.strip()))
    check.expect(result.stdout == "", "dump-selection prints nothing (got %r)" % result.stdout)
a = check.load_json("a.json")
b = check.load_json("b.json")
c = check.load_json("c.json")
check.expect(a is not None and b is not None and c is not None, "the three selections are written")
if a is not None:
    points = a["points"]
    print("a: %d cameras, %d points (vmprobe: %d)" % (len(a["cameras"]), len(points["ids"]), len(wanted_points)))
    check.expect(a["cameras"] == [0, 1], "a: the cameras stay {0, 1} (got %r)" % a["cameras"])
    check.expect(isinstance(points["owner"], str) and points["owner"].startswith("{"),
                 "a: the points have an owner (got %r)" % points["owner"])
    check.expect(points["ids"] == wanted_points and wanted_points,
                 "a: exactly the tie points of inputs 0 and 1 (%d wanted, %d got)"
                 % (len(wanted_points), len(points["ids"])))
    check.expect(a["controlPoints"] == [] and a["measurements"] == [] and a["constraints"] == [],
                 "a: nothing else is selected")
if a is not None and b is not None:
    print("b: cameras %r (vmprobe: %r)" % (b["cameras"], wanted_images))
    check.expect(b["cameras"] == wanted_images, "b: the inputs of the cameras observing the points (wanted %r, got %r)"
                 % (wanted_images, b["cameras"]))
    check.expect(b["points"] == a["points"], "b: the points are unchanged")
if b is not None and c is not None:
    check.expect(c == b, "c: Find CPs without control points leaves the selection as it was")
check.finish()
