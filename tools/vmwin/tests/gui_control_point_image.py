"""The control points in a 2-D image view through vmwin: markers, placing
and stepping, on six fountain-P11 photographs (0000-0005 at 768 x 512)
aligned by the batch. The points A (images 0-2) and B (images 1-3) of
cp_fixture, SIFT features triangulated by numpy through the true cameras,
are measured at their true projections, then `suggest` (`vmprobe
commands`). A first vmwin run shows input 1 in pane 1, dumps the view (v0)
and shoots it (s0), then clicks B's marker there (c0). The second run does the same, creates "point 2" in the
control-point list, selects it, turns "Control Points" on
(ID_MANAGE_MATCHES) and clicks pane 1 at the client pixel (X, Y) that v0's
toImage maps to the image point (0.10, 0.05); it saves q1, undoes and saves
q2; then it turns the mode off, selects A and presses Down (v1), End (v2)
and Return in pane 1 (saving q3), then Home and Delete (saving q4).
`cp-dump` of each project must show:
  - s0: at the client pixel of every defined measurement of A and B in
    image 1 (numpy: v0's toImage inverted) the marker's black centre pixel
    within one pixel and its ring, RGB(0, 84, 168), within 4.5 pixels;
  - c0: the click on B's marker selects B alone;
  - the triangulated A and B of the store (header / w), projected by numpy
    through the current component's camera of image 1 (`vmprobe
    project-cameras`: x = R X + t, focal, principal point, radial k1-k3),
    land within 0.5 pixels of their measurements there: the store's
    positions are in the component's frame, which the overlay projects;
  - the second run's view has v0's transform;
  - q1: "point 2" has one defined measurement, in image 1, within 0.5
    image pixels of v0's toImage applied to (X, Y); q2: it has none;
  - v1 shows the input after image 1 in A's order (its defined and
    suggested images by input id), v2 the last of them; when that one is a
    suggestion, q3 holds it as defined at the suggested position and no
    longer as a suggestion;
  - q4: Delete on A's defined measurement in image 0 changed nothing."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cp_fixture  # noqa: E402
import vmwin_check  # noqa: E402

SIDE = cp_fixture.SIDE
RING = (0, 84, 168)
# How far from the numpy position the centre pixel and the ring may lie.
CENTRE_REACH = 1
RING_REACH = 4.5
# The shot's colours may differ this much from the marker's.
COLOUR_TOLERANCE = 2
CLICK_AT = (0.10, 0.05)

check = vmwin_check.Check(__doc__)
fixture = cp_fixture.Fixture(check, check.fountain_images())
if not fixture.ok:
    check.finish()
C = '"Project/Control points'


def save(name):
    return "files %s %s; press ID_FILE_SAVE_AS; wait-idle" % (check.work, name)


def by_name(project):
    """The parsed points of a project's cp-dump by name; a point without a
    name goes by the tree's "point N"."""
    points, _ = fixture.dump(project)
    return {(name or "point %d" % p["index"]): p for name, p in points.items()}


def view_of(name):
    return (check.load_json(name) or {}).get("view2d") or {}


# --- s0: the markers of the first run ------------------------------------------
opening = ["open m.vmproj", "layout 6", "view 0 inputs", "view 1 image 1", "wait-idle"]
# The first run learns the view's transform, so B's marker is clicked in a
# run of its own with the same layout.
check.vmwin_script_ok("S0", "; ".join(opening + ["dump-view 1 v0.json", "shot 1 s0.png"]), "the first run")
v0 = view_of("v0.json")
to_image = v0.get("toImage")
check.expect(to_image is not None and len(to_image) == 6 and v0.get("input") == 1,
             "v0: pane 1 shows input 1 with a transform (got %r)" % v0)
if to_image is None or len(to_image) != 6:
    check.finish()
a, b, c, d, e, f = to_image
M = np.array([[a, b], [d, e]])
T = np.array([c, f])


def to_client(x, y):
    return np.linalg.solve(M, np.array([x, y]) - T)


