#!/usr/bin/env python3
"""Outside check of the input property edits, lock groups, the work
coordinate system and the growth of tie-point selections through `vmprobe
commands`, and of the rig naming rule through `vmprobe rig-rule` against an
implementation of its own.

Usage: check_input_edits.py VMPROBE PROGRAM WORK DATA

Inputs come from fountain-P11 images added by `PROGRAM -addFolder`, one of
them given a GPS position by exiftool; lock groups and selections run on a
`vmprobe project-file create` project of all eleven images. The distance
tool runs on images 0003-0006 scaled to 768 x 512 and aligned: a
ground-truth point (a SIFT track triangulated with the true cameras) mapped
into the project frame by the similarity of the aligned camera centres and
two triangulated points to the true ones becomes a new point whose
suggested measurements must lie within 3 px of its true projections in at
least three images. Exit 77 when the images or exiftool are missing.
"""
import math
import os
import random
import re
import shutil
import subprocess
import sys

import numpy as np

PROBE, PROGRAM, WORK, DATA = [os.path.abspath(a) for a in sys.argv[1:5]]
IMAGES = os.path.join(DATA, "fountain-P11", "images")
BAD = "0x80070057"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(args, timeout=300):
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout


def commands(project, lines, name="script.txt"):
    """Runs the lines; answers per line (result, extra output lines)."""
    script = os.path.join(WORK, name)
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    rc, out = run([PROBE, "commands", project, script])
    if rc != 0:
        fail("commands exits %d: %s" % (rc, out[-400:]))
    blocks = []
    for line in out.splitlines():
        m = re.match(r"^(\d+) (\S+) r=(0x[0-9A-F]{8})$", line)
        if m and int(m.group(1)) == len(blocks) + 1:
            blocks.append([m.group(3), []])
        elif blocks:
            blocks[-1][1].append(line)
    if len(blocks) != len(lines):
        fail("%d of %d script lines answered: %s" % (len(blocks), len(lines), out[-400:]))
    return blocks


def dump_fields(line):
    """An input-dump line as a dict."""
    m = re.match(r'^input (\d+) flags (0x[0-9A-F]{8}) groups (\d+) (\d+) colours (\S+) depths (\S+) '
                 r'downscale (-?\d+) calib (0x[0-9A-F]{8}) ((?:\S+ ){11})model (-?\d+) pose (0x[0-9A-F]{8}) '
                 r'((?:\S+ ){12})cs "(.*)" relflags (0x[0-9A-F]{8}) group "(.*)"$', line)
    if not m:
        fail("bad input-dump line %r" % line)
    return {"flags": int(m.group(2), 16), "calib": int(m.group(8), 16),
            "c": [float(v) for v in m.group(9).split()], "pose_flags": int(m.group(11), 16),
            "pose": [float(v) for v in m.group(12).split()], "cs": m.group(13),
            "relflags": int(m.group(14), 16), "group": m.group(15)}


def dump_of(block):
    lines = [l for l in block[1] if l.startswith("input ")]
    if len(lines) != 1:
        fail("input-dump printed %r" % block[1])
    return lines[0]


def angles(rotation):
    """The sheet's pitch, yaw and roll (degrees) of a row-major rotation."""
    r = np.array(rotation[:9]).reshape(3, 3)
    p = np.array([[0, 0, -1], [1, 0, 0], [0, -1, 0]], dtype=float)
    m = r @ p
    pitch = math.asin(max(-1.0, min(1.0, m[2, 1])))
    yaw = math.atan2(-m[2, 0], m[2, 2])
    roll = math.atan2(-m[0, 1], m[1, 1])
    return [math.degrees(a) for a in (pitch, yaw, roll)]


# ---------------------------------------------------------------------------

