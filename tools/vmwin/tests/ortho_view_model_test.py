"""The ortho view check's model on its own: no display, no program."""

import math
import os
import sys
import unittest

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ortho_view_model as model  # noqa: E402

SIZE = (1024, 768)
ORIGIN = (500000.0, 5300000.0)
# A 1024 x 768 image fitted 800 view pixels wide, its centre at (640, 450).
FIT = [800.0, 0.0, 640.0, 0.0, 800.0, 450.0]


class Transform(unittest.TestCase):
    def test_pixels_and_view_points_round_trip_through_the_normalised_image(self):
        self.assertEqual(model.pixel_to_view(FIT, SIZE, 512, 384), (640.0, 450.0))
        self.assertEqual(model.pixel_to_view(FIT, SIZE, 0, 0), (240.0, 150.0))
        turned = [0.0, -600.0, 300.0, 600.0, 0.0, 200.0]
        for transform in (FIT, turned):
            for x, y in ((0.0, 0.0), (1023.5, 767.25), (-40.0, 900.0)):
                vx, vy = model.pixel_to_view(transform, SIZE, x, y)
                bx, by = model.view_to_pixel(transform, SIZE, vx, vy)
                self.assertAlmostEqual(bx, x, places=9)
                self.assertAlmostEqual(by, y, places=9)
        self.assertAlmostEqual(model.view_pixels_per_image_pixel(turned, SIZE), 600.0 / 1024)
        with self.assertRaises(ValueError):
            model.inverse([1.0, 2.0, 0.0, 2.0, 4.0, 0.0])

    def test_the_picture_is_the_pattern_with_wraps_and_edges_left_unjudged(self):
        rgb, inside, judged = model.reference_picture(FIT, SIZE, 1280, 900)
        # One image pixel is 800/1024 view pixels: pane pixel (300, 200)
        # samples image pixel (76.8, 64.0) -> (76, 64).
        x, y = model.view_to_pixel(FIT, SIZE, 300.5, 200.5)
        self.assertEqual((int(x), int(y)), (77, 64))
        self.assertEqual(tuple(rgb[200, 300]), (77, 64, 141))
        self.assertTrue(inside[200, 300] and judged[200, 300])
        self.assertFalse(inside[100, 100] or judged[100, 100])
        # Image column 256 lies at view x 440: its neighbours are left out.
        self.assertFalse(judged[300, 440] or judged[300, 441])
        self.assertTrue(judged[300, 445])
        # With the view 10 pixels right in the pane, everything moves along.
        moved, _, _ = model.reference_picture(FIT, SIZE, 1280, 900, offset=(10, 0))
        self.assertEqual(tuple(moved[200, 310]), (77, 64, 141))

    def test_the_colour_rule_counts_the_mean_and_the_large_differences(self):
        reference = numpy.zeros((10, 10, 3), numpy.uint8)
        judged = numpy.ones((10, 10), bool)
        shot = reference.copy()
        shot[:, :, 0] = 5
        self.assertTrue(model.picture_rule(shot, reference, judged)[0])
        shot[0, 0] = 255  # 1 % beyond: allowed
        self.assertTrue(model.picture_rule(shot, reference, judged)[0])
        shot[0, :3] = 255  # 3 %: not
        self.assertFalse(model.picture_rule(shot, reference, judged)[0])
        self.assertFalse(model.picture_rule(reference, reference, ~judged)[0])
        # A smooth ramp moved by three pixels passes the colour rule; its
        # median difference shows the shift.
        rgb, _, judged = model.reference_picture(FIT, SIZE, 1280, 900)
        shifted = numpy.roll(rgb, 3, axis=1)
        self.assertTrue(model.picture_rule(shifted, rgb, judged)[0])
        self.assertGreater(model.registration(shifted, rgb, judged), model.REGISTRATION)
        self.assertEqual(model.registration(rgb, rgb, judged), 0.0)
        mask = model.mask_rects(numpy.ones((10, 10), bool), [[2, 3, 2, 1]], margin=1)
        self.assertEqual(int((~mask).sum()), 4 * 3)


class Region(unittest.TestCase):
    def test_a_uniform_veil_is_fitted_back_and_a_changed_picture_is_not(self):
        rgb, _, judged = model.reference_picture(FIT, SIZE, 1280, 900)
        veil = numpy.array([57.0, 127.5, 127.5])
        shot = numpy.round(0.66 * rgb + 0.34 * veil).astype(numpy.uint8)
        veiled, gains = model.veiled_reference(shot, rgb, judged)
        for k in gains:
            self.assertAlmostEqual(k, 0.66, places=2)
        self.assertTrue(model.picture_rule(shot, veiled, judged)[0])
        # A picture shifted by a wrap's half is no veiled raster.
        moved = numpy.roll(shot, 100, axis=1)
        veiled, _ = model.veiled_reference(moved, rgb, judged)
        self.assertFalse(model.picture_rule(moved, veiled, judged)[0])

    def test_the_outline_rows_are_the_image_edges_and_need_white_along_them(self):
        rows, columns = model.edge_rows(FIT, SIZE, offset=(10, 20))
        self.assertEqual(rows, (170.0, 770.0))
        self.assertEqual(columns, (250.0, 1050.0))
        shot = numpy.zeros((900, 1280, 3), dtype=numpy.uint8)
        shot[171, 200:1100] = 255
        self.assertEqual(model.white_line_share(shot, 170.0, columns), 1.0)
        self.assertEqual(model.white_line_share(shot, 175.0, columns), 0.0)
        shot[171, 300:400] = 190
        self.assertAlmostEqual(model.white_line_share(shot, 170.0, columns), 1.0 - 100.0 / 796.0)


