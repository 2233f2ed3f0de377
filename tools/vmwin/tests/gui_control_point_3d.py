"""Control points placed from the 3-D view, and the define-distance tool of
the 2-D views, through vmwin, on six fountain-P11 photographs (0000-0005 at
768 x 512) aligned by the batch. The points A (images 0-2) and B (images
1-3) of cp_fixture are measured at their true projections, then `suggest`
(m.vmproj); numpy fits a plane to the drawn sparse points (`vmprobe
project-cameras --points`) and writes a quad over them (8 x 8 squares, a
vertex at its centre) as plane.obj, which
the batch imports into the component with the most cameras (fm.vmproj);
`project-model --ply` reads it back in the component's frame.

A proving run (own settings) dumps the 3-D pane (v0), its camera file and
the scene: the dumped matrix must put every drawn sparse point where an
independent numpy model of the view camera (camera file, the geometry
node's world transform from dump-scene) puts it, within 0.01 px.

The first run (settings S): open fm.vmproj, layout 4, pane 6 3-D, panes 1
and 2 images 1 and 2, dump-view 6 (c) and 1 (i). numpy projects the quad's
centre through c's matrix to the integer pixel (hx, hy) and casts the ray
through it against the model read back: P*.

The second run (settings S, same layout): Control Points on, a move to
(hx, hy) in pane 6, dump-scene s, dump-view 1 (a1) and 2 (a2), a click at
(hx, hy), saved as p1; Undo, p2; Control Points off, Define Distance on,
a drag in pane 1 from A's measurement to B's (through i's transform), p3;
a drag from A's to a spot 40 px away from every marker, p4; Define
Distance off. `cp-dump` of each must show:
  - s: a node "suggestedGcpX"; a1 and a2 show two different inputs;
  - p1: one new control point whose position (header / w) lies within two
    pixels' footprint on the model of P*, measured (defined or suggested)
    in at least two images; p2: it is gone;
  - p3: one new distance constraint (kind 0, flags with 0x10) between A
    and B; p4: no further constraint."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cp_fixture  # noqa: E402
import scene_model  # noqa: E402
import selection_model  # noqa: E402
import vmwin_check  # noqa: E402

SIDE = cp_fixture.SIDE
# How far the dumped matrix may put a sparse point from the camera model.
PROOF_TOLERANCE = 0.01
# The distance spot keeps this far from every marker and this far inside
# the image and the view.
EMPTY_DISTANCE = 40
EMPTY_INSET = 20
GEOMETRY = "reconstruction\\geometry"

check = vmwin_check.Check(__doc__)
fixture = cp_fixture.Fixture(check, check.fountain_images())
if not fixture.ok:
    check.finish()
model = cp_fixture.plane_model(check)
if model is None:
    check.finish()


def save(name):
    return cp_fixture.save_as(check, name)


def view3d_of(name):
    view = (check.load_json(name) or {}).get("view3d")
    ok = (isinstance(view, dict) and len(view.get("viewProjection") or []) == 16 and
          len(view.get("viewport") or []) == 2)
    check.expect(ok, "%s: a 3-D view with a matrix and a viewport (got %r)" % (name, view))
    return view if ok else None


def view2d_of(name):
    return (check.load_json(name) or {}).get("view2d") or {}


opening = ["open fm.vmproj", "layout 4", "view 6 3d", "view 1 image 1", "view 2 image 2"]

# --- the proof: the dumped matrix projects the sparse points -------------------
check.vmwin_script_ok("P", "; ".join(opening + ["dump-view 6 v0.json", "camera 6 out cam0.json",
                                                "dump-scene d0.json"]), "the proving run")
v0 = view3d_of("v0.json")
camera_file = check.load_json("cam0.json")
world = selection_model.world_of(selection_model.node_of(check.load_json("d0.json"), GEOMETRY))
check.expect(camera_file is not None and world is not None, "the camera file and the geometry node's world "
             "transform are dumped")
if v0 is not None and camera_file is not None and world is not None:
    camera = scene_model.Camera.from_file(camera_file)
    check.expect(list(camera.viewport) == list(v0["viewport"]), "v0's viewport is the camera file's (%r, %r)" %
                 (v0["viewport"], camera.viewport))
    _, drawn = selection_model.drawn_points(selection_model.parse_project(
        check.vmprobe_output("project-cameras", check.path("fm.vmproj"), "--points") or "")[1])
    wanted, front, _ = selection_model.project(camera, world, drawn)
    got = np.array([cp_fixture.screen_of(v0, X)[:2] for X in drawn]).reshape(-1, 2)
    w, h = v0["viewport"]
    inside = front & (wanted[:, 0] >= 0) & (wanted[:, 0] <= w) & (wanted[:, 1] >= 0) & (wanted[:, 1] <= h)
    off = np.abs(got - wanted)[inside].max() if inside.any() else np.inf
    print("proof: %d of %d sparse points on the view, the dumped matrix %.2g px off the camera model "
          "(geometry world %s)" % (inside.sum(), len(drawn), off, np.round(world, 4).tolist()))
    check.expect(inside.sum() >= 10 and off <= PROOF_TOLERANCE, "v0 projects the sparse points as the camera "
                 "model does (%d on the view, %.3g px off)" % (inside.sum(), off))

# --- the first run: the transforms ----------------------------------------------
check.vmwin_script_ok("S", "; ".join(opening + ["dump-view 6 c.json", "dump-view 1 i.json"]), "the first run")
c = view3d_of("c.json")
if c is not None and v0 is not None:
    apart = np.abs(np.subtract(c["viewProjection"], v0["viewProjection"])).max()
    check.expect(c["viewport"] == v0["viewport"] and apart <= 1e-6 * np.abs(v0["viewProjection"]).max(),
                 "c is the proven view v0 (%.3g apart)" % apart)
i1 = view2d_of("i.json")
to_image = i1.get("toImage")
check.expect(i1.get("input") == 1 and to_image is not None and len(to_image) == 6,
             "i: pane 1 shows input 1 with a transform (got %r)" % i1)
if c is None or to_image is None or len(to_image) != 6:
    check.finish()

centre = model[0].mean(axis=0)
x, y, cw, depth = cp_fixture.screen_of(c, centre)
hx, hy = int(round(x)), int(round(y))
w, h = c["viewport"]
print("the model's centre %s appears at (%.2f, %.2f), depth %.4f: (hx, hy) = (%d, %d) of %d x %d" %
      (np.round(centre, 4).tolist(), x, y, depth, hx, hy, w, h))
check.expect(cw > 0 and 0 <= depth <= 1 and 0 < hx < w and 0 < hy < h, "the model's centre is on the 3-D view")


def cast(px, py):
    origin, direction = cp_fixture.ray_through(c, px, py)
    return cp_fixture.ray_cast(model, origin, direction)


P = cast(hx, hy)
check.expect(P is not None, "the ray through (%d, %d) meets the model" % (hx, hy))
if P is None:
    check.finish()
back = cp_fixture.screen_of(c, P)
check.expect(np.hypot(back[0] - hx, back[1] - hy) <= 1e-3, "P* projects back onto (%d, %d) (got %.4f, %.4f)" %
             (hx, hy, back[0], back[1]))
# Two pixels' footprint on the model: the farthest of the hits two pixels
# away on either axis.
around = [cast(hx + dx, hy + dy) for dx, dy in ((2, 0), (-2, 0), (0, 2), (0, -2))]
footprint = max(np.linalg.norm(q - P) for q in around if q is not None)
print("P* = %s, two pixels' footprint %.4g" % (np.round(P, 5).tolist(), footprint))

# --- the pixels of the drag in pane 1 -----------------------------------------------
a, b, cc, d, e, f = to_image
M = np.array([[a, b], [d, e]])
T = np.array([cc, f])


def to_client(at):
    return np.linalg.solve(M, np.array(at) - T)


fm_points, fm_constraints = fixture.dump("fm.vmproj")
ends = {}
for name in ("A", "B"):
    at = fm_points.get(name, {}).get("defined", {}).get(1)
    check.expect(at is not None, "fm: %s is measured in image 1" % name)
    if at is None:
        check.finish()
    ends[name] = to_client(at)
markers = [to_client(at) for p in fm_points.values() for lists in (p["defined"], p["suggested"])
           for image, at in lists.items() if image == 1]
client_w, client_h = i1.get("client") or (0, 0)
spots = []
for sx in range(EMPTY_INSET, int(client_w) - EMPTY_INSET + 1, 5):
    for sy in range(EMPTY_INSET, int(client_h) - EMPTY_INSET + 1, 5):
        u, v = (M @ np.array([sx, sy]) + T) * SIDE + np.array([cp_fixture.W, cp_fixture.H]) / 2
        nearest = min(np.linalg.norm(np.array([sx, sy]) - m) for m in markers)
        if (EMPTY_INSET <= u <= cp_fixture.W - EMPTY_INSET and EMPTY_INSET <= v <= cp_fixture.H - EMPTY_INSET and
                nearest >= EMPTY_DISTANCE):
            spots.append((np.linalg.norm(np.array([sx, sy]) - ends["A"]), sx, sy))
check.expect(spots, "pane 1 has a spot %d px away from every marker" % EMPTY_DISTANCE)
if not spots:
    check.finish()
_, xe, ye = min(spots)
(xa, ya), (xb, yb) = ((int(round(v)) for v in ends[n]) for n in ("A", "B"))
print("pane 1: A at (%d, %d), B at (%d, %d), the empty spot (%d, %d)" % (xa, ya, xb, yb, xe, ye))

# --- the second run -----------------------------------------------------------------
steps = opening + ["press ID_MANAGE_MATCHES", "move 6 %d %d" % (hx, hy), "dump-scene s.json", "dump-view 1 a1.json",
                   "dump-view 2 a2.json", "click 6 %d %d" % (hx, hy), save("p1.vmproj"), "press ID_EDIT_UNDO",
                   save("p2.vmproj"), "press ID_MANAGE_MATCHES", "press ID_CONSTRAIN_DISTANCE",
                   "drag 1 %d %d %d %d left" % (xa, ya, xb, yb), save("p3.vmproj"),
                   "drag 1 %d %d %d %d left" % (xa, ya, xe, ye), save("p4.vmproj"), "press ID_CONSTRAIN_DISTANCE"]
check.vmwin_script_ok("S", "; ".join(steps), "the second run")

nodes = [n.get("path") or "" for n in (check.load_json("s.json") or {}).get("nodes", [])]
check.expect(any(p.split("\\")[-1] == "suggestedGcpX" for p in nodes), "s: a node \"suggestedGcpX\" (got %d "
             "nodes)" % len(nodes))
shown = [view2d_of(n).get("input") for n in ("a1.json", "a2.json")]
check.expect(None not in shown and shown[0] != shown[1], "a1 and a2 show two different inputs (got %r)" % shown)


def dump_of(project):
    if not os.path.isfile(check.path(project)):
        check.expect(False, "%s was saved" % project)
        return None
    return fixture.dump(project)


old_ids = {p["id"] for p in fm_points.values()}
p1 = dump_of("p1.vmproj")
if p1 is not None:
    new = [(name, p) for name, p in p1[0].items() if p["id"] not in old_ids]
    check.expect(len(new) == 1, "p1: one new control point (got %r)" % [name for name, _ in new])
    if len(new) == 1:
        name, point = new[0]
        X = cp_fixture.triangulated(point)
        images = set(point["defined"]) | set(point["suggested"])
        off = np.inf if X is None else np.linalg.norm(X - P)
        print("p1: %r at %s, %.4g from P* (allowed %.4g), measured in %r" %
              (name, None if X is None else np.round(X, 5).tolist(), off, footprint, sorted(images)))
        check.expect(off <= footprint, "p1: the new point lies within two pixels' footprint of P* (%.4g, %.4g)" %
                     (off, footprint))
        check.expect(len(images) >= 2, "p1: the new point is measured in two images or more (got %r)" %
                     sorted(images))
p2 = dump_of("p2.vmproj")
if p2 is not None:
    check.expect({p["id"] for p in p2[0].values()} == old_ids, "p2: the new point is gone (got %r)" % sorted(p2[0]))
p3 = dump_of("p3.vmproj")
if p3 is not None and p2 is not None:
    added = p3[1][len(p2[1]):]
    check.expect(len(p3[1]) == len(p2[1]) + 1 and p3[1][:len(p2[1])] == p2[1],
                 "p3: one new constraint (got %r after %r)" % (p3[1], p2[1]))
    if len(added) == 1:
        made = added[0]
        check.expect(made["kind"] == 0 and made["flags"] & 0x10 and set(made["ends"]) == {"A", "B"},
                     "p3: a distance constraint between A and B with flags 0x10 (got %r)" % made)
p4 = dump_of("p4.vmproj")
if p4 is not None and p3 is not None:
    check.expect(p4[1] == p3[1], "p4: no further constraint (got %r after %r)" % (p4[1], p3[1]))

# --- the 3-D views' distance tool -------------------------------------------------
# A drag over the model from its centre, away from every control point, ends
# in two new points and the constraint between them; the first lies at P*.
check.vmwin_script_ok("S8", "; ".join(opening + ["press ID_CONSTRAIN_DISTANCE", "drag 6 %d %d %d %d left" %
                                                 (hx, hy, hx + 40, hy), save("q1.vmproj")]), "the 3-D drag run")
q1 = dump_of("q1.vmproj")
if q1 is not None:
    # New points have no names, so they are read from the dump's lines.
    text = cp_fixture.cp_dump(check, "q1.vmproj")
    rows = [line for line in text.splitlines() if line.startswith("point ")]
    fresh = [cp_fixture.POINT.match(line) for line in rows]
    fresh = [m for m in fresh if m and int(m.group(2)) not in old_ids]
    check.expect(len(fresh) == 2, "q1: two new control points (got %d)" % len(fresh))
    added = q1[1][len(fm_constraints):]
    check.expect(len(added) == 1 and added[0]["kind"] == 0 and added[0]["flags"] & 0x10,
                 "q1: one new distance constraint with flags 0x10 (got %r)" % added)
    if len(fresh) == 2:
        ends = []
        for m in fresh:
            h = np.array([float(m.group(k)) for k in (8, 9, 10, 11)])
            ends.append(h[:3] / h[3] if h[3] else None)
        near = min(np.inf if X is None else np.linalg.norm(X - P) for X in ends)
        print("q1: new points at %r, %.4g from P* (allowed %.4g)" %
              ([None if X is None else np.round(X, 4).tolist() for X in ends], near, footprint))
        check.expect(near <= footprint, "q1: one end lies at P* (%.4g, allowed %.4g)" % (near, footprint))
check.finish()
