"""The project tree of the side column through vmwin, on fountain-P11
aligned by the batch, against vmprobe's reading of the project: the
component row's name and camera and model counts; its camera poses with
one line per camera (the input's file name and its tie points); a click on
the name opens "Selected component(s)" with the component's name, id,
counts and measurement statistics, and marks the row in orange; a click
and a Shift click select the cameras of lines 0 to 4; blank names and
read-only rows are refused, a rename reaches the file Save As writes and
leaves the opened one alone; the delete icon's second click takes the
deletion back, a deletion left to run out removes the row once the
pointer has left and Undo brings it back; a four-part model lists its
parts and their triangles. Click points come from the rows a first run
painted."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import project_tree_model as m  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin
probe = check.vmprobe
images = check.fountain_images()

PANEL = "Selected component(s)"
ROOT = "Project"
OPEN = ["layout 1", "open f.vmproj", "view 0 inputs", "wait-idle"]
# A point of the main window outside the side column.
AWAY = "move main 1200 780"
# Long enough for the hover timers (1000 ms and its 100 ms poll) to see
# the pointer gone.
HOVER_END = "tick 1100"


def reference(project):
    done = check.run([probe, "project-cameras", project, "--points"], timeout=300)
    check.expect(done.returncode == 0, "vmprobe reads %s (got %d: %s)" % (project, done.returncode,
                                                                         done.stderr[-400:]))
    try:
        return m.parse_reference(done.stdout)
    except (ValueError, KeyError) as error:
        check.expect(False, "vmprobe's reading of %s is readable (%s)" % (project, error))
        return m.Reference()


class Run:
    """One vmwin run of the main window in a settings folder of its own:
    its exit, printed lines and the dumps it wrote."""

    count = 0

    def __init__(self, steps, what):
        Run.count += 1
        self.what = what
        name = "run%02d" % Run.count
        with open(check.path(name + ".steps"), "w") as f:
            f.write("\n".join(steps) + "\n")
        self.result = check.run([vmwin, "--settings-dir", check.path("S-" + name), "--gl-samples", "0",
                                 "-f", name + ".steps"], timeout=300)
        self.ok = self.result.returncode == 0
        check.expect(self.ok, "%s: the run (%s.steps) exits 0 (got %d: %s)" %
                     (what, name, self.result.returncode, self.result.stderr.strip()[-400:]))
        self.lines = self.result.stdout.splitlines()

    def load(self, file):
        try:
            with open(check.path(file)) as f:
                return json.load(f)
        except (OSError, ValueError) as error:
            check.expect(False, "%s: %s is readable JSON (%s)" % (self.what, file, error))
            return None

    def tree(self, file):
        dump = self.load(file)
        node = dump and vmwin_check.find(dump["windows"], "ProjectTree")
        check.expect(node is not None and "tree" in node, "%s: %s has the ProjectTree with its tree" %
                     (self.what, file))
        tree = (node or {}).get("tree") or {}
        if not isinstance(tree.get("painted"), list):
            tree["painted"] = []
        return tree

    def panel(self, file):
        dump = self.load(file)
        for window in (dump or {}).get("windows", []):
            for node in vmwin_check.walk(window):
                if "grid" in node and (node.get("panel") or {}).get("title") == PANEL:
                    return node
        check.expect(False, "%s: %s has the panel %r" % (self.what, file, PANEL))
        return None

    def printed(self, prefix):
        return [line for line in self.lines if line.startswith(prefix)]


def shown(panel, key):
    for row in (panel or {}).get("grid", []):
        if row.get("key") == key:
            return row.get("shown")
    return None


def open_rows(steps, path, what):
    """Runs `steps`, then opens each row of `path` (names, each found below
    the one before; the root first when it hides the first) by a click on
    its box where it is collapsed, one run per row: the steps that open
    them all, the first run's tree, the last run's tree and the rows found
    in it (None for those not painted)."""
    steps = list(steps)
    first = None
    for depth in range(len(path) + 2):
        run = Run(steps + ["dump open.json"], "%s, %d rows open" % (what, depth))
        if not run.ok:
            return steps, None, None, [None] * len(path)
        tree = run.tree("open.json")
        first = first or tree
        rows, found, above = tree.get("painted") or [], [], None
        for name in path:
            above = m.header(rows, name, after=above)
            found.append(above)
            if above is None:
                break
        found += [None] * (len(path) - len(found))
        closed = [r for r in found if r is not None and r.get("box") == "+"]
        root = m.header(rows, ROOT)
        if found[0] is None and root is not None and root.get("box") == "+":
            closed = [root]
        if depth == len(path) + 1 or not closed:
            missing = [name for name, row in zip(path, found) if row is None]
            check.expect(not missing, "%s: the rows %r are painted" % (what, missing))
            return steps, first, tree, found
        x, y = m.box_point(closed[0])
        steps += [m.click(x, y), "wait-idle"]
    return steps, first, tree, found


if not check.batch_align(images, "f.vmproj"):
    check.finish()
ref = reference(check.path("f.vmproj"))
components = sorted(ref.components, key=lambda c: -c.camera_count)
check.expect(components and components[0].camera_count == 11 and len(ref.inputs) == 11,
             "the reference has a component of 11 cameras over 11 inputs")
if not components:
    check.finish()
comp = components[0]
name = comp.name

# --- The component row and its camera poses ----------------------------------
opened, _, tree, (comp_row, poses) = open_rows(OPEN, [name, "Camera poses"], "the camera poses")
lines = []
if comp_row is not None:
    want = m.component_summary(comp.camera_count, len(ref.inputs), 0)
    check.expect(comp_row.get("value") == want, "the component row shows %r (got %r)" % (want, comp_row.get("value")))
    children = m.children_of(tree.get("painted") or [], comp_row)
    check.expect(children and children[0] is poses, "the camera poses come first under the component (got %r)" %
                 [r.get("name") for r in children])
if poses is not None:
    check.expect(poses.get("value") == m.registered_text(comp.camera_count),
                 "the poses row shows %r (got %r)" % (m.registered_text(comp.camera_count), poses.get("value")))
    lines = m.lines_of(tree.get("painted") or [], poses)
    check.expect([r["line"] for r in lines] == list(range(comp.camera_count)),
                 "one painted line per camera (got lines %r)" % [r["line"] for r in lines])
    for line in lines:
        camera = line["line"]
        if camera >= len(comp.camera_inputs):
            continue
        file_name = ref.input_name(comp.camera_inputs[camera])
        ties = comp.tie_points(camera)
        text = m.text_of(line)
        shown_ties = m.count_of(line.get("value") or text, "tie points")
        check.expect(file_name in (line.get("name") or "") and shown_ties == ties,
                     "line %d shows %r and %r (got %r)" % (camera, file_name, m.tie_points_text(ties), text))

# --- The properties panel, the mark, refusals and the rename -----------------
if comp_row is not None:
    x, y = m.name_point(comp_row)
    steps = opened + [m.move(x, y), m.click(x, y), "wait-idle", "dump panel.json", "shot @ProjectTree mark.png",
                      'edit-row cmpName "   "', "dump blank.json", "edit-row cmpCams 5", "edit-row cmpName Fountain",
                      "wait-idle", "dump renamed.json", "files %s w.vmproj" % m.quoted(check.work),
                      "press ID_FILE_SAVE_AS", "wait-idle"]
    run = Run(steps, "the properties panel")
    if run.ok:
        panel = run.panel("panel.json")
        measurements, overlap = comp.measurement_statistics()
        for key, want in (("cmpName", name), ("cmpCams", str(comp.camera_count)),
                          ("cmpPoints", str(comp.point_count)), ("inpMeasCnt", str(measurements))):
            check.expect(shown(panel, key) == want, "%s shows %r (got %r)" % (key, want, shown(panel, key)))
        check.expect(m.same_guid(shown(panel, "cmpID"), comp.guid),
                     "cmpID shows %s (got %r)" % (comp.guid, shown(panel, "cmpID")))
        check.expect(m.same_float(shown(panel, "inpPtsOverlap"), overlap),
                     "inpPtsOverlap shows %f (got %r)" % (overlap, shown(panel, "inpPtsOverlap")))
        panel_tree = run.tree("panel.json")
        shot_row = m.header(panel_tree["painted"], name) or comp_row
        try:
            marked = m.mark_pixels(vmwin_check.load_rgb(check.path("mark.png")), panel_tree.get("divider", 0),
                                   shot_row["y"])
        except (OSError, ValueError) as error:
            marked = "unreadable (%s)" % error
        check.expect(isinstance(marked, tuple) and marked[0] >= 16 and marked[1] <= 1,
                     "the current component's row has its 2 x 10 orange mark left of the divider (got %r pixels "
                     "in its columns, next to them)" % (marked,))

        blank = run.printed("edit-row cmpName")
        check.expect(len(blank) == 2 and blank[0].startswith("edit-row cmpName: refused"),
                     "a blank name is refused (got %r)" % blank)
        check.expect(shown(run.panel("blank.json"), "cmpName") == name, "the refused name leaves %r shown" % name)
        check.expect(run.printed("edit-row cmpCams") == ["edit-row cmpCams: read-only"],
                     "cmpCams is read-only (got %r)" % run.printed("edit-row cmpCams"))
        check.expect(blank[1:] == ['edit-row cmpName: "Fountain"'], "the rename shows Fountain (got %r)" % blank[1:])
        renamed = run.tree("renamed.json")["painted"]
        check.expect(m.header(renamed, "Fountain") is not None and m.header(renamed, name) is None,
                     "the component row is renamed (got %r)" % [r.get("name") for r in renamed if r["line"] < 0])
        saved = reference(check.path("w.vmproj")).components
        check.expect([c.name for c in saved] == ["Fountain"], "Save As writes the component as Fountain (got %r)" %
                     [c.name for c in saved])
        kept = reference(check.path("f.vmproj")).components
        check.expect([c.name for c in kept] == [c.name for c in ref.components],
                     "f.vmproj keeps its names (got %r)" % [c.name for c in kept])

# --- Selecting lines 0 to 4 ---------------------------------------------------
if len(lines) >= 5:
    (x0, y0), (x4, y4) = m.line_point(lines[0]), m.line_point(lines[4])
    run = Run(opened + [m.move(x0, y0), m.click(x0, y0), "wait-idle", m.move(x4, y4), m.click(x4, y4, "left+shift"),
                        "wait-idle", "dump selected.json"], "the line selection")
    if run.ok:
        selected = run.tree("selected.json")
        want = sorted(comp.camera_inputs[:5])
        got = selected.get("cameraSelection")
        check.expect(isinstance(got, list) and sorted(got) == want,
                     "the camera selection holds inputs %r (got %r)" % (want, got))
        component_row = m.header(selected["painted"], name)
        poses_row = component_row and m.header(selected["painted"], "Camera poses", after=component_row)
        flags = [(r["line"], r.get("selected")) for r in (m.lines_of(selected["painted"], poses_row)
                                                          if poses_row else [])]
        check.expect(flags == [(i, i < 5) for i in range(comp.camera_count)],
                     "lines 0 to 4 are painted selected, the others not (got %r)" % flags)

# --- Delete with its countdown, taken back and run out --------------------------
poses_tree = tree
if comp_row is not None:
    nx, ny = m.name_point(comp_row)
    ix, iy = m.name_icon_point(poses_tree.get("divider", 0), comp_row)
    hover = [m.move(nx, ny), "tick 250", m.move(ix, iy)]
    steps = opened + hover + [m.click(ix, iy), "dump pending.json", "tick 1500", m.move(ix, iy), m.click(ix, iy),
                            AWAY, HOVER_END, "dump back.json", "tick 4000", "dump still.json"]
    steps += hover + [m.click(ix, iy), "tick 4000", "dump ran.json", AWAY, HOVER_END, "dump gone.json",
                      "press ID_EDIT_UNDO", "wait-idle", AWAY, HOVER_END, "dump undone.json"]
    run = Run(steps, "the delete icon")
    if run.ok:
        def has_row(file):
            return m.header(run.tree(file)["painted"], name) is not None

        # A pending deletion draws its countdown after the name.
        pending = [r for r in run.tree("pending.json")["painted"]
                   if r.get("line") == -1 and (r.get("name") or "").startswith(name)]
        check.expect(len(pending) == 1, "a pending deletion keeps the row (got %r)" % [r.get("name") for r in pending])
        check.expect(has_row("back.json") and has_row("still.json"),
                     "the second click takes the deletion back: the row stays once the pointer has left")
        check.expect(not has_row("gone.json"), "the deletion run out removes the row once the pointer has left")
        check.expect(has_row("undone.json"), "Undo brings the row back with its name")

# --- A four-part model ----------------------------------------------------------
obj, triangles = m.grid_obj(21)
with open(check.path("grid.obj"), "w") as f:
    f.write(obj)
added = check.run([probe, "model-doc", "add-mesh", "f.vmproj", "--obj", "grid.obj", "--parts", "4", "--name", "M"],
                  timeout=300)
check.expect(added.returncode == 0, "vmprobe adds the model (got %d: %s)" % (added.returncode, added.stderr[-400:]))
if added.returncode == 0:
    _, _, tree, (comp_row, model, parts) = open_rows(OPEN, [name, "M", "Model parts"], "the model")
    if comp_row is not None:
        want = m.component_summary(comp.camera_count, len(ref.inputs), 1)
        check.expect(comp_row.get("value") == want,
                     "the component row shows %r (got %r)" % (want, comp_row.get("value")))
    if model is not None:
        value = model.get("value", "")
        check.expect(value.startswith("4 parts, ") and value.endswith(" tris"),
                     "the model row shows 4 parts and its triangles (got %r)" % value)
    if parts is not None:
        counts = m.parts_enabled(parts.get("value", ""))
        check.expect(counts is not None and counts[0] == 4 and 0 <= counts[1] <= 4,
                     "the parts row shows 4 parts and the enabled ones (got %r)" % parts.get("value"))
        part_lines = m.lines_of(tree["painted"], parts)
        sizes = [m.count_of(r.get("value", ""), "tris") for r in part_lines]
        check.expect(len(sizes) == 4 and None not in sizes and sum(sizes) == triangles,
                     "four part lines whose triangles sum to %d (got %r)" % (triangles, sizes))
check.finish()
