"""The tree gallery control offscreen against a model of its rules, kept
apart from the program's code: the rows a paint draws (y, indentation,
line, name, expander) before and after expanding, after the wheel and
after dragging the thumb to the bottom of 100,000 rows, each paint
refreshing a handful of items; click, Ctrl and Shift selections in display
order; the hover highlight and its end; the drag threshold; a cell's hint
and clicks; the colours of the columns, bands, bar, button frame and scroll
strip; the divider held inside the window; broken files refused."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin

WIDTH, HEIGHT = 400, 300
ROW = 15
FIRST_ROW = 30
ROOT_X = 10
LEVEL = 18
DIVIDER = 160
BIG = 100000

# Cell kinds: an icon button, a narrow gap and a text button of string 4519
# ("High"), which is also the hint.
ICON_BUTTON, NARROW_GAP, TEXT_BUTTON = 1, 5, 6
BRAVO = {"name": "Bravo", "id": 30, "drag": True,
         "cells": {"value": [[3, ICON_BUTTON], [0, NARROW_GAP], [4519, TEXT_BUTTON]], "hint": 4519}}
# Alpha lists its children before its lines: an item's children after its
# own lines take no clicks.
ALPHA = {"name": "Alpha", "id": 1, "lines": 3, "childrenFirst": True,
         "children": [{"name": "Alpha one", "id": 10}, {"name": "Alpha two", "id": 20}]}
BIG_LIST = {"name": "Big list", "id": 100, "expanded": True,
            "children": [{"name": "r%d" % i, "id": 1000 + i} for i in range(BIG)]}
TREE = {"divider": DIVIDER, "showRoot": False,
        "root": {"name": "root", "expanded": True, "children": [ALPHA, BRAVO, BIG_LIST]}}


def write(name, value):
    with open(check.path(name), "w") as f:
        f.write(value if isinstance(value, str) else json.dumps(value))


def run(script, tree="T.json"):
    return check.run([vmwin, "--offscreen", "--widget", "tree", tree, "--size", "%dx%d" % (WIDTH, HEIGHT),
                      "-c", script], timeout=300, QT_QPA_PLATFORM=None)


def tree_of(name):
    with open(check.path(name)) as f:
        node = vmwin_check.find(json.load(f)["windows"], "TreeControl")
    return node and node.get("tree")


# --- The model ---------------------------------------------------------------


def display_rows(item, x, header, expanded_ids):
    """(x, line, name, expander, id) of every row below `item` in display
    order; the item's own header row when `header`. A header row stands for
    the item's id, line i for id + 1 + i."""
    expanded = item.get("expanded", False) or item.get("id") in expanded_ids
    lines = item.get("lines", 0)
    children = item.get("children", [])
    rows = []
    if header:
        box = ("-" if expanded else "+") if (lines or children) else None
        rows.append((x, -1, item["name"], box, item.get("id", 0)))
    if not expanded:
        return rows
    inner = x + LEVEL if header else x
    own = [(inner, i, "%s.%d" % (item["name"], i), None, item.get("id", 0) + 1 + i) for i in range(lines)]
    below = []
    for child in children:
        below.extend(display_rows(child, inner, True, expanded_ids))
    return rows + (below + own if item.get("childrenFirst") else own + below)


def visible_rows(expanded_ids=()):
    return display_rows(TREE["root"], ROOT_X, False, set(expanded_ids))


def scroll_max(rows):
    content = len(rows) * ROW + FIRST_ROW
    return max(0, content - HEIGHT)


def painted(rows, scroll):
    """The rows a paint draws: those whose 15 pixels reach into the window."""
    out = []
    for index, (x, line, name, box, _id) in enumerate(rows):
        y = FIRST_ROW - scroll + ROW * index
        if y + ROW > 0 and y < HEIGHT:
            out.append({"y": y, "x": x, "line": line, "name": name, "box": box})
    return out


