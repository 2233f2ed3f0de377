"""The control-point panels of the settings stack through vmwin, on six
fountain-P11 photographs (0000-0005 at 768 x 512) aligned by the batch. The
points A (images 0-2) and B (images 1-3) of cp_fixture, SIFT features
triangulated by numpy through the true cameras, are measured at their true
projections and joined by a distance (`vmprobe commands`: `measure-list`,
`suggest`, `constraint-add 0 0 1`). One vmwin script opens the ground
points panel of A (g0) and edits its type, position and name, the
measurement panel of A in image 1 (m0) and edits its x, and the panel of
the distance (k0) and edits its value, saving p1 ... p5; `vmprobe commands
P S` (`cp-dump`) reads every project. It must show:
  - g0: "Selected control point(s)", "gpName" A, "gpType" "Tie point" and
    the actual position rows at A's triangulated position (header / w)
    within 1e-4 of its size;
  - p1: A of type 1 at (12.5, -3.25, 100); "abc" refused with a message,
    nothing else changed, B untouched; p2: A named "Tower"; p3 (Undo): "A";
  - m0: "Selected measurement", the image name ending "0001.jpg", x and y
    the truncated single-precision pixels of A's dumped measurement, the
    projection rows shown; the edits -40, 5000, 300 show "0", "768", "300";
    p4: A's measurement in image 1 at x = (300 - 384) / 768 and
    y = (y_px - 256) / 768;
  - k0: "Selected constraint(s)", end points "A" and "B", the calculated
    distance numpy's distance of A's and B's triangulated positions in p4
    (relative 1e-5); p5: the distance's first value 2.5;
  - `Veldmark p5.vmproj -update -save p6.vmproj -quit` exits 0 and p6
    holds the same control points."""

import os
import re
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cp_fixture  # noqa: E402
import vmwin_check  # noqa: E402

W, H = cp_fixture.W, cp_fixture.H
SIDE = cp_fixture.SIDE

check = vmwin_check.Check(__doc__)
fixture = cp_fixture.Fixture(check, check.fountain_images(), extra=("constraint-add 0 0 1",))
if not fixture.ok:
    check.finish()
C = cp_fixture.POINTS_PATH


def save(name):
    return cp_fixture.save_as(check, name)


steps = ["open m.vmproj", "layout 6", "view 0 inputs", 'click-row inputs %s/A"' % C,
         "press ID_OPEN_SELECTION_SETTINGS", "dump-panels g0.json", 'edit-row gpType "Ground control"',
         "edit-row gpP1 12.5", "edit-row gpP2 -3.25", "edit-row gpP3 100", "edit-row gpP1 abc", save("p1.vmproj"),
         "edit-row gpName Tower", save("p2.vmproj"), "press ID_EDIT_UNDO", save("p3.vmproj"),
         'click-row inputs %s/A/0001.jpg"' % C, "press ID_OPEN_SELECTION_SETTINGS", "dump-panels m0.json",
         "edit-row measurementDefinedCoordX -40", "edit-row measurementDefinedCoordX 5000",
         "edit-row measurementDefinedCoordX 300", save("p4.vmproj"), 'click-row inputs %s/Constraints/#0"' % C,
         "press ID_OPEN_SELECTION_SETTINGS", "dump-panels k0.json", "edit-row cValue1 2.5", save("p5.vmproj")]
result = check.vmwin_script("S", "; ".join(steps), "the control-point panels script", timeout=400)
if result is None:
    check.finish()
check.expect(result.returncode == 0, "the script runs (got %d: %s)" % (result.returncode, result.stderr.strip()[-400:]))
printed = result.stdout


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def edited(key):
    """What each `edit-row KEY` printed, in order."""
    return re.findall(r"^edit-row %s: (.*)$" % re.escape(key), printed, re.M)


dumps = {name: fixture.dump(name + ".vmproj") for name in ("m", "p1", "p2", "p3", "p4", "p5")}
m_points, m_constraints = dumps["m"]
check.expect(sorted(m_points) == ["A", "B"] and len(m_constraints) == 1 and m_constraints[0]["ends"] == ("A", "B"),
             "m: A and B joined by one distance (got %r, %r)" % (sorted(m_points), m_constraints))
A0 = m_points.get("A")
if A0 is None or not A0["triangulated"]:
    check.expect(False, "m: A is triangulated (got %r)" % A0)
    check.finish()

# --- g0 and p1 ... p3: the ground points panel ---------------------------------
g0 = cp_fixture.panel_rows(check, "g0.json", "Selected control point(s)")
check.expect(g0.get("gpName") == "A", "g0: gpName A (got %r)" % g0.get("gpName"))
check.expect(g0.get("gpType") == "Tie point", "g0: gpType \"Tie point\" (got %r)" % g0.get("gpType"))
actual = cp_fixture.triangulated(A0)
shown = [number(g0.get(k)) for k in ("gpActualP1", "gpActualP2", "gpActualP3")]
check.expect(None not in shown and float(np.max(np.abs(np.array(shown) - actual))) <= 1e-4 * np.linalg.norm(actual),
             "g0: the actual position %r (got %r)" %
             (actual.tolist(), [g0.get(k) for k in ("gpActualP1", "gpActualP2", "gpActualP3")]))