def check_inputs():
    folder = os.path.join(WORK, "photos")
    os.makedirs(folder)
    for i in range(4):
        shutil.copy(os.path.join(IMAGES, "%04d.jpg" % i), folder)
    gps = os.path.join(folder, "0003.jpg")
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-GPSLatitude=45.5", "-GPSLatitudeRef=N",
                    "-GPSLongitude=20", "-GPSLongitudeRef=E", "-GPSAltitude=100", gps], check=True)
    project = os.path.join(WORK, "inputs.vmproj")
    done = subprocess.run([PROGRAM, "-addFolder", folder + "/", "-save", project, "-quit"], capture_output=True,
                          text=True, timeout=300)
    if done.returncode != 0 or not os.path.exists(project):
        fail("-addFolder project: %d %s" % (done.returncode, done.stderr[-300:]))
    # Which input has the GPS: the one whose prior has a position.
    first = commands(project, ["input-dump %d" % i for i in range(4)], "dumps.txt")
    dumps = [dump_fields(dump_of(b)) for b in first]
    geo = [i for i, d in enumerate(dumps) if d["pose_flags"] & 1]
    if len(geo) != 1:
        fail("one input with a GPS prior expected: %r" % [d["pose_flags"] for d in dumps])
    g = geo[0]
    plain = 0 if g != 0 else 1
    cs = ['"local:1 - Euclidean"', '"+proj=geocent +ellps=WGS84 +no_defs"']
    lines = [
        "input-dump %d" % plain,                                         # 1
        "input-edit inpRx d:20 %d" % plain,                              # 2
        "input-edit inpRz d:-35 %d" % plain,                             # 3
        "input-dump %d" % plain,                                         # 4
        "input-edit inpRy d:90 %d" % plain,                              # 5
        "input-dump %d" % plain,                                         # 6
        "undo",                                                          # 7
        "input-dump %d" % plain,                                         # 8
        "input-edit inpFocal d:35 %d" % plain,                           # 9
        "input-dump %d" % plain,                                         # 10
        "undo",                                                          # 11
        "input-dump %d" % plain,                                         # 12
        "input-edit inpEnabled b:false %d" % plain,                      # 13
        "input-dump %d" % plain,                                         # 14
        "undo",                                                          # 15
        "input-dump %d" % plain,                                         # 16
        "input-dump %d" % g,                                             # 17
        "input-edit inpTx t:W14.5 %d" % g,                               # 18
        "input-dump %d" % g,                                             # 19
        "undo",                                                          # 20
        "input-dump %d" % g,                                             # 21
        "input-edit inpPosePriorRelativeCs u:0 %d --cs %s %s" % (plain, cs[0], cs[1]),  # 22
        "input-dump %d" % plain,                                         # 23
        "input-dump 0",                                                  # 24
        "input-edit inpEnabled b:false 0 9",                             # 25
        "input-dump 0",                                                  # 26
        "input-dump 9",                                                  # 27
    ]
    b = commands(project, lines, "inputs.txt")
    for k in range(len(lines)):
        if lines[k].startswith("input-edit") and k not in (21, 24) and b[k][0] != "0x00000000":
            fail("%s answers %s" % (lines[k], b[k][0]))
    set_first = dump_fields(dump_of(b[3]))
    turned = dump_fields(dump_of(b[5]))
    before = angles(set_first["pose"])
    after = angles(turned["pose"])
    if abs(before[0] - 20) > 1e-6 or abs(before[2] + 35) > 1e-6:
        fail("angles set first read back as %r" % before)
    if abs(after[1] - 90) > 1e-6 or abs(after[0] - before[0]) > 1e-6 or abs(after[2] - before[2]) > 1e-6:
        fail("inpRy 90: angles %r from %r" % (after, before))
    if not turned["pose_flags"] & 0x50000000 == 0x50000000:
        fail("rotation edit flags 0x%08X" % turned["pose_flags"])
    if dump_of(b[7]) != dump_of(b[3]):
        fail("undo of inpRy: %r != %r" % (dump_of(b[7]), dump_of(b[3])))
    focal = dump_fields(dump_of(b[9]))
    base = dump_fields(dump_of(b[0]))
    if focal["c"][0] != 1.0 or focal["calib"] != base["calib"] | 0x1000000:
        fail("inpFocal 35: c0 %r calib 0x%08X" % (focal["c"][0], focal["calib"]))
    if dump_of(b[11]) != dump_of(b[7]):
        fail("undo of inpFocal changed the dump")
    disabled = dump_fields(dump_of(b[13]))
    if disabled["flags"] & 0x601 != 0x601:
        fail("inpEnabled false: flags 0x%08X" % disabled["flags"])
    if dump_of(b[15]) != dump_of(b[11]):
        fail("undo of inpEnabled changed the dump")
    moved = dump_fields(dump_of(b[18]))
    if moved["pose"][9] != -14.5 * math.pi / 180:
        fail("inpTx W14.5 stores %r" % moved["pose"][9])
    if dump_of(b[20]) != dump_of(b[16]):
        fail("undo of inpTx changed the dump")
    if b[21][0] != "0x80004001" or any("0x5100" in l for l in b[21][1]):
        fail("inpPosePriorRelativeCs with a system: %s %r" % (b[21][0], b[21][1]))
    if dump_of(b[22]) != dump_of(b[15]):
        fail("a refused relative system changed the input")
    if b[24][0] != BAD or dump_of(b[25]) != dump_of(b[23]):
        fail("an index past the inputs: %s" % b[24][0])
    if b[26][0] != BAD:
        fail("input-dump past the inputs answers %s" % b[26][0])
    print("inputs: rotation, focal, enabling, GPS position, refused system and undo agree")


