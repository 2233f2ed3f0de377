"""The inputs tree, the finders, the Inputs actions panel and an opened
input's panels in one vmwin script, on six fountain-P11 photographs
(0000-0005 at 768 x 512) aligned by the batch, with `vmprobe commands P S`
(`input-dump I`, `tiepoints`) reading every saved project:
  - t0: Project/Images with "6 images" and one row per input, each row's
    icon strip and state icon those its dumped flags give; t1: 0003.jpg
    struck with state icon 26, 0001.jpg's Tx in state 1;
  - s1: input 3's flags gain 0x601 and input 1's 0x200, the others as in
    f; s2 equals f's dumps exactly;
  - a: Find Points on inputs 0 and 1 gives cameras {0, 1} and, with an
    owner, exactly the tie points the cameras of inputs 0 or 1 observe; b:
    Find Images gives the inputs of every camera observing one of them, the
    points unchanged;
  - p0: the panel "Inputs" with its three buttons and no "inCreateRig";
    g1: calibration and lens groups 0 0 on inputs 0-2, the others as in f;
    g2 equals f;
  - p1: header "Input '0002.jpg'", the panels Input, Editor, Priors and
    Registration, "inpWidth" and "inpHeight" showing PIL's 768 x 512; "abc"
    refused with a message and "inpWidth" read-only, nothing changed;
    1234567 shown as "999999" and stored as input 2's calibration group in
    g3, every other value as in f."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import six_images  # noqa: E402
import vmwin_check  # noqa: E402
from six_images import COUNT, flags_of, wanted_icons, with_groups  # noqa: E402

check = vmwin_check.Check(__doc__)
folder = six_images.make_images(check, check.fountain_images())
BUTTONS = {"inExifGroup", "inConstGroup", "inClearGroup"}


def tree_rows(name):
    rows = (check.load_json(name) or {}).get("rows") or []
    check.expect(rows, "%s has rows" % name)
    return {row["path"]: row for row in rows}, rows


def save(name):
    return "files %s %s; press ID_FILE_SAVE_AS; wait-idle" % (check.work, name)


def panels(name):
    dump = check.load_json(name) or {}
    return dump, {p.get("title"): p.get("rows") or [] for p in dump.get("panels") or []}


if not check.batch_align(folder, "f.vmproj"):
    check.finish()
script = "; ".join([
    "open f.vmproj", "layout 6", "view 0 inputs", "dump-tree inputs t0.json",
    "click-row inputs Project/Images/0003.jpg state 0", "click-row inputs Project/Images/0001.jpg icon 0",
    "dump-tree inputs t1.json", save("s1.vmproj"), "press ID_EDIT_UNDO", "press ID_EDIT_UNDO", save("s2.vmproj"),
    "select-inputs 000[01].jpg", "press ID_FIND_POINTS", "dump-selection a.json", "press ID_FIND_IMAGES",
    "dump-selection b.json",
    "click-row inputs Project/Images double", "select-inputs 000[0-2].jpg", "dump-panels p0.json",
    "edit-row inConstGroup press", save("g1.vmproj"), "press ID_EDIT_UNDO", save("g2.vmproj"),
    "click-row inputs Project/Images/0002.jpg double", "dump-panels p1.json", "edit-row inpCalibrationGroup abc",
    "edit-row inpWidth 100", "edit-row inpCalibrationGroup 1234567", save("g3.vmproj")])
result = check.vmwin_script("S", script, "the inputs script", timeout=400)
if result is None:
    check.finish()
check.expect(result.returncode == 0, "the inputs script runs (got %d: %s)" % (result.returncode,
                                                                              result.stderr.strip()[-400:]))
printed = result.stdout

f = six_images.input_dumps(check, "f.vmproj")

# --- The tree ------------------------------------------------------------------
t0, t0_rows = tree_rows("t0.json")
group = t0.get("Project/Images") or {}
check.expect(group.get("value", "").endswith("6 images"), "t0: Project/Images shows \"6 images\" (got %r)" %
             group.get("value"))
names = [row["name"] for row in t0_rows if row["path"].startswith("Project/Images/")]
check.expect(names == ["%04d.jpg" % i for i in range(COUNT)], "t0 lists the inputs in order (got %r)" % names)
for i in range(COUNT):
    row = t0.get("Project/Images/%04d.jpg" % i)
    if row is None or i not in f:
        continue
    strip, state = wanted_icons(flags_of(f[i]))
    got = [(icon["image"], icon["state"]) for icon in row["icons"]]
    check.expect(got == strip and [icon["image"] for icon in row["stateIcons"]] == [state],
                 "t0: %04d.jpg shows %r and state icon %d (got %r, %r)" % (i, strip, state, got, row["stateIcons"]))
t1, _ = tree_rows("t1.json")
row3, row1 = t1.get("Project/Images/0003.jpg") or {}, t1.get("Project/Images/0001.jpg") or {}
check.expect(row3.get("struck") is True and [i["image"] for i in row3.get("stateIcons", [])] == [26],
             "t1: 0003.jpg struck with state icon 26 (got %r)" % row3)
check.expect([(i["image"], i["state"]) for i in row1.get("icons", [])][:1] == [(3, 1)],
             "t1: 0001.jpg's Tx in state 1 (got %r)" % row1.get("icons"))

s1 = six_images.input_dumps(check, "s1.vmproj")
for i in sorted(set(f) & set(s1)):
    gained = {3: 0x601, 1: 0x200}.get(i, 0)
    check.expect(flags_of(s1[i]) == flags_of(f[i]) | gained and s1[i].split(" ", 4)[4] == f[i].split(" ", 4)[4],
                 "s1: input %d has f's flags | 0x%X and f's other values (got %r)" % (i, gained, s1[i]))
check.expect(six_images.input_dumps(check, "s2.vmproj") == f, "s2's input dumps equal f's exactly")

# --- The finders ---------------------------------------------------------------
input_of, seen_by = six_images.tie_points(check, "f.vmproj")
camera_of = {image: camera for camera, image in input_of.items()}
wanted_points = [j for j, cams in enumerate(seen_by) if any(input_of.get(c) in (0, 1) for c in cams)]
wanted_images = sorted({input_of[c] for j in wanted_points for c in seen_by[j] if c in input_of})
check.expect(re.search(r"^select-inputs 2 0,1$", printed, re.M) is not None, "select-inputs picks inputs 0 and 1")
a = check.load_json("a.json") or {}
b = check.load_json("b.json") or {}
a_points = a.get("points") or {}
check.expect(sorted(a.get("cameras") or []) == [0, 1], "a: cameras {0, 1} (got %r)" % a.get("cameras"))
check.expect(a_points.get("owner") is not None and sorted(a_points.get("ids") or []) == wanted_points,
             "a: the %d tie points of inputs 0 and 1, with an owner (got %d, owner %r)" %
             (len(wanted_points), len(a_points.get("ids") or []), a_points.get("owner")))
check.expect(sorted(b.get("cameras") or []) == wanted_images and b.get("points") == a.get("points"),
             "b: the inputs %r, the points unchanged (got %r)" % (wanted_images, b.get("cameras")))

# --- The Inputs panel and the calibration groups -------------------------------
_, p0 = panels("p0.json")
keys = {row.get("key") for row in p0.get("Inputs", [])}
check.expect(BUTTONS <= keys and "inCreateRig" not in keys,
             "p0: the Inputs panel has the three buttons and no inCreateRig (got %r)" % sorted(k or "" for k in keys))
g1 = six_images.input_dumps(check, "g1.vmproj")
for i in range(COUNT):
    wanted = with_groups(f.get(i, ""), 0, 0) if i < 3 else f.get(i)
    check.expect(g1.get(i) == wanted, "g1: input %d is %r (got %r)" % (i, wanted, g1.get(i)))
check.expect(six_images.input_dumps(check, "g2.vmproj") == f, "g2's input dumps equal f's exactly")

# --- An opened input's panels ----------------------------------------------------
p1_dump, p1 = panels("p1.json")
check.expect(p1_dump.get("header") == "Input '0002.jpg'", "p1's header (got %r)" % p1_dump.get("header"))
titles = [p.get("title") for p in p1_dump.get("panels") or []]
check.expect(titles == ["Input", "Editor", "Priors", "Registration"], "p1's panels (got %r)" % titles)
shown = {row.get("key"): row.get("shown") for rows in p1.values() for row in rows}
check.expect(shown.get("inpWidth") == "768" and shown.get("inpHeight") == "512",
             "p1: inpWidth x inpHeight is 768 x 512 (got %r x %r)" % (shown.get("inpWidth"), shown.get("inpHeight")))
check.expect(re.search(r'^edit-row inpCalibrationGroup: refused "[^"]+"$', printed, re.M) is not None,
             "\"abc\" is refused with a message")
check.expect(re.search(r"^edit-row inpWidth: read-only$", printed, re.M) is not None, "inpWidth is read-only")
check.expect(re.search(r'^edit-row inpCalibrationGroup: "999999"$', printed, re.M) is not None,
             "1234567 is shown as 999999")
g3 = six_images.input_dumps(check, "g3.vmproj")
for i in range(COUNT):
    wanted = with_groups(f.get(i, ""), 999999) if i == 2 else f.get(i)
    check.expect(g3.get(i) == wanted, "g3: input %d is %r (got %r)" % (i, wanted, g3.get(i)))
check.finish()
