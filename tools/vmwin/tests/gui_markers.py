"""Detect Markers through vmwin, on four fountain-P11 photographs at
1024 x 683 with single-ring 12-bit targets drawn here from the targets'
own geometry and pasted fronto-parallel, 150 px across: 71 into three
photographs, 75 and 77 into two, 83 into one.

- The panel's minimal measurement count refuses 0 (it shows 1); with 2 the
  detection finds exactly 71, 75 and 77 (83 is seen once), each measured
  once in every photograph it was pasted into, within 1.5 px of the pasted
  centre, and the points are those the batch program finds with
  -set minMarkerMeasurements=2 -detectMarkers (names, inputs, positions).
- Generate with 5 markers: a cancelled dialog writes nothing; then the two
  sheets equal, pixel for pixel, those of `vmprobe marker-sheet R.png 0 5`.
  The dialog reads "Choose file for generated markers" with a PNG filter
  and remembers its folder under "exportGenerateMarkersPath"."""

import math
import os
import re
import sys

import numpy
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "vmprobe", "tests"))
import cp_fixture  # noqa: E402
import registry_files  # noqa: E402
import vmwin_check  # noqa: E402
from marker_targets import LABEL, draw_target, parse_points  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()

W, H = 1024, 683
ACROSS = 150
# Code -> the photographs it is pasted into, and where its centre goes.
PLAN = {71: ([0, 1, 2], (200, 200)), 75: ([1, 2], (520, 340)), 77: ([2, 3], (820, 210)), 83: ([0], (360, 520))}
TITLE = "Choose file for generated markers"


def photographs(folder):
    """The four photographs with their targets; {file name: {code: (x, y)}}
    of the pasted centres (pixel centres at half-integers)."""
    os.makedirs(folder, exist_ok=True)
    placed = {}
    for i in range(4):
        photo = Image.open(os.path.join(images, "%04d.jpg" % i)).convert("L").resize((W, H), Image.BOX)
        pixels = numpy.array(photo)
        name = "%04d.png" % i
        placed[name] = {}
        for code, (into, (cx, cy)) in PLAN.items():
            if i not in into:
                continue
            target, r = draw_target(0, code, 301)
            # The code ring's outer edge, 6R across, becomes ACROSS pixels.
            side = int(round(301 * ACROSS / (6.0 * r)))
            side += 1 - side % 2
            small = numpy.array(Image.fromarray(target).resize((side, side), Image.BILINEAR))
            left, top = cx - side // 2, cy - side // 2
            pixels[top:top + side, left:left + side] = small
            placed[name][code] = (cx + 0.5, cy + 0.5)
        Image.fromarray(pixels).save(os.path.join(folder, name))
    return placed


def control_points(project):
    """(names, sets) of the project's 'PCBM' block, or None."""
    try:
        with open(check.path(project), encoding="utf-8") as f:
            found = re.search(r'<controlpoints fileName="([^"]+)"', f.read())
        if not found:
            return None
        path = os.path.join(os.path.dirname(check.path(project)), found.group(1).replace("\\", "/"))
        with open(path, "rb") as f:
            tag, version, names, sets = parse_points(f.read())
    except (OSError, ValueError, IndexError) as error:
        check.expect(False, "%s's control points can be read (%s)" % (project, error))
        return None
    check.expect(tag == 0x4D424350 and version == 6, "%s: a version-6 PCBM block" % project)
    return names, sets


def measured(points):
    """{(point name, input): (x, y)} in pixels of the 1024 x 683 images."""
    names, sets = points
    out = {}
    for input_id, defined in sets:
        for x, y, _, _, _, p, _ in defined:
            out[(names[p], input_id)] = (x * W + W / 2, y * W + H / 2)
    return out


def grey(path):
    try:
        return numpy.array(Image.open(path).convert("L"))
    except OSError:
        return None


placed = photographs(check.path("m"))
env = cp_fixture.own_folders(check, "run-add")
added = check.run([check.args.veldmark, "-addFolder", check.path("m"), "-save", "m.vmproj", "-quit"], timeout=300,
                  **env)
check.expect(added.returncode == 0, "the batch adds the photographs (got %d: %s)" %
             (added.returncode, added.stderr[-400:]))
if added.returncode != 0:
    check.finish()

