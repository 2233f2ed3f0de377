#!/usr/bin/env python3
"""Outside check of `vmprobe add-images`.

The order of the front end's addInput calls is predicted from a reading of
the collection rules written here: path lists with image lists expanded in
place (8-bit or UTF-16 after FF FE, lines to a line feed, a raw line of
2048 units or more fails the list, trimming of tab, LF, CR and space,
relative lines joined to their list's folder with every backslash made a
slash, nesting up to 16 levels) and folder scans (names sorted with ASCII
letters folded to upper case, then by code units; names starting with "."
skipped; lists found by a scan expanded; subfolders only when asked). A
path seen before answers 1 (already an input); a missing image stops the
add with a failure. Three copies of a sceaux-castle photograph, two given
EXIF GPS tags here, check the GPS decision and its undo.
Usage: check_add_images.py VMPROBE WORK_DIR DATA_DIR
"""
import glob
import os
import random
import shutil
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from image_list_support import E_UNEXPECTED, read_list  # noqa: E402

probe, work, data = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "cfg"), VELDMARK_TEMP_DIR=os.path.join(work, "tmp"),
           VELDMARK_MACHINE_DATA=os.path.join(work, "data"), VELDMARK_PROGRAM_DIR=os.path.join(work, "program"),
           VELDMARK_MACHINE_SETTINGS_DIR=os.path.join(work, "machine"))
os.makedirs(env["VELDMARK_TEMP_DIR"])
failures = []


def run(args, timeout=120):
    try:
        done = subprocess.run([probe, "add-images"] + args, env=env, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        failures.append(f"{args[:4]}: hung")
        return None
    if done.returncode != 0:
        failures.append(f"{args[:4]}: exit {done.returncode}: {done.stderr[-300:]!r}")
        return None
    return done.stdout.decode("utf-8", "replace").split("\n")[:-1]


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def image(path, shade=0):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    Image.new("RGB", (32, 24), (shade % 256, 90, 160)).save(path, "JPEG")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# --- The rules, written out again. ---

def read_lines(data):
    lines = read_list(data)
    if not isinstance(lines, list):
        return lines
    return ["".join(map(chr, text)) for text in lines]


def form_path(folder, line):
    absolute = line.startswith("/") or line.startswith("\\\\") or (
        len(line) >= 3 and line[1] == ":" and line[2] in "\\/")
    return (line if absolute else folder + line).replace("\\", "/")


def folder_of(path):
    return path[: max(path.rfind("/"), path.rfind("\\")) + 1]


def is_list(path):
    return path.lower().endswith(".imagelist")


def expand(lines, folder, depth, out):
    """Appends the paths; answers a failure code or 0."""
    for line in lines:
        path = form_path(folder, line)
        if not is_list(path):
            out.append(path)
            continue
        if depth + 1 > 16:
            return E_UNEXPECTED
        try:
            with open(path, "rb") as f:
                content = f.read()
        except OSError:
            return -1  # a read failure, whatever its code
        nested = read_lines(content)
        if not isinstance(nested, list):
            return nested
        code = expand(nested, folder_of(path), depth + 1, out)
        if code:
            return code
    return 0


def fold(name):
    return ["".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in name), name]


def scan(folder, extensions, subfolders, out):
    for name in sorted(os.listdir(folder), key=fold):
        if name.startswith("."):
            continue
        path = folder + name
        if os.path.isdir(path):
            if subfolders:
                code = scan(path + "/", extensions, subfolders, out)
                if code:
                    return code
            continue
        if is_list(name):
            with open(path, "rb") as f:
                lines = read_lines(f.read())
            if not isinstance(lines, list):
                return lines
            code = expand(lines, folder, 1, out)
            if code:
                return code
        elif "." in name and name[name.rfind("."):].lower() in extensions:
            out.append(path)
    return 0


def predicted(paths, code):
    """The add lines and the result line for collected paths."""
    if code:
        return None, code
    lines, seen, added = [], set(), 0
    for i, path in enumerate(paths):
        if not os.path.isfile(path):
            lines.append(("add", i, "fail", path))
            return lines, "fail", added
        answer = 1 if path in seen else 0
        seen.add(path)
        added += answer == 0
        lines.append(("add", i, answer, path))
    return lines, 0, added


def parse(output):
    adds, result = [], None
    for line in output or []:
        part = line.split(" ", 3)
        if part[0] == "add":
            code = int(part[2], 16)
            adds.append(("add", int(part[1]), code if code in (0, 1) else "fail", part[3]))
        elif part[0] == "result":
            result = (int(part[1], 16), int(part[3]))
    return adds, result


def check(what, args, paths, code):
    output = run(args)
    if output is None:
        return
    adds, result = parse(output)
    lines, wanted_code, added = predicted(paths, code) if not code else (None, code, 0)
    if code:
        expect(f"{what}: adds", adds, [])
        if code != -1:
            expect(f"{what}: result", result, (code, 0))
        elif result is None or result[0] < 0x80000000 or result[1] != 0:
            failures.append(f"{what}: a failed read must fail with nothing added, got {result}")
        return
    expect(f"{what}: adds", adds, lines)
    if wanted_code == "fail":
        if result is None or result[0] < 0x80000000 or result[1] != added:
            failures.append(f"{what}: result {result}, wanted a failure after {added}")
    else:
        expect(f"{what}: result", result, (0, added))


# --- Images and lists. ---
images = os.path.join(work, "images") + "/"
for i, name in enumerate(["a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"]):
    image(images + name, i * 40)
lists = os.path.join(work, "lists") + "/"
write(lists + "sub/nested.imagelist",
      b"\xff\xfe" + " ../../images/c.jpg\n\t..\\..\\images\\d.jpg \n\n".encode("utf-16-le"))
