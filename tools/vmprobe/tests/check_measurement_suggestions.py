#!/usr/bin/env python3
"""Outside check of the image-measurement commands, the property edits and
the measurement suggestions, through `vmprobe commands`.

Fountain-P11 (skipped without the shared data): images 0003-0007 scaled to
1024 x 683, aligned by the program. Ground-truth points are SIFT tracks
seen in all five images, triangulated with the true cameras; their true
projections are the reference. Positions are normalised by the larger
image side with the origin at the image centre, so 3 px is 3/1024.

1. Two points "A" and "B" measured at their true projections in images 0
   and 1 are named and triangulated; `suggest` proposes each in images 2,
   3 and 4 within 3 px of the truth and reports "6 New Suggestions".
2. Validate leaves a defined measurement at the suggested place; ban
   rejects the image, and a second `suggest` does not propose it again;
   every undo restores the dump.
3. A move of B's defined measurement by 20 px moves its triangulated
   position (undo restores both); renaming two points numbers them; a
   camera edit changes one bit of one camera; clearing the suggestions
   rejects their images, and one undo brings all back.
4. A third ground-truth point mapped into the project's frame (the
   similarity of the printed camera centres and of A and B to the true
   ones) and
   committed as a new point gets suggested measurements within 3 px of its
   true projections in at least 3 images; a commit into an empty point
   writes its list header, and undo brings the earlier header back.
5. The saved "PCBM" block, read here, holds the dumped names, measurements
   and rejected sets.
6. Bad lines answer failure codes without a crash; on a project without
   components `suggest` fails and posts nothing.

Usage: check_measurement_suggestions.py VMPROBE VELDMARK WORK_DIR DATA_DIR
"""
import os
import re
import shutil
import struct
import subprocess
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fountain_scene  # noqa: E402

STEMS = ["0003", "0004", "0005", "0006", "0007"]
WIDTH, HEIGHT = 1024, 683
SIDE = max(WIDTH, HEIGHT)
TOLERANCE = 3.0 / SIDE
TAG = 0x4D424350
failures = []
figures = {}


def fail(what, why):
    failures.append(f"{what}: {why}")


def run(cmd, timeout=900):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        fail(os.path.basename(cmd[0]) + " " + cmd[1], "hangs")
        return None


def true_cameras(fountain):
    out = []
    for stem in STEMS:
        K, R, C, n = fountain_scene.read_camera(os.path.join(fountain, "gt_dense_cameras", stem + ".jpg.camera"))
        K = K.copy()
        K[0] *= WIDTH / n[24]
        K[1] *= HEIGHT / n[25]
        K[2] = [0, 0, 1]
        out.append((K, R, C))
    return out


def normalised(cam, X):
    u, v, d = fountain_scene.project(cam, X[None])
    return np.array([(u[0] - WIDTH / 2) / SIDE, (v[0] - HEIGHT / 2) / SIDE]), d[0]


def ground_truth(images, cams):
    """Points seen in all five images, best reprojection first."""
    sift = cv2.SIFT_create()
    feats = []
    for stem in STEMS:
        gray = cv2.imread(os.path.join(images, stem + ".jpg"), cv2.IMREAD_GRAYSCALE)
        kp, desc = sift.detectAndCompute(gray, None)
        feats.append((np.array([k.pt for k in kp], np.float64) + 0.5, desc))
    matcher = cv2.BFMatcher(cv2.NORM_L2)
    # Tracks anchored in image 0: a feature there matched into each other image.
    links = []
    for j in range(1, len(STEMS)):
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
    """Three well-separated points among the best tracks."""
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


POINT = re.compile(r'point (\d+) id (-?\d+) name "(.*)" type (-?\d+) guid (\S+) pos \S+ \S+ \S+ '
                   r'header (\S+) (\S+) (\S+) (\S+) enabled (\d) triangulated (\d) defined (\S*) suggested (\S*) '
                   r'rejected (\S*)$')


def entries(field):
    out = {}
    for e in filter(None, field.split(",")):
        i, x, y = e.split(":")
        out[int(i)] = np.array([float(x), float(y)])
    return out


