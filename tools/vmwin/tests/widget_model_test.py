"""The pivot gizmo's model on its own: the arrow mesh's extent per part,
the frame's facing and constant screen size, the glow's screen transform,
segments and strengths, the ray test's sign rule and the pixels chosen for
the gui check. Runs without a display: python3 widget_model_test.py"""

import os
import sys
import unittest

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scene_model  # noqa: E402
import widget_model as m  # noqa: E402

PIVOT = numpy.array([42.0, -4.0, 25.0])


def camera_at(eye, target=PIVOT, viewport=(922, 792)):
    return scene_model.Camera(eye, scene_model.look_at(eye, target), viewport=viewport)


# The pivot seen from above at an angle, as Frame All leaves the view.
DIAGONAL = camera_at(PIVOT + (214.0, -214.0, 214.0))


class Mesh(unittest.TestCase):
    def test_each_part_is_an_arrow_along_its_own_axis(self):
        self.assertEqual(m.ARROW_VERTICES.shape, (13, 4))
        self.assertEqual(m.ARROW_TRIANGLES.shape, (12, 4))
        for part in range(3):
            with self.subTest(part=part):
                rows = m.ARROW_TRIANGLES[m.ARROW_TRIANGLES[:, 3] == part]
                self.assertEqual(len(rows), 4)
                self.assertTrue((rows[:, 0] == 0).all(), "fanned from vertex 0")
                points = m.ARROW_VERTICES[numpy.unique(rows[:, :3]), :3]
                self.assertAlmostEqual(points[:, part].min(), -0.05)
                self.assertAlmostEqual(points[:, part].max(), 1.0)
                others = numpy.delete(points, part, axis=1)
                self.assertLessEqual(numpy.abs(others).max(), 0.05 + 1e-12)
        # The tips are the darker vertices.
        self.assertEqual(list(numpy.flatnonzero(m.ARROW_VERTICES[:, 3] == 0.8)), [0, 5, 8, 11])


class Frame(unittest.TestCase):
    def test_axes_turn_toward_the_camera(self):
        for signs in [(1, 1, 1), (-1, 1, 1), (1, -1, -1), (-1, -1, -1), (1, -1, 1)]:
            with self.subTest(signs=signs):
                camera = camera_at(PIVOT + 30.0 * numpy.array(signs) + (0.5, 0.25, 0.0))
                frame = m.pivot_frame(camera, PIVOT)
                numpy.testing.assert_array_equal(numpy.sign(numpy.diag(frame)[:3]), signs)
                self.assertEqual(numpy.count_nonzero(frame[:3, :3]), 3)
                numpy.testing.assert_array_equal(frame[3], numpy.append(PIVOT, 1.0))

    def test_a_mesh_unit_covers_25_pixels_at_any_distance(self):
        # The camera looks along +y, so the z axis is upright on the screen
        # at the pivot's depth.
        for distance in (5.0, 50.0, 500.0):
            with self.subTest(distance=distance):
                camera = scene_model.Camera(PIVOT - (0.0, distance, 0.0), [[-1, 0, 0], [0, 0, 1], [0, 1, 0]])
                frame = m.pivot_frame(camera, PIVOT)
                up = numpy.array([[0.0, 0.0, 1.0, 1.0]])
                tip, _ = m.pixel_vertices(frame, camera, up)
                centre, _ = m.pixel_vertices(frame, camera, numpy.array([[0.0, 0.0, 0.0, 1.0]]))
                self.assertAlmostEqual(centre[0][1] - tip[0][1], m.PIXELS_PER_UNIT * m.PIVOT_SCALE, places=9)
                self.assertLess(frame[1, 1], 0.0, "the y axis points away from the camera")

    def test_the_glow_transform_is_pixels_about_the_centre_with_y_up(self):
        frame = m.pivot_frame(DIAGONAL, PIVOT)
        pixels, _ = m.pixel_vertices(frame, DIAGONAL)
        centred = m.centred_vertices(frame, DIAGONAL)
        w, h = DIAGONAL.viewport
        numpy.testing.assert_allclose(centred, numpy.c_[pixels[:, 0] - w / 2.0, h / 2.0 - pixels[:, 1]], atol=1e-9)


