"""The current component in the 3-D view through vmwin, on fountain-P11
aligned by the batch: the camera cloud holds one record per camera at the
camera's pose, the tie points are the project's with an observation and
without the hidden flags, a camera selection lights two cameras in orange
and its undo clears them, Frame All brings everything into view about a
pivot at the middle and its undo gives the camera back bit for bit, Frame
Selection of two cameras looks at their middle; the
tie points drawn match a numpy rendering, the grid and camera switches
change what is drawn, the tie-point switch's undo brings the same cloud
back; a cut component file leaves an empty scene with a message."""

import json
import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scene_model  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin
probe = check.vmprobe
images = check.fountain_images()

HIDDEN_POINT_FLAGS = 0x2000A
WHITE = "0xFFFFFFFF"
ORANGE = "0xFF55A1FF"


def load(name):
    with open(check.path(name)) as f:
        return json.load(f)


def run(settings, script, timeout=300):
    return check.run([vmwin, "--settings-dir", settings, "--gl-samples", "0", "-c", script], timeout=timeout)


def nodes_of(dump):
    return {n["path"]: n for n in dump["nodes"]}


def reference(project):
    """The cameras (input, R, t, f) and the points (position, colour, flags,
    observation count) vmprobe reads."""
    done = check.run([probe, "project-cameras", project, "--points"], timeout=300)
    cameras, points, observations = {}, [], {}
    for line in done.stdout.splitlines():
        f = line.split()
        if f[0] == "camera":
            values = dict(zip(f[3::2], f[4::2]))
            r = f.index("R")
            rotation = numpy.array([float(v) for v in f[r + 1:r + 10]]).reshape(3, 3)
            t = f.index("t", r)
            translation = numpy.array([float(v) for v in f[t + 1:t + 4]])
            cameras[int(values["input"])] = (rotation, translation, float(values["f"]))
        elif f[0] == "point":
            w = float(f[6])
            flags = int(f[f.index("flags") + 1], 16)
            colour = int(f[f.index("colour") + 1], 16)
            points.append((numpy.array([float(v) for v in f[3:6]]) / w, colour, flags))
        elif f[0] == "obs":
            observations[int(f[2])] = observations.get(int(f[2]), 0) + 1
    return cameras, points, observations, done.returncode


if not check.batch_align(images, "f.vmproj"):
    check.finish()
cameras, points, observations, code = reference(check.path("f.vmproj"))
check.expect(code == 0 and len(cameras) == 11, "vmprobe reads the project (%d cameras)" % len(cameras))
drawn = [p for j, p in enumerate(points) if observations.get(j, 0) >= 1 and not (p[2] & HIDDEN_POINT_FLAGS)]

# --- The content, the selection, Frame All and its undo ---------------------
script = ("layout 1; open f.vmproj; view 1 3d; wait-idle; camera 1 out c0.json; dump-scene s0.json; "
          "select-cameras 2 5; wait-idle; dump-scene sel.json; press ID_EDIT_UNDO; wait-idle; dump-scene unsel.json; "
          "press ID_SCENEVIEW_FRAMEALL; wait-idle; camera 1 out fit.json; dump-scene fit-scene.json; "
          "press ID_EDIT_UNDO; wait-idle; camera 1 out back.json")
