#!/usr/bin/env python3
"""Outside check of `vmprobe model-scene`.

A model document from `model-doc add` (in a project of `project-file
create`) is shown in the headless session's render scene; the
point count of each point node is computed here again from the dumped sample
points, the printed scene matrix and the clip matrix by the rule
|component| <= 1 of (x, y, z, 1) (S C), in single precision, no division by
w (points within a relative 1e-5 of a face may go either way). Hidden models
get no node, and automatic mode on a reconstruction that passes neither
completeness test ends in mode 2.
Usage: check_model_scene.py VMPROBE WORK_DIR
"""
import os
import re
import shutil
import subprocess
import sys

import numpy as np

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def run(args, timeout=60):
    try:
        done = subprocess.run([probe] + args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        failures.append(f"{args[:2]}: hung")
        return ""
    if done.returncode != 0:
        failures.append(f"{args[:2]}: exit {done.returncode}: {done.stderr[-300:]!r}")
    return done.stdout.decode("utf-8")


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def parse(out):
    nodes, matrix, mode = {}, None, None
    for line in out.splitlines():
        m = re.match(r"node (\S+)(?: points (\d+))?$", line)
        if m:
            nodes[m.group(1)] = int(m.group(2)) if m.group(2) is not None else None
        elif line.startswith("scene-matrix "):
            matrix = np.array([float(v) for v in line.split()[1:]], dtype=np.float32).reshape(4, 4)
        elif line.startswith("mode "):
            mode = int(line.split()[1])
    return nodes, matrix, mode


project = os.path.join(work, "p.vmproj")
run(["project-file", "create", project, "--component", "3:20:1"])
out = run(["model-doc", "add", project, "--name", "scene"])
m = re.search(r"id \{([0-9A-F-]{36})\}", out)
if not m:
    failures.append(f"model-doc add output {out!r}")
    print("\n".join(failures))
    sys.exit(1)
group = "reconstruction\\models\\" + m.group(1)

clips = {
    "none": None,
    "scaled": [1 / 1.2, 0, 0, 0, 0, 1 / 0.9, 0, 0, 0, 0, 1 / 1.4, 0, 0.1, -0.2, 0.05, 1],
    "rotated": [0.8, 0.6, 0, 0, -0.6, 0.8, 0, 0, 0, 0, 1.25, 0, 0.3, 0, -0.1, 1],
    "outside": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 50, 0, 0, 1],
}
for label, clip in clips.items():
    points = os.path.join(work, label + ".bin")
    args = ["model-scene", project, "--mode", "1", "--points-out", points]
    if clip is not None:
        args += ["--clip"] + ["%.9g" % v for v in clip]
    nodes, scene, mode = parse(run(args))
    expect(label + " group node", group in nodes, True)
    expect(label + " mode", mode, 1)
    data = np.fromfile(points, dtype=np.float64).reshape(-1, 4) if os.path.exists(points) else np.zeros((0, 4))
    for model in (0, 1):
        name = group + "\\p%d_1" % model
        if name not in nodes:
            failures.append(f"{label}: no node {name}")
            continue
        rows = data[data[:, 0] == model]
        xyz1 = np.hstack([rows[:, 1:4].astype(np.float32), np.ones((len(rows), 1), dtype=np.float32)])
        if clip is None:
            expect(f"{label} model {model} count", nodes[name], len(rows))
            continue
        c = np.array(clip, dtype=np.float32).reshape(4, 4)
        v = xyz1 @ (scene @ c).astype(np.float32)
        a = np.abs(v[:, :3])
        inside = np.all(~(a > 1), axis=1)
        ambiguous = np.any(np.abs(a - 1) <= 1e-5, axis=1)
        low, high = int(np.sum(inside & ~ambiguous)), int(np.sum(inside | ambiguous))
        if not low <= nodes[name] <= high:
            failures.append(f"{label} model {model}: {nodes[name]} points, wanted {low}..{high}")
    if label == "outside":
        expect("outside counts", [nodes.get(group + "\\p%d_1" % k) for k in (0, 1)], [0, 0])

nodes, _, _ = parse(run(["model-scene", project, "--mode", "1", "--hide", "1"]))
expect("hidden model 1", sorted(k[len(group):] for k in nodes), ["", "\\p0_1"])

nodes, _, mode = parse(run(["model-scene", project, "--mode", "4"]))
expect("automatic mode resolves", mode, 2)
expect("solid mesh nodes", group + "\\p1_2" in nodes, True)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("model-scene outside check passed")
