"""The input commands through vmwin: in a new project Ground Control and the
adds are enabled while Flight Log waits for inputs; a cancelled Add Images
adds nothing; Add Folder with "Include Subfolders" cleared adds the
photographs, and the next Add Folder opens with the box cleared in the
folder chosen before; an image selection that is not an image list is
refused with its message."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin


def load(name):
    with open(check.path(name)) as f:
        return json.load(f)


def states(ribbon):
    """Each command's enabled state, by id."""
    found = {}

    def walk(items):
        for e in items:
            if e.get("id"):
                found[e["id"]] = e["enabled"]
            walk(e["items"])
    walk(ribbon["applicationMenu"])
    walk(ribbon["tabRow"])
    for category in ribbon["categories"]:
        for panel in category["panels"]:
            walk(panel["elements"])
    return found


FLIGHT_LOG, GROUND_CONTROL, ADD_IMAGES, ADD_FOLDER = 32903, 32904, 32901, 32902

result = check.run([vmwin, "--settings-dir", "S", "-c",
                    "dump-ribbon r0.json; files cancel; press ID_ADD_IMAGES; wait-idle; dump-ribbon r1.json; "
                    "dump d.json"])
check.expect(result.returncode == 0, "the new project runs (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    for name in ("r0.json", "r1.json"):
        r = states(load(name))
        check.expect(r.get(GROUND_CONTROL) is True, "%s: Ground Control is enabled" % name)
        check.expect(r.get(FLIGHT_LOG) is False, "%s: Flight Log is disabled" % name)
        check.expect(r.get(ADD_IMAGES) is True and r.get(ADD_FOLDER) is True, "%s: the adds are enabled" % name)
    dialogs = load("d.json")["dialogs"]
    check.expect(len(dialogs) == 1 and dialogs[0]["title"] == "Add One or More Images" and
                 dialogs[0]["answer"] is None, "the cancelled Add Images dialog is recorded (got %r)" % dialogs)
    if dialogs:
        check.expect(";;All Pictures (*.lsp;*.imagelist;" in dialogs[0]["filter"],
                     "Add Images offers All Pictures (got %r)" % dialogs[0]["filter"])

images = os.path.join(check.args.data or "", "fountain-P11", "images")
if check.args.data and os.path.isdir(images):
    with open(check.path("sel.txt"), "w") as f:
        f.write("0000.jpg\n")
    result = check.run([vmwin, "--settings-dir", "S2", "-c",
                        "files %s --check 0; press ID_ADD_FOLDER; wait-idle; dump-ribbon r2.json; "
                        "files %s sel.txt; press ID_LOAD_IMAGE_SELECTION; wait-idle; messages m.json" %
                        (images, check.work)], timeout=300)
    check.expect(result.returncode == 0, "the folder is added (got %d: %s)" % (result.returncode, result.stderr))
    if result.returncode == 0:
        check.expect(states(load("r2.json")).get(FLIGHT_LOG) is True, "r2: Flight Log is enabled with inputs")
        messages = load("m.json")
        check.expect([(m["caption"], m["text"]) for m in messages] ==
                     [("Load image selection failed", "Unsupported format.")],
                     "sel.txt is refused with its message (got %r)" % messages)
    # The cleared box was kept: the next Add Folder offers it cleared and
    # starts in the folder chosen before.
    result = check.run([vmwin, "--settings-dir", "S2", "-c", "files cancel; press ID_ADD_FOLDER; dump d2.json"])
    check.expect(result.returncode == 0, "the second Add Folder runs (got %d: %s)" %
                 (result.returncode, result.stderr))
    if result.returncode == 0:
        dialogs = load("d2.json")["dialogs"]
        check.expect(len(dialogs) == 1 and dialogs[0]["kind"] == "folder" and dialogs[0]["check"] is False and
                     dialogs[0]["folder"].rstrip("/") == images.rstrip("/"),
                     "the second Add Folder opens cleared in the folder chosen before (got %r)" % dialogs)
else:
    print("no fountain-P11 photographs: the folder part skipped")

check.finish()
