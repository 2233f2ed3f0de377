"""The model information panel through vmwin, on fountain-P11 aligned by
the batch with a coloured grid mesh of 1,500 triangles in four parts
attached by vmprobe: `select-model Relief` opens the panel titled
"<component>\\Relief" with the triangle, vertex and part counts vmprobe
reads from the project (the counts in the panel's own abbreviation) and
"Unknown" texturing for an untextured model, with the unwrapping style,
gutter and utilisation the model document stores; renaming the
model through its name row retitles the panel and reaches the file Save
As writes; the read-only triangle row is refused and changes nothing; a
name no model has fails the step."""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
probe = check.vmprobe
images = check.fountain_images()

MODEL_LINE = re.compile(r"^model (.*) parts (\d+) triangles (\d+) vertices (\d+) cleanmark \d+$", re.M)


def grid_obj(columns, rows):
    """A sheet of columns x rows coloured vertices (x y z r g b, 0..255)
    as OBJ text and its triangle count 2 (columns - 1)(rows - 1)."""
    lines = []
    for j in range(rows):
        for i in range(columns):
            lines.append("v %.9g %.9g %.9g %d %d %d\n" % (i * 0.1, j * 0.1, 0.02 * ((i * 7 + j * 3) % 5),
                                                          (i * 8) % 256, (j * 9) % 256, 128))
    for j in range(rows - 1):
        for i in range(columns - 1):
            a = j * columns + i + 1
            lines.append("f %d %d %d\nf %d %d %d\n" % (a, a + 1, a + columns + 1, a, a + columns + 1, a + columns))
    return "".join(lines), 2 * (columns - 1) * (rows - 1)


def format_count(n):
    """The panel's count text: strict thresholds, one decimal of the unit
    and the number in parentheses above 1000."""
    if n > 1000000000:
        return "%0.1fB (%d)" % (n / 1e9, n)
    if n > 1000000:
        return "%0.1fM (%d)" % (n / 1e6, n)
    if n <= 1000:
        return "%d" % n
    return "%0.1fK (%d)" % (n / 1e3, n)


def models_of(text):
    return [(name, int(parts), int(tris), int(verts)) for name, parts, tris, verts in MODEL_LINE.findall(text or "")]


def dumped_models(text):
    """The model documents `vmprobe model-doc dump` prints, one JSON
    object a line (the maps' line left out)."""
    models = []
    for line in (text or "").splitlines():
        try:
            entry = json.loads(line)
        except ValueError:
            continue
        if isinstance(entry, dict) and "name" in entry:
            models.append(entry)
    return models


def model_panel(file, name):
    """The panel of `file` whose title ends in "\\<name>", or None."""
    dump = check.load_json(file)
    for window in (dump or {}).get("windows", []):
        for node in vmwin_check.walk(window):
            title = (node.get("panel") or {}).get("title") or ""
            if "grid" in node and title.endswith("\\" + name):
                return node
    return None


def row(panel, key):
    for entry in (panel or {}).get("grid", []):
        if entry.get("key") == key:
            return entry
    return {}


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


# --- The project and its model -------------------------------------------------
if not check.batch_align(images, "f.vmproj"):
    check.finish()
obj, triangles = grid_obj(31, 26)
check.expect(triangles == 1500, "the grid has 1500 triangles (got %d)" % triangles)
with open(check.path("grid.obj"), "w") as f:
    f.write(obj)
added = check.run([probe, "model-doc", "add-mesh", "f.vmproj", "--obj", "grid.obj", "--parts", "4", "--name",
                   "Relief", "--colours"], timeout=300)
check.expect(added.returncode == 0, "vmprobe adds the model (got %d: %s)" % (added.returncode, added.stderr[-400:]))
read = check.vmprobe_output("model-doc", "ply", "f.vmproj", "0", "0", "x.ply")
found = models_of(read)
check.expect(len(found) == 1 and found[0][0] == "Relief", "vmprobe reads the model Relief (got %r)" % found)
if added.returncode != 0 or len(found) != 1:
    check.finish()
