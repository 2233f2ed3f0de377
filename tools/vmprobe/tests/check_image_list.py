#!/usr/bin/env python3
"""Outside check of `vmprobe image-list` and `vmprobe resolve-missing`.

An independent reader of the image-list rules (8-bit or UTF-16 after FF FE,
lines to a line feed, raw lines of 2048 units or more fail the list, a 0
unit ends a line's text, trimming of tab, LF, CR and space, absolute forms,
relative lines joined to the list's folder with every backslash made a
slash) and of Import Selection (ASCII-only case folding) is compared with
the probe; truncated and random lists must never crash or hang it. The
missing-image resolver is driven through scripted answers; placeholder
names are computed here and the JPEG is read with PIL.
Usage: check_image_list.py VMPROBE WORK_DIR
"""
import os
import random
import shutil
import stat
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from image_list_support import E_UNEXPECTED, read_list  # noqa: E402

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
temp = os.path.join(work, "temp")
os.makedirs(temp)
env = dict(os.environ, VELDMARK_TEMP_DIR=temp)
failures = []


def run(args, timeout=300):
    try:
        done = subprocess.run([probe] + args, env=env, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        failures.append(f"{args[:3]}: hung")
        return None
    if done.returncode != 0:
        failures.append(f"{args[:3]}: exit {done.returncode}: {done.stderr[-300:]!r}")
    text = done.stdout.decode("utf-8", "replace")
    return text.split("\n")[:-1] if text else []


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


# --- The list rules, written out again. ---

def text_of(units):
    return "".join(map(chr, units)) if all(u < 0xD800 or u > 0xDFFF for u in units) else None


def form_path(list_path, line):
    absolute = line.startswith("/") or line.startswith("\\\\") or (
        len(line) >= 3 and line[1] == ":" and line[2] in "\\/")
    folder = ""
    if not absolute:
        cut = max(list_path.rfind("/"), list_path.rfind("\\"))
        folder = list_path[: cut + 1]
    return folder + line.replace("\\", "/")


def upper(text):
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in text)


def expected_output(list_path, data, inputs):
    lines = read_list(data)
    if not isinstance(lines, list):
        return [f"error 0x{lines:08X}"]
    texts = [text_of(l) for l in lines]
    if any(t is None for t in texts):
        return None
    out = [f"path {form_path(list_path, t)}" for t in texts]
    if inputs is not None:
        held = []
        for p in inputs:
            if upper(p) not in [upper(h) for h in held]:
                held.append(p)
        keys = {}
        for j, p in enumerate(held):
            keys.setdefault(upper(p), j)
        marked = {keys[upper(form_path(list_path, t))] for t in texts if upper(form_path(list_path, t)) in keys}
        out += [f"selected {j}" for j in sorted(marked)]
    return out


