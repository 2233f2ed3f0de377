"""The control-point list of the project tree through vmwin, on six
fountain-P11 photographs (0000-0005 at 768 x 512) aligned by the batch. Two
points A and B, SIFT features triangulated by numpy through the true cameras
(cp_fixture), are measured at their true projections with `vmprobe
commands` (`measure-list`: A in images 0, 1, 2, B in 1, 2, 3), then
`suggest`. One vmwin script opens the project, dumps the tree (t0), creates
a distance (t1), drops A, B and A again on the distance's line, moves A's
measurements in images 0 and 1 onto B, undoes, deletes B and undoes, saving
c1 … c6; `vmprobe commands P S` (`cp-dump`) reads every project. It must show:
  - t0: "Control points" with "2 points", the lines "Create" and "Create
    distance", A and B with "3 images" and their lines in ascending image
    order of the dumped measurements, suggestions "[ NNNN.jpg ]" with
    "edit to confirm";
  - t1: "Constraints" the first child with "one constraint" and a line
    whose value tells it has no end points;
  - the drops print dropped, dropped, rejected; c1's constraint joins A
    and B; c2: A no longer measures image 0, B measures it at A's old
    position; the third drop (a duplicate) leaves c3 as c2 and the
    notification "Duplicate measurement has been ignored." is shown; one
    Undo gives c1's measurement lists back (c4);
  - c5: only A and no constraint; c6 (Undo): both points and A–B again."""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cp_fixture  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
fixture = cp_fixture.Fixture(check, check.fountain_images())
if not fixture.ok:
    check.finish()
measured = cp_fixture.MEASURED
D = check.work
C = '"Project/Control points'
save = "files %s %%s; press ID_FILE_SAVE_AS; wait-idle" % D
steps = ["open m.vmproj", "layout 6", "view 0 inputs", "dump-tree inputs t0.json",
         'click-row inputs %s/Create distance" double' % C, "dump-tree inputs t1.json"]
for name in ("A", "B", "A"):
    steps.append('drag-row inputs %s/%s" %s/Constraints/#0"' % (C, name, C))
steps += [save % "c1.vmproj", 'drag-row inputs %s/A/0000.jpg" %s/B"' % (C, C), save % "c2.vmproj",
          'drag-row inputs %s/A/0001.jpg" %s/B"' % (C, C), "dump d.json", save % "c3.vmproj",
          "press ID_EDIT_UNDO", save % "c4.vmproj", 'click-row inputs %s/B" action 0' % C, save % "c5.vmproj",
          "press ID_EDIT_UNDO", save % "c6.vmproj"]
result = check.vmwin_script("S", "; ".join(steps), "the control-point list script")
if result is None:
    check.finish()
check.expect(result.returncode == 0, "the script runs (got %d: %s)" % (result.returncode, result.stderr.strip()))
drops = re.findall(r"^drag-row inputs .* (dropped|rejected|refused|missing)$", result.stdout, re.M)
check.expect(drops == ["dropped", "dropped", "rejected", "dropped", "dropped"],
             "the drops print dropped, dropped, rejected, then two dropped (got %r: %s)" % (drops, result.stdout))


def rows_of(name):
    dump = check.load_json(name) or {}
    return {row["path"]: row for row in dump.get("rows", [])}, dump.get("rows", [])


t0, t0_rows = rows_of("t0.json")
root = t0.get("Project/Control points", {})
check.expect(root.get("value", "").endswith("2 points"), "t0: \"2 points\" (got %r)" % root.get("value"))
for line in ("Create", "Create distance"):
    check.expect("Project/Control points/" + line in t0, "t0: the line %s" % line)