p1_points, _ = dumps["p1"]
a1 = p1_points.get("A", {})
check.expect(a1.get("type") == 1 and a1.get("pos") == (12.5, -3.25, 100.0),
             "p1: A of type 1 at (12.5, -3.25, 100) (got type %r at %r)" % (a1.get("type"), a1.get("pos")))
refusals = edited("gpP1")
check.expect(len(refusals) == 2 and re.match(r'^refused "[^"]+"$', refusals[1]) is not None,
             "\"abc\" is refused with a message (got %r)" % refusals)
unchanged = {k: A0.get(k) for k in ("index", "id", "defined", "enabled")}
check.expect({k: a1.get(k) for k in unchanged} == unchanged, "p1: A keeps its name, id and measurements")
check.expect(p1_points.get("B") == m_points.get("B"), "p1: B untouched")
check.expect(dumps["p2"][0].get("Tower", {}).get("index") == 0, "p2: A is named Tower (got %r)" %
             sorted(dumps["p2"][0]))
check.expect(sorted(dumps["p3"][0]) == ["A", "B"], "p3: the Undo names it A again (got %r)" % sorted(dumps["p3"][0]))

# --- m0 and p4: the measurement panel ------------------------------------------
m0 = cp_fixture.panel_rows(check, "m0.json", "Selected measurement")
check.expect(str(m0.get("measurementInputName", "")).endswith("0001.jpg"),
             "m0: the image 0001.jpg (got %r)" % m0.get("measurementInputName"))
x, y = A0["defined"].get(1, (None, None))
if x is not None:
    # The panel's pixels: x * max(w, h) + w / 2 in single precision, cut
    # toward zero.
    f32 = np.float32
    px = int(f32(x) * f32(SIDE) + f32(W) * f32(0.5))
    py = int(f32(y) * f32(SIDE) + f32(H) * f32(0.5))
    check.expect((m0.get("measurementDefinedCoordX"), m0.get("measurementDefinedCoordY")) == (str(px), str(py)),
                 "m0: the pixels (%d, %d) (got %r, %r)" %
                 (px, py, m0.get("measurementDefinedCoordX"), m0.get("measurementDefinedCoordY")))
    for key in ("measurementProjectedCoordX", "measurementProjectedCoordY", "measurementProjectionError"):
        check.expect(key in m0, "m0 shows %s" % key)
    check.expect(edited("measurementDefinedCoordX") == ['"0"', '"768"', '"300"'],
                 "the x edits show 0, 768, 300 (got %r)" % edited("measurementDefinedCoordX"))
    a4 = dumps["p4"][0].get("A", {}).get("defined", {}).get(1)
    wanted = (f32((300 - W / 2) / SIDE), f32((py - H / 2) / SIDE))
    check.expect(a4 is not None and all(float("%.6g" % w) == got for w, got in zip(wanted, a4)),
                 "p4: A in image 1 at (%.6g, %.6g) (got %r)" % (wanted + (a4,)))
else:
    check.expect(False, "m: A measures image 1 (got %r)" % A0["defined"])

# --- k0 and p5: the distance panel ---------------------------------------------
k0 = cp_fixture.panel_rows(check, "k0.json", "Selected constraint(s)")
check.expect((k0.get("pA"), k0.get("pB")) == ("A", "B"), "k0: end points A and B (got %r, %r)" %
             (k0.get("pA"), k0.get("pB")))
p4_points = dumps["p4"][0]
ends = [cp_fixture.triangulated(p4_points[n]) if n in p4_points else None for n in ("A", "B")]
calculated = number(k0.get("cActValue1"))
if all(e is not None for e in ends) and calculated is not None:
    distance = float(np.linalg.norm(ends[0] - ends[1]))
    check.expect(abs(calculated - distance) <= 1e-5 * distance,
                 "k0: the calculated distance %.6g (got %r)" % (distance, k0.get("cActValue1")))
else:
    check.expect(False, "k0: a calculated distance and both ends placed in p4 (got %r, %r)" %
                 (k0.get("cActValue1"), ends))
p5_constraints = dumps["p5"][1]
check.expect(len(p5_constraints) == 1 and p5_constraints[0]["values"][0] == 2.5,
             "p5: the distance's first value 2.5 (got %r)" % p5_constraints)

# --- p6: the draft update of the batch -----------------------------------------
try:
    update = check.run([check.args.veldmark, "p5.vmproj", "-update", "-save", "p6.vmproj", "-quit"], timeout=600,
                       **cp_fixture.own_folders(check, "batch-p6"))
    check.expect(update.returncode == 0, "the batch's update exits 0 (got %d: %s)" %
                 (update.returncode, update.stderr[-400:]))
except subprocess.TimeoutExpired:
    check.expect(False, "the batch's update did not end in time")
if os.path.isfile(check.path("p6.vmproj")):
    p5_points = dumps["p5"][0]
    p6_points, _ = fixture.dump("p6.vmproj")

    def held(points):
        return {n: (p["type"], p["pos"], p["defined"], p["suggested"]) for n, p in points.items()}

    check.expect(held(p6_points) == held(p5_points), "p6 holds p5's control points (got %r)" % sorted(p6_points))
else:
    check.expect(False, "the batch wrote p6.vmproj")
check.finish()
