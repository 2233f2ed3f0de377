"""The settings stack of the main window, the panel dialog of the GPU
choice, the export of the global settings and the wizard, against a packing
of the panels and readers of the registry's files written here without any
code of the program. Opened panels stack up in the settings column and
every panel's rectangle is the packing's; a panel opened again comes
forward, a closed one is named once; "GPUs to use" asks through the panel
dialog, which stores the mask and its rectangle and opens there next time,
refuses planted rectangles of no use, changes nothing on Cancel and gives
way to a message without a device; the export writes a file the headless
program imports and remembers its folder, where the next export starts; the
wizard lines its buttons up from the right, refuses what its page refuses,
keeps its least size and ends with Finish's code."""

import json
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import registry_files as reg  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin
veldmark = check.args.veldmark

ALIGNMENT, APPLICATION, RECONSTRUCTION = "Alignment Settings", "Application Settings", "Reconstruction Settings"

# Layout flags of a stacked panel.
SPAN_BITS, FULL_WIDTH, FULL_WIDTH_FIRST, FULL_WIDTH_ALWAYS = 0x700, 0x800, 0x1000000, 0x4000000
SPANS = {0x100: 2, 0x200: 3, 0x400: 4}
OPENED_PANEL = FULL_WIDTH_FIRST
DIALOG_PANEL = 0x1008000
# The stack's measures: gaps between columns and panels, margins, the
# column width limit, the bar's width, the wheel's pixels per unit.
GAP_X, GAP_Y, MARGIN, TOP_MARGIN, COLUMN_LIMIT, BAR = 2, 2, 0, 0, 150, 12
WHEEL_FACTOR = 0.3
FIRST_WASTE = 9999999

# The GPU choice.
TWO_DEVICES = "AlphaGPU:7.5:4294967296,BetaGPU:8.6:8589934592"
DEVICE_NAMES = ["AlphaGPU", "BetaGPU"]
GPU_CAPTION, GPU_HEADING, GPU_PANEL = "Selected GPU Devices", "Select GPU devices to use.", "GPU Devices:"
GPU_KEY = reg.SECTION + "\\D-" + GPU_PANEL
NO_DEVICE_CAPTION = "No Sufficient CUDA Capable Devices Found."
NO_DEVICE_TEXT = ("Application requires at least one nVidia GPU with CUDA compute capability at least 2.0, and "
                  "with a minimum of 512MB GPU memory. Try to update your GPU driver.")
MASK = "selectedCudaGpuDevices"
BUTTONS_ABOVE_BOTTOM, STACK_ABOVE_BOTTOM = 33, 60
DIALOG_LEAST = (250, 240)
OK_CODE, CANCEL_CODES = 1, (2, 0)

# The export of the global settings.
EXPORT_FOLDER_VALUE = "exportGlobalConfigPath"

# The wizard.
BACK, NEXT, FINISH = "< Back", "Next >", "Finish"
FINISH_CODE = 1054
WIZARD_LEAST = (400, 400)
WIZARD_EDGE, WIZARD_GAP, PAGE_ABOVE_BACK = 10, 10, 24


# --- The packing of a panel stack --------------------------------------------


def span_of(flags):
    return SPANS.get(flags & SPAN_BITS, 1)


def double(value):
    return value


