"""The image views' "Define Distance" tool through vmwin, on six fountain-P11
photographs (0000-0005 at 768 x 512) aligned by the batch, with the points A
(images 0-2) and B (images 1-3) of cp_fixture measured at their true
projections. A first run shows input 1 in pane 1 and dumps the view (v0);
numpy maps A's and B's measurements in image 1 to the pane's client pixels
(xa, ya), (xb, yb) through v0's toImage and picks (xe, ye), at least 40
pixels from every marker of image 1. The second run, with the same layout,
presses ID_CONSTRAIN_DISTANCE, drags in pane 1 from A to B (saving p3), from
A to (xe, ye) (saving p4), then right-clicks pane 1 at (xe, ye), which stops
the tool, and drags from A to B once more (saving p5). `cp-dump` must show:
  - m: no constraint;
  - p3: one constraint, of the distance type (0), with the flag "distance
    not defined" (0x10), from A to B;
  - p4: the same constraints as p3 (a release away from every marker
    creates nothing);
  - p5: the same constraints as p3 (the right click stopped the tool).
A third run with panes 1 and 2 showing inputs 1 and 2 (layout 4) dumps both
views and the window's widgets, whose image views give the panes' places; a
fourth, with the tool on, drags from A in pane 1 onto A in pane 2 (saving
p6), then onto B in pane 2 (saving p7), the positions in pane 1's pixels:
  - p6: no constraint (the same point in another view is no second point);
  - p7: one constraint from A to B, its distance not defined."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cp_fixture  # noqa: E402
import vmwin_check  # noqa: E402

# How far (xe, ye) stays from every marker, in client pixels.
CLEARANCE = 40

check = vmwin_check.Check(__doc__)
fixture = cp_fixture.Fixture(check, check.fountain_images())
if not fixture.ok:
    check.finish()


def save(name):
    return "files %s %s; press ID_FILE_SAVE_AS; wait-idle" % (check.work, name)


opening = ["open m.vmproj", "layout 6", "view 0 inputs", "view 1 image 1", "wait-idle"]
check.vmwin_script_ok("D0", "; ".join(opening + ["dump-view 1 v0.json"]), "the first run")
v0 = (check.load_json("v0.json") or {}).get("view2d") or {}
to_image = v0.get("toImage")
client = v0.get("client")
check.expect(to_image is not None and len(to_image) == 6 and v0.get("input") == 1 and client,
             "v0: pane 1 shows input 1 with a transform (got %r)" % v0)
if to_image is None or len(to_image) != 6 or not client:
    check.finish()
a, b, c, d, e, f = to_image
M = np.array([[a, b], [d, e]])
T = np.array([c, f])


def to_client(x, y):
    return np.linalg.solve(M, np.array([x, y]) - T)


points, constraints = fixture.dump("m.vmproj")
check.expect(constraints == [], "m: no constraint (got %r)" % constraints)
markers = []
for point in points.values():
    for kind in ("defined", "suggested"):
        if 1 in point[kind]:
            markers.append(to_client(*point[kind][1]))
ends = {}
for name in ("A", "B"):
    at = points.get(name, {}).get("defined", {}).get(1)
    check.expect(at is not None, "m: %s is measured in image 1 (got %r)" % (name, points.get(name)))
    if at is not None:
        ends[name] = tuple(int(round(w)) for w in to_client(*at))
if len(ends) != 2:
    check.finish()
for name, (u, v) in ends.items():
    check.expect(0 <= u < client[0] and 0 <= v < client[1], "%s's marker (%d, %d) lies in the pane %r" %
                 (name, u, v, client))

# The free spot nearest the pane's centre.
free = None
centre = np.array(client) / 2.0
for v in range(10, client[1] - 10, 5):
    for u in range(10, client[0] - 10, 5):
        if all(np.hypot(u - m[0], v - m[1]) >= CLEARANCE for m in markers):
            if free is None or np.hypot(*(np.array([u, v]) - centre)) < np.hypot(*(np.array(free) - centre)):
                free = (u, v)
check.expect(free is not None, "a spot %d px from every marker of image 1" % CLEARANCE)
if free is None:
    check.finish()
(xa, ya), (xb, yb), (xe, ye) = ends["A"], ends["B"], free
print("A at (%d, %d), B at (%d, %d), free spot (%d, %d)" % (xa, ya, xb, yb, xe, ye))

steps = opening + ["press ID_CONSTRAIN_DISTANCE", "wait-idle",
                   "drag 1 %d %d %d %d left 4" % (xa, ya, xb, yb), "wait-idle", save("p3.vmproj"),
                   "drag 1 %d %d %d %d left 4" % (xa, ya, xe, ye), "wait-idle", save("p4.vmproj"),
                   "click 1 %d %d right" % (xe, ye), "wait-idle",
                   "drag 1 %d %d %d %d left 4" % (xa, ya, xb, yb), "wait-idle", save("p5.vmproj")]
check.vmwin_script_ok("D1", "; ".join(steps), "the define-distance run")

_, p3 = fixture.dump("p3.vmproj")
check.expect(len(p3) == 1, "p3: one constraint (got %r)" % p3)
if p3:
    made = p3[0]
    check.expect(made["kind"] & 0xFFFFF == 0, "p3: a distance constraint (kind %#x)" % made["kind"])
    check.expect(made["flags"] & 0x10, "p3: its distance is not defined yet (flags %#x)" % made["flags"])
    check.expect(made["ends"] == ("A", "B"), "p3: from A to B (got %r)" % (made["ends"],))
for name in ("p4", "p5"):
    _, later = fixture.dump(name + ".vmproj")
    check.expect(later == p3, "%s: the constraints of p3 (got %r)" % (name, later))


# --- across two panes ---------------------------------------------------------
def image_views(node, found):
    """{input: (x, y)} of the image views in a widget dump, by the corner
    of each in the main window's client."""
    shown = (node.get("view2d") or {}).get("input")
    if shown is not None and node.get("visible"):
        found[shown] = tuple(node.get("geometry", [0, 0])[:2])
    for child in node.get("children") or []:
        image_views(child, found)
    return found


