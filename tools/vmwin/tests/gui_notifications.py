"""Notifications, hint boxes, tooltips and the dark overlay of the main
window against a numpy model of their fades and places (notice_model.py)
and readers of the registry's files written without any code of the
program. A notification shows a toast under the ribbon's notification
button that fades in, stays and fades out after five seconds; the panel
hangs under the button at the main window's right edge, a swipe beyond
half its width removes a row, exactly half springs back and a swipe to the
right moves nothing, and no toast shows while it is open; the dark overlay
dims the main window behind the About box and goes with it; a hint box
pages with Next, remembers "Don't show again" and is not shown again; a
tooltip shows after a second and closes once the cursor leaves its hot
area."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import notice_model as model  # noqa: E402
import registry_files as reg  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin

NOT_AVAILABLE = 5
BUTTON = "NotificationButton"
PANEL = "Notifications"
OVERLAY = "darkOverlay"
TOAST = "Hint%d" % model.TOAST_KIND
TOOLTIP = "Hint%d" % model.TOOLTIP_KIND
WARNING_IMAGE = 76
TIME_TOLERANCE = 1e-6
# Near-edge offsets on both axes.
HINT_ANCHOR = model.NEAR | (model.NEAR << 4)


# --- Runs and dumps ---------------------------------------------------------------


class Run:
    """One run of `vmwin --settings-dir S -c SCRIPT`: its exit and the JSON
    files it wrote."""

    def __init__(self, name, settings, script):
        self.name = name
        self.result = check.run([vmwin, "--settings-dir", settings, "-c", script], timeout=240)
        code = self.result.returncode
        self.ok = code == 0
        why = " (a step is not built yet)" if code == NOT_AVAILABLE else ""
        check.expect(self.ok, "%s: the run exits 0 (got %d%s: %s)" % (name, code, why,
                                                                       self.result.stderr.strip()[-500:]))

    def load(self, file):
        if not self.ok:
            return None
        try:
            with open(check.path(file)) as f:
                return json.load(f)
        except (OSError, ValueError) as error:
            check.expect(False, "%s: %s is readable JSON (%s)" % (self.name, file, error))
            return None


def settings_folder(name):
    path = check.path(name)
    os.makedirs(path, exist_ok=True)
    return path


def main_window(dump):
    return dump["windows"][0]


def windows_named(dump, name):
    """[(window, node)] of the visible nodes of that object name in the
    dump's windows other than the main window."""
    found = []
    for window in dump["windows"][1:]:
        for node in vmwin_check.walk(window):
            if node.get("objectName") == name and node.get("visible"):
                found.append((window, node))
    return found


def one_window(dump, name, file):
    found = windows_named(dump, name)
    check.expect(len(found) == 1, "%s: one %r is shown (got %d)" % (file, name, len(found)))
    return found[0] if len(found) == 1 else (None, None)


def screen_rect(window, node):
    """A node's [x, y, w, h] on the screen: a window's geometry is on the
    screen, its children's relative to it."""
    if node is window:
        return list(node["geometry"])
    wx, wy = window["geometry"][:2]
    x, y, w, h = node["geometry"]
    return [wx + x, wy + y, w, h]


def child_text(node, name):
    found = [n for n in vmwin_check.walk(node) if n.get("objectName") == name]
    return found[0].get("text") if found else None


def texts(node):
    return [n.get("text") for n in vmwin_check.walk(node) if n.get("text")]


def button_in_main(dump, file):
    """The notification button's [x, y, w, h] in the main window and its
    node. The dump places it relative to the main window's client, the
    area under the ribbon; the ribbon, the main window's child that holds
    the button, stands at the main window's top-left corner, so its place
    in the dump is minus the client's place in the main window."""
    main = main_window(dump)
    for ribbon in main["children"]:
        for node in vmwin_check.walk(ribbon):
            if node.get("objectName") == BUTTON:
                dx, dy = -ribbon["geometry"][0], -ribbon["geometry"][1]
                x, y, w, h = node["geometry"]
                return [x + dx, y + dy, w, h], node
    check.expect(False, "%s: the main window has a %r" % (file, BUTTON))
    return None, None


def same_time(got, want):
    return isinstance(got, (int, float)) and abs(got - want) <= TIME_TOLERANCE


