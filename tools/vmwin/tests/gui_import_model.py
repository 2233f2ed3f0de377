"""The model import through the window on the six-camera Bundler scene:
grid.obj (an 11 x 11 sheet, 121 vertices, no ".vmInfo" beside it) is
chosen three times, its placement question answered "Cancel" (7), closed
(2) and "Import" (6). Each time the box "Model Info File not Found" with
the buttons "Import" and "Cancel" is asked; only the last answer imports,
so the saved project holds one model, whose PLY is byte-identical to that
of the batch's `-load p.vmproj -importModel grid.obj -save b.vmproj`."""

import filecmp
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import six_camera_scene  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
TITLE = "Model Info File not Found"
BUTTONS = ["Import", "Cancel"]


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def grid_obj(side):
    """A gently curved sheet of side x side vertices as OBJ text."""
    lines = []
    for j in range(side):
        for i in range(side):
            lines.append("v %.9g %.9g %.9g\n" % (i * 0.1 - 0.5, j * 0.1 - 0.5, 0.01 * ((i - 5) ** 2 + (j - 5) ** 2)))
    for j in range(side - 1):
        for i in range(side - 1):
            a = j * side + i + 1
            lines.append("f %d %d %d\nf %d %d %d\n" % (a, a + 1, a + side + 1, a, a + side + 1, a + side))
    return "".join(lines)


def models_of(listing):
    return [line for line in (listing or "").splitlines() if line.startswith("model ")]


if not six_camera_scene.make_project(check):
    check.finish()
folder = check.path("DIR")
out = check.path("OUT")
os.makedirs(folder)
os.makedirs(out)
model = os.path.join(folder, "grid.obj")
with open(model, "w") as f:
    f.write(grid_obj(11))

# --- The reference: the batch's import of the same file ------------------------------
batch = check.run([check.args.veldmark, "-load", check.path("p.vmproj"), "-importModel", model, "-save",
                   check.path("b.vmproj"), "-quit"], timeout=300, XDG_CONFIG_HOME=check.path("batch-import"))
check.expect(batch.returncode == 0 and os.path.isfile(check.path("b.vmproj")),
             "the batch imports grid.obj into b.vmproj (got %d: %s)" % (batch.returncode, batch.stderr[-400:]))

# --- The window: Cancel, closed, Import ----------------------------------------------
settings = check.path("S")
pick = "files %s grid.obj" % quoted(folder)
script = "; ".join([
    "open p.vmproj",
    "answer 7", pick, "press ID_IMPORT_MODEL", "wait-idle",
    "answer 2", pick, "press ID_IMPORT_MODEL", "wait-idle",
    "answer 6", pick, "press ID_IMPORT_MODEL", "wait-idle",
    "messages m.json",
    "files %s w.vmproj" % quoted(out), "press ID_FILE_SAVE_AS", "wait-idle"])
check.vmwin_script_ok(settings, script, "the model import's three answers")

shown = check.load_json("m.json")
if isinstance(shown, dict):
    shown = shown.get("messages", [])
shown = shown if isinstance(shown, list) else []
asked = [m for m in shown if m.get("caption") == TITLE]
check.expect(len(asked) == 3, "m.json holds three boxes %r (got %r)" % (TITLE, [m.get("caption") for m in shown]))
for m in asked:
    check.expect(m.get("buttons") == BUTTONS, "the box offers %r (got %r)" % (BUTTONS, m.get("buttons")))
    check.expect("companion .vmInfo file" in (m.get("text") or ""), "the box says the info file is missing")
check.expect([m.get("answer") for m in asked] == [7, 2, 6], "the boxes were answered 7, 2, 6 (got %r)" %
             [m.get("answer") for m in asked])

saved = os.path.join(out, "w.vmproj")
check.expect(os.path.isfile(saved), "the window saved OUT/w.vmproj")
if os.path.isfile(saved) and os.path.isfile(check.path("b.vmproj")):
    window_models = models_of(check.vmprobe_output("project-model", saved))
    batch_models = models_of(check.vmprobe_output("project-model", check.path("b.vmproj")))
    check.expect(len(window_models) == 1, "w holds one model (got %r)" % window_models)
    check.expect(len(batch_models) == 1, "b holds one model (got %r)" % batch_models)
    check.expect(any(" vertices 121 " in line for line in window_models),
                 "the model has the file's 121 vertices (got %r)" % window_models)
    check.vmprobe_output("project-model", saved, "--ply", check.path("w.ply"))
    check.vmprobe_output("project-model", check.path("b.vmproj"), "--ply", check.path("b.ply"))
    if os.path.isfile(check.path("w.ply")) and os.path.isfile(check.path("b.ply")):
        check.expect(filecmp.cmp(check.path("w.ply"), check.path("b.ply"), shallow=False),
                     "w's model PLY is byte-identical to the batch's")
    else:
        check.expect(False, "vmprobe wrote both PLY files")
check.finish()