def single(value):
    """The value rounded to a 32-bit float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def best_start(heights, span):
    """(start column, top) of a panel of `span` columns: a start replaces
    the best so far when its top or its waste is lower."""
    best, best_top, best_waste = 0, heights[0], FIRST_WASTE
    for start in range(0, len(heights) - span + 1):
        top = max(heights[start:start + span])
        waste = sum(top - h for h in heights[start:start + span])
        if top < best_top or waste < best_waste:
            best, best_top, best_waste = start, top, waste
    return best, best_top


class Packer:
    """The packing of panels (stack index, flags, height) into columns of
    the available width; `rects` maps stack indices to [l, t, r, b]. `real`
    rounds the floating-point column width (double or single precision)."""

    def __init__(self, width, real):
        self.width = width
        self.real = real
        self.rects = {}

    def pack(self, start_y, items, columns, balance):
        column_width = self.real(self.width / columns)
        heights = [start_y] * columns
        group, group_y = 0, start_y
        i = 0
        while i < len(items):
            index, flags, height = items[i]
            span = span_of(flags)
            full = bool(flags & (FULL_WIDTH | FULL_WIDTH_ALWAYS)) or bool(flags & FULL_WIDTH_FIRST and index == 0) \
                or span >= columns
            if not full:
                best, top = best_start(heights, span)
                full = best == 0 and span == columns
            if full:
                if i > group:
                    # The open group is balanced first; then this panel
                    # again, over the balanced heights.
                    group_y = self.balance(group_y, max(heights), items[group:i], columns)
                    heights = [group_y] * columns
                    group = i
                    continue
                top = max(heights) + GAP_Y
                self.rects[index] = [MARGIN, top, MARGIN + self.width - GAP_X, top + height]
                heights = [top + height] * columns
            else:
                left = MARGIN + math.floor(self.real(best * column_width))
                right = MARGIN + math.floor(self.real((best + span) * column_width)) - GAP_X
                top += GAP_Y
                self.rects[index] = [left, top, right, top + height]
                for column in range(best, best + span):
                    heights[column] = top + height
            if all(h == heights[0] for h in heights):
                group, group_y = i + 1, heights[0]
            i += 1
        result = max(heights)
        if balance and group < len(items):
            result = self.balance(group_y, result, items[group:], columns)
        return result

    def balance(self, start_y, bottom, group, current):
        """Packs the group again into fewer columns while that is not
        taller; the first taller count makes the previous one win."""
        fit = self.width // (GAP_X + COLUMN_LIMIT)
        most = max(1, min(fit, len(group)))
        best, best_count = bottom, current
        for columns in range(most, 0, -1):
            if columns == current:
                continue
            result = self.pack(start_y, group, columns, False)
            if result <= best:
                best, best_count = result, columns
            else:
                best = self.pack(start_y, group, best_count, False)
                break
        return best


def available_width(client_width, bar):
    return client_width + GAP_X - 2 * MARGIN - (BAR if bar else 0)


def predict(client_width, client_height, scroll, bar, panels, real=double):
    """(rectangles in stack order, scroll range) of one layout pass of
    `panels` [(flags, height)]."""
    width = available_width(client_width, bar)
    if not panels or width < 0:
        return [], 0
    columns = max(1, min(math.ceil(width / (MARGIN + COLUMN_LIMIT)), len(panels)))
    packer = Packer(width, real)
    items = [(index, flags, height) for index, (flags, height) in enumerate(panels)]
    bottom = packer.pack(TOP_MARGIN - scroll - GAP_Y, items, columns, True)
    return [packer.rects[index] for index in range(len(panels))], bottom + TOP_MARGIN + scroll - client_height


def prove_packing():
    """The packing on the cases its rules are told by."""
    def rects(client_width, panels, bar=False):
        return predict(client_width, 10000, 0, bar, panels)[0]

    got = rects(298, [(0, 40), (0, 40)])
    check.expect([(r[0], r[2]) for r in got] == [(0, 148), (150, 298)],
                 "packing: client width 298 gives two columns of 150 (got %r)" % got)
    got = rects(299, [(0, 40), (0, 40), (0, 40)])
    check.expect([(r[0], r[2]) for r in got] == [(0, 98), (100, 198), (200, 299)],
                 "packing: client width 299 gives three columns of about 100 (got %r)" % got)
    got = best_start([100, 50, 200, 200], 2)
    check.expect(got == (2, 200), "packing: a later start with less waste replaces a lower one (got %r)" % (got,))
    got = rects(298, [(FULL_WIDTH_FIRST, 30), (FULL_WIDTH_FIRST, 40), (0, 40)])
    check.expect([(r[0], r[2]) for r in got] == [(0, 298), (0, 148), (150, 298)],
                 "packing: 0x1000000 spans the full width only while first (got %r)" % got)
    got = rects(598, [(0, 50)] * 3)
    check.expect([(r[0], r[2]) for r in got] == [(0, 198), (200, 398), (400, 598)],
                 "packing: three equal panels 600 wide take three columns of 200 (got %r)" % got)
    # A full-width panel balances the open group above it: two short
    # panels and a tall one beside each other, then a full-width one.
    got = rects(598, [(0, 10), (0, 10), (0, 100), (FULL_WIDTH, 20)])
    check.expect(got == [[0, 0, 198, 10], [200, 0, 398, 10], [400, 0, 598, 100], [0, 102, 598, 122]],
                 "packing: a full-width panel goes below the balanced group (got %r)" % got)
    # The last group, balanced, takes one column when that is no taller.
    got = rects(298, [(0, 10), (0, 10), (0, 10)])
    check.expect(got == [[0, 0, 148, 10], [150, 0, 298, 10], [0, 12, 298, 22]],
                 "packing: a lone panel of the last group takes the width (got %r)" % got)
    # A two-column panel starts where the columns are lowest; two columns
    # would be taller, so the three stay.
    got = rects(448, [(0, 100), (0, 50), (0x100, 30)])
    check.expect(got == [[0, 0, 148, 100], [150, 0, 298, 50], [150, 52, 448, 82]],
                 "packing: a two-column panel beside a taller one (got %r)" % got)
    # The bar takes 12 pixels of the width.
    got = rects(310, [(0, 40), (0, 40)], bar=True)
    check.expect([(r[0], r[2]) for r in got] == [(0, 148), (150, 298)], "packing: the bar's 12 pixels (got %r)" % got)
    # Rows start at the top margin less the scroll position.
    got, scroll_range = predict(298, 50, 30, True, [(FULL_WIDTH, 100)])
    check.expect(got == [[0, -30, 286, 70]] and scroll_range == 50,
                 "packing: scrolled by 30 with the bar (got %r, range %r)" % (got, scroll_range))


def stack_panels(stack):
    return [(p.get("flags", 0), p["rect"][3] - p["rect"][1]) for p in stack.get("panels", [])]


def expect_packed(stack, what):
    """Every dumped rectangle is the packing's, from the dumped client
    size, scroll position, bar (a scroll range), flags and heights."""
    panels = stack.get("panels", [])
    try:
        width, height = int(stack["clientWidth"]), int(stack["clientHeight"])
        scroll, scroll_max = int(stack["scroll"]), int(stack["scrollMax"])
        got = [list(p["rect"]) for p in panels]
        flags = stack_panels(stack)
    except (KeyError, TypeError, ValueError, IndexError) as error:
        check.expect(False, "%s: the stack's dump has its members (%s: %r)" % (what, error, stack))
        return
    bar = scroll_max > 0
    tried = []
    for real in (double, single):
        want, scroll_range = predict(width, height, scroll, bar, flags, real)
        tried.append(want)
        if want == got:
            break
    check.expect(got in tried, "%s: the panels lie where the packing puts them (client %dx%d, scroll %d of %d, "
                 "flags and heights %r: want %r, got %r)" % (what, width, height, scroll, scroll_max, flags,
                                                             tried[0], got))
    if bar:
        check.expect(scroll_range == scroll_max and 0 <= scroll <= scroll_max,
                     "%s: the scroll range is the packed bottom less the client (want %d, got %d, at %d)" %
                     (what, scroll_range, scroll_max, scroll))
    else:
        check.expect(scroll_range < 1 and scroll == 0,
                     "%s: without a bar the panels fit (range %d, scroll %d)" % (what, scroll_range, scroll))


# --- Runs and dumps ------------------------------------------------------------


def quoted(text):
    """A word of a vmwin script: quotes group, backslashes escape."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def folder(name):
    path = check.path(name)
    os.makedirs(path, exist_ok=True)
    return path


