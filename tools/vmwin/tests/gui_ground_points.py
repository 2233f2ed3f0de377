"""The ground points panel through vmwin, on six fountain-P11 photographs
(0000-0005 at 768 x 512) aligned by the batch. Two points A (images 0-2)
and B (images 1-3) are placed by numpy with the true cameras and measured
at their true projections with `vmprobe commands` (`measure-list`,
`suggest`). One vmwin script clicks A in the project tree, opens its panel
(g0), makes it a ground control point at (12.5, -3.25, 100), types "abc"
into x (p1), renames it "Tower" (p2) and undoes that (p3); `vmprobe
commands P S` (`cp-dump`) reads every project. It must show:
  - g0: one panel "Selected control point(s)" with "gpName" A, "gpType"
    "Tie point" and the actual position rows equal to A's triangulated
    position (the dumped header over its w) within 1e-4 of its size;
  - p1: A of type 1 at (12.5, -3.25, 100), "abc" refused with a message,
    B untouched;
  - p2: A named "Tower"; p3: "A" again;
  - g1: deleting A closes its panel."""

import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cp_fixture  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
points = cp_fixture.axes_points(os.path.join(os.path.dirname(images), "gt_dense_cameras"))
if cp_fixture.axes_project(check, images, points, cp_fixture.MEASURED) is None:
    check.finish()


def cp_points(project):
    out = {}
    for line in cp_fixture.cp_dump(check, project).splitlines():
        m = re.match(r'^point \d+ id -?\d+ name "([^"]*)" type (-?\d+) guid \S+ pos (\S+) (\S+) (\S+) '
                     r'header (\S+) (\S+) (\S+) (\S+) ', line)
        if m:
            values = [float(x) for x in m.groups()[2:]]
            out[m.group(1)] = {"type": int(m.group(2)), "pos": values[0:3], "header": values[3:7]}
    return out


def save(name):
    return cp_fixture.save_as(check, name)


m = cp_points("m.vmproj")
C = cp_fixture.POINTS_PATH
steps = ["open m.vmproj", "layout 6", "view 0 inputs", 'click-row inputs %s/A"' % C,
         "press ID_OPEN_SELECTION_SETTINGS", "dump-panels g0.json", 'edit-row gpType "Ground control"',
         "edit-row gpP1 12.5", "edit-row gpP2 -3.25", "edit-row gpP3 100", "edit-row gpP1 abc", save("p1.vmproj"),
         "edit-row gpName Tower", save("p2.vmproj"), "press ID_EDIT_UNDO", save("p3.vmproj"),
         'click-row inputs %s/A" action 0' % C, "wait-idle", "dump-panels g1.json"]
result = check.vmwin_script("S", "; ".join(steps), "the ground points script")
if result is None:
    check.finish()
check.expect(result.returncode == 0, "the script runs (got %d: %s)" % (result.returncode, result.stderr.strip()))

# --- g0: the panel of A ---------------------------------------------------------
g0 = cp_fixture.panel_rows(check, "g0.json", "Selected control point(s)")
check.expect(g0.get("gpName") == "A", "g0: gpName A (got %r)" % g0.get("gpName"))
check.expect(g0.get("gpType") == "Tie point", "g0: gpType \"Tie point\" (got %r)" % g0.get("gpType"))
if "A" in m and m["A"]["header"][3] != 0:
    header = m["A"]["header"]
    actual = np.array(header[0:3]) / header[3]
    size = max(1.0, float(np.linalg.norm(actual)))
    try:
        shown = np.array([float(g0.get(k)) for k in ("gpActualP1", "gpActualP2", "gpActualP3")])
        error = float(np.max(np.abs(shown - actual)))
        check.expect(error <= 1e-4 * size, "g0: the actual position %r (got %r)" % (list(actual), list(shown)))
    except (TypeError, ValueError):
        check.expect(False, "g0: the actual position rows are numbers (got %r)" %
                     [g0.get(k) for k in ("gpActualP1", "gpActualP2", "gpActualP3")])
else:
    check.expect(False, "m: A is triangulated (got %r)" % m.get("A"))

# --- p1 to p3: the edits --------------------------------------------------------
refused = re.findall(r"^edit-row gpP1: refused (.+)$", result.stdout, re.M)
check.expect(len(refused) == 1 and refused[0].strip('"'), "p1: \"abc\" is refused with a message (got %r)" % refused)
p1, p2, p3 = cp_points("p1.vmproj"), cp_points("p2.vmproj"), cp_points("p3.vmproj")
a = p1.get("A", {})
check.expect(a.get("type") == 1 and a.get("pos") == [12.5, -3.25, 100.0],
             "p1: A of type 1 at (12.5, -3.25, 100) (got %r)" % a)
check.expect(p1.get("B", {}).get("pos") == m.get("B", {}).get("pos") and
             p1.get("B", {}).get("type") == m.get("B", {}).get("type"), "p1: B untouched (got %r)" % p1.get("B"))
check.expect("Tower" in p2 and "A" not in p2, "p2: A is named Tower (got %r)" % sorted(p2))
check.expect("A" in p3 and p3["A"].get("pos") == [12.5, -3.25, 100.0], "p3: A again (got %r)" % sorted(p3))
g1 = check.load_json("g1.json") or {}
check.expect(not [p for p in g1.get("panels") or [] if p.get("title") == "Selected control point(s)"],
             "g1: A's panel closed with A (got %r)" % [p.get("title") for p in g1.get("panels") or []])
check.finish()
