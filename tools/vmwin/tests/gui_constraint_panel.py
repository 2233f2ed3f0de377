"""The distance-constraint panel through vmwin, and the batch keyword
"update", on six fountain-P11 photographs (0000-0005 at 768 x 512) aligned
by the batch. Two points A and B are placed by numpy with the true cameras
and measured at their true projections with `vmprobe commands`
(`measure-list`: A in images 0, 1, 2, B in 1, 2, 3), then `suggest` and a
distance A–B (`constraint-add 0 0 1`). One vmwin script opens the project,
clicks the constraint's row, opens the selection's panels (k0), types 2.5
as the defined distance, an unknown end point and a negative distance, and
saves p5, then presses the ribbon's draft update and saves p7;
`Veldmark p5.vmproj -update -save p6.vmproj -quit` makes p6;
`vmprobe commands P S` (`cp-dump`) reads the projects. It must show:
  - k0: one panel "Selected constraint(s)" whose end points are "A" and
    "B" and whose calculated distance equals numpy's distance of the two
    triangulated positions (header / w) of the dumped project (relative
    1e-5), with its coordinate system row;
  - the edits print "2.5", then two refusals with a message;
  - p5: the constraint's first value 2.5, its ends A and B, the points as
    in m;
  - p7: the points of p5, their triangulated positions moved by the
    update;
  - the update exits 0 and p6 holds the same control points as p5 (names,
    types, defined positions, measurements; the triangulated positions
    follow the updated component)."""

import math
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
if cp_fixture.axes_project(check, images, points, cp_fixture.MEASURED, ("suggest", "constraint-add 0 0 1")) is None:
    check.finish()


def cp_dump(project):
    return cp_fixture.cp_dump(check, project)


def parse(text):
    """The point lines by name (without their ids), the headers (x/w) by
    name and the constraints as (end names, first value)."""
    lines, headers, names, constraints = {}, {}, [], []
    for line in text.splitlines():
        m = re.match(r'^point \d+ id -?\d+ name "([^"]*)" (.*)$', line)
        if m:
            names.append(m.group(1))
            # The triangulated position (the header) follows the component.
            lines[m.group(1)] = re.sub(r" header \S+ \S+ \S+ \S+ ", " ", m.group(2))
            h = re.search(r" header (\S+) (\S+) (\S+) (\S+) ", line)
            if h:
                x, y, z, w = (float(h.group(k)) for k in range(1, 5))
                headers[m.group(1)] = np.array([x, y, z]) / w if w else None
            continue
        m = re.match(r"^constraint \d+ id -?\d+ kind (0x[0-9A-Fa-f]+) ends (-?\d+) (-?\d+) -?\d+ -?\d+ values (\S+) ",
                     line)
        if m:
            ends = tuple(names[int(e)] if 0 <= int(e) < len(names) else None for e in (m.group(2), m.group(3)))
            constraints.append((ends, float(m.group(4))))
    return lines, headers, constraints


m_lines, m_headers, m_constraints = parse(cp_dump("m.vmproj"))
check.expect(m_constraints == [(("A", "B"), 0.0)] or (len(m_constraints) == 1 and m_constraints[0][0] == ("A", "B")),
             "m: one constraint A-B (got %r)" % m_constraints)
C = cp_fixture.POINTS_PATH
steps = ["open m.vmproj", "layout 6", "view 0 inputs", 'click-row inputs %s/Constraints/#0"' % C,
         "press ID_OPEN_SELECTION_SETTINGS", "dump-panels k0.json", "edit-row cValue1 2.5", "edit-row pA nobody",
         "edit-row cValue1 -1", cp_fixture.save_as(check, "p5.vmproj"), "press ID_CONSTRAIN_UPDATE", "wait-idle",
         cp_fixture.save_as(check, "p7.vmproj")]
result = check.vmwin_script("S", "; ".join(steps), "the constraint panel script")
if result is None:
    check.finish()
check.expect(result.returncode == 0, "the script runs (got %d: %s)" % (result.returncode, result.stderr.strip()))
printed = result.stdout

rows = cp_fixture.panel_rows(check, "k0.json", "Selected constraint(s)")
check.expect(rows.get("pA") == "A" and rows.get("pB") == "B", "k0: end points A and B (got %r)" % rows)
check.expect("cCoordinateSystemName" in rows, "k0: the coordinate system row (got %r)" % sorted(rows))
try:
    shown = float(rows.get("cActValue1"))
except (TypeError, ValueError):
    shown = None
a, b = m_headers.get("A"), m_headers.get("B")
if a is not None and b is not None:
    want = float(np.linalg.norm(a - b))
    check.expect(shown is not None and math.isclose(shown, want, rel_tol=1e-5),
                 "k0: the calculated distance %r equals numpy's %.9g" % (rows.get("cActValue1"), want))
else:
    check.expect(False, "m: both points are triangulated (got %r)" % m_headers)

check.expect(re.search(r'^edit-row cValue1: "2\.5"$', printed, re.M) is not None,
             "the defined distance shows \"2.5\" (got %s)" % printed)
refusals = re.findall(r'^edit-row (\w+): refused "[^"]+"$', printed, re.M)
check.expect(refusals == ["pA", "cValue1"], "the unknown point and the negative distance are refused (got %r: %s)" %
             (refusals, printed))

p5_lines, p5_headers, p5_constraints = parse(cp_dump("p5.vmproj"))
check.expect(p5_constraints == [(("A", "B"), 2.5)], "p5: the constraint A-B with 2.5 (got %r)" % p5_constraints)
check.expect(p5_lines == m_lines, "p5: the points as in m")

# The ribbon's draft update moves the component (and with it the
# triangulated positions) and keeps the points.
p7_lines, p7_headers, p7_constraints = parse(cp_dump("p7.vmproj"))
check.expect(p7_lines == p5_lines and p7_constraints == p5_constraints, "p7: the control points of p5")
check.expect(sorted(p7_headers) == ["A", "B"] and any(
    p7_headers[n] is None or p5_headers.get(n) is None or not np.allclose(p7_headers[n], p5_headers[n], rtol=0, atol=1e-6)
    for n in p7_headers), "p7: the update moved the triangulated positions (got %r, %r)" % (p5_headers, p7_headers))

update = check.run([check.args.veldmark, "p5.vmproj", "-update", "-save", "p6.vmproj", "-quit"], timeout=300,
                   **cp_fixture.own_folders(check, "update"))
check.expect(update.returncode == 0, "the update exits 0 (got %d: %s)" % (update.returncode, update.stderr[-400:]))
check.expect(os.path.isfile(check.path("p6.vmproj")), "the update saves p6")
p6_lines, _, p6_constraints = parse(cp_dump("p6.vmproj"))
check.expect(sorted(p6_lines) == ["A", "B"] and p6_lines == p5_lines, "p6: the same control points as p5")
check.expect(p6_constraints == p5_constraints, "p6: the same constraint as p5 (got %r)" % p6_constraints)
check.finish()