class Run:
    """One vmwin run of a script: its exit, the printed lines and the JSON
    files it wrote."""

    def __init__(self, name, settings, steps, gallery=None, size=None, **env):
        self.name = name
        with open(check.path(name + ".steps"), "w") as f:
            f.write("\n".join(steps) + "\n")
        command = [vmwin, "--settings-dir", settings]
        if gallery:
            control, data = gallery
            with open(check.path(name + ".json"), "w") as f:
                json.dump(data, f)
            command += ["--offscreen", "--widget", control, name + ".json"]
            env.setdefault("QT_QPA_PLATFORM", None)
        if size:
            command += ["--size", size]
        self.result = check.run(command + ["-f", name + ".steps"], timeout=240, **env)
        self.ok = self.result.returncode == 0
        check.expect(self.ok, "%s: the run exits 0 (got %d: %s)" % (name, self.result.returncode,
                                                                    self.result.stderr.strip()[-500:]))
        self.lines = self.result.stdout.splitlines()

    def printed(self, line, what):
        check.expect(line in self.lines, "%s: %s prints %r (got %r)" % (self.name, what, line, self.lines))

    def load(self, file):
        try:
            with open(check.path(file)) as f:
                return json.load(f)
        except (OSError, ValueError) as error:
            check.expect(False, "%s: %s is readable JSON (%s)" % (self.name, file, error))
            return None


def nodes_with(window, member):
    return [node for node in vmwin_check.walk(window) if member in node]


def main_stack(dump, what):
    """The settings stack's node of the main window."""
    stacks = nodes_with(dump["windows"][0], "stack") if dump and dump.get("windows") else []
    check.expect(len(stacks) == 1, "%s: the main window has one panel stack (got %d)" % (what, len(stacks)))
    return stacks[0] if len(stacks) == 1 else None


def titles(stack):
    return [p.get("title") for p in (stack or {}).get("panels", [])]


def dialog_windows(dump, caption=None):
    """[(window, node with "dialog")] of the dump, of that caption when
    given."""
    found = []
    for window in (dump or {}).get("windows", []):
        for node in nodes_with(window, "dialog"):
            if caption is None or node["dialog"].get("caption") == caption:
                found.append((window, node))
    return found


def one_dialog(dump, caption, what):
    found = dialog_windows(dump, caption)
    check.expect(len(found) == 1, "%s: one dialog %r is shown (got %r)" % (
        what, caption, [node["dialog"] for _w, node in dialog_windows(dump)]))
    return found[0] if len(found) == 1 else (None, None)


def buttons(window):
    """Text -> node of the window's push buttons, a visible one first."""
    found = {}
    for node in vmwin_check.walk(window):
        text = node.get("text")
        if "Button" in node.get("class", "") and text and not (text in found and found[text].get("visible")):
            found[text] = node
    return found


def right(node):
    return node["geometry"][0] + node["geometry"][2]


def bottom(node):
    return node["geometry"][1] + node["geometry"][3]


# --- The settings stack ------------------------------------------------------


