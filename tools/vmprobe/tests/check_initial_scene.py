#!/usr/bin/env python3
"""Outside check of the initial render scene of `vmprobe project-state`.

`project-state --new --dump-scene` lists the nodes below the root depth
first: the grid, the reconstruction with its geometry, cameras, residuals
and models, and the lights with light0 to light3, each light followed by
its line of direction and colour word. The directions are computed here
again in single precision (the cube diagonal's angle to a face normal and
45 degrees) and must match to 6 decimals, with unit length; the colour
words are the fixed ones.
Usage: check_initial_scene.py VMPROBE
"""
import subprocess
import sys

import numpy as np

probe = sys.argv[1]
failures = []
done = subprocess.run([probe, "project-state", "--new", "--dump-scene"], capture_output=True, timeout=60)
if done.returncode != 0:
    print(f"project-state exited {done.returncode}: {done.stderr[-300:]!r}")
    sys.exit(1)
lines = done.stdout.decode("utf-8").splitlines()

paths = [line for line in lines if not line.startswith("light ")]
wanted = ["grid", "reconstruction"] + ["reconstruction\\" + n for n in ("geometry", "cameras", "residuals", "models")]
wanted += ["lights"] + ["lights\\light%d" % i for i in range(4)]
if paths != wanted:
    failures.append(f"nodes {paths!r}, wanted {wanted!r}")

f = np.float32
a, q = f(0.9553166), f(0.78539816)
c45, s45, ca, sa = np.cos(q), np.sin(q), np.cos(a), np.sin(a)
directions = np.array([[c45 * ca, s45, c45 * sa], [c45 * ca, -s45, c45 * sa], [-sa, f(0), c45 * sa], [0, 0, -1]],
                      dtype=np.float32)
colours = ["0xFF4E87B4", "0xFFB4B4B4", "0xFFB49C7D", "0xFF803521"]

for i in range(4):
    node = "lights\\light%d" % i
    if node not in lines:
        continue
    at = lines.index(node)
    if at + 1 >= len(lines) or not lines[at + 1].startswith("light "):
        failures.append(f"{node}: no light line after it")
        continue
    fields = lines[at + 1].split()
    if len(fields) != 6 or fields[1] != str(i):
        failures.append(f"{node}: light line {lines[at + 1]!r}")
        continue
    printed = np.array([float(v) for v in fields[2:5]])
    expected = ["%.6f" % v for v in directions[i].astype(np.float64)]
    if fields[2:5] != expected:
        failures.append(f"{node}: direction {fields[2:5]}, wanted {expected}")
    if abs(np.linalg.norm(printed) - 1.0) > 2e-6:
        failures.append(f"{node}: length {np.linalg.norm(printed)}")
    if fields[5] != colours[i]:
        failures.append(f"{node}: colour {fields[5]}, wanted {colours[i]}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("initial scene: ok")
