"""Panes, splitters and layouts of the main window through vmwin, against a
model of the grid written here: layout 6 with the console moved to pane 1
(types, masks, cursors, switch buttons, every cell of both splitters, the
black bars in the shot, the stored "Views") and again after a restart; a
drag on the inner column line of layout 5, whose fractions come back after
another layout and sit in the layout's stored columns, while the outermost
line never moves; a pick from a pane's switch list, none below its rows,
and the clicked pane's frame; view steps refused by mask or layout; layout
0 without a project; stored values that are wrong (unknown types, cursors,
unusable weights, an overlong "Views") starting the window on the defaults."""

import json
import math
import os
import struct
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin

f32 = numpy.float32
BAR = 4
TOLERANCE = 4
REG_BINARY = 3
REG_DWORD = 4

# --- The model: view types, panes and layouts --------------------------------

TYPE_NAMES = {4: "1D", 5: "2D", 6: "3D", 8: "1Ds", 9: "2Ds", 10: "3D", 12: "con", 16: "help", 20: "help",
              24: "1D", 28: "map 1D", 29: "map", 30: "earth"}
# The switch list: entry j is mask bit j; 24's entry is empty and never offered.
SWITCH_LIST = [4, 5, 6, 8, 9, 10, 12, 16, 20, None, 28, 29, 30]
MASK_BITS = {t: j for j, t in enumerate([4, 5, 6, 8, 9, 10, 12, 16, 20, 24, 28, 29, 30])}
MAIN_MASK = 0xEE3
SIDE_MASK = 0x98
DEFAULT_TYPES = [9, 5, 5, 5, 5, 10, 10, 10, 10, 4, 16, 16, 12]
DEFAULT_CURSORS = [-1, 0, 1] + [-1] * 10
CURSOR_COLOURS = [(85, 161, 255), (161, 255, 85), (161, 85, 255), (255, 85, 161)]

LAYOUT_NAMES = ["Layout_1", "Layout_1_1", "Layout_1_2", "Layout_1_1_1", "Layout_1_2_1", "Layout_1_2_2",
                "Layout_1_1_1c", "Layout_1_2_2_2"]
SIDE = "SideSplitter"
# layout: (columns [(weight, minimum)], rows, placements [(window, row, column, row span, column span)])
LAYOUTS = {
    0: ([(1.0, 350)], [(1.0, 200)], None),
    1: ([(0.0, 350), (1.0, 50)], [(1.0, 200)], [(SIDE, 0, 0, 1, 1), (1, 0, 1, 1, 1)]),
    2: ([(0.0, 350), (1.0, 50)], [(0.5, 100), (0.5, 100)],
        [(SIDE, 0, 0, 2, 1), (1, 0, 1, 1, 1), (2, 1, 1, 1, 1)]),
    3: ([(0.0, 350), (0.5, 50), (0.5, 0)], [(1.0, 200)],
        [(SIDE, 0, 0, 1, 1), (1, 0, 1, 1, 1), (2, 0, 2, 1, 1)]),
    4: ([(0.0, 350), (0.5, 50), (0.5, 0)], [(0.5, 100), (0.5, 100)],
        [(SIDE, 0, 0, 2, 1), (1, 0, 1, 1, 1), (6, 0, 2, 2, 1), (2, 1, 1, 1, 1)]),
    5: ([(0.0, 350), (0.5, 50), (0.5, 0)], [(0.5, 100), (0.5, 100)],
        [(SIDE, 0, 0, 2, 1), (1, 0, 1, 1, 1), (2, 0, 2, 1, 1), (3, 1, 1, 1, 1), (6, 1, 2, 1, 1)]),
    6: ([(0.0, 350), (0.5, 50), (0.5, 0)], [(1.0, 200), (0.0, 180)],
        [(SIDE, 0, 0, 2, 1), (1, 0, 1, 1, 1), (2, 0, 2, 1, 1), (12, 1, 1, 1, 2)]),
    7: ([(0.0, 350), (0.33, 50), (0.33, 50), (0.34, 0)], [(0.5, 100), (0.5, 100)],
        [(SIDE, 0, 0, 2, 1), (1, 0, 1, 1, 1), (2, 0, 2, 1, 1), (3, 0, 3, 1, 1), (6, 1, 1, 1, 1),
         (4, 1, 2, 1, 1), (5, 1, 3, 1, 1)]),
}


def placements(layout, has_path=False):
    if layout == 0:
        return [(1 if has_path else 11, 0, 0, 1, 1)]
    return LAYOUTS[layout][2]


def pane_name(window):
    return window if window == SIDE else "VMView[%d]" % window


