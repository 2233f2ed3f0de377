"""The orthophoto export of the window against the batch's. A Bundler scene
of six cameras saved as a project by the program gets a 64 x 48 projection
"A" in UTM (`vmprobe ortho-doc add-raster`; the scene is not
georeferenced). The batch exports it with `-exportOrthoProjectionEx` and a
record of TIFF, LZW, colour, a projected world file and the parameters
file; its files are moved to REF. Then the window:
  - `select-ortho A` enables the export; the save dialog's TIFF type, the
    settings dialog "Export ortho projection" with the TIFF rows (world
    file, its coordinate system, the parameters file, compression, the
    name and BigTIFF rows, no "Pixel type") where "Compression" becomes
    LZW and the parameters file is ticked; after OK the export writes
    ortho.tif, ortho.tfw and ortho.vmortho byte for byte as the batch did;
  - the surface model's dialog adds "Pixel type" at "Altitude" after
    "Compression"; Cancel writes nothing;
  - the save dialog's KML type (found by its description among the
    recorded filters) stops at the geo-reference check: the box "KML/KMZ
    Export Failed" with the not-georeferenced text, no settings dialog and
    no k.* file;
  - on a georeferenced copy with a geographic projection "W" the KML
    dialog opens with the pyramid rows, the tile format at "png" (chosen
    for an unset format) and no quality row; choosing "jpg" brings
    "Compression quality" at 80 once the change is announced; Cancel
    writes nothing.
Every window run has a settings folder of its own."""

import filecmp
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import six_camera_scene as scene  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
scene.require_tools(check)

UTM = "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs"
DIALOG = "Export ortho projection"
KML = "Google Keyhole Markup Language (KML)"
KML_CAPTION = "KML/KMZ Export Failed"
NOT_GEOREFERENCED = ("Selected ortho projection(s) cannot be exported into KML/KMZ format, because your scene is "
                     "not geo-referenced.")
TIFF_ROWS = ["Export world file", "World file coordinate system", "Export projection parameters file",
             "Compression", "Append a name to the file name", "Export as BigTIFF"]
FILES = ["ortho.tif", "ortho.tfw", "ortho.vmortho"]


def batch(*arguments, settings):
    try:
        done = check.run([check.args.veldmark] + list(arguments), timeout=300,
                         **scene.settings_env(check.path(settings)))
    except subprocess.TimeoutExpired:
        check.expect(False, "Veldmark %s did not end in time" % " ".join(arguments[:4]))
        return False
    check.expect(done.returncode == 0, "Veldmark %s runs (got %d: %s)" % (" ".join(arguments[:4]), done.returncode,
                                                                          done.stderr[-400:]))
    return done.returncode == 0


def nodes_with(node, member):
    return [n for n in vmwin_check.walk(node) if member in n]


def dialogs_of(dump, caption):
    """[(window, dialog node)] of that caption."""
    found = []
    for window in (dump or {}).get("windows", []):
        for node in nodes_with(window, "dialog"):
            if node["dialog"].get("caption") == caption:
                found.append((window, node))
    return found


# --- The project and the batch's export ------------------------------------------

project = check.path("p.vmproj")
if not scene.make_project(check):
    check.finish()
if check.vmprobe_output("ortho-doc", "add-raster", project, "--name", "A", "--size", "64", "48", "--origin",
                        "500000", "5300000", "--pixel", "0.5", "--cs", UTM) is None:
    check.finish()
out, ref = check.path("out"), check.path("ref")
os.makedirs(out)
record = check.path("rec.xml")
with open(record, "w") as f:
    f.write("<OrthoProjectionExport>\n  <extension>tif</extension>\n  <compression>lzw</compression>\n"
            "  <pixelType>color</pixelType>\n  <exportWorldFile>1</exportWorldFile>\n"
            "  <exportProjectionParametersFile>1</exportProjectionParametersFile>\n"
            "  <worldFileCoordinateSystemType>projected</worldFileCoordinateSystemType>\n"
            "</OrthoProjectionExport>\n")
