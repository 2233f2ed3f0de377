"""The render checks' numpy reference on scenes whose pictures are known
without it: the ball's silhouette from a camera on its axis, a flat
triangle's colours under perspective, the frame's aspect, and the mask and
colour rules."""

import os
import sys
import unittest

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ball_scene  # noqa: E402


def camera(f, cx=0.0, cy=0.0, t=(0, 0, 0)):
    return {"index": 0, "input": 0, "f": f, "cx": cx, "cy": cy, "R": numpy.eye(3), "t": numpy.array(t, float)}


class Triangle:
    """One triangle with given colours, in the Ball's shape."""

    def __init__(self, vertices, colours):
        self.vertices = numpy.array(vertices, float)
        self.colours = numpy.array(colours, float)
        self.faces = numpy.array([[0, 1, 2]])


class RenderTest(unittest.TestCase):
    def test_the_silhouette_is_the_discs_of_the_projection(self):
        # A unit ball 5 ahead: the silhouette's half-angle is asin(1/5), so
        # its radius is f W tan(asin(0.2)) pixels in either direction.
        ball = ball_scene.Ball([0, 0, 5], 1, levels=4)
        for width, height, cx, cy in ((800, 600, 0, 0), (640, 360, 0.05, -0.025), (300, 400, 0, 0)):
            rgb, mask = ball_scene.render(ball, camera(0.5, cx, cy), width, height)
            radius = 0.5 * width * numpy.tan(numpy.arcsin(0.2))
            ys, xs = numpy.nonzero(mask)
            centre = (width / 2 + width * cx, height / 2 + width * cy)
            self.assertAlmostEqual(xs.mean() + 0.5, centre[0], delta=0.5)
            self.assertAlmostEqual(ys.mean() + 0.5, centre[1], delta=0.5)
            # Square pixels: as wide as high, in every frame shape.
            self.assertLessEqual(abs((xs.max() - xs.min()) - (ys.max() - ys.min())), 1)
            self.assertAlmostEqual(mask.sum(), numpy.pi * radius ** 2, delta=0.02 * numpy.pi * radius ** 2)
            # The point nearest the camera faces it: blue lowest.
            self.assertTrue(numpy.allclose(rgb[int(centre[1]), int(centre[0])], [128, 128, 8], atol=3))
            self.assertFalse(mask[0, 0])

    def test_colours_follow_the_surface_not_the_screen(self):
        # A triangle leaning away: its colour halfway along the screen
        # between a near and a far corner belongs to the point nearer the
        # near corner on the surface (perspective-correct weights).
        tri = Triangle([[-1, -1, 2], [3, -1, 6], [-1, 3, 2]], [[0, 0, 0], [240, 0, 0], [0, 0, 0]])
        rgb, mask = ball_scene.render(tri, camera(0.5), 200, 200)
        near = (100 + 100 * 0.5 * -1 / 2, 100 + 100 * 0.5 * -1 / 2)
        far = (100 + 100 * 0.5 * 3 / 6, 100 + 100 * 0.5 * -1 / 6)
        x, y = (near[0] + far[0]) / 2, (near[1] + far[1]) / 2
        # The screen midpoint of a segment from depth 2 to 6 is the surface
        # point a quarter of the way along (1/z is linear on screen).
        self.assertTrue(mask[int(y), int(x)])
        self.assertAlmostEqual(rgb[int(y), int(x)][0], 240 * 0.25, delta=12)

    def test_the_nearer_triangle_wins(self):
        tris = Triangle([[-1, -1, 4], [1, -1, 4], [0, 1, 4]], [[10, 20, 30]] * 3)
        rgb_far, _ = ball_scene.render(tris, camera(1), 50, 50)
        both = Triangle([[-1, -1, 4], [1, -1, 4], [0, 1, 4], [-1, -1, 3], [1, -1, 3], [0, 1, 3]],
                        [[10, 20, 30]] * 3 + [[200, 100, 50]] * 3)
        both.faces = numpy.array([[0, 1, 2], [3, 4, 5]])
        rgb, _ = ball_scene.render(both, camera(1), 50, 50)
        self.assertTrue(numpy.allclose(rgb[25, 25], [200, 100, 50]))
        both.faces = both.faces[::-1]
        rgb, _ = ball_scene.render(both, camera(1), 50, 50)
        self.assertTrue(numpy.allclose(rgb[25, 25], [200, 100, 50]))
        self.assertTrue(numpy.allclose(rgb_far[25, 25], [10, 20, 30]))


class RulesTest(unittest.TestCase):
    def test_masks_one_pixel_apart_still_match(self):
        a = numpy.zeros((40, 40), bool)
        a[10:30, 10:30] = True
        shifted = numpy.roll(a, 1, axis=1)
        self.assertGreater(ball_scene.mask_iou(a, shifted), 0.9)
        far = numpy.roll(a, 3, axis=1)
        self.assertLess(ball_scene.mask_iou(a, far), ball_scene.MIN_IOU)
        self.assertEqual(ball_scene.mask_iou(a, a), 1.0)

    def test_the_colour_rule(self):
        base = numpy.full((10, 10, 3), 100.0)
        cases = [
            (base + 5, True),  # mean 5 <= 6
            (base + 7, False),  # mean 7 > 6
        ]
        spots = base.copy()
        spots[0, 0] = 200  # 1 % of the pixels far off, mean 3
        cases.append((spots, True))
        spots = base.copy()
        spots[0, :3] = 150  # 3 % beyond 24
        cases.append((spots, False))
        for image, want in cases:
            self.assertEqual(ball_scene.colours_match(image, base)[0], want)

    def test_file_names_of_a_sequence(self):
        import tempfile
        with tempfile.TemporaryDirectory() as folder:
            for name in ("fly_000000.png", "fly_000001.png", "fly_1000000.png", "fly_12.png", "other_000000.png"):
                open(os.path.join(folder, name), "w").close()
            self.assertEqual(ball_scene.image_files(folder, "fly", ".png"),
                             ["fly_000000.png", "fly_000001.png", "fly_1000000.png"])


if __name__ == "__main__":
    unittest.main()
