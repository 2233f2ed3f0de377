#!/usr/bin/env python3
"""Outside check of the model tasks: the batch process, vertex colouring,
the integrity check and the delete and disable commands.

Fountain-P11 (skipped without the shared data): images 0003-0007 scaled to
1024 x 683. The script finds:

1. `vmprobe batch-process --folder SUB` with the preview detail and the
   colouring on gives result 0, stages 0x5050 and then 8, and one component
   of 5 cameras whose one model (one part) is coloured; after a similarity
   fit of the camera centres to the true ones, the median over vertices
   seen by at least 3 photographs of the largest channel difference between
   the vertex colour and the median of their pixels (sigma 1 blurred,
   256-wide images) is at most 25;
2. `-mvsColorizePreview` on the project exits 0, `-mvsColorize` without a
   model exits 2 with "Model not selected." in the log;
3. `vmprobe model-check --integrity` reports the model OK; with the colour
   data file truncated it lists "Coloring in one part.", answering No keeps
   one model and Create adds "Model 2" with the same parts and triangles,
   coloured, every index in range; with the part mesh truncated it lists
   "Geometry in one part.";
4. `vmprobe commands` on a synthetic project: a deleted component and its
   undo keep the current component as the rules say, a disabled input sets
   bit 0 alone and undo restores the word, a deleted model and its undo
   send their events in order;
5. damaged project and data files never crash or hang the probes, and
   unknown verbs or numbers out of range answer 0x80070057.

Usage: check_model_tasks.py VMPROBE VELDMARK WORK_DIR DATA_DIR
"""
import os
import re
import shutil
import subprocess
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fountain_scene  # noqa: E402

STEMS = ["0003", "0004", "0005", "0006", "0007"]
WIDTH, HEIGHT = 1024, 683
SMALL = 256
BAD = "0x80070057"
failures = []
figures = {}


def fail(what, why):
    failures.append(f"{what}: {why}")


def run(cmd, env=None, timeout=900):
    full = dict(os.environ)
    full.update(env or {})
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=full,
                              stdin=subprocess.DEVNULL, errors="replace")
    except subprocess.TimeoutExpired:
        return None


def listing(probe, project, extra=()):
    p = run([probe, "project-model", project, *extra], timeout=300)
    if p is None:
        return None, [], [], []
    comps, models, cams = [], [], []
    for line in p.stdout.splitlines():
        m = re.match(r'component (\d+) name "(.*)" cameras (\d+) models (\d+) current ([01])$', line)
        if m:
            comps.append({"index": int(m[1]), "cameras": int(m[3]), "models": int(m[4]), "current": m[5] == "1"})
        m = re.match(r'model (\d+) (\d+) name "(.*)" parts (\d+) vertices (\d+) triangles (\d+) '
                     r'coloured ([01]) textured ([01]) cleanmark (\d+)$', line)
        if m:
            models.append({"component": int(m[1]), "name": m[3], "parts": int(m[4]), "vertices": int(m[5]),
                           "triangles": int(m[6]), "coloured": m[7] == "1"})
        m = re.match(r"camera (\d+) (\d+) (\d+) (\S+) (\S+) (\S+) (\S+)$", line)
        if m:
            cams.append((os.path.splitext(m[7])[0], np.array([float(m[4]), float(m[5]), float(m[6])])))
    return p, comps, models, cams


def read_ply(path):
    """Positions, colours (0-255) and triangles; checks every index."""
    data = open(path, "rb").read()
    marker = b"end_header\n"
    end = data.index(marker) + len(marker)
    header = data[:end].decode()
    nv = int(re.search(r"element vertex (\d+)\n", header).group(1))
    nf = int(re.search(r"element face (\d+)\n", header).group(1))
    if len(data) != end + 15 * nv + 13 * nf:
        raise ValueError(f"PLY of {len(data)} bytes for {nv} vertices and {nf} faces")
    vt = np.frombuffer(data, dtype=np.dtype([("p", "<f4", 3), ("c", "u1", 3)]), count=nv, offset=end)
    ft = np.frombuffer(data, dtype=np.dtype([("n", "u1"), ("v", "<i4", 3)]), count=nf, offset=end + 15 * nv)
    if np.any(ft["n"] != 3) or (nf and (ft["v"].min() < 0 or ft["v"].max() >= nv)):
        raise ValueError("a face that is not a triangle of the vertices")
    return vt["p"].astype(np.float64), vt["c"].astype(np.float64), ft["v"].astype(np.int64)


