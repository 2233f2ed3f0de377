"""The Registration export's settings dialog in the window, on a six-camera
Bundler scene saved as p.vmproj and a program folder with its own
calibration.xml ("Check cameras": *.txt with a text parameter vmLabel and
an integer parameter vmDigits from 1.9 to 7.5; "Hinted": *.csv with a
hint):
  - the dialog "Export Registration" shows File format, File name, Label,
    Digits and the export transformation group, no undistorted-image rows;
    Digits takes 12 as 7 and refuses "abc" with "Enter a number."; after OK
    the file is byte for byte the batch's export with the same settings
    (vmLabel north, vmDigits 7, MvsExportMoveX 10);
  - the values stay in the per-user settings: the next dialog shows north,
    7 and 10; its Cancel writes nothing;
  - the hint of "Hinted", answered No, ends the export: no dialog follows
    and nothing is written."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import six_camera_scene as scene  # noqa: E402
import vmwin_check  # noqa: E402
import workflow_model as wf  # noqa: E402

check = vmwin_check.Check(__doc__)
scene.require_tools(check, probe=False)
vmwin = os.path.abspath(check.args.vmwin)
veldmark = os.path.abspath(check.args.veldmark)
CAMERAS = scene.CAMERAS
TITLE = "Export Registration"
HINT = "Only the cameras are written."
FORMAT = "Check cameras"
CALIBRATION_XML = (
    '<?xml version="1.0"?>\n<Calibration>\n'
    '<format desc="%s" writer="cvs" mask="*.txt">'
    '<parameter name="Label" type="string" variable="vmLabel" default="south"/>'
    '<parameter name="Digits" type="int" variable="vmDigits" default="3" min="1.9" max="7.5"/>'
    '<body>$ExportCameras($(vmLabel) $(vmDigits) $(imageName)$(imageExt) $(x:.6f) $(y:.6f) $(z:.6f)\n)</body>'
    '</format>\n'
    '<format desc="Hinted" writer="cvs" mask="*.csv"><hint text="%s"/>'
    '<body>$ExportCameras($(imageName)\n)</body></format>\n'
    '</Calibration>\n' % (FORMAT, HINT))
CALIBRATION_SETTINGS = (
    '<Configuration>\n'
    '  <entry key="calexFileFormat" value="%s"/>\n'
    '  <entry key="vmLabel" value="north"/>\n'
    '  <entry key="vmDigits" value="7"/>\n'
    '  <entry key="MvsExportMoveX" value="10"/>\n'
    '</Configuration>\n' % FORMAT)


def q(text):
    return '"%s"' % text


def window(what, settings, script, **env):
    """One vmwin run; its stdout, or None when it failed."""
    try:
        done = check.run([vmwin, "--settings-dir", settings, "--gl-samples", "0", "-c", script], timeout=200, **env)
    except subprocess.TimeoutExpired:
        check.expect(False, "%s: vmwin did not end within 200 s" % what)
        return None
    check.expect(done.returncode == 0, "%s: vmwin runs (got %d: %s)" % (what, done.returncode,
                                                                       (done.stdout + done.stderr).strip()[-600:]))
    return done.stdout if done.returncode == 0 else None


def program_folder():
    """A program folder of the build's files with its own calibration.xml,
    and the batch's settings file beside it."""
    with open(check.path("cfg.xml"), "w") as f:
        f.write(CALIBRATION_SETTINGS)
    return scene.program_folder(check, {"calibration.xml": CALIBRATION_XML}, name="program")


def dialogs_in(node):
    """Every panel dialog record anywhere in a dump."""
    if isinstance(node, dict):
        if isinstance(node.get("dialog"), dict):
            yield node["dialog"]
        for value in node.values():
            yield from dialogs_in(value)
    elif isinstance(node, list):
        for value in node:
            yield from dialogs_in(value)


def dialog_rows(dump, caption):
    """{key: shown} and the labels of the dialog's panel in a dump."""
    for dialog in dialogs_in(dump):
        if dialog.get("caption") == caption:
            rows = [row for panel in dialog.get("panels") or [] for row in panel.get("rows") or []]
            return ({row.get("key"): row.get("shown") for row in rows if row.get("key")},
                    [row.get("label") for row in rows])
    return None, []