def panel_stack():
    settings = folder("P")
    steps = [
        'open-panel "%s"' % ALIGNMENT, "dump p1.json",
        "press ID_APP_SETTINGS", "dump p2.json",
        'open-panel "%s"' % ALIGNMENT, "dump p3.json",
        'panel-button "%s" close' % APPLICATION, "dump p4.json",
        'open-panel "%s"' % RECONSTRUCTION, "press ID_APP_SETTINGS", "dump p5.json",
    ]
    run = Run("p", settings, steps)
    if not run.ok:
        return
    wanted = [
        ("p1.json", [ALIGNMENT], []),
        ("p2.json", [APPLICATION, ALIGNMENT], []),
        ("p3.json", [ALIGNMENT, APPLICATION], []),
        ("p4.json", [ALIGNMENT], [APPLICATION]),
        ("p5.json", [APPLICATION, RECONSTRUCTION, ALIGNMENT], [APPLICATION]),
    ]
    shown = None
    for file, order, closed in wanted:
        dump = run.load(file)
        stack = main_stack(dump, file)
        if stack is None:
            continue
        state = stack["stack"]
        check.expect(titles(state) == order, "%s: the stack lists %r (got %r)" % (file, order, titles(state)))
        check.expect(state.get("closed") == closed, "%s: closed %r (got %r)" % (file, closed, state.get("closed")))
        for panel in state.get("panels", []):
            check.expect(isinstance(panel.get("flags"), int) and panel["flags"] & OPENED_PANEL,
                         "%s: an opened panel carries 0x1000000 (%r)" % (file, panel))
        type_ids = [p.get("typeId") for p in state.get("panels", [])]
        check.expect(all(isinstance(t, int) for t in type_ids), "%s: type ids (got %r)" % (file, type_ids))
        expect_packed(state, file)
        if file == "p1.json":
            frame = vmwin_check.find(dump["windows"], "MainFrame")
            check.expect(frame is not None and frame.get("layout") == 1,
                         "p1: opening a panel in layout 0 switches to layout 1 (got %r)" % (frame or {}).get("layout"))
        if file == "p2.json":
            shown = stack
    if shown is not None:
        scrolled(shown)


def scrolled(stack):
    """One wheel notch over the stack's bar scrolls by 0.3 a unit; the
    panels move with it as the packing says."""
    state = stack["stack"]
    if state.get("scrollMax", 0) <= 0:
        print("the stack of two panels has no bar: the wheel is not tried")
        return
    if not stack.get("objectName"):
        check.expect(False, "the settings stack has an object name to aim the wheel at")
        return
    x = stack["geometry"][2] - BAR // 2
    steps = ['open-panel "%s"' % ALIGNMENT, "press ID_APP_SETTINGS",
             "wheel @%s %d 10 -120" % (stack["objectName"], x), "dump q1.json"]
    run = Run("q", folder("Q"), steps)
    if not run.ok:
        return
    after = main_stack(run.load("q1.json"), "q1.json")
    if after is None:
        return
    want = min(state["scrollMax"], int(120 * WHEEL_FACTOR))
    check.expect(after["stack"].get("scroll") == want, "q1: one notch scrolls to %d (got %r)" %
                 (want, after["stack"].get("scroll")))
    expect_packed(after["stack"], "q1.json")


# --- The GPU choice ------------------------------------------------------------


GPU_STEPS = ['open-panel "%s"' % RECONSTRUCTION, "edit-row appBtnGPUs press"]


def stored_rect(settings, what):
    try:
        return reg.decode_rect(reg.read_binary(settings, GPU_KEY, "winRect"))
    except (OSError, ValueError) as error:
        check.expect(False, "%s: a 16-byte winRect under %r (%s)" % (what, GPU_KEY, error))
        return None


def read_store(settings, what):
    try:
        return reg.decode_store(settings)
    except (OSError, ValueError) as error:
        check.expect(False, "%s: appConfig is read (%s)" % (what, error))
        return None


def read_mask(settings, what):
    return (read_store(settings, what) or {}).get(MASK)


def window_rect(window):
    x, y, w, h = window["geometry"]
    return (x, y, x + w, y + h)


