"""The region gizmos' model on its own: the "Navigation" mesh and frame, the
face discs, the pixels chosen for the gui check, the arrow and face drags
and the probe lines it reads. Runs without a display:
python3 gizmo_model_test.py"""

import os
import sys
import unittest

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gizmo_model as m  # noqa: E402
import scene_model  # noqa: E402
import widget_model  # noqa: E402

CENTRE = numpy.array([3.0, -2.0, 1.5])


def box_at(centre=CENTRE, half=(2.0, 1.0, 0.5), turn=0.3):
    """A box turned about z by `turn` radians."""
    c, s = numpy.cos(turn), numpy.sin(turn)
    box = numpy.identity(4)
    box[:3, :3] = numpy.array([[c, s, 0.0], [-s, c, 0.0], [0.0, 0.0, 1.0]]) * numpy.array(half)[:, None]
    box[3, :3] = centre
    return box


def camera_at(eye, target=CENTRE, viewport=(922, 792)):
    return scene_model.Camera(eye, scene_model.look_at(eye, target), viewport=viewport)


BOX = box_at()
DIAGONAL = camera_at(CENTRE + (14.0, -17.0, 12.0))
CAMERAS = {"diagonal": DIAGONAL, "low": camera_at(CENTRE + (-9.0, -15.0, 3.0), viewport=(640, 480)),
           "behind": camera_at(CENTRE + (-12.0, 10.0, 9.0))}


def ray_parts(camera, frame, box, x, y):
    """The parts whose triangles the ray through (x, y) meets: ("N", part)
    for the Navigation mesh, ("D", face) for the discs."""
    origin, direction = camera.ray(x, y)
    world = (numpy.c_[m.NAVIGATION_VERTICES[:, :3], numpy.ones(103)] @ frame)[:, :3]
    discs, disc_triangles = m.disc_world_vertices(camera, box)
    hits = set()
    for name, vertices, triangles in (("N", world, m.NAVIGATION_TRIANGLES), ("D", discs, disc_triangles)):
        for i, j, k, part in triangles:
            if widget_model.ray_triangle(origin, direction, vertices[i], vertices[j], vertices[k]) is not None:
                hits.add((name, int(part)))
    return hits


class Meshes(unittest.TestCase):
    def test_navigation_mesh_has_longer_arrows_and_three_bands(self):
        self.assertEqual(m.NAVIGATION_VERTICES.shape, (103, 4))
        self.assertEqual(m.NAVIGATION_TRIANGLES.shape, (120, 4))
        parts = m.NAVIGATION_TRIANGLES[:, 3]
        self.assertEqual([int((parts == p).sum()) for p in range(6)], [4, 4, 4, 36, 36, 36])
        self.assertEqual(m.NAVIGATION_TRIANGLES[:, :3].max(), 102)
        for part in range(3):
            rows = m.NAVIGATION_TRIANGLES[parts == part]
            points = m.NAVIGATION_VERTICES[numpy.unique(rows[:, :3]), :3]
            self.assertAlmostEqual(points[:, part].max(), 1.1)
            self.assertIn(0.88, points[:, part])
            self.assertNotIn(0.8, points[:, part])
        # The shades of the tips stay 0.8.
        self.assertEqual(list(numpy.flatnonzero(m.NAVIGATION_VERTICES[:13, 3] == 0.8)), [0, 5, 8, 11])
        numpy.testing.assert_allclose(m.NAVIGATION_VERTICES[13:16, :3], [[0.75, 0.06, 0], [0.8, 0.06, 0],
                                                                         [0.8, 0.06, -0.05]])

    def test_each_band_is_a_quarter_circle_in_its_plane(self):
        for part, (a, b, third) in m.BAND_PLANES.items():
            with self.subTest(part=part):
                first = 13 + 30 * (part - 3)
                band = m.NAVIGATION_VERTICES[first:first + 30, :3]
                self.assertTrue(((band[:, third] == 0.0) | (band[:, third] == -0.05)).all())
                radii = numpy.hypot(band[:, a], band[:, b])
                self.assertLessEqual(numpy.abs(radii[0::3] - 0.75).max(), 0.01)
                self.assertLessEqual(numpy.abs(radii[1::3] - 0.8).max(), 0.01)
                self.assertTrue((band[:, a] > 0).all() and (band[:, b] > 0).all())
                rows = m.NAVIGATION_TRIANGLES[m.NAVIGATION_TRIANGLES[:, 3] == part, :3]
                self.assertEqual((rows.min(), rows.max()), (first, first + 29))

    def test_disc_template(self):
        self.assertEqual((m.DISC_VERTICES.shape, m.DISC_TRIANGLES.shape), ((65, 4), (96, 3)))
        radii = numpy.linalg.norm(m.DISC_VERTICES[:, :3], axis=1)
        numpy.testing.assert_allclose(radii[[0, 1, 32, 33, 64]], [0.0, 0.7, 0.7, 1.0, 1.0])
        self.assertTrue((m.DISC_TRIANGLES[:32, 0] == 0).all())
        # Every rim triangle joins both circles.
        rim = m.DISC_TRIANGLES[32:]
        self.assertTrue(((rim >= 33).any(axis=1) & ((rim >= 1) & (rim <= 32)).any(axis=1)).all())


