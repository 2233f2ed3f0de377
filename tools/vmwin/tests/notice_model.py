"""A numpy model of the notification and hint windows' fades and places,
written from their documented rules rather than from the program, so that
the gui checks compare the window against an independent answer.

Every fade and placement is computed in single precision (numpy.float32),
as the windows do, with truncation toward zero where a float becomes a
pixel or an alpha:
- A fade has a state (0 hidden, 1 fading in, 2 shown, 3 fading out) and a
  time t in [0, 1]; its alpha is trunc(255 * min(t * t, 0.9999)) while
  fading in, 255 minus that while fading out and 255 otherwise. A reversed
  fade goes on from the time reached.
- A fading popup (hint boxes, the toast, tooltips) steps its time by
  10 / duration every 10 ms: 100 ms in, 500 ms out; reaching the end
  (time beyond 1) sets the time back to 0 and moves the state on.
- The message band steps its time by 0.07 every 10 ms.
- The dark overlay blends from its current alpha to its target by a factor
  t that grows by 0.07 every 30 ms; each request folds the running blend
  into the current alpha first; a blend ending at 0 destroys its window.
- Timers run on a clock of their own, as the program's window timers do in
  the harness: due timers fire in time order, ties in start order.
"""

import numpy

F = numpy.float32
ONE = F(1)
ALPHA_CAP = F(0.9999)

HIDDEN, FADING_IN, SHOWN, FADING_OUT = 0, 1, 2, 3
POPUP_TICK_MS = 10
POPUP_IN_MS, POPUP_OUT_MS, POPUP_START_MS = 100, 500, 200
BAND_STEP = F(0.07)
OVERLAY_STEP = F(0.07)
OVERLAY_TICK_MS = 30
OVERLAY_DIMMED = 120

# Anchor flags of one axis (four bits; the y axis's are shifted by 4).
NEAR, THOUSANDTHS, FAR, AFTER = 1, 2, 4, 8
PULL_INSIDE = 4

# The notification panel.
PANEL_WIDTH = 320
ROW_HEIGHT, ROW_INSET = 82, 3

# The toast: hint kind 47, 13 px from the main window's right edge, its top
# one pixel under the notification button, closing after 5000 ms.
TOAST_KIND, TOAST_GAP, TOAST_ANCHOR, TOAST_MS = 47, 13, FAR | (NEAR << 4), 5000
TOOLTIP_KIND = 1
TOOLTIP_FIRST_MS, TOOLTIP_AGAIN_MS, TOOLTIP_TRACK_MS = 1000, 100, 100


def fade_alpha(state, t):
    """The alpha a fade's state and time give."""
    if state not in (FADING_IN, FADING_OUT):
        return 255
    faded = int(F(255) * min(F(F(t) * F(t)), ALPHA_CAP))
    return faded if state == FADING_IN else 255 - faded


# --- Timers -------------------------------------------------------------------


class Clock:
    """Window timers on a clock moved only by `advance`: due timers fire in
    time order, ties in start order (the lower id); a timer started or
    stopped by a firing one takes effect at once."""

    def __init__(self):
        self.now = 0
        self.next_id = 1
        self.timers = {}

    def start(self, interval, repeat, fire):
        timer = self.next_id
        self.next_id += 1
        self.timers[timer] = [self.now + interval, interval, repeat, fire]
        return timer

    def stop(self, timer):
        self.timers.pop(timer, None)

    def advance(self, ms):
        end = self.now + ms
        while True:
            due = [(entry[0], timer) for timer, entry in self.timers.items() if entry[0] <= end]
            if not due:
                break
            when, timer = min(due)
            self.now = max(self.now, when)
            entry = self.timers[timer]
            if entry[2]:
                entry[0] = self.now + max(entry[1], 1)
            else:
                del self.timers[timer]
            entry[3]()
        self.now = end


# --- Fades --------------------------------------------------------------------


