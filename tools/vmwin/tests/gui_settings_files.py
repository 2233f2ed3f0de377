"""The Save and Load buttons of a settings panel in the window, on a project
of two fountain-P11 photographs added by the batch (not aligned):
  - "Save" asks "Export Settings" with one type "Configuration Files"
    (*.xml) and writes al.xml, a Configuration file of Alignment Settings;
  - a second "Save" starts in the folder of the first and, cancelled,
    leaves al.xml as it was;
  - "Load" asks "Import Settings" with the same type and starts in the
    folder chosen there;
  - no message box appears, and the settings folder remembers both folders
    (with their separator) under "exportSettingsPath" and
    "importSettingsPath";
  - in the next run a cancelled "Save" starts in the remembered folder and
    writes nothing."""

import os
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import registry_files as reg  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
veldmark = os.path.abspath(check.args.veldmark)

PANEL = "Alignment Settings"
PANEL_GUID = "E377B69D-FB4B-4833-9CBE-FF747B7AF6D9"
EXPORT_TITLE, IMPORT_TITLE = "Export Settings", "Import Settings"
FILTER = "Configuration Files (*.xml)"
EXPORT_VALUE, IMPORT_VALUE = "exportSettingsPath", "importSettingsPath"


def q(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def make_project(images):
    """e.vmproj: two photographs added by the batch, nothing aligned."""
    names = sorted(n for n in os.listdir(images) if n.lower().endswith((".jpg", ".jpeg", ".png")))[:2]
    check.expect(len(names) == 2, "two fountain-P11 photographs (got %r)" % names)
    if len(names) != 2:
        return False
    folders = {k: check.path("batch", k) for k in ("config", "home", "temp")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    arguments = [veldmark]
    for name in names:
        arguments += ["-add", os.path.join(images, name)]
    result = check.run(arguments + ["-save", "e.vmproj", "-quit"], timeout=300, XDG_CONFIG_HOME=folders["config"],
                       HOME=folders["home"], VELDMARK_TEMP_DIR=folders["temp"])
    check.expect(result.returncode == 0, "the batch adds two photographs (got %d: %s)" %
                 (result.returncode, result.stderr[-400:]))
    return result.returncode == 0 and os.path.isfile(check.path("e.vmproj"))


def folder_of(dialog):
    started = dialog.get("folder")
    return started.rstrip("/") if isinstance(started, str) else None


def expect_dialog(dialog, kind, title, answer, started, what):
    got = (dialog.get("kind"), dialog.get("title"), dialog.get("filter"), dialog.get("answer"))
    check.expect(got == (kind, title, FILTER, answer), "%s: %r (got %r)" % (what, (kind, title, FILTER, answer), got))
    if started is not None:
        check.expect(folder_of(dialog) == started, "%s starts in %r (got %r)" % (what, started, dialog.get("folder")))


def expect_configuration(path):
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        check.expect(False, "al.xml is XML (%s)" % error)
        return
    check.expect(root.tag == "Configuration", "al.xml's root is Configuration (got %r)" % root.tag)
    check.expect((root.get("id") or "").strip("{}").upper() == PANEL_GUID,
                 "al.xml carries the Alignment Settings identity (got %r)" % root.get("id"))
    check.expect(len(root.findall("entry")) > 0, "al.xml holds entries")


def remembered(settings, name):
    try:
        return reg.read_string(settings, reg.SECTION, name)
    except (OSError, ValueError) as error:
        check.expect(False, "%s is a text value of %s (%s)" % (name, settings, error))
        return None


def snapshot(path):
    try:
        with open(path, "rb") as f:
            return f.read(), os.stat(path).st_mtime_ns
    except OSError:
        return None


def main():
    if not make_project(check.fountain_images()):
        return
    settings, out = check.path("S"), check.path("OUT")
    os.makedirs(out)
    al = os.path.join(out, "al.xml")
    script = "; ".join([
        "open %s" % q(check.path("e.vmproj")), "open-panel %s" % q(PANEL),
        "files %s al.xml" % q(out), "panel-button %s save" % q(PANEL), "wait-idle",
        "files cancel", "panel-button %s save" % q(PANEL),
        "files %s al.xml" % q(out), "panel-button %s load" % q(PANEL), "wait-idle",
        "dump %s" % q(check.path("sf.json"))])
    if not check.vmwin_script_ok(settings, script, "the save, the cancel and the load"):
        return
    dump = check.load_json("sf.json") or {}
    dialogs = dump.get("dialogs", [])
    check.expect(len(dialogs) == 3, "three file dialogs (got %r)" % dialogs)
    if len(dialogs) == 3:
        expect_dialog(dialogs[0], "save", EXPORT_TITLE, al, None, "the first save")
        expect_dialog(dialogs[1], "save", EXPORT_TITLE, None, out, "the cancelled save")
        expect_dialog(dialogs[2], "open", IMPORT_TITLE, al, None, "the load")
    check.expect(dump.get("messages") == [], "no message box (got %r)" % dump.get("messages"))
    check.expect(sorted(os.listdir(out)) == ["al.xml"], "OUT holds al.xml alone (got %r)" % sorted(os.listdir(out)))
    if os.path.isfile(al):
        expect_configuration(al)
    for name in (EXPORT_VALUE, IMPORT_VALUE):
        got = remembered(settings, name)
        check.expect(got == out + "/", "S: %s = %r (got %r)" % (name, out + "/", got))

    # The next run starts where the last save went; cancelled, it writes
    # nothing.
    before = snapshot(al)
    script = "; ".join([
        "open-panel %s" % q(PANEL), "files cancel", "panel-button %s save" % q(PANEL), "wait-idle",
        "dump %s" % q(check.path("sf2.json"))])
    if not check.vmwin_script_ok(settings, script, "the cancelled save of the next run"):
        return
    dialogs = (check.load_json("sf2.json") or {}).get("dialogs", [])
    check.expect(len(dialogs) == 1, "one file dialog in the next run (got %r)" % dialogs)
    if dialogs:
        expect_dialog(dialogs[0], "save", EXPORT_TITLE, None, out, "the next run's cancelled save")
    check.expect(before is not None and snapshot(al) == before, "the cancelled save leaves al.xml as it was")


main()
check.finish()
