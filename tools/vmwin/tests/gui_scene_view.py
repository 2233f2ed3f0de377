"""The 3-D view in a pane through vmwin: its camera file out and in (the
viewport is the view's size, the default camera looks at the origin from
(25, -25, 25)), the grid drawn from above, wrong camera files and a pane
without a 3-D view refused with one line, and a GL older than 3.3 leaving a
working window whose view shows the fallback text."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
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
    return check.run([vmwin, "--settings-dir", settings, "-c", script], **env)


def scene_node(dump):
    nodes = [n for w in dump["windows"] for n in vmwin_check.walk(w) if n["objectName"] == "SceneView3D"]
    return nodes[0] if nodes else None


TOP = ('{"position": [2, -3, 8],\n "rotation": [[1, 0, 0], [0, 1, 0], [0, 0, -1]],\n'
       ' "projection": {"type": 1, "focal": 1.22},\n "viewport": [640, 480]}\n')
write("top.json", TOP)

# --- The camera out and in, and the grid from above ---------------------------
result = run("S", "layout 1; view 1 3d; camera 1 out v.json; dump d.json; camera 1 in top.json; shot 1 g.png; "
                  "camera 1 out g.json")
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
check.expect(result.returncode == 1 and result.stderr == "vmwin: step 3 (camera 1 out x.json): pane 1 shows no 3-D view\n",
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