class FadingPopup:
    """A popup that fades in when shown and out when hidden, then destroys
    its window (hint boxes, the toast, tooltips)."""

    def __init__(self, clock):
        self.clock = clock
        self.window = False
        self.state = HIDDEN
        self.t = F(0)
        self.duration = POPUP_START_MS
        self.timer = None
        self.steps = 0

    @property
    def alpha(self):
        return fade_alpha(self.state, self.t)

    def _start_timer(self):
        if self.timer is None:
            self.timer = self.clock.start(POPUP_TICK_MS, True, self._tick)

    def _stop_timer(self):
        if self.timer is not None:
            self.clock.stop(self.timer)
            self.timer = None

    def show(self):
        self.duration = POPUP_IN_MS
        if not self.window:
            self.window = True
            self.state = HIDDEN
        elif self.state != FADING_OUT:
            return
        if self.state != FADING_IN:
            self.state = FADING_IN
            self._start_timer()

    def hide(self):
        self.duration = POPUP_OUT_MS
        if not self.window:
            return
        if self.state in (FADING_IN, SHOWN):
            self.state = FADING_OUT
            self._start_timer()
        elif self.state == HIDDEN:
            self._destroy()

    def _destroy(self):
        self._stop_timer()
        self.window = False
        self.state = HIDDEN
        self.t = F(0)

    def _tick(self):
        self.steps += 1
        step = F(10) / F(self.duration) if self.duration else F(1.1)
        x = F(self.t + step)
        if x <= ONE:
            self.t = x
            return
        self.t = F(0)
        before = self.state
        after = {FADING_IN: SHOWN, SHOWN: FADING_OUT}.get(before, before)
        if after != before:
            self.state = after
            if after == SHOWN:
                self._stop_timer()
            else:
                self._start_timer()
        if before in (FADING_IN, FADING_OUT):
            self._stop_timer()
        if before == FADING_OUT:
            self._destroy()


def band_fade_in():
    """The message band's alphas, one per 10 ms step of its fade-in, up to
    and including the first one shown (255)."""
    t, alphas = F(0), []
    while True:
        x = F(t + BAND_STEP)
        if x > ONE:
            alphas.append(fade_alpha(SHOWN, F(0)))
            return alphas
        t = x
        alphas.append(fade_alpha(FADING_IN, t))


class DarkOverlay:
    """The overlay that dims the main window behind a modal dialog."""

    def __init__(self, clock):
        self.clock = clock
        self.current = 0
        self.target = 0
        self.t = ONE
        self.timer = None
        self.window = False

    def blend(self, t=None):
        t = self.t if t is None else F(t)
        value = F(F(ONE - t) * F(self.current) + F(t * F(self.target)))
        return max(0, min(255, int(value)))

    @property
    def alpha(self):
        return self.blend()

    def fade_to(self, alpha):
        self.current = self.blend()
        resting = (alpha == 0 and self.current == 0) or self.current == alpha
        if resting and (self.timer is None or self.target == alpha):
            return
        self.target = alpha
        self.t = F(0)
        if alpha != 0 and not self.window:
            self.window = True
        if self.timer is None:
            self.timer = self.clock.start(OVERLAY_TICK_MS, True, self._tick)

    def _tick(self):
        self.t = F(self.t + OVERLAY_STEP)
        if self.t > ONE:
            self.t = ONE
            self.clock.stop(self.timer)
            self.timer = None
        if self.timer is None and self.blend() == 0:
            self.window = False


# --- Placement ------------------------------------------------------------------


def place_along_axis(flags, offset, parent, box):
    """A box's position on one axis of its parent by its anchor flags."""
    a, b, c = F(offset), F(parent), F(box)
    if flags & NEAR:
        return int(a)
    if flags & FAR:
        return int(F(F(b - a) - c))
    if flags & THOUSANDTHS:
        return int(F(F(F(a * F(0.001)) * b) + F(0.5)))
    if flags & AFTER:
        return int(F(F(F(a * F(0.0001)) * b) + F(0.5))) + int(c)
    return int(F(F(F(F(a * F(0.0001)) * b) - F(c * F(0.5))) + F(0.5)))


def anchor_from_position(parent, box, position):
    """(offset, flags) that keep a box where it is on one axis."""
    a, b, c = F(parent), F(box), F(position)
    if F(c / a) < F(0.33):
        return int(c), NEAR
    if F(F(b + c) / a) > F(0.66):
        return int(F(F(a - b) - c)), FAR
    return int(F(F(F(F(b * F(0.5)) + c) * F(10000)) / a)), 0


def place_hint(anchor, x_offset, y_offset, main, box_width, box_height):
    """[x, y, w, h] on the screen of a box anchored to the main window
    ([x, y, w, h] on the screen), pulled 4 px inside its right and bottom
    edges."""
    mx, my, mw, mh = main
    left = mx + place_along_axis(anchor & 0xF, x_offset, mw, box_width)
    top = my + place_along_axis((anchor >> 4) & 0xF, y_offset, mh, box_height)
    right, bottom = left + box_width, top + box_height
    if my + mh < bottom + PULL_INSIDE:
        bottom = my + mh - PULL_INSIDE
        top = bottom - box_height
    if mx + mw < right + PULL_INSIDE:
        right = mx + mw - PULL_INSIDE
        left = right - box_width
    return [left, top, box_width, box_height]


