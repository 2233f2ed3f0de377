"""The main window through vmwin: the About box opened by its command, the
dump of both windows, the console pane's grey on black in the screenshot, the
settings folder holding the lock and the log and nothing reaching HOME; the
steps after a modal dialog running inside its loop; a fresh settings folder
gone after the run."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin

# The About box over the main window.
result = check.run([vmwin, "--settings-dir", "S", "-c", "layout 6; press ID_APP_ABOUT; dump d.json; shot main m.png"])
check.expect(result.returncode == 0, "About run exits 0 (got %d: %s)" % (result.returncode, result.stderr))
check.expect(result.stdout == "", "About run prints nothing (got %r)" % result.stdout)
if result.returncode == 0:
    with open(check.path("d.json")) as f:
        dump = json.load(f)
    windows = dump["windows"]
    check.expect(windows[0]["objectName"] == "MainFrame", "window 0 is the main frame")
    check.expect(windows[0]["text"] == "New project - Veldmark", "main title (got %r)" % windows[0]["text"])
    about = [w for w in windows if w["objectName"] == "AboutBox"]
    check.expect(len(about) == 1 and about[0]["text"] == "About Veldmark", "one About box window, titled")
    if about:
        version = vmwin_check.find(about, "AboutVersion")
        close = vmwin_check.find(about, "AboutClose")
        check.expect(version is not None and version["text"] == "Version 1.0.3.4658 VM.",
                     "the version line (got %r)" % (version and version["text"]))
        check.expect(close is not None and close["text"] == "Close" and close["enabled"],
                     "an enabled Close button")
    check.expect(dump["focus"] == "AboutClose", "the box's default button has the focus (got %r)" % dump["focus"])
    check.expect(dump["clock"] == 0 and dump["messages"] == [] and dump["dialogs"] == [],
                 "no time passed, no box, no dialog")
    image = vmwin_check.load_rgb(check.path("m.png"))
    check.expect(image.shape[:2] == (800, 1280), "the shot has the client's size (got %r)" % (image.shape,))
    # The console pane: grey text on a black ground, nothing lighter than
    # its text.
    consoles = [node for node in vmwin_check.walk(windows[0])
                if node["objectName"] == "ConsoleView" and node["visible"]]
    check.expect(len(consoles) == 1, "one console shown (got %d)" % len(consoles))
    console = consoles[0] if consoles else None
    if console is not None:
        x, y, w, h = console["geometry"]
        area = image[y:y + h, x:x + w].astype(int)
        spread = int((area.max(axis=2) - area.min(axis=2)).max())
        check.expect(spread <= 2 and int(area.max()) <= 130,
                     "the console is grey no lighter than 130 (spread %d, lightest %d)" % (spread, area.max()))
        check.expect(vmwin_check.near(image[y + h // 2, x + w // 2], (0, 0, 0)), "the console's ground is black")
settings = check.path("S")
check.expect(os.path.isfile(os.path.join(settings, "Orvanta", "Veldmark.lock")), "the lock in the settings folder")
log = os.path.join(settings, "temp", "Veldmark.log")
check.expect(os.path.isfile(log) and os.path.getsize(log) > 0, "a non-empty log in the settings folder")
check.expect(not os.path.exists(os.path.join(check.home, ".config", "Orvanta")), "nothing in HOME's .config")

# A modal dialog's loop carries the steps on: the box closes by its button,
# then quitting ends the run before the last step.
result = check.run([vmwin, "--settings-dir", "S2", "--size", "800x600", "-c",
                    "press ID_APP_ABOUT; click @AboutClose; dump closed.json; shot main small.png; quit; "
                    "dump never.json"])
check.expect(result.returncode == 0, "close-and-quit run exits 0 (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    with open(check.path("closed.json")) as f:
        windows = json.load(f)["windows"]
    # The dark overlay behind the box fades out on the window timers, which
    # only `tick` moves: it may still be there, going to 0.
    left = [w["objectName"] for w in windows
            if w["visible"] and not (w["objectName"] == "darkOverlay" and w.get("target") == 0)]
    check.expect(left == ["MainFrame"], "only the main frame is left (got %r)" % [w["objectName"] for w in windows])
    check.expect(vmwin_check.load_rgb(check.path("small.png")).shape[:2] == (600, 800), "--size sets the client")
    check.expect(not os.path.exists(check.path("never.json")), "no step runs after quit")

# Without --settings-dir the run's folder is fresh and gone afterwards.
temp = check.path("tmp")
os.mkdir(temp)
result = check.run([vmwin, "-c", "dump fresh.json"], TMPDIR=temp)
check.expect(result.returncode == 0, "fresh run exits 0 (got %d: %s)" % (result.returncode, result.stderr))
check.expect(os.listdir(temp) == [], "the fresh settings folder is removed (left %r)" % os.listdir(temp))
check.expect(not os.path.exists(os.path.join(check.home, ".config", "Orvanta")), "still nothing in HOME's .config")

check.finish()
