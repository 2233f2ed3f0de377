"""The measurement panel through vmwin, on six fountain-P11 photographs
(0000-0005 at 768 x 512) aligned by the batch. A point A near the optical
axes of cameras 0-3 is placed by numpy with the true cameras and measured
at its true projections in images 0, 1 and 2 with `vmprobe commands`
(`measure-list`). One vmwin script opens the project, opens A's line of
image 1 in the inputs tree ("Open Panels"), dumps the settings stack (m0),
types -40, 5000 and 300 into the x row, saves p1, undoes once and saves
p2; `vmprobe commands P S` (`cp-dump`) reads every project. It must show:
  - m0: the panel "Selected measurement" with the image's name ending in
    "0001.jpg", x and y the integer parts of A's dumped measurement in
    single precision (x*768 + 384, y*768 + 256), and the projection rows of
    the triangulated point;
  - the three edits show "0", "768" and "300";
  - p1: A's measurement in image 1 at x = (300 - 384) / 768 and
    y = (y_px - 256) / 768; p2 (one undo): x = (768 - 384) / 768."""

import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cp_fixture  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
W, H = cp_fixture.W, cp_fixture.H


def pixel(x, side):
    """The integer part of x * 768 + side / 2, summed in single precision."""
    value = np.float32(np.float32(x) * np.float32(max(W, H))) + np.float32(side * 0.5)
    return int(np.float32(value))


A = cp_fixture.axes_point(os.path.join(os.path.dirname(images), "gt_dense_cameras"), range(4))
if cp_fixture.axes_project(check, images, {"A": A}, {"A": (0, 1, 2)}, ()) is None:
    check.finish()


def image1_of(project):
    """A's defined measurement in image 1 as cp-dump prints it."""
    text = cp_fixture.cp_dump(check, project)
    m = re.search(r'^point \d+ id -?\d+ name "A" .* defined (\S*) ', text, re.M)
    for item in (m.group(1).split(",") if m else []):
        image, x, y = item.split(":")
        if int(image) == 1:
            return float(x), float(y)
    return None


before = image1_of("m.vmproj")
check.expect(before is not None, "m: A is measured in image 1")
if before is None:
    check.finish()
C = cp_fixture.POINTS_PATH
steps = ["open m.vmproj", "layout 6", "view 0 inputs", 'click-row inputs %s/A/0001.jpg"' % C,
         "press ID_OPEN_SELECTION_SETTINGS", "wait-idle", "dump-panels m0.json",
         "edit-row measurementDefinedCoordX -40", "edit-row measurementDefinedCoordX 5000",
         "edit-row measurementDefinedCoordX 300", cp_fixture.save_as(check, "p1.vmproj"), "press ID_EDIT_UNDO",
         cp_fixture.save_as(check, "p2.vmproj")]
result = check.vmwin_script("S", "; ".join(steps), "the measurement panel script")
if result is None:
    check.finish()
check.expect(result.returncode == 0, "the script runs (got %d: %s)" % (result.returncode, result.stderr.strip()))
edits = re.findall(r'^edit-row measurementDefinedCoordX: "([^"]*)"$', result.stdout, re.M)
check.expect(edits == ["0", "768", "300"], "the edits show 0, 768, 300 (got %r: %s)" % (edits, result.stdout))

panels = (check.load_json("m0.json") or {}).get("panels", [])
panel = next((p for p in panels if p.get("title") == "Selected measurement"), None)
check.expect(panel is not None, "m0: the panel \"Selected measurement\" (got %r)" % [p.get("title") for p in panels])
rows = {r.get("key"): r for r in (panel or {}).get("rows", [])}
shown = {k: r.get("shown") for k, r in rows.items()}
check.expect(str(shown.get("measurementInputName", "")).endswith("0001.jpg"),
             "m0: the image name ends in 0001.jpg (got %r)" % shown.get("measurementInputName"))
x_px, y_px = pixel(before[0], W), pixel(before[1], H)
check.expect(shown.get("measurementDefinedCoordX") == str(x_px) and shown.get("measurementDefinedCoordY") == str(y_px),
             "m0: x and y are %d, %d (got %r, %r)" % (x_px, y_px, shown.get("measurementDefinedCoordX"),
                                                       shown.get("measurementDefinedCoordY")))
for key in ("measurementProjectedCoordX", "measurementProjectedCoordY", "measurementProjectionError"):
    check.expect(key in rows and rows[key].get("readOnly") and rows[key].get("shown") not in (None, ""),
                 "m0: the projection row %s is shown read-only (got %r)" % (key, rows.get(key)))
projected = [int(shown.get(k) or -1e9) for k in ("measurementProjectedCoordX", "measurementProjectedCoordY")]
check.expect(abs(projected[0] - x_px) <= 3 and abs(projected[1] - y_px) <= 3,
             "m0: the projection lies near the measurement (got %r for %d, %d)" % (projected, x_px, y_px))

p1 = image1_of("p1.vmproj")
want = ((300 - 384) / 768, (y_px - 256) / 768)
check.expect(p1 is not None and abs(p1[0] - want[0]) < 1e-6 and abs(p1[1] - want[1]) < 1e-6,
             "p1: A in image 1 at %r (got %r)" % (want, p1))
p2 = image1_of("p2.vmproj")
check.expect(p2 is not None and abs(p2[0] - 0.5) < 1e-6, "p2: one undo gives x = 0.5 back (got %r)" % (p2,))
check.finish()
