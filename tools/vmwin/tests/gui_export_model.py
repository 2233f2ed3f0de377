"""The Mesh export through the window on a six-camera Bundler scene with a
coloured mesh M attached by vmprobe: after `select-model M` the save
dialog refuses "my mesh.obj" with "The file name can't contain Unicode
characters and/or spaces." ("Processing...") and takes mesh.obj; the
"Export Model" dialog's rows are edited (normals on, "Double 6") and its
OK writes mesh.obj and mesh.mtl byte for byte as the batch's
`-exportModel M REF/mesh.obj ms.xml` with the same settings; the per-user
store keeps the obj choices under the "obj" prefix; a ply export's dialog
shows "File type" and "Number format" at "16 Scientific" and no normals
row, and its Cancel writes nothing."""

import filecmp
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import registry_files  # noqa: E402
import six_camera_scene as scene  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
scene.require_tools(check)

veldmark = os.path.abspath(check.args.veldmark)
probe = check.vmprobe
REFUSED = "The file name can't contain Unicode characters and/or spaces."
REFUSED_CAPTION = "Processing..."
DIALOG = "Export Model"


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def write(name, text):
    with open(check.path(name), "w") as f:
        f.write(text)
    return check.path(name)


def grid_obj(columns, rows):
    """A sheet of coloured vertices (x y z r g b) as OBJ text."""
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


def dialog_rows(dump, title):
    """The grid rows of the panel inside the dialog captioned `title`."""
    for window in (dump or {}).get("windows", []):
        if (window.get("dialog") or {}).get("caption") != title:
            continue
        for node in vmwin_check.walk(window):
            if "grid" in node:
                return node["grid"]
    return None


def row(rows, key):
    for entry in rows or []:
        if entry.get("key") == key:
            return entry
    return None


def messages_of(name):
    loaded = check.load_json(name)
    if isinstance(loaded, dict):
        loaded = loaded.get("messages", [])
    return loaded if isinstance(loaded, list) else []


def stored_settings(settings):
    """The per-user "appConfig" store the window left: key -> (type,
    value); empty when it is missing or unreadable (reported)."""
    try:
        return registry_files.decode_store(settings) or {}
    except (OSError, ValueError) as error:
        check.expect(False, "the window's appConfig can be read (%s)" % error)
        return {}


# --- The project ------------------------------------------------------------------
if not scene.make_project(check):
    check.finish()
write("grid.obj", grid_obj(11, 9))
added = check.run([probe, "model-doc", "add-mesh", "p.vmproj", "--obj", "grid.obj", "--parts", "1", "--name", "M",
                   "--colours"], timeout=240)
check.expect(added.returncode == 0, "vmprobe adds the model M (got %d: %s)" % (added.returncode, added.stderr[-400:]))
if added.returncode != 0:
    check.finish()

# --- The reference: the batch with the dialog's settings --------------------------
ref = check.path("REF")
out = check.path("OUT")
os.makedirs(ref)
os.makedirs(out)
write("ms.xml", "<ModelExport><exportBinary>1</exportBinary><exportInfoFile>1</exportInfoFile>"
      "<exportVertexColors>0</exportVertexColors><exportVertexNormals>1</exportVertexNormals>"
      "<numberAsciiFormatting>%.6f</numberAsciiFormatting>"
      '<Header magic="5786949" version="1"/></ModelExport>\n')
batch = check.run([veldmark, "-load", "p.vmproj", "-exportModel", "M", os.path.join(ref, "mesh.obj"), "ms.xml",
                   "-quit"], timeout=240, **scene.settings_env(check.path("S-ref")))
check.expect(batch.returncode == 0 and os.path.isfile(os.path.join(ref, "mesh.obj")),
             "the batch exports REF/mesh.obj (got %d: %s)" % (batch.returncode, batch.stderr[-400:]))

# --- The window ---------------------------------------------------------------------
settings = check.path("S")
script = "; ".join([
    "open p.vmproj", "select-model M",
    "files %s %s --type 0" % (quoted(out), quoted("my mesh.obj")),
    "files %s mesh.obj --type 0" % quoted(out),
    "press ID_EXPORT_MESH",
    "edit-row MvsMeshExportNormals true",
    'edit-row MvsMeshExportNumberFormat "Double 6"',
    'button "OK"', "wait-idle",
    "files %s m2.ply --type 1" % quoted(out),
    "press ID_EXPORT_MESH", "dump p.json", 'button "Cancel"', "wait-idle",
    "messages n.json"])
ran = check.vmwin_script_ok(settings, script, "the Mesh export")

shown = messages_of("n.json")
refusals = [m for m in shown if m.get("text") == REFUSED and m.get("title", m.get("caption")) == REFUSED_CAPTION]
check.expect(len(refusals) == 1, "n.json holds the refusal %r (%r) once (got %r)" %
             (REFUSED, REFUSED_CAPTION, [(m.get("title"), m.get("text")) for m in shown]))

for name in ("mesh.obj", "mesh.mtl"):
    a, b = os.path.join(out, name), os.path.join(ref, name)
    check.expect(os.path.isfile(a), "the window wrote OUT/%s" % name)
    if os.path.isfile(a) and os.path.isfile(b):
        check.expect(filecmp.cmp(a, b, shallow=False), "OUT/%s is byte-identical to the batch's" % name)
    elif not os.path.isfile(b):
        check.expect(False, "the batch wrote REF/%s" % name)
check.expect(not os.path.exists(os.path.join(out, "my mesh.obj")), "the refused name wrote nothing")
check.expect(not any(n.startswith("m2") for n in os.listdir(out)), "the cancelled ply export wrote nothing")

rows = dialog_rows(check.load_json("p.json"), DIALOG)
check.expect(rows is not None, "p.json has the %r dialog with its rows" % DIALOG)
if rows is not None:
    file_type = row(rows, "MvsExportFileType")
    numbers = row(rows, "MvsMeshExportNumberFormat")
    check.expect(file_type is not None and file_type.get("label") == "File type",
                 "the ply page has the row \"File type\" (got %r)" % file_type)
    check.expect(numbers is not None and numbers.get("label") == "Number format" and
                 numbers.get("shown") == "16 Scientific",
                 "the ply page's \"Number format\" shows \"16 Scientific\" (got %r)" % numbers)
    check.expect(row(rows, "MvsMeshExportNormals") is None, "the ply page has no normals row")
    check.expect(row(rows, "MvsMeshExportTexturing") is None, "the ply page has no texturing row")

store = stored_settings(settings)
check.expect((store.get("objMvsMeshExportNormals") or (None, None))[1] is True,
             "appConfig holds objMvsMeshExportNormals true (got %r)" % (store.get("objMvsMeshExportNormals"),))
check.expect((store.get("objMvsMeshExportNumberFormat") or (None, None))[1] == 2,
             "appConfig holds objMvsMeshExportNumberFormat 2 (got %r)" % (store.get("objMvsMeshExportNumberFormat"),))
check.expect(not any(key.startswith("ply") for key in store), "the cancelled ply export stored nothing")
check.finish()
