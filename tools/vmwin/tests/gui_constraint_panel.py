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
import six_images  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
CAMERAS = os.path.join(os.path.dirname(images), "gt_dense_cameras")
W, H = 768, 512


def camera(i):
    with open(os.path.join(CAMERAS, "%04d.jpg.camera" % i)) as f:
        v = [float(x) for x in f.read().split()]
    K = np.array(v[0:9]).reshape(3, 3)
    R = np.array(v[12:21]).reshape(3, 3)
    t = np.array(v[21:24])
    w, h = v[24], v[25]
    scale = np.diag([W / w, H / h, 1.0])
    # The file holds the camera's rotation (columns: axes in the world) and
    # its centre.
    return scale @ K, R.T, t


def project(i, X):
    K, Rw, c = camera(i)
    p = K @ (Rw @ (X - c))
    return p[0] / p[2], p[1] / p[2]


def normalised(u, v):
    side = max(W, H)
    return (u - W / 2) / side, (v - H / 2) / side


def axes_point(indices):
    A = np.zeros((3, 3))
    b = np.zeros(3)
    for i in indices:
        _, Rw, c = camera(i)
        d = Rw[2] / np.linalg.norm(Rw[2])
        P = np.eye(3) - np.outer(d, d)
        A += P
        b += P @ c
    return np.linalg.solve(A, b)


centre = axes_point(range(4))
_, R0, _ = camera(0)
points = {"A": centre - 0.4 * R0[0], "B": centre + 0.4 * R0[0]}
measured = {"A": (0, 1, 2), "B": (1, 2, 3)}
positions = {}
for name, X in points.items():
    for i in measured[name]:
        u, v = project(i, X)
        check.expect(0 < u < W and 0 < v < H, "%s projects into image %d (%.1f, %.1f)" % (name, i, u, v))
        positions[(name, i)] = normalised(u, v)

folder = six_images.make_images(check, images)
if not check.batch_align(folder, "f.vmproj"):
    check.finish()
script = check.path("m.txt")
with open(script, "w") as f:
    for name in ("A", "B"):
        f.write("measure-list " + " ".join("%d:%s:%.6f:%.6f" % ((i, name) + positions[(name, i)])
                                            for i in measured[name]) + "\n")
    f.write("suggest\nconstraint-add 0 0 1\n")
check.vmprobe_output("commands", check.path("f.vmproj"), script, "--out", check.path("m.vmproj"))


def cp_dump(project):
    dump = check.path(os.path.basename(project) + ".cp.txt")
    with open(dump, "w") as f:
        f.write("cp-dump\n")
    return check.vmprobe_output("commands", check.path(project), dump) or ""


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
C = '"Project/Control points'
save = "files %s %%s; press ID_FILE_SAVE_AS; wait-idle" % check.work
steps = ["open m.vmproj", "layout 6", "view 0 inputs", 'click-row inputs %s/Constraints/#0"' % C,
         "press ID_OPEN_SELECTION_SETTINGS", "dump-panels k0.json", "edit-row cValue1 2.5", "edit-row pA nobody",
         "edit-row cValue1 -1", save % "p5.vmproj", "press ID_CONSTRAIN_UPDATE", "wait-idle", save % "p7.vmproj"]
result = check.vmwin_script("S", "; ".join(steps), "the constraint panel script")
if result is None:
    check.finish()
check.expect(result.returncode == 0, "the script runs (got %d: %s)" % (result.returncode, result.stderr.strip()))
printed = result.stdout

dump = check.load_json("k0.json") or {}
panels = [p for p in dump.get("panels") or [] if p.get("title") == "Selected constraint(s)"]
check.expect(len(panels) == 1, "k0: one panel \"Selected constraint(s)\" (got %r)" %
             [p.get("title") for p in dump.get("panels") or []])
rows = {row.get("key"): row.get("shown") for row in (panels[0].get("rows") or [])} if panels else {}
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

folders = {k: check.path("update", k) for k in ("config", "home", "temp")}
for path in folders.values():
    os.makedirs(path, exist_ok=True)
update = check.run([check.args.veldmark, "p5.vmproj", "-update", "-save", "p6.vmproj", "-quit"], timeout=300,
                   XDG_CONFIG_HOME=folders["config"], HOME=folders["home"], VELDMARK_TEMP_DIR=folders["temp"])
check.expect(update.returncode == 0, "the update exits 0 (got %d: %s)" % (update.returncode, update.stderr[-400:]))
check.expect(os.path.isfile(check.path("p6.vmproj")), "the update saves p6")
p6_lines, _, p6_constraints = parse(cp_dump("p6.vmproj"))
check.expect(sorted(p6_lines) == ["A", "B"] and p6_lines == p5_lines, "p6: the same control points as p5")
check.expect(p6_constraints == p5_constraints, "p6: the same constraint as p5 (got %r)" % p6_constraints)
check.finish()
