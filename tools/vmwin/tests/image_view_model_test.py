"""The image view check's numpy model on its own: no display, no program."""

import math
import os
import sys
import unittest

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_view_model as model  # noqa: E402


class ResetAndWheel(unittest.TestCase):
    def test_reset_fits_the_longer_side_to_the_client_plus_one(self):
        cases = [
            # client, image, state
            ((922, 792), (3072, 2048), (923.0, 461.0, 396.0)),
            ((922, 792), (2048, 3072), (793.0, 461.0, 396.0)),
            ((10, 10), (100, 100), (32.0, 5.0, 5.0)),  # never below the wheel's floor
            ((0, 0), (3072, 2048), (32.0, 0.0, 0.0)),
        ]
        for client, image, state in cases:
            with self.subTest(client=client, image=image):
                self.assertEqual(model.reset_state(*client, *image), state)

    def test_wheel_zooms_about_the_pointer_and_stops_at_its_limits(self):
        state = model.reset_state(922, 792, 3072, 2048)
        before = ((200 - state[1]) / state[0], (150 - state[2]) / state[0])
        for _ in range(9):
            state = model.wheel(state, 200, 150, 120, 3072, 2048)
        self.assertAlmostEqual(state[0], 923.0 * 1.1 ** 9, places=6)
        after = ((200 - state[1]) / state[0], (150 - state[2]) / state[0])
        self.assertAlmostEqual(before[0], after[0], places=12)
        self.assertAlmostEqual(before[1], after[1], places=12)
        self.assertEqual(model.wheel(state, 10, 10, -7200, 3072, 2048)[0], 32.0)
        self.assertEqual(model.wheel((3e5, 0, 0), 0, 0, 1200, 3072, 2048)[0], 307200.0)


class DrawingAndLevels(unittest.TestCase):
    def test_drawing_rect_takes_the_longer_side_as_the_scale(self):
        x, y, w, h = model.drawing_rect((923.0, 461.0, 396.0), 3072, 2048)
        self.assertEqual((float(x), float(w)), (-0.5, 923.0))
        self.assertAlmostEqual(float(y), 396.0 - 923.0 / 3.0, places=3)
        self.assertAlmostEqual(float(h), 923.0 * 2.0 / 3.0, places=3)
        x, y, w, h = model.drawing_rect((800.0, 400.0, 400.0), 2048, 3072)
        self.assertEqual((float(y), float(h)), (0.0, 800.0))
        self.assertAlmostEqual(float(w), 800.0 * 2.0 / 3.0, places=3)

    def test_level_rule(self):
        cases = [(3072, 923, None, 1), (3072, 2176.4, None, 0), (3072, 700, None, 2), (3072, 4000, None, 0),
                 (3072, 32, 4, 3), (3072, 32, None, 6), (3072, 1536, None, 1)]
        for width, shown, count, level in cases:
            with self.subTest(shown=shown, count=count):
                self.assertEqual(model.level_for(width, shown, count), level)

    def test_reduction_truncates_each_quarter_and_drops_odd_edges(self):
        white = numpy.full((5, 7, 3), 255, numpy.uint8)
        reduced = model.reduce_2x2(white)
        self.assertEqual(reduced.shape, (2, 3, 3))
        self.assertTrue((reduced == 0xFC).all())
        block = numpy.array([[[1], [2]], [[3], [9]]], numpy.uint8)
        self.assertEqual(int(model.reduce_2x2(block)[0, 0, 0]), 0 + 0 + 0 + 2)

    def test_render_samples_nearest_at_pixel_centres_over_the_background(self):
        rng = numpy.random.default_rng(3)
        image = rng.integers(0, 256, size=(4, 6, 3), dtype=numpy.uint8)
        same, whole = model.render(image, (0.0, 0.0, 6.0, 4.0), 6, 4)
        self.assertTrue((same == image).all() and whole.all())
        doubled, inside = model.render(image, (1.0, 0.0, 12.0, 8.0), 14, 9)
        self.assertTrue((doubled[0:8, 1:13] == numpy.repeat(numpy.repeat(image, 2, 0), 2, 1)).all())
        self.assertFalse(inside[:, 0].any() or inside[:, 13].any() or inside[8].any())
        self.assertTrue((doubled[8] == model.BACKGROUND).all())
        self.assertEqual(model.psnr(same, image, whole), math.inf)
        # The ring next to the rectangle's edge goes; the client's own edge
        # is no edge of the rectangle.
        square = numpy.zeros((6, 6), bool)
        square[1:5, 1:5] = True
        self.assertEqual(int(model.interior(square).sum()), 4)
        self.assertTrue(model.interior(numpy.ones((4, 4), bool)).all())


if __name__ == "__main__":
    unittest.main()