_, parts, tris, verts = found[0]
stored = dumped_models(check.vmprobe_output("model-doc", "dump", "f.vmproj"))
check.expect(len(stored) == 1, "vmprobe dumps one model document (got %d)" % len(stored))
properties = stored[0].get("properties", {}) if stored else {}
UNWRAP_STYLES = {0: "Maximal texture count", 1: "Fixed texel size", 2: "Adaptive texel size"}
check.expect(tris == 1500 and parts == 4, "the model has 1500 triangles in 4 parts (got %d, %d)" % (tris, parts))

# --- The panel, the rename, the refused row and Save As -------------------------
script = "; ".join(["open f.vmproj", "select-model Relief", "dump a.json", 'edit-row modelName "Relief 2"',
                    "dump b.json", "edit-row modelTrianglesCount 5", "files %s g.vmproj" % quoted(check.work),
                    "press ID_FILE_SAVE_AS", "wait-idle"])
result = check.vmwin_script(check.path("S-panel"), script, "the model panel")
if result is not None:
    check.expect(result.returncode == 0, "the model panel's run exits 0 (got %d: %s)" %
                 (result.returncode, result.stderr.strip()[-400:]))
    printed = result.stdout.splitlines()

    first = model_panel("a.json", "Relief")
    check.expect(first is not None, "a.json has the panel titled ...\\Relief")
    if first is not None:
        title = first["panel"]["title"]
        check.expect(len(title) > len("\\Relief") and not title.startswith("???"),
                     "the title names the component (got %r)" % title)
        for key, want in (("modelName", "Relief"), ("modelTrianglesCount", format_count(tris)),
                          ("modelVerticesCount", format_count(verts)), ("modelPartsCount", str(parts)),
                          ("modelTexturingStyle", "Unknown"),
                          ("modelUnwrappingStyle", UNWRAP_STYLES.get(properties.get("sm_unwrappingStyle"), "Unknown")),
                          ("modelChartsGutterSize", "%d texels" % properties.get("sm_chartsGutterSize", 0)),
                          ("modelTextureUtilization", "%d%%" % int(properties.get("sm_texturesUtilization", 0) * 100))):
            check.expect(row(first, key).get("shown") == want,
                         "a.json: %s shows %r (got %r)" % (key, want, row(first, key).get("shown")))
        check.expect(row(first, "modelName").get("readOnly") is False, "the name row is editable")
        check.expect(row(first, "modelTrianglesCount").get("readOnly") is True, "the triangle row is read-only")

    second = model_panel("b.json", "Relief 2")
    check.expect(second is not None, "b.json has the panel titled ...\\Relief 2")
    if second is not None:
        check.expect(row(second, "modelName").get("shown") == "Relief 2",
                     "b.json: the name row reads 'Relief 2' (got %r)" % row(second, "modelName").get("shown"))
    refused = [line for line in printed if line.startswith("edit-row modelTrianglesCount")]
    check.expect(refused == ["edit-row modelTrianglesCount: read-only"],
                 "the triangle row is refused (got %r)" % refused)

    saved = dumped_models(check.vmprobe_output("model-doc", "dump", "g.vmproj"))
    check.expect([m.get("name") for m in saved] == ["Relief 2"],
                 "Save As writes the model as 'Relief 2' (got %r)" % [m.get("name") for m in saved])
    counted = models_of(check.vmprobe_output("model-doc", "ply", "g.vmproj", "0", "0", "y.ply"))
    check.expect(counted == [("Relief 2", parts, tris, verts)],
                 "the saved model keeps its counts: the refused row changed nothing (got %r)" % counted)
    kept = dumped_models(check.vmprobe_output("model-doc", "dump", "f.vmproj"))
    check.expect([m.get("name") for m in kept] == ["Relief"],
                 "f.vmproj keeps the name Relief (got %r)" % [m.get("name") for m in kept])

# --- A name no model has ------------------------------------------------------------
missing = check.vmwin_script(check.path("S-missing"), "open f.vmproj; select-model Nothing", "a missing model")
if missing is not None:
    check.expect(missing.returncode != 0, "select-model of a missing name fails (got %d)" % missing.returncode)
    check.expect("no model named 'Nothing'" in missing.stderr + missing.stdout,
                 "the failure names the missing model (got %r)" % (missing.stderr.strip()[-300:]))

check.finish()