# ---------------------------------------------------------------------------

def camera_lines(block):
    out = {}
    for l in block[1]:
        m = re.match(r"^camera (\d+) input (\d+) flags (0x[0-9A-F]{8})$", l)
        if m:
            out[int(m.group(1))] = (int(m.group(2)), int(m.group(3), 16))
    return out


def tie_points(block):
    out = []
    for l in block[1]:
        m = re.match(r"^tiepoint (\d+) cams (.*)$", l)
        if m:
            out.append(set(int(c) for c in m.group(2).split(",") if c))
    return out


def selection(block):
    for l in block[1]:
        if l.startswith("selection points"):
            return [int(v) for v in l.split()[2:]]
    return None


def check_frame():
    # All eleven images: the made-up component numbers its cameras' inputs
    # sparsely (camera k on input 3k + 1), so cameras 1, 2 and 3 need
    # inputs 4, 7 and 10.
    images = [os.path.join(IMAGES, "%04d.jpg" % i) for i in range(11)]
    project = os.path.join(WORK, "frame.vmproj")
    rc, out = run([PROBE, "project-file", "create", project, "--component", "7:40:1"] + images)
    if rc != 0:
        fail("project-file create: %s" % out)
    cams = camera_lines(commands(project, ["tiepoints"], "cams.txt")[0])
    if len(cams) != 7:
        fail("7 cameras expected, got %r" % cams)
    chosen = [1, 2, 3]
    inputs = [cams[c][0] for c in chosen]
    if any(i >= len(images) for i in inputs):
        fail("cameras 1 2 3 lack inputs: %r" % cams)
    lock = "lock-group " + " ".join(str(c) for c in chosen)
    dumps = ["input-dump %d" % i for i in range(len(images))]
    lines = (["tiepoints"] + dumps + [lock, "tiepoints"] + dumps +
             [lock, "tiepoints"] + dumps + ["undo", "undo", "tiepoints"] + dumps +
             ["lock-group 1 99", "setting CoordinateSystemWork", "cp-dump",
              'work-cs "epsg:4326 (WGS 84)" "+proj=longlat +datum=WGS84 +no_defs"',
              "setting CoordinateSystemWork", "cp-dump", "undo", "setting CoordinateSystemWork", "cp-dump",
              "select points 0 5", "expand-points", "cp-dump", "undo", "cp-dump"])
    b = commands(project, lines, "frame.txt")
    n = len(dumps) + 1

    def state(at):
        return camera_lines(b[at]), [dump_of(b[at + 1 + i]) for i in range(len(images))]

    first_cams, first_dumps = state(0)
    locked_cams, locked_dumps = state(n + 1)
    groups = set()
    for c in range(7):
        locked = bool(locked_cams[c][1] & 0x40)
        if locked != (c in chosen):
            fail("camera %d lock bit after lock-group: 0x%08X" % (c, locked_cams[c][1]))
    for i in range(len(images)):
        group = dump_fields(locked_dumps[i])["group"]
        if i in inputs:
            if not re.match(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$", group):
                fail("input %d group %r" % (i, group))
            groups.add(group)
        elif locked_dumps[i] != first_dumps[i]:
            fail("input %d outside the group changed" % i)
    if len(groups) != 1:
        fail("one shared group text expected: %r" % groups)
    unlocked_cams, unlocked_dumps = state(2 * n + 2)
    for c in chosen:
        if unlocked_cams[c][1] & 0x40:
            fail("repeating lock-group leaves camera %d locked" % c)
    for i in inputs:
        if dump_fields(unlocked_dumps[i])["group"] != "":
            fail("repeating lock-group leaves input %d grouped" % i)
    restored_cams, restored_dumps = state(3 * n + 4)
    if restored_cams != first_cams or restored_dumps != first_dumps:
        fail("two undos do not restore the first dump")
    at = 4 * n + 4
    if b[at][0] != BAD:
        fail("lock-group with a camera past the count answers %s" % b[at][0])

    def setting(k):
        m = re.match(r'^setting CoordinateSystemWork "(.*)"$', b[k][1][0]) if b[k][1] else None
        if not m:
            fail("setting printed %r" % b[k][1])
        return m.group(1)

    def project_bit(k):
        for l in b[k][1]:
            m = re.match(r"^modified (\d) project (\d)$", l)
            if m:
                return m.group(2)
        fail("cp-dump printed %r" % b[k][1])

    old, new, back = setting(at + 1), setting(at + 4), setting(at + 7)
    if new != "+proj=longlat +datum=WGS84 +no_defs" or back != old or old == new:
        fail("work-cs: %r -> %r -> %r" % (old, new, back))
    if not project_bit(at + 2) == project_bit(at + 5) == project_bit(at + 8):
        fail("work-cs touched the project bit")
    points = tie_points(b[0])
    seen = points[0] | points[5]
    expected = [j for j, cams_j in enumerate(points) if cams_j & seen]
    if selection(b[at + 11]) != expected:
        fail("expand-points selected %r, expected %r" % (selection(b[at + 11]), expected))
    if selection(b[at + 13]) != [0, 5]:
        fail("undo of expand-points leaves %r" % selection(b[at + 13]))
    print("frame: lock groups, work system and point selection growth agree")


# ---------------------------------------------------------------------------

def cp_state(block):
    points, constraints = {}, []
    for l in block[1]:
        m = re.match(r"^point \d+ id (-?\d+) .* header (\S+) (\S+) (\S+) (\S+) .* suggested (\S*) rejected", l)
        if m:
            points[int(m.group(1))] = ([float(m.group(k)) for k in range(2, 6)],
                                       [e for e in m.group(6).split(",") if e])
        elif l.startswith("constraint "):
            constraints.append(l.split()[3])
    return points, constraints


DISTANCE_STEMS = ["0003", "0004", "0005", "0006"]
D_WIDTH, D_HEIGHT = 768, 512
D_SIDE = max(D_WIDTH, D_HEIGHT)


def suggested_of(entries):
    """{image: normalised (x, y)} of a dump's "i:x:y" entries."""
    out = {}
    for e in entries:
        i, x, y = e.split(":")
        out[int(i)] = np.array([float(x), float(y)])
    return out


def true_cameras():
    import fountain_scene
    out = []
    for stem in DISTANCE_STEMS:
        K, R, C, n = fountain_scene.read_camera(os.path.join(DATA, "fountain-P11", "gt_dense_cameras",
                                                             stem + ".jpg.camera"))
        K = K.copy()
        K[0] *= D_WIDTH / n[24]
        K[1] *= D_HEIGHT / n[25]
        K[2] = [0, 0, 1]
        out.append((K, R, C))
    return out


def normalised(cam, X):
    import fountain_scene
    u, v, d = fountain_scene.project(cam, X[None])
    return np.array([(u[0] - D_WIDTH / 2) / D_SIDE, (v[0] - D_HEIGHT / 2) / D_SIDE]), d[0]


def ground_truth(folder, cams):
    """Points seen in all four images (SIFT tracks triangulated with the true
    cameras, reprojected within 1 px), best first."""
    import cv2
    import fountain_scene
    sift = cv2.SIFT_create()
    feats = []
    for stem in DISTANCE_STEMS:
        gray = cv2.imread(os.path.join(folder, stem + ".jpg"), cv2.IMREAD_GRAYSCALE)
        kp, desc = sift.detectAndCompute(gray, None)
        feats.append((np.array([k.pt for k in kp], np.float64) + 0.5, desc))
    matcher = cv2.BFMatcher(cv2.NORM_L2)
    links = []
    for j in range(1, len(DISTANCE_STEMS)):
        best = {}
        for pair in matcher.knnMatch(feats[0][1], feats[j][1], k=2):
            if len(pair) == 2 and pair[0].distance < 0.7 * pair[1].distance:
                best[pair[0].queryIdx] = pair[0].trainIdx
        links.append(best)
    points = []
    for q in range(len(feats[0][0])):
        if not all(q in l for l in links):
            continue
        track = [feats[0][0][q]] + [feats[j + 1][0][links[j][q]] for j in range(len(links))]
        rows = []
        for (x, y), (K, R, C) in zip(track, cams):
            P = K @ np.hstack([R.T, -(R.T @ C)[:, None]])
            rows += [x * P[2] - P[0], y * P[2] - P[1]]
        X = np.linalg.svd(np.array(rows))[2][-1]
        if abs(X[3]) < 1e-12:
            continue
        X = X[:3] / X[3]
        worst = 0.0
        for (x, y), cam in zip(track, cams):
            u, v, d = fountain_scene.project(cam, X[None])
            worst = max(worst, np.hypot(u[0] - x, v[0] - y) if d[0] > 0 else np.inf)
        if worst < 1.0:
            points.append((worst, X))
    points.sort(key=lambda p: p[0])
    return [X for _, X in points]


def spread_three(points):
    pool = points[:200]
    a = pool[0]
    b = max(pool, key=lambda p: np.linalg.norm(p - a))
    c = max(pool, key=lambda p: min(np.linalg.norm(p - a), np.linalg.norm(p - b)))
    return a, b, c


def similarity(src, dst):
    """s, R, t with dst ~ s R src + t (least squares)."""
    ms, md = src.mean(0), dst.mean(0)
    a, b = src - ms, dst - md
    U, S, Vt = np.linalg.svd(b.T @ a)
    D = np.diag([1, 1, np.sign(np.linalg.det(U @ Vt))])
    R = U @ D @ Vt
    s = np.trace(np.diag(S) @ D) / (a * a).sum()
    return s, R, md - s * R @ ms


def aligned_centres(project):
    rc, out = run([PROBE, "project-model", project, "--cameras"])
    centres = {}
    for line in out.splitlines():
        m = re.match(r"camera \d+ \d+ (\d+) (\S+) (\S+) (\S+) (\S+)$", line)
        if m:
            centres[int(m.group(1))] = np.array([float(m.group(k)) for k in range(2, 5)])
    return centres


def check_distance():
    try:
        import cv2  # noqa: F401
        from PIL import Image
    except ImportError:
        print("distance: PIL or OpenCV missing, skipped")
        return
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    folder = os.path.join(WORK, "scaled")
    os.makedirs(folder)
    for stem in DISTANCE_STEMS:
        Image.open(os.path.join(IMAGES, stem + ".jpg")).resize((D_WIDTH, D_HEIGHT)).save(
            os.path.join(folder, stem + ".jpg"), quality=95)
    project = os.path.join(WORK, "aligned.vmproj")
    # One calibration for the four images (they come from one camera): the
    # frame fit below needs the alignment's geometry close to the truth. The
    # alignment of so few images now and then leaves a camera out; the check
    # needs all four, so it aligns again (at most three times).
    for attempt in range(3):
        done = subprocess.run([PROGRAM, "-set", "AppForceEqualCalibration=true", "-addFolder", folder + "/",
                               "-align", "-save", project, "-quit"], capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            fail("-align project: %d %s" % (done.returncode, done.stderr[-300:]))
        centres = aligned_centres(project)
        if sorted(centres) == list(range(4)):
            break
    if sorted(centres) != list(range(4)):
        fail("aligned cameras %r" % sorted(centres))
    cams = true_cameras()
    truth = ground_truth(folder, cams)
    if len(truth) < 3:
        fail("%d ground-truth points" % len(truth))
    A, B, C = spread_three(truth)
    seen = {name: [normalised(cam, X)[0] for cam in cams] for name, X in (("P1", A), ("P2", B), ("P3", C))}
    measure = "measure-list " + " ".join("%d:%s:%.7f:%.7f" % (i, name, seen[name][i][0], seen[name][i][1])
                                         for name in ("P1", "P2") for i in range(3))
    b = commands(project, [measure, "cp-dump"], "points.txt")
    points, _ = cp_state(b[1])
    if len(points) != 2:
        fail("measure-list made %r" % points)
    (id_a, (pos_a, sug_a)), (id_b, (pos_b, _)) = sorted(points.items())
    if pos_a[3] == 0 or pos_b[3] == 0:
        fail("measure-list left a point untriangulated: %r %r" % (pos_a, pos_b))
    # The similarity from the project frame to the truth: the four camera
    # centres lie nearly on a line, so the triangulated A and B join them.
    src = [centres[i] for i in range(4)] + [np.array(pos_a[:3]) / pos_a[3], np.array(pos_b[:3]) / pos_b[3]]
    dst = [cam[2] for cam in cams] + [A, B]
    s, R, t = similarity(np.array(src), np.array(dst))
    c_project = R.T @ (C - t) / s
    ends = " ".join("%.9g" % v for v in pos_a + pos_b)
    to_c = " ".join("%.9g" % v for v in pos_a + list(c_project) + [1.0])
    lines = [measure, "distance-3d %d %d %s" % (id_a, id_b, ends), "cp-dump", "undo", "cp-dump",
             "distance-3d %d -1 %s" % (id_a, to_c), "cp-dump", "undo", "cp-dump", "redo", "cp-dump"]
    b = commands(project, lines, "distance.txt")
    p1, c1 = cp_state(b[2])
    if sorted(p1) != sorted(points) or len(c1) != 1:
        fail("distance between existing points: %r %r" % (sorted(p1), c1))
    p2, c2 = cp_state(b[4])
    if sorted(p2) != sorted(points) or c2:
        fail("undo of the distance between existing points: %r %r" % (sorted(p2), c2))
    p3, c3 = cp_state(b[6])
    new = [i for i in p3 if i not in points]
    if len(new) != 1 or len(c3) != 1:
        fail("distance to a new position: points %r constraints %r" % (p3, c3))
    suggested = suggested_of(p3[new[0]][1])
    errors = sorted(np.linalg.norm(suggested[i] - seen["P3"][i]) * D_SIDE for i in suggested if i < 4)
    close = [e for e in errors if e <= 3.0]
    if len(close) < 3:
        fail("the new point's suggestions lie %s px from the true projections" % ["%.2f" % e for e in errors])
    p4, c4 = cp_state(b[8])
    if sorted(p4) != sorted(points) or c4:
        fail("undo of the distance to a new position: %r %r" % (sorted(p4), c4))
    p5, c5 = cp_state(b[10])
    again = [i for i in p5 if i not in points]
    if len(again) != 1 or again[0] == new[0] or len(c5) != 1:
        fail("redo: points %r (first new id %r)" % (sorted(p5), new))
    if len(p5[id_a][1]) != len(p3[id_a][1]):
        fail("redo added measurements to the existing end: %r -> %r" % (p3[id_a][1], p5[id_a][1]))
    print("distance: constraints, created points, undo and redo agree; the new point's suggestions lie "
          "%s px from the truth (%d alignment runs)" % (" ".join("%.2f" % e for e in errors), attempt + 1))


# ---------------------------------------------------------------------------
# The rig naming rule, independently.

TOKENS = [("#rig", 0), ("#pose", 1), ("#camera", 2)]
E_INVALIDARG, E_FAIL, E_UNEXPECTED = 0x80070057, 0x80004005, 0x8000FFFF


def parse_rule(text):
    segments = []
    if not text:
        return E_INVALIDARG, []
    counters = [0, 0, 0]
    pending = 0
    for i, ch in enumerate(text):
        for t, (token, kind) in enumerate(TOKENS):
            counters[t] = counters[t] + 1 if ch == token[counters[t]] else 0
            if counters[t] < len(token):
                continue
            counters[t] = 0
            start = i + 1 - len(token)
            if start > pending:
                segments.append((3, text[pending:start]))
            segments.append((kind, None))
            pending = i + 1
    if pending < len(text):
        if text[pending] != ".":
            return E_INVALIDARG, []
        segments.append((4, text[pending:]))
    if not segments or len(segments) > 7:
        return E_INVALIDARG, []
    for a, b in zip(segments, segments[1:]):
        if (a[0] <= 2) == (b[0] <= 2):
            return E_INVALIDARG, []
    return 0, segments


def match_rule(segments, path):
    out = {0: None, 1: None, 2: None}
    pos = len(path) - 1
    for s in range(len(segments) - 1, -1, -1):
        kind, text = segments[s]
        if kind == 4:
            dot = path.rfind(".", 1, pos + 1)
            if dot < 1:
                return E_FAIL, out
            ext = path[dot:pos + 1]
            ok = text == ".*"
            for a in range(len(text)):
                if not ok and text[a] == ".":
                    end = text.find(";", a)
                    alt = text[a:] if end < 0 else text[a:end]
                    ok = alt.lower() == ext.lower()
            if not ok:
                return E_FAIL, out
            pos -= len(ext)
        elif kind == 3:
            if pos + 1 < len(text) or path[pos - len(text) + 1:pos + 1] != text:
                return E_FAIL, out
            pos -= len(text)
        else:
            if s == 0:
                out[kind] = path[:pos + 1]
                pos = -1
                continue
            left = segments[s - 1]
            if left[0] != 3:
                return E_UNEXPECTED, out
            lit = left[1]
            k = len(lit) - 1
            found = -1
            p = pos
            while p >= 0:
                if path[p] != lit[k]:
                    k = len(lit) - 1
                elif k == 0:
                    found = p
                    break
                else:
                    k -= 1
                p -= 1
            if found < 0:
                return E_FAIL, out
            start = found + len(lit)
            if start > pos:
                return E_FAIL, out
            out[kind] = path[start:pos + 1]
            pos = start - 1
    return 0, out


def rig_rule(rule, paths, names=None):
    args = [PROBE, "rig-rule", rule] + paths + (["--list"] + names if names is not None else [])
    rc, out = run(args, timeout=30)
    if rc != 0:
        fail("rig-rule %r exits %d" % (rule, rc))
    return out.splitlines()


def expected_lines(rule, paths):
    result, segments = parse_rule(rule)
    lines = ["parse 0x%08X segments %d" % (result, len(segments))]
    if result == 0:
        for p in paths:
            r, out = match_rule(segments, p)
            lines.append('match 0x%08X rig "%s" pose "%s" camera "%s"' %
                         (r, out[0] or "", out[1] or "", out[2] or ""))
    return lines


def check_rig_rule():
    cases = [
        ("#rig\\#pose\\#camera.*", ["D:\\shots\\rigA\\p001\\cam3.jpg"]),
        ("#rig_#pose_#camera.*", ["a_b_c.tif", "a_b.tif"]),
        ("#rig.jpg;.png", ["x.PNG", "x.pn", "x.jpeg", "x.pngx"]),
        ("#rig_x", ["a_x"]),
        ("#rig.", ["x.jpg", "x."]),
        ("#rig\\#camera", ["a\\b\\c", "\\c", "abc"]),
        ("#rig#pose", ["ab"]),
        ("##rig", ["a"]),
        ("#rig_#pose_#camera_#rig.*", ["a_b_c_d.jpg"]),
        ("#rig_#pose_#camera_#rig", ["a_b_c_d"]),
    ]
    got = rig_rule("#rig\\#pose\\#camera.*", ["D:\\shots\\rigA\\p001\\cam3.jpg"])
    if got[1] != 'match 0x00000000 rig "D:\\shots\\rigA" pose "p001" camera "cam3"':
        fail("the rule's own example: %r" % got)
    rng = random.Random(134)
    alphabet = ["#rig", "#pose", "#camera", "_", "\\", "/", ".", "a", "b", "x", "jpg", "png"]
    for _ in range(200):
        rule = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 12)))
        paths = ["".join(rng.choice(alphabet[3:]) for _ in range(rng.randint(1, 10))) for _ in range(4)]
        cases.append((rule, paths))
    overlong = 0
    for rule, paths in cases:
        want = expected_lines(rule, paths)
        got = rig_rule(rule, paths)
        if got != want:
            fail("rig-rule %r %r: %r, expected %r" % (rule, paths, got, want))
        if want[0].startswith("parse 0x80070057") and parse_rule_counts(rule) > 7:
            overlong += 1
    if overlong == 0:
        fail("no overlong rule among the cases")
    got = rig_rule("#rig.*", [], ["a", "b", "a", "c"])
    if got[1:] != ["find a 2", "find b 1", "find a 2", "find c 3"]:
        fail("rig list: %r" % got)
    print("rig rule: %d rules agree (%d overlong)" % (len(cases), overlong))


def parse_rule_counts(text):
    """The segments a rule makes before the table's limit is applied."""
    count, counters, pending = 0, [0, 0, 0], 0
    for i, ch in enumerate(text):
        for t, (token, _) in enumerate(TOKENS):
            counters[t] = counters[t] + 1 if ch == token[counters[t]] else 0
            if counters[t] == len(token):
                counters[t] = 0
                count += 2 if i + 1 - len(token) > pending else 1
                pending = i + 1
    return count + (1 if pending < len(text) else 0)


if __name__ == "__main__":
    if not os.path.isdir(IMAGES) or shutil.which("exiftool") is None:
        print("SKIP: fountain-P11 images or exiftool missing")
        sys.exit(77)
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    check_rig_rule()
    check_frame()
    check_inputs()
    check_distance()
    print("PASS")
