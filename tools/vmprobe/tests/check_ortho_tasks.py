#!/usr/bin/env python3
"""Outside check of the ortho projection tasks and the exports through
`vmprobe commands` and the program's -exportComponent.

Fountain-P11 (skipped without the shared data): images 0003-0007 scaled to
1024 x 683 run through `vmprobe batch-process` with the preview detail and
the colouring, which gives a project with one coloured model. On it:

1. three `ortho-task` runs of 256 x 256 give three projections of that
   size with the names given;
2. `ortho-rename Ridge` of all three names them {Ridge 1, Ridge 2, Ridge 3}
   and `undo` restores the old names in their places;
3. `ortho-recalc` of the three leaves three projections with the same names
   and new ids, the old ones gone; one `undo` brings the old ones back at
   their places (beside the new ones);
4. `ortho-recalc --cancel` fails with the abort and leaves every projection
   untouched: the old ones are only removed after a successful job;
5. `ortho-remove` of two is one undo step; ids that name nothing and bad
   arguments answer 0x80070057;
6. `Veldmark P.vmproj -minComponentSize 3 -exportComponent OUT/ -quit`
   writes one ".vmalign" per component of the latest run whose
   `vmprobe component-dump` checksum is that of the project's component
   file; after `component-name 0 ../evil` it writes ".._evil.vmalign"
   inside OUT and nothing outside;
7. `thumbnails` writes normalizedImageThumbnail00000.png to 00004.png, each
   1024 x 683 and correlating at least 0.9 with a different one of the five
   photographs;
8. `camera-export` lists the inputs in ascending order, and with `report`
   the report phase follows.

Usage: check_ortho_tasks.py VMPROBE VELDMARK WORK_DIR DATA_DIR
"""
import os
import re
import shutil
import subprocess
import sys

import cv2
import numpy as np

STEMS = ["0003", "0004", "0005", "0006", "0007"]
WIDTH, HEIGHT = 1024, 683
BAD = "0x80070057"
ABORT = "0x80004004"
failures = []


def fail(what, why):
    failures.append(f"{what}: {why}")


def run(cmd, timeout=900):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL,
                              errors="replace")
    except subprocess.TimeoutExpired:
        return None


def prepare(probe, work, data):
    """The coloured fountain project, or None."""
    fountain = os.path.join(data, "fountain-P11")
    if not os.path.isdir(os.path.join(fountain, "images")):
        return None
    sub = os.path.join(work, "sub")
    os.makedirs(sub)
    for stem in STEMS:
        rgb = cv2.imread(os.path.join(fountain, "images", stem + ".jpg"))
        cv2.imwrite(os.path.join(sub, stem + ".jpg"), cv2.resize(rgb, (WIDTH, HEIGHT), interpolation=cv2.INTER_AREA))
    project = os.path.join(work, "P.vmproj")
    p = run([probe, "batch-process", "--folder", sub, "--set", "AppForceEqualCalibration=true", "--set",
             "batchProcessMvsDetail=0", "--set", "batchProcessMvsColorize=true", "--out", project], timeout=1800)
    if p is None or p.returncode != 0 or "result 0x00000000" not in p.stdout:
        fail("batch-process", p.stdout[-400:] + p.stderr[-400:] if p else "hung")
        return ""
    return project


