"""The rig creation wizard in the window, over thirteen 64 x 48 JPEGs
R{1,2}_P{1,2,3}_C{0,1}.jpg and loose.jpg that the batch adds with the rig
editing on ("appInt"):
  - pressing the inputs' "inCreateRig" opens the wizard; with pattern
    matching by "#rig_#pose_#camera.*" and cameras by file name its tree
    holds "Rigs" -> R1, R2 ("2 cameras, 3 rig poses") -> "Rig instances" ->
    P1-P3 ("2 images") with the file names in their slots, the partition
    `vmprobe rig-detect` finds, and not loose.jpg;
  - R1 opens the "Rig" panel with its braced GUID; its "Relative pose 1"
    row the "Camera Pose" panel of camera 1 ("Relative pose", "Unknown",
    no pose rows); a yaw of 200 shows as 180 (the row's range);
  - after Finish and a save every image but loose.jpg has the rig, rig
    pose and camera of that partition, and R1's camera 1 has an exact pose
    with R = Rz(-20) Ry(10) Rx(90) (numpy, within 1e-9) and t (0.5, 0, 0);
  - a second run ended with Cancel leaves no input with a rig."""

import os
import re
import sys
import traceback

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import project_tree_model as trees  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
q = trees.quoted
PATTERN = "#rig_#pose_#camera.*"
RIGS, POSES, CAMERAS = ("R1", "R2"), ("P1", "P2", "P3"), (0, 1)
GUID = r"\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}"


def make_images():
    from PIL import Image
    folder = check.path("img")
    os.makedirs(folder, exist_ok=True)
    names = ["%s_%s_C%d.jpg" % (r, p, c) for r in RIGS for p in POSES for c in CAMERAS] + ["loose.jpg"]
    for k, name in enumerate(names):
        shade = (20 * k) % 256
        Image.new("RGB", (64, 48), (shade, 255 - shade, (7 * k) % 256)).save(os.path.join(folder, name),
                                                                               quality=95)
    return folder, names


def settings_env(settings):
    return {"XDG_CONFIG_HOME": settings, "VELDMARK_MACHINE_SETTINGS_DIR": os.path.join(settings, "machine"),
            "VELDMARK_TEMP_DIR": os.path.join(settings, "temp")}


def save(name):
    return "files %s %s; press ID_FILE_SAVE_AS; wait-idle" % (check.work, name)


def rotation(yaw, pitch, roll):
    """Rz(roll) Ry(pitch) Rx(yaw), angles in degrees."""
    x, y, z = np.radians([yaw, pitch, roll])
    rx = np.array([[1, 0, 0], [0, np.cos(x), -np.sin(x)], [0, np.sin(x), np.cos(x)]])
    ry = np.array([[np.cos(y), 0, np.sin(y)], [0, 1, 0], [-np.sin(y), 0, np.cos(y)]])
    rz = np.array([[np.cos(z), -np.sin(z), 0], [np.sin(z), np.cos(z), 0], [0, 0, 1]])
    return rz @ ry @ rx


def reference(paths):
    """rig-detect's partition: path -> (rig number, instance number,
    camera), and rig number -> (name, cameras, instances)."""
    out = check.vmprobe_output("rig-detect", "--pattern", PATTERN, "--by-name", *paths) or ""
    mapped, rigs = {}, {}
    for line in out.splitlines():
        m = re.match(r"map (.+) rig (\d+) instance (\d+) camera (\d+)", line)
        if m:
            mapped[os.path.basename(m.group(1))] = (int(m.group(2)), int(m.group(3)), int(m.group(4)))
        m = re.match(r"rig (\d+) name (\S+) cameras (\d+) instances (\d+)", line)
        if m:
            rigs[int(m.group(1))] = (m.group(2), int(m.group(3)), int(m.group(4)))
    return mapped, rigs


def rig_dump(project):
    """`vmprobe rig-dump`: input index -> (rig, instance, camera), and
    rig GUID -> (name, {camera: (flags, R, t)})."""
    script = check.path(os.path.basename(project) + ".rigs.txt")
    with open(script, "w") as f:
        f.write("rig-dump\n")
    out = check.vmprobe_output("commands", check.path(project), script) or ""
    inputs, rigs = {}, {}
    for line in out.splitlines():
        words = line.split()
        if line.startswith("input ") and len(words) >= 8:
            inputs[int(words[1])] = (words[3].upper(), words[5].upper(), int(words[7]))
        m = re.match(r'rig (\S+) name "(.*)" cameras (\d+)', line)
        if m:
            rigs[m.group(1).upper()] = (m.group(2), {})
        if line.startswith("pose ") and len(words) >= 18:
            numbers = [float(w) for w in words[6:15]]
            t = [float(w) for w in words[16:19]]
            rigs.setdefault(words[1].upper(), ("", {}))[1][int(words[2])] = (int(words[4], 16),
                                                                               np.array(numbers).reshape(3, 3), t)
    return inputs, rigs


