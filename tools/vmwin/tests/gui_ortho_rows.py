"""The ortho projection rows of the project tree through vmwin. The check
makes a project with one synthetic component (`vmprobe project-file
create`) and two georeferenced ortho projections of its own sizes (`vmprobe
ortho-doc add-raster`: "Ortho A" 40 x 30, "Ortho B" 64 x 48), opens it and
expands the component's row. It must show:
  - The rows: one per projection under the component, value " W x H" of
    its size, the delete button ("Delete the item.", image 28) and none
    selected;
  - Selection: `select-ortho "Ortho B"` marks B's row selected (its
    editor view) and makes a document id set of one the selection; a
    click on A's row then moves both to A;
  - Deletion: A's delete button starts the countdown ("Item is being
    deleted. Click to return item back."), a second press a second later
    keeps A; B's countdown left to run out drops B's row once the pointer
    leaves, and the saved project holds only A (`vmprobe ortho-doc dump`);
  - The batch's projections: a relief attached with `vmprobe model-doc add`
    and two projections of it that `Veldmark -calculateOrthoProjection`
    calculates (1000 x 800 and 300 x 200) have their rows after the model's,
    `select-ortho` selects the second, and `vmprobe ortho-read --document`
    reads each one's size;
  - row-press: the id of "Application Settings"' export button (1024,
    then 0x400) opens its save dialog each time and writes the file;
  - Wrong input: `select-ortho` of a name no projection has and
    `row-press` of a row no shown panel has fail (exit 1, naming what is
    missing); a row id that is no number stops the script (exit 2)."""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)

UTM = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"
SIZES = {"Ortho A": (40, 30), "Ortho B": (64, 48)}
DOCUMENT_SET = "{E7026D61-5DAC-4A2C-AF35-FA1784BA8B75}"
DELETE = {"image": 28, "tooltip": "Delete the item."}
PENDING = "Item is being deleted. Click to return item back."
COMPONENT = "Project/Component 1"

# --- The project ------------------------------------------------------------------

project = check.path("p.vmproj")
made = check.vmprobe_output("project-file", "create", project, "--component", "3:20:1") is not None
for name, (w, h) in SIZES.items():
    made = made and check.vmprobe_output("ortho-doc", "add-raster", project, "--name", name, "--size", str(w),
                                         str(h), "--origin", "1000", "2000", "--pixel", "0.5", "--cs",
                                         UTM) is not None
if not made:
    check.finish()


def rows_of(name):
    """The ortho rows of a tree dump by name, or None without the dump."""
    tree = check.load_json(name)
    if tree is None:
        check.expect(False, "%s is written" % name)
        return None
    out = {}
    for row in tree.get("rows", []):
        path = row.get("path", "")
        if path.startswith(COMPONENT + "/") and path[len(COMPONENT) + 1:] in SIZES:
            out[path[len(COMPONENT) + 1:]] = row
    return out


def buttons(row):
    return [{"image": icon.get("image"), "tooltip": icon.get("tooltip")} for icon in row.get("stateIcons", [])]


def row_path(name):
    return '"%s/%s"' % (COMPONENT, name)


# --- The rows, the selection and the deletions -----------------------------------

steps = [
    "open p.vmproj", "layout 1", 'click-row inputs "%s" double' % COMPONENT, "dump-tree inputs t0.json",
    'select-ortho "Ortho B"', "dump-tree inputs t1.json", "dump-scene s1.json",
    "click-row inputs %s" % row_path("Ortho A"), "dump-tree inputs t2.json",
    "click-row inputs %s state 0" % row_path("Ortho A"), "dump-tree inputs t3.json", "tick 1000",
    "click-row inputs %s state 0" % row_path("Ortho A"), "dump-tree inputs t4.json",
    "click-row inputs %s state 0" % row_path("Ortho B"), "tick 1000", "tick 1000", "tick 1000",
    "move main 900 700", "tick 1000", "tick 1000", "dump-tree inputs t5.json", "press ID_FILE_SAVE", "wait-idle",
]
check.vmwin_script_ok("S1", "; ".join(steps), "the rows run")

