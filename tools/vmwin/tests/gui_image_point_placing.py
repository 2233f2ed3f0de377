"""Placing and stepping through control-point measurements in a 2-D image
view, through vmwin, on six fountain-P11 photographs (0000-0005 at 768 x
512) aligned by the batch. Points A and B are placed by numpy with the true
cameras and measured at their true projections in images 0-2 and 1-3
(`vmprobe commands`, `measure-list`), then `suggest`. A first vmwin run
shows input 1 in pane 1 and dumps the view (v0). The second run does the
same, creates "point 2" in the control-point list, selects it, turns
"Control Points" on (ID_MANAGE_MATCHES) and clicks pane 1 at the client
pixel that v0's toImage maps to the image point (0.10, 0.05); it saves q1,
undoes and saves q2; then it turns the mode off, selects A and presses
Down (v2), End (v3) and Return in pane 1 (saving q3), then Home and Delete
(saving q4). `cp-dump` of each must show:
  - q1: "point 2" has one defined measurement, in image 1, within 0.5
    image pixels of v0's toImage applied to the click; q2: it has none;
  - v2 shows the input after image 1 in A's order (its defined and
    suggested images by input id), v3 the last of them; when that one is a
    suggestion, q3 holds it as defined at the suggested position and no
    longer as a suggestion;
  - q4: Delete on A's defined measurement in image 0 changed nothing."""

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
CAMERAS = os.path.join(os.path.dirname(images), "gt_dense_cameras")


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
    return (p[0] / p[2] - W / 2) / SIDE, (p[1] / p[2] - H / 2) / SIDE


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

folder = six_images.make_images(check, images)
if not check.batch_align(folder, "f.vmproj"):
    check.finish()
D = check.work
script = check.path("m.txt")
with open(script, "w") as f:
    for name in ("A", "B"):
        f.write("measure-list " + " ".join("%d:%s:%.6f:%.6f" % ((i, name) + project(i, points[name]))
                                            for i in measured[name]) + "\n")
    f.write("suggest\n")
check.vmprobe_output("commands", check.path("f.vmproj"), script, "--out", check.path("m.vmproj"))


def cp_dump(project):
    dump = check.path(os.path.basename(project) + ".cp.txt")
    with open(dump, "w") as f:
        f.write("cp-dump\n")
    return check.vmprobe_output("commands", check.path(project), dump) or ""


def entries(field):
    out = {}
    for item in filter(None, field.split(",")):
        image, x, y = item.split(":")
        out[int(image)] = (float(x), float(y))
    return out


def parse_all(text):
    """{name: (defined, suggested)}, each {image: (x, y)}, of a cp-dump; a
    point without a name goes by the tree's "point N"."""
    found = {}
    for line in text.splitlines():
        m = re.match(r'^point (\d+) id -?\d+ name "([^"]*)" .* defined (\S*) suggested (\S*) rejected', line)
        if m:
            found[m.group(2) or "point %s" % m.group(1)] = (entries(m.group(3)), entries(m.group(4)))
    return found


def parse(text):
    return {name: lists[0] for name, lists in parse_all(text).items()}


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
                      "wait-idle", save % "q1.vmproj", "press ID_EDIT_UNDO", "wait-idle", save % "q2.vmproj",
                      "press ID_MANAGE_MATCHES", 'click-row inputs %s/A"' % C, "key 1 Down", "wait-idle",
                      "dump-view 1 v2.json", "key 1 End", "wait-idle", "dump-view 1 v3.json", "key 1 Return",
                      "wait-idle", save % "q3.vmproj", "key 1 Home", "wait-idle", "key 1 Delete", "wait-idle",
                      save % "q4.vmproj"]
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

m = parse_all(cp_dump("m.vmproj"))
defined, suggested = m.get("A", ({}, {}))
order = sorted(list(defined) + list(suggested))
print("A's order %r (suggested %r)" % (order, sorted(suggested)))
after = order[order.index(1) + 1] if 1 in order and order.index(1) + 1 < len(order) else None
for name, expected in (("v2", after), ("v3", order[-1] if order else None)):
    shown = ((check.load_json(name + ".json") or {}).get("view2d") or {}).get("input")
    check.expect(expected is not None and shown == expected, "%s shows input %r (got %r)" % (name, expected, shown))
q3 = parse_all(cp_dump("q3.vmproj"))
q4 = parse_all(cp_dump("q4.vmproj"))
last = order[-1] if order else None
if last in suggested:
    d3, s3 = q3.get("A", ({}, {}))
    check.expect(last in d3 and last not in s3 and np.allclose(d3.get(last, (9, 9)), suggested[last], atol=1e-5),
                 "q3: A's suggestion in image %d became defined at %r (got %r, %r)" % (last, suggested[last], d3, s3))
check.expect(q4 == q3, "q4: Delete on a defined measurement changed nothing (q3 %r, q4 %r)" % (q3, q4))
check.finish()
