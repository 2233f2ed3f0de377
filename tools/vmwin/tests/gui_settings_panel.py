"""The settings panels of the gallery against readers of their own: the
registry's value files, the settings blob of "appConfig", the per-panel
"state" values and the Configuration XML are read here without any code of
the program, and the batch's public names and value names are kept here as
a table of their own. In Alignment Settings typed numbers and choices reach
the store, bad numbers are refused and change nothing, "Save settings"
writes the panel's file, collapsing is remembered for the next run; in
Reconstruction Settings an unsigned number beyond its range is clamped and
wrong, cut and cancelled settings files change nothing; back in Alignment
Settings "Load settings" brings the saved values back and "Reset settings"
the defaults; every row of the three tables is on the stored key of its
public name with the value names of that key, and the headless program
accepts one command file setting every row to the value it shows."""

import json
import os
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402
from registry_files import (INT32, MAX_TEXT_UNITS, TEXT, UINT32, decode_settings, decode_store,  # noqa: E402
                            read_dword, read_value, value_names)

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin
veldmark = check.args.veldmark

SIZE = "440x720"
ALIGNMENT, APPLICATION, RECONSTRUCTION = "Alignment Settings", "Application Settings", "Reconstruction Settings"
TABLE_GUIDS = {
    ALIGNMENT: "{E377B69D-FB4B-4833-9CBE-FF747B7AF6D9}",
    APPLICATION: "{96BADAB2-151E-4398-86C1-4218BA7F9726}",
    RECONSTRUCTION: "{FA277437-BE1D-47B3-AC9A-87D271FD47D5}",
}
TABLE_STYLES = {ALIGNMENT: 211, APPLICATION: 467, RECONSTRUCTION: 467}
STATE_COLLAPSED = 0x2000000
VERSION = "1.0.3.4658"
NOT_A_NUMBER = "Enter a number."
WRONG_FILE = ("Wrong Configuration File",
              "Configuration file doesn't belong to this setting panel. Settings won't be loaded.")
SYNTAX_ERROR = ("Syntax error", "Error occurred during parsing of the xml file.")
RESET_CAPTION = "Reset Panel Settings"
YES, CLOSE = 6, 8

# Row types of the settings tables.
ROW_BUTTON, ROW_GROUP, ROW_INT_CHOICE, ROW_FLOAT_CHOICE, ROW_TEXT_CHOICE = 9, 12, 13, 14, 15
ROW_CONDITION, ROW_DYNAMIC, ROW_PASSWORD = 16, 17, 11
CHOICE_ROWS = (ROW_INT_CHOICE, ROW_FLOAT_CHOICE, ROW_TEXT_CHOICE)

