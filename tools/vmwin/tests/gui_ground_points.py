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
    scale = np.diag([W / v[24], H / v[25], 1.0])
    # The file holds the camera's rotation (columns: axes in the world) and
    # its centre.
    return scale @ K, R.T, t


def project(i, X):
    K, Rw, c = camera(i)
    p = K @ (Rw @ (X - c))
    return p[0] / p[2], p[1] / p[2]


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
        positions[(name, i)] = ((u - W / 2) / max(W, H), (v - H / 2) / max(W, H))

folder = six_images.make_images(check, images)
if not check.batch_align(folder, "f.vmproj"):
    check.finish()
script = check.path("m.txt")
with open(script, "w") as f:
    for name in ("A", "B"):
        f.write("measure-list " + " ".join("%d:%s:%.6f:%.6f" % ((i, name) + positions[(name, i)])
                                            for i in measured[name]) + "\n")
    f.write("suggest\n")
check.vmprobe_output("commands", check.path("f.vmproj"), script, "--out", check.path("m.vmproj"))


def cp_points(project):
    dump = check.path(os.path.basename(project) + ".cp.txt")
    with open(dump, "w") as f:
        f.write("cp-dump\n")
    out = {}
    for line in (check.vmprobe_output("commands", check.path(project), dump) or "").splitlines():
        m = re.match(r'^point \d+ id -?\d+ name "([^"]*)" type (-?\d+) guid \S+ pos (\S+) (\S+) (\S+) '
                     r'header (\S+) (\S+) (\S+) (\S+) ', line)
        if m:
            values = [float(x) for x in m.groups()[2:]]
            out[m.group(1)] = {"type": int(m.group(2)), "pos": values[0:3], "header": values[3:7]}
    return out


def save(name):
    return "files %s %s; press ID_FILE_SAVE_AS; wait-idle" % (check.work, name)


m = cp_points("m.vmproj")
C = '"Project/Control points'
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
dump = check.load_json("g0.json") or {}
panels = [p for p in dump.get("panels") or [] if p.get("title") == "Selected control point(s)"]
check.expect(len(panels) == 1, "g0: one panel \"Selected control point(s)\" (got %r)" %
             [p.get("title") for p in dump.get("panels") or []])
g0 = {row.get("key"): row.get("shown") for row in (panels[0].get("rows") or [])} if panels else {}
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
