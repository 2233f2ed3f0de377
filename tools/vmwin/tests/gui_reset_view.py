"""Reset View in the 3-D view through vmwin. On fountain-P11 aligned by the
batch the view flies from a camera put in by hand to the first pose around
the component: the default camera's axes (read from a run on two
photographs that were never aligned, where Reset View gives the default
camera at once, as on a new project), at the centre of the box under
"reconstruction" plus 2.44 times its diagonal back along the default
viewing direction. With two 3-D views only the active one moves, to the
pose of the index it reached (the second)."""

import json
import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scene_model  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()

RESET = "press ID_SCENEVIEW_RESET; wait-idle; tick 1000; wait-idle"

# A camera far from every pose: looking along -y from (0, 50, 0).
with open(check.path("tilt.json"), "w") as f:
    json.dump({"position": [0, 50, 0], "rotation": [[1, 0, 0], [0, 0, 1], [0, -1, 0]], "viewport": [640, 480]}, f)


def look_at(eye):
    """The axes of the default look-at from `eye` towards the origin, z up."""
    z = -numpy.array(eye, dtype=float) / numpy.linalg.norm(eye)
    x = numpy.cross([0.0, 0.0, 1.0], z)
    x /= numpy.linalg.norm(x)
    return numpy.array([x, numpy.cross(z, x), z])


def add_two_photographs(name):
    """Two photographs added by the batch, not aligned, saved as `name`:
    a project without components. Whether it was written."""
    folder = check.path("two")
    os.makedirs(folder, exist_ok=True)
    for image in sorted(os.listdir(images))[:2]:
        os.symlink(os.path.join(images, image), os.path.join(folder, image))
    homes = {k: check.path("batch-" + name, k) for k in ("config", "home", "temp")}
    for home in homes.values():
        os.makedirs(home, exist_ok=True)
    result = check.run([check.args.veldmark, "-addFolder", folder, "-save", name, "-quit"], timeout=300,
                       XDG_CONFIG_HOME=homes["config"], HOME=homes["home"], VELDMARK_TEMP_DIR=homes["temp"])
    check.expect(result.returncode == 0, "the batch adds two photographs (got %d: %s)" %
                 (result.returncode, result.stderr[-400:]))
    return result.returncode == 0 and os.path.isfile(check.path(name))


# --- Projects without components: the default camera at once ---------------
# A new project, and two photographs that were never aligned.
check.vmwin_script_ok("S0", "layout 1; view 1 3d; wait-idle; camera 1 in tilt.json; %s; camera 1 out new.json" % RESET,
                      "Reset View on a new project")
if add_two_photographs("e.vmproj"):
    check.vmwin_script_ok("S2", "open e.vmproj; layout 1; view 1 3d; wait-idle; camera 1 in tilt.json; %s; "
                          "camera 1 out def.json" % RESET, "Reset View on e.vmproj")
default_rotation, default_position = check.camera_pose("def.json")
new_rotation, new_position = check.camera_pose("new.json")
if default_rotation is not None and new_rotation is not None:
    check.expect(numpy.array_equal(default_rotation, new_rotation) and numpy.array_equal(default_position, new_position),
                 "a new project and e.vmproj reset to the same camera")

# --- The aligned project: the flight to pose 0 -------------------------------
if check.batch_align(images, "f.vmproj"):
    script = ("open f.vmproj; layout 1; view 1 3d; wait-idle; camera 1 in tilt.json; camera 1 out before.json; "
              "%s; camera 1 out r.json; dump-scene rs.json" % RESET)
    check.vmwin_script_ok("S1", script, "Reset View on f.vmproj")
    before_rotation, _ = check.camera_pose("before.json")
    rotation, position = check.camera_pose("r.json")
    scene = check.load_json("rs.json")
    check.expect(scene is not None, "rs.json is written")
    if default_rotation is not None and rotation is not None and scene is not None:
        check.expect(numpy.abs(default_rotation - look_at([25, -25, 25])).max() < 1e-5,
                     "e.vmproj's Reset View gives the default camera (got %r)" % default_rotation.tolist())
        check.expect(numpy.abs(default_position - [25, -25, 25]).max() < 1e-4,
                     "the default camera sits at (25, -25, 25) (got %r)" % default_position.tolist())
        check.expect(numpy.abs(before_rotation - rotation).max() > 0.1, "the camera put in by hand is another")
        check.expect(numpy.abs(rotation - default_rotation).max() < 1e-5,
                     "pose 0 has the default camera's rotation (got %r, want %r)" %
                     (rotation.tolist(), default_rotation.tolist()))
        centre, diagonal = scene_model.reconstruction_box(scene)
        check.expect(centre is not None and diagonal > 0, "the scene has bounds under the reconstruction")
        if centre is not None:
            wanted = centre + 2.44 * diagonal * -default_rotation[2]
            check.expect(numpy.abs(position - wanted).max() < 1e-4 * diagonal,
                         "pose 0 sits at c + d u0 (got %r, want %r, D %g)" %
                         (position.tolist(), wanted.tolist(), diagonal))

# --- Two 3-D views: only the active one moves, to the pose of its index -----
# Pane 1 takes index 0 and pane 2 index 1; Reset View targets pane 2.
if os.path.isfile(check.path("f.vmproj")):
    script = ("open f.vmproj; layout 3; view 1 3d; view 2 3d; wait-idle; camera 1 in tilt.json; camera 2 in tilt.json; "
              "click 2 100 100; wait-idle; %s; camera 1 out p1.json; camera 2 out p2.json; dump-scene ps.json" % RESET)
    check.vmwin_script_ok("S3", script, "Reset View in the second of two 3-D views")
    tilt = check.load_json("tilt.json")
    first_rotation, first_position = check.camera_pose("p1.json")
    second_rotation, second_position = check.camera_pose("p2.json")
    scene = check.load_json("ps.json")
    if first_rotation is not None and second_rotation is not None and scene is not None:
        check.expect(numpy.abs(first_rotation - tilt["rotation"]).max() < 1e-6 and
                     numpy.abs(first_position - tilt["position"]).max() < 1e-4,
                     "the other 3-D view stays (got %r %r)" % (first_rotation.tolist(), first_position.tolist()))
        u1 = numpy.array([-1.0, -1.0, 1.0]) / numpy.sqrt(3.0)
        check.expect(numpy.abs(second_rotation - look_at(u1)).max() < 1e-5,
                     "the active view has pose 1's rotation (got %r)" % second_rotation.tolist())
        centre, diagonal = scene_model.reconstruction_box(scene)
        if centre is not None:
            wanted = centre + 2.44 * diagonal * u1
            check.expect(numpy.abs(second_position - wanted).max() < 1e-4 * diagonal,
                         "the active view sits at c + d u1 (got %r, want %r)" %
                         (second_position.tolist(), wanted.tolist()))

check.finish()