# --- The batch's names -------------------------------------------------------
# (stored key, public name), in the batch's order.
NAME_PAIRS = [
    ("f001", "sfmMaxFeaturesPerMpx"), ("f002", "sfmMaxFeaturesPerImage"),
    ("sfm\\0\\s220", "sfmImagesOverlap"), ("sfm\\0\\f003", "sfmImageDownscaleFactor"),
    ("sfm\\0\\s232", "sfmFinalModelOptimization"), ("sfm\\1\\s220", "sfmImagesOverlapDraftMode"),
    ("sfm\\1\\f003", "sfmImageDownscaleFactorDraftMode"), ("sfm\\1\\s232", "sfmFinalModelOptimizationDraftMode"),
    ("s222", "sfmMaxFeatureReprojectionError"), ("s223", "sfmEnableCameraPrior"),
    ("s224", "sfmCameraPrecisionX"), ("s225", "sfmCameraPrecisionY"), ("s226", "sfmCameraPrecisionZ"),
    ("s230", "sfmCameraOrientationPrecision"), ("s221", "sfmForceComponentRematch"),
    ("s200", "sfmPreselectorFeatures"), ("f004", "sfmDetectorSensitivity"), ("s228", "sfmMergeComponenetsOnly"),
    ("s229", "sfmMergeGeoreferencedComponents"), ("s231", "sfmDistortionModel"),
    ("AppGroupCalibrationsExif", "appGroupCalibrationByExif"),
    ("AppCopyImportedComponents", "appCopyImportedComponentsToCache"), ("AppIgnoreExifGPS", "appIgnoreExifGPS"),
    ("appAutomaticUpdate", "appAutoUpdate"), ("mvsMaxPointsToDisplay", "appMaxPointsToDisplay"),
    ("openHelp", "appTutorialMode"), ("capVideoRes", "sgVideoRes"), ("capCodec", "sgCodec"),
    ("capSounds", "sgPlaySounds"), ("capStopOnFinish", "sgStopOnFinish"), ("capPath", "sgOutputFolderPath"),
    ("capFps", "sgFps"), ("capBitRate", "sgBitRate"), ("capPrefix", "sgFilePrefix"), ("capQuality", "sgQuality"),
    ("StartAlignMode", "startAlignMode"), ("StartRecSelector", "startSelectComponents"),
    ("StartColoringMode", "startColorAndTexture"), ("StartRecBoxStyle", "startReconRegion"),
    ("StartRecMode", "startRecMode"), ("appInt", "appInt"),
    ("mvsFltMinComponentSize", "fltMinComponentSize"),
    ("mvsRR_ScaleZ", "rrScaleZ"), ("mvsRR_ScaleY", "rrScaleY"), ("mvsRR_ScaleX", "rrScaleX"),
    ("mvsRR_RotZ", "rrRotZ"), ("mvsRR_RotX", "rrRotX"), ("mvsRR_RotY", "rrRotY"), ("mvsRR_PosZ", "rrPosZ"),
    ("mvsRR_PosY", "rrPosY"), ("mvsRR_PosX", "rrPosX"), ("mvsRR_COORDInput", "rrCoordinateSystemInput"),
    ("mvsRR_COORDType", "rrCoordinateSystemType"), ("mvsRR_COORD", "rrCoordinateSystem"),
    ("mvsRR_displayCoordSystem", "rrDisplayCoordSystem"), ("MvsExportOrtoPhotoPixelSize", "orthoPixelSize"),
    ("MvsExportOrtoPhotoWidth", "orthoWidth"), ("MvsExportOrtoPhotoHeight", "orthoHeight"),
    ("MvsExportOrthoPhotoBackFaceColorType", "orthoBackFaceColorType"),
    ("MvsExportOrthoPhotoBackfaceColor", "orthoBackfaceColor"),
    ("MvsExportOrthoPhotoBackfaceColorTransparency", "orthoBackfaceColorTransparency"),
    ("MvsExportOrthoPhotoColorType", "orthoColorType"),
    ("MvsExportOrthoPhotoDisplayColoringTexturingCombo", "orthoDisplayColorType"),
    ("MvsExportOrthoProjectionCommandType", "orthoProjectionType"), ("mvsFltPreserveParts", "simplPreserveParts"),
    ("mvsFltTargetTrisCount", "simplTargetTrisCount"), ("mvsFltSmootingIters", "smoothIterations"),
    ("mvsFltSmoothingWeight", "smoothWeight"), ("detectMarkersMarkerType", "markerType"),
    ("detectMarkersMinMeasurements", "minMarkerMeasurements"),
    ("MvsGeometryColoringDoFillIn", "txtFillInUncoloredParts"),
    ("MvsGeometryTexturingDoFillIn", "txtFillInUntextoredParts"),
    ("MvsGeometryTexturingDoRecolor", "txtRecolorAfterTexturing"), ("MvsColoringTexturingType", "txtMethod"),
    ("MvsColoringTexturingStyle", "txtStyle"), ("importDefaultTexResolution", "txtImportDefaultTexResolution"),
    ("MvsGeometryColoringImagesDownScale", "txtImageDownscaleTexture"),
    ("MvsExportAtlasDownscale", "txtImageDownscaleColor"), ("MvsHighDecimationFactor", "mvsHighDecimationFactor"),
    ("MvsHighMaxVetrexCountInPart", "mvsHighMaxVetrexCountInPart"),
    ("MvsNormalMaxVetrexCountInPart", "mvsNormalMaxVetrexCountInPart"),
    ("MvsNormalDecimationFactor", "mvsNormalDecimationFactor"),
    ("MvsNormalDownscaleFactor", "mvsNormalDownscaleFactor"), ("MvsNormalDoPreviewMode", "mvsNormalDoPreviewMode"),
    ("MvsNormalMaxVetrexCountInModel", "mvsNormalMaxVetrexCountInModel"),
    ("MvsPreviewDownscaleFactor", "mvsPreviewDownscaleFactor"), ("MvsPreviewUseSfm", "mvsPreviewUseSfm"),
    ("MvsPreviewMaxVetrexCountInModel", "mvsPreviewMaxVetrexCountInModel"),
    ("MvsGeometryMinimalSampleDistance", "mvsMinSampleDistance"),
    ("MvsGeometryLaserScanMaxSampleDistance", "mvsMaxSampleDistanceLaserScan"),
    ("MvsGeometryLaserScanMinSamplingDistance", "mvsMinSampleDistanceLaserScan"),
    ("MvsGeometryLaserScanMinIntenity", "mvsMinIntensityLaserScan"),
    ("MvsGeometryDetailAdaptationStart", "mvsAdaptiveBlendingStart"),
    ("MvsGeomterySmoothingWeight", "mvsSmoothingWeight"), ("MvsVisibilityRegionRange", "mvsVisibilityRegionRange"),
    ("MvsGeometryPhotoDepthmapQuality", "mvsDefaultGroupingFactor"),
    ("MvsGeometryGroupingFactorOfLowTexturedAreas", "mvsLowTextureGroupingFactor"),
    ("MvsGeometryPhotoDepthmapNoise", "mvsDefaultNoiseFactor"),
    ("MvsGeometryNoiseFactorOfLowTexturedAreas", "mvsLowTextureNoiseFactor"),
    ("MvsGeometryFilteringStrength", "mvsFilteringStrength"), ("MvsGeometryFilteringRadius", "mvsFilteringRadius"),
    ("MvsImportMaxTrianglesPerPart", "mvsImportMaxTrianglesPerPart"),
    ("unwrapUseLegacySimplifyAlgorithm", "simplUseLegacyAlgorithm"),
    ("unwrapUseLegacyUnwrapAlgorithm", "unwrapUseLegacyAlgorithm"),
]
NAME_TO_KEY = {name: key for key, name in NAME_PAIRS}
KEY_TO_NAME = {key: name for key, name in NAME_PAIRS}

