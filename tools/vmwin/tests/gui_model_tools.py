"""The six model tool panels through vmwin, in one run over fountain-P11
aligned by the batch with two models: "Model 1", the batch's preview
model, and "Relief", a two-part sheet attached by vmprobe (clean mark 1).

Each tool's panel opens from its ribbon toggle, takes the values typed
(refusing what is not a number, clamping what is out of range), runs its
job from its button and closes on the toggle. The models the window makes
are compared, byte for byte as PLY files, with those the batch makes from
the same project with the same values in a settings folder of its own:
simplify, smoothing, the filter of the selected triangles, close holes,
clean and unwrap. The selection steps are checked against the sets of the
model's own triangles (read from its PLY with numpy): Ctrl adds, Shift
takes away, and one Undo gives the selection back. Simplify on a model
that may hold topology defects asks first, and No changes nothing."""

import json
import os
import re
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cp_fixture  # noqa: E402
import registry_files  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
probe = check.vmprobe
images = check.fountain_images()

SIMPLIFY = "Simplify Tool"
SELECTION = "Advanced Selection Tool"
POST_PROCESS = "PostProcess Tool"
UNWRAP = "Unwrap Tool"
TOPOLOGY_QUESTION = "Model may contain topology defects."
# The texts the topology check's box shows: a model without defects, or
# the counts of what it found.
TOPOLOGY_ANSWERS = ("The model is OK.", "<ul><li>Holes count :")


def relief_obj(columns, rows):
    """A wavy sheet of columns x rows vertices as OBJ text."""
    lines = []
    for j in range(rows):
        for i in range(columns):
            lines.append("v %.9g %.9g %.9g\n" % (i * 0.1, j * 0.1, 0.02 * ((i * 7 + j * 3) % 5)))
    for j in range(rows - 1):
        for i in range(columns - 1):
            a = j * columns + i + 1
            lines.append("f %d %d %d\nf %d %d %d\n" % (a, a + 1, a + columns + 1, a, a + columns + 1, a + columns))
    return "".join(lines)


def batch(name, arguments, values=()):
    """Runs the batch program with a settings folder of its own, filled
    first with `values` (KEY=VALUE); whether it exits 0."""
    env = cp_fixture.own_folders(check, "run-" + name)
    if values:
        stored = check.run([probe, "settings-store", "--set"] + list(values), timeout=60, **env)
        check.expect(stored.returncode == 0, "%s: the settings are stored (got %d: %s)" %
                     (name, stored.returncode, stored.stderr[-400:]))
    result = check.run([check.args.veldmark] + arguments, timeout=600, **env)
    check.expect(result.returncode == 0, "%s: the batch runs (got %d: %s)" % (name, result.returncode,
                                                                            result.stderr[-400:]))
    return result.returncode == 0


def reference(name, keywords, values=()):
    """H.vmproj of `-selectMaximalComponent KEYWORDS` on p.vmproj."""
    target = "ref-%s.vmproj" % name
    batch(name, ["p.vmproj", "-selectMaximalComponent"] + keywords + ["-save", target, "-quit"], values)
    return target


def models(project):
    """[(id, name, properties)] of the project's models, in order."""
    out = check.vmprobe_output("model-doc", "dump", project)
    listed = []
    for line in (out or "").splitlines():
        entry = json.loads(line)
        if "id" in entry:
            listed.append((entry["id"], entry.get("name"), entry.get("properties") or {}))
    return listed


def listing(project):
    """{name: (index, textured)} from `project-model`."""
    out = check.vmprobe_output("project-model", project) or ""
    found = {}
    for m in re.finditer(r'^model \d+ (\d+) name "([^"]*)" .* textured (\d)', out, re.M):
        found[m.group(2)] = (int(m.group(1)), m.group(3) == "1")
    return found


def ply(project, name):
    """The bytes of the named model's PLY, or None."""
    found = listing(project).get(name)
    check.expect(found is not None, "%s holds a model %r" % (project, name))
    if found is None:
        return None
    out = check.path("%s-%d.ply" % (os.path.basename(project), found[0]))
    if check.vmprobe_output("project-model", project, "--model", str(found[0]), "--ply", out) is None:
        return None
    with open(out, "rb") as f:
        return f.read()


def new_models(before, after):
    """The models of project `after` that `before` does not hold."""
    known = {m[0] for m in models(before)}
    return [m for m in models(after) if m[0] not in known]