m = by_name("m.vmproj")
try:
    s0 = vmwin_check.load_rgb(check.path("s0.png")).astype(int)
except (OSError, ValueError) as error:
    check.expect(False, "s0.png is readable (%s)" % error)
    s0 = None
if s0 is not None:
    rows, cols = np.mgrid[0:s0.shape[0], 0:s0.shape[1]]
    black = (np.abs(s0) <= COLOUR_TOLERANCE).all(axis=2)
    ring = (np.abs(s0 - np.array(RING)) <= COLOUR_TOLERANCE).all(axis=2)
    shown = 0
    for name in ("A", "B"):
        at = m.get(name, {}).get("defined", {}).get(1)
        check.expect(at is not None, "m: %s is measured in image 1 (got %r)" % (name, m.get(name)))
        if at is None:
            continue
        shown += 1
        u, v = to_client(*at)
        # Pixel (i, j) covers [i, i + 1) x [j, j + 1): its centre is half a
        # pixel further in.
        du, dv = cols + 0.5 - u, rows + 0.5 - v
        centre = black & (np.maximum(np.abs(du), np.abs(dv)) <= CENTRE_REACH + 0.5)
        ringed = ring & (np.hypot(du, dv) <= RING_REACH)
        check.expect(centre.any(), "s0: a black centre pixel within %d px of %s's marker at (%.2f, %.2f) (got %r)" %
                     (CENTRE_REACH, name, u, v, s0[int(v), int(u)].tolist() if 0 <= u < s0.shape[1] and
                      0 <= v < s0.shape[0] else "outside"))
        check.expect(ringed.any(), "s0: the ring RGB%r within %.1f px of %s's marker at (%.2f, %.2f)" %
                     (RING, RING_REACH, name, u, v))
    print("s0: %d markers of image 1 looked at" % shown)

# --- c0: a click on a marker selects its point -------------------------------
at_b = m.get("B", {}).get("defined", {}).get(1)
if at_b is not None:
    u, v = (int(w) for w in to_client(*at_b))
    check.vmwin_script_ok("S0c", "; ".join(opening + ["click 1 %d %d" % (u, v), "wait-idle",
                                                     "dump-selection c0.json"]), "the marker click")
    picked = (check.load_json("c0.json") or {}).get("controlPoints")
    check.expect(picked == [m["B"]["id"]], "c0: the click at (%d, %d) selects B alone (got %r)" % (u, v, picked))

# --- the component's frame of the store's positions ------------------------------
def component_camera(text, input_id):
    """(f, px, py, k1-k3, R, t) of the first component's camera of the input
    in `vmprobe project-cameras` output, or None."""
    for line in (text or "").splitlines():
        words = line.split()
        if len(words) > 6 and words[0] == "camera" and words[1] == "0" and words[3:5] == ["input", str(input_id)]:
            at = {w: i for i, w in enumerate(words)}

            def value(key, n=1):
                return [float(x) for x in words[at[key] + 1:at[key] + 1 + n]]
            try:
                R = np.array(value("R", 9)).reshape(3, 3)
                return value("f")[0], value("px")[0], value("py")[0], value("k", 3), R, np.array(value("t", 3))
            except (KeyError, ValueError):
                return None
    return None


def reproject(cam, X):
    f, px, py, k, R, t = cam
    c = R @ X + t
    a, b = c[0] / c[2], c[1] / c[2]
    r2 = a * a + b * b
    d = 1 + k[0] * r2 + k[1] * r2 ** 2 + k[2] * r2 ** 3
    return np.array([f * a * d + px, f * b * d + py])