class Glow(unittest.TestCase):
    def test_segments_clamp_at_their_ends(self):
        cases = [((5, 3), (0, 0), (10, 0), 3.0), ((-3, 4), (0, 0), (10, 0), 5.0), ((13, -4), (0, 0), (10, 0), 5.0),
                 ((3, 4), (0, 0), (0, 0), 5.0)]
        for p, a, b, d in cases:
            with self.subTest(p=p, a=a, b=b):
                self.assertAlmostEqual(m.segment_distance([p], a, b)[0], d)

    def test_strength_by_distance_beyond_the_x_tip(self):
        frame = m.pivot_frame(DIAGONAL, PIVOT)
        pixels, _ = m.pixel_vertices(frame, DIAGONAL)
        tip = pixels[8]
        u = (tip - pixels[0]) / numpy.linalg.norm(tip - pixels[0])
        for away, strength in ((0.0, 1.0), (8.0, 0.5), (12.0, 0.25), (16.0, 0.0), (30.0, 0.0)):
            with self.subTest(away=away):
                x, y = tip + away * u
                strengths, nearest, distance = m.glow(frame, DIAGONAL, x, y)
                self.assertAlmostEqual(strengths[0], strength, places=9)
                self.assertEqual(list(strengths[1:]), [0.0, 0.0])
                if away < 15.0:
                    self.assertEqual(nearest, 0)
                    self.assertAlmostEqual(distance, away, places=9)
                elif away > 17.0:
                    self.assertEqual((nearest, distance), (-1, 1e38))

    def test_nothing_glows_or_is_hit_without_control(self):
        frame = m.pivot_frame(DIAGONAL, PIVOT)
        x, y = m.arrow_pixel(frame, DIAGONAL)
        strengths, nearest, _ = m.glow(frame, DIAGONAL, x, y, buttons=0x2)
        self.assertEqual((list(strengths), nearest), ([0.0, 0.0, 0.0], -1))
        self.assertEqual(m.ray_hit(frame, DIAGONAL, x, y, buttons=0x2), (0, 1e38))
        self.assertEqual(m.ray_hit(frame, DIAGONAL, x, y, buttons=0xA)[0], 0)


class Ray(unittest.TestCase):
    def test_only_the_triangle_ahead_counts(self):
        a, b, c = numpy.array([[0.0, 0.0, 5.0], [1.0, 0.0, 5.0], [0.0, 1.0, 5.0]])
        self.assertAlmostEqual(m.ray_triangle(numpy.array([0.2, 0.2, 0.0]), numpy.array([0, 0, 1.0]), a, b, c), 5.0)
        self.assertIsNone(m.ray_triangle(numpy.array([0.2, 0.2, 0.0]), numpy.array([0, 0, -1.0]), a, b, c))
        self.assertIsNone(m.ray_triangle(numpy.array([0.9, 0.9, 0.0]), numpy.array([0, 0, 1.0]), a, b, c))

    def test_a_gizmo_behind_the_eye_is_not_hit(self):
        camera = scene_model.Camera(PIVOT - (0.0, 10.0, 0.0), [[-1, 0, 0], [0, 0, 1], [0, 1, 0]])
        frame = m.pivot_frame(camera, PIVOT)
        x, y = m.arrow_pixel(frame, camera, part=2)
        part, t = m.ray_hit(frame, camera, x, y)
        self.assertEqual(part, 2)
        # The same ray's line from an eye as far beyond the arrow: the arrow
        # lies at -t behind it.
        origin, direction = camera.ray(x, y)
        behind = camera.copy()
        behind.pose[3, :3] = origin + 2.0 * t * direction
        self.assertEqual(m.ray_hit(frame, behind, x, y), (0, 1e38))