for name in ("A", "B"):
    row = t0.get("Project/Control points/" + name, {})
    check.expect(row.get("value", "").endswith("3 images"), "t0: %s shows \"3 images\" (got %r)" % (name, row))
    lines = [r for r in t0_rows if r["path"].startswith("Project/Control points/%s/" % name)]
    names = [r["name"] for r in lines]
    defined = ["%04d.jpg" % i for i in measured[name]]
    check.expect([n for n in names if not n.startswith("[")] == defined,
                 "t0: %s's defined lines %r (got %r)" % (name, defined, names))
    order = [int(re.search(r"(\d{4})\.jpg", n).group(1)) for n in names]
    check.expect(order == sorted(order), "t0: %s's lines in image order (got %r)" % (name, names))
    for r in lines:
        if r["name"].startswith("["):
            check.expect(r.get("value", "").endswith("edit to confirm"), "t0: %s is to confirm" % r["name"])
        else:
            check.expect(re.search(r"(p: \d+\.\d px|--)$", r.get("value", "")) is not None,
                         "t0: %s/%s shows its error (got %r)" % (name, r["name"], r.get("value")))

t1, t1_rows = rows_of("t1.json")
children = [r for r in t1_rows if r.get("parent") is not None]
under = [r["path"] for r in t1_rows if r["path"].count("/") == 2 and r["path"].startswith("Project/Control points/")]
check.expect(bool(under) and under[0] == "Project/Control points/Constraints",
             "t1: Constraints is the first child (got %r)" % under[:3])
cons = t1.get("Project/Control points/Constraints", {})
check.expect(cons.get("value", "").endswith("one constraint"), "t1: \"one constraint\" (got %r)" % cons)
line = [r for r in t1_rows if r["path"].startswith("Project/Control points/Constraints/")]
check.expect(bool(line) and "no end points" in line[0].get("value", ""),
             "t1: the distance has no end points (got %r)" % line[:1])



def lists(points):
    return {n: (p["defined"], p["suggested"]) for n, p in points.items()}


c = {name: fixture.dump(name + ".vmproj") for name in ("c1", "c2", "c3", "c4", "c5", "c6")}
ends = {name: [con["ends"] for con in c[name][1]] for name in c}
points1, constraints1 = c["c1"][0], ends["c1"]
check.expect(sorted(points1) == ["A", "B"], "c1: the points A and B (got %r)" % sorted(points1))
check.expect(len(constraints1) == 1 and sorted(constraints1[0], key=str) == ["A", "B"],
             "c1: one constraint between A and B (got %r)" % constraints1)
points2, _ = c["c2"]
a1, b2 = points1.get("A", {}), points2.get("B", {})
check.expect(0 not in points2.get("A", {}).get("defined", {}), "c2: A no longer measures image 0 (got %r)" %
             points2.get("A"))
old = a1.get("defined", {}).get(0)
new = b2.get("defined", {}).get(0)
check.expect(old is not None and new is not None and max(abs(old[0] - new[0]), abs(old[1] - new[1])) < 1e-5,
             "c2: B measures image 0 at A's old position (A had %r, B has %r)" % (old, new))
check.expect(0 not in b2.get("suggested", {}), "c2: B's suggestion in image 0 is gone (got %r)" % b2)
check.expect(lists(c["c3"][0]) == lists(points2), "c3: the measurement lists of c2")
d_text = json.dumps(check.load_json("d.json") or {})
check.expect("Duplicate measurement has been ignored." in d_text, "d.json shows the duplicate notification")
points4, _ = c["c4"]
check.expect(lists(points4) == lists(points1) and
             {n: p["rejected"] for n, p in points4.items()} == {n: p["rejected"] for n, p in points1.items()},
             "c4: one Undo gives c1's measurement lists and rejected sets back")
points5, constraints5 = c["c5"][0], ends["c5"]
check.expect(sorted(points5) == ["A"] and not constraints5,
             "c5: only A, no constraint (got %r, %r)" % (sorted(points5), constraints5))
points6, constraints6 = c["c6"][0], ends["c6"]
check.expect(sorted(points6) == ["A", "B"] and len(constraints6) == 1 and sorted(constraints6[0], key=str) == ["A", "B"],
             "c6: both points and the constraint A-B again (got %r, %r)" % (sorted(points6), constraints6))
check.finish()
