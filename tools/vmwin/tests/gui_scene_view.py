"""The 3-D view in a pane through vmwin: its camera file out and in (the
viewport is the view's size, the default camera looks at the origin from
(25, -25, 25)), the grid drawn from above against a numpy rendering of its
lines, the navigation (orbit, pan and wheel zoom from a camera file) and
the keypad's top view with its undo against numpy models of them, keys that
need a selection changing nothing without one, wrong camera files and a
pane without a 3-D view refused with one line, and a GL older than 3.3
leaving a working window whose view shows the fallback text."""

import json
import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scene_model  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin
BACKGROUND = (26, 26, 26)
FALLBACK = (32, 32, 32)


def load(name):
    with open(check.path(name)) as f:
        return json.load(f)


def write(name, text):
    with open(check.path(name), "w") as f:
        f.write(text)


def run(settings, script, **env):
    # Single-sampled views, so that shots show the lines as drawn.
    return check.run([vmwin, "--settings-dir", settings, "--gl-samples", "0", "-c", script], **env)


def switch_corner(shape):
    """The view-type switch button sits at (w - 50, 8), 42 x 15: a box 8
    pixels larger on every side (up to the view's edges) is left out of
    picture comparisons."""
    h, w = shape[:2]
    ignored = numpy.zeros((h, w), dtype=bool)
    ignored[:8 + 15 + 8, w - 50 - 8:] = True
    return ignored


def scene_node(dump):
    nodes = [n for w in dump["windows"] for n in vmwin_check.walk(w) if n["objectName"] == "SceneView3D"]
    return nodes[0] if nodes else None


# A perspective camera at (-3, -6, 4) looking at (2, 1, 0), z up.
A = {"position": [-3, -6, 4], "rotation": scene_model.look_at((-3, -6, 4), (2, 1, 0)).tolist(),
     "projection": {"type": 1, "focal": 1.22}, "viewport": [640, 480]}
write("a.json", json.dumps(A))

TOP = ('{"position": [2, -3, 8],\n "rotation": [[1, 0, 0], [0, 1, 0], [0, 0, -1]],\n'
       ' "projection": {"type": 1, "focal": 1.22},\n "viewport": [640, 480]}\n')
write("top.json", TOP)

# --- The camera out and in, and the grid from above ---------------------------
result = run("S", "layout 1; view 1 3d; camera 1 out v.json; dump d.json; camera 1 in top.json; shot 1 g.png; "
                  "camera 1 out g.json; camera 1 in a.json; shot 1 ga.png; camera 1 out ga.json")