def input_names(dump):
    """Input index -> file name: the image rows of the inputs tree, in the
    project's order."""
    rows = (check.load_json(dump) or {}).get("rows") or []
    names = [row.get("name") for row in rows if (row.get("path") or "").startswith("Project/Images/")]
    return dict(enumerate(names))


def wizard_steps(last):
    return [
        "open p.vmproj", "layout 6", "view 0 inputs", "dump-tree inputs i0.json",
        "click-row inputs Project/Images double",
        "edit-row inCreateRig press", 'edit-row rigGroupingType "Pattern matching"',
        "edit-row rigRuleFormat %s" % q(PATTERN), 'edit-row rigCamGroupingType "File Name"', "wait-idle",
    ] + last


def check_tree(mapped, rigs):
    rows = (check.load_json("r0.json") or {}).get("rows") or []
    by_path = {row.get("path"): row for row in rows}
    check.expect(rows and rows[0].get("name") == "Rigs", "r0's root is \"Rigs\" (got %r)" %
                 (rows[0].get("name") if rows else None))
    for rig in RIGS:
        row = by_path.get("Rigs/" + rig)
        check.expect(row is not None and row.get("value") == "2 cameras, 3 rig poses",
                     "r0 shows %s with \"2 cameras, 3 rig poses\" (got %r)" % (rig, row))
        for pose in POSES:
            path = "Rigs/%s/Rig instances/%s" % (rig, pose)
            row = by_path.get(path)
            check.expect(row is not None and row.get("value") == "2 images",
                         "r0 shows %s with \"2 images\" (got %r)" % (path, row))
    texts = " ".join("%s %s" % (row.get("name"), row.get("value")) for row in rows)
    check.expect("loose.jpg" not in texts, "loose.jpg is in no rig")
    # The tree's partition is rig-detect's: the same file names share a rig
    # and a pose in both.
    check.expect("loose.jpg" not in mapped, "rig-detect leaves loose.jpg out")
    check.expect(len(rigs) == 2 and all(v[1] == 2 and v[2] == 3 for v in rigs.values()),
                 "rig-detect finds two rigs of 2 cameras and 3 poses (got %r)" % rigs)
    for name, (rig, instance, camera) in mapped.items():
        r, p, c = name[:-4].split("_")
        check.expect(int(c[1:]) == camera, "rig-detect gives %s camera %s (got %d)" % (name, c[1:], camera))
        slots = [row for path, row in by_path.items()
                 if path and path.startswith("Rigs/%s/Rig instances/%s/" % (r, p))]
        shown = " ".join("%s %s" % (row.get("name"), row.get("value")) for row in slots)
        check.expect(name in shown, "r0 shows %s in a slot of %s/%s (got %r)" % (name, r, p, shown))


def panels_of(name):
    dump = check.load_json(name) or {}
    return {p.get("title"): p.get("rows") or [] for p in dump.get("panels") or []}


def row_of(rows, key):
    return next((row for row in rows if row.get("key") == key), None)


def check_panels(printed):
    w0 = panels_of("w0.json")
    rig = w0.get("Rig")
    check.expect(rig is not None, "w0 shows a \"Rig\" panel (got %r)" % sorted(w0))
    shown = row_of(rig or [], "inpRigId")
    check.expect(shown is not None and re.fullmatch(GUID, shown.get("shown") or ""),
                 "the \"Rig\" panel shows the braced GUID (got %r)" % shown)
    w1 = panels_of("w1.json")
    pose = w1.get("Camera Pose")
    check.expect(pose is not None, "w1 shows a \"Camera Pose\" panel (got %r)" % sorted(w1))
    pose = pose or []
    index = row_of(pose, "camposeID")
    check.expect(index is not None and index.get("shown") == "1", "the pose's index is 1 (got %r)" % index)
    kind = row_of(pose, "camposeRelPose")
    check.expect(kind is not None and kind.get("label") == "Relative pose" and kind.get("shown") == "Unknown",
                 "camera 1's kind row is \"Relative pose\", \"Unknown\" (got %r)" % kind)
    hidden = [row.get("key") for row in pose if row.get("key") in ("camposeX", "camposeY", "camposeZ", "camposeYaw",
                                                                   "camposePitch", "camposeRoll")]
    check.expect(not hidden, "an unknown pose shows no pose rows (got %r)" % hidden)
    lines = [line for line in printed if line.startswith("edit-row camposeYaw")]
    check.expect(len(lines) == 3 and '"180"' in lines[1],
                 "a yaw of 200 shows as 180 (got %r)" % lines)


