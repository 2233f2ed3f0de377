"""Ground control imported from the window, against the batch's import of
the same file with the settings the window left:
  - Import GCPs, after its file dialog, shows the dialog "Import Ground
    Control" whose format row lists the delivered descriptor's two formats;
  - choosing "Name, X, Y, Z" and pressing OK imports the points: the saved
    project's control points (name, X Y Z, system) are those of
    `-importGroundControlPointsEx` with the format index and the
    "CoordinateSystemGcp..." keys that "appConfig" holds afterwards;
  - with a descriptor that has no root element the format row shows
    "undefined", OK is refused with a box and the dialog stays, and Cancel
    saves no control point."""

import os
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import registry_files as reg  # noqa: E402
import six_camera_scene as scene  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
TITLE = "Import Ground Control"
FORMATS = ["Name, X, Y, Z", "Name; latitude; longitude; altitude (degrees, semicolon separated)"]
POINTS = "gcp1,10.5,20.25,3\ngcp2,-4,7.125,1.5\nGCP3,100,200,300\n"
NO_FORMAT = "Choose a file format for the import"


def q(text):
    return '"%s"' % text


def window(what, settings, script, **env):
    """One vmwin run; its stdout, or None when it failed."""
    try:
        done = check.run([check.args.vmwin, "--settings-dir", settings, "--gl-samples", "0", "-c", script],
                         timeout=240, **env)
    except subprocess.TimeoutExpired:
        check.expect(False, "%s: vmwin did not end within 240 s" % what)
        return None
    check.expect(done.returncode == 0, "%s: vmwin runs (got %d: %s)" % (what, done.returncode,
                                                                       (done.stdout + done.stderr).strip()[-600:]))
    return done.stdout if done.returncode == 0 else None


def dialogs_in(node):
    if isinstance(node, dict):
        if "caption" in node and "panels" in node:
            yield node
        for value in node.values():
            yield from dialogs_in(value)
    elif isinstance(node, list):
        for value in node:
            yield from dialogs_in(value)


def format_row(dump):
    """The dialog's format row ({} without the dialog)."""
    for dialog in dialogs_in(dump or {}):
        if dialog.get("caption") == TITLE:
            for panel in dialog.get("panels") or []:
                for row in panel.get("rows") or []:
                    if row.get("key") == "gcpLogFileFormat":
                        return row
            return {"dialog": True}
    return {}


def control_points(project):
    """The project's control points as (name, X, Y, Z, system) lines."""
    printed = check.vmprobe_output("project-cameras", project, "--control-points")
    if printed is None:
        return None
    return sorted(" ".join(line.split()[2:]) for line in printed.splitlines() if line.startswith("cp "))


def settings_file(store, path):
    """The format index and the ground-control system keys as a settings
    file of the batch."""
    keys = ["gcpLogFileFormat"] + sorted(k for k in store if k.startswith("CoordinateSystemGcp"))
    lines = ["<Configuration>"]
    for key in keys:
        if key in store or key == "gcpLogFileFormat":
            value = store.get(key, (None, 0))[1]
            if isinstance(value, bool):
                value = "true" if value else "false"
            text = str(value).replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
            lines.append('  <entry key="%s" value="%s"/>' % (key, text))
    lines.append("</Configuration>")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return keys


def imported(project):
    data = check.path("DATA")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "gcp.csv"), "w") as f:
        f.write(POINTS)
    out = check.path("OUT")
    os.makedirs(out, exist_ok=True)
    settings = check.path("S")
    script = ("open %s; files %s gcp.csv; press ID_LOAD_LOG; dump %s; edit-row gcpLogFileFormat %s; button \"OK\"; "
              "wait-idle; files %s w.vmproj; press ID_FILE_SAVE_AS; wait-idle" %
              (q(project), q(data), q(check.path("g.json")), q(FORMATS[0]), q(out)))
    if window("the ground-control import", settings, script) is None:
        return
    row = format_row(check.load_json("g.json"))
    check.expect(bool(row), "g.json shows the dialog %r" % TITLE)
    check.expect(row.get("choices") == FORMATS, "the format row lists %r (got %r)" % (FORMATS, row.get("choices")))
    try:
        store = reg.decode_store(settings) or {}
    except (OSError, ValueError) as error:
        check.expect(False, "appConfig reads (%s)" % error)
        return
    check.expect(store.get("gcpLogFileFormat", (None, None))[1] in (0, None),
                 "appConfig holds the first format (got %r)" % (store.get("gcpLogFileFormat"),))
    settings_file(store, check.path("g.xml"))
    batch = check.run([check.args.veldmark, "-load", project, "-importGroundControlPointsEx",
                       os.path.join(data, "gcp.csv"), check.path("g.xml"), "-save", check.path("b.vmproj"), "-quit"],
                      timeout=300, XDG_CONFIG_HOME=check.path("batch-gcp"))
    check.expect(batch.returncode == 0, "the batch imports the points (got %d: %s)" %
                 (batch.returncode, batch.stderr.strip()[-300:]))
    window_points = control_points(os.path.join(out, "w.vmproj"))
    batch_points = control_points(check.path("b.vmproj"))
    check.expect(window_points is not None and len(window_points) == 3,
                 "w holds the three points (got %r)" % (window_points,))
    check.expect(window_points == batch_points, "w's points are the batch's (got %r, want %r)" %
                 (window_points, batch_points))


def refused(project):
    program = scene.program_folder(check, {"groundcontrol.xml": '<?xml version="1.0"?>\n<!-- no formats -->\n'},
                                   name="prog-noroot")
    data = check.path("DATA")
    out = check.path("OUT2")
    os.makedirs(out, exist_ok=True)
    settings = check.path("S2")
    script = ("open %s; files %s gcp.csv; press ID_LOAD_LOG; dump %s; button \"OK\"; messages %s; dump %s; "
              "button \"Cancel\"; wait-idle; files %s w.vmproj; press ID_FILE_SAVE_AS; wait-idle" %
              (q(project), q(data), q(check.path("d.json")), q(check.path("e.json")), q(check.path("f.json")),
               q(out)))
    if window("the import without formats", settings, script, VELDMARK_PROGRAM_DIR=program) is None:
        return
    row = format_row(check.load_json("d.json"))
    check.expect(row.get("shown") == "undefined", "the format row shows \"undefined\" (got %r)" % (row,))
    messages = check.load_json("e.json") or []
    check.expect(any(NO_FORMAT in (m.get("text") or "") for m in messages),
                 "OK is refused with the box (got %r)" % messages)
    check.expect(bool(format_row(check.load_json("f.json"))), "f.json still shows the dialog %r" % TITLE)
    points = control_points(os.path.join(out, "w.vmproj"))
    check.expect(points == [], "no control point is saved (got %r)" % (points,))


def main():
    for program in (check.args.vmwin, check.args.veldmark, check.vmprobe):
        if not os.access(program, os.X_OK):
            print("no %s: skipped" % program)
            sys.exit(vmwin_check.SKIP)
    try:
        import numpy  # noqa: F401
        import PIL  # noqa: F401
    except ImportError:
        print("numpy or PIL not found: skipped")
        sys.exit(vmwin_check.SKIP)
    if not scene.make_project(check):
        check.finish()
    try:
        imported(check.path("p.vmproj"))
        refused(check.path("p.vmproj"))
    except Exception:  # reported, not raised: the work folder is kept
        check.expect(False, traceback.format_exc())
    check.finish()


main()