t0 = rows_of("t0.json")
if t0 is not None:
    check.expect(sorted(t0) == sorted(SIZES), "both projections have a row (got %s)" % sorted(t0))
    for name, (w, h) in SIZES.items():
        row = t0.get(name, {})
        check.expect(row.get("value") == " %d x %d" % (w, h), "%s shows its size (got %r)" % (name, row.get("value")))
        check.expect(buttons(row) == [DELETE], "%s offers its delete button (got %s)" % (name, buttons(row)))
        check.expect(row.get("selected") is False, "%s starts unselected" % name)

for dump, chosen in (("t1.json", "Ortho B"), ("t2.json", "Ortho A")):
    rows = rows_of(dump)
    if rows is not None:
        for name in SIZES:
            check.expect(rows.get(name, {}).get("selected") is (name == chosen),
                         "%s: only %s is selected (%s: %s)" % (dump, chosen, name, rows.get(name, {}).get("selected")))
scene = check.load_json("s1.json")
selection = scene.get("selection", []) if scene else []
check.expect([(m.get("kind"), m.get("count")) for m in selection] == [(DOCUMENT_SET, 1)],
             "select-ortho makes one projection's document set the selection (got %s)" % selection)

t3 = rows_of("t3.json")
if t3 is not None:
    pending = [icon.get("tooltip") for icon in t3.get("Ortho A", {}).get("stateIcons", [])]
    check.expect(pending == [PENDING], "A's deletion counts down (got %s)" % pending)
    check.expect(buttons(t3.get("Ortho B", {})) == [DELETE], "B keeps its delete button meanwhile")
t4 = rows_of("t4.json")
if t4 is not None:
    check.expect(buttons(t4.get("Ortho A", {})) == [DELETE], "a second press keeps A (got %s)" %
                 buttons(t4.get("Ortho A", {})))
t5 = rows_of("t5.json")
if t5 is not None:
    check.expect(sorted(t5) == ["Ortho A"], "B's row goes when its countdown ran out (got %s)" % sorted(t5))
saved = check.vmprobe_output("ortho-doc", "dump", project)
if saved is not None:
    names = [line.split('"name": "')[1].split('"')[0] for line in saved.splitlines() if '"name": "' in line]
    check.expect(names == ["Ortho A"], "the saved project holds only A (got %s)" % names)

# --- Projections the batch calculated -------------------------------------------------


def write_relief(path, n=8, side=20.0):
    """A coloured relief of 2 n^2 triangles over [0, side]^2 (binary PLY)."""
    vertices, faces = [], []
    for j in range(n + 1):
        for i in range(n + 1):
            vertices.append(struct.pack("<3f3B", side * i / n, side * j / n, 2.5 + 0.5 * ((i + j) % 2),
                                        (29 * i) % 256, (31 * j) % 256, 128))
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i
            faces += [struct.pack("<B3i", 3, a, a + 1, a + n + 2), struct.pack("<B3i", 3, a, a + n + 2, a + n + 1)]
    head = ("ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
            "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement face %d\n"
            "property list uchar int vertex_indices\nend_header\n" % (len(vertices), len(faces)))
    with open(path, "wb") as f:
        f.write(head.encode() + b"".join(vertices) + b"".join(faces))


BATCH_SIZES = {"Ortho projection 1": (1000, 800), "Ortho projection 2": (300, 200)}
batch_project = check.path("b.vmproj")
write_relief(check.path("relief.ply"))
added = check.vmprobe_output("project-file", "create", batch_project, "--component", "3:20:1") is not None
added = added and check.vmprobe_output("model-doc", "add", batch_project, "--name", "relief", "--mesh",
                                       check.path("relief.ply"))
similarity = None
for line in (added or "").splitlines():
    if line.startswith("similarity "):
        similarity = line.split()[1:]
made = similarity is not None and check.vmprobe_output(
    "region-file", "export", check.path("r.vmbox"), "--centre", "10", "10", "2.5", "--size", "21", "21", "8",
    "--angles", "0", "0", "0", "--similarity", *similarity) is not None