class Texts(unittest.TestCase):
    def test_length_labels(self):
        cases = [(12.345, "12.3 m"), (0.5, "0.5 m"), (0.05, "0.05 m"), (0.004, "0.004 m"), (1.0, "1.0 m"),
                 (0.0, "0.0 m"), (-0.05, "-0.05 m"), (1e-30, "0.000000000000 m"), (float("nan"), "\u2014 m"),
                 (float("inf"), "\u2014 m")]
        for value, label in cases:
            with self.subTest(value=value):
                self.assertEqual(model.format_length_label(value, "m"), label)

    def test_elevation_label_decimals_follow_the_step(self):
        for lower, upper, n in ((0, 300, 0), (0, 255, 0), (0, 100, 1), (0, 10, 2), (0, 1, 3), (5, 5, 1),
                                (0, 1e-20, 12), (0, float("nan"), None)):
            with self.subTest(range=(lower, upper)):
                self.assertEqual(model.elevation_decimals(upper, lower), n)

    def test_scale_bar(self):
        self.assertEqual(model.scale_bar(1000, 1.0, 0.03), (10.0, 333, "10"))
        length, pixels, label = model.scale_bar(1000, 10.0, 0.03)
        self.assertEqual((pixels, label), (333, "1"))
        self.assertEqual(model.scale_bar(1000, 100.0, 0.03)[2], "0.1")
        self.assertIsNone(model.scale_bar(1000, 1.0, 0.0))
        self.assertIsNone(model.scale_bar(0, 1.0, 0.03))
        self.assertIsNone(model.scale_bar(1000, 1.0, float("nan")))

    def test_readout_lines_parse_and_others_do_not(self):
        line = "( +proj=utm +zone=33 +datum=WGS84 +units=m +no_defs: 500123.250 m, 5299876.500 m, 99.840 m ) "
        system, values = model.parse_readout(line)
        self.assertEqual(system, "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs")
        self.assertEqual(values, [(500123.25, "m"), (5299876.5, "m"), (99.84, "m")])
        self.assertIsNone(model.parse_readout(line.rstrip()))
        lat, lon, h, unit = model.parse_gps("( GPS: N47,50,12.500000; W0,3,0.000000; 151.2 m )")
        self.assertAlmostEqual(lat, 47 + 50 / 60 + 12.5 / 3600, places=12)
        self.assertAlmostEqual(lon, -0.05, places=12)
        self.assertEqual((h, unit), (151.2, "m"))
        self.assertIsNone(model.parse_gps("( GPS: 47.8; 15.0; 1.0 m )"))
        texts = [{"text": "a", "rect": [1, 1, 5, 5]}, {"text": "a", "rect": [0, 0, 5, 5]}, {"text": "b"}]
        self.assertEqual([t["text"] for t in model.distinct(texts)], ["a", "b"])
        self.assertEqual(model.number_decimals("84.66"), 2)
        self.assertEqual(model.number_decimals("-104"), 0)


class Ruler(unittest.TestCase):
    def test_a_new_ruler_spans_the_middle_of_the_visible_area(self):
        start, end = model.initial_ruler(FIT, SIZE, (0, 0, 1280, 900))
        # View (512, 450) and (768, 450): image x 348.16 and 675.84, y 384.
        self.assertEqual(start, (model.f32(348.16 / 1024), 0.5))
        self.assertEqual(end, (model.f32(675.84 / 1024), 0.5))
        self.assertEqual(model.ruler_view_point(FIT, SIZE, *end), (768, 450))

    def test_lengths_in_the_plane_and_in_space_with_float_coordinates(self):
        start, end = (0.25, 0.5), (0.75, 0.5)
        flat, space = model.ruler_lengths(SIZE, ORIGIN, 0.5, start, end)
        # 512 pixels of 0.5 m; the altitude climbs 0.01 m per pixel.
        self.assertAlmostEqual(flat, 256.0, places=4)
        self.assertAlmostEqual(space, math.hypot(256.0, 5.12), places=3)
        self.assertIsNone(model.ruler_lengths(SIZE, ORIGIN, 0.5, start, (1.2, 0.5)))
        self.assertIsNone(model.ruler_lengths(SIZE, ORIGIN, 0.5, (0.5, -0.01), end))
        # Northings near 5.3e6 are floats 0.5 m apart: a quarter-metre step
        # across rows vanishes or doubles.
        a = model.ruler_lengths(SIZE, ORIGIN, 0.5, (0.5, 0.5), (0.5, 0.5 + 0.5 / 768))
        self.assertIn(a[0], (0.0, 0.5))


if __name__ == "__main__":
    unittest.main()