def same_model(what, project, name, ref_project, ref_name):
    mine, theirs = ply(project, name), ply(ref_project, ref_name)
    check.expect(mine is not None and mine == theirs,
                 "%s: %s's %r is %s's %r byte for byte" % (what, project, name, ref_project, ref_name))


def shown_texts(node, wanted):
    """How many texts of the window tree read `wanted`: widget texts and
    panel titles, not the panel stack's own records."""
    if isinstance(node, dict):
        count = 0
        for key, value in node.items():
            if key == "stack":
                continue
            if key in ("text", "title") and value == wanted:
                count += 1
            else:
                count += shown_texts(value, wanted)
        return count
    if isinstance(node, list):
        return sum(shown_texts(v, wanted) for v in node)
    return 0


def panel_rows(name, title):
    """[(key, shown, read-only)] of the panel titled `title`."""
    dump = check.load_json(name) or {}
    panels = [p for p in dump.get("panels") or [] if p.get("title") == title]
    check.expect(len(panels) == 1, "%s: one panel %r (got %r)" %
                 (name, title, [p.get("title") for p in dump.get("panels") or []]))
    return [(r.get("key"), r.get("shown"), r.get("readOnly")) for r in panels[0].get("rows") or []] if panels else []


def selection(name):
    """The selected vertices of the scene dump's model selection."""
    found = []

    def visit(node):
        if isinstance(node, dict):
            for key, value in node.items():
                if key == "modelSelection":
                    found.append(value)
                else:
                    visit(value)
        elif isinstance(node, list):
            for value in node:
                visit(value)

    visit(check.load_json(name) or {})
    chosen = set()
    for entry in found:
        for row in (entry or {}).get("rows") or []:
            chosen.update(row.get("selected") or [])
    return chosen


def read_ply(data):
    """(vertices, triangles) of a binary PLY with float x y z, three colour
    bytes per vertex and triangles as a count byte and three int32."""
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii")
    vertices = int(re.search(r"element vertex (\d+)", header).group(1))
    faces = int(re.search(r"element face (\d+)", header).group(1))
    vertex = np.dtype([("p", "<f4", 3), ("c", "u1", 3)])
    face = np.dtype([("n", "u1"), ("i", "<i4", 3)])
    v = np.frombuffer(data, vertex, vertices, end)["p"].astype(np.float64)
    f = np.frombuffer(data, face, faces, end + vertices * vertex.itemsize)["i"]
    return v, f


# ---- The fixture ---------------------------------------------------------------

if not check.batch_align(images, "f.vmproj"):
    check.finish()
if not batch("preview", ["f.vmproj", "-mvsPreview", "-save", "p.vmproj", "-quit"]):
    check.finish()
with open(check.path("relief.obj"), "w") as f:
    f.write(relief_obj(21, 16))
added = check.run([probe, "model-doc", "add-mesh", "p.vmproj", "--obj", "relief.obj", "--parts", "2", "--name",
                   "Relief"], timeout=300)
check.expect(added.returncode == 0, "vmprobe adds Relief (got %d: %s)" % (added.returncode, added.stderr[-400:]))
if added.returncode != 0:
    check.finish()

# ---- The window run --------------------------------------------------------------

os.makedirs(check.path("OUT"), exist_ok=True)


def save(name):
    return ["files OUT %s" % name, "press ID_FILE_SAVE_AS", "wait-idle"]


def e(key, value):
    return "edit-row %s %s" % (key, value)