if not batch("-load", project, "-exportOrthoProjectionEx", "A", out, "ortho", record, "-quit", settings="b1"):
    check.finish()
written = sorted(os.listdir(out))
check.expect(written == sorted(FILES), "the batch writes %s (got %s)" % (FILES, written))
shutil.move(out, ref)
os.makedirs(out)

# --- The window's TIFF export -------------------------------------------------------

q = '"%s"'
steps = ["open %s" % (q % project), "select-ortho A", "files %s ortho.tif --type 0" % (q % out),
         "press ID_EXPORT_ORTHOPHOTO", "edit-row exportOrthoCompression LZW", "edit-row exportOrthoInfoFile true",
         "dump o.json", 'button "OK"', "wait-idle"]
ran = check.vmwin_script_ok(check.path("S1"), "; ".join(steps), "the TIFF export")
dump = check.load_json("o.json")
check.expect(dump is not None, "o.json is written")
found = dialogs_of(dump, DIALOG)
check.expect(len(found) == 1, "one dialog %r is shown (got %r)" % (DIALOG, [n["dialog"] for w in (dump or {}).get(
    "windows", []) for n in nodes_with(w, "dialog")]))
if found:
    window, node = found[0]
    check.expect(node["dialog"].get("heading") == "Export ortho projection.",
                 "the dialog's heading (got %r)" % node["dialog"].get("heading"))
    grids = nodes_with(window, "grid")
    check.expect(len(grids) == 1, "one settings panel in the dialog (got %d)" % len(grids))
    if grids:
        rows = {r.get("label"): r for r in grids[0]["grid"]}
        labels = [r.get("label") for r in grids[0]["grid"]]
        check.expect(labels == TIFF_ROWS, "the TIFF rows (want %r, got %r)" % (TIFF_ROWS, labels))
        check.expect("Pixel type" not in labels, "no pixel type for the orthophoto")
        want = {"Compression": "LZW", "Export projection parameters file": "True", "Export world file": "True",
                "World file coordinate system": "Projected"}
        for label, shown in want.items():
            check.expect(rows.get(label, {}).get("shown") == shown, "%s shows %r (got %r)" % (
                label, shown, rows.get(label, {}).get("shown")))
filters = []
for record_ in (dump or {}).get("dialogs", []):
    if record_.get("kind") == "save" and record_.get("title") == "Save Ortho Photo":
        filters = record_.get("filter", "").split(";;")
check.expect(bool(filters) and filters[0].endswith("(*.tif)"), "the save dialog offers TIFF first (got %r)" %
             filters[:1])
if ran:
    for name in FILES:
        mine, theirs = os.path.join(out, name), os.path.join(ref, name)
        check.expect(os.path.isfile(mine) and filecmp.cmp(mine, theirs, shallow=False),
                     "%s is the batch's byte for byte" % name)

# --- The surface model's rows, cancelled ------------------------------------------------

steps = ["open %s" % (q % project), "select-ortho A", "files %s d.tif --type 0" % (q % out),
         "press ID_EXPORT_DEM", "dump d.json", 'button "Cancel"', "wait-idle"]
check.vmwin_script_ok(check.path("S3"), "; ".join(steps), "the surface model's dialog")
found = dialogs_of(check.load_json("d.json"), DIALOG)
check.expect(len(found) == 1, "the surface model shows the dialog %r" % DIALOG)
if found:
    grids = nodes_with(found[0][0], "grid")
    labels = [r.get("label") for r in grids[0]["grid"]] if grids else []
    want = TIFF_ROWS[:4] + ["Pixel type"] + TIFF_ROWS[4:]
    check.expect(labels == want, "the surface model's TIFF rows (want %r, got %r)" % (want, labels))
    pixel = [r.get("shown") for r in grids[0]["grid"] if r.get("label") == "Pixel type"] if grids else []
    check.expect(pixel == ["Altitude"], "the pixel type starts at altitude (got %r)" % pixel)