write(lists + "top.imagelist",
      b"  ../images/a.jpg\r\n\r\n\t..\\images\\b.jpg  \r\nsub/nested.imagelist\r\n" +
      (images + "e.jpg\r\n").encode() + b"../images/a.jpg")
top = [lists + "top.imagelist"]
paths = []
code = expand(top, "", 0, paths)
check("nested lists", ["--list"] + top, paths, code)
check("plain paths with a repeat", ["--list", images + "e.jpg", images + "a.jpg", images + "e.jpg"],
      [images + "e.jpg", images + "a.jpg", images + "e.jpg"], 0)
check("a missing image stops the add", ["--list", images + "a.jpg", images + "missing.jpg", images + "b.jpg"],
      [images + "a.jpg", images + "missing.jpg", images + "b.jpg"], 0)

# Line lengths: 2046 units are read, 2047 before the line feed fail.
long_name = "x" * (2046 - len("../images/"))
write(lists + "long_ok.imagelist", ("../images/" + long_name + "\n").encode())
paths = []
code = expand([lists + "long_ok.imagelist"], "", 0, paths)
check("a 2046-unit line", ["--list", lists + "long_ok.imagelist"], paths, code)
write(lists + "long_bad.imagelist", ("../images/" + long_name + "y\n").encode())
check("a 2047-unit line", ["--list", lists + "long_bad.imagelist"], [], E_UNEXPECTED)
write(lists + "self.imagelist", images.encode() + b"a.jpg\nself.imagelist\n")
check("a list that includes itself", ["--list", lists + "self.imagelist"], [], E_UNEXPECTED)
write(lists + "broken.imagelist", b"../images/a.jpg\nnot-there.imagelist\n")
check("a missing nested list", ["--list", lists + "broken.imagelist"], [], -1)
for name, content in [("empty", b""), ("one-byte", b"a"), ("mark-only", b"\xff\xfe")]:
    write(lists + name + ".imagelist", content)
    check(f"the {name} list", ["--list", lists + name + ".imagelist"], [], 0)

# Folders.
folder = os.path.join(work, "folder") + "/"
for i, name in enumerate(["b.jpg", "A.JPG", "c.jpeg", "d.png", "_z.jpg", ".hidden.jpg", "sub/e.jpg",
                          "sub/.skip/f.jpg", "Sub2/g.jpg", "notes.txt"]):
    if name.endswith("txt"):
        write(folder + name, b"text")
    else:
        image(folder + name, i * 20)
write(folder + "m.imagelist", b"b.jpg\r\nsub/e.jpg\r\n")
for subfolders in (False, True):
    paths = []
    code = scan(folder, [".jpg", ".png"], subfolders, paths)
    check(f"folder (subfolders {subfolders})",
          ["--folder", folder, "--filter", "*.jpg;*.png;"] + (["--subfolders"] if subfolders else []), paths, code)

# Damaged and random lists: any answer, but no crash or hang.
rng = random.Random(57)
base = open(lists + "top.imagelist", "rb").read()
for n in range(30):
    content = bytearray(base if n % 2 else rng.randbytes(rng.randrange(0, 600)))
    for _ in range(rng.randrange(1, 8)):
        if content:
            content[rng.randrange(len(content))] = rng.randrange(256)
    if n % 3 == 0:
        content = b"\xff\xfe" + bytes(content)
    write(lists + f"random{n}.imagelist", bytes(content))
    run(["--list", lists + f"random{n}.imagelist"], timeout=60)

# GPS: three copies, two with GPS tags; ignoring the GPS and undoing it.
photos = sorted(glob.glob(os.path.join(data, "sceaux-castle", "images", "*")))
if photos:
    gps = os.path.join(work, "gps") + "/"
    os.makedirs(gps)
    for i in range(3):
        picture = Image.open(photos[0])
        exif = picture.getexif()
        if i:
            tags = exif.get_ifd(0x8825)
            tags.update({0: b"\x02\x02\x00\x00", 1: "N", 2: (48.0, 46.0, 30.0 + i), 3: "E", 4: (2.0, 17.0, 10.0),
                         5: 0, 6: 100.0})
            exif[0x8825] = tags
        picture.save(gps + f"copy{i}.jpg", exif=exif, quality=80)
    listed = ["--list"] + [gps + f"copy{i}.jpg" for i in range(3)]
    plain = run(listed) or []
    flags = [line for line in plain if line.startswith("input ")]
    before = [int(line.split()[3], 16) for line in flags]
    if len(before) != 3 or before[0] != 0 or not before[1] or not before[2]:
        failures.append(f"GPS flags as read: {flags}")
    ignored = run(["--set", "AppIgnoreExifGPS=true", "--press-undo-ignore"] + listed) or []
    expect("GPS ignored", [line for line in ignored if line.startswith("input ")],
           [f"input {i} flags 0x00000000" for i in range(3)])
    expect("the notice", [line for line in ignored if line.startswith("notification ")],
           ['notification kind=1 title="GPS Ignored" text="Some of the added files contain inaccurate GPS '
            'coordinates, that\'ll be ignored during alignment." button="Undo Ignore"'])
    expect("after the undo", [line for line in ignored if line.startswith("after-undo ")],
           [f"after-undo input {i} flags 0x{f:08X}" for i, f in enumerate(before)])
    expect("notices after the undo", [line for line in ignored if line.startswith("notifications ")],
           ["notifications 0"])
else:
    print("no sceaux-castle photographs: the GPS part is skipped")

if failures:
    print("\n".join(failures[:40]))
    sys.exit(1)
print("add-images: all checks passed")