steps = [
    "open p.vmproj", "layout 1", 'select-model "Model 1"', "dump t0.json", "press ID_MVS_SIMPLIFY_TOOL", "wait-idle",
    "dump t1.json", "dump-panels a0.json", e("mvsFltTargetTrisCountAbs", "abc"), "dump-panels a1.json",
    e("mvsFltSimplificationType", "Relative"), e("mvsFltTargetTrisCountRel", "150"),
    e("mvsFltSimplificationType", "Absolute"), e("mvsFltTargetTrisCountAbs", "10000"),
    e("mvsFltPreserveParts", "true"), e("mvsFltSimplify", "press"), "wait-idle"] + save("s1") + [
    "press ID_EDIT_UNDO", "wait-idle"] + save("s0") + [
    "press ID_MVS_SIMPLIFY_TOOL", "wait-idle", "dump t2.json",
    # Smoothing.
    'select-model "Model 1"', "press ID_MVS_SMOOTHING_TOOL", "wait-idle", e("mvsFltSmoothingWeight", "7"),
    e("mvsFltSmoothingWeight", "0.25"), e("mvsFltSmoothingType", "Strong"), e("mvsFltSmootingIters", "3"),
    e("mvsFltSmoth", "press"), "wait-idle"] + save("sm") + [
    "press ID_MVS_SMOOTHING_TOOL", "wait-idle",
    # The advanced selection and the filter.
    'select-model "Model 1"', "press ID_SELECT_VERTICES_BY_TRIANGLE_PROPERTIES", "wait-idle",
    "dump-panels v0.json", e("mvsFltAverageEdgeLengthThr", "abc"), e("mvsFltAverageEdgeLengthThr", "2"),
    e("mvsFltMarkMarginalTriangles", "press"), "wait-idle", "dump-scene sM.json",
    "hold +ctrl", e("mvsFltMarkLargeTriangles", "press"), "wait-idle", "dump-scene sML.json",
    "hold +shift", e("mvsFltMarkMarginalTriangles", "press"), "wait-idle", "dump-scene sD.json",
    "hold none", "press ID_EDIT_UNDO", "wait-idle", "dump-scene sU.json", "press ID_MVS_FILTERING_TOOL",
    "wait-idle"] + save("fl") + [
    "press ID_SELECT_VERTICES_BY_TRIANGLE_PROPERTIES", "wait-idle",
    # Close holes, on the filtered model the filter made active.
    "press ID_CLOSE_MODEL_HOLES", "wait-idle", e("chtpMaxEdgesCount", "abc"), e("chtpMaxEdgesCount", "64"),
    e("chtpCloseHoles", "press"), "wait-idle"] + save("ch") + [
    "press ID_CLOSE_MODEL_HOLES", "wait-idle",
    # Post-process: clean, duplicate and the topology check.
    'select-model "Model 1"', "press ID_MODEL_POST_PROCESS_TOOL", "wait-idle", "dump-panels pp.json",
    "row-press 8207", "wait-idle", 'select-model "Model 1"', "row-press 8206", "wait-idle",
    'select-model "Model 1"', "row-press 8205", "wait-idle"] + save("pp") + [
    "press ID_MODEL_POST_PROCESS_TOOL", "wait-idle",
    # Unwrap.
    'select-model "Model 1"', "press ID_UNWRAP_TOOL", "wait-idle", e("unwrapGutter", "0"), e("unwrapGutter", "4"),
    e("unwrapMaxTexResolution", '"2048 x 2048"'), e("unwrapMaximalTexCount", "2"), "dump-panels uw.json",
    e("unwrapCalc", "press"), "wait-idle"] + save("uw") + [
    "press ID_UNWRAP_TOOL", "wait-idle",
    # Simplify on the model that may hold defects, answered No.
    "select-model Relief", "press ID_MVS_SIMPLIFY_TOOL", "wait-idle", "answer 7", e("mvsFltSimplify", "press"),
    "wait-idle", "messages m.json"] + save("wr") + [
    "press ID_MVS_SIMPLIFY_TOOL", "wait-idle"]
with open(check.path("steps.txt"), "w") as f:
    f.write("\n".join(steps) + "\n")
settings = check.path("S")
try:
    result = check.run([check.args.vmwin, "--settings-dir", settings, "--gl-samples", "0", "-f", "steps.txt"],
                       timeout=600)
except subprocess.TimeoutExpired:
    check.expect(False, "the window run did not end within 600 s")
    check.finish()
check.expect(result.returncode == 0, "the window run exits 0 (got %d: %s)" % (result.returncode,
                                                                             result.stderr.strip()[-600:]))
printed = result.stdout.splitlines()


def printed_line(wanted):
    check.expect(wanted in printed, "the run prints %r (got %r)" % (wanted, [p for p in printed
                                                                            if p.split(":")[0] in wanted]))


def refused(key):
    lines = [p for p in printed if p.startswith("edit-row %s: refused " % key)]
    check.expect(len(lines) == 1, "abc is refused for %s with the grid's message (got %r)" %
                 (key, [p for p in printed if p.startswith("edit-row %s:" % key)]))


OUT = lambda name: os.path.join("OUT", name + ".vmproj")  # noqa: E731

# ---- Simplify ------------------------------------------------------------------------

before, opened, closed = (shown_texts((check.load_json(n) or {}).get("windows"), SIMPLIFY)
                          for n in ("t0.json", "t1.json", "t2.json"))
check.expect(opened == before + 1 and closed == before,
             "the Simplify Tool text: %d before, %d open, %d closed" % (before, opened, closed))