def thumb(scroll, maximum):
    """The vertical thumb: (left, top, right, bottom)."""
    track = HEIGHT
    length = max(32, track * track // (maximum + track))
    top = int(min(maximum, scroll) / maximum * (track - length))
    return WIDTH - 9, top, WIDTH - 3, top + length


def row_top(rows, name, line=-1):
    for index, (_x, row_line, row_name, _box, _id) in enumerate(rows):
        if row_name == name and row_line == line:
            return FIRST_ROW + ROW * index
    raise KeyError(name)


def ids_between(rows, first, last):
    """The ids of the rows from the one named `first` to the one named
    `last`, both header rows, in display order."""
    names = [r[2] for r in rows]
    a, b = sorted((names.index(first), names.index(last)))
    return sorted(r[4] for r in rows[a:b + 1])


def compare_rows(got, want, what):
    keys = ("y", "x", "line", "name", "box")
    shown = [{k: r.get(k) for k in keys} for r in (got or [])]
    check.expect(shown == want, "%s: the painted rows (got %r..., want %r...)" % (what, shown[:4], want[:4]))


write("T.json", TREE)
collapsed = visible_rows()
opened = visible_rows([1])

# --- Rows, expanding, the wheel and the thumb ----------------------------
alpha_box = (ROOT_X + 4, row_top(collapsed, "Alpha") + 7)
script = ("dump d0.json; click %d %d; dump d1.json; wheel 200 150 -1200; dump d2.json" % alpha_box)
result = run(script)
check.expect(result.returncode == 0, "the tree runs (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    for name, rows, scroll, what in (("d0.json", collapsed, 0, "at the start"),
                                     ("d1.json", opened, 0, "after expanding Alpha"),
                                     ("d2.json", opened, 1200, "after the wheel")):
        tree = tree_of(name)
        check.expect(tree is not None, "%s has the tree" % name)
        if tree is None:
            continue
        check.expect(tree["scroll"] == scroll and tree["scrollMax"] == scroll_max(rows),
                     "%s: scroll %r of %r (want %d of %d)" % (what, tree["scroll"], tree["scrollMax"], scroll,
                                                             scroll_max(rows)))
        compare_rows(tree["painted"], painted(rows, scroll), what)
        check.expect(tree["refreshed"] < 40, "%s: the paint refreshed %r items" % (what, tree["refreshed"]))
        check.expect(len(tree["painted"]) <= HEIGHT // ROW + 1, "%s: no more rows than fit" % what)

maximum = scroll_max(opened)
left, top, right, bottom = thumb(1200, maximum)
grab = ((left + right) // 2, top + 5)
script = ("click %d %d; wheel 200 150 -1200; drag %d %d %d %d left 4; dump d3.json; shot main bottom.png"
          % (alpha_box + grab + (grab[0], HEIGHT + 400)))
result = run(script)
check.expect(result.returncode == 0, "the thumb drag runs (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    tree = tree_of("d3.json")
    check.expect(tree is not None and tree["scroll"] == maximum and maximum > 32767,
                 "the thumb at the bottom scrolls to the end (got %r, want %d)" % (tree and tree["scroll"], maximum))
    if tree:
        compare_rows(tree["painted"], painted(opened, maximum), "at the bottom")
        check.expect(tree["refreshed"] < 40, "at the bottom: the paint refreshed %r items" % tree["refreshed"])
        image = vmwin_check.load_rgb(check.path("bottom.png"))
        tl, tt, tr, tb = thumb(maximum, maximum)
        check.expect(vmwin_check.near(image[(tt + tb) // 2, (tl + tr) // 2], (0, 0, 0)) and
                     vmwin_check.near(image[tt - 4, WIDTH - 6], (64, 64, 64)),
                     "the thumb is black at the bottom of the grey strip")

# --- Selection by click, Ctrl and Shift --------------------------------------
def text_point(rows, name, line=-1):
    for x, row_line, row_name, _box, _id in rows:
        if row_name == name and row_line == line:
            return x + 15 + 5, row_top(rows, name, line) + 7
    raise KeyError(name)


one = text_point(opened, "Alpha one")
bravo_open = text_point(opened, "Bravo")
script = ("click %d %d; click %d %d; wait-idle; click %d %d left+shift; wait-idle; dump s1.json; "
          "click %d %d left+ctrl; wait-idle; dump s2.json; shot main selected.png"
          % (alpha_box + one + bravo_open + one))
result = run(script)
check.expect(result.returncode == 0, "the selections run (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    first, second = tree_of("s1.json"), tree_of("s2.json")
    between = ids_between(opened, "Alpha one", "Bravo")
    check.expect(first and first["selection"] == between,
                 "Shift selects the rows between in display order (got %r, want %r)" %
                 (first and first["selection"], between))
    rest = [i for i in between if i != 10]
    check.expect(second and second["selection"] == rest,
                 "Ctrl takes Alpha one out (got %r, want %r)" % (second and second["selection"], rest))

bravo = text_point(collapsed, "Bravo")
result = run("click %d %d left+shift; wait-idle; dump s3.json" % bravo)
check.expect(result.returncode == 0, "a Shift click without an anchor runs (got %d)" % result.returncode)
if result.returncode == 0:
    tree = tree_of("s3.json")
    check.expect(tree and tree["selection"] == [30],
                 "Shift without an anchor selects the row alone (got %r)" % (tree and tree["selection"]))

# --- Hover, its end, the drag threshold --------------------------------------
script = ("move %d %d; wait-idle; dump h1.json; move %d %d; tick 250; wait-idle; dump h2.json; "
          "drag %d %d %d %d; wait-idle; dump h3.json; drag %d %d %d %d; wait-idle; dump h4.json"
          % (bravo + (WIDTH + 100, HEIGHT + 100) + bravo + (bravo[0] + 10, bravo[1]) + bravo +
             (bravo[0] + 11, bravo[1])))
result = run(script)
check.expect(result.returncode == 0, "the hover run (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    hovered, left_alone, ten, eleven = (tree_of(n) for n in ("h1.json", "h2.json", "h3.json", "h4.json"))
    check.expect(hovered and hovered["highlight"] == [30], "hovering Bravo lights it (got %r)" %
                 (hovered and hovered["highlight"]))
    check.expect(left_alone and left_alone["highlight"] == [] and left_alone["row"] == -1,
                 "the pointer gone, no highlight and no hot row (got %r)" %
                 ((left_alone and (left_alone["highlight"], left_alone["row"])),))
    check.expect(ten and ten["drags"] == [], "10 pixels start no drag (got %r)" % (ten and ten["drags"]))
    check.expect(eleven and eleven["drags"] == [[30]], "11 pixels drag Bravo (got %r)" % (eleven and eleven["drags"]))

# --- Cells: the hint, clicks, the colours ------------------------------------
value_x = DIVIDER + 6
cell_y = row_top(collapsed, "Bravo") + 5
icon = (value_x + 6, cell_y)
gap = (value_x + 13 + 2, cell_y)
text_button = (value_x + 13 + 4 + 3, cell_y)
script = ("move %d %d; wait-idle; dump c1.json; shot main hot.png; click %d %d; click %d %d; wait-idle; "
          "dump c2.json" % (icon + gap + text_button))
result = run(script)
check.expect(result.returncode == 0, "the cell run (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    hinted, clicked = tree_of("c1.json"), tree_of("c2.json")
    want = [{"text": "High", "x": icon[0] + 4, "y": icon[1] + 20}]
    check.expect(hinted and hinted["hints"] == want, "one hint 'High' beside the pointer (got %r, want %r)" %
                 (hinted and hinted["hints"], want))
    check.expect(clicked and clicked["clicks"] == [[30, -1, "value", 2, 1]],
                 "the text button's click is kept, the gap's is not (got %r)" % (clicked and clicked["clicks"]))
    hot = vmwin_check.load_rgb(check.path("hot.png"))
    top = row_top(collapsed, "Bravo")
    check.expect(vmwin_check.near(hot[top + 6, value_x], (1, 96, 191)),
                 "the hot button's frame (got %r)" % (tuple(hot[top + 6, value_x]),))

if os.path.exists(check.path("selected.png")):
    image = vmwin_check.load_rgb(check.path("selected.png"))
    plain = row_top(opened, "Alpha") + 2
    chosen = row_top(opened, "Alpha two")
    checks = [
        ((plain, 5), (32, 32, 32), "the name column"),
        ((plain, DIVIDER + 60), (43, 43, 43), "the value column"),
        ((plain, DIVIDER), (0, 0, 0), "the divider"),
        ((chosen + 6, 2), (255, 161, 85), "the bar of a selected row"),
        ((chosen + 6, 7), (43, 43, 43), "the band of a selected row"),
        ((plain + 4, 2), (32, 32, 32), "no bar on a row not selected"),
        ((HEIGHT // 2, WIDTH - 11), (64, 64, 64), "the bar strip"),
    ]
    for (y, x), colour, what in checks:
        got = tuple(int(v) for v in image[y, x])
        check.expect(vmwin_check.near(got, colour), "%s at (%d, %d) (got %r, want %r)" % (what, x, y, got, colour))
    tl, tt, tr, tb = thumb(0, scroll_max(opened))
    check.expect(vmwin_check.near(image[(tt + tb) // 2, (tl + tr) // 2], (0, 0, 0)), "the thumb is black at the top")

# --- The divider stays inside -------------------------------------------------
result = run("drag %d 100 -50 100; dump v.json" % (DIVIDER + 1))
check.expect(result.returncode == 0, "the divider drag runs (got %d)" % result.returncode)
if result.returncode == 0:
    tree = tree_of("v.json")
    check.expect(tree and tree["divider"] == 25, "the divider stops at 25 (got %r)" % (tree and tree["divider"]))

# --- Broken files -------------------------------------------------------------
with open(check.path("T.json")) as f:
    whole = f.read()
broken = {"cut.json": whole[:len(whole) // 3], "text.json": "not json",
          "negative.json": json.dumps({"root": {"name": "r", "lines": -1}})}
for name, text in broken.items():
    write(name, text)
    result = run("dump x.json", tree=name)
    check.expect(result.returncode == 2, "%s is refused with 2 (got %d: %s)" % (name, result.returncode,
                                                                               result.stderr))

check.finish()
