"""The report's RenderMesh and `vmprobe snapshot` on fountain-P11 with the
vertex-coloured Ball (ball_scene.py):

- a report whose body is $ExportModels($RenderMesh("$(modelGuid)",
  "r.png",800,600,0,)) writes r.png beside the report, 800 x 600, matching
  numpy's rendering of the ball from camera 0 (masks and colours by the
  fixture's rules) on the black background RenderMesh clears to;
- `vmprobe snapshot --camera 0` writes the same picture as RenderMesh,
  and prints "snapshot 800 600 FILE";
- a 640 x 360 snapshot of another camera keeps the ball round: it matches
  numpy's rendering at that size too.
Nothing here opens a window; the check runs with the window checks because
it shares their fixture."""

import os
import re
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ball_scene  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
ball = ball_scene.make_ball_project(check)
if ball is None:
    check.finish()
cameras = ball_scene.cameras(check, "p.vmproj")
check.expect(len(cameras) >= 2, "the aligned component has cameras (got %d)" % len(cameras))
if len(cameras) < 2:
    check.finish()
BLACK = (0, 0, 0)


def expect_match(path, camera, width, height, background, what):
    if not os.path.isfile(path):
        check.expect(False, "%s: %s is written" % (what, path))
        return None
    image = ball_scene.load_rgb(path)
    reference, mask = ball_scene.render(ball, camera, width, height, background)
    check.expect(image.shape == (height, width, 3), "%s: %d x %d (got %r)" % (what, width, height, image.shape))
    ok, text = ball_scene.matches(image, reference, mask, background)
    check.expect(mask.sum() > 1000, "%s: numpy sees the ball from camera %d" % (what, camera["index"]))
    check.expect(ok, "%s matches numpy's rendering from camera %d (%s)" % (what, camera["index"], text))
    return image


# --- RenderMesh in a report ------------------------------------------------------------------
out = check.path("OUT")
os.makedirs(out, exist_ok=True)
with open(check.path("rep.xml"), "w") as f:
    f.write('<Report>\n<format desc="R" writer="html" mask="*.html"><body>'
            '$ExportModels($RenderMesh("$(modelGuid)","r.png",800,600,0,))</body></format>\n</Report>\n')
text = check.vmprobe_output("report", "p.vmproj", "--format", "R", "--out", os.path.join(out, "r.html"),
                            "--descriptor", check.path("rep.xml"), timeout=600) or ""
check.expect("result 0x00000000" in text, "the report runs (got %r)" % text.strip())
rendered = expect_match(os.path.join(out, "r.png"), cameras[0], 800, 600, BLACK, "RenderMesh's r.png")

# --- The probe's snapshot from a camera --------------------------------------------------------
shot = check.path("s0.png")
text = check.vmprobe_output("snapshot", "p.vmproj", "--model", "Ball", "--camera", "0", "--out", shot) or ""
check.expect(re.match(r"snapshot 800 600 .*s0\.png$", text.strip()) is not None,
             "the snapshot prints its size and file (got %r)" % text.strip())
probe = expect_match(shot, cameras[0], 800, 600, BLACK, "the snapshot of camera 0")
if rendered is not None and probe is not None:
    check.expect(numpy.array_equal(rendered, probe), "the snapshot of camera 0 is RenderMesh's picture")

wide = check.path("s1.png")
other = cameras[len(cameras) // 2]
check.vmprobe_output("snapshot", "p.vmproj", "--model", "Ball", "--camera", str(other["index"]), "--size", "640",
                     "360", "--out", wide)
expect_match(wide, other, 640, 360, BLACK, "the 640 x 360 snapshot")
check.finish()
