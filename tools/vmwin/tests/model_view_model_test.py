"""The model-view check's model on its own: the checker page, the grid and
its OBJ, the dumped part's arrays, the similarity fit, the wrapped bilinear
sampling, the z-buffered perspective-correct rendering and the picture
rule. Runs without a display: python3 model_view_model_test.py"""

import os
import sys
import unittest

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_view_model as m  # noqa: E402
import scene_model  # noqa: E402


class Fixture(unittest.TestCase):
    def test_page_is_a_red_blue_checker_with_a_yellow_top_left_quarter(self):
        page = m.checker_page()
        self.assertEqual(page.shape, (256, 256, 3))
        for (row, col), colour in {(0, 0): m.YELLOW, (127, 127): m.YELLOW, (0, 128): m.RED, (0, 160): m.BLUE,
                                   (128, 0): m.RED, (160, 0): m.BLUE, (255, 255): m.RED,
                                   (255, 200): m.BLUE}.items():
            self.assertEqual(tuple(page[row, col]), colour, (row, col))

    def test_grid_faces_the_eyes_and_carries_its_texture_coordinates(self):
        centre = numpy.array([1.0, 2.0, 3.0])
        eyes = numpy.array([[1.0, -8.0, 4.0], [3.0, -9.0, 3.0]])
        right, up = m.facing_frame(centre, eyes)
        vertices, uvs, triangles = m.grid_mesh(centre, right, up, 2.0)
        self.assertEqual((len(vertices), len(uvs), len(triangles)), (289, 289, 512))
        self.assertEqual(len({tuple(sorted(t)) for t in triangles.tolist()}), 512)
        toward = numpy.mean(eyes, axis=0) - centre
        a, b, c = (vertices[triangles[:, k]] for k in range(3))
        normals = numpy.cross(b - a, c - a)
        self.assertTrue((normals @ toward > 0).all())
        numpy.testing.assert_allclose(vertices.mean(axis=0), centre, atol=1e-12)
        # Vertex (i, j) = (3, 5) is row 5, column 3.
        k = 5 * 17 + 3
        numpy.testing.assert_allclose(uvs[k], [3 / 16, 5 / 16])
        numpy.testing.assert_allclose(vertices[k], centre + (3 / 16 - 0.5) * 2 * right + (5 / 16 - 0.5) * 2 * up)
        self.assertGreater(up[2], 0.0)

    def test_obj_reads_back_as_the_grid(self):
        vertices, uvs, triangles = m.grid_mesh([0, 0, 0], [1, 0, 0], [0, 1, 0], 1.0)
        text = m.obj_text(vertices, uvs, triangles, "grid.mtl")
        v = numpy.array([list(map(float, l.split()[1:])) for l in text.splitlines() if l.startswith("v ")])
        vt = numpy.array([list(map(float, l.split()[1:])) for l in text.splitlines() if l.startswith("vt ")])
        faces = [[int(x.split("/")[0]) - 1 for x in l.split()[1:]] for l in text.splitlines()
                 if l.startswith("f ")]
        numpy.testing.assert_allclose(v, vertices, atol=1e-9)
        numpy.testing.assert_allclose(vt, uvs, atol=1e-9)
        self.assertEqual(faces, triangles.tolist())
        self.assertIn("mtllib grid.mtl", text)
        self.assertIn("map_Kd grid.png", m.mtl_text("grid.png"))


class Reading(unittest.TestCase):
    NODE = {"positions": [0, 0, 0, 1, 0, 0, 0, 1, 0], "triangles": [0, 1, 2], "modelVertex": [2, 0, 1],
            "uv": [0, 1, 1, 1, 0, 0]}

    def test_part_nodes_are_the_models_children_of_that_mode(self):
        paths = ["reconstruction\\models\\{A}\\p0_3", "reconstruction\\models\\{A}\\p12_3",
                 "reconstruction\\models\\{A}\\p0_2", "reconstruction\\models\\{A}\\diffuseTexture",
                 "reconstruction\\models\\{A}\\x\\p1_3", "reconstruction\\models\\{A}\\p0_33",
                 "reconstruction\\geometry\\p0_3", "reconstruction\\models\\{A}", "p0_3"]
        dump = {"nodes": [{"path": p} for p in paths]}
        self.assertEqual([n["path"] for n in m.part_nodes(dump, 3)], paths[:2])
        self.assertEqual([n["path"] for n in m.part_nodes(dump, 2)], [paths[2]])
        self.assertEqual(m.part_nodes(None, 3), [])

    def test_part_arrays_are_shaped_and_refused_when_they_disagree(self):
        positions, triangles, uv, model_vertex = m.part_arrays(self.NODE)
        self.assertEqual((positions.shape, triangles.shape, uv.shape), ((3, 3), (1, 3), (3, 2)))
        self.assertEqual(model_vertex.tolist(), [2, 0, 1])
        for change in ({"triangles": [0, 1, 3]}, {"modelVertex": [0, 1]}, {"uv": [0, 1]},
                       {"positions": None}, {"triangles": [0, -1, 2]}):
            with self.subTest(change=change):
                self.assertIsNone(m.part_arrays(dict(self.NODE, **change)))
        self.assertIsNone(m.part_arrays(dict(self.NODE, uv=None))[2])