def parse_run(stdout):
    """{line number: (verb, result, [output lines])}."""
    steps, current = {}, None
    pending = []
    for line in stdout.splitlines():
        m = re.match(r"(\d+) (\S+) r=(0x[0-9A-F]{8})$", line)
        if m:
            current = int(m[1])
            steps[current] = (m[2], m[3], pending)
            pending = []
        elif line.startswith("notification ") or re.match(r"camera \d+ input ", line):
            pending.append(line)  # printed while the line ran, before its report
        elif current is not None:
            steps[current][2].append(line)
    return steps


def dump_points(lines):
    pts = []
    for line in lines:
        m = POINT.match(line)
        if m:
            pts.append({"line": line, "id": int(m[2]), "name": m[3],
                        "header": np.array([float(m[k]) for k in range(6, 10)]), "triangulated": m[11] == "1",
                        "defined": entries(m[12]), "suggested": entries(m[13]),
                        "rejected": [int(r) for r in filter(None, m[14].split(","))]})
    return pts


def image_lines(lines):
    """Image arrays as sets: their order after an undo is not kept."""
    out = set()
    for line in lines:
        if line.startswith("image "):
            w = line.split()
            parts = line.split(" defined ")[1].split(" suggested ")
            for kind, field in (("d", parts[0]), ("s", parts[1] if len(parts) > 1 else "")):
                for e in filter(None, field.strip().split(",")):
                    out.add((w[1], kind, e))
    return out


def same_dump(a, b):
    return [p["line"] for p in dump_points(a)] == [p["line"] for p in dump_points(b)] and \
        image_lines(a) == image_lines(b)


def camera_flags(lines):
    return {int(m[1]): int(m[3], 16) for m in (re.match(r"camera (\d+) input (\d+) flags (0x[0-9A-F]{8})$", l)
                                              for l in lines) if m}


def read_block(data):
    """Names, defined and suggested measurements and rejected images."""
    tag, version, np_, ns, nc = struct.unpack_from("<5I", data, 0)
    if tag != TAG or version != 6:
        raise ValueError(f"tag {tag:x} version {version}")
    at = 20

    def text():
        nonlocal at
        (n,) = struct.unpack_from("<I", data, at)
        s = data[at + 4:at + 4 + 2 * n].decode("utf-16-le")
        at += 4 + 2 * n
        return s

    points = []
    for _ in range(np_):
        name = text()
        at += 1 + 48 + 16 + 72 + 4 + 48 + 48
        (nr,) = struct.unpack_from("<Q", data, at)
        rejected = list(struct.unpack_from(f"<{nr}I", data, at + 8))
        at += 8 + 4 * nr + 16
        points.append({"name": name, "rejected": rejected, "defined": {}, "suggested": {}})
    for _ in range(ns):
        (image,) = struct.unpack_from("<I", data, at)
        at += 4
        for kind in ("defined", "suggested"):
            (n,) = struct.unpack_from("<Q", data, at)
            at += 8
            for k in range(n):
                x, y, _, _, _, p, _ = struct.unpack_from("<4fIii", data, at + 28 * k)
                points[p][kind][image] = np.array([x, y])
            at += 28 * n
    return points


def check(probe, project, script, out=None):
    with open(project + ".script", "w") as f:
        f.write("\n".join(script) + "\n")
    cmd = [probe, "commands", project, project + ".script"] + (["--out", out] if out else [])
    p = run(cmd, timeout=600)
    if p is None:
        return None, {}
    if p.returncode != 0:
        fail("commands", f"exit {p.returncode}: {p.stdout[-400:]} {p.stderr[-400:]}")
    return p, parse_run(p.stdout)


