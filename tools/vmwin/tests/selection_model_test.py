"""The selection check's model on its own: the probe's lines, the drawn
points, the projection through a node's world transform, the inclusive
rectangle and the even-odd lasso with their margins, and the gestures it
chooses. Runs without a display: python3 selection_model_test.py"""

import os
import sys
import unittest

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scene_model  # noqa: E402
import selection_model as m  # noqa: E402

PROBE = """input 0 a.jpg
component 0 id {X} name c cameras 2 points 4 model 0x1 transform 1 1 0 0 0 1 0 0 0 1 0 0 0
camera 0 0 input 3 flags 0x0 f 1.2 px 0 py 0 aspect 1 skew 0 k 0 0 0 0 t1 0 t2 0 R 1 0 0 0 1 0 0 0 1 t 1 2 3
camera 0 1 input 5 flags 0x0 f 1.2 px 0 py 0 aspect 1 skew 0 k 0 0 0 0 t1 0 t2 0 R 0 1 0 -1 0 0 0 0 1 t 0 0 1
point 0 0 2 4 6 2 colour 0xFFFFFF flags 0x0
obs 0 0 0 0.1 0.2
obs 0 0 1 0.1 0.2
point 0 1 1 1 1 1 colour 0xFFFFFF flags 0x8
obs 0 1 0 0.1 0.2
point 0 2 1 1 1 0 colour 0xFFFFFF flags 0x0
obs 0 2 0 0.1 0.2
point 0 3 7 8 9 1 colour 0xFFFFFF flags 0x0
point 0 4 5 5 5 1 colour 0xFFFFFF flags 0x0
obs 0 4 1 0.1 0.2
camera 1 0 input 9 flags 0x0 f 1 px 0 py 0 aspect 1 skew 0 k 0 0 0 0 t1 0 t2 0 R 1 0 0 0 1 0 0 0 1 t 0 0 0
"""


class Reading(unittest.TestCase):
    def test_centres_are_minus_r_transposed_t_of_the_first_component(self):
        cameras, _ = m.parse_project(PROBE)
        ids, c = m.centres(cameras)
        self.assertEqual(ids.tolist(), [3, 5])
        numpy.testing.assert_allclose(c[0], [-1, -2, -3])
        # R rows (0 1 0), (-1 0 0), (0 0 1): R^T t = (0, 0, 1).
        numpy.testing.assert_allclose(c[1], [0, 0, -1])

    def test_drawn_points_are_seen_shown_and_finite_by_their_index(self):
        _, points = m.parse_project(PROBE)
        ids, positions = m.drawn_points(points)
        # 1 is hidden (flag 0x8), 2 at infinity, 3 seen in no image.
        self.assertEqual(ids.tolist(), [0, 4])
        numpy.testing.assert_allclose(positions, [[1, 2, 3], [5, 5, 5]])

    def test_selection_ids_by_kind(self):
        dump = {"selection": [{"kind": m.POINT_KIND, "scope": "{S}", "ids": [7, 2]}, {"node": "a"}]}
        self.assertEqual(m.selection_ids(dump, m.POINT_KIND), [2, 7])
        self.assertIsNone(m.selection_ids(dump, m.CAMERA_KIND))


class Projection(unittest.TestCase):
    camera = scene_model.Camera((0.0, 0.0, -10.0), numpy.identity(3), viewport=(800, 600))

    def test_identity_world_is_the_cameras_own_projection(self):
        points = numpy.array([[0.0, 0.0, 0.0], [1.0, 2.0, 3.0], [-2.0, 0.5, 1.0]])
        pixels, front, _ = m.project(self.camera, numpy.identity(4), points)
        for p, got in zip(points, pixels):
            numpy.testing.assert_allclose(got, self.camera.project(p)[0], atol=1e-9)
        self.assertTrue(front.all())
        numpy.testing.assert_allclose(pixels[0], [400, 300])

    def test_world_transform_moves_before_projecting_and_behind_is_not_front(self):
        world = numpy.identity(4)
        world[:3, :3] *= 2.0
        world[3, :3] = (1.0, 0.0, 0.0)
        pixels, front, _ = m.project(self.camera, world, [[0.5, 0.0, 0.0], [0.0, 0.0, -20.0]])
        numpy.testing.assert_allclose(pixels[0], self.camera.project((2.0, 0.0, 0.0))[0], atol=1e-9)
        self.assertEqual(front.tolist(), [True, False])