# Stored key -> [(value name, value)], in the batch's order.
VALUE_NAMES = {
    "s231": [("Division", 257), ("Brown3", 258), ("Brown4", 259), ("Brown3WithTangential2", 260),
             ("Brown4WithTangential2", 261), ("KplusBrown3WithTangential2", 1028),
             ("KplusBrown4WithTangential2", 1029)],
    "sfm\\0\\s220": [("Low", 100), ("Medium", 60), ("High", 30)],
    "sfm\\1\\s220": [("Low", 100), ("Medium", 60), ("High", 30)],
    "appProcessAction": [("None", 0), ("PlaySound", 1), ("ExecuteProgram", 2)],
    "appNavigationStyle": [("Default", 0), ("Autodesk", 1), ("Leica", 2)],
    "appCacheLocation": [("SystemTemp", 1), ("ProjectFolder", 2), ("Custom", 3)],
    "f004": [("Low", 500), ("Medium", 200), ("High", 100), ("Ultra", 20)],
    "unwrapStyle": [("MaxTexturesCount", 0), ("FixedTexelSize", 1), ("AdaptiveTexelSize", 2)],
    "MvsColoringTexturingType": [("Linear", 0), ("MultiBand", 1)],
    "MvsColoringTexturingStyle": [("PhotoConsistencyBased", 1), ("VisibilityBased", 2)],
    "MvsPreviewUseSfm": [("true", -1), ("false", 0)],
    "sfmBackgroundDetectThreadPriority": [("Low", -2), ("Normal", 0)],
    "capCodec": [("FramesAsJPG", 0), ("FramesAsPNG", 1), ("WindowsMediaVideo", 2), ("Mp4Video", 3)],
    "capVideoRes": [("SVGA800x600", 0), ("720pHDReady", 1), ("1080pFullHD", 2), ("4K", 3), ("WindowSize", 255)],
    "capBitRate": [("256kbps", 56000), ("400kbps", 400000), ("700kbps", 700000), ("1500kbps", 1500000),
                   ("2500kbps", 2500000), ("4000kbps", 4000000), ("40mbps", 40000000), ("80mbps", 80000000)],
    "StartColoringMode": [("WhiteColorScheme", 0), ("PerVertexColor", 1), ("Textures", 2),
                          ("VertexColorsAndTextures", 3)],
    "StartAlignMode": [("Draft", 1), ("Normal", 0)],
    "StartRecSelector": [("AllComponents", 0), ("GreatestOne", 1), ("WithAtLeast25PrecentOfImages", 2),
                         ("StopIfMoreComponents", 3)],
    "StartRecBoxStyle": [("Automatic", 0), ("DoNotRestrict", 1)],
    "StartRecMode": [("Preview", 0), ("Normal", 1), ("High", 2)],
    "MvsExportOrthoPhotoColorType": [("Texturing", 0), ("Coloring", 1)],
    "MvsExportOrthoPhotoBackFaceColorType": [("None", 0), ("Fixed", 1)],
    "MvsExportOrthoProjectionCommandType": [("Arbitrary", 0), ("Top", 1), ("Side", 2), ("Map", 3)],
    "detectMarkersMarkerType": [("Circular1x12Bit", 0), ("Circular1x16Bit", 1), ("Circular1x20Bit", 2),
                                ("Circular2x12Bit", 3)],
}


def table_of_name(name):
    """The table a row labelled `name` belongs to."""
    if name.startswith("sfm"):
        return ALIGNMENT
    if name.startswith(("app", "sg", "start")):
        return APPLICATION
    return RECONSTRUCTION