def similarity(src, dst):
    ms, md = src.mean(0), dst.mean(0)
    a, b = src - ms, dst - md
    U, S, Vt = np.linalg.svd(b.T @ a)
    D = np.diag([1, 1, np.sign(np.linalg.det(U @ Vt))])
    R = U @ D @ Vt
    s = np.trace(np.diag(S) @ D) / (a * a).sum()
    return s, R, md - s * R @ ms


def true_cameras(fountain, width, height):
    out = {}
    for stem in STEMS:
        K, R, C, n = fountain_scene.read_camera(os.path.join(fountain, "gt_dense_cameras", stem + ".jpg.camera"))
        K = K.copy()
        K[0] *= width / n[24]
        K[1] *= height / n[25]
        K[2] = [0, 0, 1]
        out[stem] = (K, R, C)
    return out


def colour_accuracy(probe, project, fountain, work):
    ply = os.path.join(work, "P.ply")
    p, comps, models, cams = listing(probe, project, ["--cameras", "--ply", ply])
    if p is None or p.returncode != 0 or len(cams) != len(STEMS) or sorted(n for n, _ in cams) != STEMS:
        fail("colour accuracy", "no listing with the five cameras")
        return
    truth = true_cameras(fountain, WIDTH, HEIGHT)
    src = np.array([c for _, c in cams])
    dst = np.array([truth[n][2] for n, _ in cams])
    s, R, t = similarity(src, dst)
    V, colours, _ = read_ply(ply)
    Vt = (s * (R @ V.T)).T + t
    small_h = int(round(HEIGHT * SMALL / WIDTH))
    small = true_cameras(fountain, SMALL, small_h)
    samples = [[] for _ in range(len(V))]
    for stem in STEMS:
        bgr = cv2.imread(os.path.join(work, "sub", stem + ".jpg"))
        img = cv2.GaussianBlur(cv2.resize(bgr, (SMALL, small_h), interpolation=cv2.INTER_AREA), (0, 0), 1.0)
        rgb = img[:, :, ::-1].astype(np.float64)
        u, v, d = fountain_scene.project(small[stem], Vt)
        inside = (d > 0) & (u >= 0) & (v >= 0) & (u < SMALL) & (v < small_h)
        for k in np.nonzero(inside)[0]:
            samples[k].append(rgb[int(v[k]), int(u[k])])
    diffs = []
    for k, seen in enumerate(samples):
        if len(seen) >= 3:
            diffs.append(np.abs(colours[k] - np.median(np.array(seen), axis=0)).max())
    figures["vertices seen 3 times"] = len(diffs)
    if len(diffs) < 100:
        fail("colour accuracy", f"only {len(diffs)} vertices seen 3 times")
        return
    median = float(np.median(diffs))
    figures["median colour difference"] = f"{median:.2f}"
    if median > 25:
        fail("colour accuracy", f"median difference {median:.2f}")


def copy_project(src, name, work):
    folder = os.path.splitext(src)[0]
    target = os.path.join(work, name + ".vmproj")
    shutil.rmtree(os.path.join(work, name), ignore_errors=True)
    shutil.copy(src, target)
    text = open(target, encoding="utf-8", errors="replace").read()
    shutil.copytree(folder, os.path.join(work, name))
    return target, text


def data_file(folder, code):
    names = [n for n in os.listdir(folder) if re.fullmatch(r"model[0-9A-F]{32}" + code + r"\.dat", n)]
    return os.path.join(folder, names[0]) if len(names) == 1 else None


