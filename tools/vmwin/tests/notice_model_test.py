"""The fade and placement model on its own, against the worked numbers of
the windows' rules: the band's fade-in 1, 4, 11 ... 244 before 255 in 15
steps, the dark overlay's 0, 8 ... 120 and its end, the toast's fades and
the anchors' rounding. Runs without a display."""

import os
import sys
import unittest

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import notice_model as m  # noqa: E402

MAIN = [0, 0, 1280, 914]


class Fades(unittest.TestCase):
    def test_band_fades_in_over_fifteen_steps(self):
        alphas = m.band_fade_in()
        self.assertEqual(len(alphas), 15)
        self.assertEqual(alphas[:3], [1, 4, 11])
        self.assertEqual(alphas[-2:], [244, 255])
        self.assertEqual(alphas, sorted(alphas))

    def test_alpha_by_state(self):
        cases = [(m.HIDDEN, 0.5, 255), (m.SHOWN, 0.5, 255), (m.FADING_IN, 0.0, 0), (m.FADING_OUT, 0.0, 255),
                 (m.FADING_IN, 0.5, 63), (m.FADING_OUT, 0.5, 192),
                 # Capped below 1: the last step of a fade never reads 255.
                 (m.FADING_IN, 1.0, 254), (m.FADING_OUT, 1.0, 1)]
        for state, t, alpha in cases:
            with self.subTest(state=state, t=t):
                self.assertEqual(m.fade_alpha(state, numpy.float32(t)), alpha)

    def test_popup_fades_in_within_100_ms_and_out_within_510(self):
        clock = m.Clock()
        box = m.FadingPopup(clock)
        box.show()
        clock.advance(90)
        self.assertEqual(box.state, m.FADING_IN)
        self.assertEqual(box.t, numpy.float32(0.9000001))
        clock.advance(10)
        self.assertEqual((box.state, box.alpha, box.timer), (m.SHOWN, 255, None))
        box.hide()
        # 0.02 added fifty times stays just below 1: the fifty-first step ends it.
        clock.advance(500)
        self.assertEqual((box.window, box.state), (True, m.FADING_OUT))
        self.assertLess(box.t, 1.0)
        clock.advance(10)
        self.assertFalse(box.window)
        self.assertEqual(clock.timers, {})

    def test_reversed_fade_goes_on_from_the_time_reached(self):
        clock = m.Clock()
        box = m.FadingPopup(clock)
        box.show()
        clock.advance(50)
        before = box.alpha
        t = box.t
        box.hide()
        self.assertEqual(box.t, t)
        self.assertEqual(box.alpha, 255 - before)
        clock.advance(10)
        self.assertEqual(box.t, numpy.float32(t + numpy.float32(0.02)))
        # Shown again while fading out, it fades in from there.
        box.show()
        self.assertEqual(box.state, m.FADING_IN)
        self.assertEqual(box.t, numpy.float32(t + numpy.float32(0.02)))

    def test_toast(self):
        a, b, c, d = m.toast([0, 200, 5100, 5700])
        self.assertEqual(a, (m.FADING_IN, 0.0, 0))
        self.assertEqual(b, (m.SHOWN, 0.0, 255))
        state, t, alpha = c
        self.assertEqual(state, m.FADING_OUT)
        self.assertAlmostEqual(t, 0.2, places=6)
        self.assertEqual(alpha, 245)
        self.assertIsNone(d)
        # Gone 510 ms after the kind timer: at 5510, not at 5500.
        self.assertIsNotNone(m.toast([5500])[0])
        self.assertIsNone(m.toast([5510])[0])
        # Left alone, a box is shown for good.
        self.assertEqual(m.popup_shown([0, 100, 60000]), [(m.FADING_IN, 0.0, 0)] + [(m.SHOWN, 0.0, 255)] * 2)

    def test_hint_box_closed_before_any_step_fades_out_from_the_start(self):
        shown, gone = m.hint_box_closed(0, [0, 600])
        self.assertEqual(shown, (m.FADING_OUT, 0.0, 255))
        self.assertIsNone(gone)

    def test_tooltip_shows_after_a_second_and_closes_once_left(self):
        t1, t2 = m.tooltip(1000, [1000, 1100])
        self.assertEqual(t1, (m.FADING_IN, 0.0, 0, False))
        # At 1100 the fade's tenth step (started first) comes before the
        # track timer: shown, then hidden from state 2.
        self.assertEqual(t2, (m.FADING_OUT, 0.0, 255, True))
        kept = m.tooltip(10 ** 9, [1100, 1500])
        self.assertEqual(kept, [(m.SHOWN, 0.0, 255, False)] * 2)


ABOUT_BOX = [("fade", 120), "dump", ("tick", 30), "dump", ("tick", 420), "dump", ("fade", 0), ("tick", 450),
             "dump"]


