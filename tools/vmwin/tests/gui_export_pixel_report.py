"""The pixel-format box after the window's exports that write camera
images. The six-camera scene with 48-bit PNG images is saved as deep.vmproj;
a program folder's calibration.xml has "Camera list" (*.lst) that
undistorts the images:
  - the Registration export of "Camera list" from the window writes the
    list and the six images as 32-bit PNGs, and then shows the box "Pixel
    bit-depth has changed" listing the conversion from "48-bit RGB";
  - the batch's export of the same format writes the same list, and no
    images (it has no image folder), so no report;
  - the window's fbx export of a model M with its cameras and their
    undistorted images writes them and shows the same box."""

import filecmp
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import six_camera_scene as scene  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
scene.require_tools(check)

CAPTION = "Pixel bit-depth has changed"
CALIBRATION_XML = (
    '<?xml version="1.0"?>\n<Calibration>\n'
    '<format desc="Camera list" writer="cvs" mask="*.lst" undistortImages="1">'
    '<body>$ExportCameras($(imageName)$(imageExt) $(width) $(height)\n)</body></format>\n'
    '</Calibration>\n')


def q(text):
    return '"%s"' % text


def boxes(name):
    loaded = check.load_json(name)
    if isinstance(loaded, dict):
        loaded = loaded.get("messages", [])
    return [m for m in loaded or [] if (m.get("caption") or m.get("title")) == CAPTION]


def images_in(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".png"))


def registration(program):
    out = check.path("OUT")
    os.makedirs(out)
    env = dict(VELDMARK_PROGRAM_DIR=program)
    script = ("open %s; wait-idle; files %s cams.lst --type 0; press ID_EXPORT_CALIBRATION; dump %s; button \"OK\"; "
              "wait-idle; messages %s" % (q(check.path("deep.vmproj")), q(out), q(check.path("r.json")),
                                          q(check.path("rm.json"))))
    result = check.run([check.args.vmwin, "--settings-dir", check.path("S"), "--gl-samples", "0", "-c", script],
                       timeout=300, **env)
    check.expect(result.returncode == 0, "the registration run ends cleanly (got %d: %s)" %
                 (result.returncode, (result.stdout + result.stderr).strip()[-600:]))
    written = images_in(out)
    check.expect(os.path.isfile(os.path.join(out, "cams.lst")) and len(written) == scene.CAMERAS,
                 "the window writes cams.lst and %d images (got %r)" % (scene.CAMERAS, sorted(os.listdir(out))))
    shown = boxes("rm.json")
    check.expect(len(shown) == 1, "one box %r follows the export (got %r)" % (CAPTION, check.load_json("rm.json")))
    if shown:
        check.expect("48-bit" in shown[0].get("text", ""), "the box names the 48-bit source (got %r)" %
                     shown[0].get("text"))


def batch_parity(program):
    """The batch's export of the same format into REF: the same files."""
    ref = check.path("REF")
    os.makedirs(ref)
    with open(check.path("cfg.xml"), "w") as f:
        f.write('<Configuration>\n  <entry key="calexFileFormat" value="Camera list"/>\n</Configuration>\n')
    done = check.run([check.args.veldmark, "-load", check.path("deep.vmproj"), "-exportRegistration",
                      check.path("cfg.xml"), os.path.join(ref, "cams.lst"), "-quit"], timeout=300,
                     **scene.settings_env(check.path("S-batch"), VELDMARK_PROGRAM_DIR=program))
    check.expect(done.returncode == 0, "the batch exports (got %d: %s)" % (done.returncode, done.stderr[-300:]))
    out = check.path("OUT")
    for name in ("cams.lst",):
        mine, theirs = os.path.join(out, name), os.path.join(ref, name)
        same = os.path.isfile(mine) and os.path.isfile(theirs) and filecmp.cmp(mine, theirs, shallow=False)
        check.expect(same, "OUT/%s is the batch's byte for byte" % name)
    # Without "calexFolder" the batch describes the images without
    # writing them.
    check.expect(images_in(ref) == [], "the batch writes no images (got %r)" % images_in(ref))


def model():
    """The Mesh export of M with its cameras' undistorted images."""
    grid = check.path("grid.obj")
    with open(grid, "w") as f:
        f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0.1\nf 1 2 4\nf 1 4 3\n")
    if check.vmprobe_output("model-doc", "add-mesh", check.path("deep.vmproj"), "--obj", grid, "--parts", "1",
                            "--name", "M") is None:
        return
    out = check.path("MOUT")
    os.makedirs(out)
    script = ("open %s; wait-idle; select-model M; files %s mesh.fbx --type 4; press ID_EXPORT_MESH; "
              "edit-row MvsMeshExportCameras true; dump %s; button \"OK\"; wait-idle; messages %s" %
              (q(check.path("deep.vmproj")), q(out), q(check.path("m.json")), q(check.path("mm.json"))))
    if not check.vmwin_script_ok(check.path("SM"), script, "the Mesh export with cameras"):
        return
    written = images_in(out)
    check.expect(os.path.isfile(os.path.join(out, "mesh.fbx")) and len(written) == scene.CAMERAS,
                 "the Mesh export writes mesh.fbx and %d images (got %r)" % (scene.CAMERAS, sorted(os.listdir(out))))
    shown = boxes("mm.json")
    check.expect(len(shown) == 1, "one box %r follows the Mesh export (got %r)" % (CAPTION, check.load_json("mm.json")))


def main():
    if not scene.make_project(check, name="deep.vmproj", folder="deep", deep=True):
        return
    program = scene.program_folder(check, {"calibration.xml": CALIBRATION_XML})
    registration(program)
    batch_parity(program)
    model()


main()
check.finish()