arguments = ["-load", batch_project]
for k, (name, (w, h)) in enumerate(BATCH_SIZES.items()):
    parameters = check.path("o%d.xml" % k)
    made = made and check.vmprobe_output("ortho-params", "settings", "MvsExportOrtoPhotoWidth=%d" % w,
                                         "MvsExportOrtoPhotoHeight=%d" % h, "MvsExportOrthoPhotoColorType=1",
                                         "--field", "modelName=relief", "--field", "name=" + name, "--field",
                                         "boxSideConerIndex=21", "--region", check.path("r.vmbox"), "--out",
                                         parameters) is not None
    arguments += ["-calculateOrthoProjection", parameters]
if made:
    batch = check.run([check.args.veldmark] + arguments + ["-save", check.path("c.vmproj"), "-quit"], timeout=300)
    check.expect(batch.returncode == 0, "the batch calculates both projections (got %d: %s)" %
                 (batch.returncode, batch.stderr[-300:]))
    check.vmwin_script_ok("S4", 'open c.vmproj; layout 1; click-row inputs "%s" double; dump-tree inputs c0.json; '
                          'select-ortho "Ortho projection 2"; dump-tree inputs c1.json' % COMPONENT, "the batch's rows")
    for dump in ("c0.json", "c1.json"):
        tree = check.load_json(dump) or {}
        rows = {row.get("path", "")[len(COMPONENT) + 1:]: row for row in tree.get("rows", [])
                if row.get("path", "").startswith(COMPONENT + "/")}
        for name, (w, h) in BATCH_SIZES.items():
            row = rows.get(name, {})
            check.expect(row.get("value") == " %d x %d" % (w, h),
                         "%s: the batch's %s shows its size (got %r)" % (dump, name, row.get("value")))
            check.expect(row.get("selected") is (dump == "c1.json" and name == "Ortho projection 2"),
                         "%s: %s selected only after select-ortho" % (dump, name))
        # Poses, the model, then the projections in the entry's order.
        names = [path for path in rows if "/" not in path]
        check.expect(names == ["Camera poses", "relief"] + list(BATCH_SIZES),
                     "%s: the component's children in order (got %s)" % (dump, names))
    for name, (w, h) in BATCH_SIZES.items():
        read = check.vmprobe_output("ortho-read", check.path("c.vmproj"), "colour", "--document", name, "--raw",
                                    check.path("c.raw"))
        check.expect(read is not None and read.split()[:3] == ["size", str(w), str(h)],
                     "ortho-read --document %r reads that projection (got %r)" % (name, read))
else:
    check.expect(False, "the batch's project is made")

# --- row-press: a button row by its id ---------------------------------------------

# Row 1024 of "Application Settings" is "Export global settings" (command
# 33403): its button asks for a file and writes the settings there.
os.makedirs(check.path("out"), exist_ok=True)
check.vmwin_script_ok("S3", 'open-panel "Application Settings"; files out g.vmconfig; row-press 1024; wait-idle; '
                      "dump e.json; row-press 0x400; wait-idle; dump e2.json", "the row-press run")
for dump, count in (("e.json", 1), ("e2.json", 2)):
    pressed = check.load_json(dump) or {}
    dialogs = [(d.get("kind"), d.get("title")) for d in pressed.get("dialogs", [])]
    check.expect(dialogs == [("save", "Export Global Settings")] * count,
                 "%s: row-press %s the export's save dialog (got %s)" % (dump, ["opens", "opens again"][count - 1],
                                                                         dialogs))
check.expect(os.path.isfile(check.path("out", "g.vmconfig")), "the pressed export writes g.vmconfig")

# --- Wrong input ------------------------------------------------------------------

for script, code, words in (('open p.vmproj; select-ortho "Ortho B"', 1, "no ortho projection named 'Ortho B'"),
                            ("open p.vmproj; row-press 0x3060", 1, "no button row 0x3060"),
                            ("open p.vmproj; row-press 0x30G0", 2, "usage: row-press ID")):
    result = check.vmwin_script("S2", script, script)
    if result is not None:
        check.expect(result.returncode == code and words in result.stderr,
                     "%s: exit %d naming %r (got %d: %s)" % (script, code, words, result.returncode,
                                                              result.stderr.strip()[-300:]))

check.finish()