expected_a0 = [
    ("mvsFltSimplificationType", "Absolute", False), ("mvsFltTargetTrisCountAbs", "1000000", False),
    ("mvsFltMinEdgeLength", "0", False), ("modelToolCsName", "local:1 - Euclidean", True),
    ("modelToolCsUnitsLongName", "units", True), ("mvsFltPreserveParts", "False", False),
    ("mvsFltSimplify", "", False)]
check.expect(panel_rows("a0.json", SIMPLIFY) == expected_a0,
             "a0: the seven rows of an absolute count (got %r)" % panel_rows("a0.json", SIMPLIFY))
refused("mvsFltTargetTrisCountAbs")
a1 = dict((k, v) for k, v, _ in panel_rows("a1.json", SIMPLIFY))
check.expect(a1.get("mvsFltTargetTrisCountAbs") == "1000000", "a1: the count is kept (got %r)" % a1)
printed_line('edit-row mvsFltTargetTrisCountRel: "100"')
simplified = reference("simplify", ["-simplify", "10000"],
                       ["mvsFltSimplificationType=0", "mvsFltTargetTrisCountAbs=10000", "mvsFltPreserveParts=true"])
made = new_models("p.vmproj", OUT("s1"))
check.expect(len(made) == 1, "s1: one new model (got %r)" % [m[1] for m in made])
if made:
    same_model("simplify", OUT("s1"), made[0][1], simplified, new_models("p.vmproj", simplified)[0][1])
check.expect([m[0] for m in models(OUT("s0"))] == [m[0] for m in models("p.vmproj")],
             "s0: Undo leaves p's models only")
same_model("undo", OUT("s0"), "Model 1", "p.vmproj", "Model 1")

# ---- Smoothing -------------------------------------------------------------------------

printed_line('edit-row mvsFltSmoothingWeight: "1"')
smoothed = reference("smooth", ["-smooth"],
                     ["mvsFltSmoothingWeight=0.25", "mvsFltSmoothingType=1", "mvsFltSmootingIters=3"])
made = new_models("p.vmproj", OUT("sm"))
check.expect(len(made) == 1, "sm: one new model (got %r)" % [m[1] for m in made])
if made:
    same_model("smoothing", OUT("sm"), made[0][1], smoothed, new_models("p.vmproj", smoothed)[0][1])

# ---- The advanced selection -------------------------------------------------------------

v0 = panel_rows("v0.json", SELECTION)
keys = [k for k, _, _ in v0]
for key in ("mvsFltAverageEdgeLength", "mvsFltAverageEdgeLengthThr", "mvsFltMarkLargeTriangles",
            "mvsFltMarkSmallTriangles"):
    check.expect(key in keys, "v0: the row %s (got %r)" % (key, keys))
check.expect("mvsFltProcessing" not in keys, "v0: no Please wait row (got %r)" % keys)
length = dict((k, v) for k, v, _ in v0).get("mvsFltAverageEdgeLength") or ""
check.expect(re.match(r"^\d+\.\d{6} units$", length) is not None, "v0: the average edge length (got %r)" % length)
refused("mvsFltAverageEdgeLengthThr")

vertices, triangles = read_ply(ply("p.vmproj", "Model 1") or b"ply\nelement vertex 0\nelement face 0\nend_header\n")
corners = vertices[triangles]
edges = np.linalg.norm(corners - np.roll(corners, -1, axis=1), axis=2)
average = edges.mean() if edges.size else 0.0
if re.match(r"^\d+\.\d{6} units$", length):
    check.expect(abs(float(length.split()[0]) - average) <= 1e-6 + 1e-5 * average,
                 "v0: the length shown is the mesh's average edge, %.6f (got %r)" % (average, length))
# The vertices of the triangles with an edge longer than twice the average.
large = set(np.unique(triangles[edges.max(axis=1) > 2 * average]).tolist())
M, ML, D, U = (selection(n) for n in ("sM.json", "sML.json", "sD.json", "sU.json"))
check.expect(len(M) > 0, "sM: the marginal triangles are selected")
check.expect(len(large) > 0 and not large <= M, "the large triangles are not all marginal")
check.expect(ML == M | large, "sML: Ctrl adds the large triangles (%d, %d and %d vertices)" %
             (len(ML), len(M), len(large)))
