#!/usr/bin/env python3
"""Outside check of `vmprobe rig-assign`.

Five images in two folders (made with PIL) and three rules: four inputs get
the rig, placement and index their rule names, the fifth none; exactly
f1/rig{R1}.vmrx, f2/rig{R1}.vmrx and f2/rig{R2}.vmrx are written (the GUIDs
upper-case, without braces), each a "rigsetup" (read with xml.etree) of N
"pose" elements whose types follow the flags, whose rotation and position
are the "%.15g" texts of the poses computed here, and whose unknown poses
carry no numbers; the event 0x5100 and the modified mark follow. With a rule
that matches nothing no input is assigned, no file is written and the run
still succeeds with the event.
Usage: check_rig_assign.py VMPROBE WORK_DIR
"""
import math
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

from PIL import Image

probe, work = sys.argv[1], os.path.abspath(sys.argv[2])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, VELDMARK_TEMP_DIR=work)
failures = []

R1 = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"
R2 = "7F00AA11-0B22-4C33-9D44-E5F6A7B8C9D0"
P1 = "99999999-8888-4777-8666-555555555555"
P2 = "12345678-9ABC-4DEF-8123-456789ABCDEF"
CAMERAS = {R1: 4, R2: 5}


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def run(args):
    done = subprocess.run([probe, "rig-assign"] + args, env=env, capture_output=True, timeout=300)
    if done.returncode != 0:
        failures.append(f"rig-assign exit {done.returncode}: {done.stderr[-400:]!r}")
    return done.stdout.decode().splitlines()


def g15(values):
    return " ".join("%.15g" % v for v in values)


def pose_of(k):
    a = 10.0 * k * 3.14159265358979323846 / 180.0
    rotation = [math.cos(a), -math.sin(a), 0.0, math.sin(a), math.cos(a), 0.0, 0.0, 0.0, 1.0]
    position = [float(k), 0.5 * k, 0.0]
    return ["exact", "draft", "unknown"][k % 3], rotation, position


def check_rig_file(path, rig):
    root = ET.parse(path).getroot()
    expect(f"{path}: root", root.tag, "rigsetup")
    poses = list(root)
    expect(f"{path}: poses", len(poses), CAMERAS[rig])
    for k, pose in enumerate(poses):
        kind, rotation, position = pose_of(k)
        expect(f"{path} pose {k}: element", pose.tag, "pose")
        expect(f"{path} pose {k}: children", len(list(pose)), 0)
        expect(f"{path} pose {k}: type", pose.get("type"), kind)
        if kind == "unknown":
            expect(f"{path} pose {k}: attributes", sorted(pose.attrib), ["type"])
        else:
            expect(f"{path} pose {k}: rotation", pose.get("rotation"), g15(rotation))
            expect(f"{path} pose {k}: position", pose.get("position"), g15(position))


def rig_files():
    found = []
    for folder, _, names in os.walk(work):
        found += [os.path.relpath(os.path.join(folder, n), work) for n in names if n.endswith(".vmrx")]
    return sorted(found)


for folder in ("f1", "f2"):
    os.makedirs(os.path.join(work, folder))
images = ["f1/left_1.jpg", "f1/right_1.jpg", "f2/left_2.jpg", "f2/top_2.jpg", "f2/other.jpg"]
for i, name in enumerate(images):
    Image.new("RGB", (64, 48), (40 * i, 20, 200 - 30 * i)).save(os.path.join(work, name), quality=90)
paths = [os.path.join(work, n) for n in images]
rigs = [f"--rig", f"{R1}:{CAMERAS[R1]}", "--rig", "{" + R2 + "}:" + str(CAMERAS[R2])]
rules = ["--rule", f"left={R1}:{P1}:0", "--rule", f"right={R1}:{P1}:1", "--rule", f"top={R2}:{P2}:3"]
lines = run(rigs + rules + paths)
expect("assignments", [l for l in lines if l.startswith("input ")], [
    f"input 0 rig {{{R1}}} instance {{{P1}}} index 0",
    f"input 1 rig {{{R1}}} instance {{{P1}}} index 1",
    f"input 2 rig {{{R1}}} instance {{{P1}}} index 0",
    f"input 3 rig {{{R2}}} instance {{{P2}}} index 3",
])
expect("event", "event 0x5100" in lines, True)
expect("modified", "modified 1" in lines, True)
expect("result", "result 0x00000000" in lines, True)
expect("rig files", rig_files(), sorted([f"f1/rig{R1}.vmrx", f"f2/rig{R1}.vmrx", f"f2/rig{R2}.vmrx"]))
for name in rig_files():
    expect(f"{name}: name length", len(os.path.basename(name)), 44)
    check_rig_file(os.path.join(work, name), R1 if R1 in name else R2)

# A rule that matches nothing.
for name in rig_files():
    os.remove(os.path.join(work, name))
lines = run(rigs + ["--rule", f"nowhere={R1}:{P1}:0"] + paths)
expect("no match: assignments", [l for l in lines if l.startswith("input ")], [])
expect("no match: event", "event 0x5100" in lines, True)
expect("no match: result", "result 0x00000000" in lines, True)
expect("no match: rig files", rig_files(), [])

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("rig-assign: all checks passed")