def expect_fade(file, name, node, want):
    """The node's state, time and alpha are the model's (state, t, alpha)."""
    state, t, alpha = want[:3]
    got = (node.get("state"), node.get("time"), node.get("alpha"))
    check.expect(got[0] == state and same_time(got[1], t) and got[2] == alpha,
                 "%s: %s has state %d, time %.7g, alpha %d as the model says (got state %r, time %r, alpha %r)" %
                 (file, name, state, t, alpha, got[0], got[1], got[2]))


def expect_placed(file, name, dump, window, node, anchor, x_offset, y_offset):
    """The box stands where its anchor puts it at its own size, and tells
    the anchor and offsets that its place gives."""
    main = main_window(dump)["geometry"]
    rect = screen_rect(window, node)
    want = model.place_hint(anchor, x_offset, y_offset, main, rect[2], rect[3])
    check.expect(rect == want, "%s: %s at %r as its anchor %d (%d, %d) places it (got %r)" % (
        file, name, want, anchor, x_offset, y_offset, rect))
    flags, offsets = model.remembered_anchor(main, want)
    got = (node.get("anchor"), node.get("offset"))
    check.expect(got == (flags, offsets), "%s: %s keeps anchor %d, offset %r (got %r)" % (
        file, name, flags, offsets, got))


# --- The toast ----------------------------------------------------------------------


def toast():
    run = Run("toast", settings_folder("T"),
              'notify 1 "Disk almost full" "Free some space"; dump a.json; tick 200; dump b.json; tick 4900; '
              'dump c.json; tick 600; dump d.json')
    times = [0, 200, 5100, 5700]
    predicted = model.toast(times)
    for file, when, want in zip(("a.json", "b.json", "c.json", "d.json"), times, predicted):
        dump = run.load(file)
        if dump is None:
            continue
        check.expect(dump.get("clock") == when, "%s: the clock reads %d (got %r)" % (file, when, dump.get("clock")))
        if file == "a.json":
            button_shown(dump, file)
        found = windows_named(dump, TOAST)
        if want is None:
            check.expect(found == [], "%s: no %r is left (got %d, states %r)" % (
                file, TOAST, len(found), [n.get("state") for _w, n in found]))
            continue
        window, node = one_window(dump, TOAST, file)
        if node is None:
            continue
        expect_fade(file, TOAST, node, want)
        if file == "a.json":
            toast_shown(dump, window, node, file)


def button_shown(dump, file):
    _button, node = button_in_main(dump, file)
    if node is not None:
        check.expect(node.get("tooltip") == "Free some space" and node.get("image") == WARNING_IMAGE,
                     "%s: the button tells the message and shows image %d (got tooltip %r, image %r)" % (
                         file, WARNING_IMAGE, node.get("tooltip"), node.get("image")))


def toast_shown(dump, window, node, file):
    check.expect(node.get("kind") == model.TOAST_KIND, "%s: the toast is of kind %d (got %r)" % (
        file, model.TOAST_KIND, node.get("kind")))
    title, text = child_text(node, "idTitle"), child_text(node, "idText")
    check.expect((title, text) == ("Disk almost full", "Free some space"),
                 "%s: the toast's idTitle and idText read the notification (got %r, %r)" % (file, title, text))
    button, _button_node = button_in_main(dump, file)
    if button is None:
        return
    main = main_window(dump)["geometry"]
    rect = screen_rect(window, node)
    check.expect(rect[0] + rect[2] == main[0] + main[2] - model.TOAST_GAP,
                 "%s: the toast's right edge is %d px inside the main window's (toast %r, main %r)" % (
                     file, model.TOAST_GAP, rect, main))
    check.expect(rect[1] == main[1] + model.toast_top(button),
                 "%s: the toast's top is one pixel under the button (toast %r, button %r in the main window)" % (
                     file, rect, button))
    expect_placed(file, TOAST, dump, window, node, model.TOAST_ANCHOR, model.TOAST_GAP, model.toast_top(button))


# --- The panel ----------------------------------------------------------------------


def panel_rows(dump, file):
    """(window, rows) of the one panel shown."""
    window, node = one_window(dump, PANEL, file)
    if node is None:
        return None, []
    rows = node.get("rows")
    check.expect(isinstance(rows, list), "%s: the panel dumps its rows (got %r)" % (file, rows))
    return window, rows if isinstance(rows, list) else []