check.expect(D == ML - M, "sD: Shift takes the marginal triangles away (%d vertices)" % len(D))
check.expect(U == ML, "sU: one Undo gives the selection back (%d vertices)" % len(U))
FILTER = ["-modelSelectMarginalTriangles", "-modelSelectLargeTrianglesRel", "2", "-modelRemoveSelectedTriangles"]
filtered = reference("filter", FILTER)
made = new_models(OUT("sm"), OUT("fl"))
check.expect(len(made) == 1, "fl: one new model (got %r)" % [m[1] for m in made])
if made:
    same_model("filter", OUT("fl"), made[0][1], filtered, new_models("p.vmproj", filtered)[0][1])

# ---- Close holes --------------------------------------------------------------------------

refused("chtpMaxEdgesCount")
closed_holes = reference("close-holes", FILTER + ["-closeHoles"], ["chtpMaxEdgesCount=64"])
made = new_models(OUT("fl"), OUT("ch"))
check.expect(len(made) == 1, "ch: one new model (got %r)" % [m[1] for m in made])
theirs = new_models("p.vmproj", closed_holes)
if made and len(theirs) == 2:
    same_model("close holes", OUT("ch"), made[0][1], closed_holes, theirs[1][1])

# ---- Post-process ---------------------------------------------------------------------------

pp_keys = [k for k, _, _ in panel_rows("pp.json", POST_PROCESS)]
check.expect(pp_keys and "mvsPptHardCrash" not in pp_keys, "pp: no Hard Crash row (got %r)" % pp_keys)
cleaned = reference("clean", ["-clean"])
made = new_models(OUT("ch"), OUT("pp"))
check.expect(len(made) == 2, "pp: two new models (got %r)" % [m[1] for m in made])
if len(made) == 2:
    same_model("clean", OUT("pp"), made[0][1], cleaned, new_models("p.vmproj", cleaned)[0][1])
    same_model("duplicate", OUT("pp"), made[1][1], OUT("pp"), "Model 1")
    original = [m for m in models(OUT("pp")) if m[1] == "Model 1"]
    copy = dict(made[1][2])
    mine = dict(original[0][2]) if original else {}
    check.expect(copy.pop("sm_name", None) != mine.pop("sm_name", None) and copy == mine,
                 "the duplicate has Model 1's values but its name (got %r)" % made[1][2])
boxes = check.load_json("m.json") or []
check.expect(any(b.get("caption") == "Model Topology Check" and (b.get("text") or "").startswith(TOPOLOGY_ANSWERS)
                 for b in boxes), "the topology check's box (got %r)" % [b.get("caption") for b in boxes])

# ---- Unwrap ---------------------------------------------------------------------------------

printed_line('edit-row unwrapGutter: "1"')
unwrapped = reference("unwrap", ["-unwrap"],
                      ["unwrapGutter=4", "unwrapMaxTexResolution=2048", "unwrapMaximalTexCount=2"])
check.expect(listing(OUT("uw")).get("Model 1", (0, False))[1], "uw: Model 1 is textured")
mine = dict((m[1], m[2]) for m in models(OUT("uw"))).get("Model 1") or {}
theirs = dict((m[1], m[2]) for m in models(unwrapped)).get("Model 1") or {}
for key in ("sm_texelSize", "sm_texturesUtilization", "sm_chartsGutterSize", "sm_unwrappingStyle"):
    check.expect(key in mine and mine.get(key) == theirs.get(key),
                 "uw: %s is the batch's (%r, %r)" % (key, mine.get(key), theirs.get(key)))
check.expect(mine.get("sm_chartsGutterSize") == 4, "uw: the gutter is 4 (got %r)" % mine.get("sm_chartsGutterSize"))
try:
    stored = registry_files.decode_store(settings) or {}
except (OSError, ValueError) as error:
    check.expect(False, "S's appConfig can be read (%s)" % error)
    stored = {}
for key, value in (("unwrapTool_unwrapGutter", 4), ("chtpMaxEdgesCount", 64), ("mvsFltTargetTrisCountAbs", 10000)):
    check.expect(stored.get(key, (None, None))[1] == value, "S holds %s %d (got %r)" % (key, value, stored.get(key)))

# ---- The wrong model ------------------------------------------------------------------------

check.expect(any(b.get("caption") == TOPOLOGY_QUESTION and b.get("answer") == 7 for b in boxes),
             "m.json: the topology question answered No (got %r)" % [(b.get("caption"), b.get("answer"))
                                                                       for b in boxes])
check.expect([m[0] for m in models(OUT("wr"))] == [m[0] for m in models(OUT("uw"))], "wr: No adds no model")
check.finish()