cam1 = component_camera(check.vmprobe_output("project-cameras", check.path("m.vmproj")), 1)
check.expect(cam1 is not None, "the component has a camera of image 1")
for name in ("A", "B") if cam1 is not None else ():
    point = m.get(name, {})
    X = cp_fixture.triangulated(point) if point else None
    at = point.get("defined", {}).get(1) if point else None
    if X is None or at is None:
        check.expect(False, "m: %s is triangulated and measured in image 1 (got %r)" % (name, point))
        continue
    off = (reproject(cam1, X) - np.array(at)) * SIDE
    print("%s in image 1: projected %.3f, %.3f px off its measurement" % (name, off[0], off[1]))
    check.expect(np.hypot(*off) <= 0.5, "%s's triangulated position projects onto its measurement in image 1 "
                 "(%.2f, %.2f px off)" % (name, off[0], off[1]))

# --- the second run: placing, Undo, stepping, Enter and Delete ------------------
X, Y = (int(round(w)) for w in to_client(*CLICK_AT))
clicked = M @ np.array([X, Y]) + T
steps = opening + ["dump-view 1 v0b.json", 'click-row inputs %s/Create" double' % C,
                   'click-row inputs %s/point 2"' % C, "press ID_MANAGE_MATCHES", "click 1 %d %d" % (X, Y),
                   "wait-idle", save("q1.vmproj"), "press ID_EDIT_UNDO", "wait-idle", save("q2.vmproj"),
                   "press ID_MANAGE_MATCHES", 'click-row inputs %s/A"' % C, "key 1 Down", "wait-idle",
                   "dump-view 1 v1.json", "key 1 End", "wait-idle", "dump-view 1 v2.json", "key 1 Return",
                   "wait-idle", save("q3.vmproj"), "key 1 Home", "wait-idle", "key 1 Delete", "wait-idle",
                   save("q4.vmproj")]
check.vmwin_script_ok("S1", "; ".join(steps), "the placing run")
check.expect(view_of("v0b.json").get("toImage") == to_image,
             "the second run's view has v0's transform (got %r)" % view_of("v0b.json").get("toImage"))

q1, q2 = by_name("q1.vmproj"), by_name("q2.vmproj")
placed = q1.get("point 2", {}).get("defined", {})
check.expect(sorted(placed) == [1], "q1: point 2 is measured in image 1 only (got %r)" % placed)
if 1 in placed:
    dx, dy = (np.array(placed[1]) - clicked) * SIDE
    check.expect(abs(dx) <= 0.5 and abs(dy) <= 0.5, "q1: the measurement lies at the click (%r against %r: "
                 "%.2f, %.2f px)" % (placed[1], clicked.tolist(), dx, dy))
check.expect("point 2" in q2 and not q2["point 2"]["defined"] and not q2["point 2"]["suggested"],
             "q2: point 2 has no measurement after Undo (got %r)" % q2.get("point 2"))
for name, q in (("q1", q1), ("q2", q2)):
    check.expect(q.get("A", {}).get("defined") == m.get("A", {}).get("defined"),
                 "%s: A keeps its measurements (got %r)" % (name, q.get("A", {}).get("defined")))

defined = m.get("A", {}).get("defined", {})
suggested = m.get("A", {}).get("suggested", {})
order = sorted(list(defined) + list(suggested))
print("A's order %r (suggested %r)" % (order, sorted(suggested)))
after = order[order.index(1) + 1] if 1 in order and order.index(1) + 1 < len(order) else None
for name, expected in (("v1", after), ("v2", order[-1] if order else None)):
    shown = view_of(name + ".json").get("input")
    check.expect(expected is not None and shown == expected, "%s shows input %r (got %r)" % (name, expected, shown))
q3, q4 = by_name("q3.vmproj"), by_name("q4.vmproj")
last = order[-1] if order else None
if last in suggested:
    a3 = q3.get("A", {})
    d3, s3 = a3.get("defined", {}), a3.get("suggested", {})
    check.expect(last in d3 and last not in s3 and np.allclose(d3.get(last, (9, 9)), suggested[last], atol=1e-5),
                 "q3: A's suggestion in image %d became defined at %r (got %r, %r)" % (last, suggested[last], d3, s3))
check.expect(q3 and q4 == q3, "q4: Delete on a defined measurement changed nothing (q3 %r, q4 %r)" %
             (sorted(q3), sorted(q4)))
check.finish()
