"""The inputs tree of the input list through vmwin, on six fountain-P11
photographs (0000-0005 at 768 x 512) aligned by the batch, with `vmprobe
commands P S` (`input-dump I`) as the independent reading of the saved
projects. One script opens the project in layout 6, shows the input list in
pane 0 and dumps the tree (t0); clicks the state icon of 0003.jpg and the
first strip icon (Tx) of 0001.jpg and dumps again (t1); saves s1; undoes
twice and saves s2. It must show:
  - t0: the row "Project/Images" with the value "6 images" and one row per
    input under it, in input order; each input row's icon strip and state
    icon those its dumped flag word gives: Tx (3, state 65 when texturing
    is on, else 1), 27 when meshing is off, the separator 22 after them,
    then 24, 6, 12 for the flags 0x2, 0x10, 0x20; state icon 28 when
    enabled, 26 when not; no metadata, georeference or position icons;
  - t1: 0003.jpg struck with state icon 26, 0001.jpg's Tx in state 1;
  - s1: input 3's flags gain 0x601 and input 1's 0x200, the others as in f;
  - s2: every input dump exactly as in f; vmwin exits 0 and prints a hit
    line for each click."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import six_images  # noqa: E402
import vmwin_check  # noqa: E402
from six_images import COUNT, flags_of, wanted_icons  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()


def rows_of(name):
    dump = check.load_json(name)
    rows = (dump or {}).get("rows")
    check.expect(isinstance(rows, list), "%s has rows" % name)
    return {row["path"]: row for row in rows or []}, rows or []


def check_tree(name, rows, dumps):
    group = rows.get("Project/Images")
    check.expect(group is not None and group.get("value", "").endswith("6 images"),
                 "%s: Project/Images shows \"6 images\" (got %r)" % (name, group and group.get("value")))
    for i in range(COUNT):
        row = rows.get("Project/Images/%04d.jpg" % i)
        check.expect(row is not None, "%s: a row for %04d.jpg" % (name, i))
        if row is None or i not in dumps:
            continue
        strip, state = wanted_icons(flags_of(dumps[i]))
        got = [(icon["image"], icon["state"]) for icon in row["icons"]]
        got_state = [icon["image"] for icon in row["stateIcons"]]
        check.expect(got == strip and got_state == [state],
                     "%s: %04d.jpg shows %r and state icon %d (got %r, %r)" % (name, i, strip, state, got, got_state))
        check.expect(row["struck"] == bool(flags_of(dumps[i]) & 0x1),
                     "%s: %04d.jpg is struck exactly when disabled" % (name, i))


folder = six_images.make_images(check, images)
if not check.batch_align(folder, "f.vmproj"):
    check.finish()
D = check.work
script = ("open f.vmproj; layout 6; view 0 inputs; dump-tree inputs t0.json; "
          "click-row inputs Project/Images/0003.jpg state 0; click-row inputs Project/Images/0001.jpg icon 0; "
          "dump-tree inputs t1.json; files %s s1.vmproj; press ID_FILE_SAVE_AS; wait-idle; "
          "press ID_EDIT_UNDO; press ID_EDIT_UNDO; files %s s2.vmproj; press ID_FILE_SAVE_AS; wait-idle" % (D, D))
result = check.vmwin_script("S", script, "the inputs tree script")
if result is None:
    check.finish()
check.expect(result.returncode == 0, "the inputs tree script runs (got %d: %s)" %
             (result.returncode, result.stderr.strip()))
for path in ("Project/Images/0003.jpg", "Project/Images/0001.jpg"):
    check.expect(re.search(r"^click-row inputs %s hit \d+$" % re.escape(path), result.stdout, re.M) is not None,
                 "the click on %s hits (got %r)" % (path, result.stdout))

f = six_images.input_dumps(check, "f.vmproj")
t0, t0_rows = rows_of("t0.json")
check_tree("t0", t0, f)
inputs = [row["name"] for row in t0_rows if row["path"].startswith("Project/Images/")]
check.expect(inputs == ["%04d.jpg" % i for i in range(COUNT)], "t0 lists the inputs in order (got %r)" % inputs)

t1, _ = rows_of("t1.json")
row3 = t1.get("Project/Images/0003.jpg") or {}
row1 = t1.get("Project/Images/0001.jpg") or {}
check.expect(row3.get("struck") is True and [i["image"] for i in row3.get("stateIcons", [])] == [26],
             "t1: 0003.jpg struck with state icon 26 (got %r)" % row3)
check.expect([(i["image"], i["state"]) for i in row1.get("icons", [])][:1] == [(3, 1)],
             "t1: 0001.jpg's Tx in state 1 (got %r)" % row1.get("icons"))

s1 = six_images.input_dumps(check, "s1.vmproj")
for i in range(COUNT):
    if i not in f or i not in s1:
        continue
    gained = {3: 0x601, 1: 0x200}.get(i, 0)
    check.expect(flags_of(s1[i]) == flags_of(f[i]) | gained and
                 s1[i].split(" ", 4)[4] == f[i].split(" ", 4)[4],
                 "s1: input %d has f's flags | 0x%X and f's other values (got %r, f %r)" % (i, gained, s1[i], f[i]))
s2 = six_images.input_dumps(check, "s2.vmproj")
check.expect(s2 == f, "s2's input dumps equal f's exactly")
check.finish()