check.expect(not [n for n in os.listdir(out) if n.startswith("d.")], "Cancel writes no d.* file (got %s)" %
             sorted(os.listdir(out)))

# --- KML of an unreferenced scene ---------------------------------------------------------

kml = [i for i, text in enumerate(filters) if text.startswith(KML + " ")]
check.expect(len(kml) == 1, "the save dialog offers %r once (got %r)" % (KML, filters))
if kml:
    steps = ["open %s" % (q % project), "select-ortho A", "files %s k.kml --type %d" % (q % out, kml[0]),
             "press ID_EXPORT_ORTHOPHOTO", "wait-idle", "messages k.json", "dump k2.json"]
    check.vmwin_script_ok(check.path("S2"), "; ".join(steps), "the KML export")
    messages = check.load_json("k.json")
    boxes = messages.get("messages", messages) if isinstance(messages, dict) else (messages or [])
    told = [m for m in boxes if m.get("caption") == KML_CAPTION]
    check.expect(len(told) == 1 and told[0].get("text", "").startswith(NOT_GEOREFERENCED),
                 "the box %r says the scene is not georeferenced (got %r)" % (KML_CAPTION, boxes))
    check.expect(not dialogs_of(check.load_json("k2.json"), DIALOG), "no settings dialog follows")
    check.expect(not [n for n in os.listdir(out) if n.startswith("k.")], "no k.* file is written (got %s)" %
                 sorted(os.listdir(out)))

# --- The pyramid rows of a georeferenced scene ------------------------------------

PYRAMID_ROWS = ["Export world file", "World file coordinate system", "Export projection parameters file",
                "Tile image file format", "Tile image resolution (pixels)", "Append a name to the file name"]
geo = check.path("g.vmproj")
shutil.copy(project, geo)
if kml and check.vmprobe_output("ortho-doc", "add-raster", geo, "--name", "W", "--size", "30", "20", "--origin",
                                "9.1", "47.2", "--pixel", "0.0001", "--cs", "+proj=longlat +datum=WGS84 +no_defs",
                                "--georeferenced") is not None:
    steps = ["open %s" % (q % geo), "select-ortho W", "files %s w.kml --type %d" % (q % out, kml[0]),
             "press ID_EXPORT_ORTHOPHOTO", "dump w1.json", "edit-row exportOrthoPyramidImageFileFormat jpg",
             "tick 10", "dump w2.json", 'button "Cancel"', "wait-idle"]
    check.vmwin_script_ok(check.path("S4"), "; ".join(steps), "the KML dialog")
    for name, want in (("w1.json", PYRAMID_ROWS), ("w2.json", PYRAMID_ROWS[:4] + ["Compression quality"] +
                                                   PYRAMID_ROWS[4:])):
        found = dialogs_of(check.load_json(name), DIALOG)
        check.expect(len(found) == 1, "%s: the KML export shows the dialog %r" % (name, DIALOG))
        if not found:
            continue
        grids = nodes_with(found[0][0], "grid")
        rows = grids[0]["grid"] if grids else []
        labels = [r.get("label") for r in rows]
        check.expect(labels == want, "%s: the pyramid rows (want %r, got %r)" % (name, want, labels))
        shown = {r.get("label"): r.get("shown") for r in rows}
        tile = "png" if name == "w1.json" else "jpg"
        check.expect(shown.get("Tile image file format") == tile, "%s: the tile format shows %r (got %r)" % (
            name, tile, shown.get("Tile image file format")))
        if name == "w2.json":
            check.expect(shown.get("Compression quality") == "80", "the quality starts at 80 (got %r)" %
                         shown.get("Compression quality"))
    check.expect(not [n for n in os.listdir(out) if n.startswith("w.")], "Cancel writes no w.* file (got %s)" %
                 sorted(os.listdir(out)))


check.finish()