class Similarity(unittest.TestCase):
    def test_recovers_a_similarity_and_rejects_a_mirror_or_a_shuffle(self):
        rng = numpy.random.default_rng(4)
        source = rng.normal(size=(30, 3))
        rotation = numpy.linalg.qr(rng.normal(size=(3, 3)))[0]
        if numpy.linalg.det(rotation) < 0:
            rotation[:, 0] *= -1
        target = 2.5 * source @ rotation + [10, -4, 7]
        scale, r, t, residual = m.similarity(source, target)
        self.assertAlmostEqual(scale, 2.5)
        numpy.testing.assert_allclose(r, rotation, atol=1e-9)
        numpy.testing.assert_allclose(t, [10, -4, 7], atol=1e-9)
        self.assertLess(residual, 1e-9)
        mirrored = target * [1, 1, -1]
        self.assertGreater(m.similarity(source, mirrored)[3], 0.1)
        shuffled = target.copy()
        shuffled[[0, 1]] = shuffled[[1, 0]]
        self.assertGreater(m.similarity(source, shuffled)[3], 0.1)


class Sampling(unittest.TestCase):
    PAGE = numpy.array([[[0, 0, 0], [100, 0, 0]], [[0, 200, 0], [0, 0, 40]]], dtype=numpy.uint8)

    def test_bilinear_between_texel_centres_wrapping_at_the_edges(self):
        cases = [  # (s, t) -> colour
            ((0.25, 0.25), (0, 0, 0)),
            ((0.75, 0.25), (100, 0, 0)),
            ((0.75, 0.75), (0, 0, 40)),
            ((0.5, 0.25), (50, 0, 0)),
            ((0.5, 0.5), (25, 50, 10)),
            # Left of the first centre: half of the last column.
            ((0.0, 0.25), (50, 0, 0)),
            ((1.0, 0.25), (50, 0, 0)),
            # Above the first row's centres: half of the last row.
            ((0.25, 0.0), (0, 100, 0)),
        ]
        s = numpy.array([c[0][0] for c in cases])
        t = numpy.array([c[0][1] for c in cases])
        got = m.sample_bilinear(self.PAGE, s, t)
        for (where, wanted), colour in zip(cases, got):
            with self.subTest(where=where):
                numpy.testing.assert_allclose(colour, wanted, atol=1e-9)