def expected_labels(table):
    """The labels of the table's keyed rows from the names: every public
    name, then every value-name key without one, in the batch's order."""
    names = [name for _key, name in NAME_PAIRS]
    names += [key for key in VALUE_NAMES if key not in KEY_TO_NAME]
    return [name for name in names if table_of_name(name) == table]


# --- The registry's files and the settings blob ------------------------------


def read_store(settings):
    """The per-user "appConfig" store; None when it was never written or
    cannot be read (a failure of the check)."""
    try:
        return decode_store(settings)
    except (OSError, ValueError) as error:
        check.expect(False, "appConfig of %s is read (%s)" % (settings, error))
        return None


def panel_state(settings, table):
    try:
        return read_dword(settings, "Settings\\SP-" + TABLE_GUIDS[table], "state")
    except (OSError, ValueError) as error:
        check.expect(False, "the state of %s is read (%s)" % (table, error))
        return None


# --- The Configuration file --------------------------------------------------


def read_configuration(path):
    """(GUID text, {key: value}) of a Configuration file."""
    root = ElementTree.parse(path).getroot()
    node = root if root.tag == "Configuration" else root.find(".//Configuration")
    if node is None:
        raise ValueError("no Configuration element")
    entries = {}
    for entry in node.iter("entry"):
        entries[entry.get("key")] = entry.get("value")
    return node.get("id"), entries


def same_guid(text, guid):
    return text is not None and text.strip("{}").upper() == guid.strip("{}").upper()


# --- Runs ---------------------------------------------------------------------


def folders(name):
    settings = check.path(name)
    os.makedirs(settings, exist_ok=True)
    return settings


def batch(settings, arguments):
    return check.run([veldmark] + arguments, timeout=120, XDG_CONFIG_HOME=settings,
                     VELDMARK_MACHINE_SETTINGS_DIR=os.path.join(settings, "machine"),
                     VELDMARK_TEMP_DIR=os.path.join(settings, "temp"))


class GalleryMissing(Exception):
    pass


class Panel:
    """One gallery run of a settings panel: its exit, the printed step
    lines and the JSON files it wrote."""

    def __init__(self, settings, table, script, name):
        self.name = name
        with open(check.path(name + ".json"), "w") as f:
            json.dump({"table": table}, f)
        with open(check.path(name + ".steps"), "w") as f:
            f.write(script)
        self.result = check.run([vmwin, "--offscreen", "--settings-dir", settings, "--widget", "settings-panel",
                                 name + ".json", "--size", SIZE, "-f", name + ".steps"], timeout=240,
                                QT_QPA_PLATFORM=None)
        if self.result.returncode == 4 and "no gallery control" in self.result.stderr:
            raise GalleryMissing(self.result.stderr.strip())
        self.ok = self.result.returncode == 0
        check.expect(self.ok, "%s: the %s run exits 0 (got %d: %s)" % (name, table, self.result.returncode,
                                                                       self.result.stderr.strip()[-400:]))
        self.lines = self.result.stdout.splitlines()

    def printed(self, prefix):
        return [line for line in self.lines if line.startswith(prefix)]

    def line(self, prefix, want, what):
        got = self.printed(prefix)
        check.expect(want in got, "%s: %s prints %r (got %r)" % (self.name, what, want, got))

    def load(self, file):
        try:
            with open(check.path(file)) as f:
                return json.load(f)
        except (OSError, ValueError) as error:
            check.expect(False, "%s: %s is readable JSON (%s)" % (self.name, file, error))
            return None

    def panel_node(self, file):
        dump = self.load(file)
        if dump is None:
            return None, None
        for window in dump.get("windows", []):
            for node in vmwin_check.walk(window):
                if "grid" in node and "panel" in node:
                    return node, dump
        check.expect(False, "%s: %s has a node with the grid and the panel" % (self.name, file))
        return None, dump


def edited(name, shown):
    return 'edit-row %s: "%s"' % (name, shown)


def refused(name, message):
    return 'edit-row %s: refused "%s"' % (name, message)


def absent(button):
    return "panel-button %s: absent" % button


def row_by_key(node, key):
    for row in (node or {}).get("grid", []):
        if row.get("key") == key:
            return row
    return None


def shown(node, key):
    row = row_by_key(node, key)
    return row and row.get("shown")


def expect_stored(store, key, want, what):
    got = store and store.get(key)
    check.expect(got == want, "%s: %r is stored as %r (got %r)" % (what, key, want, got))


