"""The ribbon and the application commands through vmwin, against tables
written here from the command lists: every listed command once with its
label and key (Align in both of its panels), what a new project allows and
what a project aligned by the batch allows, Align's and Draft's texts; the
layout reset re-applying layout 3 and leaving only layout 3's values; and
wrong inputs on a new project (a cancelled Open, Ctrl+S and Abort without
work) changing nothing, while pressing the disabled Save fails."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin

# id: (label, key) from the command tables; key None for none.
COMMANDS = {
    57600: ("New", "Ctrl+N"),
    57601: ("Open...", "Ctrl+O"),
    57603: ("Save", "Ctrl+S"),
    57604: ("Save As...", "Ctrl+Shift+S"),
    57643: ("Undo Edit", "Ctrl+Z"),
    57644: ("Redo Edit", "Ctrl+Y"),
    57670: ("Help", "F1"),
    32980: ("Abort", "Shift+F5"),
    32908: ("Align Images", "F6"),
    33013: ("Draft", "Ctrl+F6"),
    33125: ("Start", "F5"),
    32979: ("Pause", None),
    32981: ("Show Progress", None),
    33014: ("Reset", None),
    32922: ("Layout", None),
    32890: ("Single View", None),
    32897: ("1+2+2+2 Layout", None),
}
# Places listed twice in the ribbon.
TWICE = {32908: 2}
LAYOUT_NAMES = ["Layout_1", "Layout_1_1", "Layout_1_2", "Layout_1_1_1", "Layout_1_2_1", "Layout_1_2_2",
                "Layout_1_1_1c", "Layout_1_2_2_2"]


def load(name):
    with open(check.path(name)) as f:
        return json.load(f)


def elements(ribbon):
    """Every element of the dump, items included, with where it sits."""
    def walk(items, where):
        for e in items:
            yield e, where
            yield from walk(e["items"], where)
    yield from walk(ribbon["applicationMenu"], "application menu")
    yield from walk(ribbon["tabRow"], "tab row")
    for category in ribbon["categories"]:
        for panel in category["panels"]:
            yield from walk(panel["elements"], "%s / %s" % (category["label"], panel["label"]))


def by_id(ribbon):
    found = {}
    for e, where in elements(ribbon):
        if e["id"]:
            found.setdefault(e["id"], []).append((e, where))
    return found


def plain(label):
    return label.replace("&&", "\0").replace("&", "").replace("\0", "&")


def check_tables(ribbon, what):
    found = by_id(ribbon)
    for command, (label, key) in COMMANDS.items():
        places = found.get(command, [])
        check.expect(len(places) == TWICE.get(command, 1),
                     "%s: %d is placed %d time(s) (got %r)" % (what, command, TWICE.get(command, 1),
                                                              [w for _, w in places]))
        for e, where in places:
            check.expect(plain(e["label"]) == label,
                         "%s: %d in %s is labelled %r (got %r)" % (what, command, where, label, e["label"]))
            check.expect(e["shortcut"] == key, "%s: %d's key is %r (got %r)" % (what, command, key, e["shortcut"]))
    for number in range(32890, 32898):
        check.expect(len(found.get(number, [])) == 1, "%s: layout button %d placed once" % (what, number))
    places = [w for _, w in found.get(32908, [])]
    check.expect(sorted(places) == ["ALIGNMENT / Registration", "WORKFLOW / 2. Process"],
                 "%s: Align sits in WORKFLOW / 2. Process and ALIGNMENT / Registration (got %r)" % (what, places))
    return found


def state(found, command):
    e = found[command][0][0]
    return e["enabled"], e["checked"]


# --- 1. What a new project and an aligned one allow ---------------------------

result = check.run([vmwin, "--settings-dir", "S", "-c", "dump-ribbon r0.json"])
check.expect(result.returncode == 0, "the new project's ribbon dumps (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    r0 = check_tables(load("r0.json"), "r0")
    for command in (57603, 57604, 32908, 33013, 33125, 57643, 57644):
        check.expect(not state(r0, command)[0], "r0: %d is disabled" % command)
    for command in (57600, 57601, 57670):
        check.expect(state(r0, command)[0], "r0: %d is enabled" % command)
    check.expect(state(r0, 32890) == (True, True), "r0: Single View is checked")
    for command in range(32891, 32898):
        check.expect(not state(r0, command)[1], "r0: layout %d is not checked" % command)
    align = r0[32908][0][0]
    check.expect(align["description"] == "Register all inputs or enhance the existing registration" and
                 align["tooltip"] == "Align", "r0: Align's texts (got %r, %r)" % (align["description"], align["tooltip"]))
    draft = r0[33013][0][0]
    check.expect(draft["description"] == "Quickly estimate poses for all inputs for on-site analysis" and
                 draft["tooltip"] == "Draft Alignment",
                 "r0: Draft's texts (got %r, %r)" % (draft["description"], draft["tooltip"]))
    for e, where in elements(load("r0.json")):
        check.expect(e["id"] == 0 or isinstance(e["pending"], bool), "r0: %s says whether it is pending" % where)

images = os.path.join(check.args.data or "", "fountain-P11", "images")
if check.args.data and os.path.isdir(images):
    folders = {name: check.path("batch", name) for name in ("config", "home", "temp")}
    for folder in folders.values():
        os.makedirs(folder)
    result = check.run([check.args.veldmark, "-addFolder", images, "-align", "-save", "f.vmproj", "-quit"],
                       timeout=600, XDG_CONFIG_HOME=folders["config"], HOME=folders["home"],
                       VELDMARK_TEMP_DIR=folders["temp"])
    check.expect(result.returncode == 0, "the batch aligns and saves (got %d)" % result.returncode)
    result = check.run([vmwin, "--settings-dir", "S1", "-c", "dump-ribbon r0.json; open f.vmproj; dump-ribbon r1.json"],
                       timeout=300)
    check.expect(result.returncode == 0, "the aligned project's ribbon dumps (got %d: %s)" %
                 (result.returncode, result.stderr))
    if result.returncode == 0:
        r1 = check_tables(load("r1.json"), "r1")
        for command in (57604, 32908, 33013):
            check.expect(state(r1, command)[0], "r1: %d is enabled" % command)
        check.expect(not state(r1, 57603)[0], "r1: Save stays disabled")
else:
    print("no fountain-P11 photographs: the aligned project's part skipped")

# --- 2. The layout reset ------------------------------------------------------

result = check.run([vmwin, "--settings-dir", "S2", "-c", "layout 3; press ID_LAYOUT_RESET; dump d.json"])
check.expect(result.returncode == 0, "the reset runs (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    dump = load("d.json")
    frame = [w for w in dump["windows"] if w["objectName"] == "MainFrame"]
    check.expect(len(frame) == 1 and frame[0].get("layout") == 3,
                 "the frame shows layout 3 after the reset (got %r)" % (frame[0].get("layout") if frame else None))
    folder = check.path("S2", "Orvanta", "Veldmark", "Settings")
    stored = sorted(name for name in os.listdir(folder) if name.startswith("Layout_")) if os.path.isdir(folder) else []
    # Stored names escape "." as "%2E".
    names = sorted({name[:-len(".value")].split("%2E")[0] for name in stored})
    check.expect(names == ["Layout_1_1_1"], "only layout 3's values are stored (got %r)" % stored)

# --- 3. Wrong inputs on a new project -----------------------------------------

script = "files cancel; press ID_FILE_OPEN; key main ctrl+S; press ID_PROCESS_ABORT; dump e.json"
result = check.run([vmwin, "--settings-dir", "S3", "-c", script])
check.expect(result.returncode == 0, "the wrong inputs run (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    dump = load("e.json")
    frame = [w for w in dump["windows"] if w["objectName"] == "MainFrame"]
    check.expect(len(frame) == 1 and frame[0]["text"] == "New project - Veldmark",
                 "the title stays \"New project - Veldmark\" (got %r)" % (frame[0]["text"] if frame else None))
    dialogs = dump["dialogs"]
    check.expect(len(dialogs) == 1, "one dialog recorded (got %d)" % len(dialogs))
    if dialogs:
        check.expect(dialogs[0]["title"] == "Open Project", "the dialog is Open Project (got %r)" % dialogs[0]["title"])
        check.expect("*.vmproj" in dialogs[0]["filter"], "its filter holds *.vmproj (got %r)" % dialogs[0]["filter"])
        check.expect(dialogs[0]["answer"] is None, "it was cancelled (got %r)" % dialogs[0]["answer"])
    check.expect(dump["messages"] == [], "no message box (got %r)" % dump["messages"])

result = check.run([vmwin, "--settings-dir", "S4", "-c", "press ID_FILE_SAVE; dump f.json"])
check.expect(result.returncode == 1 and "press ID_FILE_SAVE" in result.stderr and "disabled" in result.stderr,
             "pressing the disabled Save fails naming the step (got %d: %r)" % (result.returncode, result.stderr))
check.expect(not os.path.exists(check.path("f.json")), "no step runs after the failing one")

check.finish()
