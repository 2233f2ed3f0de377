"""The "Inputs" action panel through vmwin, on six fountain-P11 images at
768 x 512 aligned by the batch, against vmprobe's reading of the saved
projects: the panel shows its three calibration buttons and no rig button;
"Set constant calibrations" with three inputs selected gives those three
calibration and lens group 0 and leaves the others as they were, and its
undo gives back the project as it was; with one input selected it groups
every input. The panel is opened by the open-panel step (the inputs tree's
root row opens it in the window)."""

import functools
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import six_images  # noqa: E402
import vmwin_check  # noqa: E402
from six_images import COUNT, with_groups  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
BUTTONS = ["inExifGroup", "inConstGroup", "inClearGroup"]

small = six_images.make_images(check, images)
inputs = functools.partial(six_images.input_dumps, check)


def save(name):
    return "files %s %s; press ID_FILE_SAVE_AS; wait-idle" % (check.work, name)


def inputs_panel_rows(file):
    """The keys of the "Inputs" settings panel's rows in a dump."""
    dump = check.load_json(file) or {"windows": []}
    for window in dump["windows"]:
        for node in vmwin_check.walk(window):
            if (node.get("panel") or {}).get("title") == "Inputs" and "grid" in node:
                return [row.get("key") for row in node["grid"]]
    return None


if not check.batch_align(small, "f.vmproj"):
    check.finish()
before = inputs("f.vmproj")

script = "; ".join([
    "open f.vmproj", "layout 6", "view 0 inputs", "select-cameras 0 1 2", "open-panel Inputs", "dump p0.json",
    "edit-row inConstGroup press", save("g1.vmproj"), "press ID_EDIT_UNDO", save("g2.vmproj"),
    "select-cameras 4", "edit-row inConstGroup press", save("g3.vmproj")])
if check.vmwin_script_ok(check.path("S"), script, "the Inputs panel on f.vmproj"):
    rows = inputs_panel_rows("p0.json")
    check.expect(rows == BUTTONS, "p0: the Inputs panel shows %r (got %r)" % (BUTTONS, rows))
    grouped = inputs("g1.vmproj")
    for i in range(COUNT):
        wanted = with_groups(before.get(i, ""), 0, 0) if i < 3 else before.get(i)
        check.expect(grouped.get(i) == wanted, "g1: input %d is %r (got %r)" % (i, wanted, grouped.get(i)))
    undone = inputs("g2.vmproj")
    check.expect(undone == before, "g2: the undo gives back f's inputs (got %r)" % undone)
    every = inputs("g3.vmproj")
    for i in range(COUNT):
        wanted = with_groups(before.get(i, ""), 0, 0)
        check.expect(every.get(i) == wanted, "g3: one selected input groups input %d too (got %r)" %
                     (i, every.get(i)))

check.finish()
