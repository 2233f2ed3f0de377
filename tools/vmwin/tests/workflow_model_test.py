"""The workflow check's own reckoning: the pose reader and the comparison
with a reference project, the dump and ribbon lookups and the reasons
given for a stopped run. Runs without a display:
python3 workflow_model_test.py"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workflow_model as m  # noqa: E402

HEAD = """input 0 /data/images/0000.jpg
input 1 /data/images/0001.jpg
input 2 /data/images/0002.jpg
component 0 id {d4debe0f-5d6e-4bf8-a8ed-37c6bef328f4} name Component 0 cameras 3 points 40 model 0x102 transform 1
"""
# Camera 0 is turned by 90 degrees about z: its centre is -R^T t.
CAMERAS = [
    "camera 0 0 input 2 flags 0x0 f 0.9 px 0 py 0 aspect 1 skew 0 k 0 0 0 0 t1 0 t2 0 R 0 -1 0 1 0 0 0 0 1 t %s",
    "camera 0 1 input 0 flags 0x0 f 0.9 px 0 py 0 aspect 1 skew 0 k 0 0 0 0 t1 0 t2 0 R 1 0 0 0 1 0 0 0 1 t %s",
    "camera 0 2 input 1 flags 0x0 f 0.9 px 0 py 0 aspect 1 skew 0 k 0 0 0 0 t1 0 t2 0 R 1 0 0 0 1 0 0 0 1 t %s",
]
TRANSLATIONS = ["1 2 3", "0 0 0", "-10 0 0"]


def listing(translations=TRANSLATIONS, head=HEAD, order=(0, 1, 2)):
    # Cameras are numbered in their listed order; `order` changes which
    # input each number stands for.
    lines = [(CAMERAS[i] % translations[i]).replace("camera 0 %d " % i, "camera 0 %d " % k)
             for k, i in enumerate(order)]
    return m.parse_listing(head + "\n".join(lines) + "\n")


class Poses(unittest.TestCase):
    def test_centres_by_input(self):
        project = listing()
        self.assertEqual(project.inputs, ["/data/images/000%d.jpg" % i for i in range(3)])
        centres = project.centres[0]
        self.assertEqual(centres[2], (-2.0, 1.0, -3.0))
        self.assertEqual(centres[0], (0.0, 0.0, 0.0))
        self.assertEqual(centres[1], (10.0, 0.0, 0.0))

    def test_damaged_camera_lines_are_refused(self):
        for bad in ("camera 0 0 input 2 R 1 0 0 0 1 0 0 0 1",
                    "camera 0 0 input 2 R 1 0 0 0 1 0 0 0 t 1 2 3",
                    "camera 0 0 input 2 R 1 0 0 0 1 0 0 0 1 t 1 2 x",
                    "camera 3 0 input 2 R 1 0 0 0 1 0 0 0 1 t 1 2 3"):
            with self.subTest(line=bad):
                with self.assertRaises(ValueError):
                    m.parse_listing(HEAD + bad + "\n")

    def test_two_cameras_of_one_input_are_refused(self):
        twice = HEAD + (CAMERAS[1] % "0 0 0") + "\n" + (CAMERAS[1] % "1 1 1").replace("camera 0 1", "camera 0 2")
        with self.assertRaises(ValueError):
            m.parse_listing(twice + "\n")


class Comparison(unittest.TestCase):
    def test_equal_projects_and_camera_order(self):
        self.assertEqual(m.same_inputs(listing(), listing(order=(2, 0, 1))), [])
        self.assertEqual(m.same_cameras(listing(), listing(order=(2, 0, 1)), 3), [])

    def test_centre_tolerance_is_a_share_of_the_extent(self):
        # The centres span (-2, 0, -3) .. (10, 1, 0): a diagonal of sqrt(154).
        limit = m.CENTRE_TOLERANCE * 154 ** 0.5
        for off, equal in ((0.5 * limit, True), (2 * limit, False)):
            with self.subTest(off=off):
                moved = listing(["1 2 3", "0 0 %.17g" % off, "-10 0 0"])
                problems = m.same_cameras(listing(), moved, 3)
                self.assertEqual(problems == [], equal, problems)
                if not equal:
                    self.assertIn("input 0", problems[0])

    def test_differences_are_named(self):
        reordered = HEAD.replace("0000.jpg", "tmp").replace("0001.jpg", "0000.jpg").replace("tmp", "0001.jpg")
        self.assertEqual(m.same_inputs(listing(), listing(head=reordered)), ["the inputs are in another order"])
        fewer = HEAD.replace("input 2 /data/images/0002.jpg\n", "")
        self.assertIn("2 inputs instead of 3", m.same_inputs(listing(), listing(head=fewer))[0])
        points = listing(head=HEAD.replace("points 40", "points 41"))
        self.assertEqual(m.same_cameras(listing(), points, 3), ["41 points instead of 40"])
        none = m.parse_listing("\n".join(HEAD.splitlines()[:3]))
        self.assertIn("components of [] cameras", m.same_cameras(listing(), none, 3)[0])
        two = HEAD + HEAD.splitlines()[-1].replace("component 0", "component 1") + "\n"
        self.assertTrue(m.same_cameras(listing(), listing(head=two), 3))
        other = listing(head=HEAD.replace("cameras 3", "cameras 2"), order=(0, 1))
        self.assertIn("one of 3", m.same_cameras(listing(), other, 3)[0])


def window(**extra):
    node = {"objectName": m.PROCESSING_WINDOW, "visible": True, "title": "Aligning Images", "state": 1,
            "progress": 0.3, "line": "total 0:12", "children": [
                {"objectName": b, "visible": True, "children": []} for b in m.PROCESSING_BUTTONS]}
    node.update(extra)
    return node


def dump(*nodes, enabled=True):
    return {"windows": [{"objectName": "MainFrame", "enabled": enabled, "visible": True, "children": list(nodes)}]}


class Dumps(unittest.TestCase):
    def test_running_window(self):
        self.assertEqual(m.processing_window_problems(dump(window()), "Aligning Images"), [])
        for change, word in (({"state": 2}, "state"), ({"progress": 1.0}, "progress"), ({"progress": 0}, "progress"),
                             ({"progress": True}, "progress"), ({"line": "remaining 0:12"}, "line"),
                             ({"title": "Saving Project"}, "title"), ({"children": []}, "processingAbort")):
            with self.subTest(change=change):
                problems = m.processing_window_problems(dump(window(**change)), "Aligning Images")
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(word, problems[0])
        self.assertEqual(m.processing_window_problems(dump(), "Aligning Images"),
                         ["0 processing windows are shown, not one"])
        hidden = dump(window(visible=False))
        self.assertEqual(len(m.processing_window_problems(hidden, "Aligning Images")), 1)

    def test_idle_frame(self):
        self.assertEqual(m.idle_frame_problems(dump()), [])
        self.assertEqual(m.idle_frame_problems(dump(window(visible=False))), [])
        self.assertEqual(m.idle_frame_problems(dump(window())), ["a processing window is still shown"])
        self.assertEqual(m.idle_frame_problems(dump(enabled=False)), ["the main frame is disabled"])

    def test_messages(self):
        boxes = [{"caption": "A", "text": "T", "answer": 2}, {"caption": "B", "text": "T", "answer": 6}]
        self.assertIs(m.find_message(boxes, "T"), boxes[0])
        self.assertIs(m.find_message(boxes, "T", "B"), boxes[1])
        self.assertIsNone(m.find_message(boxes, "U"))


RIBBON = {
    "applicationMenu": [{"name": "ID_FILE_SAVE_AS", "enabled": False, "pending": False, "items": []}],
    "tabRow": [],
    "categories": [
        {"panels": [{"elements": [
            {"name": "ID_REGISTER_IMAGES", "enabled": False, "pending": False, "items": []},
            {"name": "ID_EXPORT", "enabled": True, "pending": False, "items": [
                {"name": "ID_LOAD_LOG", "enabled": False, "pending": True, "items": []}]}]}]},
        {"panels": [{"elements": [{"name": "ID_REGISTER_IMAGES", "enabled": True, "pending": False}]}]},
    ],
}


class Ribbon(unittest.TestCase):
    def test_states_over_every_copy(self):
        self.assertEqual(m.ribbon_state(RIBBON, "ID_FILE_SAVE_AS"), "disabled")
        self.assertEqual(m.ribbon_state(RIBBON, "ID_EXPORT"), "enabled")
        self.assertEqual(m.ribbon_state(RIBBON, "ID_LOAD_LOG"), "disabled")
        self.assertEqual(m.ribbon_state(RIBBON, "ID_REGISTER_IMAGES"), "mixed")
        self.assertEqual(m.ribbon_state(RIBBON, "ID_START"), "absent")
        self.assertEqual(m.pending_commands(RIBBON), {"ID_LOAD_LOG"})


class Reasons(unittest.TestCase):
    def test_reasons(self):
        cases = [
            (5, "vmwin: step 5: 'wait-progress' is not available yet\n", set(), "no 'wait-progress' step"),
            (1, "vmwin: step 2 (press ID_ADD_FOLDER): disabled\n", {"ID_ADD_FOLDER"},
             "ID_ADD_FOLDER is still a pending placeholder"),
            (1, "vmwin: step 2 (press ID_ADD_FOLDER): disabled\n", set(), "ID_ADD_FOLDER is disabled"),
            (1, "vmwin: step 4 (click @processingAbort): no widget\n", set(), "step 4 (click @processingAbort) failed"),
            (3, "Veldmark Mini Dump: crashed\n", set(), "crashed"),
            (None, "", set(), "did not end in time"),
        ]
        for code, stderr, pending, want in cases:
            with self.subTest(stderr=stderr):
                self.assertIn(want, m.why_stopped(code, stderr, pending))


if __name__ == "__main__":
    unittest.main()
