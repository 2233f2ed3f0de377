"""The "Selected input" panel that "Open Panels" shows, in one vmwin script
on six fountain-P11 photographs (0000-0005 at 768 x 512) aligned by the
batch, with `vmprobe commands P S` (`input-dump I`) and numpy reading every
saved project:
  - q0: a panel "Selected input" with the image rows (file, size,
    features, feature source, the enable rows, the registration flag, the
    absolute pose "Unknown", the calibration and lens rows, the
    registration calibration) and no orientation rows;
  - q1: after "Position and orientation" and yaw 30 the three angle rows
    show, yaw 30, pitch and roll the angles of a's stored rotation;
  - a: input 0's pose flags are (f's & ~0x403) | 0x3 | 0x80000000 |
    0x50000000, its rotation Rz(roll) Rx(pitch) Ry(30 degrees) P^T from
    f's rotation through M = R P within 1e-12, its position unchanged;
  - a2: "north" is refused with a message and input 0 equals a's; b: after
    two undos every input equals f's;
  - v0, after the undos: pane 1's 2-D view of input 0, 768 x 512, rotation
    0, layer 0, its caption's name line "0000.jpg" with the suffixes of
    input 0's and its camera's flags; s0 the photograph where `toImage`
    places it; v1 layer 2 after Tab; v2 input 1 after Right;
  - q2: three selected inputs give a panel titled "Selected 3 inputs"."""

import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import input_page_checks  # noqa: E402
import six_images  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
folder = six_images.make_images(check, check.fountain_images())
ORIENTATION = ("inpRy", "inpRx", "inpRz")
WANTED_Q0 = ("inpFile", "inpWidth", "inpHeight", "inpFeatures", "aligFeaturesMode", "inpVisible", "inpEnabled",
             "inpMeshing", "inpTexturing", "aligIsReg", "inpPose", "inpCalibrationGroup", "inpCalibration",
             "inpLensGroup", "inpDistortion", "aligFocal", "aligPPX", "aligPPY", "aligSkew", "aligAspect")


def save(name):
    return "files %s %s; press ID_FILE_SAVE_AS; wait-idle" % (check.work, name)


def panel_rows(name, title):
    dump = check.load_json(name) or {}
    panels = [p for p in dump.get("panels") or [] if p.get("title") == title]
    check.expect(len(panels) == 1, "%s: one panel %r (got %r)" %
                 (name, title, [p.get("title") for p in dump.get("panels") or []]))
    return {row.get("key"): row.get("shown") for row in (panels[0].get("rows") or [])} if panels else {}


def pose_of(line):
    """The pose flags, the rotation (3 x 3) and the position of an input-dump line."""
    words = line.split()
    at = words.index("pose")
    values = [float(w) for w in words[at + 2:at + 14]]
    return int(words[at + 1], 16), [values[0:3], values[3:6], values[6:9]], values[9:12]


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


if not check.batch_align(folder, "f.vmproj"):
    check.finish()
script = "; ".join([
    "open f.vmproj", "layout 6", "view 0 inputs", "view 1 image 0", "select-inputs 0000.jpg",
    "press ID_OPEN_SELECTION_SETTINGS", "dump-panels q0.json", 'edit-row inpPose "Position and orientation"',
    "edit-row inpRy 30", "dump-panels q1.json", save("a.vmproj"), "edit-row inpRy north", save("a2.vmproj"),
    "press ID_EDIT_UNDO", "press ID_EDIT_UNDO", save("b.vmproj"), "dump-view 1 v0.json", "shot 1 s0.png",
    "key 1 Tab", "dump-view 1 v1.json", "key 1 Right", "dump-view 1 v2.json", "select-inputs 000[0-2].jpg",
    "press ID_OPEN_SELECTION_SETTINGS", "dump-panels q2.json"])
result = check.vmwin_script("S", script, "the input properties script", timeout=400)
if result is None:
    check.finish()
check.expect(result.returncode == 0, "the input properties script runs (got %d: %s)" %
             (result.returncode, result.stderr.strip()[-400:]))
printed = result.stdout

import numpy as np  # noqa: E402

f = six_images.input_dumps(check, "f.vmproj")
a = six_images.input_dumps(check, "a.vmproj")
P = np.array([[0.0, 0, -1], [1, 0, 0], [0, -1, 0]])


def angles_of(rotation):
    m = np.array(rotation) @ P
    return (math.asin(max(-1.0, min(1.0, m[2][1]))), math.atan2(-m[2][0], m[2][2]), math.atan2(-m[0][1], m[1][1]))


# --- q0: the panel of one input ------------------------------------------------
q0 = panel_rows("q0.json", "Selected input")
missing = [k for k in WANTED_Q0 if k not in q0]
check.expect(not missing, "q0 shows the image rows (missing %r)" % missing)
check.expect(q0.get("inpPose") == "Unknown", "q0: the absolute pose is \"Unknown\" (got %r)" % q0.get("inpPose"))
check.expect(not any(k in q0 for k in ORIENTATION), "q0 has no orientation rows")
check.expect(q0.get("inpWidth") == "768" and q0.get("inpHeight") == "512",
             "q0: 768 x 512 (got %r x %r)" % (q0.get("inpWidth"), q0.get("inpHeight")))

