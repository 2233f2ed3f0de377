"""The XMP metadata export from the window, against the probe's export of
the same project with the settings the chosen camera mode stands for:
  - Metadata (XMP) shows the dialog "XMP metadata export"; choosing "Export as exact - relative poses are precise" in "Camera
    export mode", answering Yes to the question and pressing OK writes the
    six sidecars beside the images, byte for byte the probe's with
    xmpPose 2, xmpPrecision 2, xmpComponentMode 1 and xmpCalib true;
  - "appConfig" then holds xmpCamera 2, xmpPose 2, xmpPrecision 2 and
    xmpComponentMode 1;
  - Cancel writes nothing."""

import os
import shutil
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import project_tree_model as trees  # noqa: E402
import registry_files as reg  # noqa: E402
import six_camera_scene as scene  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
q = trees.quoted
EXACT = "Export as exact - relative poses are precise"
TITLE = "XMP metadata export"


def sidecars(folder):
    return sorted(name for name in os.listdir(folder) if name.endswith(".xmp"))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def dialog_shown(dump):
    return any(window.get("text") == TITLE for window in (dump or {}).get("windows") or [])


def export(project, images):
    reference = check.path("REF")
    os.makedirs(reference)
    if check.vmprobe_output("xmp-export", project, "--set", "xmpPose=2", "--set", "xmpPrecision=2", "--set",
                            "xmpComponentMode=1", "--set", "xmpCalib=true") is None:
        return
    written = sidecars(images)
    check.expect(len(written) == scene.CAMERAS, "the probe writes %d sidecars (got %r)" % (scene.CAMERAS, written))
    for name in written:
        shutil.move(os.path.join(images, name), os.path.join(reference, name))

    settings = check.path("S")
    cancelled = ("open %s; press ID_EXPORT_XMP; dump %s; button \"Cancel\"; wait-idle" %
                 (q(project), q(check.path("c.json"))))
    if check.vmwin_script_ok(settings, cancelled, "the cancelled export"):
        dump = check.load_json("c.json")
        check.expect(dialog_shown(dump), "the dialog %r is shown" % TITLE)
        check.expect(sidecars(images) == [], "Cancel writes no sidecar (got %r)" % sidecars(images))

    script = ("open %s; press ID_EXPORT_XMP; edit-row xmpCamera %s; answer 6; button \"OK\"; wait-idle" %
              (q(project), q(EXACT)))
    if not check.vmwin_script_ok(settings, script, "the XMP export"):
        return
    written = sidecars(images)
    check.expect(written == sidecars(reference), "the window writes the probe's sidecars (got %r, want %r)" %
                 (written, sidecars(reference)))
    for name in written:
        if os.path.isfile(os.path.join(reference, name)):
            check.expect(read_bytes(os.path.join(images, name)) == read_bytes(os.path.join(reference, name)),
                         "%s is the probe's byte for byte" % name)
    try:
        store = reg.decode_store(settings) or {}
    except (OSError, ValueError) as error:
        check.expect(False, "appConfig reads (%s)" % error)
        return
    for key, wanted in (("xmpCamera", 2), ("xmpPose", 2), ("xmpPrecision", 2), ("xmpComponentMode", 1)):
        got = store.get(key, (None, None))[1]
        check.expect(got == wanted, "appConfig holds %s %d (got %r)" % (key, wanted, got))


def main():
    scene.require_tools(check)
    if not scene.make_project(check):
        check.finish()
    try:
        export(check.path("p.vmproj"), check.path("scene"))
    except Exception:  # reported, not raised: the work folder is kept
        check.expect(False, traceback.format_exc())
    check.finish()


main()