def layout_lines(total, lines, outer):
    """[(position, extent)] of each line (the end entry last) for a width or
    height, in single precision as the grid does it."""
    if outer:
        total -= BAR
    weights = [f32(w) for w, _ in lines]
    s = f32(0)
    fixed = 0
    for (w, size), fw in zip(lines, weights):
        if fw > 0:
            s = f32(s + fw)
        else:
            fixed += size
    free = max(f32(total - fixed), f32(0))
    result = []
    position = 0
    for i, ((w, size), fw) in enumerate(zip(lines, weights)):
        if i > 0:
            position = int(f32(result[-1][0] + result[-1][1]) + f32(0.5))
        extent = int(f32(free * fw) / s) if fw > 0 else size
        result.append([position, extent])
    result[-1][1] = total - result[-1][0]
    result.append([total, None])
    return result


def cell(columns, rows, row, column, row_span, column_span, outer):
    """[x, y, w, h] of a cell inside the splitter."""
    left = columns[column][0] + (BAR if column != 0 or outer else 0)
    top = rows[row][0] + (BAR if row != 0 or outer else 0)
    right = columns[column + column_span][0]
    bottom = rows[row + row_span][0]
    return [left, top, right - left, bottom - top]


def hit_test(point, panes, columns, rows):
    """(hot row line, hot column line) at the point."""
    px, py = point
    t, b = TOLERANCE, BAR
    r = c = -1
    found = False
    for row, column, row_span, column_span in panes:
        left, top = columns[column][0], rows[row][0]
        right, bottom = columns[column + column_span][0], rows[row + row_span][0]
        if right - left <= 0 or bottom - top <= 0:
            continue
        if py + t >= top and bottom + b >= py - t:
            if px + t >= left and left + b >= px - t:
                if py - t < top + b:
                    r, c, found = row, column, True
                if bottom < py + t:
                    r, c, found = row + row_span, column, True
                if py - t < bottom and not found:
                    r, c, found = -1, column, True
            if px + t >= right and right + b >= px - t:
                line = column + column_span
                if py - t < top + b:
                    r, c, found = row, line, True
                if bottom < py + t:
                    r, c, found = row + row_span, line, True
                if py - t < bottom and not found:
                    r, c, found = -1, line, True
                continue
        if found or px + t <= left or px - t >= right:
            continue
        if top < py + t and py - t < top + b:
            r, c, found = row, -1, True
        if bottom < py + t and py - t < bottom + b:
            r, c, found = row + row_span, -1, True
    return r, c


def drag_lines(columns, rows, hot, start, end):
    """The line positions after a press at start, a move to end and the
    release; inner hot lines only, each kept between its neighbours."""
    columns = [list(e) for e in columns]
    rows = [list(e) for e in rows]
    for lines, index, axis in ((rows, hot[0], 1), (columns, hot[1], 0)):
        if 0 < index < len(lines) - 1:
            offset = lines[index][0] - start[axis]
            position = end[axis] + offset
            lines[index][0] = min(max(position, lines[index - 1][0]), lines[index + 1][0])
    return columns, rows


def capture(lines, specs, total, outer):
    """The (weight, minimum) pairs the grid keeps after a drag: fractions of
    the whole width for weighted lines, the extent for fixed ones."""
    if outer:
        total -= BAR
    result = []
    for i, (weight, size) in enumerate(specs):
        extent = lines[i + 1][0] - lines[i][0]
        if f32(weight) > 0:
            result.append((f32(f32(extent) / f32(total)), size))
        else:
            result.append((f32(weight), extent))
    return result


def draggable(index, lines):
    return 0 < index < len(lines) - 1


# --- The runs' files ---------------------------------------------------------

def escape(name):
    out = []
    for byte in name.encode("utf-8"):
        ch = chr(byte)
        out.append(ch if ch.isascii() and (ch.isalnum() or ch in " -_") else "%%%02X" % byte)
    return "".join(out)


def value_path(settings, name):
    return os.path.join(check.path(settings), "Orvanta", "Veldmark", "Settings", escape(name) + ".value")