def truncate(path):
    data = open(path, "rb").read()
    open(path, "wb").write(data[:len(data) // 2])


def integrity(probe, project, work):
    p = run([probe, "model-check", project, "--integrity"], timeout=300)
    if p is None or p.returncode != 0 or not re.search(r"^box 6231 The model is OK\.", p.stdout, re.M):
        fail("integrity of the model", p.stdout[-400:] if p else "hung")
    _, _, models, _ = listing(probe, project)
    base = models[0] if models else None
    for code, item in (("12293", "Coloring in one part."), ("12291", "Geometry in one part.")):
        target, _ = copy_project(project, "D" + code, work)
        path = data_file(os.path.join(work, "D" + code), code)
        if not path:
            fail("integrity", f"no data file {code}")
            continue
        truncate(path)
        answers = [("7", "S")] if code == "12291" else [("7", "S"), ("6", "R")]
        p = run([probe, "model-check", target, "--integrity"], timeout=300)
        if p is None or not re.search(r"^box 6231 .*" + re.escape(item), p.stdout, re.M):
            fail(f"truncated {code}", p.stdout[-400:] if p else "hung")
        for answer, name in answers:
            out = os.path.join(work, name + code + ".vmproj")
            p = run([probe, "model-check", target, "--integrity", "--answer", answer, "--out", out], timeout=300)
            if p is None or p.returncode != 0:
                fail(f"truncated {code}, answer {answer}", p.stdout[-400:] if p else "hung")
                continue
            _, _, after, _ = listing(probe, out)
            if answer == "7" and len(after) != 1:
                fail(f"truncated {code}, answer No", f"models {after}")
            if answer == "6":
                if len(after) != 2 or after[1]["name"] != "Model 2" or not base or \
                        after[1]["parts"] != base["parts"] or after[1]["triangles"] != base["triangles"] or \
                        not after[1]["coloured"]:
                    fail("repaired model", f"models {after}, source {base}")
                    continue
                ply = os.path.join(work, "R.ply")
                q, _, _, _ = listing(probe, out, ["--model", "1", "--ply", ply])
                try:
                    read_ply(ply)
                except (OSError, ValueError) as e:
                    fail("repaired model", f"PLY: {e}")


def parse_commands(text):
    """Per line: (verb, result, events, dump)."""
    lines = []
    for line in text.splitlines():
        m = re.match(r"(\d+) (\S+) r=(0x[0-9A-F]{8})$", line)
        if m:
            lines.append({"verb": m[2], "r": m[3], "events": [], "components": [], "inputs": [], "current": None})
            continue
        if not lines:
            continue
        m = re.match(r"event (0x[0-9A-F]+)$", line)
        if m:
            lines[-1]["events"].append(int(m[1], 16))
        m = re.match(r"components (\d+) current (-?\d+)$", line)
        if m:
            lines[-1]["current"] = int(m[2])
        m = re.match(r'component (\d+) name "(.*)" models (\d+) active ([01])$', line)
        if m:
            lines[-1]["components"].append((m[2], int(m[3])))
        m = re.match(r"input (\d+) flags 0x([0-9A-F]{8})$", line)
        if m:
            lines[-1]["inputs"].append(int(m[2], 16))
    return lines


def commands(probe, work, project):
    images = [os.path.join(work, "sub", s + ".jpg") for s in STEMS[:3]]
    x = os.path.join(work, "X.vmproj")
    p = run([probe, "project-file", "create", x, "--component", "5:100:1", "--component", "7:100:2", *images])
    if p is None or p.returncode != 0:
        fail("synthetic project", p.stderr[-300:] if p else "hung")
        return
    script = os.path.join(work, "s1.txt")
    open(script, "w").write("dump\ndelete-component 0\ndump\nundo\ndump\ndelete-component 1\ndump\nundo\n"
                            "disable-input 2\ndump\nundo\ndump\n")
    p = run([probe, "commands", x, script], timeout=300)
    if p is None or p.returncode != 0:
        fail("commands", p.stdout[-300:] if p else "hung")
        return
    out = parse_commands(p.stdout)
    dumps = [line for line in out if line["verb"] == "dump"]
    if len(out) != 12 or len(dumps) != 6 or \
            any(line["r"] != "0x00000000" for line in out if line["verb"] != "disable-input"):
        fail("commands", p.stdout[-600:])
        return
    names = [n for n, _ in dumps[0]["components"]]
    current = dumps[0]["current"]
    if len(names) != 2 or current not in (0, 1):
        fail("commands", f"first dump {dumps[0]}")
        return
    # An earlier component goes: the same one stays current, one lower;
    # the current first one goes: the next takes its place.
    after = dumps[1]
    if [n for n, _ in after["components"]] != [names[1]] or after["current"] != 0:
        fail("delete-component 0", f"{after['components']} current {after['current']}")
    if 0x5015 not in out[1]["events"]:
        fail("delete-component 0", f"events {out[1]['events']}")
    if [n for n, _ in dumps[2]["components"]] != names or dumps[2]["current"] != current:
        fail("undo of delete-component 0", f"{dumps[2]['components']} current {dumps[2]['current']}")
    if 0x5013 not in out[3]["events"]:
        fail("undo of delete-component 0", f"events {out[3]['events']}")
    if [n for n, _ in dumps[3]["components"]] != [names[0]] or dumps[3]["current"] != 0:
        fail("delete-component 1", f"{dumps[3]['components']} current {dumps[3]['current']}")
    before, disabled, restored = dumps[2]["inputs"], dumps[4]["inputs"], dumps[5]["inputs"]
    if len(before) != 3 or disabled != [before[0], before[1], before[2] | 1] or restored != before or \
            out[8]["events"] != [0x5100] or out[8]["r"] not in ("0x00000000", "0x00000001"):
        fail("disable-input 2", f"before {before} after {disabled} undone {restored}, line {out[8]}")

    # A model of the batch's project, deleted and put back.
    script = os.path.join(work, "s2.txt")
    open(script, "w").write("delete-model 0 0\ndump\nundo\ndump\n")
    p = run([probe, "commands", project, script], timeout=300)
    out = parse_commands(p.stdout) if p else []
    if len(out) != 4 or out[0]["r"] != "0x00000000" or out[2]["r"] != "0x00000000" or \
            [m for _, m in out[1]["components"]] != [0] or [m for _, m in out[3]["components"]] != [1]:
        fail("delete-model", p.stdout[-500:] if p else "hung")
    elif out[0]["events"] != [0x5093, 0x5091] or out[2]["events"][:2] != [0x5090, 0x5093]:
        fail("delete-model events", f"{out[0]['events']} then {out[2]['events']}")

    # Unknown verbs and numbers out of range run nothing.
    script = os.path.join(work, "s3.txt")
    open(script, "w").write('frobnicate\ndelete-component 2\ndelete-model 0 5\ndisable-input 3\n'
                            'enable-input -1\ndelete-component "0" extra\ndump\n')
    p = run([probe, "commands", x, script], timeout=300)
    out = parse_commands(p.stdout) if p else []
    if len(out) != 7 or any(line["r"] != BAD for line in out[:6]) or len(out[6]["components"]) != 2:
        fail("bad script lines", p.stdout[-500:] if p else "hung")


def keywords(veldmark, work, project):
    temp = os.path.join(work, "temp")
    os.makedirs(temp, exist_ok=True)
    # The program's settings and folders stay in the work folder, so that
    # other runs of the program at the same time cannot change them.
    env = {"VELDMARK_TEMP_DIR": temp, "TMPDIR": temp, "XDG_CONFIG_HOME": os.path.join(work, "cfg"),
           "VELDMARK_MACHINE_DATA": os.path.join(work, "data"),
           "VELDMARK_MACHINE_SETTINGS_DIR": os.path.join(work, "machine")}
    q = os.path.join(work, "Q.vmproj")
    p = run([veldmark, project, "-selectMaximalComponent", "-mvsColorizePreview", "-save", q, "-quit"], env=env)
    if p is None or p.returncode != 0 or not os.path.exists(q):
        fail("-mvsColorizePreview", f"exit {p.returncode if p else 'hung'}: {p.stderr[-400:] if p else ''}")
    log = os.path.join(temp, "Veldmark.log")
    if os.path.exists(log):
        os.remove(log)
    p = run([veldmark, "-addFolder", os.path.join(work, "sub"), "-mvsColorize", "-quit"], env=env)
    text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
    if p is None or p.returncode != 2 or "Model not selected." not in text:
        fail("-mvsColorize without a model", f"exit {p.returncode if p else 'hung'}, log {text[-300:]!r}")


def damaged(probe, work, project):
    rng = np.random.default_rng(11)
    script = os.path.join(work, "s4.txt")
    open(script, "w").write("dump\ndelete-model 0 0\ndelete-component 0\nundo\nredo\ndisable-input 0\nundo\ndump\n")
    kinds = ["truncated project", "flipped project", "random project", "truncated data", "flipped data"]
    for kind in kinds:
        target, _ = copy_project(project, "B", work)
        folder = os.path.join(work, "B")
        paths = [target] if "project" in kind else [os.path.join(folder, n) for n in os.listdir(folder)]
        for path in paths:
            data = bytearray(open(path, "rb").read())
            if kind.startswith("truncated"):
                data = data[:len(data) // 3]
            elif kind.startswith("flipped"):
                for k in rng.integers(0, max(1, len(data)), size=max(1, len(data) // 100)):
                    if data:
                        data[k] ^= 1 << int(rng.integers(0, 8))
            else:
                data = bytearray(rng.integers(0, 256, size=4096, dtype=np.uint8).tobytes())
            open(path, "wb").write(bytes(data))
        for cmd in ([probe, "model-check", target, "--integrity", "--answer", "6"],
                    [probe, "model-check", target, "--unwrap"], [probe, "commands", target, script]):
            p = run(cmd, timeout=300)
            if p is None:
                fail(kind, f"{cmd[1]} hung")
            elif p.returncode < 0 or p.returncode > 2:
                fail(kind, f"{cmd[1]} exit {p.returncode}: {p.stderr[-300:]}")


def main():
    probe, veldmark, work, data = sys.argv[1:5]
    fountain = os.path.join(data, "fountain-P11")
    if not os.path.isdir(os.path.join(fountain, "images")):
        print("fountain-P11 not found: the check is skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    sub = os.path.join(work, "sub")
    os.makedirs(sub)
    for stem in STEMS:
        rgb = cv2.imread(os.path.join(fountain, "images", stem + ".jpg"))
        cv2.imwrite(os.path.join(sub, stem + ".jpg"), cv2.resize(rgb, (WIDTH, HEIGHT), interpolation=cv2.INTER_AREA))

    project = os.path.join(work, "P.vmproj")
    p = run([probe, "batch-process", "--folder", sub, "--set", "AppForceEqualCalibration=true", "--set",
             "batchProcessMvsDetail=0", "--set", "batchProcessMvsColorize=true", "--out", project], timeout=1800)
    if p is None or p.returncode != 0:
        fail("batch-process", f"exit {p.returncode if p else 'hung'}: {p.stderr[-400:] if p else ''}")
        return report()
    stages = re.search(r"^stages((?: 0x[0-9A-F]{4,})*)$", p.stdout, re.M)
    codes = [int(c, 16) for c in stages[1].split()] if stages else []
    result = re.search(r"^result (0x[0-9A-F]{8})$", p.stdout, re.M)
    if not result or result[1] != "0x00000000":
        fail("batch-process", p.stdout[-400:])
    if 0x5050 not in codes or 8 not in codes[codes.index(0x5050):]:
        fail("batch-process stages", stages[0] if stages else "none")
    _, comps, models, _ = listing(probe, project)
    if len(comps) != 1 or comps[0]["cameras"] != 5 or len(models) != 1 or models[0]["parts"] != 1 or \
            not models[0]["coloured"]:
        fail("batch-process project", f"components {comps}, models {models}")
        return report()
    colour_accuracy(probe, project, fountain, work)
    keywords(veldmark, work, project)
    integrity(probe, project, work)
    commands(probe, work, project)
    damaged(probe, work, project)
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
