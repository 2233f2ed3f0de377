"""The model selection check's model on its own: the dumped selection and
part node, the lasso's leading point and fan lines, the rectangle, lasso
and box judgements and how they combine. Runs without a display:
python3 model_selection_model_test.py"""

import os
import sys
import unittest

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_selection_model as m  # noqa: E402

MODEL = "{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}"


def dump_with(selection):
    return {"modelSelection": selection}


class Reading(unittest.TestCase):
    def test_the_selection_lists_one_parts_vertices_of_the_asked_model(self):
        rows = [{"part": 0, "selected": [5, 2]}, {"part": 1, "selected": [7]}]
        vertices = dump_with({"model": MODEL.lower(), "kind": "vertices", "rows": rows})
        cases = [
            ("part 0, sorted; the id's case does not matter", vertices, MODEL, 0, [2, 5]),
            ("part 1", vertices, MODEL, 1, [7]),
            ("a part without a row holds nothing", vertices, MODEL, 2, []),
            ("no model asked", vertices, None, 0, [2, 5]),
            ("another model", vertices, "{00000000-0000-0000-0000-000000000001}", 0, None),
            ("triangles are no vertex selection", dump_with({"model": MODEL, "kind": "triangles", "rows": rows}),
             MODEL, 0, None),
            ("null", dump_with(None), MODEL, 0, None),
            ("no dump", None, MODEL, 0, None),
        ]
        for name, dump, model, part, wanted in cases:
            with self.subTest(name):
                self.assertEqual(m.selected_vertices(dump, model, part), wanted)

    def test_world_vertices_take_each_model_vertex_once_through_the_world(self):
        world = numpy.eye(4)
        world[:3, :3] *= 2.0
        world[3, :3] = [10.0, 20.0, 30.0]
        node = {"path": m.MODELS_PATH + "ABC\\p0_3", "world": world.ravel().tolist(),
                "positions": [1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0], "triangles": [0, 1, 2, 3, 1, 2],
                "modelVertex": [4, 0, 9, 4]}
        ids, positions = m.world_vertices(node)
        self.assertEqual(ids.tolist(), [0, 4, 9])
        numpy.testing.assert_allclose(positions, [[10, 22, 30], [12, 20, 30], [10, 20, 32]])
        self.assertIsNone(m.world_vertices(dict(node, modelVertex=[0, 1])))
        self.assertIsNone(m.world_vertices(dict(node, world=None)))

    def test_the_model_group_is_named_by_its_part_nodes(self):
        dump = {"nodes": [{"path": "reconstruction\\models"},
                          {"path": m.MODELS_PATH + "A1C0DECF-F8C7-4BB6-BF63-3C4635CFFDD5\\p0_3"}]}
        self.assertEqual(m.model_group(dump), ("{A1C0DECF-F8C7-4BB6-BF63-3C4635CFFDD5}",
                                               m.MODELS_PATH + "A1C0DECF-F8C7-4BB6-BF63-3C4635CFFDD5"))
        self.assertEqual(m.model_group({"nodes": []}), (None, None))


class Lasso(unittest.TestCase):
    def test_the_leftmost_point_leads_and_the_first_wins_ties(self):
        self.assertEqual(m.leftmost_first([(5, 0), (1, 3), (4, 4), (1, 9)]), [(1, 3), (4, 4), (1, 9), (5, 0)])
        self.assertEqual(m.leftmost_first([(0, 0), (3, 3), (0, 5)]), [(0, 0), (3, 3), (0, 5)])

    def test_fan_lines_run_from_the_leading_point(self):
        # A convex pentagon drawn from its right-hand tip: its fan lines
        # start at (0, 10), the leftmost point, not at the first drawn.
        pentagon = [(20, 10), (12, 20), (0, 10), (8, 0), (16, 2)]
        on_leading_fan = numpy.array([[(0 + 16) / 2.0, (10 + 2) / 2.0]])
        on_drawn_fan = numpy.array([[(20 + 8) / 2.0, (10 + 0) / 2.0]])
        self.assertAlmostEqual(float(m.lasso_margin(on_leading_fan, pentagon)[0]), 0.0)
        self.assertGreater(float(m.lasso_margin(on_drawn_fan, pentagon)[0]), 1.0)

    def test_the_star_has_seven_points_and_the_even_odd_rule_leaves_a_ring_out(self):
        vertices = m.star((100, 100), 50)
        self.assertEqual(len(vertices), m.STAR_POINTS)
        self.assertEqual(vertices[0], (100, 50))
        ids = numpy.arange(3)
        # The core is in, a point of the ring around it, where the outline
        # overlaps itself, is out, and a tip is in.
        pixels = numpy.array([[100.0, 100.0], [94.0, 88.0], [100.0, 56.0]])
        judged = m.judge_lasso(ids, pixels, numpy.ones(3, dtype=bool), vertices)
        self.assertEqual(judged.wanted_ids(), {0, 2})
        self.assertEqual(judged.sure_ids(), {0, 1, 2})


class Judging(unittest.TestCase):
    def test_the_rectangle_is_inclusive_judges_clear_vertices_and_leaves_the_back_out(self):
        ids = numpy.arange(6)
        pixels = numpy.array([[10.0, 10.0], [15.0, 15.0], [20.3, 15.0], [25.0, 15.0], [15.0, 15.0], [19.4, 19.5]])
        front = numpy.array([True, True, True, True, False, True])
        judged = m.judge_rect(ids, pixels, front, (20, 20, 10, 10))
        # 0 on a corner and 2 at 0.3 px are not judged; 4 is behind.
        self.assertEqual(judged.sure_ids(), {1, 3, 4, 5})
        self.assertEqual(judged.wanted_ids(), {1, 5})

    def test_the_box_holds_positions_within_one_of_its_frame_and_skips_its_faces(self):
        # A box turned a quarter about z, half-extents 2, 1, 1, at (5, 0, 0).
        box = numpy.array([[0, 2, 0, 0], [-1, 0, 0, 0], [0, 0, 1, 0], [5, 0, 0, 1]], dtype=float)
        positions = numpy.array([[5, 1.9, 0], [5.9, 0, 0], [5, 2.1, 0], [5, 0, 1 - 1e-6], [5, 0, 0.999], [7, 0, 0]])
        judged = m.judge_box(numpy.arange(6), positions, box)
        self.assertEqual(judged.sure_ids(), {0, 1, 2, 4, 5})
        self.assertEqual(judged.wanted_ids(), {0, 1, 4})

    def test_a_union_wants_what_either_is_sure_of_and_an_addition_keeps_the_held_ones(self):
        ids = numpy.arange(5)
        a = m.Judged(ids, [1, 0, 0, 1, 0], [1, 1, 0, 0, 1])
        b = m.Judged(ids, [0, 0, 1, 1, 0], [0, 1, 1, 1, 1])
        union = a.union(b)
        self.assertEqual(union.wanted_ids(), {0, 2, 3})
        self.assertEqual(union.sure_ids(), {0, 1, 2, 3, 4})
        added = b.adding_to([4])
        self.assertEqual(added.wanted_ids(), {2, 3, 4})
        self.assertEqual(added.compare([2, 3]), ([4], []))
        self.assertEqual(added.compare([0, 1, 2, 3, 4]), ([], [1]))


if __name__ == "__main__":
    unittest.main()
