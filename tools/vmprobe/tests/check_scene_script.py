#!/usr/bin/env python3
"""`vmprobe scene-script` from outside: the change protocol of the render
scene as its observers see it, the refused adoptions, the box's undoable
removal and the display-flag command, against expectations worked out here
from the graph the script builds."""
import os
import subprocess
import sys

probe, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def run(script, expect_rc=0):
    path = os.path.join(work, "script.txt")
    with open(path, "w") as f:
        f.write(script)
    r = subprocess.run([probe, "scene-script", path], capture_output=True, text=True, timeout=120)
    check(r.returncode == expect_rc, f"exit {r.returncode}, wanted {expect_rc}: {r.stderr.strip()}")
    return r.stdout.splitlines()


def blocks(lines):
    """The output cut after each command's own result line."""
    out, current = [], []
    for line in lines:
        current.append(line)
        words = line.split()
        if len(words) == 3 and words[2].startswith("0x") and not line.startswith(("change ", "node ")):
            out.append(current)
            current = []
    return out


def changes(block):
    return [(w[1], int(w[2], 16)) for w in (l.split() for l in block) if w[0] == "change"]


def counter(block):
    return [int(l.split()[1]) for l in block if l.startswith("counter ")][0]


def nodes(block):
    got = {}
    for l in block:
        w = l.split()
        if w[0] == "node":
            got[w[1]] = (w[2], int(w[4], 16), tuple(float(v) for v in w[6:9]))
    return got


def order(block):
    return [l.split()[1] for l in block if l.startswith("node ")]


out = run(
    "\n".join(
        [
            "# a subtree under reconstruction, the box among three",
            "dump",
            "add reconstruction\\a group",
            "add reconstruction\\reconstructionBox group",
            "add reconstruction\\a\\b points",
            "add reconstruction\\c batch",
            "dispatch",
            "move reconstruction 1 2 3",
            "dispatch",
            "adopt reconstruction reconstruction\\a",
            "adopt reconstruction\\a\\b reconstruction\\geometry",
            "dump",
            "delete reconstruction",
            "dump",
            "undo",
            "dump",
            "dispatch",
            "flags reconstruction\\a 18",
            "dispatch",
            "undo",
            "dispatch",
            "redo",
            "dispatch",
            "dump",
            "dispatch",
        ]
    )
    + "\n"
)
b = blocks(out)
check(len(b) == 24, f"{len(b)} command results: {out}")
if len(b) == 24:
    initial = nodes(b[0])
    names = order(b[0])
    check(
        names
        == [
            "grid",
            "reconstruction",
            "reconstruction\\geometry",
            "reconstruction\\cameras",
            "reconstruction\\residuals",
            "reconstruction\\models",
            "lights",
            "lights\\light0",
            "lights\\light1",
            "lights\\light2",
            "lights\\light3",
        ],
        f"initial graph {names}",
    )
    check(initial.get("grid", ("",))[0] == "grid", "grid kind")
    check(all(initial.get(f"lights\\light{i}", ("",))[0] == "light" for i in range(4)), "light kinds")
    for i in range(1, 5):
        check(b[i][-1].endswith("0x00000000"), f"add {i}: {b[i][-1]}")
    # Each added node once, with the added bit; descendants of the added
    # group come with it.
    added = changes(b[5])
    check(sorted(n for n, _ in added) == ["a", "b", "c", "reconstructionBox"], f"added {added}")
    check(all(f & 0x10000 for _, f in added), f"added bits {added}")
    check(counter(b[5]) + 1 == counter(b[7]), "counter per dispatch")
    # The move: the subtree once each, pending bits 0x1, children first.
    moved = changes(b[7])
    check([f & 0xFFFFFF for _, f in moved] == [1] * len(moved), f"moved bits {moved}")
    moved_names = [n for n, _ in moved]
    subtree = ["geometry", "cameras", "residuals", "models", "a", "reconstructionBox", "b", "c", "reconstruction"]
    check(sorted(moved_names) == sorted(subtree), f"moved {moved_names}")
    if sorted(moved_names) == sorted(subtree):
        check(moved_names[-1] == "reconstruction", "group after its children")
        check(moved_names.index("b") < moved_names.index("a"), "b before a")
    check(b[8][-1].endswith("0x80070057"), f"adopt into own child: {b[8][-1]}")
    check(b[9][-1].endswith("0x8000FFFF"), f"adopt of a parented node: {b[9][-1]}")
    after_adopt = nodes(b[10])
    check(order(b[10]).count("reconstruction\\a\\b") == 1, "b still under a")
    check(after_adopt.get("reconstruction\\a\\b", (0, 0, ()))[2] == (1.0, 2.0, 3.0), "moved world position")
    # DeleteObject: the last child moves into the gap.
    before = [n for n in order(b[10]) if n.count("\\") == 1 and n.startswith("reconstruction\\")]
    after = [n for n in order(b[12]) if n.count("\\") == 1 and n.startswith("reconstruction\\")]
    gap = before.index("reconstruction\\reconstructionBox")
    want = list(before)
    want[gap] = want[-1]
    want.pop()
    check(after == want, f"after delete {after}, wanted {want}")
    restored = [n for n in order(b[14]) if n.count("\\") == 1 and n.startswith("reconstruction\\")]
    check(restored == want + ["reconstruction\\reconstructionBox"], f"undo {restored}")
    check(nodes(b[14]).get("reconstruction\\reconstructionBox", (0, 0, ()))[2] == (1.0, 2.0, 3.0), "box position")
    check(b[16][-1].endswith("0x00000000"), f"flags {b[16][-1]}")
    for k in (17, 19, 21):
        got = changes(b[k])
        check(("a", 0x40) in got, f"flag delivery at {k}: {got}")
    check(nodes(b[22]).get("reconstruction\\a", (0, 0))[1] == 18, "redo flags")
    check(changes(b[23]) == [], "nothing pending at the end")
    check(counter(b[23]) == counter(b[21]) + 1, "counter")

# Bad lines exit 2 naming the line.
for script in ["add\n", "move grid 1 2\n", "flags grid x\n", "bogus\n", "move grid 1 2 nan\n", "add x\\y cube\n"]:
    out = run("dump\n" + script, expect_rc=2)
    check(bool(out) and out[-1].startswith("line 2: error "), f"bad line {script!r}: {out[-1:] }")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("scene-script checks passed")