def check_saved(mapped):
    names = input_names("i0.json")
    inputs, rigs = rig_dump("q.vmproj")
    check.expect(len(names) == 13, "q holds the thirteen inputs (got %d)" % len(names))
    by_name = {names.get(i): entry for i, entry in inputs.items()}
    check.expect("loose.jpg" not in by_name, "loose.jpg has no rig in q")
    groups = {}
    for name, (rig, instance, camera) in mapped.items():
        got = by_name.get(name)
        check.expect(got is not None and got[2] == camera,
                     "%s has its rig and camera %d in q (got %r)" % (name, camera, got))
        if got:
            groups.setdefault((rig, instance), set()).add(got[:2])
    check.expect(all(len(v) == 1 for v in groups.values()) and len(set(next(iter(v)) for v in groups.values()))
                 == len(groups), "q's rigs and poses are rig-detect's partition (got %r)" % groups)
    # R1 is the rig of the R1 images.
    r1 = sorted({by_name[name][0] for name in by_name if name and name.startswith("R1_")})
    check.expect(len(r1) == 1 and r1[0] in rigs, "the R1 images share one rig of q (got %r)" % r1)
    if len(r1) != 1 or r1[0] not in rigs:
        return
    camera = rigs[r1[0]][1].get(1)
    check.expect(camera is not None, "R1 has a camera 1 in q")
    if camera is None:
        return
    flags, got, t = camera
    check.expect(flags & 0x100, "R1's camera 1 is exact (flags 0x%08X)" % flags)
    wanted = rotation(90, 10, -20)
    check.expect(np.abs(got - wanted).max() < 1e-9,
                 "R1's camera 1 has R = Rz(-20) Ry(10) Rx(90) (got %r)" % got.tolist())
    check.expect(np.allclose(t, [0.5, 0, 0], atol=1e-12), "R1's camera 1 has t (0.5, 0, 0) (got %r)" % t)


def wizard():
    folder, names = make_images()
    settings = check.path("S")
    os.makedirs(settings, exist_ok=True)
    result = check.run([check.args.veldmark, "-set", "appInt=true", "-addFolder", folder, "-save", "p.vmproj",
                        "-quit"], timeout=300, **settings_env(settings))
    check.expect(result.returncode == 0 and os.path.isfile(check.path("p.vmproj")),
                 "the batch adds the images with appInt on (got %d: %s)" % (result.returncode,
                                                                           result.stderr.strip()[-400:]))
    if not os.path.isfile(check.path("p.vmproj")):
        return
    mapped, rigs = reference([os.path.join(folder, name) for name in names])

    steps = wizard_steps([
        "dump-tree rigs r0.json", "click-row rigs Rigs/R1", "dump-panels w0.json",
        'click-row panels "Rig/Relative pose 1"', "dump-panels w1.json",
        'edit-row camposeRelPose "Exact, use existing registration"', "edit-row camposeYaw 90",
        "edit-row camposePitch 10", "edit-row camposeRoll -20", "edit-row camposeX 0.5", "edit-row camposeYaw 200",
        "edit-row camposeYaw 90", 'button "Finish"', "wait-idle", save("q.vmproj")])
    result = check.vmwin_script(settings, "; ".join(steps), "the wizard's run")
    check.expect(result is not None and result.returncode == 0,
                 "the wizard's run ends well (got %s)" % (result.stderr.strip()[-600:] if result else "no end"))
    printed = result.stdout.splitlines() if result else []
    check.expect('dialog "Rig Creation Wizard": 1054' in printed,
                 "Finish ends the wizard with 1054 (got %r)" % [l for l in printed if l.startswith("dialog")])
    check_tree(mapped, rigs)
    check_panels(printed)
    check_saved(mapped)

    steps = wizard_steps(['button "Cancel"', "wait-idle", save("q2.vmproj")])
    result = check.vmwin_script(settings, "; ".join(steps), "the cancelled run")
    check.expect(result is not None and result.returncode == 0,
                 "the cancelled run ends well (got %s)" % (result.stderr.strip()[-600:] if result else "no end"))
    inputs, _ = rig_dump("q2.vmproj")
    check.expect(not inputs, "q2 has no input with a rig (got %r)" % inputs)


def main():
    if not os.access(check.args.vmwin, os.X_OK):
        print("no %s: skipped" % check.args.vmwin)
        sys.exit(vmwin_check.SKIP)
    try:
        wizard()
    except Exception:  # reported, not raised: the work folder is kept
        check.expect(False, traceback.format_exc())
    check.finish()


main()