def expect_panel(dump, file, titles):
    """The panel holds rows of those titles, each at home, and has the
    model's size and place."""
    window, rows = panel_rows(dump, file)
    if window is None:
        return
    got = [row.get("title") for row in rows]
    check.expect(got == titles, "%s: the panel's rows are %r (got %r)" % (file, titles, got))
    for index, row in enumerate(rows):
        home = model.row_home(index)
        where = [row.get("homeX"), row.get("homeY"), row.get("x"), row.get("y")]
        check.expect(where == home + home, "%s: row %r is at its home %r (got home %r, at %r)" % (
            file, row.get("title"), home, where[:2], where[2:]))
    button, _node = button_in_main(dump, file)
    if button is None:
        return
    want = model.panel_position(main_window(dump)["geometry"], button) + [model.PANEL_WIDTH,
                                                                           model.panel_height(len(titles))]
    check.expect(window["geometry"] == want, "%s: the panel is at %r (got %r; button %r in the main window)" % (
        file, want, window["geometry"], button))


def panel():
    run = Run("panel", settings_folder("P"),
              'notify 0 A first; notify 0 B second; press 33186; dump p.json; drag @Notifications 200 41 40 41; '
              'dump q.json; drag @Notifications 200 41 39 41; dump r.json; notify 0 C third; dump s.json')
    width = model.PANEL_WIDTH
    check.expect(not model.swipe_removes(width, 200, 40) and model.swipe_removes(width, 200, 39),
                 "the model keeps a swipe of exactly half the width and removes one of a pixel more")
    dump = run.load("p.json")
    if dump is not None:
        expect_panel(dump, "p.json", ["A", "B"])
        _window, rows = panel_rows(dump, "p.json")
        fresh = [(r.get("message"), r.get("kind"), r.get("deleteState"), r.get("actionState"), r.get("running"))
                 for r in rows]
        check.expect(fresh == [("first", 0, 0, 0, False), ("second", 0, 0, 0, False)],
                     "p.json: the rows' messages, kinds and untouched buttons (got %r)" % fresh)
    dump = run.load("q.json")
    if dump is not None:
        expect_panel(dump, "q.json", ["A", "B"])
    dump = run.load("r.json")
    if dump is not None:
        expect_panel(dump, "r.json", ["B"])
    dump = run.load("s.json")
    if dump is not None:
        expect_panel(dump, "s.json", ["B", "C"])
        # B's toast, hidden when the panel opened, may still be fading
        # out; C gets none.
        for _window, node in windows_named(dump, TOAST):
            check.expect("third" not in texts(node) and node.get("state") == model.FADING_OUT,
                         "s.json: no toast for C, only B's fading out (got state %r, texts %r)" % (
                             node.get("state"), texts(node)))

    # A swipe to the right moves nothing and removes nothing.
    check.expect(model.dragged_row_x(3, 100, 260) == 3, "the model keeps a row swiped right at home")
    run = Run("wrong swipe", settings_folder("W"),
              'notify 0 A first; notify 0 B second; press 33186; drag @Notifications 100 41 260 41; dump w.json')
    dump = run.load("w.json")
    if dump is not None:
        expect_panel(dump, "w.json", ["A", "B"])


# --- The dark overlay ---------------------------------------------------------------


def dark_overlay():
    run = Run("overlay", settings_folder("O"),
              'press ID_APP_ABOUT; dump o1.json; tick 30; dump o2.json; tick 420; dump o3.json; '
              'key @AboutBox Escape; tick 450; dump o4.json')
    # The main frame dims to 120 as the About box blocks it and back to 0
    # once the box is gone.
    predicted = model.dark_overlay([("fade", model.OVERLAY_DIMMED), "dump", ("tick", 30), "dump", ("tick", 420),
                                    "dump", ("fade", 0), ("tick", 450), "dump"])
    for file, want in zip(("o1.json", "o2.json", "o3.json", "o4.json"), predicted):
        dump = run.load(file)
        if dump is None:
            continue
        found = windows_named(dump, OVERLAY)
        if want is None:
            check.expect(found == [], "%s: no %r is left (got %d)" % (file, OVERLAY, len(found)))
            continue
        window, node = one_window(dump, OVERLAY, file)
        if node is None:
            continue
        alpha, target, t = want
        got = (node.get("alpha"), node.get("target"), node.get("t"))
        check.expect(got[0] == alpha and got[1] == target and same_time(got[2], t),
                     "%s: the overlay has alpha %d, target %d, t %.7g as the model says (got %r)" % (
                         file, alpha, target, t, got))
        main = main_window(dump)["geometry"]
        check.expect(screen_rect(window, node) == main, "%s: the overlay covers the main window %r (got %r)" % (
            file, main, screen_rect(window, node)))
        # Below the About box: the box keeps the focus and takes the keys.
        about = [w for w in dump["windows"] if w.get("objectName") == "AboutBox"]
        focus = dump.get("focus")
        check.expect(len(about) == 1 and any(n.get("objectName") == focus for n in vmwin_check.walk(about[0])),
                     "%s: the About box is shown and holds the focus over the overlay (focus %r)" % (file, focus))