class Shapes(unittest.TestCase):
    def test_rectangle_is_inclusive_whichever_corner_comes_first(self):
        pixels = [(10, 10), (20, 15), (20.01, 15), (15, 9.99), (12, 12)]
        for rect in ((10, 10, 20, 20), (20, 20, 10, 10), (10, 20, 20, 10)):
            with self.subTest(rect=rect):
                self.assertEqual(m.inside_rect(pixels, rect).tolist(), [True, True, False, False, True])
        numpy.testing.assert_allclose(m.rect_margin(pixels, (10, 10, 20, 20)), [0, 0, 0.01, 0.01, 2], atol=1e-9)

    def test_star_lasso_leaves_its_ring_out_by_the_even_odd_rule(self):
        lo, hi = numpy.array([0.0, 0.0]), numpy.array([200.0, 200.0])
        star = m.star_lasso((lo, hi))
        self.assertEqual(len(star), 8)
        centre = (100.0, 100.0)
        # Between two tips, 22.5 degrees off the top one: the core (wound
        # three times) is inside, the ring outside it (twice) is not, nor
        # the notch beyond; the tip (once) is.
        between = numpy.array([numpy.sin(numpy.pi / 8), -numpy.cos(numpy.pi / 8)])
        probes = [centre, centre + 42.0 * between, centre + 70.0 * between, (185.0, 100.0), (199.0, 1.0)]
        self.assertEqual(m.inside_lasso(probes, star).tolist(), [True, False, False, True, False])
        self.assertGreater(m.lasso_margin(probes[1:4], star).min(), 1.0)
        # The centre lies on the fan line from the first vertex to the
        # opposite one: not judged.
        self.assertLess(m.lasso_margin([centre], star)[0], m.LASSO_MARGIN)

    def test_lasso_margin_counts_the_closing_edge_and_the_fan_lines(self):
        square = [(0, 0), (10, 0), (10, 10), (0, 10)]
        # (5, 5) lies on the fan line from (0, 0) to (10, 10); (0.2, 5) by
        # the closing edge.
        numpy.testing.assert_allclose(m.lasso_margin([(5, 5), (0.2, 5), (7, 3)], square), [0, 0.2, 2 ** 0.5 * 2],
                                      atol=1e-9)
        self.assertEqual(m.inside_lasso([(5, 5), (0.2, 5), (11, 5)], square).tolist(), [True, True, False])

    def test_judging_leaves_items_near_an_edge_out_and_behind_ones_outside(self):
        ids = [1, 2, 3, 4]
        front = numpy.array([True, True, True, False])
        inside = numpy.array([True, True, False, True])
        margin = numpy.array([5.0, 0.2, 5.0, 5.0])
        wanted, sure = m.judged(ids, front, inside, margin, m.RECT_MARGIN)
        self.assertEqual(wanted, {1})
        self.assertEqual(sure, {1, 3, 4})
        self.assertEqual(m.compare([2, 3], wanted, sure), ([1], [3]))


class Choices(unittest.TestCase):
    size = (640, 480)
    pixels = numpy.array([[100.0, 100.0], [130.0, 110.0], [300.0, 250.0], [320.0, 260.0], [500.0, 400.0],
                          [560.0, 120.0], [60.0, 420.0], [200.0, 300.0], [420.0, 330.0], [250.0, 80.0]])
    front = numpy.array([True] * 9 + [False])

    def test_camera_rectangle_holds_some_front_cameras_with_room_to_spare(self):
        rect = m.camera_rect(self.pixels, self.front, self.size)
        self.assertIsNotNone(rect)
        p = self.pixels[self.front]
        count = m.inside_rect(p, rect).sum()
        self.assertTrue(0 < count < len(p))
        self.assertGreaterEqual(m.rect_margin(p, rect).min(), m.COMFORT)
        self.assertTrue(all(m.INSET <= v <= 639 - m.INSET for v in rect[0::2]) and
                        all(m.INSET <= v <= 479 - m.INSET for v in rect[1::2]))

    def test_camera_polygon_holds_at_least_two_and_not_all(self):
        polygon = m.camera_polygon(self.pixels, self.front, self.size)
        self.assertIsNotNone(polygon)
        p = self.pixels[self.front]
        count = m.inside_lasso(p, polygon).sum()
        self.assertTrue(2 <= count < len(p))
        self.assertGreaterEqual(m.lasso_margin(p, polygon).min(), m.LASSO_MARGIN)

    def test_click_takes_the_nearest_camera_apart_from_the_others(self):
        depths = numpy.array([1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 0.5, 7.0, 8.0, 0.1])
        # 0 and 1 lie 31.6 px apart, 2 and 3 22.4 px: all apart at 15 px;
        # 9 is nearest but behind the camera.
        self.assertEqual(m.click_camera(list(range(10)), self.pixels, self.front, depths, self.size),
                         (6, (60, 420)))
        self.assertEqual(m.click_camera(list(range(10)), self.pixels, self.front, depths, self.size, 40.0),
                         (6, (60, 420)))
        depths[6] = 9.0
        # At 25 px the pair 2-3 is too close; 0 (depth 1) stands apart.
        self.assertEqual(m.click_camera(list(range(10)), self.pixels, self.front, depths, self.size, 25.0)[0], 0)
        self.assertEqual(m.click_camera(list(range(10)), self.pixels, self.front, depths, self.size, 35.0)[0], 4)

    def test_point_gestures_lie_inside_the_ten_to_ninety_percent_box(self):
        rng = numpy.random.default_rng(7)
        pixels = rng.uniform((50, 40), (600, 450), (2000, 2))
        box = m.points_box(pixels, numpy.ones(len(pixels), dtype=bool), self.size)
        self.assertIsNotNone(box)
        lo, hi = box
        first, second = m.point_rects(box)
        shapes = [first[:2], first[2:], second[:2], second[2:]] + m.star_lasso(box)
        for x, y in shapes:
            self.assertTrue(lo[0] - 0.5 <= x <= hi[0] + 0.5 and lo[1] - 0.5 <= y <= hi[1] + 0.5, (x, y))
        a, b = m.inside_rect(pixels, first), m.inside_rect(pixels, second)
        self.assertTrue((a & b).any() and (a & ~b).any() and (b & ~a).any(), "the rectangles overlap in part")
        self.assertIsNone(m.points_box(pixels[:5], numpy.ones(5, dtype=bool), self.size))


if __name__ == "__main__":
    unittest.main()