def gpu_dialog(dump, ticks, what):
    """Checks the dialog's rows and layout; answers its window."""
    window, node = one_dialog(dump, GPU_CAPTION, what)
    if window is None:
        return None
    check.expect(node["dialog"].get("heading") == GPU_HEADING, "%s: the heading (got %r)" % (
        what, node["dialog"].get("heading")))
    panels = nodes_with(window, "grid")
    check.expect(len(panels) == 1, "%s: one settings panel in the dialog (got %d)" % (what, len(panels)))
    if panels:
        rows = [(r.get("key"), r.get("label"), r.get("shown")) for r in panels[0]["grid"]]
        # A yes/no row shows "True" or "False".
        want = [("gpuId%d" % i, name, "True" if tick else "False") for i, (name, tick) in
                enumerate(zip(DEVICE_NAMES, ticks))]
        check.expect(rows == want, "%s: one ticked or unticked row per device (want %r, got %r)" % (what, want, rows))
    stacks = nodes_with(window, "stack")
    check.expect(len(stacks) == 1, "%s: one panel stack in the dialog (got %d)" % (what, len(stacks)))
    width, height = window["geometry"][2], window["geometry"][3]
    if stacks:
        stack = stacks[0]
        state = stack["stack"]
        check.expect(titles(state) == [GPU_PANEL], "%s: the stack holds %r (got %r)" % (what, GPU_PANEL,
                                                                                        titles(state)))
        for panel in state.get("panels", []):
            check.expect(panel.get("flags", 0) & DIALOG_PANEL == DIALOG_PANEL,
                         "%s: the dialog's panel carries 0x1008000 (got %r)" % (what, panel.get("flags")))
        check.expect(bottom(stack) == height - STACK_ABOVE_BOTTOM and stack["geometry"][2] == width,
                     "%s: the stack is client-wide and ends 60 px above the client's bottom (stack %r, client %dx%d)"
                     % (what, stack["geometry"], width, height))
        expect_packed(state, what + " dialog")
    found = buttons(window)
    ok, cancel = found.get("OK"), found.get("Cancel")
    check.expect(ok is not None and cancel is not None, "%s: OK and Cancel (got %r)" % (what, sorted(found)))
    if ok and cancel:
        for button in (ok, cancel):
            check.expect(button["geometry"][1] == height - BUTTONS_ABOVE_BOTTOM,
                         "%s: %s's top 33 px above the client's bottom (got %r, client height %d)" %
                         (what, button["text"], button["geometry"], height))
        left, end = ok["geometry"][0], right(cancel)
        check.expect(abs((left + end) - width) <= 1,
                     "%s: OK and Cancel together centred (from %d to %d of %d)" % (what, left, end, width))
    return window


def first_height(window, what):
    """Without a stored rectangle the client is the stack's top, the
    panel's height and 60 pixels high (no less than the least height)."""
    stacks = nodes_with(window, "stack")
    panels = stacks[0]["stack"].get("panels", []) if stacks else []
    if not panels:
        return
    rect = panels[0]["rect"]
    want = stacks[0]["geometry"][1] + rect[3] - rect[1] + STACK_ABOVE_BOTTOM
    height = window["geometry"][3]
    check.expect(height == want or (want < DIALOG_LEAST[1] and want <= height <= DIALOG_LEAST[1]),
                 "%s: the first height follows the panel (want %d, got %d)" % (what, want, height))


def gpu_choice():
    settings = folder("G")
    gpus = {"VELDMARK_CUDA_DEVICES": TWO_DEVICES}

    # OK after unticking the second device, at a size of its own.
    steps = GPU_STEPS + ["dump g1.json", "edit-row gpuId1 false", "resize-dialog 520 380", "dump g2.json",
                         'button "OK"', "dump g3.json"]
    run = Run("g1", settings, steps, **gpus)
    if not run.ok:
        return
    run.printed('edit-row gpuId1: "False"', "unticking gpuId1")
    run.printed('dialog "%s": %d' % (GPU_CAPTION, OK_CODE), "OK")
    default = gpu_dialog(run.load("g1.json"), [True, True], "g1")
    if default is not None:
        first_height(default, "g1")
    resized = gpu_dialog(run.load("g2.json"), [True, False], "g2")
    if resized is not None:
        check.expect(resized["geometry"][2:] == [520, 380], "g2: resize-dialog 520 380 (got %r)" %
                     resized["geometry"])
    check.expect(dialog_windows(run.load("g3.json")) == [], "g3: the dialog is gone after OK")
    mask = read_mask(settings, "g3")
    check.expect(mask == (reg.UINT32, 1), "g3: %s = 1 as unsigned (got %r)" % (MASK, mask))
    rect = stored_rect(settings, "g3")
    if rect is not None and resized is not None:
        check.expect(rect == window_rect(resized), "g3: winRect is the dialog's rectangle at its close (want %r, "
                     "got %r)" % (window_rect(resized), rect))

    # The next run opens there; Cancel after unticking gpuId0 changes
    # nothing.
    store_before = read_store(settings, "g2")
    bytes_before = reg.read_binary(settings, GPU_KEY, "winRect")
    steps = GPU_STEPS + ["dump g4.json", "edit-row gpuId0 false", 'button "Cancel"', "dump g5.json"]
    run = Run("g2", settings, steps, **gpus)
    if not run.ok:
        return
    again = gpu_dialog(run.load("g4.json"), [True, False], "g4")
    if again is not None and rect is not None:
        check.expect(window_rect(again) == rect, "g4: the dialog opens at the stored rectangle (want %r, got %r)" %
                     (rect, window_rect(again)))
    ended = [line for line in run.lines if line.startswith('dialog "%s": ' % GPU_CAPTION)]
    check.expect(ended in (['dialog "%s": %d' % (GPU_CAPTION, code)] for code in CANCEL_CODES),
                 "g2: Cancel ends the dialog (got %r)" % ended)
    check.expect(dialog_windows(run.load("g5.json")) == [], "g5: the dialog is gone after Cancel")
    check.expect(read_store(settings, "g5") == store_before, "g5: Cancel changes nothing in appConfig")
    check.expect(reg.read_binary(settings, GPU_KEY, "winRect") == bytes_before,
                 "g5: the rectangle is unchanged by a dialog that did not move")

    # Planted rectangles of no use count as not stored: the dialog opens
    # at its first size; its close stores a usable one.
    for number, planted in enumerate([(300, 200, 100, 600), (0, 0, 1 << 20, 1 << 20)]):
        name = "g%d" % (6 + number)
        reg.write_value(settings, GPU_KEY, "winRect", reg.REG_BINARY, reg.encode_rect(*planted))
        run = Run(name, settings, GPU_STEPS + ["dump %s.json" % name, 'button "Cancel"'], **gpus)
        if not run.ok:
            continue
        window = gpu_dialog(run.load(name + ".json"), [True, False], name)
        if window is not None and default is not None:
            check.expect(window["geometry"][2:] == default["geometry"][2:],
                         "%s: a planted winRect %r opens the dialog at its first size %r (got %r)" %
                         (name, planted, default["geometry"][2:], window["geometry"]))
            check.expect(stored_rect(settings, name) == window_rect(window),
                         "%s: the close stores the dialog's rectangle" % name)

    # Without a usable device: the message and no dialog.
    bare = folder("N")
    run = Run("n", bare, GPU_STEPS + ["dump n1.json", "messages n1m.json"], VELDMARK_CUDA_DEVICES="none")
    if not run.ok:
        return
    messages = run.load("n1m.json")
    if messages is not None:
        got = [(m.get("caption"), m.get("text")) for m in messages]
        check.expect(got == [(NO_DEVICE_CAPTION, NO_DEVICE_TEXT)], "n1: one message of no device (got %r)" % got)
        # A button's mnemonic "&" is not part of what a person reads.
        check.expect(all("Close" in [b.replace("&", "") for b in (m.get("buttons") or [])] for m in messages),
                     "n1: the message offers Close (got %r)" % [m.get("buttons") for m in messages])
    check.expect(dialog_windows(run.load("n1.json")) == [], "n1: no dialog without a device")
    mask = read_mask(bare, "n1")
    check.expect(mask is None, "n1: nothing is stored without a device (got %r)" % (mask,))