class Pixels(unittest.TestCase):
    CAMERAS = {"diagonal": DIAGONAL, "side": camera_at(PIVOT + (40.0, -3.0, 6.0), viewport=(640, 480)),
               "near": camera_at(PIVOT + (2.0, -1.5, 1.0))}

    def test_the_arrow_pixel_lies_inside_the_x_arrow_and_hits_it(self):
        for name, camera in self.CAMERAS.items():
            with self.subTest(camera=name):
                frame = m.pivot_frame(camera, PIVOT)
                found = m.arrow_pixel(frame, camera)
                self.assertIsNotNone(found)
                pixels, _ = m.pixel_vertices(frame, camera)
                margins = [m.triangle_margins(numpy.array([found], dtype=float), pixels[i], pixels[j], pixels[k])[0]
                           for i, j, k, part in m.ARROW_TRIANGLES if part == 0]
                self.assertGreaterEqual(max(margins), 0.3)
                self.assertEqual(m.ray_hit(frame, camera, *found)[0], 0)

    def test_the_glow_pixel_is_outside_with_one_part_near_half(self):
        for name, camera in self.CAMERAS.items():
            with self.subTest(camera=name):
                frame = m.pivot_frame(camera, PIVOT)
                found, strengths = m.glow_pixel(frame, camera)
                self.assertIsNotNone(found)
                self.assertLessEqual(abs(strengths.max() - 0.5), 0.02)
                ordered = numpy.sort(strengths)
                self.assertGreaterEqual(ordered[-1] - ordered[-2], 0.05)
                self.assertEqual(m.ray_hit(frame, camera, *found), (0, 1e38))
                again, nearest, _ = m.glow(frame, camera, *found)
                numpy.testing.assert_array_equal(again, strengths)
                self.assertEqual(nearest, int(numpy.argmax(strengths)))

    def test_the_quiet_pixel_is_sixty_pixels_off_and_dark(self):
        for name, camera in self.CAMERAS.items():
            with self.subTest(camera=name):
                frame = m.pivot_frame(camera, PIVOT)
                start = m.arrow_pixel(frame, camera)
                found = m.quiet_pixel(frame, camera, start)
                self.assertIsNotNone(found)
                self.assertAlmostEqual(numpy.hypot(found[0] - start[0], found[1] - start[1]), 60.0, delta=0.75)
                self.assertEqual(list(m.glow(frame, camera, *found)[0]), [0.0, 0.0, 0.0])
                self.assertEqual(m.ray_hit(frame, camera, *found), (0, 1e38))

    def test_a_gizmo_out_of_view_gives_no_pixels(self):
        camera = camera_at(PIVOT + (0.0, -20.0, 0.0), target=PIVOT + (0.0, -70.0, 0.0))
        frame = m.pivot_frame(camera, PIVOT)
        self.assertIsNone(m.arrow_pixel(frame, camera))
        self.assertEqual(m.glow_pixel(frame, camera), (None, None))


class DumpReading(unittest.TestCase):
    def test_frames_and_widget_lists(self):
        wanted = numpy.arange(16.0).reshape(4, 4)
        self.assertEqual(m.frame_difference(list(range(16)), wanted), 0.0)
        self.assertEqual(m.frame_difference([0.5] + list(range(1, 16)), wanted), 0.5)
        for bad in (None, list(range(15)), ["a"] * 16, [float("nan")] * 16):
            with self.subTest(bad=bad):
                self.assertEqual(m.frame_difference(bad, wanted), float("inf"))
        self.assertIsNone(m.as_numbers([1.0, 2.0], 3))
        numpy.testing.assert_array_equal(m.as_numbers([1, 2, 3], 3), [1.0, 2.0, 3.0])
        self.assertIsNone(m.widgets_named({"nodes": []}))
        dump = {"widgets": [{"name": "Pivot", "level": 0}, {"name": "Navigation", "level": 1}]}
        self.assertEqual(m.widgets_named(dump), [{"name": "Pivot", "level": 0}])
        self.assertEqual(m.widgets_named({"widgets": []}), [])
        self.assertTrue(m.is_no_part(-1) and m.is_no_part(0xFFFFFFFF) and not m.is_no_part(0))


if __name__ == "__main__":
    unittest.main()