def remembered_anchor(main, box):
    """(anchor flags, [x offset, y offset]) a box placed at `box`
    ([x, y, w, h] on the screen) remembers."""
    mx, my, mw, mh = main
    x_offset, x_flags = anchor_from_position(mw, box[2], box[0] - mx)
    y_offset, y_flags = anchor_from_position(mh, box[3], box[1] - my)
    return x_flags | (y_flags << 4), [x_offset, y_offset]


def toast_top(button):
    """The toast's offset from the main window's top: one pixel under the
    notification button ([x, y, w, h] in the main window)."""
    return button[1] + button[3] + 1


def toast_rect(main, button, box_width, box_height):
    return place_hint(TOAST_ANCHOR, TOAST_GAP, toast_top(button), main, box_width, box_height)


# --- The notification panel -----------------------------------------------------


def panel_position(main, button, width=PANEL_WIDTH):
    """The panel's top-left corner: at the main window's right edge, hanging
    from the notification button's bottom."""
    mx, my, mw, _mh = main
    return [mx + mw - width, my + button[1] + button[3]]


def panel_height(rows):
    return ROW_INSET + ROW_HEIGHT * rows + ROW_INSET


def row_home(index):
    return [ROW_INSET, ROW_INSET + ROW_HEIGHT * index]


def dragged_row_x(home_x, press_x, x):
    """A dragged row's x: rows only move left."""
    return home_x + min(x - press_x, 0)


def swipe_removes(width, press_x, release_x):
    """Whether releasing a swipe removes the row: it moved left by more
    than half the panel's width (integer division)."""
    return width // 2 < press_x - release_x


# --- Scenarios ------------------------------------------------------------------


def toast(times):
    """(state, time, alpha) of a toast posted at 0, at each of `times`
    (ascending); None once its window is gone. The box starts its fade-in
    as it shows, then the kind timer of 5000 ms starts; at its expiry the
    box, shown since 100 ms, fades out from state 2."""
    clock = Clock()
    box = FadingPopup(clock)
    box.show()
    clock.start(TOAST_MS, False, box.hide)
    return _sample(clock, times, lambda: _popup(box))


def popup_shown(times):
    """A hint box or toast shown at 0 and left alone."""
    clock = Clock()
    box = FadingPopup(clock)
    box.show()
    return _sample(clock, times, lambda: _popup(box))


def hint_box_closed(close_at, times):
    """A hint box shown at 0 and closed at `close_at`."""
    clock = Clock()
    box = FadingPopup(clock)
    box.show()
    clock.advance(close_at)
    box.hide()
    return _sample(clock, times, lambda: _popup(box))


def tooltip(cursor_out_at, times):
    """(state, time, alpha, closed) of a tooltip asked for at 0 while the
    cursor is in its hot area until `cursor_out_at`. Its show timer fires
    after 1000 ms; showing sizes the box, which starts the fade at once,
    and only then does the show answer success and the 100 ms track timer
    start. So at a millisecond where both are due the fade steps first."""
    clock = Clock()
    box = FadingPopup(clock)
    state = {"closed": False, "track": None}

    def track():
        if clock.now >= cursor_out_at:
            box.hide()
            state["closed"] = True
            clock.stop(state["track"])
            state["track"] = None

    def show():
        box.show()
        state["track"] = clock.start(TOOLTIP_TRACK_MS, True, track)

    clock.start(TOOLTIP_FIRST_MS, False, show)

    def read():
        sample = _popup(box)
        return None if sample is None else sample + (state["closed"],)

    return _sample(clock, times, read)


def _popup(box):
    return (box.state, float(box.t), box.alpha) if box.window else None


def _sample(clock, times, read):
    out = []
    for when in times:
        clock.advance(when - clock.now)
        out.append(read())
    return out


def dark_overlay(steps):
    """(alpha, target, t) of the overlay at each "dump" of `steps`, None
    while it has no window. Steps, in script order: ("fade", alpha) a
    request, ("tick", ms) time passing, "dump"."""
    clock = Clock()
    overlay = DarkOverlay(clock)
    out = []
    for step in steps:
        if step == "dump":
            out.append((overlay.alpha, overlay.target, float(overlay.t)) if overlay.window else None)
        elif step[0] == "fade":
            overlay.fade_to(step[1])
        else:
            clock.advance(step[1])
    return out