def quoted(text):
    """A word of a vmwin script: quotes group, backslashes escape."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def command_argument(text):
    """One argument of a command file in quotes: backslashes count only
    before a quote (2n give n), so those and a final run are doubled."""
    out = ['"']
    slashes = 0
    for c in text:
        if c == "\\":
            slashes += 1
            continue
        if c == '"':
            out.append("\\" * (2 * slashes + 1) + '"')
        else:
            out.append("\\" * slashes + c)
        slashes = 0
    out.append("\\" * (2 * slashes) + '"')
    return "".join(out)


# --- The readers on what the landed program writes ----------------------------


def prove_readers():
    """The readers on files the headless program and the main window write,
    and the blob reader's refusals."""
    settings = folders("B")
    result = batch(settings, ["-set", "sfmMaxFeaturesPerImage=20000", "-set", "sfmImagesOverlap=High", "-quit"])
    check.expect(result.returncode == 0, "the batch sets two settings (got %d: %s)" % (result.returncode,
                                                                                      result.stderr))
    store = read_store(settings)
    check.expect(store is not None, "the batch wrote a readable appConfig")
    if store is None:
        return False
    expect_stored(store, "f002", (INT32, 20000), "the batch")
    expect_stored(store, "sfm\\0\\s220", (INT32, 30), "the batch")
    expect_stored(store, "appVersion", (TEXT, VERSION), "the batch")
    blob = read_value(settings, "Settings", "appConfig")[1]
    for cut in (0, 3, 4, 5, len(blob) // 2, len(blob) - 1):
        try:
            decode_settings(blob[:cut])
            check.expect(False, "a blob cut at %d of %d bytes is refused" % (cut, len(blob)))
        except ValueError:
            pass
    for damaged, what in ((struct.pack("<I", 1 << 30) + blob[4:], "a count beyond the bytes"),
                          (blob[:4] + struct.pack("<h", MAX_TEXT_UNITS + 1) + blob[6:], "a key of 10001 units"),
                          (blob + b"\0", "a byte after the last entry")):
        try:
            decode_settings(damaged)
            check.expect(False, "the blob reader refuses %s" % what)
        except ValueError:
            pass

    # The main window writes its layout as a 32-bit value and names with
    # escaped characters.
    frame = folders("F")
    result = check.run([vmwin, "--settings-dir", frame, "-c", "layout 3"], timeout=120)
    check.expect(result.returncode == 0, "the main window runs (got %d: %s)" % (result.returncode, result.stderr))
    if result.returncode == 0:
        check.expect(read_dword(frame, "Settings", "layout") == 3,
                     "the window's layout value reads 3 (got %r)" % read_dword(frame, "Settings", "layout"))
        names = value_names(frame, "Settings")
        check.expect("View.cursors" in names, "an escaped value name reads back (got %r)" % names)
    return True


# --- Alignment: typed values, refusals, the settings file ---------------------


def first_alignment(settings, saved):
    script = "\n".join([
        "edit-row sfmMaxFeaturesPerImage 20000",
        "edit-row sfmImagesOverlap High",
        "edit-row sfmMaxFeaturesPerMpx 12000",
        "edit-row sfmMaxFeaturesPerMpx abc",
        'edit-row sfmMaxFeaturesPerMpx ""',
        "edit-row sfmNoSuchSetting 1",
        "panel-button pin",
        "files %s al.xml" % quoted(saved),
        "panel-button save",
        "wait-idle",
        "dump a1.json",
    ])
    run = Panel(settings, ALIGNMENT, script, "a1")
    if not run.ok:
        return False
    run.line("edit-row sfmMaxFeaturesPerImage", edited("sfmMaxFeaturesPerImage", "20000"), "20000")
    run.line("edit-row sfmImagesOverlap", edited("sfmImagesOverlap", "High"), '"High"')
    for line in (edited("sfmMaxFeaturesPerMpx", "12000"), refused("sfmMaxFeaturesPerMpx", NOT_A_NUMBER)):
        run.line("edit-row sfmMaxFeaturesPerMpx", line, "sfmMaxFeaturesPerMpx")
    refusals = run.printed(refused("sfmMaxFeaturesPerMpx", NOT_A_NUMBER))
    check.expect(len(refusals) == 2, "abc and the empty text are both refused (got %r)" %
                 run.printed("edit-row sfmMaxFeaturesPerMpx"))
    run.line("edit-row sfmNoSuchSetting", "edit-row sfmNoSuchSetting: no such row", "an unknown name")
    run.line("panel-button", absent("pin"), "the pin button of Alignment Settings")

    node, dump = run.panel_node("a1.json")
    if node:
        panel = node["panel"]
        check.expect(panel.get("title") == ALIGNMENT and panel.get("style") == TABLE_STYLES[ALIGNMENT],
                     "the panel's title and style (got %r)" % panel)
        for key, want in (("f002", "20000"), ("sfm\\0\\s220", "High"), ("f001", "12000")):
            check.expect(shown(node, key) == want, "a1: %r shows %r (got %r)" % (key, want, shown(node, key)))
    if dump:
        check.expect(dump.get("messages") == [], "no message box before the save (got %r)" % dump.get("messages"))
        dialogs = dump.get("dialogs", [])
        check.expect(len(dialogs) == 1 and dialogs[0].get("kind") == "save",
                     "one save dialog (got %r)" % dialogs)

    store = read_store(settings)
    expect_stored(store, "f002", (INT32, 20000), "after typing 20000")
    expect_stored(store, "sfm\\0\\s220", (INT32, 30), "after choosing High")
    expect_stored(store, "f001", (INT32, 12000), "after abc and the empty text")

    path = os.path.join(saved, "al.xml")
    check.expect(os.listdir(saved) == ["al.xml"], "the save leaves al.xml alone (got %r)" % os.listdir(saved))
    try:
        guid, entries = read_configuration(path)
    except (OSError, ValueError, ElementTree.ParseError) as error:
        check.expect(False, "al.xml is a Configuration file (%s)" % error)
        return True
    check.expect(same_guid(guid, TABLE_GUIDS[ALIGNMENT]), "al.xml carries the table's GUID (got %r)" % guid)

    def entry(key):
        # The file may name a setting by its stored key or its public name.
        return entries.get(key, entries.get(KEY_TO_NAME.get(key)))

    check.expect(entry("f002") == "20000", "al.xml holds f002 = 20000 (got %r)" % entry("f002"))
    check.expect(entry("sfm\\0\\s220") in ("High", "30"), "al.xml holds the overlap High (got %r)" %
                 entry("sfm\\0\\s220"))
    for key in entries:
        stored = NAME_TO_KEY.get(key, key)
        check.expect(table_of_name(KEY_TO_NAME.get(stored, stored)) == ALIGNMENT,
                     "al.xml holds only Alignment settings (got %r)" % key)
    return True


# --- Alignment: collapsing is remembered --------------------------------------


def collapsing(settings):
    run = Panel(settings, ALIGNMENT, "panel-button expand\ndump c1.json\npanel-button save", "c1")
    if not run.ok:
        return
    node, _dump = run.panel_node("c1.json")
    if node:
        check.expect(node["panel"].get("state", 0) & STATE_COLLAPSED,
                     "the panel is collapsed (got state 0x%X)" % node["panel"].get("state", 0))
    run.line("panel-button", absent("save"), "the save button of a collapsed panel")
    state = panel_state(settings, ALIGNMENT)
    check.expect(state is not None and state & STATE_COLLAPSED and state & 0xFFFFFF == 0,
                 "SP-%s holds the collapsed bit and only the top 8 bits (got %r)" % (TABLE_GUIDS[ALIGNMENT], state))

    run = Panel(settings, ALIGNMENT, "dump c2.json\npanel-button expand\ndump c3.json", "c2")
    if not run.ok:
        return
    opened, _dump = run.panel_node("c2.json")
    expanded, _dump = run.panel_node("c3.json")
    if opened:
        check.expect(opened["panel"].get("state", 0) & STATE_COLLAPSED,
                     "the next run opens collapsed (got state 0x%X)" % opened["panel"].get("state", 0))
    if expanded:
        check.expect(not expanded["panel"].get("state", 0) & STATE_COLLAPSED, "expand opens it again")
    state = panel_state(settings, ALIGNMENT)
    check.expect(state is not None and not state & STATE_COLLAPSED,
                 "the expanded panel's state is saved (got %r)" % state)


# --- Reconstruction: the unsigned clamp, wrong files --------------------------


def reconstruction(settings, saved):
    with open(os.path.join(saved, "al.xml"), "rb") as f:
        whole = f.read()
    cut = os.path.join(check.work, "cut")
    os.makedirs(cut, exist_ok=True)
    with open(os.path.join(cut, "half.xml"), "wb") as f:
        f.write(whole[:len(whole) // 2])
    try:
        ElementTree.parse(os.path.join(cut, "half.xml"))
        check.expect(False, "the cut copy is not well-formed XML")
    except ElementTree.ParseError:
        pass
    before = read_store(settings)
    script = "\n".join([
        "edit-row mvsNormalMaxVetrexCountInModel 200000000",
        "wait-idle",
        "dump r0.json",
        "answer %d" % CLOSE,
        "files %s al.xml" % quoted(saved),
        "panel-button load",
        "answer %d" % CLOSE,
        "files %s half.xml" % quoted(cut),
        "panel-button load",
        "files cancel",
        "panel-button load",
        "wait-idle",
        "dump r1.json",
        "messages r1m.json",
    ])
    run = Panel(settings, RECONSTRUCTION, script, "r1")
    if not run.ok:
        return
    run.line("edit-row mvsNormalMaxVetrexCountInModel", edited("mvsNormalMaxVetrexCountInModel", "134217727"),
             "200000000")
    first, _dump = run.panel_node("r0.json")
    last, dump = run.panel_node("r1.json")
    for node, when in ((first, "after the edit"), (last, "after the three loads")):
        if node:
            got = shown(node, "MvsNormalMaxVetrexCountInModel")
            check.expect(got == "134217727", "%s the row shows 134217727 (got %r)" % (when, got))
    messages = run.load("r1m.json")
    if messages is not None:
        got = [(m.get("caption"), m.get("text")) for m in messages]
        check.expect(got == [WRONG_FILE, SYNTAX_ERROR],
                     "the wrong file and the cut one give one box each, the cancel none (got %r)" % got)
    if dump:
        dialogs = dump.get("dialogs", [])
        check.expect([d.get("kind") for d in dialogs] == ["open"] * 3 and dialogs[-1].get("answer") is None,
                     "three open dialogs, the last cancelled (got %r)" % dialogs)
    after = read_store(settings)
    expect_stored(after, "MvsNormalMaxVetrexCountInModel", (UINT32, 134217727), "the clamped count")
    if before is not None and after is not None:
        ignore = ("MvsNormalMaxVetrexCountInModel", "appVersion")
        changed = sorted(k for k in set(before) | set(after) if k not in ignore and before.get(k) != after.get(k))
        check.expect(changed == [], "the loads change nothing in the store (changed %r)" % changed)


# --- Alignment: load and reset ------------------------------------------------


def load_and_reset(settings, saved):
    script = "\n".join([
        "edit-row sfmMaxFeaturesPerImage 30000",
        "files %s al.xml" % quoted(saved),
        "panel-button load",
        "wait-idle",
        "dump l1.json",
        "answer %d" % YES,
        "panel-button reset",
        "wait-idle",
        "dump l2.json",
        "messages l2m.json",
    ])
    run = Panel(settings, ALIGNMENT, script, "l1")
    if not run.ok:
        return
    run.line("edit-row sfmMaxFeaturesPerImage", edited("sfmMaxFeaturesPerImage", "30000"), "30000")
    loaded, _dump = run.panel_node("l1.json")
    if loaded:
        check.expect(shown(loaded, "f002") == "20000", "Load brings 20000 back (got %r)" % shown(loaded, "f002"))
        check.expect(shown(loaded, "sfm\\0\\s220") == "High", "Load keeps High (got %r)" %
                     shown(loaded, "sfm\\0\\s220"))
    reset, _dump = run.panel_node("l2.json")
    if reset:
        for key, want in (("f002", "40000"), ("sfm\\0\\s220", "Medium"), ("f001", "10000")):
            check.expect(shown(reset, key) == want, "Reset shows %r for %r (got %r)" % (want, key, shown(reset, key)))
    messages = run.load("l2m.json")
    if messages is not None:
        check.expect(len(messages) == 1 and messages[0].get("caption") == RESET_CAPTION and
                     messages[0].get("answer") == YES,
                     "one Reset question answered Yes (got %r)" % messages)
        if messages:
            text = messages[0].get("text") or ""
            check.expect(text.startswith("Are you sure you want to reset ") and text.endswith(" to default values?"),
                         "the Reset question's text (got %r)" % text)
    store = read_store(settings)
    expect_stored(store, "f002", (INT32, 40000), "after Reset")
    expect_stored(store, "sfm\\0\\s220", (INT32, 60), "after Reset")


# --- Every row of the three tables --------------------------------------------


def row_type(row):
    kind = row.get("type")
    return kind if isinstance(kind, int) else None


def is_choice(row):
    return row_type(row) in CHOICE_ROWS or bool(row.get("choices"))


def no_public(row):
    return row.get("public") in (None, "")


def check_rows(table, rows):
    """The rows of one table against the names; answers the rows a command
    file sets."""
    keyed = [row for row in rows if row.get("key")]
    labels = []
    for row in keyed:
        key, public, label = row["key"], row.get("public"), row.get("label")
        what = "%s row %r" % (table, key)
        if not no_public(row):
            check.expect(NAME_TO_KEY.get(public) == key, "%s: the key of %r is %r" % (what, public,
                                                                                     NAME_TO_KEY.get(public)))
            check.expect(label == public, "%s is labelled by its public name (got %r)" % (what, label))
            labels.append(public)
        elif key in VALUE_NAMES:
            check.expect(key not in KEY_TO_NAME, "%s has no public name although it has %r" %
                         (what, KEY_TO_NAME.get(key)))
            check.expect(label == key, "%s is labelled by its key (got %r)" % (what, label))
            labels.append(key)
        else:
            check.expect(row_type(row) in (ROW_BUTTON, ROW_GROUP),
                         "%s: a row without a public name is a value-name key, a button or a group (type %r)" %
                         (what, row.get("type")))
        names = [name for name, _value in VALUE_NAMES.get(key, [])]
        if names or is_choice(row):
            check.expect(row_type(row) in CHOICE_ROWS and row.get("choices") == names,
                         "%s is a choice row of %r (type %r, choices %r)" % (what, names, row.get("type"),
                                                                               row.get("choices")))
    wanted = expected_labels(table)
    check.expect(sorted(labels) == sorted(wanted), "%s holds one row of each of its names (missing %r, extra %r)" %
                 (table, sorted(set(wanted) - set(labels)), sorted(set(labels) - set(wanted))))
    # Public names and value-name keys each keep the batch's order.
    public = [name for name in wanted if name in NAME_TO_KEY]
    for group in (public, [name for name in wanted if name not in NAME_TO_KEY]):
        order = [label for label in labels if label in group]
        check.expect(order == [name for name in group if name in order],
                     "%s keeps the batch's order of its rows (got %r)" % (table, order))
    f004 = [row for row in keyed if row["key"] == "f004"]
    if table == ALIGNMENT:
        check.expect(len(f004) == 1 and row_type(f004[0]) == ROW_FLOAT_CHOICE,
                     "f004 is a floating-point choice (got %r)" % f004)
    typed = []
    for row in keyed:
        if row_type(row) in (ROW_BUTTON, ROW_GROUP, ROW_CONDITION, ROW_DYNAMIC, ROW_PASSWORD):
            continue
        if row.get("readOnly") or row.get("mixed"):
            continue
        typed.append(row)
    return typed


def every_row():
    grids = {}
    for index, table in enumerate((ALIGNMENT, APPLICATION, RECONSTRUCTION)):
        name = "t%d" % index
        run = Panel(folders("T%d" % index), table, "dump %s-d.json" % name, name)
        if not run.ok:
            continue
        node, _dump = run.panel_node("%s-d.json" % name)
        if node:
            check.expect(node["panel"].get("title") == table and node["panel"].get("style") == TABLE_STYLES[table],
                         "%s: title and style (got %r)" % (table, node["panel"]))
            grids[table] = node["grid"]
    if len(grids) != 3:
        return
    command_file_check(grids)


def command_file_check(grids):
    """Every row's key on one row; one command file setting every typed
    row to the text it shows runs in the headless program, which stores
    the numbers shown (a choice's by its value name) and the texts."""
    keys = [row["key"] for rows in grids.values() for row in rows if row.get("key")]
    twice = sorted({key for key in keys if keys.count(key) > 1})
    check.expect(twice == [], "every key is on one row (twice: %r)" % twice)

    lines = []
    wanted = {}
    empty = []
    for table, rows in grids.items():
        for row in check_rows(table, rows):
            text = row.get("shown")
            # An empty cell shows no value: nothing to set.
            if text == "":
                empty.append(row["key"])
                continue
            if not isinstance(text, str) or "\n" in text or "\r" in text:
                check.expect(False, "%s row %r shows a text a command file can set (got %r)" %
                             (table, row["key"], text))
                continue
            name = row["key"] if no_public(row) else row["public"]
            lines.append("-set %s" % command_argument("%s=%s" % (name, text)))
            wanted[row["key"]] = (row, text)
    print("a command file sets %d rows (%d empty cells left out: %s)" % (len(lines), len(empty), ", ".join(empty)))
    command_file = check.path("rows.vmcmd")
    with open(command_file, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    settings = folders("C")
    result = batch(settings, [command_file])
    check.expect(result.returncode == 0, "the batch takes every row at its shown value (got %d: %s)" %
                 (result.returncode, result.stderr.strip()[-600:]))
    if result.returncode != 0:
        return
    store = read_store(settings) or {}
    for key, (row, text) in wanted.items():
        got = store.get(key)
        number = dict(VALUE_NAMES.get(key, [])).get(text)
        if number is None and re.fullmatch(r"-?[0-9]+", text):
            number = int(text)
        if number is not None:
            check.expect(got is not None and got[0] != TEXT and got[1] == number,
                         "the batch stores %r = %r for %r shown (got %r)" % (key, number, text, got))
        elif got is not None and got[0] == TEXT:
            check.expect(got[1] == text, "the batch stores the text %r shown for %r (got %r)" % (text, key, got[1]))


# --- The run ------------------------------------------------------------------

if prove_readers():
    try:
        shared = folders("S")
        saved = folders("saved")
        if first_alignment(shared, saved):
            collapsing(shared)
            if os.path.exists(os.path.join(saved, "al.xml")):
                reconstruction(shared, saved)
                load_and_reset(shared, saved)
        every_row()
    except GalleryMissing as missing:
        check.expect(False, "vmwin has the settings-panel gallery control (%s)" % missing)

check.finish()
