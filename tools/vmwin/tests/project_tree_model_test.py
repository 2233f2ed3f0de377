"""The project tree check's own reckoning: the reference reader, the texts,
the painted-row lookups and click points, the mark count and the mesh.
Runs without a display: python3 project_tree_model_test.py"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import project_tree_model as m  # noqa: E402

REFERENCE = """input 0 /data/images/0000.jpg
input 1 C:\\data\\images\\0001.jpg
input 2 /data/images/0002.jpg
component 0 id {d4debe0f-5d6e-4bf8-a8ed-37c6bef328f4} name Component 0 cameras 2 points 3 model 0x102 transform 1
camera 0 0 input 2 flags 0x0 f 0.9 px 0 py 0 aspect 1 skew 0 k 0 0 0 0 t1 0 t2 0 R 1 0 0 0 1 0 0 0 1 t 0 0 0
camera 0 1 input 0 flags 0x0 f 0.9 px 0 py 0 aspect 1 skew 0 k 0 0 0 0 t1 0 t2 0 R 1 0 0 0 1 0 0 0 1 t 0 0 0
point 0 0 1 2 3 1 colour 0x102030 flags 0xF
obs 0 0 0 1.5 2.5
obs 0 0 1 1.5 2.5
point 0 1 1 2 3 1 colour 0x102030 flags 0xF
obs 0 1 1 1.5 2.5
point 0 2 1 2 3 1 colour 0x102030 flags 0xF
obs 0 2 0 1 1
obs 0 2 1 1 1
obs 0 2 0 2 2
"""


class ReferenceReader(unittest.TestCase):
    def test_components_cameras_and_observations(self):
        reference = m.parse_reference(REFERENCE)
        self.assertEqual(len(reference.components), 1)
        c = reference.components[0]
        self.assertEqual((c.name, c.camera_count, c.point_count), ("Component 0", 2, 3))
        self.assertEqual(c.guid, "{D4DEBE0F-5D6E-4BF8-A8ED-37C6BEF328F4}")
        self.assertEqual(c.camera_inputs, [2, 0])
        self.assertEqual((c.tie_points(0), c.tie_points(1), c.tie_points(7)), (3, 3, 0))
        # Point 1 is seen once: left out; points 0 and 2 hold 2 + 3.
        self.assertEqual(c.measurement_statistics(), (5, 2.5))
        self.assertEqual([reference.input_name(i) for i in (0, 1, 9)], ["0000.jpg", "0001.jpg", ""])

    def test_broken_lines(self):
        with self.assertRaises(ValueError):
            m.parse_reference("component 0 id nonsense")
        with self.assertRaises(ValueError):
            m.parse_reference(REFERENCE.replace("camera 0 1 input", "camera 0 5 input"))
        self.assertEqual(m.parse_reference("").components, [])
        self.assertEqual(m.Component(0, "{X}", "n", 0, 0).measurement_statistics(), (0, 0.0))


class Texts(unittest.TestCase):
    def test_summary_uses_the_singular_for_one_model_only(self):
        cases = [((11, 11, 0), "11/11 cams, 0 models"), ((11, 11, 1), "11/11 cams, 1 model"),
                 ((3, 11, 2), "3/11 cams, 2 models")]
        for args, want in cases:
            self.assertEqual(m.component_summary(*args), want)

    def test_counts_and_numbers(self):
        cases = [("800 tris", "tris", 800), ("4 parts, 1,234 tris", "tris", 1234), ("Part 0", "tris", None),
                 ("12 tie points", "tie points", 12), ("4 parts, 800 tris, large", "tris", 800)]
        for text, unit, want in cases:
            self.assertEqual(m.count_of(text, unit), want, text)
        self.assertEqual(m.parts_enabled("4 parts, 3 enabled"), (4, 3))
        self.assertIsNone(m.parts_enabled("singleton, enabled"))

    def test_floats_and_guids(self):
        self.assertTrue(m.same_float("3.173410", 3.1734101))
        self.assertFalse(m.same_float("3.17341", 3.17341))
        self.assertFalse(m.same_float("3.173420", 3.17341))
        self.assertFalse(m.same_float("< processing >", 1.0))
        self.assertTrue(m.same_guid("{D4DEBE0F-5D6E}", "{d4debe0f-5d6e}"))
        self.assertFalse(m.same_guid("{d4debe0f-5d6e}", "{d4debe0f-5d6e}"))
        self.assertFalse(m.same_guid("D4DEBE0F-5D6E", "D4DEBE0F-5D6E"))

    def test_quoted_words(self):
        self.assertEqual(m.quoted('a "b" \\c'), '"a \\"b\\" \\\\c"')
        self.assertEqual(m.quoted("   "), '"   "')


def row(y, x, name, line=-1, value="", box=None):
    return {"y": y, "x": x, "line": line, "name": name, "value": value, "box": box, "selected": False}


ROWS = [row(30, 10, "Inputs", box="+"), row(45, 10, "Control points"), row(60, 10, "Component 0", box="-"),
        row(75, 28, "Camera poses", value="2 registered", box="-"), row(90, 46, "0002.jpg", 0),
        row(105, 46, "0000.jpg", 1), row(120, 28, "M", box="+"), row(135, 10, "Component 1", box="+")]


class PaintedRows(unittest.TestCase):
    def test_lookups(self):
        component = m.header(ROWS, "Component 0")
        poses = m.header(ROWS, "Camera poses", after=component)
        self.assertIs(poses, ROWS[3])
        self.assertIsNone(m.header(ROWS, "Camera poses", after=ROWS[6]))
        self.assertIsNone(m.header(ROWS, "0002.jpg"))
        self.assertEqual([r["name"] for r in m.lines_of(ROWS, poses)], ["0002.jpg", "0000.jpg"])
        self.assertEqual(m.lines_of(ROWS, ROWS[6]), [])
        self.assertEqual([r["name"] for r in m.children_of(ROWS, component)], ["Camera poses", "M"])

    def test_points(self):
        self.assertEqual(m.box_point(ROWS[2]), (14, 67))
        self.assertEqual(m.name_point(ROWS[2]), (29, 67))
        # The icon spans 160 - 4 - 11 .. 160 - 4: its middle pixel.
        x, y = m.name_icon_point(160, ROWS[2])
        self.assertTrue(145 <= x < 156 and y == 67)


class Pixels(unittest.TestCase):
    def test_mark_count(self):
        width, height, divider = 200, 60, 160
        image = [[(32, 32, 32) for _ in range(width)] for _ in range(height)]
        for y in range(17, 27):
            for x in range(divider - 2, divider):
                image[y][x] = m.ORANGE
        self.assertEqual(m.mark_pixels(image, divider, 15), (20, 0))
        self.assertEqual(m.mark_pixels(image, divider, 45), (0, 0))
        self.assertEqual(m.mark_pixels(image, 10, 15), (0, 0))
        self.assertEqual(m.mark_pixels(image, divider, 55), (0, 0))
        # A marked row's band reaches left of the mark's columns.
        for y in range(30, 45):
            for x in range(20, divider - 1):
                image[y][x] = m.ORANGE
        self.assertEqual(m.mark_pixels(image, divider, 30), (15, 15))


class Mesh(unittest.TestCase):
    def test_grid(self):
        text, triangles = m.grid_obj(21)
        self.assertEqual(triangles, 800)
        lines = text.splitlines()
        self.assertEqual(sum(1 for line in lines if line.startswith("v ")), 441)
        faces = [line for line in lines if line.startswith("f ")]
        self.assertEqual(len(faces), 800)
        self.assertEqual(max(int(v) for f in faces for v in f.split()[1:]), 441)


if __name__ == "__main__":
    unittest.main()