# --- Hint boxes and tooltips ----------------------------------------------------------


def hint_box():
    settings = settings_folder("H")
    run = Run("hint", settings,
              'hint 3 tipA 2; dump h1.json; click @idNext; click @idNext; dump h2.json; '
              'click @idDontShowAgainBox; click @idClose; tick 600')
    for file, page in (("h1.json", 0), ("h2.json", 1)):
        dump = run.load(file)
        if dump is None:
            continue
        window, node = one_window(dump, "Hint3", file)
        if node is None:
            continue
        shown = (child_text(node, "idTitle"), child_text(node, "idText"), node.get("page"), node.get("pages"),
                 node.get("kind"), node.get("closed"))
        want = ("Page %d" % (page + 1), "Tip %d" % (page + 1), page, 2, 3, False)
        check.expect(shown == want, "%s: the box shows (title, text, page, pages, kind, closed) %r (got %r)" % (
            file, want, shown))
        expect_placed(file, "Hint3", dump, window, node, HINT_ANCHOR, 100, 100)
        # No time has passed: the box is fading in from the start, and
        # paging does not restart the fade.
        expect_fade(file, "Hint3", node, model.popup_shown([0])[0])
    if run.ok:
        try:
            value = reg.read_value(settings, reg.SECTION + "\\DS-tipA", "don't show again")
        except (OSError, ValueError) as error:
            value = "unreadable (%s)" % error
        check.expect(value == (reg.REG_BINARY, b"\0"),
                     "the box leaves \"don't show again\" of DS-tipA, binary, one byte 0 (got %r)" % (value,))
        stored = os.path.join(settings, "Orvanta", "Veldmark", "Settings", "DS-tipA", "don%27t show again.value")
        check.expect(os.path.isfile(stored), "the value is stored as %s" % stored)
    again = Run("hint again", settings, "hint 3 tipA 2; dump h3.json")
    dump = again.load("h3.json")
    if dump is not None:
        check.expect(windows_named(dump, "Hint3") == [], "h3.json: a box marked \"Don't show again\" is not shown")


def tooltip():
    run = Run("tooltip", settings_folder("U"),
              'tip Open 100 100 90 90 140 120; move main 110 100; tick 1000; dump t1.json; move main 300 300; '
              'tick 100; dump t2.json')
    # The cursor leaves the hot area after t1; at 1100 the fade's tenth step
    # and the track timer are both due, and the model fires the fade first
    # (it starts as the box shows, before the track timer): the box is then
    # shown and fades out from the start.
    predicted = model.tooltip(1000, [1000, 1100])
    for file, want in zip(("t1.json", "t2.json"), predicted):
        dump = run.load(file)
        if dump is None:
            continue
        window, node = one_window(dump, TOOLTIP, file)
        if node is None:
            continue
        check.expect("Open" in texts(node), "%s: the tooltip reads \"Open\" (got %r)" % (file, texts(node)))
        check.expect(node.get("closed") == want[3], "%s: the tooltip is %s (closed %r)" % (
            file, "closed" if want[3] else "open", node.get("closed")))
        expect_fade(file, TOOLTIP, node, want)
        if file == "t1.json":
            expect_placed(file, TOOLTIP, dump, window, node, HINT_ANCHOR, 100, 100)


toast()
panel()
dark_overlay()
hint_box()
tooltip()
check.finish()