class Overlay(unittest.TestCase):
    def test_dims_to_120_and_clears_to_nothing(self):
        o1, o2, o3, o4 = m.dark_overlay(ABOUT_BOX)
        self.assertEqual(o1, (0, 120, 0.0))
        self.assertEqual(o2[:2], (8, 120))
        self.assertAlmostEqual(o2[2], 0.07, places=6)
        self.assertEqual(o3, (120, 120, 1.0))
        self.assertIsNone(o4)
        # The fade out takes 15 steps as well: one step before its end the
        # window is there.
        almost = m.dark_overlay(ABOUT_BOX[:-2] + [("tick", 420), "dump"])[-1]
        self.assertEqual(almost[1], 0)
        self.assertGreater(almost[0], 0)

    def test_steps_rise_to_the_target(self):
        steps = [("fade", 120), "dump"] + [("tick", 30), "dump"] * 15
        alphas = [sample[0] for sample in m.dark_overlay(steps)]
        self.assertEqual(alphas[:3], [0, 8, 16])
        self.assertEqual(alphas[14:], [117, 120])

    def test_request_during_a_fade_folds_it_first(self):
        clock = m.Clock()
        overlay = m.DarkOverlay(clock)
        overlay.fade_to(120)
        clock.advance(150)
        reached = overlay.alpha
        overlay.fade_to(0)
        self.assertEqual((overlay.current, overlay.target, overlay.t), (reached, 0, 0.0))
        self.assertEqual(overlay.alpha, reached)
        clock.advance(30)
        self.assertLess(overlay.alpha, reached)
        # Back again: from the blended alpha, not from nothing.
        back = overlay.alpha
        overlay.fade_to(120)
        self.assertEqual((overlay.alpha, overlay.current), (back, back))
        self.assertTrue(overlay.window)

    def test_a_request_for_the_alpha_it_rests_at_changes_nothing(self):
        clock = m.Clock()
        overlay = m.DarkOverlay(clock)
        overlay.fade_to(120)
        clock.advance(1000)
        self.assertEqual((overlay.alpha, overlay.t, overlay.timer), (120, 1.0, None))
        overlay.fade_to(120)
        self.assertEqual((overlay.alpha, overlay.t, overlay.timer), (120, 1.0, None))

    def test_a_fade_to_nothing_without_a_window_makes_none(self):
        clock = m.Clock()
        overlay = m.DarkOverlay(clock)
        overlay.fade_to(0)
        self.assertFalse(overlay.window)
        self.assertIsNone(overlay.timer)

    def test_a_fade_to_nothing_destroys_the_window_and_the_next_makes_it_again(self):
        clock = m.Clock()
        overlay = m.DarkOverlay(clock)
        overlay.fade_to(120)
        clock.advance(450)
        overlay.fade_to(0)
        clock.advance(450)
        self.assertFalse(overlay.window)
        overlay.fade_to(120)
        self.assertTrue(overlay.window)
        self.assertEqual(overlay.alpha, 0)


class Placement(unittest.TestCase):
    def test_place_along_axis(self):
        cases = [
            (m.NEAR, 100, 1280, 220, 100),
            (m.FAR, 13, 1280, 220, 1047),
            (m.THOUSANDTHS, 500, 1279, 10, 640),
            (m.AFTER, 5000, 1280, 30, 670),
            (0, 5000, 1280, 30, 625),
            # Truncation toward zero, not down: -10.5 is -10.
            (0, 0, 1280, 22, -10),
            (0, 1, 1000, 23, -10),
        ]
        for flags, offset, parent, box, want in cases:
            with self.subTest(flags=flags, offset=offset):
                self.assertEqual(m.place_along_axis(flags, offset, parent, box), want)

    def test_anchor_from_position(self):
        cases = [
            (1000, 100, 329, (329, m.NEAR)),
            (1000, 100, 330, (3800, 0)),
            (1000, 100, 561, (339, m.FAR)),
            (1000, 100, 560, (6100, 0)),
        ]
        for parent, box, position, want in cases:
            with self.subTest(position=position):
                self.assertEqual(m.anchor_from_position(parent, box, position), want)

    def test_place_hint_pulls_inside_and_remembers(self):
        self.assertEqual(m.place_hint(17, 100, 100, MAIN, 200, 80), [100, 100, 200, 80])
        self.assertEqual(m.remembered_anchor(MAIN, [100, 100, 200, 80]), (17, [100, 100]))
        # Beyond the right and bottom edges: 4 px inside both.
        self.assertEqual(m.place_hint(17, 1200, 900, MAIN, 200, 80), [1076, 830, 200, 80])
        # The toast keeps its gap to the right edge.
        button = [1240, 2, 30, 26]
        rect = m.toast_rect(MAIN, button, 220, 60)
        self.assertEqual(rect, [1047, 29, 220, 60])
        self.assertEqual(m.remembered_anchor(MAIN, rect), (m.TOAST_ANCHOR, [13, 29]))

    def test_panel(self):
        self.assertEqual(m.panel_position([0, 0, 1280, 914], [1240, 2, 30, 26]), [960, 28])
        self.assertEqual([m.panel_height(n) for n in (1, 2)], [88, 170])
        self.assertEqual([m.row_home(i) for i in (0, 1)], [[3, 3], [3, 85]])
        # Exactly half the width springs back, one pixel more removes.
        self.assertFalse(m.swipe_removes(320, 200, 40))
        self.assertTrue(m.swipe_removes(320, 200, 39))
        self.assertFalse(m.swipe_removes(320, 100, 260))
        self.assertEqual(m.dragged_row_x(3, 100, 260), 3)
        self.assertEqual(m.dragged_row_x(3, 200, 40), -157)


class Precision(unittest.TestCase):
    def test_checked_values_hold_when_the_step_is_added_in_double(self):
        """The window may add its step as a double and round the sum to a
        float: the values the gui check reads come out the same."""
        t = numpy.float32(0)
        for _ in range(10):
            t = numpy.float32(float(t) + 0.02)
        self.assertEqual(m.fade_alpha(m.FADING_OUT, t), m.toast([5100])[0][2])
        t = numpy.float32(0)
        steps = 0
        while t <= 1:
            t = numpy.float32(float(t) + 0.07)
            steps += 1
        self.assertEqual(steps, 15)
        self.assertEqual(int(numpy.float32(0.07) * numpy.float32(120)), 8)


if __name__ == "__main__":
    unittest.main()
