"""Placing a control point's measurement with a click in a 2-D image view,
through vmwin, on six fountain-P11 photographs (0000-0005 at 768 x 512)
aligned by the batch. Points A and B are measured in images 0-2 and 1-3
(`vmprobe commands`, `measure-list`). One vmwin script opens
the project, shows input 1 in pane 1 and dumps the view (v0), creates
"point 2" in the control-point list, selects it, turns "Control Points" on
(ID_MANAGE_MATCHES) and clicks pane 1 at the client pixel that v0's
toImage maps to the image point (0.10, 0.05); it saves q1, undoes and saves
q2. `cp-dump` of each must show:
  - q1: "point 2" has one defined measurement, in image 1, within 0.5
    image pixels of v0's toImage applied to the click;
  - q2: "point 2" has none; A keeps its three measurements in both."""

import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import six_images  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
W, H = 768, 512
SIDE = max(W, H)

folder = six_images.make_images(check, images)
if not check.batch_align(folder, "f.vmproj"):
    check.finish()
D = check.work
script = check.path("m.txt")
with open(script, "w") as f:
    # Measurements near the pictures' middles; their values do not matter
    # here, only that A and B exist beside the new point.
    f.write("measure-list 0:A:0.010000:0.020000 1:A:0.015000:0.025000 2:A:0.020000:0.030000\n")
    f.write("measure-list 1:B:-0.110000:0.020000 2:B:-0.115000:0.025000 3:B:-0.120000:0.030000\n")
check.vmprobe_output("commands", check.path("f.vmproj"), script, "--out", check.path("m.vmproj"))


def cp_dump(project):
    dump = check.path(os.path.basename(project) + ".cp.txt")
    with open(dump, "w") as f:
        f.write("cp-dump\n")
    return check.vmprobe_output("commands", check.path(project), dump) or ""


def parse(text):
    """{name: {image: (x, y)}} of the defined measurements of a cp-dump; a
    point without a name goes by the tree's "point N"."""
    points = {}
    for line in text.splitlines():
        m = re.match(r'^point (\d+) id -?\d+ name "([^"]*)" .* defined (\S*) suggested', line)
        if m:
            out = {}
            for item in filter(None, m.group(3).split(",")):
                image, x, y = item.split(":")
                out[int(image)] = (float(x), float(y))
            points[m.group(2) or "point %s" % m.group(1)] = out
    return points


first = ["open m.vmproj", "layout 6", "view 0 inputs", "view 1 image 1", "wait-idle", "dump-view 1 v0.json"]
result = check.vmwin_script("S0", "; ".join(first), "the first view dump")
if result is None:
    check.finish()
v0 = (check.load_json("v0.json") or {}).get("view2d") or {}
to_image = v0.get("toImage")
check.expect(to_image is not None and v0.get("input") == 1, "v0: pane 1 shows input 1 (got %r)" % v0)
if to_image is None:
    check.finish()
a, b, c, d, e, f = to_image
M = np.array([[a, b], [d, e]])
X, Y = np.linalg.solve(M, np.array([0.10 - c, 0.05 - f]))
X, Y = int(round(X)), int(round(Y))
clicked = M @ np.array([X, Y]) + np.array([c, f])

C = '"Project/Control points'
save = "files %s %%s; press ID_FILE_SAVE_AS; wait-idle" % D
steps = first[:-1] + ["dump-view 1 v1.json", 'click-row inputs %s/Create" double' % C,
                      'click-row inputs %s/point 2"' % C, "press ID_MANAGE_MATCHES", "click 1 %d %d" % (X, Y),
                      "wait-idle", save % "q1.vmproj", "press ID_EDIT_UNDO", "wait-idle", save % "q2.vmproj"]
result = check.vmwin_script("S1", "; ".join(steps), "the placing script")
if result is None:
    check.finish()
check.expect(result.returncode == 0, "the script runs (got %d: %s)" % (result.returncode, result.stderr.strip()))
v1 = (check.load_json("v1.json") or {}).get("view2d") or {}
check.expect(v1.get("toImage") == to_image, "the second run's view has v0's transform (got %r)" % v1.get("toImage"))

q1 = parse(cp_dump("q1.vmproj"))
q2 = parse(cp_dump("q2.vmproj"))
placed = q1.get("point 2", {})
check.expect(sorted(placed) == [1], "q1: point 2 is measured in image 1 only (got %r)" % placed)
if 1 in placed:
    dx = (placed[1][0] - clicked[0]) * SIDE
    dy = (placed[1][1] - clicked[1]) * SIDE
    check.expect(abs(dx) <= 0.5 and abs(dy) <= 0.5,
                 "q1: the measurement lies at the click (%r against %r: %.2f, %.2f px)" % (placed[1], clicked, dx, dy))
check.expect("point 2" in q2 and not q2["point 2"], "q2: point 2 has no measurement after Undo (got %r)" % q2)
for name, q in (("q1", q1), ("q2", q2)):
    check.expect(sorted(q.get("A", {})) == [0, 1, 2], "%s: A keeps images 0-2 (got %r)" % (name, q.get("A")))
check.finish()