def check_list(name, data, inputs=None, compare=True):
    path = os.path.join(work, "lists", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    args = ["image-list", path] + (["--inputs"] + inputs if inputs is not None else [])
    got = run(args)
    if got is None or not compare:
        return
    wanted = expected_output(path, data, inputs)
    if wanted is not None:
        expect(f"list {name}", got, wanted)


def wide(text, mark=True):
    return (b"\xff\xfe" if mark else b"") + text.encode("utf-16-le")


folder = os.path.join(work, "lists") + "/"
inputs = [folder + "A.jpg", folder + "sub/b.jpg", "/abs/c.jpg", folder + "\u00c9.jpg", "//server/share/a.jpg",
          "D:/a.jpg", folder + "d.jpg"]
body = "  a.JPG \r\n\r\n \t \r\nsub\\b.jpg\r\n/abs/C.JPG\n\\\\server\\share\\a.jpg\nD:/a.jpg\n\u00e9.jpg\n"
check_list("eight.imagelist", body.encode("latin-1"), inputs)
check_list("wide.imagelist", wide(body), inputs)
check_list("wide-no-mark.imagelist", wide(body, mark=False), inputs)
check_list("odd.imagelist", wide("a.jpg\nd.jpg") + b"x", inputs)
check_list("2046.imagelist", b"x" * 2046 + b"\nd.jpg\n", inputs)
check_list("2047.imagelist", b"x" * 2047 + b"\nd.jpg\n", inputs)
check_list("2047-last.imagelist", b"d.jpg\n" + b"y" * 2047, inputs)
check_list("wide-2047.imagelist", wide("x" * 2047 + "\n"), inputs)
for name, data in (("empty", b""), ("one", b"a"), ("mark", b"\xff\xfe")):
    check_list(name + ".imagelist", data, inputs)
    got = run(["image-list", os.path.join(work, "lists", name + ".imagelist"), "--inputs"] + inputs)
    expect(f"{name} names nothing", got, [])
got = run(["image-list", os.path.join(work, "lists", "2047.imagelist")])
expect("2047 fails", got, ["error 0x8000FFFF"])
got = run(["image-list", os.path.join(work, "lists", "2046.imagelist")])
expect("2046 is read", len(got or []), 2)
got = run(["image-list", os.path.join(work, "lists", "eight.imagelist"), "--inputs"] + inputs)
expect("selection folds ASCII only", [l for l in got or [] if l.startswith("selected")],
       ["selected 0", "selected 1", "selected 2", "selected 4", "selected 5"])

rng = random.Random(36)
whole = wide(body * 3)
for cut in range(0, len(whole), 11):
    check_list(f"cut{cut}.imagelist", whole[:cut], inputs)
for k in range(60):
    n = rng.randrange(0, 3000)
    alphabet = [b"a", b".", b"\\", b"/", b"\n", b"\r", b" ", b"\t", b"\0", b"\xe9", b"\xff", b"\xfe", b":"]
    data = b"".join(rng.choice(alphabet) for _ in range(n))
    if k % 3 == 0:
        data = b"\xff\xfe" + data
    if k % 10 == 0:
        data = bytes(rng.randrange(256) for _ in range(n))
    check_list(f"random{k}.imagelist", data, inputs)

# --- The missing-image resolver. ---

def mock_name(path):
    units = list(path.encode("utf-16-le"))
    units = [units[i] | (units[i + 1] << 8) for i in range(0, len(units), 2)][-259:]
    name = "".join("_" if u >= 0x80 else chr(u) for u in units if chr(u) not in " /:\\")
    if "." in name:
        name = name[: name.rfind(".")]
    return "mock_" + name[-245:] + ".jpeg"


def resolve(answers, paths):
    return run(["resolve-missing", "--answers", ",".join(answers)] + paths) or []


base = os.path.join(work, "images")
os.makedirs(os.path.join(base, "new"))
for name in ("here.jpg", "new/a.jpg", "new/b.jpg"):
    open(os.path.join(base, name), "w").close()
here = os.path.join(base, "here.jpg")
expect("existing file", resolve([], [here]), [f"resolved 0x00000000 {here}"])

old_a, old_b = os.path.join(base, "old/a.jpg"), os.path.join(base, "old/b.jpg")
new_a, new_b = os.path.join(base, "new/a.jpg"), os.path.join(base, "new/b.jpg")
expect("learned folder", resolve(["yes", "locate=" + new_a], [old_a, old_b]), [
    f'question "Open Scene" "Could not find file "{old_a}". Would you like to locate it manually? "',
    "dialog \"Locate file 'a.jpg'\"",
    f"resolved 0x00000001 {new_a}",
    f"resolved 0x00000001 {new_b}",
])
got = resolve(["yes", "cancel"], [old_a])
expect("cancelled locate", got[-1:], [f"resolved 0x80004005 {old_a}"])

long_missing = os.path.join(base, "gone", "n" * 300 + ".jpg")
wide_missing = os.path.join(base, "gone", "caf\u00e9 \U0001F600.JPG")
plain_missing = os.path.join(base, "gone", "IMG 1.tif")
got = resolve(["no", "yes"], [plain_missing, wide_missing, long_missing])
vfolder = os.path.join(temp, "Veldmark")
wanted_files = [os.path.join(vfolder, mock_name(p)) for p in (plain_missing, wide_missing, long_missing)]
expect("viewer mode", [l for l in got if l.startswith("resolved")], [f"resolved 0x00000000 {p}" for p in wanted_files])
expect("questions before viewer mode", len([l for l in got if l.startswith("question")]), 2)
expect("no dialog in viewer mode", [l for l in got if l.startswith("dialog")], [])
for p in wanted_files:
    if len(os.path.basename(p).encode()) > 255 or not os.path.isfile(p):
        failures.append(f"placeholder {p!r} missing or its name too long")
expect("folder mode", stat.S_IMODE(os.lstat(vfolder).st_mode), 0o700)
if os.path.isfile(wanted_files[0]):
    image = Image.open(wanted_files[0]).convert("L")
    expect("placeholder size", image.size, (9, 9))
    for y in range(9):
        for x in range(9):
            value = image.getpixel((x, y))
            grey = x == 4 and (1 <= y <= 5 or y == 7)
            if (grey and abs(value - 128) > 24) or (not grey and value > 48):
                failures.append(f"placeholder pixel ({x}, {y}) is {value}")

# A link planted in the folder's place receives nothing.
shutil.rmtree(vfolder)
target = os.path.join(work, "target")
os.makedirs(target)
os.symlink(target, vfolder)
got = resolve(["no", "yes"], [plain_missing])
expect("planted link", [l.split(" ")[1] for l in got if l.startswith("resolved")], ["0x80070005"])
expect("link target stays empty", os.listdir(target), [])

# Bad usage.
for args in (["image-list"], ["resolve-missing", "--answers"], ["resolve-missing", "--answers", "maybe", here]):
    done = subprocess.run([probe] + args, env=env, capture_output=True, timeout=300)
    expect(f"usage {args}", done.returncode, 2)

if failures:
    print("\n".join(failures[:40]))
    sys.exit(1)
print("image-list and resolve-missing agree with the independent rules")
