"""Batch Process through vmwin, then Reset View on its result.

On fountain-P11 aligned by the batch program, the dialog "Batch Process"
shows the model's three rows; preview detail with colouring, then OK, make
the model the batch program makes with -mvsPreview -mvsColorize (the same
PLY, byte for byte), and the first pane comes up as the 3-D scene. Reset
View then flies that view to the first pose around the component: the
default camera's rotation (read from the run on two photographs that were
never aligned, where Reset View gives the default camera), at the box's
centre plus 2.44 times its diagonal back along the viewing direction.

On the two photographs the dialog shows "Align" and the group of the
three model rows one level deeper; Cancel ends it with 2 and runs
nothing: the project still has no component."""

import os
import re
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cp_fixture  # noqa: E402
import scene_model  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()

TITLE = "Batch Process"
PANEL = "Batch Process Settings"
RESET = "view 1 3d; wait-idle; press ID_SCENEVIEW_RESET; wait-idle; tick 1000; wait-idle"


def save(name):
    return "files OUT %s; press ID_FILE_SAVE_AS; wait-idle" % name


def batch(name, arguments):
    """The batch program with folders of its own; whether it exits 0."""
    result = check.run([check.args.veldmark] + arguments, timeout=600, **cp_fixture.own_folders(check, "run-" + name))
    check.expect(result.returncode == 0, "%s: the batch runs (got %d: %s)" % (name, result.returncode,
                                                                            result.stderr[-400:]))
    return result.returncode == 0


def ply(project, name):
    out = check.path(name)
    if check.vmprobe_output("project-model", project, "--ply", out) is None or not os.path.isfile(out):
        return None
    with open(out, "rb") as f:
        return f.read()


def models(project):
    return re.findall(r"^model \d+ \d+ .*$", check.vmprobe_output("project-model", project) or "", re.M)


def dialog_of(dump):
    for window in (dump or {}).get("windows") or []:
        if (window.get("dialog") or {}).get("caption") == TITLE:
            return window["dialog"]
    return None


def pane(dump, index):
    for node in vmwin_check.walk({"children": (dump or {}).get("windows") or []}):
        if node.get("objectName") == "VMView[%d]" % index:
            return node
    return None


def rows(name):
    dump = check.load_json(name) or {}
    panels = [p for p in dump.get("panels") or [] if p.get("title") == PANEL]
    check.expect(len(panels) == 1, "%s: the panel %r (got %r)" % (name, PANEL, [p.get("title") for p in
                                                                              dump.get("panels") or []]))
    return [(r.get("key"), r.get("depth")) for r in panels[0].get("rows") or []] if panels else []


os.makedirs(check.path("OUT"), exist_ok=True)
names = sorted(os.listdir(images))[:2]
made_e = batch("e", ["-add", os.path.join(images, names[0]), "-add", os.path.join(images, names[1]), "-save",
                     "e.vmproj", "-quit"])

# --- Two photographs, no component: Align first, and Cancel runs nothing ----
if made_e:
    script = "; ".join(["open e.vmproj", "press ID_BATCH_PROCESS_BUTTON", "dump-panels c0.json", 'button "Cancel"',
                        "wait-idle", save("e2.vmproj"), "layout 1", RESET, "camera 1 out def.json"])
    result = check.vmwin_script(check.path("S-e"), script, "Batch Process on e.vmproj")
    if result is not None:
        check.expect(result.returncode == 0, "the e.vmproj run exits 0 (got %d: %s)" %
                     (result.returncode, result.stderr.strip()[-400:]))
        check.expect('dialog "%s": 2' % TITLE in result.stdout.splitlines(),
                     "Cancel ends the dialog with 2 (got %r)" % result.stdout[-400:])
    expected = [("batchProcessAlign", 0), (None, 0), ("batchProcessMvsDetail", 1), ("batchProcessMvsColorize", 1),
                ("batchProcessMvsTexture", 1)]
    check.expect(rows("c0.json") == expected, "c0: Align, then the model group (got %r)" % rows("c0.json"))
    listed = check.vmprobe_output("project-model", os.path.join("OUT", "e2.vmproj")) or ""
    check.expect(os.path.isfile(check.path("OUT", "e2.vmproj")) and "component" not in listed,
                 "e2 has no component (got %r)" % listed[:300])

# --- The aligned project: the model, the pane, then Reset View ----------------
if check.batch_align(images, "f.vmproj"):
    script = "; ".join([
        "open f.vmproj", "layout 1", "press ID_BATCH_PROCESS_BUTTON", "dump b0.json", "dump-panels b0p.json",
        "edit-row batchProcessMvsDetail preview", "edit-row batchProcessMvsColorize true", 'button "OK"', "wait-idle",
        "dump b1.json", save("bp.vmproj"), RESET, "camera 1 out r.json", "dump-scene rs.json"])
    result = check.vmwin_script(check.path("S-f"), script, "Batch Process on f.vmproj", timeout=600)
    if result is not None:
        check.expect(result.returncode == 0, "the f.vmproj run exits 0 (got %d: %s)" %
                     (result.returncode, result.stderr.strip()[-400:]))
        check.expect('dialog "%s": 1' % TITLE in result.stdout.splitlines(),
                     "OK ends the dialog with 1 (got %r)" % result.stdout[-400:])
    shown = dialog_of(check.load_json("b0.json"))
    check.expect(shown is not None and shown.get("heading") == "Batch process.",
                 "b0: the dialog %r reads \"Batch process.\" (got %r)" % (TITLE, shown))
    expected = [("batchProcessMvsDetail", 0), ("batchProcessMvsColorize", 0), ("batchProcessMvsTexture", 0)]
    check.expect(rows("b0p.json") == expected, "b0: the three model rows (got %r)" % rows("b0p.json"))

    bp = os.path.join("OUT", "bp.vmproj")
    check.expect(len(models(bp)) == 1, "bp holds one model (got %r)" % models(bp))
    if batch("reference", ["f.vmproj", "-mvsPreview", "-mvsColorize", "-save", "H.vmproj", "-quit"]):
        mine, theirs = ply(bp, "bp.ply"), ply("H.vmproj", "H.ply")
        check.expect(mine is not None and mine == theirs, "bp's model is the batch program's, byte for byte")
    first = pane(check.load_json("b1.json"), 1)
    check.expect(first is not None and first.get("type") == 10 and first.get("client") == "SceneViewWidget",
                 "b1: the first pane is the 3-D scene (got %r)" % first)

    default_rotation, _ = check.camera_pose("def.json") if made_e else (None, None)
    rotation, position = check.camera_pose("r.json")
    centre, diagonal = scene_model.reconstruction_box(check.load_json("rs.json"))
    check.expect(centre is not None and diagonal > 0, "rs: the scene has bounds under the reconstruction")
    if default_rotation is not None and rotation is not None and centre is not None:
        check.expect(numpy.abs(rotation - default_rotation).max() < 1e-5,
                     "r has the default camera's rotation (got %r, want %r)" %
                     (rotation.tolist(), default_rotation.tolist()))
        wanted = centre + 2.44 * diagonal * -default_rotation[2]
        check.expect(numpy.abs(position - wanted).max() < 1e-4 * diagonal,
                     "r sits at c + d u0 (got %r, want %r, D %g)" % (position.tolist(), wanted.tolist(), diagonal))
check.finish()