# --- q1 and a: the orientation -------------------------------------------------
q1 = panel_rows("q1.json", "Selected input")
if 0 in f and 0 in a:
    f_flags, f_rotation, f_position = pose_of(f[0])
    a_flags, a_rotation, a_position = pose_of(a[0])
    wanted_flags = (f_flags & ~0x403) | 0x3 | 0x80000000 | 0x50000000
    check.expect(a_flags == wanted_flags, "a: input 0's pose flags 0x%08X (got 0x%08X)" % (wanted_flags, a_flags))
    pitch, _, roll = angles_of(f_rotation)
    yaw = math.radians(30.0)
    rx = np.array([[1, 0, 0], [0, math.cos(pitch), -math.sin(pitch)], [0, math.sin(pitch), math.cos(pitch)]])
    ry = np.array([[math.cos(yaw), 0, math.sin(yaw)], [0, 1, 0], [-math.sin(yaw), 0, math.cos(yaw)]])
    rz = np.array([[math.cos(roll), -math.sin(roll), 0], [math.sin(roll), math.cos(roll), 0], [0, 0, 1]])
    wanted = rz @ rx @ ry @ P.T
    error = float(np.max(np.abs(np.array(a_rotation) - wanted)))
    check.expect(error <= 1e-12, "a: input 0's rotation is Rz Rx Ry(30) P^T (largest difference %.3g)" % error)
    check.expect(a_position == f_position, "a: input 0's position unchanged (got %r)" % a_position)
    a_pitch, _, a_roll = angles_of(a_rotation)
    shown = [number(q1.get(k)) for k in ORIENTATION]
    check.expect(None not in shown, "q1 shows the three angle rows (got %r)" % [q1.get(k) for k in ORIENTATION])
    if None not in shown:
        check.expect(abs(shown[0] - 30.0) < 1e-6, "q1: yaw 30 (got %r)" % q1.get("inpRy"))
        if abs(math.cos(a_pitch)) > 1e-6:
            check.expect(abs(shown[1] - math.degrees(a_pitch)) < 1e-3 and
                         abs(shown[2] - math.degrees(a_roll)) < 1e-3,
                         "q1: pitch and roll %.6f, %.6f (got %r, %r)" %
                         (math.degrees(a_pitch), math.degrees(a_roll), q1.get("inpRx"), q1.get("inpRz")))
        else:
            # At a pitch of a quarter turn roll and yaw share one axis: the
            # stored rotation's rounding decides how numpy splits them, so
            # the shown angles must give the stored rotation back instead.
            check.expect(abs(shown[1] - math.degrees(a_pitch)) < 1e-3, "q1: pitch %.6f (got %r)" %
                         (math.degrees(a_pitch), q1.get("inpRx")))
            p, y, r = (math.radians(v) for v in (shown[1], shown[0], shown[2]))
            rx = np.array([[1, 0, 0], [0, math.cos(p), -math.sin(p)], [0, math.sin(p), math.cos(p)]])
            ry = np.array([[math.cos(y), 0, math.sin(y)], [0, 1, 0], [-math.sin(y), 0, math.cos(y)]])
            rz = np.array([[math.cos(r), -math.sin(r), 0], [math.sin(r), math.cos(r), 0], [0, 0, 1]])
            error = float(np.max(np.abs(rz @ rx @ ry @ P.T - np.array(a_rotation))))
            check.expect(error < 1e-4, "q1: the shown angles give a's rotation (largest difference %.3g)" % error)
    for i in range(six_images.COUNT):
        if i:
            check.expect(a.get(i) == f.get(i), "a: input %d as in f" % i)

# --- a2 and b: the refusal and the undos ---------------------------------------
check.expect(re.search(r'^edit-row inpRy: refused "[^"]+"$', printed, re.M) is not None,
             "\"north\" is refused with a message")
a2 = six_images.input_dumps(check, "a2.vmproj")
check.expect(a2.get(0) is not None and a2.get(0) == a.get(0), "a2: input 0 equals a's")
check.expect(six_images.input_dumps(check, "b.vmproj") == f, "b's input dumps equal f's exactly")

# --- q2: three inputs ----------------------------------------------------------
q2 = check.load_json("q2.json") or {}
titles = [p.get("title") for p in q2.get("panels") or []]
check.expect("Selected 3 inputs" in titles, "q2: a panel titled \"Selected 3 inputs\" (got %r)" % titles)
views = input_page_checks.load_views(check, ("v0", "v1", "v2"))
input_page_checks.check_views(check, views, input_page_checks.name_line(check, "f.vmproj"))
shot = input_page_checks.load_shot(check, "s0.png")
if shot is not None and "v0" in views:
    input_page_checks.check_shot(check, shot, os.path.join(folder, "0000.jpg"), views["v0"]["view2d"])
check.finish()
