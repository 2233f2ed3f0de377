"""Opening projects in the main window through vmwin: a project aligned by
the batch from real photographs opens with its name in the title and the
run's log in the console pane, kept at its last line, grey on black; a file of
random bytes and a project cut in half each end in the processing window's
failure page, with no box, and leave the new project open, after which the
good project still opens whole."""

import json
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin
images = os.path.join(check.args.data or "", "fountain-P11", "images")
if not check.args.data or not os.path.isdir(images):
    print("no fountain-P11 photographs: skipped")
    sys.exit(vmwin_check.SKIP)

LINE = 13
MAX_LINE_CHARS = 511


def batch_project():
    """f.vmproj aligned by the batch, with folders of its own."""
    folders = {name: check.path("batch", name) for name in ("config", "home", "temp")}
    for folder in folders.values():
        os.makedirs(folder)
    result = check.run([check.args.veldmark, "-addFolder", images, "-align", "-save", "f.vmproj", "-quit"],
                       timeout=600, XDG_CONFIG_HOME=folders["config"], HOME=folders["home"],
                       VELDMARK_TEMP_DIR=folders["temp"])
    check.expect(result.returncode == 0, "the batch aligns and saves (got %d: %s)" % (result.returncode,
                                                                                       result.stderr[-400:]))
    return result.returncode == 0 and os.path.isfile(check.path("f.vmproj"))


def load(name):
    with open(check.path(name)) as f:
        return json.load(f)


def log_lines(settings):
    with open(os.path.join(settings, "temp", "Veldmark.log"), encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\r\n")[:MAX_LINE_CHARS] for line in f]


def check_console(dump, settings, what):
    """The console shows the end of the log, kept at its last line."""
    consoles = [node for node in vmwin_check.walk(dump["windows"][0])
                if node["objectName"] == "ConsoleView" and node["visible"]]
    check.expect(len(consoles) == 1, "%s: one console shown (got %d)" % (what, len(consoles)))
    console = consoles[0] if consoles else None
    if console is None:
        return None
    lines = console["lines"]
    log = log_lines(settings)
    check.expect(len(lines) > 0, "%s: the console shows lines" % what)
    check.expect(len(lines) <= len(log) and log[len(log) - len(lines):] == lines,
                 "%s: the console's lines end the log (console %r, log end %r)" %
                 (what, lines[-3:], log[-3:]))
    check.expect(console["atBottom"] is True, "%s: the console follows the last line" % what)
    check.expect(console["job"] is None, "%s: no job line" % what)
    height = console["geometry"][3]
    n = len(lines)
    if console["hRange"] > 0:
        wanted = max(0, LINE * n + 33 - height)
    else:
        wanted = max(0, LINE * n - height + 23)
        first = int((min(console["vRange"], console["vPos"]) - 5) / LINE)
        check.expect(console["first"] == first, "%s: first drawn line %d (got %d)" % (what, first, console["first"]))
    check.expect(console["vRange"] == wanted, "%s: vertical range %d (got %d)" % (what, wanted, console["vRange"]))
    return console


if batch_project():
    # The good project: its name in the title, the log in the console.
    settings = check.path("S")
    result = check.run([vmwin, "--settings-dir", "S", "-c", "layout 6; open f.vmproj; dump d.json; shot main c.png"],
                       timeout=60)
    check.expect(result.returncode == 0, "open run exits 0 (got %d: %s)" % (result.returncode, result.stderr))
    if result.returncode == 0:
        dump = load("d.json")
        check.expect(dump["windows"][0]["text"] == "f - Veldmark", "title (got %r)" % dump["windows"][0]["text"])
        frame = dump["windows"][0]
        check.expect(frame.get("productLabel") == "VM" and frame.get("layout") == 6,
                     "the frame's label and layout (got %r, %r)" % (frame.get("productLabel"), frame.get("layout")))
        check.expect(frame.get("contextSlots") == [[None, 0]] * 4,
                     "four empty context slots (got %r)" % frame.get("contextSlots"))
        console = check_console(dump, settings, "opened")
        if console is not None:
            image = vmwin_check.load_rgb(check.path("c.png"))
            x, y, w, h = console["geometry"]
            area = image[y:y + h, x:x + w].astype(int)
            spread = int((area.max(axis=2) - area.min(axis=2)).max())
            check.expect(spread <= 2 and int(area.max()) <= 130,
                         "the console is grey no lighter than 130 (spread %d, lightest %d)" % (spread, area.max()))

    # Wrong files: each ends in the processing window's failure page and
    # leaves the new project.
    with open(check.path("bad.vmproj"), "wb") as f:
        f.write(bytes(random.Random(170).getrandbits(8) for _ in range(4096)))
    with open(check.path("f.vmproj"), "rb") as f:
        whole = f.read()
    with open(check.path("half.vmproj"), "wb") as f:
        f.write(whole[:len(whole) // 2])
    result = check.run([vmwin, "--settings-dir", "S2", "-c",
                        "layout 6; open bad.vmproj; dump b.json; open half.vmproj; dump h.json; "
                        "open f.vmproj; dump g.json"], timeout=60)
    check.expect(result.returncode == 0, "wrong-files run exits 0 (got %d: %s)" % (result.returncode, result.stderr))
    if result.returncode == 0:
        for name, what in (("b.json", "random bytes"), ("h.json", "half a project")):
            dump = load(name)
            check.expect(dump["windows"][0]["text"] == "New project - Veldmark",
                         "%s: the new project stays (got %r)" % (what, dump["windows"][0]["text"]))
            check.expect(dump["messages"] == [], "%s: no box (got %r)" % (what, dump["messages"]))
            window = vmwin_check.find(dump["windows"], "processingWindow")
            check.expect(window is not None and window["visible"], "%s: the processing window is up" % what)
            if window is not None:
                check.expect(window["state"] in (9, 11) and window["title"] != "" and window["line"] != "",
                             "%s: the window shows the failure with a title and a message (got %r)" % (what, window))
            check.expect(not dump["windows"][0]["enabled"], "%s: the failure page blocks the frame" % what)
        dump = load("g.json")
        check.expect(dump["windows"][0]["text"] == "f - Veldmark",
                     "the good project opens after the wrong ones (got %r)" % dump["windows"][0]["text"])
        check.expect(dump["messages"] == [], "no box for the good project")
        check_console(dump, check.path("S2"), "after wrong files")

check.finish()