class Rendering(unittest.TestCase):
    SIZE = (80, 60)

    def camera(self):
        rows = scene_model.look_at([0.0, -5.0, 0.0], [0.0, 0.0, 0.0])
        return scene_model.Camera([0.0, -5.0, 0.0], rows, viewport=self.SIZE)

    @staticmethod
    def quad(y_left, y_right, half=1.0, z=0.0):
        positions = numpy.array([[-half, y_left, z - half], [half, y_right, z - half], [half, y_right, z + half],
                                 [-half, y_left, z + half]])
        uv = numpy.array([[0.0, 0.5], [1.0, 0.5], [1.0, 0.5], [0.0, 0.5]])
        return positions, numpy.array([[0, 1, 2], [0, 2, 3]]), uv

    def test_texture_coordinates_follow_the_surface_not_the_screen(self):
        # A quad slanting away to the right; the page's red is its column.
        page = numpy.zeros((1, 256, 3), dtype=numpy.uint8)
        page[0, :, 0] = numpy.arange(256)
        camera = self.camera()
        positions, triangles, uv = self.quad(-2.0, 4.0)
        background = numpy.zeros((self.SIZE[1], self.SIZE[0], 3), dtype=numpy.uint8)
        image = m.render_textured(camera, positions, triangles, uv, page, background)
        row = self.SIZE[1] // 2
        checked = 0
        for col in range(self.SIZE[0]):
            origin, direction = camera.ray(col + 0.5, row + 0.5)
            # The quad's plane through its left and right edges.
            a, b = positions[0], positions[1]
            edge = b - a
            normal = numpy.cross(edge, [0.0, 0.0, 1.0])
            hit = origin + direction * ((a - origin) @ normal) / (direction @ normal)
            s = (hit - a) @ edge / (edge @ edge)
            if not 0.05 < s < 0.95:
                continue
            wanted = m.sample_bilinear(page, numpy.array([s]), numpy.array([0.5]))[0][0]
            self.assertLessEqual(abs(int(image[row, col, 0]) - wanted), 1, (col, s))
            checked += 1
        self.assertGreater(checked, 10)
        # The screen-space midpoint is not s = 1/2 on so slanted a quad.
        left = numpy.nonzero(image[row, :, 0] > 0)[0]
        self.assertGreater(abs(int(image[row, (left.min() + left.max()) // 2, 0]) - 128), 20)

    def test_the_nearer_surface_wins_in_either_drawing_order(self):
        page_near = numpy.full((2, 2, 3), (0, 255, 0), dtype=numpy.uint8)
        background = numpy.full((self.SIZE[1], self.SIZE[0], 3), 26, dtype=numpy.uint8)
        camera = self.camera()
        near, triangles, uv = self.quad(-1.0, -1.0)
        far, _, _ = self.quad(1.0, 1.0, half=2.0)
        # Far red texels, near green ones: one page, the quads at its halves.
        page = numpy.zeros((1, 2, 3), dtype=numpy.uint8)
        page[0, 0] = (255, 0, 0)
        page[0, 1] = page_near[0, 0]
        uv_far, uv_near = uv * [0.0, 1.0] + [0.25, 0.0], uv * [0.0, 1.0] + [0.75, 0.0]
        for order in ("far first", "near first"):
            with self.subTest(order=order):
                parts = [(far, uv_far), (near, uv_near)]
                if order == "near first":
                    parts.reverse()
                positions = numpy.vstack([p for p, _ in parts])
                coords = numpy.vstack([c for _, c in parts])
                tris = numpy.vstack([triangles, triangles + 4])
                image = m.render_textured(camera, positions, tris, coords, page, background)
                self.assertEqual(tuple(image[self.SIZE[1] // 2, self.SIZE[0] // 2]), (0, 255, 0))
                self.assertEqual(tuple(image[self.SIZE[1] // 2, self.SIZE[0] // 2 + 28]), (255, 0, 0))
                self.assertEqual(tuple(image[0, 0]), (26, 26, 26))

    def test_triangles_behind_the_camera_are_not_drawn(self):
        camera = self.camera()
        positions, triangles, uv = self.quad(-8.0, -8.0)
        background = numpy.zeros((self.SIZE[1], self.SIZE[0], 3), dtype=numpy.uint8)
        page = numpy.full((1, 1, 3), 200, dtype=numpy.uint8)
        image = m.render_textured(camera, positions, triangles, uv, page, background)
        self.assertFalse(image.any())


class PictureRule(unittest.TestCase):
    def setUp(self):
        self.background = numpy.full((20, 30, 3), 26, dtype=numpy.uint8)
        self.model = self.background.copy()
        self.model[5:15, 5:20] = (255, 0, 0)
        self.none = numpy.zeros((20, 30), dtype=bool)

    def test_figures_of_the_rule(self):
        shifted = self.background.copy()
        shifted[5:15, 6:21] = (255, 0, 0)
        faint = self.model.copy()
        faint[5:15, 5:20] = (250, 6, 6)
        dim = self.background.copy()
        dim[5:15, 5:20] = (26, 26, 34)
        cases = [  # name, shot, iou test, mean_delta, far share
            ("same", self.model, lambda iou: iou == 1.0, 0.0, 0.0),
            ("one pixel over", shifted, lambda iou: 0.85 < iou < 1.0, None, None),
            ("faint colour change", faint, lambda iou: iou == 1.0, 17 / 3, 0.0),
            ("within the cover threshold", dim, lambda iou: iou == 0.0, None, 1.0),
        ]
        for name, shot, iou_ok, mean_delta, far in cases:
            with self.subTest(name):
                got = m.compare(shot, self.model, self.background, self.none)
                self.assertTrue(iou_ok(got["iou"]), got)
                if mean_delta is not None:
                    self.assertAlmostEqual(got["mean_delta"], mean_delta)
                if far is not None:
                    self.assertAlmostEqual(got["far"], far)

    def test_ignored_pixels_leave_the_masks_and_the_colours(self):
        shot = self.model.copy()
        shot[0:3, 25:30] = (255, 255, 255)
        ignored = self.none.copy()
        ignored[0:4, 24:30] = True
        got = m.compare(shot, self.model, self.background, ignored)
        self.assertEqual((got["iou"], got["mean_delta"], got["far"]), (1.0, 0.0, 0.0))
        self.assertLess(m.compare(shot, self.model, self.background, self.none)["iou"], 1.0)


if __name__ == "__main__":
    unittest.main()
