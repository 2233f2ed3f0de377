"""The style's gallery control offscreen: its four widgets in the dump and
the style's colours read off the screenshot inside each widget's geometry,
away from the text; a gallery file that is not JSON or breaks its form,
and an unknown control, refused before anything runs."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin


def write(name, text):
    with open(check.path(name), "w") as f:
        f.write(text)


write("s.json", "{}")
result = check.run([vmwin, "--offscreen", "--widget", "style", "s.json", "-c", "dump g.json; shot main g.png"],
                   QT_QPA_PLATFORM=None)
check.expect(result.returncode == 0, "gallery run exits 0 (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    with open(check.path("g.json")) as f:
        windows = json.load(f)["windows"]
    image = vmwin_check.load_rgb(check.path("g.png"))
    check.expect(image.shape[:2] == (480, 640), "the gallery window's size (got %r)" % (image.shape,))
    nodes = {name: vmwin_check.find(windows, name)
             for name in ("styleMenuBar", "styleToolTip", "styleEditFocused", "styleSelection")}
    for name, node in nodes.items():
        check.expect(node is not None and node["visible"], "%s is shown" % name)
    if all(nodes.values()):
        def area(name, inset=0):
            x, y, w, h = nodes[name]["geometry"]
            return image[y + inset:y + h - inset, x + inset:x + w - inset]

        def ring(name, inset):
            block = area(name, inset)
            return vmwin_check.commonest(
                __import__("numpy").concatenate([block[0], block[-1], block[:, 0], block[:, -1]]))

        bar = vmwin_check.commonest(area("styleMenuBar"))
        check.expect(vmwin_check.near(bar, (32, 32, 32)), "menu bar fill (got %r)" % (bar,))

        tip_fill = vmwin_check.commonest(area("styleToolTip", 2))
        check.expect(vmwin_check.near(tip_fill, (255, 255, 255)), "tool tip fill (got %r)" % (tip_fill,))
        tip_border = ring("styleToolTip", 0)
        check.expect(vmwin_check.near(tip_border, (118, 118, 118)), "tool tip border (got %r)" % (tip_border,))
        inner = area("styleToolTip", 2).reshape(-1, 3).astype(int)
        darkest = tuple(inner[inner.sum(axis=1).argmin()])
        check.expect(vmwin_check.near(darkest, (32, 32, 32)), "tool tip text (darkest %r)" % (darkest,))

        edit_border = ring("styleEditFocused", 0)
        check.expect(vmwin_check.near(edit_border, (1, 96, 191)), "focused edit border (got %r)" % (edit_border,))

        # Row 0 of the list: a strip of its top rows, inside the viewport.
        view = vmwin_check.find([nodes["styleSelection"]], "qt_scrollarea_viewport")
        x, y, w, h = view["geometry"] if view else nodes["styleSelection"]["geometry"]
        row = image[y + 2:y + 8, x + 2:x + w - 2]
        selected = vmwin_check.commonest(row)
        check.expect(vmwin_check.near(selected, (85, 161, 255)), "selected row 0 (got %r)" % (selected,))

# Typing and keys reach the focused edit, the clock moves only by tick, and
# the gallery's steps may leave the target out.
result = check.run([vmwin, "--offscreen", "--widget", "style", "s.json", "-c",
                    'type @styleEditFocused " \u00e9\u4e2d"; key @styleEditFocused Home; '
                    r'type @styleEditFocused "\\\"x"; key @styleEditFocused shift+End; click 600 470; tick 250; '
                    "dump typed.json"])
check.expect(result.returncode == 0, "typing run exits 0 (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    with open(check.path("typed.json"), encoding="utf-8") as f:
        dump = json.load(f)
    edit = vmwin_check.find(dump["windows"], "styleEditFocused")
    check.expect(edit is not None and edit["text"] == '\\"xFocused \u00e9\u4e2d',
                 "typed text, keys first (got %r)" % (edit and edit["text"]))
    check.expect(dump["clock"] == 250, "tick moves the clock (got %r)" % dump["clock"])

# Refused files and names: 2 before anything runs (no dump written), 4 for
# a control that does not exist.
cases = [
    ("not-json.json", "{not json", 2),
    ("array.json", "[]", 2),
    ("member.json", '{"rows": 3}', 2),
    ("deep.json", "[" * 100000 + "]" * 100000, 2),
]
for name, text, status in cases:
    write(name, text)
    result = check.run([vmwin, "--offscreen", "--widget", "style", name, "-c", "dump out-%s" % name])
    check.expect(result.returncode == status, "%s exits %d (got %d)" % (name, status, result.returncode))
    check.expect(result.stderr.startswith("vmwin: %s: " % name) and result.stderr.count("\n") == 1,
                 "%s: one line naming the file (got %r)" % (name, result.stderr))
    check.expect(not os.path.exists(check.path("out-" + name)), "%s: nothing runs" % name)
result = check.run([vmwin, "--offscreen", "--widget", "dial", "s.json", "-c", "dump out.json"])
check.expect(result.returncode == 4 and result.stderr == "vmwin: no gallery control dial\n",
             "an unknown control exits 4 with its line (got %d: %r)" % (result.returncode, result.stderr))
result = check.run([vmwin, "--offscreen", "--widget", "about", "s.json", "-c", "dump about.json"])
check.expect(result.returncode == 0, "the about control runs (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    with open(check.path("about.json")) as f:
        windows = json.load(f)["windows"]
    version = vmwin_check.find(windows, "AboutVersion")
    check.expect(version is not None and version["text"] == "Version 1.0.3.4658 VM.", "the about control's version")

check.finish()