# --- The export of the global settings ----------------------------------------


def read_text_value(settings, name, what):
    try:
        return reg.read_string(settings, reg.SECTION, name)
    except (OSError, ValueError) as error:
        check.expect(False, "%s: %s is a text value (%s)" % (what, name, error))
        return None


def batch(settings, arguments):
    return check.run([veldmark] + arguments, timeout=120, XDG_CONFIG_HOME=settings,
                     VELDMARK_MACHINE_SETTINGS_DIR=os.path.join(settings, "machine"),
                     VELDMARK_TEMP_DIR=os.path.join(settings, "temp"))


def export_settings():
    settings = folder("E")
    out = folder("out")
    exported = os.path.join(out, "g.vmconfig")
    # The export is the command of the row "Export global settings".
    run = Run("e1", settings, ["files %s g.vmconfig" % quoted(out), "press 33403", "wait-idle", "dump e1.json"])
    if not run.ok:
        return
    dump = run.load("e1.json") or {}
    dialogs = dump.get("dialogs", [])
    check.expect([(d.get("kind"), d.get("answer")) for d in dialogs] == [("save", exported)],
                 "e1: one save dialog answered %r (got %r)" % (exported, dialogs))
    check.expect(os.path.isfile(exported), "e1: the export writes g.vmconfig")
    if os.path.isfile(exported):
        result = batch(folder("I"), ["-importGlobalSettings", exported, "-quit"])
        check.expect(result.returncode == 0, "the headless program imports the export (got %d: %s)" %
                     (result.returncode, result.stderr.strip()[-400:]))
        with open(exported, "rb") as f:
            whole = f.read()
        cut = os.path.join(folder("cut"), "half.vmconfig")
        with open(cut, "wb") as f:
            f.write(whole[:len(whole) // 2])
        result = batch(folder("I2"), ["-importGlobalSettings", cut, "-quit"])
        check.expect(result.returncode != 0, "the headless program refuses half of the export")
    remembered = read_text_value(settings, EXPORT_FOLDER_VALUE, "e1")
    check.expect(remembered == out + "/", "e1: %s = %r with its separator (got %r)" % (EXPORT_FOLDER_VALUE, out + "/",
                                                                                      remembered))

    # The next export, from the Application Settings panel's row, starts
    # there; cancelled, it writes nothing and keeps the folder.
    listing = sorted(os.listdir(out))
    whole = open(exported, "rb").read() if os.path.isfile(exported) else None
    run = Run("e2", settings, ["press ID_APP_SETTINGS", "files cancel", "edit-row appExportSettings press",
                               "wait-idle", "dump e2.json"])
    if not run.ok:
        return
    dialogs = (run.load("e2.json") or {}).get("dialogs", [])
    check.expect(len(dialogs) == 1 and dialogs[0].get("kind") == "save" and dialogs[0].get("answer") is None,
                 "e2: one cancelled save dialog (got %r)" % dialogs)
    if dialogs:
        started = dialogs[0].get("folder")
        check.expect(isinstance(started, str) and started.rstrip("/") == out,
                     "e2: the dialog starts in %r (got %r)" % (out, started))
    check.expect(sorted(os.listdir(out)) == listing and (open(exported, "rb").read() if whole else None) == whole,
                 "e2: the cancelled export writes nothing")
    check.expect(read_text_value(settings, EXPORT_FOLDER_VALUE, "e2") == out + "/",
                 "e2: the cancel keeps %s" % EXPORT_FOLDER_VALUE)


# --- The wizard -----------------------------------------------------------------

PAGES = [
    {"title": "Rig Images", "heading": "Choose the images of the rig.", "finish": False, "refuseNext": 0},
    {"title": "Rig Groups", "heading": "Group the cameras.", "finish": False, "refuseNext": 1},
    {"title": "Rig Report", "heading": "Check the rigs found.", "finish": True, "refuseNext": 0},
]


def wizard_state(run, file, page, shown, size):
    """The wizard on `page` with the buttons `shown` and the client
    `size`; answers (window, buttons)."""
    dump = run.load(file)
    found = dialog_windows(dump)
    check.expect(len(found) == 1, "%s: one wizard (got %r)" % (file, [n["dialog"] for _w, n in found]))
    if len(found) != 1:
        return None, {}
    window, node = found[0]
    want = {"caption": PAGES[page]["title"], "heading": PAGES[page]["heading"], "page": page}
    got = {key: node["dialog"].get(key) for key in want}
    check.expect(got == want, "%s: page, caption and heading (want %r, got %r)" % (file, want, got))
    check.expect(window["geometry"][2:] == list(size), "%s: the client is %r (got %r)" % (file, size,
                                                                                        window["geometry"]))
    found = buttons(window)
    visible = sorted(text for text, button in found.items() if button.get("visible") and text in (BACK, NEXT, FINISH))
    check.expect(visible == sorted(shown), "%s: the buttons shown are %r (got %r)" % (file, sorted(shown), visible))
    width, height = window["geometry"][2], window["geometry"][3]
    if NEXT in shown and NEXT in found:
        # Next ends 10 px left of Finish, or of the client's right edge.
        end = found[FINISH]["geometry"][0] - WIZARD_GAP if FINISH in shown and FINISH in found else width - WIZARD_EDGE
        check.expect(right(found[NEXT]) == end, "%s: Next ends at %d (got %r of %d)" % (
            file, end, found[NEXT]["geometry"], width))
    if FINISH in shown and FINISH in found:
        corner = (right(found[FINISH]), bottom(found[FINISH]))
        check.expect(corner == (width - WIZARD_EDGE, height - WIZARD_EDGE),
                     "%s: Finish's corner 10 px from the client's (got %r of %dx%d)" % (file, corner, width, height))
        if BACK in shown and BACK in found and NEXT not in shown:
            check.expect(right(found[BACK]) == found[FINISH]["geometry"][0] - WIZARD_GAP,
                         "%s: Back and Finish 10 px apart (got %r, %r)" % (file, found[BACK]["geometry"],
                                                                          found[FINISH]["geometry"]))
    if BACK in shown and NEXT in shown and BACK in found and NEXT in found:
        gap = found[NEXT]["geometry"][0] - right(found[BACK])
        check.expect(gap in (0, WIZARD_GAP), "%s: Back ends where Next begins or 10 px before (gap %d)" % (file, gap))
    tops = {found[text]["geometry"][1] for text in shown if text in found}
    check.expect(len(tops) == 1, "%s: the buttons stand on one line (tops %r)" % (file, sorted(tops)))
    return window, found


def page_area(window, found, file):
    """The heading is the client's width less 10; the page ends 24 px above
    Back and is client-wide (when the page window has its name)."""
    width = window["geometry"][2]
    back = found.get(BACK)
    for node in vmwin_check.walk(window):
        if node.get("objectName") == "WizardPage" and back is not None:
            check.expect(bottom(node) == back["geometry"][1] - PAGE_ABOVE_BACK and node["geometry"][2] == width,
                         "%s: the page is client-wide and ends 24 px above Back (page %r, Back %r)" %
                         (file, node["geometry"], back["geometry"]))
    headings = [node for node in vmwin_check.walk(window) if node is not window and
                node.get("text") == PAGES[2]["heading"] and "Button" not in node.get("class", "")]
    check.expect(any(h["geometry"][2] == width - WIZARD_EDGE for h in headings),
                 "%s: the heading is the client's width less 10 (got %r)" % (file, [h["geometry"] for h in headings]))


def wizard():
    steps = ["dump w1.json",
             'button "%s"' % NEXT, "dump w2.json",
             'button "%s"' % NEXT, "dump w3.json",
             'button "%s"' % NEXT, "dump w4.json",
             'button "%s"' % BACK, "dump w5.json",
             'button "%s"' % NEXT, "dump w6.json",
             "resize-dialog 300 300", "dump w7.json",
             'button "%s"' % FINISH]
    run = Run("w", folder("W"), steps, gallery=("wizard", {"pages": PAGES}), size="700x500")
    if not run.ok:
        return
    size = (700, 500)
    wizard_state(run, "w1.json", 0, [NEXT], size)
    wizard_state(run, "w2.json", 1, [BACK, NEXT], size)
    wizard_state(run, "w3.json", 1, [BACK, NEXT], size)
    wizard_state(run, "w4.json", 2, [BACK, FINISH], size)
    wizard_state(run, "w5.json", 1, [BACK, NEXT], size)
    wizard_state(run, "w6.json", 2, [BACK, FINISH], size)
    window, found = wizard_state(run, "w7.json", 2, [BACK, FINISH], WIZARD_LEAST)
    if window is not None:
        page_area(window, found, "w7.json")
    run.printed('dialog "%s": %d' % (PAGES[2]["title"], FINISH_CODE), "Finish")


# --- The dialog steps -----------------------------------------------------------


def dialog_steps():
    """`button` presses a dialog's push button by its text and prints how
    the dialog ended; `resize-dialog` stops at the dialog's limits (the
    About box keeps its size)."""
    run = Run("a", folder("A"), ["press ID_APP_ABOUT", "dump a1.json", "resize-dialog 200 100", "dump a2.json",
                                 'button "Close"', "dump a3.json"])
    if not run.ok:
        return
    ended = [line for line in run.lines if line.startswith('dialog "About Veldmark": ')]
    check.expect(len(ended) == 1 and ended[0].split(": ")[-1].lstrip("-").isdigit(),
                 "a: Close prints the About box's end (got %r)" % run.lines)
    boxes = []
    for file in ("a1.json", "a2.json"):
        dump = run.load(file) or {}
        boxes.append([w["geometry"] for w in dump.get("windows", []) if w.get("objectName") == "AboutBox"])
    check.expect(len(boxes[0]) == 1 and boxes[0] == boxes[1], "a: the fixed box keeps its size (got %r)" % boxes)
    if boxes[0]:
        dump = run.load("a1.json") or {}
        about = [w for w in dump.get("windows", []) if w.get("objectName") == "AboutBox"]
        check.expect("Close" in buttons(about[0]), "a: the box's Close is a push button of the dump")
    # The dark overlay behind the box fades out on the window timers, which
    # only `tick` moves: it may still be there, going to 0.
    left = [w.get("objectName") for w in (run.load("a3.json") or {}).get("windows", [])
            if not (w.get("objectName") == "darkOverlay" and w.get("target") == 0)]
    check.expect(left == ["MainFrame"], "a: the box is gone after Close (got %r)" % left)


# --- The readers on what the landed program writes ----------------------------


def prove_readers():
    """The text and rectangle readers refuse what the registry never
    writes; the planted value reads back through the reader."""
    for data, what in ((struct.pack("<I", reg.REG_SZ) + "ab".encode("utf-16-le"), "a text without terminator"),
                       (struct.pack("<I", reg.REG_SZ) + b"a\0\0", "a text of odd length"),
                       (struct.pack("<I", reg.REG_DWORD) + b"\0" * 5, "a 32-bit value of 5 bytes"),
                       (struct.pack("<I", 9) + b"\0" * 4, "an unknown type tag"), (b"\1\0", "a cut type tag")):
        try:
            reg.parse_value(data, what)
            check.expect(False, "the value reader refuses %s" % what)
        except ValueError:
            pass
    for payload in (b"\0" * 15, b"\0" * 17, None):
        try:
            reg.decode_rect(payload)
            check.expect(False, "the rectangle reader refuses %r" % payload)
        except ValueError:
            pass
    planted = folder("R")
    reg.write_value(planted, GPU_KEY, "winRect", reg.REG_BINARY, reg.encode_rect(-5, 7, 600, 1 << 30))
    reg.write_value(planted, reg.SECTION, "t", reg.REG_SZ, "/a b/\u00e9/\0".encode("utf-16-le"))
    check.expect(reg.decode_rect(reg.read_binary(planted, GPU_KEY, "winRect")) == (-5, 7, 600, 1 << 30),
                 "a planted rectangle reads back")
    check.expect(reg.read_string(planted, reg.SECTION, "t") == "/a b/\u00e9/", "a planted text reads back")
    check.expect(os.path.isfile(os.path.join(reg.user_hive(planted), "Settings", "D-GPU Devices%3A", "winRect.value")),
                 "the key name is stored escaped")
    # The window writes its values under escaped names the reader finds.
    frame = folder("F")
    result = check.run([vmwin, "--settings-dir", frame, "-c", "layout 3"], timeout=120)
    check.expect(result.returncode == 0, "the main window runs (got %d: %s)" % (result.returncode, result.stderr))
    if result.returncode == 0:
        check.expect(reg.read_dword(frame, reg.SECTION, "layout") == 3, "the window's layout reads 3")
        check.expect(reg.decode_store(frame) is not None, "the window's appConfig reads")


prove_packing()
prove_readers()
dialog_steps()
panel_stack()
gpu_choice()
export_settings()
wizard()
check.finish()