def main():
    env = dict(VELDMARK_PROGRAM_DIR=program_folder())
    settings = check.path("S")
    out = check.path("OUT")
    ref = check.path("REF")
    os.makedirs(out)
    os.makedirs(ref)
    if not scene.make_project(check):
        return
    opened = "open %s; wait-idle; " % q(check.path("p.vmproj"))

    # 1. The dialog, its rows and refusals, and the file against the batch's.
    printed = window("registration", settings, opened + "files %s cams.txt --type 0; press ID_EXPORT_CALIBRATION; "
                     "edit-row vmLabel north; edit-row vmDigits 12; edit-row vmDigits abc; edit-row MvsExportMoveX 10; "
                     "dump %s; button \"OK\"; wait-idle" % (q(out), q(check.path("a.json"))), **env)
    if printed is not None:
        check.expect('edit-row vmDigits: "7"' in printed, "Digits takes 12 as 7 (got %r)" % printed[-600:])
        check.expect('edit-row vmDigits: refused "Enter a number."' in printed,
                     "Digits refuses abc with \"Enter a number.\" (got %r)" % printed[-600:])
    rows, labels = dialog_rows(check.load_json("a.json") or {}, TITLE)
    check.expect(rows is not None, "a.json holds the dialog %r" % TITLE)
    if rows is not None:
        for key in ("calexFileFormat", "calexFileName", "vmLabel", "vmDigits", "MvsExportMoveX"):
            check.expect(key in rows, "the dialog shows the row %s (got %r)" % (key, sorted(rows)))
        for label in ("File format", "File name", "Label", "Digits", "Export transformation settings"):
            check.expect(label in labels, "the dialog shows %r (got %r)" % (label, labels))
        images = [key for key in rows if key.startswith("calexUndist") or key == "calexExportUndistoted"]
        check.expect(not images, "the dialog has no undistorted-image rows (got %r)" % images)
        check.expect(rows.get("calexFileFormat") == FORMAT, "the format row shows %r (got %r)" %
                     (FORMAT, rows.get("calexFileFormat")))
    batch = check.run([veldmark, "-load", check.path("p.vmproj"), "-exportRegistration", check.path("cfg.xml"),
                       os.path.join(ref, "cams.txt"), "-quit"], timeout=200,
                      **scene.settings_env(check.path("S-batch"), **env))
    check.expect(batch.returncode == 0, "the batch exports (got %d: %s)" % (batch.returncode, batch.stderr[-300:]))
    mine, theirs = os.path.join(out, "cams.txt"), os.path.join(ref, "cams.txt")
    if os.path.isfile(mine) and os.path.isfile(theirs):
        with open(mine, "rb") as a, open(theirs, "rb") as b:
            left, right = a.read(), b.read()
        check.expect(left == right, "OUT/cams.txt is the batch's (window %r, batch %r)" % (left[:300], right[:300]))
        check.expect(left.count(b"\n") == CAMERAS and left.startswith(b"north 7 "),
                     "cams.txt has %d lines starting \"north 7\" (got %r)" % (CAMERAS, left[:200]))
    else:
        check.expect(False, "both exports wrote cams.txt (window %s, batch %s)" %
                     (os.path.isfile(mine), os.path.isfile(theirs)))

    # 2. The values kept, Cancel, and the hint answered No.
    window("persistence", settings, opened + "files %s c2.txt --type 0; press ID_EXPORT_CALIBRATION; dump %s; "
           "button \"Cancel\"; answer 7; files %s h.csv --type 1; press ID_EXPORT_CALIBRATION; wait-idle; "
           "messages %s" % (q(out), q(check.path("b.json")), q(out), q(check.path("m.json"))), **env)
    rows, _ = dialog_rows(check.load_json("b.json") or {}, TITLE)
    check.expect(rows is not None, "b.json holds the dialog %r" % TITLE)
    if rows is not None:
        kept = (rows.get("vmLabel"), rows.get("vmDigits"), rows.get("MvsExportMoveX"))
        check.expect(kept[0] == "north" and kept[1] == "7" and kept[2] in ("10", "10.0", "10.000000"),
                     "the next dialog shows north, 7, 10 (got %r)" % (kept,))
    for name in ("c2.txt", "h.csv"):
        check.expect(not os.path.exists(os.path.join(out, name)), "no OUT/%s is written" % name)
    messages = check.load_json("m.json")
    box = wf.find_message(messages, HINT)
    check.expect(box is not None and box.get("answer") == 7 and box.get("caption") == TITLE,
                 "m.json holds the hint %r (%r) answered 7 (got %r)" % (HINT, TITLE, box or messages))


main()
check.finish()