result = run("S1", script)
check.expect(result.returncode == 0, "the component run (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    scene = nodes_of(load("s0.json"))
    cloud = scene.get("reconstruction\\cameras\\cameraCloud")
    check.expect(cloud is not None and len(cloud.get("cameras", [])) == 11,
                 "the camera cloud has 11 records (got %r)" % (cloud and len(cloud.get("cameras", []))))
    for record in (cloud or {}).get("cameras", []):
        rotation, translation, focal = cameras.get(record["id"], (None, None, None))
        if rotation is None:
            check.expect(False, "camera record %r names an input of the project" % record["id"])
            continue
        pose = numpy.array(record["pose"]).reshape(4, 4)
        centre = -rotation.T @ translation
        check.expect(numpy.abs(pose[:3, :3] - rotation).max() <= 1e-6 and
                     numpy.abs(pose[3, :3] - centre).max() <= 1e-5 and
                     abs(record["depth"] - focal) <= 1e-6 and abs(record["aspect"] - 2048.0 / 3072.0) <= 1e-6 and
                     record["mode"] == 0 and record["colour"] == WHITE,
                     "camera %d's record is its pose (got %r)" % (record["id"], record))
    cloud_points = scene.get("reconstruction\\geometry\\sparsePointCloud")
    check.expect(cloud_points is not None and cloud_points.get("points") == len(drawn),
                 "the tie points are the project's drawn ones (%r against %d)" %
                 (cloud_points and cloud_points.get("points"), len(drawn)))
    positions = numpy.array([p[0] for p in drawn]) if drawn else numpy.zeros((0, 3))
    centres = numpy.array([-r.T @ t for r, t, _ in cameras.values()])
    for node, expected in ((cloud_points, positions), (cloud, centres)):
        if node and node.get("bounds") and len(expected):
            world = numpy.array(node["world"]).reshape(4, 4)
            moved = numpy.c_[expected, numpy.ones(len(expected))] @ world
            lo, hi = moved[:, :3].min(axis=0), moved[:, :3].max(axis=0)
            diagonal = numpy.linalg.norm(hi - lo)
            got = numpy.array(node["bounds"]["min"]), numpy.array(node["bounds"]["max"])
            check.expect(numpy.abs(got[0] - lo).max() <= 1e-4 * diagonal and
                         numpy.abs(got[1] - hi).max() <= 1e-4 * diagonal,
                         "%s's bounds are its content's box (got %r, want %r %r)" %
                         (node["path"], node["bounds"], lo.tolist(), hi.tolist()))

    hot = nodes_of(load("sel.json")).get("reconstruction\\cameras\\cameraHot")
    records = (hot or {}).get("records", [])
    check.expect(len(records) == 2 and all(r["colour"] == ORANGE for r in records),
                 "two orange records for the selected cameras (got %r)" % records)
    wanted = sorted(tuple(numpy.round(-cameras[k][0].T @ cameras[k][1], 4)) for k in (2, 5))
    got = sorted(tuple(numpy.round(numpy.array(r["pose"][12:15]), 4)) for r in records)
    check.expect(got == wanted, "the records stand at inputs 2 and 5 (got %r, want %r)" % (got, wanted))
    unsel = load("unsel.json")
    check.expect("reconstruction\\cameras\\cameraHot" not in nodes_of(unsel) and
                 not any(m.get("kind") == "{D583381D-8714-439E-A3F9-D304DB8A3BC0}" for m in unsel["selection"]),
                 "the undo clears the camera selection and its highlight")

    # Frame All: the rotation stays; the eye backs off from the middle of
    # everything under "reconstruction" along the viewing direction.
    start, fit, back = load("c0.json"), load("fit.json"), load("back.json")
    check.expect(fit["rotation"] == start["rotation"], "Frame All keeps the rotation")
    fitted = nodes_of(load("fit-scene.json"))
    boxes = [n["bounds"] for p, n in fitted.items() if p.startswith("reconstruction\\") and n.get("bounds")
             and not p.endswith("\\Pivot")]
    if boxes:
        lo = numpy.min([b["min"] for b in boxes], axis=0)
        hi = numpy.max([b["max"] for b in boxes], axis=0)
        middle = (lo + hi) / 2.0
        diagonal = numpy.linalg.norm(hi - lo)
        camera = scene_model.Camera.from_file(fit)
        forward = numpy.array(fit["rotation"][2])
        d = numpy.dot(middle - numpy.array(fit["position"]), forward)
        check.expect(numpy.abs(numpy.array(fit["position"]) - (middle - d * forward)).max() <= 1e-4 * diagonal,
                     "the eye is on the line through the middle (got %r)" % fit["position"])
        pivot = fitted.get("reconstruction\\Pivot")
        check.expect(pivot is not None and numpy.abs(numpy.array(pivot["world"][12:15]) - middle).max() <=
                     1e-4 * diagonal, "the pivot is at the middle (got %r)" % (pivot and pivot["world"][12:15]))
        inside = [camera.project(p)[0] for p in numpy.vstack([positions, centres])]
        w, h = fit["viewport"]
        outside = [p for p in inside if not (0 <= p[0] <= w and 0 <= p[1] <= h)]
        check.expect(not outside, "every point and camera centre is in view (%d outside)" % len(outside))
    check.expect(back == start, "the undo gives the camera back exactly (got %r)" % back)

# --- Frame Selection of two cameras ------------------------------------------
script = ("layout 1; open f.vmproj; view 1 3d; wait-idle; select-cameras 2 5; wait-idle; "
          "press ID_SCENEVIEW_FRAMESELECTION; wait-idle; camera 1 out fsel.json; dump-scene fsel-scene.json")
result = run("S3", script)
check.expect(result.returncode == 0, "the camera framing runs (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    framed = nodes_of(load("fsel-scene.json"))
    cloud = framed.get("reconstruction\\cameras\\cameraCloud")
    world = numpy.array(cloud["world"]).reshape(4, 4) if cloud else numpy.eye(4)
    ends = numpy.array([numpy.append(-cameras[k][0].T @ cameras[k][1], 1.0) @ world for k in (2, 5)])[:, :3]
    middle = (ends[0] + ends[1]) / 2.0
    span = max(numpy.linalg.norm(ends[1] - ends[0]), 1e-9)
    fsel = load("fsel.json")
    forward = numpy.array(fsel["rotation"][2])
    d = numpy.dot(middle - numpy.array(fsel["position"]), forward)
    check.expect(d > 0 and numpy.abs(numpy.array(fsel["position"]) - (middle - d * forward)).max() <= 1e-4 * span,
                 "Frame Selection looks at the middle of the two cameras (eye %r, middle %r)" %
                 (fsel["position"], middle.tolist()))
    pivot = framed.get("reconstruction\\Pivot")
    check.expect(pivot is not None and numpy.abs(numpy.array(pivot["world"][12:15]) - middle).max() <= 1e-4 * span,
                 "the pivot is between the two cameras (got %r)" % (pivot and pivot["world"][12:15]))

# --- The tie points drawn, the grid and camera switches ----------------------
script = ("layout 1; open f.vmproj; view 1 3d; camera 1 in fit.json; press ID_SCENE_GRID; "
          "press ID_VIEW3D_CAMERA_ENABLE; wait-idle; shot 1 pts.png; camera 1 out shot.json; dump-scene shot-scene.json; "
          "press ID_VIEW3D_SFMPOINTS_ENABLE; wait-idle; shot 1 bg.png; press ID_EDIT_UNDO; wait-idle; "
          "dump-scene shown.json")
result = run("S2", script) if os.path.exists(check.path("fit.json")) else None
check.expect(result is not None and result.returncode == 0,
             "the switches run (got %s)" % (result and "%d: %s" % (result.returncode, result.stderr)))
if result is not None and result.returncode == 0:
    shot_scene = nodes_of(load("shot-scene.json"))
    check.expect(shot_scene.get("grid", {}).get("displayFlags", 0) & 2, "the grid is hidden")
    check.expect("reconstruction\\cameras\\cameraCloud" not in shot_scene, "no camera cloud is left")
    shown = nodes_of(load("shown.json")).get("reconstruction\\geometry\\sparsePointCloud")
    before = shot_scene.get("reconstruction\\geometry\\sparsePointCloud")
    check.expect(shown is not None and before is not None and shown.get("points") == before.get("points") and
                 shown.get("contentKey") == before.get("contentKey"),
                 "the undo brings the same tie points back (%r, %r)" % (shown and shown.get("points"),
                                                                     before and before.get("points")))
    shot, bg = vmwin_check.load_rgb(check.path("pts.png")), vmwin_check.load_rgb(check.path("bg.png"))
    camera = scene_model.Camera.from_file(load("shot.json"))
    w, h = camera.viewport
    model = numpy.zeros((h, w, 3), dtype=numpy.uint8)
    model[:, :] = bg[:, :]
    world = numpy.array(before["world"]).reshape(4, 4) if before else numpy.eye(4)
    # Each point covers the pixel its projection falls in; the nearest wins.
    # The depth buffer keeps 24 bits, so points whose depths round to
    # within one step of the nearest tie, and the drawing order settles
    # them: the model takes whichever of the tied colours the shot shows.
    candidates = {}
    for (p, colour, _flags) in drawn:
        q = numpy.append(p, 1.0) @ world
        at, z = camera.project(q[:3])
        x, y = int(numpy.floor(at[0])), int(numpy.floor(at[1]))
        if 0 <= x < w and 0 <= y < h and 0.0 <= z <= 1.0:
            rgb = ((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF)
            candidates.setdefault((x, y), []).append((round(z * (2 ** 24 - 1)), rgb))
    expected = numpy.zeros((h, w), dtype=bool)
    for (x, y), found in candidates.items():
        nearest = min(found)[0]
        tied = [numpy.array(rgb) for q, rgb in found if q <= nearest + 1]
        shown = shot[y, x].astype(int)
        model[y, x] = min(tied, key=lambda rgb: numpy.abs(shown - rgb).max())
        expected[y, x] = True
    covered = numpy.any(shot != bg, axis=2)
    a, b = scene_model.dilate(covered), scene_model.dilate(expected)
    iou = (a & b).sum() / max(1, (a | b).sum())
    both = covered | expected
    delta = numpy.abs(shot.astype(int) - model.astype(int))[both]
    mean = delta.mean() if len(delta) else 0.0
    beyond = (delta.max(axis=1) > 24).mean() if len(delta) else 0.0
    print("tie points: IoU %.4f, mean |delta| %.2f/255, %.2f %% beyond 24" % (iou, mean, 100 * beyond))
    check.expect(iou >= 0.97 and mean <= 6 and beyond <= 0.02, "the tie points drawn match the model")

# --- A cut component file ---------------------------------------------------------
if check.batch_align(images, "cut.vmproj"):
    data = [os.path.join(check.path("cut"), n) for n in sorted(os.listdir(check.path("cut"))) if n.startswith("sfm")]
    for path in data:
        with open(path, "rb") as f:
            content = f.read()
        with open(path, "wb") as f:
            f.write(content[:len(content) // 3])
    result = run("S3", "layout 1; open cut.vmproj; view 1 3d; wait-idle; camera 1 out e0.json; "
                       "press ID_SCENEVIEW_FRAMEALL; wait-idle; camera 1 out e1.json; dump-scene e.json; dump d.json")
    check.expect(result.returncode == 0, "the cut project runs (got %d: %s)" % (result.returncode, result.stderr))
    if result.returncode == 0:
        empty = nodes_of(load("e.json"))
        check.expect(not any(p.endswith("cameraCloud") or p.endswith("sparsePointCloud") for p in empty),
                     "no camera or point node is left")
        e0, e1 = load("e0.json"), load("e1.json")
        forward = numpy.array(e1["rotation"][2])
        check.expect(numpy.abs(numpy.array(e1["position"]) + 2.0 * forward).max() <= 1e-5,
                     "an empty scene puts the eye 2 units behind the origin (got %r)" % e1["position"])
        with open(check.path("d.json")) as f:
            check.expect("Error loading component." in f.read(), "the dump says the component did not load")
check.finish()