check.expect(result.returncode == 0, "the view's camera runs (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    view = scene_node(load("d.json"))
    check.expect(view is not None and view.get("rendered") is True, "pane 1 draws the scene (got %r)" % view)
    default = load("v.json")
    check.expect(default["viewport"] == view["geometry"][2:4],
                 "the viewport is the view's size (got %r, view %r)" % (default["viewport"], view["geometry"]))
    check.expect(default["position"] == [25, -25, 25], "the default camera's eye (got %r)" % default["position"])
    forward = default["rotation"][2]
    check.expect(all(abs(a - b) < 1e-6 for a, b in zip(forward, [-3 ** -0.5, 3 ** -0.5, -3 ** -0.5])),
                 "the default camera looks at the origin (got %r)" % forward)
    back = load("g.json")
    check.expect(back["position"] == [2, -3, 8] and back["rotation"] == [[1, 0, 0], [0, 1, 0], [0, 0, -1]],
                 "the camera read in is the camera written out (got %r %r)" % (back["position"], back["rotation"]))
    pixels = vmwin_check.load_rgb(check.path("g.png"))
    check.expect(list(pixels.shape[1::-1]) == back["viewport"], "the shot has the viewport's size")
    check.expect(vmwin_check.commonest(pixels) == BACKGROUND,
                 "the background is the renderer's (got %r)" % (vmwin_check.commonest(pixels),))
    # Grid lines are lighter than the background: a full line across the
    # view at least, away from the switch button's corner.
    lit = (pixels[40:, :, 0] > 40)
    check.expect(lit.sum(axis=1).max() > pixels.shape[1] * 0.9, "a grid line runs across the view")
    check.expect(lit.sum(axis=0).max() > (pixels.shape[0] - 40) * 0.9, "a grid line runs down the view")
    # The shot against the grid's 402 lines drawn in numpy from the camera
    # written out: masks compared after a 1-pixel dilation, colours on the
    # covered pixels. The same for the grid seen at a slant, where the lines
    # shorten toward the horizon and cross at different depths.
    for what, shot, camera in (("from above", pixels, back),
                               ("at a slant", vmwin_check.load_rgb(check.path("ga.png")), load("ga.json"))):
        model = scene_model.render_grid(scene_model.Camera.from_file(camera))
        figures = scene_model.compare_pictures(shot, model, switch_corner(shot.shape))
        print("grid %s: IoU %.4f, mean |delta| %.3f/255, %.2f%% beyond 24/255, %d covered pixels" %
              (what, figures["iou"], figures["mean_delta"], 100 * figures["over_24"], figures["covered"]))
        check.expect(figures["iou"] >= 0.97,
                     "the grid's lines %s lie where the model draws them (IoU %.4f)" % (what, figures["iou"]))
        check.expect(figures["mean_delta"] <= 6 and figures["over_24"] <= 0.02,
                     "the grid's colours %s are the model's (mean |delta| %.2f/255, %.2f%% beyond 24/255)" %
                     (what, figures["mean_delta"], 100 * figures["over_24"]))

# --- The keypad's presets and their undo, the grid's switch -------------------
B = ('{"position": [-3, -6, 4],\n "rotation": [[0.813733, -0.581238, 0], [-0.218643, -0.306100, 0.926557], '
     '[-0.538548, -0.753967, -0.376190]],\n "projection": {"type": 1, "focal": 1.22},\n "viewport": [640, 480]}\n')
write("b.json", B)
result = run("S5", "layout 1; view 1 3d; camera 1 in b.json; camera 1 out b0.json; key 1 num+2; camera 1 out b1.json; "
                   "press 57643; camera 1 out b2.json; dump-ribbon r0.json; press ID_SCENE_GRID; dump-ribbon r1.json; "
                   "press ID_SCENE_GRID; dump-ribbon r2.json")
check.expect(result.returncode == 0, "the presets run (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    before, top, undone = load("b0.json"), load("b1.json"), load("b2.json")
    check.expect(top["projection"]["type"] == 4097, "keypad 2 gives the top view (got %r)" % top["projection"])
    check.expect(top["rotation"] == before["rotation"], "the camera's own rows stay (got %r)" % top["rotation"])
    check.expect(top["position"] != before["position"], "the camera moved for the top view")
    check.expect(undone == before, "undo gives back the camera exactly (got %r)" % undone)
    # The switch keeps the pivot (the origin, nothing being selected) on its
    # pixel and at its distance.
    start = scene_model.Camera.from_file(before)
    wanted = scene_model.set_projection(start, scene_model.TOP)
    check.expect(scene_model.pose_difference(wanted, top) <= 1e-4,
                 "the top view's position is the model's (got %r, model %r)" %
                 (top["position"], wanted.position.tolist()))
    shift = numpy.abs(start.project((0, 0, 0))[0] - scene_model.Camera.from_file(top).project((0, 0, 0))[0]).max()
    print("keypad 2: the position is off the model's by %.2g, the origin moved %.2g px" %
          (scene_model.pose_difference(wanted, top), shift))
    check.expect(shift <= 0.05, "the origin stays on its pixel (moved %.4f px)" % shift)

    def grid_state(name):
        ribbon = load(name)
        for category in ribbon["categories"]:
            for panel in category["panels"]:
                for e in panel["elements"]:
                    if e["id"] == 32885:
                        return e["enabled"], e["checked"]
        return None
    check.expect(grid_state("r0.json") == (True, True), "the grid shows (got %r)" % (grid_state("r0.json"),))
    check.expect(grid_state("r1.json") == (True, False), "Show Grid hides it (got %r)" % (grid_state("r1.json"),))
    check.expect(grid_state("r2.json") == (True, True), "and shows it again (got %r)" % (grid_state("r2.json"),))

# --- Navigation ------------------------------------------------------------------
# From a.json, each step from the camera read in again, at the viewport's
# centre (X, Y): an orbit drag with the right button, a pan with the left,
# a wheel notch forwards, then Return and keypad 9, which need a selection
# and change nothing without one. Then the same pose in a parallel
# projection zoomed with the wheel off the centre, once by a notch and once
# by a hundred notches backwards, whose factor is held at 0.05; the pointer
# moves there first, as a hand would (a wheel step far from the last one
# with no move between only ends the last zoom). Nothing in the scene is
# hit, so picks answer the ground.
# The viewport of the first run: the same layout gives the same view.
size = load("v.json")["viewport"] if os.path.exists(check.path("v.json")) else None
check.expect(size is not None, "the viewport is known for the navigation")
X, Y = (size[0] // 2, size[1] // 2) if size else (320, 240)
P = dict(A, projection={"type": 2, "focal": 1.22})
write("p.json", json.dumps(P))
steps = [("orbit", "a", "drag 1 %d %d %d %d right" % (X, Y, X + 100, Y)),
         ("pan", "a", "drag 1 %d %d %d %d left" % (X, Y, X + 80, Y + 30)),
         ("wheel", "a", "wheel 1 %d %d 120" % (X, Y)),
         ("return", "a", "key 1 Return"),
         ("keypad9", "a", "key 1 num+9"),
         ("reset", "a", "key 1 r"),
         ("parallel", "p", "move 1 %d %d; wheel 1 %d %d 120" % (X + 100, Y + 50, X + 100, Y + 50)),
         ("far", "p", "wheel 1 %d %d -12000" % (X + 100, Y + 50))]
script = "layout 1; view 1 3d; camera 1 in a.json; camera 1 out a0.json; camera 1 in p.json; camera 1 out p0.json; " + \
    "".join("camera 1 in %s.json; %s; camera 1 out %s.json; " % (start, step, name) for name, start, step in steps)
result = run("S6", script.rstrip("; "))
check.expect(result.returncode == 0, "the navigation runs (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0 and size:
    read = load("a0.json")
    start = scene_model.Camera.from_file(read)
    check.expect(list(start.viewport) == size, "the view keeps its size (got %r)" % (start.viewport,))
    ground = start.pick_plane_point(X, Y)

    def matches(name, wanted, what):
        """The camera written out against the model's: the pose within 1e-4,
        the projection's members as the model has them (the focal within
        float rounding)."""
        got = load(name + ".json")
        difference = scene_model.pose_difference(wanted, got)
        print("%s: the pose is off the model's by %.2g" % (what, difference))
        model = wanted.to_file()["projection"]
        projection = got["projection"]
        same = all(projection[k] == model[k] for k in ("type", "fitMode")) and \
            all(abs(projection[k] - model[k]) <= 1e-6 * model[k] for k in ("focal", "orthoFactor", "frameAspect"))
        check.expect(difference <= 1e-4 and same,
                     "%s: the pose is the model's (off by %.2g; got %r %r, model %r %r)" %
                     (what, difference, got["position"], got["rotation"], wanted.position.tolist(),
                      wanted.rotation.tolist()))
        return got

    # Orbit: 100 px to the right turns by -0.5 rad about world z through the
    # origin.
    turned = start.copy()
    turned.pose = start.pose @ scene_model.rotation_about_axis((0, 0, 1), -0.5)
    check.expect(scene_model.pose_difference(turned, scene_model.orbit(start, (X, Y), (X + 100, Y))) < 1e-12,
                 "the orbit model turns by -0.5 rad for 100 px")
    matches("orbit", turned, "orbit 100 px right")

    # Pan: the ground point under the press follows the pointer.
    got = matches("pan", scene_model.pan(start, (X, Y), (X + 80, Y + 30)), "pan by (80, 30)")
    check.expect(got["rotation"] == read["rotation"], "the pan keeps the rotation (got %r)" % got["rotation"])
    at = scene_model.Camera.from_file(got).project(ground)[0]
    print("pan: the ground point lies %.2g px off the release" % numpy.abs(at - (X + 80, Y + 30)).max())
    check.expect(numpy.abs(at - (X + 80, Y + 30)).max() <= 0.05,
                 "the ground point under the press lies under the release (at %r)" % at.tolist())

    # Wheel: a notch forwards goes 12 % of the way to the ground point.
    closer = start.copy()
    closer.pose[3, :3] += 0.12 * (ground - start.position)
    check.expect(scene_model.pose_difference(closer, scene_model.wheel(start, X, Y, 120)) < 1e-12,
                 "the wheel model moves 12 % of the way")
    got = matches("wheel", closer, "a wheel notch")
    check.expect(got["rotation"] == read["rotation"], "the wheel keeps the rotation (got %r)" % got["rotation"])

    for name in ("return", "keypad9"):
        check.expect(load(name + ".json") == read, "%s without a selection changes nothing (got %r)" %
                     (name, load(name + ".json")))
    # R is Reset View: the default camera again.
    reset, default = load("reset.json"), load("v.json")
    check.expect(reset["position"] == default["position"] and reset["rotation"] == default["rotation"],
                 "R resets the view (got %r %r)" % (reset["position"], reset["rotation"]))

    # Parallel: the wheel scales the focal by (1 - f), at least by 0.05,
    # and keeps the ground point under the pointer.
    parallel = scene_model.Camera.from_file(load("p0.json"))
    pointer = (X + 100, Y + 50)
    ground = parallel.pick_plane_point(*pointer)
    for name, delta, factor in (("parallel", 120, 1.12), ("far", -12000, 0.05)):
        wanted = scene_model.wheel(parallel, pointer[0], pointer[1], delta)
        got = load(name + ".json")
        check.expect(abs(got["projection"]["focal"] - parallel.focal * factor) <= 1e-6,
                     "%s: the wheel scales the focal by %g (got %r)" % (name, factor, got["projection"]))
        matches(name, wanted, "a parallel wheel step of %d" % delta)
        at = scene_model.Camera.from_file(got).project(ground)[0]
        check.expect(numpy.abs(at - pointer).max() <= 0.05,
                     "%s: the ground point stays under the pointer (at %r)" % (name, at.tolist()))

# --- The scene commands' rules ---------------------------------------------------
# No project: framing and the pivot's centre are enabled; nothing to hide,
# clip or clear; the render modes wait for a model with 'Vertices' checked;
# the two suggestion items swap when one is pressed, each checked while it
# is the one offered.


def element_states(name, ids):
    found = {}

    def walk(elements):
        for e in elements:
            if e["id"] in ids:
                found[e["id"]] = (e["enabled"], e["checked"])
            walk(e.get("items", []))
    for category in load(name)["categories"]:
        for panel in category["panels"]:
            walk(panel["elements"])
    return found


result = run("S7", "layout 1; view 1 3d; dump-ribbon s0.json; press 33473; dump-ribbon s1.json; key 1 a; key 1 Escape")
check.expect(result.returncode == 0, "the scene commands run (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    wanted = {33112: (True, False), 33162: (True, False), 33113: (True, False), 33160: (False, False),
              33154: (False, False), 33157: (False, False), 33163: (False, False), 33156: (False, False),
              33471: (True, False), 33472: (False, False), 33473: (True, True),
              33073: (False, True), 33074: (False, False), 33075: (False, False)}
    got = element_states("s0.json", set(wanted))
    check.expect(got == wanted, "the scene commands' states (got %r)" % sorted(got.items()))
    swapped = element_states("s1.json", {33472, 33473})
    check.expect(swapped == {33472: (True, True), 33473: (False, False)},
                 "the suggestions' items swap (got %r)" % sorted(swapped.items()))

# --- Wrong inputs --------------------------------------------------------------
write("cut.json", TOP[:len(TOP) // 2])
write("scaled.json", TOP.replace("[[1, 0, 0], [0, 1, 0], [0, 0, -1]]", "[[2, 0, 0], [0, 2, 0], [0, 0, -2]]"))
for name in ("cut.json", "scaled.json"):
    result = run("S2", "layout 1; view 1 3d; camera 1 in %s; dump x.json" % name)
    lines = result.stderr.splitlines()
    check.expect(result.returncode == 1 and len(lines) == 1 and
                 lines[0].startswith("vmwin: step 3 (camera 1 in %s): " % name),
                 "%s is refused with one line (got %d: %r)" % (name, result.returncode, result.stderr))
result = run("S3", "layout 1; view 1 console; camera 1 out x.json")
check.expect(result.returncode == 1 and
             result.stderr == "vmwin: step 3 (camera 1 out x.json): pane 1 shows no 3-D view\n",
             "a pane without a 3-D view is refused (got %d: %r)" % (result.returncode, result.stderr))

# --- Too old a GL --------------------------------------------------------------
result = run("S4", "layout 1; view 1 3d; shot 1 f.png", MESA_GL_VERSION_OVERRIDE="3.2")
check.expect(result.returncode == 0, "the window works with GL 3.2 (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    pixels = vmwin_check.load_rgb(check.path("f.png")).astype(int)
    grey = (abs(pixels - FALLBACK).max(axis=2) <= 2).mean()
    check.expect(grey >= 0.85, "the fallback is dark grey (%.2f of the pixels)" % grey)
    h = pixels.shape[0]
    middle = pixels[h // 3:2 * h // 3]
    reddish = ((middle[:, :, 0] > 100) & (middle[:, :, 0] > middle[:, :, 1] + 40)).sum()
    check.expect(reddish > 20, "reddish text in the middle third (%d pixels)" % reddish)

check.finish()
