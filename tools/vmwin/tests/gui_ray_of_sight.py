"""The image views' ray of sight through vmwin, on six fountain-P11
photographs (0000-0005 at 768 x 512) aligned by the batch. Pane 1 shows
image 0 and pane 2 image 1 (layout 4). A ground-truth scene point A of
cp_fixture (OpenCV SIFT features matched across images 0-2, triangulated by
numpy through the data set's true cameras) is projected into both images.
A first run dumps both views and shoots pane 2; the second presses
ID_VIEW_EPIPOLAR_GEOMETRY, moves the pointer in pane 1 to A's true
projection (through pane 1's toImage) and shoots pane 2 again. The pixels
that changed within 60 px of A's true projection in pane 2 must lie on a
line (numpy's least-squares fit, residuals below 1.5 px) passing within
3 px of it, and hold the ray of sight's line colours. Pressed again, the
command stops the tool: after a further move pane 2 shows what it did before."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cp_fixture  # noqa: E402
import six_images  # noqa: E402
import vmwin_check  # noqa: E402

# The line colours of the views (RGB), by registry position mod 8.
LINE_COLOURS = [(0x00, 0x00, 0x00), (0xCC, 0x80, 0x44), (0x44, 0xCC, 0x80), (0x44, 0x80, 0xCC),
                (0x80, 0x44, 0xCC), (0xCC, 0x44, 0x80), (0x80, 0xCC, 0x44)]
SECOND_COLOURS = [(0xFF, 0xFF, 0xFF), (0xC0, 0xC0, 0xC0)]
NEAR = 60
LINE_TOLERANCE = 3.0
COLOUR_TOLERANCE = 8

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
folder = six_images.make_images(check, images)
cameras = os.path.join(os.path.dirname(images), "gt_dense_cameras")
try:
    X = cp_fixture.ground_truth(folder, cameras)["A"]
except (OSError, ValueError) as error:
    check.expect(False, "the ground-truth point: %s" % error)
    check.finish()
pixel = {i: cp_fixture.project(cp_fixture.camera(cameras, i), X)[0] for i in (0, 1)}
print("A at %r in image 0, %r in image 1" % (pixel[0].tolist(), pixel[1].tolist()))
if not check.batch_align(folder, "f.vmproj"):
    check.finish()

opening = ["open f.vmproj", "layout 4", "view 1 image 0", "view 2 image 1", "wait-idle"]
check.vmwin_script_ok("R0", "; ".join(opening + ["dump-view 1 v1.json", "dump-view 2 v2.json", "shot 2 before.png"]),
                      "the first run")
transforms = {}
for pane, image in ((1, 0), (2, 1)):
    view = (check.load_json("v%d.json" % pane) or {}).get("view2d") or {}
    m6 = view.get("toImage")
    check.expect(view.get("input") == image and m6 and len(m6) == 6,
                 "pane %d shows input %d with a transform (got %r)" % (pane, image, view))
    if m6 and len(m6) == 6:
        transforms[pane] = (np.array([[m6[0], m6[1]], [m6[3], m6[4]]]), np.array([m6[2], m6[5]]))
if len(transforms) != 2:
    check.finish()


def to_client(pane, u, v):
    M, T = transforms[pane]
    return np.linalg.solve(M, np.array(cp_fixture.normalised(u, v)) - T)


x1, y1 = (int(round(w)) for w in to_client(1, *pixel[0]))
target = to_client(2, *pixel[1])
print("pointer at (%d, %d) in pane 1; A's true projection at %r in pane 2" % (x1, y1, target.tolist()))
steps = opening + ["press ID_VIEW_EPIPOLAR_GEOMETRY", "wait-idle", "move 1 %d %d" % (x1, y1), "wait-idle",
                   "shot 2 after.png", "press ID_VIEW_EPIPOLAR_GEOMETRY", "wait-idle", "move 1 %d %d" % (x1 + 5, y1),
                   "wait-idle", "shot 2 off.png"]
check.vmwin_script_ok("R1", "; ".join(steps), "the ray-of-sight run")
try:
    before = vmwin_check.load_rgb(check.path("before.png")).astype(int)
    after = vmwin_check.load_rgb(check.path("after.png")).astype(int)
    off = vmwin_check.load_rgb(check.path("off.png")).astype(int)
except (OSError, ValueError) as error:
    check.expect(False, "the shots are readable (%s)" % error)
    check.finish()
check.expect(before.shape == after.shape == off.shape, "the shots have one size (%r, %r, %r)" %
             (before.shape, after.shape, off.shape))
if not before.shape == after.shape == off.shape:
    check.finish()
rows, cols = np.nonzero((np.abs(after - before) > COLOUR_TOLERANCE).any(axis=2))
near = np.hypot(cols - target[0], rows - target[1]) <= NEAR
points = np.stack([cols[near], rows[near]], axis=1).astype(float)
check.expect(len(points) >= 20, "pane 2 changed near A's true projection (%d pixels)" % len(points))
if len(points) >= 20:
    centre = points.mean(axis=0)
    _, _, vt = np.linalg.svd(points - centre)
    normal = vt[1]
    residuals = np.abs((points - centre) @ normal)
    distance = abs((target - centre) @ normal)
    print("%d changed pixels near A; the fitted line runs %.2f px from A, 90 %% within %.2f px of it" %
          (len(points), distance, np.percentile(residuals, 90)))
    check.expect(np.percentile(residuals, 90) < 1.5, "the changed pixels lie on a line (90th percentile %.2f px)" %
                 np.percentile(residuals, 90))
    check.expect(distance <= LINE_TOLERANCE, "the line passes %.2f px from A's true projection" % distance)
    colours = after[rows[near], cols[near]]
    table = np.array(LINE_COLOURS + SECOND_COLOURS)
    nearest = np.min(np.abs(colours[:, None, :] - table[None, :, :]).max(axis=2), axis=1)
    line_like = np.min(np.abs(colours[:, None, :] - np.array(LINE_COLOURS)[None, :, :]).max(axis=2), axis=1)
    check.expect(np.mean(nearest <= COLOUR_TOLERANCE) > 0.9, "the changed pixels take the table's colours (%.0f %%)" %
                 (100 * np.mean(nearest <= COLOUR_TOLERANCE)))
    check.expect(np.any(line_like <= COLOUR_TOLERANCE), "some pixels take a line colour")
# Pressed again, the command stops the tool: a move draws nothing more.
left = (np.abs(off - before) > COLOUR_TOLERANCE).any(axis=2)
check.expect(np.count_nonzero(left) == 0, "the second press takes the line away (%d pixels differ)" %
             np.count_nonzero(left))
check.finish()