class Frames(unittest.TestCase):
    def test_navigation_axes_turn_toward_the_camera(self):
        axes = m.box_parts(BOX)[1]
        for signs in [(1, 1, 1), (-1, 1, 1), (1, -1, -1), (-1, -1, -1), (1, -1, 1)]:
            with self.subTest(signs=signs):
                eye = CENTRE + 20.0 * (numpy.array(signs, dtype=float) @ axes) + (0.5, 0.25, 0.0)
                camera = camera_at(eye)
                frame = m.navigation_frame(camera, BOX)
                directions = numpy.sign(numpy.sum(frame[:3, :3] * axes, axis=1))
                numpy.testing.assert_array_equal(directions, signs)
                numpy.testing.assert_array_equal(frame[3, :3], CENTRE)

    def test_a_mesh_unit_covers_75_pixels_at_any_distance(self):
        box = box_at(turn=0.0)
        for distance in (5.0, 50.0, 500.0):
            with self.subTest(distance=distance):
                camera = scene_model.Camera(CENTRE - (0.0, distance, 0.0), [[-1, 0, 0], [0, 0, 1], [0, 1, 0]])
                frame = m.navigation_frame(camera, box)
                pixels, _ = m.project_pixels(camera, numpy.array([frame[3, :3], frame[3, :3] + frame[2, :3]]))
                self.assertAlmostEqual(pixels[0][1] - pixels[1][1], 75.0, places=6)
                self.assertAlmostEqual(numpy.linalg.norm(frame[0, :3]), numpy.linalg.norm(frame[2, :3]))

    def test_a_flat_box_gives_a_zero_row_and_an_origin_near_an_edge_moves_in(self):
        flat = box_at(half=(2.0, 0.0, 0.5))
        frame = m.navigation_frame(DIAGONAL, flat)
        self.assertFalse(numpy.isnan(frame).any())
        numpy.testing.assert_array_equal(frame[1, :3], 0.0)
        # A box centre 10 pixels from the left edge ends 45 pixels inside.
        camera = DIAGONAL.copy()
        origin, direction = camera.ray(10.0, 396.0)
        moved = box_at(centre=origin + 20.0 * direction)
        frame = m.navigation_frame(camera, moved)
        pixel, _ = m.project_pixels(camera, frame[3:4, :3])
        self.assertAlmostEqual(pixel[0][0], 45.0, places=4)
        self.assertAlmostEqual(pixel[0][1], 396.0, places=4)

    def test_discs_sit_four_radii_outside_each_face_and_span_8_pixels(self):
        centre, axes, half = m.box_parts(BOX)
        for face in range(6):
            with self.subTest(face=face):
                at, s = m.disc_centre(DIAGONAL, BOX, face)
                outward = axes[face // 2] * (1 if face & 1 else -1)
                numpy.testing.assert_allclose(at, centre + (half[face // 2] + 4.0 * s) * outward)
                self.assertAlmostEqual(s, m.disc_scale(DIAGONAL, centre + half[face // 2] * outward))
        # Seen face on, the outer circle's radius is 8.0625 pixels.
        camera = scene_model.Camera(CENTRE - (0.0, 30.0, 0.0), [[-1, 0, 0], [0, 0, 1], [0, 1, 0]])
        box = box_at(turn=0.0)
        vertices, _ = m.disc_world_vertices(camera, box)
        face = 5 * 65
        pixels, _ = m.project_pixels(camera, vertices[face:face + 65])
        radii = numpy.linalg.norm(pixels[33:] - pixels[0], axis=1)
        numpy.testing.assert_allclose(radii, 8.0625, rtol=2e-3)


class Pixels(unittest.TestCase):
    def test_the_arrow_pixel_hits_the_x_arrow_alone_and_the_end_is_100_pixels_along_it(self):
        for name, camera in CAMERAS.items():
            with self.subTest(camera=name):
                frame = m.navigation_frame(camera, BOX)
                found = m.arrow_pixel(camera, frame, BOX)
                self.assertIsNotNone(found)
                start, end = found
                self.assertEqual(ray_parts(camera, frame, BOX, *start), {("N", 0)})
                self.assertAlmostEqual(numpy.hypot(end[0] - start[0], end[1] - start[1]), 100.0, delta=0.75)
                tip, _ = m.project_pixels(camera, frame[[3], :3] + frame[[0], :3])
                root, _ = m.project_pixels(camera, frame[[3], :3])
                along = (numpy.subtract(end, start)) @ (tip[0] - root[0])
                self.assertGreater(along, 0.0)

    def test_the_disc_pixel_hits_its_disc_alone_and_the_end_is_60_pixels_outward(self):
        for name, camera in CAMERAS.items():
            with self.subTest(camera=name):
                frame = m.navigation_frame(camera, BOX)
                found = m.disc_pixel(camera, BOX, frame)
                self.assertIsNotNone(found)
                start, end = found
                self.assertEqual(ray_parts(camera, frame, BOX, *start), {("D", 1)})
                self.assertAlmostEqual(numpy.hypot(end[0] - start[0], end[1] - start[1]), 60.0, delta=0.75)
                centre, _ = m.project_pixels(camera, BOX[[3], :3])
                self.assertGreater(numpy.subtract(end, start) @ (numpy.array(start) - centre[0]), 0.0)

    def test_a_box_behind_the_eye_gives_no_pixels(self):
        camera = camera_at(CENTRE + (0.0, -20.0, 0.0), target=CENTRE + (0.0, -70.0, 0.0))
        frame = m.navigation_frame(camera, BOX)
        self.assertIsNone(m.arrow_pixel(camera, frame, BOX))
        self.assertIsNone(m.disc_pixel(camera, BOX, frame))


class Drags(unittest.TestCase):
    def test_closest_points_on_a_line(self):
        h, d = numpy.array([0.0, 0.0, 0.0]), numpy.array([2.0, 0.0, 0.0])
        cases = [((5.0, 3.0, 10.0), (0.0, 0.0, -1.0), (5.0, 0.0, 0.0)),
                 ((-1.0, 4.0, 0.0), (0.0, -1.0, 1.0), (-1.0, 0.0, 0.0)),
                 ((7.0, 1.0, 1.0), (-1.0, 0.0, -1.0), (6.0, 0.0, 0.0))]
        for origin, direction, wanted in cases:
            with self.subTest(origin=origin):
                numpy.testing.assert_allclose(m.closest_point(origin, direction, h, d, numpy.float64), wanted)
        self.assertIsNone(m.closest_point((0.0, 1.0, 0.0), (3.0, 0.0, 0.0), h, d, numpy.float64))

    def test_an_arrow_drag_follows_the_pointer_along_the_axis(self):
        # Seen from the front, the x axis runs across the screen: the drag
        # moves by the pixels times the world size of a pixel at its depth.
        camera = scene_model.Camera(CENTRE - (0.0, 30.0, 0.0), [[-1, 0, 0], [0, 0, 1], [0, 1, 0]])
        frame = m.navigation_frame(camera, box_at(turn=0.0))
        start, _ = m.project_pixels(camera, frame[[3], :3])
        start = tuple(numpy.round(start[0]))
        # The camera's right row is -x, shown on the left: +x runs right.
        end = (start[0] + 100.0, start[1])
        delta = m.arrow_drag(camera, frame, start, end, dtype=numpy.float64)
        size = 30.0 * 2.0 / (camera.viewport[1] * camera.projection()[1, 1])
        numpy.testing.assert_allclose(delta, [100.0 * size, 0.0, 0.0], atol=1e-9)
        single = m.arrow_drag(camera, frame, start, end)
        self.assertEqual(single.dtype, numpy.float32)
        numpy.testing.assert_allclose(single, delta, atol=1e-5)

    def test_a_delta_goes_into_the_parent_frame(self):
        parent = numpy.identity(4)
        parent[:3, :3] = [[0.0, 2.0, 0.0], [-2.0, 0.0, 0.0], [0.0, 0.0, 2.0]]
        parent[3, :3] = (10.0, 20.0, 30.0)
        local = m.into_parent([0.0, 4.0, 0.0], parent, numpy.float64)
        numpy.testing.assert_allclose(local, [2.0, 0.0, 0.0])
        numpy.testing.assert_allclose(local @ parent[:3, :3], [0.0, 4.0, 0.0])

    def test_a_face_drag_outward_grows_the_box_and_keeps_the_minimum_face(self):
        for name, camera in CAMERAS.items():
            with self.subTest(camera=name):
                start, end = m.disc_pixel(camera, BOX, m.navigation_frame(camera, BOX))
                delta, scaled = m.face_drag(camera, BOX, start, end, dtype=numpy.float64)
                self.assertGreater(delta, 0.0)
                after = BOX @ scaled
                numpy.testing.assert_allclose(after, m.grown_box(BOX, delta), atol=1e-9)
                centre, axes, half = m.box_parts(after)
                numpy.testing.assert_allclose(centre - half[0] * axes[0], BOX[3, :3] - BOX[0, :3], atol=1e-9)
                numpy.testing.assert_allclose(half, [2.0 + delta / 2.0, 1.0, 0.5], atol=1e-9)

    def test_a_face_dragged_across_the_opposite_one_moves_the_box(self):
        # The maximum x face pulled 6 units inward, past the minimum face.
        camera = scene_model.Camera(CENTRE - (0.0, 30.0, 0.0), [[-1, 0, 0], [0, 0, 1], [0, 1, 0]])
        box = box_at(turn=0.0)
        size = 30.0 * 2.0 / (camera.viewport[1] * camera.projection()[1, 1])
        face, _ = m.project_pixels(camera, [box[3, :3] + box[0, :3]])
        start = tuple(face[0])
        end = (start[0] - 6.0 / size, start[1])
        delta, scaled = m.face_drag(camera, box, start, end, dtype=numpy.float64)
        self.assertAlmostEqual(delta, -6.0, places=9)
        moved = box.copy()
        moved[3, 0] -= 6.0
        numpy.testing.assert_allclose(box @ scaled, moved, atol=1e-9)

    def test_the_local_transform_follows_the_world_change(self):
        parent = box_at(centre=(1.0, 2.0, 3.0), half=(1.0, 1.0, 1.0), turn=0.7)
        local = box_at()
        _, scaled = m.face_drag(DIAGONAL, local @ parent, *m.disc_pixel(DIAGONAL, local @ parent),
                                dtype=numpy.float64)
        after = m.local_after(local, parent, scaled, numpy.float64)
        numpy.testing.assert_allclose(after @ parent, local @ parent @ scaled, atol=1e-9)
        self.assertEqual(after[3, 3], 1.0)


class ProbeLines(unittest.TestCase):
    def test_metadata_lines(self):
        text = ("component 0 metadata GroundPlane " + " ".join(["1", "0", "0", "0"] * 4) + "\n"
                "component 0 metadata Pivot 1 2 3\n"
                "component 0 sparsePointsVisible 1\n"
                "component 1 sparsePointsVisible 2\n"
                "components 2\n")
        parsed = m.parse_metadata(text)
        self.assertEqual(sorted(parsed), [0, 1])
        self.assertEqual(parsed[0]["metadata"]["GroundPlane"].shape, (4, 4))
        self.assertIsNone(parsed[0]["metadata"]["Pivot"])
        self.assertEqual((parsed[0]["sparsePointsVisible"], parsed[1]["sparsePointsVisible"]), (1, None))

    def test_region_lines_and_their_comparison(self):
        local = box_at()
        centre, axes, half = m.box_parts(local)
        flipped = axes * numpy.array([[1.0], [-1.0], [1.0]])
        line = "region " + " ".join("%.9g" % v for v in numpy.r_[centre, flipped.ravel(), half])
        parsed = m.parse_regions("model 0 0 name \"m\"\n" + line + "\nregion none\nregion 1 2\n")
        self.assertEqual(len(parsed), 3)
        self.assertIsNone(parsed[1])
        self.assertIsInstance(parsed[2], str)
        self.assertLessEqual(m.region_difference(parsed[0], local), 1e-8)
        wider = local.copy()
        wider[2, :3] *= 1.01
        self.assertAlmostEqual(m.region_difference(parsed[0], wider), 0.005, places=6)


if __name__ == "__main__":
    unittest.main()