os.makedirs(check.path("OUT"), exist_ok=True)
script = "; ".join([
    "open m.vmproj", "layout 1", "press ID_DETECT_MARKERS", "wait-idle", "edit-row detectMarkersMinMeasurements 0",
    "edit-row detectMarkersMinMeasurements 2", "row-press 0x8D214102", "wait-idle",
    "files OUT wm.vmproj", "press ID_FILE_SAVE_AS", "wait-idle", "edit-row generateMarkersCount 5", "files cancel",
    "row-press 0x8D214105", "wait-idle", "files OUT sheet.png", "row-press 0x8D214105", "wait-idle",
    "dump dm.json"])
settings = check.path("S")
result = check.vmwin_script(settings, script, "Detect Markers", timeout=600)
if result is not None:
    check.expect(result.returncode == 0, "the run exits 0 (got %d: %s)" % (result.returncode,
                                                                         result.stderr.strip()[-400:]))
    check.expect('edit-row detectMarkersMinMeasurements: "1"' in result.stdout.splitlines(),
                 "0 measurements shows 1 (got %r)" % result.stdout[-400:])

# --- The detection ----------------------------------------------------------------
mine = control_points(os.path.join("OUT", "wm.vmproj"))
names = sorted(os.listdir(check.path("m")))
if mine:
    check.expect(sorted(mine[0]) == ["1x12 71", "1x12 75", "1x12 77"],
                 "wm: the markers seen twice or more (got %r)" % sorted(mine[0]))
    points = measured(mine)
    for code, (into, _) in PLAN.items():
        if len(into) < 2:
            continue
        label = "%s %d" % (LABEL[0], code)
        got = sorted(i for (name, i) in points if name == label)
        check.expect(got == into, "%s is measured in %r (got %r)" % (label, into, got))
        for i in into:
            where = points.get((label, i))
            want = placed[names[i]][code]
            if where:
                error = math.hypot(where[0] - want[0], where[1] - want[1])
                check.expect(error < 1.5, "%s in %s: %.2f px from the pasted centre" % (label, names[i], error))
    batch = check.run([check.args.veldmark, "m.vmproj", "-set", "minMarkerMeasurements=2", "-detectMarkers", "-save",
                       "H.vmproj", "-quit"], timeout=600, **cp_fixture.own_folders(check, "run-ref"))
    if batch.returncode == 0:
        theirs = control_points("H.vmproj")
        if theirs:
            check.expect(sorted(theirs[0]) == sorted(mine[0]), "the batch finds the same markers (%r, %r)" %
                         (sorted(theirs[0]), sorted(mine[0])))
            check.expect(measured(theirs) == points, "the batch measures them at the same places")
    else:
        check.expect(False, "the batch program detects the markers (got %d: %s)" % (batch.returncode,
                                                                                   batch.stderr[-400:]))

# --- The sheets -------------------------------------------------------------------
out = sorted(os.listdir(check.path("OUT")))
check.expect(out == ["sheet.png", "sheet.png.1.png", "wm", "wm.vmproj"],
             "OUT holds the project and the two sheets only: the cancelled dialog wrote nothing (got %r)" % out)
reference = check.path("R.png")
if check.vmprobe_output("marker-sheet", reference, "0", "5") is not None:
    for page, theirs in (("sheet.png", reference), ("sheet.png.1.png", reference + ".1.png")):
        a, b = grey(check.path("OUT", page)), grey(theirs)
        check.expect(a is not None and b is not None and a.shape == b.shape and numpy.array_equal(a, b),
                     "%s equals vmprobe's page pixel for pixel" % page)
dialogs = [d for d in (check.load_json("dm.json") or {}).get("dialogs") or [] if d.get("title") == TITLE]
check.expect(len(dialogs) == 2 and all("PNG" in (d.get("filter") or "") and "*.png" in (d.get("filter") or "")
                                       for d in dialogs) and dialogs[0].get("answer") is None,
             "dm: the two dialogs %r with a PNG filter, the first cancelled (got %r)" % (TITLE, dialogs))
try:
    folder = registry_files.read_string(settings, registry_files.SECTION, "exportGenerateMarkersPath")
except (OSError, ValueError) as error:
    folder = None
    check.expect(False, "exportGenerateMarkersPath can be read (%s)" % error)
check.expect(folder is not None and os.path.normpath(os.path.join(check.work, folder)) == check.path("OUT"),
             "S remembers OUT under exportGenerateMarkersPath (got %r)" % folder)
check.finish()
