"""The ortho direction tool through vmwin, on fountain-P11 aligned by the
batch with a small coloured grid model attached by vmprobe and no region
yet:
  - with the model selected, `press ID_MVS_ORTHO_PROJECTION` computes the
    region first (the scene gains "reconstruction\\reconstructionBox") and
    then shows the tools "Navigation", "BoxScale", "Background" and
    "OrthoDirection" at level 1, the direction widget with 24 unlit
    squares in the box's own frame (its axes made unit length, numpy);
  - a second press takes "OrthoDirection" and its companions away again;
  - without a selected model the command is disabled."""

import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
probe = check.vmprobe
images = check.fountain_images()
run = check.vmwin_script_ok
load = check.load_json

BOX_PATH = "reconstruction\\reconstructionBox"
TOOLS = ["Navigation", "BoxScale", "Background", "OrthoDirection"]
START = "open f.vmproj; layout 1; view 1 3d; "


def grid_obj(columns, rows):
    """A gently waved sheet of coloured vertices (x y z r g b) as OBJ text."""
    lines = []
    for j in range(rows):
        for i in range(columns):
            lines.append("v %.9g %.9g %.9g %d %d %d\n" % (i * 0.1, j * 0.1, 0.02 * ((i * 7 + j * 3) % 5),
                                                          (i * 8) % 256, (j * 9) % 256, 128))
    for j in range(rows - 1):
        for i in range(columns - 1):
            a = j * columns + i + 1
            lines.append("f %d %d %d\nf %d %d %d\n" % (a, a + 1, a + columns + 1, a, a + columns + 1, a + columns))
    return "".join(lines)


def level_one_tools(dump):
    widgets = (dump or {}).get("widgets")
    if not isinstance(widgets, list):
        return None
    return [w.get("name") for w in widgets if w.get("level") == 1]


def has_box(dump):
    return box_node(dump) is not None


def box_node(dump):
    for node in (dump or {}).get("nodes", []):
        if node.get("path") == BOX_PATH:
            return node
    return None


def direction_widget(dump):
    found = [w for w in (dump or {}).get("widgets") or [] if w.get("name") == "OrthoDirection"]
    return found[0] if len(found) == 1 else None


def unit_frame(world):
    """The box's world matrix with its three axis rows made unit length."""
    m = numpy.array(world, dtype=numpy.float64).reshape(4, 4)
    m[:3] /= numpy.linalg.norm(m[:3], axis=1)[:, None]
    return m


if not check.batch_align(images, "f.vmproj"):
    check.finish()
with open(check.path("grid.obj"), "w") as f:
    f.write(grid_obj(11, 11))
added = check.run([probe, "model-doc", "add-mesh", "f.vmproj", "--obj", "grid.obj", "--parts", "1", "--name",
                   "Relief", "--colours"], timeout=300)
check.expect(added.returncode == 0, "vmprobe adds the model (got %d: %s)" % (added.returncode, added.stderr[-400:]))
if added.returncode != 0:
    check.finish()

disabled = check.vmwin_script(check.path("S0"), START + "press ID_MVS_ORTHO_PROJECTION", "the press without a model")
check.expect(disabled is not None and disabled.returncode != 0 and "disabled" in disabled.stderr,
             "without a selected model the command is disabled (got %r)" %
             ((disabled.returncode, disabled.stderr[-300:]) if disabled else None,))

run("S1", START + "select-model Relief; dump-scene a0.json; press ID_MVS_ORTHO_PROJECTION; wait-idle; "
    "dump-scene a.json; press ID_MVS_ORTHO_PROJECTION; wait-idle; dump-scene b.json", "the two presses")
a0, a, b = load("a0.json"), load("a.json"), load("b.json")
print("level 1 after the first press %r, after the second %r" % (level_one_tools(a), level_one_tools(b)))
check.expect(a0 is not None and not has_box(a0), "before the press the scene has no region box")
check.expect(has_box(a), "the first press computes the region (nodes %r)" %
             [n.get("path") for n in (a or {}).get("nodes", [])])
check.expect(level_one_tools(a) == TOOLS, "the first press shows %r at level 1 (got %r)" %
             (TOOLS, level_one_tools(a)))
check.expect(level_one_tools(b) is not None and "OrthoDirection" not in level_one_tools(b),
             "the second press removes the direction tool (got %r)" % level_one_tools(b))
check.expect(has_box(b), "the region stays after the second press")
widget = direction_widget(a)
node = box_node(a)
if widget is not None and node is not None:
    glow = widget.get("glow") or []
    check.expect(len(glow) == 24 and not any(glow), "the direction widget has 24 unlit squares (got %r)" % glow)
    frame = widget.get("frame")
    want = unit_frame(node.get("world"))
    off = float(numpy.abs(numpy.array(frame, dtype=numpy.float64).reshape(4, 4) - want).max()) if frame else None
    print("the direction widget's frame is off the box's unit frame by %r" % off)
    check.expect(off is not None and off <= 1e-5 * max(1.0, float(numpy.abs(want[3]).max())),
                 "the direction widget sits in the box's own unit frame (got %r, want %r)" %
                 (frame, want.ravel().tolist()))
check.finish()