def write_value(settings, name, kind, payload):
    path = value_path(settings, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(struct.pack("<I", kind) + payload)


def read_value(settings, name):
    try:
        with open(value_path(settings, name), "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None, None
    if len(data) < 4:
        return None, data
    return struct.unpack("<I", data[:4])[0], data[4:]


def int32s(values):
    return struct.pack("<%di" % len(values), *values)


def pairs(values):
    return b"".join(struct.pack("<fi", float(w), int(m)) for w, m in values)


def vmwin_run(settings, script, what):
    result = check.run([vmwin, "--settings-dir", settings, "-c", script], timeout=120)
    check.expect(result.returncode == 0, "%s: exits 0 (got %d: %s)" % (what, result.returncode,
                                                                      result.stderr.strip()[-400:]))
    return result.returncode == 0


def load(name):
    try:
        with open(check.path(name)) as f:
            return json.load(f)
    except (OSError, ValueError) as error:
        check.expect(False, "%s can be read (%s)" % (name, error))
        return None


# --- Reading a dump ----------------------------------------------------------

class Dump:
    def __init__(self, data, what):
        self.what = what
        self.main = data["windows"][0]
        self.panes = {}
        for node in vmwin_check.walk(self.main):
            if node["class"] == "ContextView" and "index" in node:
                self.panes[node["index"]] = node
        self.main_splitter = vmwin_check.find([self.main], "MainSplitter")
        self.side_splitter = vmwin_check.find([self.main], "SideSplitter")
        check.expect(len(self.panes) == 13, "%s: thirteen panes in the dump (got %s)" % (what, sorted(self.panes)))
        check.expect(self.main_splitter is not None and "columns" in self.main_splitter,
                     "%s: the main splitter with its grid" % what)
        check.expect(self.side_splitter is not None and "columns" in self.side_splitter,
                     "%s: the side splitter with its grid" % what)
        self.ok = len(self.panes) == 13 and self.main_splitter is not None and self.side_splitter is not None \
            and "columns" in self.main_splitter and "columns" in self.side_splitter

    def visible(self):
        return sorted(i for i, p in self.panes.items() if p["visible"])

    def switch(self, index):
        for child in self.panes[index]["children"]:
            if child["objectName"] == "viewTypeSwitch":
                return child
        return None


def same_f32(a, b):
    a, b = f32(a), f32(b)
    return a == b or (math.isnan(a) and math.isnan(b))


def check_lines(what, dumped, specs, outer, total):
    """The dumped column or row entries against the model's layout of the
    given specs; True when all agree."""
    model = layout_lines(total, specs, outer)
    good = len(dumped) == len(specs) + 1
    check.expect(good, "%s: %d + 1 entries (got %d)" % (what, len(specs), len(dumped)))
    if not good:
        return model
    for i, (weight, size) in enumerate(specs):
        got = dumped[i]
        check.expect(same_f32(got[0], weight) and got[1] == size,
                     "%s %d: weight/size %r/%d (got %r/%r)" % (what, i, float(f32(weight)), size, got[0], got[1]))
    for i, (position, extent) in enumerate(model):
        got = dumped[i]
        if extent is None:
            check.expect(got[2] == position, "%s end: position %d (got %r)" % (what, position, got[2]))
        else:
            check.expect(got[2] == position and got[3] == extent,
                         "%s %d: position/extent %d/%d (got %r/%r)" % (what, i, position, extent, got[2], got[3]))
    return model


def check_grid(dump, layout, columns_specs=None, rows_specs=None, has_path=False):
    """Both splitters of the layout: their entries, every placed cell and the
    tiling of cells and bars; the switch buttons of the visible panes."""
    what = dump.what
    main = dump.main_splitter
    x0, y0, width, height = main["geometry"]
    outer = bool(main["outerBorder"])
    columns_specs = columns_specs or LAYOUTS[layout][0]
    rows_specs = rows_specs or LAYOUTS[layout][1]
    columns = check_lines("%s: main columns" % what, main["columns"], columns_specs, outer, width)
    rows = check_lines("%s: main rows" % what, main["rows"], rows_specs, outer, height)
    placed = placements(layout, has_path)
    wanted = [[r, c, rs, cs, pane_name(w)] for w, r, c, rs, cs in placed]
    check.expect(main["panes"] == wanted, "%s: main splitter panes %r (got %r)" % (what, wanted, main["panes"]))

    cells = {}
    for window, r, c, rs, cs in placed:
        box = cell(columns, rows, r, c, rs, cs, outer)
        cells[pane_name(window)] = box
        node = dump.side_splitter if window == SIDE else dump.panes[window]
        got = node["geometry"]
        relative = [got[0] - x0, got[1] - y0, got[2], got[3]]
        check.expect(relative == box, "%s: %s in cell %r of the main splitter (got %r)" %
                     (what, pane_name(window), box, relative))
    check_tiling(what + ": main splitter", width, height, outer, columns, rows, list(cells.values()))

    if any(w == SIDE for w, *_ in placed):
        side = dump.side_splitter
        sx, sy, sw, sh = side["geometry"]
        souter = bool(side["outerBorder"])
        # Row 1 (the settings stack) is sized by the stack; take it as dumped.
        stack_row = tuple(side["rows"][1][:2]) if len(side["rows"]) > 1 else (0.0, 0)
        scols = check_lines("%s: side columns" % what, side["columns"], [(1.0, 0)], souter, sw)
        srows = check_lines("%s: side rows" % what, side["rows"], [(1.0, 0), stack_row], souter, sh)
        check.expect(f32(stack_row[0]) == 0, "%s: the stack row is fixed (weight %r)" % (what, stack_row[0]))
        names = [p[4] for p in side["panes"]]
        check.expect([p[:4] for p in side["panes"]] == [[0, 0, 1, 1], [1, 0, 1, 1]] and
                     names == ["VMView[0]", "SettingsStack"],
                     "%s: side splitter holds pane 0 over the stack (got %r)" % (what, side["panes"]))
        box = cell(scols, srows, 0, 0, 1, 1, souter)
        got = dump.panes[0]["geometry"]
        relative = [got[0] - sx, got[1] - sy, got[2], got[3]]
        check.expect(relative == box, "%s: VMView[0] in cell %r of the side splitter (got %r)" %
                     (what, box, relative))

    for index in dump.visible():
        pane = dump.panes[index]
        switch = dump.switch(index)
        check.expect(switch is not None, "%s: pane %d has its switch button" % (what, index))
        if switch is None:
            continue
        px, py, pw, ph = pane["geometry"]
        back = 66 if pane["type"] in (16, 20) else 50
        wanted = [px + pw - back, py + 8, 42, 15]
        check.expect(switch["geometry"] == wanted, "%s: pane %d's switch at %r (got %r)" %
                     (what, index, wanted, switch["geometry"]))
        check.expect(switch.get("shown") == pane["type"] and not switch.get("dropped") and switch.get("hotRow") == -1,
                     "%s: pane %d's switch names type %d, closed, no hot row (got %r, %r, %r)" %
                     (what, index, pane["type"], switch.get("shown"), switch.get("dropped"), switch.get("hotRow")))
        cursor = pane["cursor"]
        if pane["type"] in (12, 16, 20, 28) or not 0 <= cursor <= 3:
            marker = 0
        else:
            red, green, blue = CURSOR_COLOURS[cursor]
            marker = 0xFF000000 | red | green << 8 | blue << 16
        check.expect(switch.get("marker") == marker, "%s: pane %d's marker 0x%08X (got %r)" %
                     (what, index, marker, switch.get("marker")))
    return columns, rows


def check_tiling(what, width, height, outer, columns, rows, boxes):
    """Cells never overlap, and what they leave free are the 4-pixel bars on
    the grid's lines (and the outer border)."""
    covered = numpy.zeros((height, width), dtype=numpy.int32)
    for x, y, w, h in boxes:
        covered[max(y, 0):max(y + h, 0), max(x, 0):max(x + w, 0)] += 1
    check.expect(int(covered.max(initial=0)) <= 1, "%s: no two cells overlap" % what)
    bars = numpy.zeros((height, width), dtype=bool)
    for i, (position, _) in enumerate(columns):
        if (0 < i < len(columns) - 1) or outer:
            bars[:, position:position + BAR] = True
    for i, (position, _) in enumerate(rows):
        if (0 < i < len(rows) - 1) or outer:
            bars[position:position + BAR, :] = True
    free = covered == 0
    check.expect(not (free & ~bars).any(), "%s: every pixel outside the cells lies on a bar (%d do not)" %
                 (what, int((free & ~bars).sum())))


def check_bars_shot(what, image_name, dump, active=None):
    """In the shot of the main window, what the main splitter's cells leave
    free are its bars in black, except the frame around the active pane in
    the active colour."""
    image = vmwin_check.load_rgb(check.path(image_name)).astype(int)
    main = dump.main_splitter
    x0, y0, width, height = main["geometry"]
    outer = bool(main["outerBorder"])
    columns = [[e[2], e[3]] for e in main["columns"]]
    rows = [[e[2], e[3]] for e in main["rows"]]
    covered = numpy.zeros((height, width), dtype=bool)
    for r, c, rs, cs, _ in main["panes"]:
        x, y, w, h = cell(columns, rows, r, c, rs, cs, outer)
        covered[y:y + h, x:x + w] = True
    area = image[y0:y0 + height, x0:x0 + width]
    frame = numpy.zeros((height, width), dtype=bool)
    if active is not None:
        r, c, rs, cs, _ = main["panes"][active]
        left, top = columns[c][0], rows[r][0]
        right, bottom = columns[c + cs][0], rows[r + rs][0]
        ring = numpy.zeros((height, width), dtype=bool)
        ring[top:bottom + BAR, left:right + BAR] = True
        ring[top + BAR:bottom, left + BAR:right] = False
        # The corners belong to two sides; only the sides' inner stretches are asked.
        sides = numpy.zeros((height, width), dtype=bool)
        sides[top + BAR:bottom, left:left + BAR] = True
        sides[top + BAR:bottom, right:right + BAR] = True
        sides[top:top + BAR, left + BAR:right] = True
        sides[bottom:bottom + BAR, left + BAR:right] = True
        sides &= ~covered
        frame = ring
        blue = (numpy.abs(area - numpy.array([85, 161, 255])).max(axis=2) <= 2) | ~sides
        check.expect(bool(blue.all()), "%s: the active pane's frame is (85, 161, 255) (%d pixels are not)" %
                     (what, int((~blue).sum())))
    bars = ~covered & ~frame
    black = (area.max(axis=2) <= 2) | ~bars
    check.expect(bool(bars.any()) and bool(black.all()), "%s: the bars are black (%d of %d pixels are not)" %
                 (what, int((~black).sum()), int(bars.sum())))


def check_panes(dump, types, cursors=None):
    what = dump.what
    for index in range(13):
        pane = dump.panes[index]
        wanted_type = types[index]
        check.expect(pane["type"] == wanted_type and pane["typeName"] == TYPE_NAMES.get(wanted_type, ""),
                     "%s: pane %d type %d %r (got %r %r)" % (what, index, wanted_type,
                                                              TYPE_NAMES.get(wanted_type, ""), pane["type"],
                                                              pane["typeName"]))
        mask = SIDE_MASK if index == 0 else MAIN_MASK
        check.expect(pane["allowed"] == mask, "%s: pane %d mask 0x%X (got %r)" % (what, index, mask, pane["allowed"]))
        check.expect(mask >> MASK_BITS[pane["type"]] & 1 if pane["type"] in MASK_BITS else False,
                     "%s: pane %d shows a type its mask allows" % (what, index))
        if cursors is not None:
            check.expect(pane["cursor"] == cursors[index], "%s: pane %d cursor %d (got %r)" %
                         (what, index, cursors[index], pane["cursor"]))


def check_views_value(settings, dump, what):
    kind, payload = read_value(settings, "Views")
    check.expect(kind == REG_BINARY and payload is not None and len(payload) == 52,
                 "%s: \"Views\" is binary of 52 bytes (got type %r, %r bytes)" %
                 (what, kind, None if payload is None else len(payload)))
    if kind == REG_BINARY and payload is not None and len(payload) == 52 and dump is not None and dump.ok:
        stored = list(struct.unpack("<13i", payload))
        dumped = [dump.panes[i]["type"] for i in range(13)]
        check.expect(stored == dumped, "%s: \"Views\" %r equals the panes' types %r" % (what, stored, dumped))


# --- 1. Layout 6, the console moved to pane 1, and the restart ---------------

types6 = list(DEFAULT_TYPES)
types6[1], types6[12] = 12, 5  # pane 12 gives the console up and takes pane 1's former type
if vmwin_run("S1", "layout 6; view 1 console; dump a.json; shot main a.png; quit", "layout 6"):
    data = load("a.json")
    if data is not None:
        first = Dump(data, "layout 6")
        if first.ok:
            check.expect(first.main.get("layout") == 6, "layout 6: the frame's layout (got %r)" %
                         first.main.get("layout"))
            check.expect(first.visible() == [0, 1, 2, 12], "layout 6: visible panes 0, 1, 2, 12 (got %r)" %
                         first.visible())
            check_panes(first, types6, DEFAULT_CURSORS)
            previous = [first.panes[i]["previous"] for i in range(13)]
            check.expect(previous == DEFAULT_TYPES, "layout 6: every pane's previous type is the one it was "
                         "created with %r (got %r)" % (DEFAULT_TYPES, previous))
            check.expect(first.panes[1]["client"] is not None, "layout 6: pane 1 holds the console's client")
            check_grid(first, 6)
            check.expect(first.main_splitter["active"] == -1, "layout 6: no active pane (got %r)" %
                         first.main_splitter["active"])
            check_bars_shot("layout 6", "a.png", first)
        check_views_value("S1", first, "layout 6")
        if vmwin_run("S1", "dump b.json", "restart in layout 6"):
            data = load("b.json")
            if data is not None:
                second = Dump(data, "restart")
                if second.ok:
                    check.expect(second.main.get("layout") == 6, "restart: the frame's layout (got %r)" %
                                 second.main.get("layout"))
                    check.expect(second.visible() == [0, 1, 2, 12], "restart: visible panes 0, 1, 2, 12 (got %r)" %
                                 second.visible())
                    check_panes(second, types6, DEFAULT_CURSORS)
                    check_grid(second, 6)
                check_views_value("S1", second, "restart")
    kind, payload = read_value("S1", "layout")
    check.expect(kind == REG_DWORD and payload == int32s([6]), "\"layout\" holds 6 (got %r %r)" % (kind, payload))

# --- 2. Dragging the inner column line of layout 5 ---------------------------

if vmwin_run("S2", "layout 5; dump p.json", "layout 5"):
    data = load("p.json")
    before = Dump(data, "layout 5") if data is not None else None
    if before is not None and before.ok:
        columns, rows = check_grid(before, 5)
        main = before.main_splitter
        _, _, width, height = main["geometry"]
        outer = bool(main["outerBorder"])
        specs_c, specs_r = LAYOUTS[5][0], LAYOUTS[5][1]
        grid_panes = [(r, c, rs, cs) for _, r, c, rs, cs in placements(5)]
        x, y = columns[2][0] + 2, height // 2
        hot = hit_test((x, y), grid_panes, columns, rows)
        check.expect(hot[1] == 2, "the model finds column line 2 at (%d, %d) (found %r)" % (x, y, hot))
        moved_c, moved_r = drag_lines(columns, rows, hot, (x, y), (x + 100, y))
        captured_c = capture(moved_c, specs_c, width, outer)
        captured_r = capture(moved_r, specs_r, height, outer)
        script = ("layout 5; drag @MainSplitter %d %d %d %d; dump q.json; layout 2; layout 5; dump c.json"
                  % (x, y, x + 100, y))
        if vmwin_run("S2", script, "drag"):
            for name, what in (("q.json", "after the drag"), ("c.json", "layout 5 again")):
                data = load(name)
                dump = Dump(data, what) if data is not None else None
                if dump is not None and dump.ok:
                    check_grid(dump, 5, captured_c, captured_r)
            kind, payload = read_value("S2", "Layout_1_2_2.cols")
            check.expect(kind == REG_BINARY and payload == pairs(captured_c),
                         "\"Layout_1_2_2.cols\" holds the captured columns %r (got %r %r)" %
                         ([(float(w), m) for w, m in captured_c], kind,
                          payload and [struct.unpack_from("<fi", payload, i) for i in range(0, len(payload) - 7, 8)]))
            kind, payload = read_value("S2", "Layout_1_2_2.rows")
            check.expect(kind == REG_BINARY and payload == pairs(captured_r),
                         "\"Layout_1_2_2.rows\" holds the captured rows %r (got %r %r)" %
                         ([(float(w), m) for w, m in captured_r], kind,
                          payload and [struct.unpack_from("<fi", payload, i) for i in range(0, len(payload) - 7, 8)]))

            # The outermost line: the end line at the right, beside row 0's middle.
            data = load("c.json")
            again = Dump(data, "layout 5 again") if data is not None else None
            if again is not None and again.ok:
                lines = [[e[2], e[3]] for e in again.main_splitter["columns"]]
                row_lines = [[e[2], e[3]] for e in again.main_splitter["rows"]]
                ex = width - 2
                ey = (row_lines[0][0] + row_lines[1][0]) // 2
                hot = hit_test((ex, ey), grid_panes, lines, row_lines)
                check.expect(not draggable(hot[1], lines) and not draggable(hot[0], row_lines),
                             "the model finds no draggable line at (%d, %d) (found %r)" % (ex, ey, hot))
                if vmwin_run("S2", "drag @MainSplitter %d %d %d %d; dump e.json" % (ex, ey, ex - 100, ey),
                             "outermost drag"):
                    data = load("e.json")
                    after = Dump(data, "outermost drag") if data is not None else None
                    if after is not None and after.ok:
                        check.expect(after.main_splitter["columns"] == again.main_splitter["columns"] and
                                     after.main_splitter["rows"] == again.main_splitter["rows"],
                                     "a drag on the outermost line moves nothing (before %r, after %r)" %
                                     (again.main_splitter["columns"], after.main_splitter["columns"]))

        # The switch button of pane 2: pressed, its list of offered types
        # opens below it; releasing over the first row picks that type, and
        # releasing below the last offered row picks nothing.
        offered = [t for j, t in enumerate(SWITCH_LIST) if t is not None and MAIN_MASK >> j & 1]
        box = cell(columns, rows, 0, 2, 1, 1, outer)
        sx, sy = box[2] - 50 + 10, 8 + 7
        first_row = 15 + 7  # y / 15 - 1 = 0
        below = 15 * (len(offered) + 1) + 7  # y / 15 - 1 = the offered count
        script = ("layout 5; drag 2 %d %d %d %d; dump s1.json; shot main s1.png; drag 2 %d %d %d %d; dump s2.json" %
                  (sx, sy, sx, 8 + first_row, sx, sy, sx, 8 + below))
        if vmwin_run("S7", script, "switch button"):
            for name, what in (("s1.json", "switch row 0"), ("s2.json", "switch below its rows")):
                data = load(name)
                dump = Dump(data, what) if data is not None else None
                if dump is not None and dump.ok:
                    pane = dump.panes[2]
                    switch = dump.switch(2) or {}
                    check.expect(pane["type"] == offered[0] and switch.get("shown") == offered[0],
                                 "%s: pane 2 shows type %d (got %r, the switch names %r)" %
                                 (what, offered[0], pane["type"], switch.get("shown")))
                    check.expect(not switch.get("dropped") and switch.get("geometry", [0] * 4)[2:] == [42, 15],
                                 "%s: the list is closed again, 42 x 15 (got %r, %r)" %
                                 (what, switch.get("dropped"), switch.get("geometry")))
                    # Clicking into the pane's child made the pane active.
                    check.expect(dump.main_splitter["active"] == 2, "%s: the main splitter's pane 2 is active (got %r)"
                                 % (what, dump.main_splitter["active"]))
                    if name == "s1.json":
                        check_bars_shot(what, "s1.png", dump, active=2)

# Every layout's grid, on the default client and on an odd-sized one.
VISIBLE = {1: [0, 1], 2: [0, 1, 2], 3: [0, 1, 2], 4: [0, 1, 2, 6], 5: [0, 1, 2, 3, 6], 6: [0, 1, 2, 12],
           7: [0, 1, 2, 3, 4, 5, 6]}
for settings, size in (("SL", None), ("SM", "1111x777")):
    script = "; ".join("layout %d; dump l%d.json" % (n, n) for n in range(1, 8))
    command = [vmwin, "--settings-dir", settings] + (["--size", size] if size else []) + ["-c", script]
    result = check.run(command, timeout=120)
    check.expect(result.returncode == 0, "all layouts (%s): exits 0 (got %d: %s)" %
                 (size or "default size", result.returncode, result.stderr.strip()))
    if result.returncode != 0:
        continue
    for n in range(1, 8):
        data = load("l%d.json" % n)
        dump = Dump(data, "layout %d (%s)" % (n, size or "default size")) if data is not None else None
        if dump is not None and dump.ok:
            check.expect(dump.main.get("layout") == n and dump.visible() == VISIBLE[n],
                         "%s: visible panes %r (got layout %r, %r)" % (dump.what, VISIBLE[n], dump.main.get("layout"),
                                                                      dump.visible()))
            check_grid(dump, n)

# A console that a layout places twice: the earlier pane goes back to the
# type it was given at creation (its previous type), not to the one it
# showed last.
if vmwin_run("SN", "layout 5; view 2 panel; view 2 console; layout 6; dump n.json", "second console"):
    data = load("n.json")
    dump = Dump(data, "second console") if data is not None else None
    if dump is not None and dump.ok:
        check_panes(dump, DEFAULT_TYPES)

# Help taken by pane 1 while pane 0 shows it: pane 0's mask refuses pane
# 1's former type (5), so it goes back to its previous type.
if vmwin_run("SH", "layout 5; view 0 help; view 1 help; dump h.json", "second help"):
    data = load("h.json")
    dump = Dump(data, "second help") if data is not None else None
    if dump is not None and dump.ok:
        wanted = list(DEFAULT_TYPES)
        wanted[1] = 16
        check_panes(dump, wanted)
        check_grid(dump, 5)

# A type the pane's mask refuses, and a pane the layout does not place, fail
# their step.
for script, line in (("layout 5; view 0 image", "vmwin: step 2 (view 0 image): pane 0 does not allow view type 5"),
                     ("layout 5; view 2 images", "vmwin: step 2 (view 2 images): pane 2 does not allow view type 8"),
                     ("layout 5; view 12 console", "vmwin: step 2 (view 12 console): pane 12 is not shown in layout 5")):
    result = check.run([vmwin, "--settings-dir", "SF", "-c", script], timeout=120)
    check.expect(result.returncode == 1 and result.stderr.strip() == line,
                 "%r fails with %r (got %d: %r)" % (script, line, result.returncode, result.stderr.strip()))

# --- 3. Layout 0 without a project -------------------------------------------

for settings, script, what in (("S3", "layout 0; dump d.json", "layout 0 fresh"),
                               ("S3b", "layout 3; layout 0; dump d.json", "layout 0 after 3")):
    if vmwin_run(settings, script, what):
        data = load("d.json")
        dump = Dump(data, what) if data is not None else None
        if dump is not None and dump.ok:
            check.expect(dump.main.get("layout") == 0, "%s: the frame's layout (got %r)" % (what, dump.main.get("layout")))
            check.expect(dump.visible() == [11], "%s: only pane 11 is shown (got %r)" % (what, dump.visible()))
            check.expect(dump.panes[11]["type"] == 16, "%s: pane 11 shows help (got %r)" % (what, dump.panes[11]["type"]))
            check_grid(dump, 0)

# --- 4. Wrong stored values --------------------------------------------------

write_value("S4", "layout", REG_DWORD, int32s([5]))
views = list(DEFAULT_TYPES)
views[1], views[2] = 99, 30
write_value("S4", "Views", REG_BINARY, int32s(views))
cursors = list(DEFAULT_CURSORS)
cursors[1], cursors[0] = 9, 3
write_value("S4", "View.cursors", REG_BINARY, int32s(cursors))
write_value("S4", "Layout_1_2_2.cols", REG_BINARY, pairs([(0.0, 350), (float("nan"), 50), (0.5, 0)]))
write_value("S4", "Layout_1_2_2.rows", REG_BINARY, pairs([(0.25, 100), (0.75, 100)]))
wanted_cursors = list(DEFAULT_CURSORS)
wanted_cursors[1] = -1
if vmwin_run("S4", "dump w.json", "wrong values"):
    data = load("w.json")
    dump = Dump(data, "wrong values") if data is not None else None
    if dump is not None and dump.ok:
        check.expect(dump.main.get("layout") == 5, "wrong values: layout 5 (got %r)" % dump.main.get("layout"))
        check.expect(dump.visible() == [0, 1, 2, 3, 6], "wrong values: panes 0, 1, 2, 3, 6 (got %r)" % dump.visible())
        check_panes(dump, DEFAULT_TYPES, wanted_cursors)
        check_grid(dump, 5)

# Stored weights of layout 5: a good pair is used; a pair with an unusable
# number or the wrong count leaves both to the layout's defaults.
GOOD_COLUMNS = [(0.0, 350), (0.25, 50), (0.75, 0)]
GOOD_ROWS = [(0.25, 100), (0.75, 100)]
WEIGHT_CASES = [
    ("good pair", GOOD_COLUMNS, GOOD_ROWS, True),
    ("infinite weight", [(0.0, 350), (float("inf"), 50), (0.75, 0)], GOOD_ROWS, False),
    ("weight over 1000", GOOD_COLUMNS, [(0.25, 100), (1001.0, 100)], False),
    ("huge minimum", [(0.0, 350), (0.25, 99999), (0.75, 0)], GOOD_ROWS, False),
    ("negative minimum", GOOD_COLUMNS, [(0.25, -5), (0.75, 100)], False),
    ("three rows", GOOD_COLUMNS, GOOD_ROWS + [(0.5, 100)], False),
]
for number, (what, stored_columns, stored_rows, used) in enumerate(WEIGHT_CASES):
    settings = "W%d" % number
    write_value(settings, "layout", REG_DWORD, int32s([5]))
    write_value(settings, "Layout_1_2_2.cols", REG_BINARY, pairs(stored_columns))
    write_value(settings, "Layout_1_2_2.rows", REG_BINARY, pairs(stored_rows))
    if vmwin_run(settings, "dump w.json", what):
        data = load("w.json")
        dump = Dump(data, what) if data is not None else None
        if dump is not None and dump.ok:
            if used:
                check_grid(dump, 5, stored_columns, stored_rows)
            else:
                check_grid(dump, 5)

# 64 bytes of types are ignored whole; 60 bytes are taken.
for settings, count, what in (("S5", 16, "64-byte Views"), ("S6", 15, "60-byte Views")):
    write_value(settings, "layout", REG_DWORD, int32s([5]))
    stored = list(DEFAULT_TYPES) + [28, 29, 28][:count - 13]
    stored[2] = 16
    write_value(settings, "Views", REG_BINARY, int32s(stored))
    wanted = list(DEFAULT_TYPES)
    if count * 4 <= 60:
        wanted[2] = 16
    if vmwin_run(settings, "dump v.json", what):
        data = load("v.json")
        dump = Dump(data, what) if data is not None else None
        if dump is not None and dump.ok:
            check_panes(dump, wanted)
            check_grid(dump, 5)
        check_views_value(settings, dump, what)

check.finish()