two = ["open m.vmproj", "layout 4", "view 1 image 1", "view 2 image 2", "wait-idle"]
check.vmwin_script_ok("D2", "; ".join(two + ["dump-view 1 w1.json", "dump-view 2 w2.json", "dump d.json"]),
                      "the two-pane layout")
corners = {}
for window in (check.load_json("d.json") or {}).get("windows") or []:
    image_views(window, corners)
panes = {}
for pane in (1, 2):
    view = (check.load_json("w%d.json" % pane) or {}).get("view2d") or {}
    m6 = view.get("toImage")
    check.expect(view.get("input") == pane and m6 and len(m6) == 6 and pane in corners,
                 "pane %d shows input %d with a transform and a place (got %r, %r)" % (pane, pane, view, corners))
    if m6 and len(m6) == 6:
        panes[pane] = (np.array([[m6[0], m6[1]], [m6[3], m6[4]]]), np.array([m6[2], m6[5]]))
if len(panes) != 2 or 1 not in corners or 2 not in corners:
    check.finish()
shift = np.array(corners[2]) - np.array(corners[1])


def in_pane(pane, name, image):
    """A point's measurement in the image as a position in pane 1's pixels."""
    at = points.get(name, {}).get("defined", {}).get(image)
    if at is None:
        return None
    Mp, Tp = panes[pane]
    u, v = np.linalg.solve(Mp, np.array(at) - Tp) + (shift if pane == 2 else 0)
    return int(round(u)), int(round(v))


start, same, other = in_pane(1, "A", 1), in_pane(2, "A", 2), in_pane(2, "B", 2)
check.expect(None not in (start, same, other), "A in images 1 and 2, B in image 2 (got %r, %r, %r)" %
             (start, same, other))
if None in (start, same, other):
    check.finish()
print("pane 2 lies %r from pane 1; A at %r, A in pane 2 at %r, B in pane 2 at %r" %
      (shift.tolist(), start, same, other))
steps = two + ["press ID_CONSTRAIN_DISTANCE", "wait-idle",
               "drag 1 %d %d %d %d left 4" % (start + same), "wait-idle", save("p6.vmproj"),
               "drag 1 %d %d %d %d left 4" % (start + other), "wait-idle", save("p7.vmproj")]
check.vmwin_script_ok("D3", "; ".join(steps), "the drag across panes")
_, p6 = fixture.dump("p6.vmproj")
check.expect(p6 == [], "p6: a drag onto A in the other pane creates nothing (got %r)" % p6)
_, p7 = fixture.dump("p7.vmproj")
check.expect(len(p7) == 1 and p7[0]["ends"] == ("A", "B") and p7[0]["flags"] & 0x10,
             "p7: the drag onto B in the other pane creates A-B, its distance not defined (got %r)" % p7)
check.finish()