def script(probe, work, project, name, lines, out=None):
    """Runs the lines; per line (verb, result, [orthos]) where an ortho is
    (component, index, id, name, width, height) from its ortho-dump."""
    path = os.path.join(work, name + ".txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    cmd = [probe, "commands", project, path] + (["--out", out] if out else [])
    p = run(cmd, timeout=1800)
    if p is None or p.returncode != 0:
        fail(name, f"commands exit {p.returncode if p else 'hung'}: {(p.stdout + p.stderr)[-400:] if p else ''}")
        return None
    result = []
    for line in p.stdout.splitlines():
        m = re.match(r"(\d+) (\S+) r=(0x[0-9A-F]{8})$", line)
        if m:
            result.append((m[2], m[3], []))
            continue
        m = re.match(r'ortho (\d+) (\d+) id (\{[0-9A-F-]{36}\}) name "(.*)" width (\S+) height (\S+)$', line)
        if m and result:
            result[-1][2].append((int(m[1]), int(m[2]), m[3], m[4], float(m[5]), float(m[6])))
    if len(result) != len([l for l in lines if l.strip()]):
        fail(name, "missing line reports:\n" + p.stdout[-600:])
        return None
    return result


def names(dump):
    return [o[3] for o in dump]


def ids(dump):
    return [o[2] for o in dump]


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    probe, veldmark, work, data = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    project = prepare(probe, work, data)
    if project is None:
        print("fountain-P11 not found: the check is skipped")
        return 77
    if not project:
        return report()

    # 1. Three projections, saved for the later scripts.
    three = os.path.join(work, "three.vmproj")
    r = script(probe, work, project, "make", ["ortho-task North 256 256", "ortho-task East 256 256",
                                               "ortho-task South 256 256", "ortho-dump"], out=three)
    if r is None:
        return report()
    for verb, code, _ in r[:3]:
        if code != "0x00000000":
            fail("ortho-task", f"{verb} answered {code}")
    made = r[3][2]
    if names(made) != ["North", "East", "South"] or any((o[4], o[5]) != (256, 256) for o in made):
        fail("ortho-task", f"projections {made}")
        return report()

    # 2. Rename and undo.
    r = script(probe, work, three, "rename", ["ortho-rename Ridge @0 @1 @2", "ortho-dump", "undo", "ortho-dump"])
    if r:
        if r[0][1] != "0x00000000" or sorted(names(r[1][2])) != ["Ridge 1", "Ridge 2", "Ridge 3"]:
            fail("ortho-rename", f"{r[0][1]} {names(r[1][2])}")
        if ids(r[1][2]) != ids(made):
            fail("ortho-rename", "the projections moved")
        if names(r[3][2]) != ["North", "East", "South"]:
            fail("ortho-rename undo", f"{names(r[3][2])}")

    # 3. Recalculation and its undo.
    r = script(probe, work, three, "recalc", ["ortho-recalc @0 @1 @2", "ortho-dump", "undo", "ortho-dump"])
    if r:
        after = r[1][2]
        if r[0][1] != "0x00000000":
            fail("ortho-recalc", f"answered {r[0][1]}")
        if sorted(names(after)) != sorted(names(made)) or len(after) != 3 or set(ids(after)) & set(ids(made)):
            fail("ortho-recalc", f"after {after}, before {made}")
        restored = r[3][2]
        if ids(restored)[:3] != ids(made) or names(restored)[:3] != names(made) or len(restored) != 6 or \
                set(ids(restored)[3:]) != set(ids(after)):
            fail("ortho-recalc undo", f"{[(o[2], o[3]) for o in restored]}")

    # 4. A cancelled recalculation touches nothing.
    r = script(probe, work, three, "cancel", ["ortho-recalc --cancel @0 @1 @2", "ortho-dump"])
    if r:
        if r[0][1] != ABORT:
            fail("ortho-recalc --cancel", f"answered {r[0][1]}")
        if [(o[2], o[3]) for o in r[1][2]] != [(o[2], o[3]) for o in made]:
            fail("ortho-recalc --cancel", f"projections {r[1][2]}")

    # 5. Removal of two as one undo step, and bad arguments.
    r = script(probe, work, three, "remove", ["ortho-remove @0 @2", "ortho-dump", "undo", "ortho-dump",
                                               "ortho-remove {00000000-0000-0000-0000-000000000001}",
                                               "ortho-rename", "ortho-task X 8 8", "ortho-recalc @7",
                                               "ortho-dump"])
    if r:
        if r[0][1] != "0x00000000" or names(r[1][2]) != ["East"]:
            fail("ortho-remove", f"{r[0][1]} {names(r[1][2])}")
        if ids(r[3][2]) != ids(made):
            fail("ortho-remove undo", f"{names(r[3][2])}")
        for verb, code, _ in r[5:8]:
            if code != BAD:
                fail("bad arguments", f"{verb} answered {code}")
        if ids(r[8][2]) != ids(made):
            fail("bad arguments", "changed the projections")
    exports(probe, veldmark, work, project, data)
    return report()


def checksum(probe, path):
    p = run([probe, "component-dump", path], timeout=300)
    m = re.search(r"^checksum ([0-9a-f]{16})$", p.stdout, re.M) if p and p.returncode == 0 else None
    return m[1] if m else None


def exports(probe, veldmark, work, project, data):
    # 6. The component files of the latest run.
    text = open(project, encoding="utf-8", errors="replace").read()
    stored = re.findall(r'<component name="([^"]*)"[^>]*fileName="([^"]*)"', text)
    out = os.path.join(work, "OUT")
    os.makedirs(out)
    p = run([veldmark, project, "-minComponentSize", "3", "-exportComponent", out + "/", "-quit"], timeout=600)
    if p is None or p.returncode != 0:
        fail("-exportComponent", f"exit {p.returncode if p else 'hung'}: {(p.stdout + p.stderr)[-300:] if p else ''}")
    else:
        files = sorted(os.listdir(out))
        if files != sorted(name + ".vmalign" for name, _ in stored):
            fail("-exportComponent", f"wrote {files} for components {stored}")
        for name, file_name in stored:
            source = os.path.join(os.path.dirname(project), file_name.replace("\\", "/"))
            got, want = checksum(probe, os.path.join(out, name + ".vmalign")), checksum(probe, source)
            if got is None or got != want:
                fail("-exportComponent", f"{name}: checksum {got}, the project's file {want}")
    evil = os.path.join(work, "evil")
    os.makedirs(os.path.join(evil, "OUT"))
    renamed = os.path.join(evil, "E.vmproj")
    r = script(probe, work, project, "name", ["component-name 0 ../evil"], out=renamed)
    if r and r[0][1] == "0x00000000":
        p = run([veldmark, renamed, "-minComponentSize", "3", "-exportComponent", os.path.join(evil, "OUT") + "/",
                 "-quit"], timeout=600)
        inside = sorted(os.listdir(os.path.join(evil, "OUT")))
        beside = sorted(n for n in os.listdir(evil) if n.endswith(".vmalign"))
        if p is None or p.returncode != 0 or inside != [".._evil.vmalign"] or beside:
            fail("-exportComponent ../evil", f"inside {inside}, beside {beside}")
    else:
        fail("component-name", f"{r}")

    # 7. The thumbnails.
    thumbs = os.path.join(work, "thumbs")
    os.makedirs(thumbs)
    r = script(probe, work, project, "thumbs", [f"thumbnails {thumbs}/"])
    if not r or r[0][1] != "0x00000000":
        fail("thumbnails", f"{r}")
    else:
        want = [f"normalizedImageThumbnail{i:05d}.png" for i in range(5)]
        if sorted(os.listdir(thumbs)) != want:
            fail("thumbnails", f"files {sorted(os.listdir(thumbs))}")
        else:
            photos = []
            for stem in STEMS:
                g = cv2.cvtColor(cv2.imread(os.path.join(work, "sub", stem + ".jpg")), cv2.COLOR_BGR2GRAY)
                photos.append(cv2.resize(g, (256, 171), interpolation=cv2.INTER_AREA).astype(np.float64))
            matched = []
            for name in want:
                img = cv2.imread(os.path.join(thumbs, name), cv2.IMREAD_UNCHANGED)
                if img is None or img.shape[:2] != (HEIGHT, WIDTH):
                    fail("thumbnails", f"{name} is {None if img is None else img.shape}")
                    continue
                g = cv2.cvtColor(img[:, :, :3], cv2.COLOR_BGR2GRAY)
                g = cv2.resize(g, (256, 171), interpolation=cv2.INTER_AREA).astype(np.float64)
                scores = [np.corrcoef(g.ravel(), ph.ravel())[0, 1] for ph in photos]
                best = int(np.argmax(scores))
                print(f"{name}: best photograph {STEMS[best]} correlation {scores[best]:.3f}")
                if scores[best] < 0.9:
                    fail("thumbnails", f"{name} correlates {scores[best]:.3f} at best")
                matched.append(best)
            if len(set(matched)) != len(matched):
                fail("thumbnails", f"photographs matched {matched}")

    # 8. The camera export's order.
    path = os.path.join(work, "cameras.txt")
    with open(path, "w") as f:
        f.write("camera-export\ncamera-export report\n")
    p = run([probe, "commands", project, path], timeout=600)
    if p is None or "1 camera-export r=0x00000000" not in p.stdout or "2 camera-export r=0x00000000" not in p.stdout:
        fail("camera-export", (p.stdout + p.stderr)[-300:] if p else "hung")
    lists = re.findall(r"^exported((?: \d+)*)$", p.stdout if p else "", re.M)
    if len(lists) != 2 or any([int(t) for t in l.split()] != list(range(5)) for l in lists):
        fail("camera-export", f"{lists}")
    if not p or not re.search(r"^report 5$", p.stdout, re.M) or len(re.findall(r"^report", p.stdout, re.M)) != 1:
        fail("camera-export report", p.stdout[-300:] if p else "hung")


def report():
    for f in failures:
        print("FAIL " + f)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