def main():
    probe, veldmark, work, data = sys.argv[1:5]
    fountain = os.path.join(data, "fountain-P11")
    if not os.path.isdir(os.path.join(fountain, "images")):
        print("fountain-P11 not found: the check is skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    images = os.path.join(work, "sub")
    os.makedirs(images)
    for stem in STEMS:
        rgb = cv2.imread(os.path.join(fountain, "images", stem + ".jpg"))
        cv2.imwrite(os.path.join(images, stem + ".jpg"), cv2.resize(rgb, (WIDTH, HEIGHT), interpolation=cv2.INTER_AREA))
    cams = true_cameras(fountain)
    project = os.path.join(work, "F.vmproj")
    # The alignment of these five images now and then leaves a camera out;
    # the check needs all five, so it aligns again (at most three times).
    printed = {}
    for attempt in range(1, 4):
        p = run([veldmark, "-set", "AppForceEqualCalibration=true", "-addFolder", images, "-align", "-save",
                 project, "-quit"])
        if p is None or p.returncode != 0 or not os.path.exists(project):
            fail("alignment", f"exit {p and p.returncode}")
            return report()
        p = run([probe, "project-model", project, "--cameras"])
        printed = {}
        for line in p.stdout.splitlines():
            m = re.match(r"camera \d+ \d+ (\d+) (\S+) (\S+) (\S+) (\S+)$", line)
            if m:
                printed[int(m[1])] = np.array([float(m[2]), float(m[3]), float(m[4])])
        if sorted(printed) == list(range(5)):
            break
    figures["alignments"] = attempt
    if sorted(printed) != list(range(5)):
        fail("project-model", f"cameras {sorted(printed)}")
        return report()
    truth = ground_truth(images, cams)
    figures["ground-truth points"] = len(truth)
    if len(truth) < 3:
        fail("ground truth", f"{len(truth)} points")
        return report()
    A, B, C = spread_three(truth)
    proj = {name: [normalised(cam, X)[0] for cam in cams] for name, X in (("A", A), ("B", B), ("C", C))}

    def item(image, name):
        x, y = proj[name][image]
        return f"{image}:{name}:{x:.7f}:{y:.7f}"

    # The similarity from the project to the truth: the five camera centres
    # lie nearly on a line, which leaves the rotation about it loose, so the
    # triangulated A and B (a first run of the measurements) join them.
    first = ["measure-list " + " ".join([item(0, "A"), item(1, "A"), item(0, "B"), item(1, "B")]), "cp-dump"]
    _, steps = check(probe, project, first)
    placed = [p_["header"] for p_ in dump_points(steps.get(2, ("", "", []))[2])]
    if len(placed) != 2 or any(h[3] == 0 for h in placed):
        fail("measure-list", f"A and B not triangulated: {placed}")
        return report()
    src = [printed[i] for i in range(5)] + [h[:3] / h[3] for h in placed]
    dst = [c[2] for c in cams] + [A, B]
    s, R, t = similarity(np.array(src), np.array(dst))

    def to_project(X):
        return R.T @ (X - t) / s

    Cp = to_project(C)

    moved = proj["B"][1] + np.array([20.0 / SIDE, 0.0])
    script = [
        "measure-list " + " ".join([item(0, "A"), item(1, "A"), item(0, "B"), item(1, "B")]),  # 1
        "cp-dump",  # 2
        "suggest",  # 3
        "cp-dump",  # 4
        "validate @0 2",  # 5
        "cp-dump",  # 6
        "undo",  # 7
        "cp-dump",  # 8
        "redo",  # 9
        "ban @0 3",  # 10
        "cp-dump",  # 11
        "undo",  # 12
        "cp-dump",  # 13
        "redo",  # 14
        "suggest",  # 15
        "cp-dump",  # 16
        f"measure-move 1 @1 {moved[0]:.7f} {moved[1]:.7f}",  # 17
        "cp-dump",  # 18
        "undo",  # 19
        "cp-dump",  # 20
        "cp-edit 1 Tower @0 @1",  # 21
        "cp-dump",  # 22
        "undo",  # 23
        "cp-dump",  # 24
        "camera-flags",  # 25
        "camera-edit 202 false 2",  # 26
        "camera-flags",  # 27
        "undo",  # 28
        "camera-flags",  # 29
        "clear-suggested",  # 30
        "cp-dump",  # 31
        "undo",  # 32
        "cp-dump",  # 33
        f"suggest-position {Cp[0]:.9g} {Cp[1]:.9g} {Cp[2]:.9g}",  # 34
        "commit",  # 35
        "cp-dump",  # 36
        "cp-add",  # 37
        "cp-dump",  # 38
        "commit @3",  # 39
        "cp-dump",  # 40
        "undo",  # 41
        "cp-dump",  # 42
    ]
    saved = os.path.join(work, "OUT.vmproj")
    p, steps = check(probe, project, script, saved)
    if p is None:
        return report()
    for n in range(1, len(script) + 1):
        if n not in steps:
            fail(f"line {n}", "no report")
            return report()
    bad = [(n, steps[n][0], steps[n][1]) for n in steps if steps[n][1] not in ("0x00000000",)]
    if bad:
        fail("lines", f"not S_OK: {bad}")

    # 1. Measurements and suggestions.
    d = dump_points(steps[2][2])
    if [p["name"] for p in d] != ["A", "B"] or not all(p["triangulated"] for p in d):
        fail("measure-list", f"points {[(p['name'], p['triangulated']) for p in d]}")
        return report()
    for p_, name, X in zip(d, "AB", (A, B)):
        h = p_["header"]
        if h[3] != 0:
            figures[f"{name} triangulated vs truth"] = \
                f"{np.linalg.norm(s * R @ (h[:3] / h[3]) + t - X):.4f} (true units)"
    d = dump_points(steps[4][2])
    worst = 0.0
    for p_, name in zip(d, "AB"):
        if sorted(p_["suggested"]) != [2, 3, 4]:
            fail("suggest", f"{name} suggested in {sorted(p_['suggested'])}")
            continue
        for image in (2, 3, 4):
            worst = max(worst, np.linalg.norm(p_["suggested"][image] - proj[name][image]) * SIDE)
    figures["suggestion error"] = f"{worst:.2f} px"
    if worst > 3.0:
        fail("suggest", f"a suggestion {worst:.2f} px from the truth")
    note = 'notification title="6 New Suggestions" text="There were 6 new suggestions for 2 of your control points."'
    if note not in steps[3][2]:
        fail("suggest", f"notifications {[l for l in steps[3][2] if l.startswith('notification')]}")

    # 2. Validate and ban.
    before = steps[4][2]
    d = dump_points(steps[6][2])
    a = d[0] if d else None
    if not a or 2 not in a["defined"] or 2 in a["suggested"] or \
            np.linalg.norm(a["defined"][2] - dump_points(before)[0]["suggested"][2]) > 1e-6:
        fail("validate", f"A after validate: {a and a['line']}")
    if not same_dump(steps[8][2], before):
        fail("validate", "undo does not restore the dump")
    d = dump_points(steps[11][2])
    if not d or 3 in d[0]["suggested"] or 3 not in d[0]["rejected"]:
        fail("ban", f"A after ban: {d and d[0]['line']}")
    if not same_dump(steps[13][2], steps[6][2]):
        fail("ban", "undo does not restore the dump")
    d = dump_points(steps[16][2])
    if not d or 3 in d[0]["suggested"]:
        fail("ban", "a second suggest proposes the banned image again")

    # 3. Edits.
    b0, b1 = dump_points(steps[16][2])[1], dump_points(steps[18][2])[1]
    if np.linalg.norm(b1["defined"][1] - moved) > 1e-6 or np.allclose(b1["header"], b0["header"]):
        fail("measure-move", f"B before {b0['line']} after {b1['line']}")
    if not same_dump(steps[20][2], steps[16][2]):
        fail("measure-move", "undo does not restore the measurement and the position")
    names = [p["name"] for p in dump_points(steps[22][2])]
    if sorted(names) != ["Tower 1", "Tower 2"]:
        fail("cp-edit", f"names {names}")
    if [p["name"] for p in dump_points(steps[24][2])] != ["A", "B"]:
        fail("cp-edit", "undo does not restore the names")
    f0, f1, f2 = camera_flags(steps[25][2]), camera_flags(steps[27][2]), camera_flags(steps[29][2])
    expected = dict(f0)
    if 2 in expected:
        expected[2] |= 0x4
    if not f0 or f1 != expected or f2 != f0:
        fail("camera-edit", f"flags {f0} -> {f1} -> {f2}")
    d31, d33 = dump_points(steps[31][2]), dump_points(steps[16][2])
    if any(p["suggested"] for p in d31):
        fail("clear-suggested", "suggestions left")
    for p_, q in zip(d31, d33):
        if not set(q["suggested"]) <= set(p_["rejected"]):
            fail("clear-suggested", f"{q['name']}: images {sorted(q['suggested'])} not all rejected")
    if not same_dump(steps[33][2], steps[16][2]):
        fail("clear-suggested", "one undo does not restore every suggestion")

    # 4. Commit from 3-D.
    d = dump_points(steps[36][2])
    if len(d) != 3:
        fail("commit", f"{len(d)} points after the commit")
    else:
        close = [i for i, xy in d[2]["suggested"].items() if i < 5 and np.linalg.norm(xy - proj["C"][i]) <= TOLERANCE]
        figures["committed point's images within 3 px"] = len(close)
        errors = [np.linalg.norm(xy - proj["C"][i]) * SIDE for i, xy in d[2]["suggested"].items() if i < 5]
        figures["committed point's largest error"] = f"{max(errors):.2f} px" if errors else "none"
        if len(close) < 3:
            fail("commit", f"suggested {d[2]['suggested']} vs truth {proj['C']}")
    d38, d40, d42 = dump_points(steps[38][2]), dump_points(steps[40][2]), dump_points(steps[42][2])
    if len(d40) != 4 or len(d38) != 4:
        fail("commit into a point", f"{len(d40)} points")
    else:
        h = d40[3]["header"]
        if h[3] == 0 or np.linalg.norm(h[:3] / h[3] - Cp) > 1e-4 * max(1.0, np.linalg.norm(Cp)):
            fail("commit into a point", f"header {h} for {Cp}")
        # The first measurement a point gets turns its list on, and its
        # removal leaves it on: the enabled field is not compared.
        def without_enabled(lines):
            return [re.sub(r" enabled \d ", " ", p_["line"]) for p_ in dump_points(lines)]
        if not np.array_equal(d42[3]["header"], d38[3]["header"]) or \
                without_enabled(steps[42][2]) != without_enabled(steps[38][2]) or \
                image_lines(steps[42][2]) != image_lines(steps[38][2]):
            fail("commit into a point", f"undo leaves header {d42[3]['header']}, was {d38[3]['header']}")

    # 5. The saved block.
    try:
        with open(saved, encoding="utf-8") as f:
            m = re.search(r'<controlpoints fileName="([^"]+)"', f.read())
        block = read_block(open(os.path.join(os.path.dirname(saved), m.group(1).replace("\\", "/")), "rb").read())
        final = dump_points(steps[42][2])
        if [p["name"] for p in block] != [p["name"] for p in final]:
            fail("saved block", f"names {[p['name'] for p in block]}")
        for p_, q in zip(block, final):
            for kind in ("defined", "suggested"):
                if sorted(p_[kind]) != sorted(q[kind]) or any(
                        np.linalg.norm(p_[kind][i] - q[kind][i]) > 1e-5 for i in q[kind]):
                    fail("saved block", f"{q['name']} {kind} {p_[kind]} vs {q[kind]}")
            if sorted(p_["rejected"]) != sorted(q["rejected"]):
                fail("saved block", f"{q['name']} rejected {p_['rejected']} vs {q['rejected']}")
    except (OSError, AttributeError, ValueError, struct.error) as e:
        fail("saved block", str(e))

    # 6. Bad input.
    bad_script = [
        "measure 99 -1 0 0",
        "measure-list 99:X:0:0",
        "measure 0 12345 0 0",
        "measure-list 0:A:0.1:0.1 1:A:0.05:0.05",
        "ban @0 4",
        "validate @0 4",
        "measure-remove 0 12345",
    ]
    p, steps = check(probe, project, bad_script)
    results = [steps.get(n, ("", "none", []))[1] for n in range(1, len(bad_script) + 1)]
    if results[0] != "0x80070057" or results[1] != "0x80070057" or not results[2].startswith("0x8") or \
            results[3] != "0x00000000" or results[4] != "0x00000001" or not results[5].startswith("0x8") or \
            not results[6].startswith("0x8"):
        fail("bad input", f"results {results}")
    empty = os.path.join(work, "E.vmproj")
    p = run([veldmark, "-addFolder", images, "-save", empty, "-quit"])
    if p is None or p.returncode != 0:
        fail("project without components", f"exit {p and p.returncode}")
    else:
        p, steps = check(probe, empty, ["measure-list 0:A:0.1:0.1 1:A:0.05:0.05", "suggest"])
        r = steps.get(2, ("", "none", []))
        if not r[1].startswith("0x8") or any(l.startswith("notification") for l in r[2]):
            fail("suggest without components", f"{r[1]} {r[2]}")
    return report()


def report():
    for name, value in figures.items():
        print(f"{name}: {value}")
    for f in failures:
        print("FAIL " + f)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
