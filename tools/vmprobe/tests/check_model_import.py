#!/usr/bin/env python3
"""Outside check of the OBJ importer: OBJ and MTL files written here are
read through `vmprobe model-import` and compared, line by line, with an
independent reading of the import rules in this file; malformed files give
their result codes, and truncated, corrupted and random files never crash.

usage: check_model_import.py VMPROBE WORKDIR
Exit 0 when everything holds, 1 on a mismatch, 77 (skip) without numpy."""

import os
import random
import re
import shutil
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("skip: numpy is needed")
    sys.exit(77)

FAILURES = []

S_OK = 0
E_FAIL = 0x80004005
E_INVALIDARG = 0x80070057
VERTEX_RANGE = 0x84000011
TEXCOORD_RANGE = 0x84000012
NORMAL_RANGE = 0x84000013
FACE_MALFORMED = 0x84000014

WHITESPACE = b" \t\r\n"
LIMIT = 4095


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


class ImportError_(Exception):
    def __init__(self, code):
        super().__init__(hex(code))
        self.code = code


# ------------------------------------------------------- the rules, read anew

class Tokens:
    """Bytes as characters; white space blank, tab, CR, LF; "#" to the end
    of the line is a comment."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def at_end(self):
        return self.pos >= len(self.data)

    def get(self):
        if self.pos < len(self.data):
            self.pos += 1
            return self.data[self.pos - 1]
        self.pos = len(self.data) + 1
        return None

    def unget(self, c):
        if c is not None:
            self.pos -= 1

    def skip_white(self):
        c = self.get()
        while c is not None and c in WHITESPACE:
            c = self.get()
        return c

    def skip_line(self):
        c = self.get()
        while c is not None and c != 10:
            c = self.get()

    def token(self):
        out = bytearray()
        c = self.skip_white()
        while c is not None and c not in WHITESPACE:
            if c == ord("#"):
                self.skip_line()
                return bytes(out)
            if len(out) >= LIMIT:
                raise ImportError_(E_INVALIDARG)
            out.append(c)
            c = self.get()
        self.unget(c)
        return bytes(out)

    def rest_of_line(self):
        out = bytearray()
        c = self.skip_white()
        while c is not None:
            if c == ord("#"):
                self.skip_line()
                break
            if len(out) >= LIMIT:
                raise ImportError_(E_INVALIDARG)
            out.append(c)
            if c == 10:
                break
            c = self.get()
        return bytes(out)

    def number(self):
        def digit(ch):
            return ch is not None and 48 <= ch <= 57

        c = self.skip_white()
        negative = False
        if c in (ord("+"), ord("-")):
            negative = c == ord("-")
            c = self.get()
        whole = 0.0
        while digit(c):
            whole = whole * 10.0 + (c - 48)
            c = self.get()
        fraction, count = 0.0, 0
        if c == ord("."):
            c = self.get()
            while digit(c):
                fraction = fraction * 10.0 + (c - 48)
                count += 1
                c = self.get()
        value = whole + (fraction / ten_to(count) if count else 0.0)
        if c in (ord("e"), ord("E")):
            c = self.get()
            negative_exponent = False
            if c in (ord("+"), ord("-")):
                negative_exponent = c == ord("-")
                c = self.get()
            exponent = 0
            while digit(c):
                exponent = exponent * 10 + (c - 48)
                if exponent > 2**31 - 1:
                    raise ImportError_(E_INVALIDARG)
                c = self.get()
            if exponent:
                value = value / ten_to(exponent) if negative_exponent else value * ten_to(exponent)
        self.unget(c)
        return -value if negative else value


def ten_to(n):
    result, base = 1.0, 10.0
    while n:
        if n & 1:
            result *= base
        base *= base
        n >>= 1
    return result


FLOAT_PREFIX = re.compile(rb"[ \t\n\v\f\r]*[+-]?(\d+\.?\d*([eE][+-]?\d+)?|\.\d+([eE][+-]?\d+)?|inf|nan)", re.I)


def scanf_float(token):
    """What "%f" makes of the token, or None when it reads nothing."""
    m = FLOAT_PREFIX.match(token)
    if not m:
        return None
    return float(np.float32(float(m.group(0).strip())))


def f32(x):
    return float(np.float32(x))


def parse_index(field, code):
    if not re.fullmatch(rb"[+-]?\d+", field):
        raise ImportError_(E_FAIL)
    value = int(field)
    if value < 1 or value > 2**31 - 1:
        raise ImportError_(code)
    return value - 1


def parse_corner(word):
    fields = word.split(b"/")
    if len(fields) == 3 and fields[1] == b"":
        return parse_index(fields[0], VERTEX_RANGE), -2, parse_index(fields[2], NORMAL_RANGE)
    if len(fields) == 3:
        return (parse_index(fields[0], VERTEX_RANGE), parse_index(fields[1], TEXCOORD_RANGE),
                parse_index(fields[2], NORMAL_RANGE))
    if len(fields) == 2:
        return parse_index(fields[0], VERTEX_RANGE), parse_index(fields[1], TEXCOORD_RANGE), -2
    if len(fields) == 1:
        return parse_index(fields[0], VERTEX_RANGE), -2, -2
    raise ImportError_(E_FAIL)


def read_mtl(data, names, textures):
    t = Tokens(data)
    token = t.token()
    while not (token == b"" and t.at_end()):
        while token == b"newmtl":
            name = t.token()
            token = b""
            while True:
                token = t.token()
                if (token == b"" and t.at_end()) or token == b"newmtl":
                    break
                if token == b"map_Kd":
                    textures.append(t.token())
                    names.append(name)
                    token = b""
                    break
                if token in (b"v", b"vn", b"vt", b"f", b"usemtl", b"g"):
                    token = b""
                    break
        if not (token == b"" and t.at_end()):
            token = t.token()


def import_obj(path):
    """The lines `model-import` prints for the file, result line last."""
    folder = path[:max(path.rfind("/"), path.rfind("\\")) + 1]
    m = {"v": [], "c": [], "n": [], "uv": [], "tri": [], "ttri": [], "ntri": [], "texture": []}
    names = []
    white = (255.0, 255.0, 255.0, 255.0)
    material = 0
    largest = [-1, -1, -1]
    try:
        with open(path, "rb") as f:
            t = Tokens(f.read())
        token = t.token()
        while not (token == b"" and t.at_end()):
            read_next = True
            if token == b"mtllib":
                mtl = folder + t.token().decode("utf-8", "surrogateescape")
                if os.path.isfile(mtl):
                    with open(mtl, "rb") as f:
                        read_mtl(f.read(), names, m["texture"])
            elif token == b"usemtl":
                name = t.token()
                if name in names:
                    material = len(names) - 1 - names[::-1].index(name)
            elif token == b"v":
                m["v"].append((t.number(), t.number(), t.number()))
                token = t.token()
                red = scanf_float(token)
                if red is None:
                    read_next = False
                    if m["c"]:
                        m["c"].append(white)
                else:
                    green, blue = t.number(), t.number()
                    if not m["c"]:
                        m["c"] = [white] * (len(m["v"]) - 1)
                    m["c"].append((f32(blue * 255.0), f32(green * 255.0), f32(red * 255.0), 255.0))
            elif token == b"vt":
                m["uv"].append((t.number(), t.number()))
            elif token == b"vn":
                m["n"].append((f32(t.number()), f32(t.number()), f32(t.number()), 1.0))
            elif token == b"f":
                corners = [parse_corner(w) for w in re.split(rb"[ \t\r\n]+", t.rest_of_line()) if w]
                for c in corners:
                    for k in range(3):
                        largest[k] = max(largest[k], c[k])
                if len(corners) < 3:
                    raise ImportError_(FACE_MALFORMED)
                a = corners[0]
                for i in range(2, len(corners)):
                    b, c = corners[i - 1], corners[i]
                    if len({a[0], b[0], c[0]}) < 3:
                        continue
                    if c[1] != -2 and len({a[1], b[1], c[1]}) < 3:
                        continue
                    if c[1] != -2 and -2 in (a[1], b[1]):
                        raise ImportError_(TEXCOORD_RANGE)
                    if c[2] != -2 and -2 in (a[2], b[2]):
                        raise ImportError_(NORMAL_RANGE)
                    m["tri"].append((a[0], b[0], c[0]))
                    if c[1] != -2:
                        m["ttri"].append((material, a[1], b[1], c[1]))
                    if c[2] != -2:
                        m["ntri"].append((a[2], b[2], c[2]))
            if read_next:
                token = t.token()
        for k, (key, code) in enumerate((("v", VERTEX_RANGE), ("uv", TEXCOORD_RANGE), ("n", NORMAL_RANGE))):
            if largest[k] + 1 > len(m[key]):
                raise ImportError_(code)
    except ImportError_ as e:
        return ["result 0x%08X" % e.code]
    lines = ["v %.17g %.17g %.17g" % v for v in m["v"]]
    lines += ["c %.9g %.9g %.9g %.9g" % c for c in m["c"]]
    lines += ["n %.9g %.9g %.9g %.9g" % n for n in m["n"]]
    lines += ["uv %.17g %.17g" % uv for uv in m["uv"]]
    lines += ["tri %d %d %d" % x for x in m["tri"]]
    lines += ["ttri %d %d %d %d" % x for x in m["ttri"]]
    lines += ["ntri %d %d %d" % x for x in m["ntri"]]
    lines += ["texture " + x.decode("utf-8", "replace") for x in m["texture"]]
    return lines + ["result 0x00000000"]


# ------------------------------------------------------------------ checks

def run(vmprobe, path):
    done = subprocess.run([vmprobe, "model-import", path], capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace").splitlines()


MTL = "\r\n".join([
    "# materials",
    "newmtl plain", "Kd 0.5 0.5 0.5", "illum 1",
    "newmtl tex", "Ka 1 1 1", "map_Kd first.png",
    "newmtl other", "Kd 1 1 1", "map_Kd other.jpg",
    "newmtl tex", "map_Kd second.png",
    "newmtl lost", "Kd 1 0 0",
]) + "\r\n"

SCENE = "\r\n".join([
    "# a scene with every corner form",
    "mtllib scene.mtl",
    "mtllib absent.mtl",
    "o thing",
    "v 0 0 0",
    "v 1 0 0 # plain, commented",
    "v 1 1 0 1 0.5 0",
    "v 0 1 0",
    "v 0.5 0.5 1.25e0 0.25 1 0.75",
    "v -1.5 2.0625 3E-1",
    "v +2 -.5 10.",
    "vt 0 0",
    "vt 1 0",
    "vt 1 1 0",
    "vt 0 1",
    "vt 0.5 0.25",
    "vn 0 0 1",
    "vn 0 1 0",
    "vn 1 0 0",
    "g group1",
    "s 1",
    "f 1 2 3 4",
    "usemtl tex",
    "f 1/1 2/2 3/3 4/4 5/1",
    "usemtl nosuch",
    "f 1//1 2//2 3//3 4//1 5//2",
    "usemtl other",
    "f 1/1/1 2/2/2 3/3/3 4/4/1",
    "f 1 1 2",
    "f 1/1 2/1 3/2",
    "usemtl plain",
    "f 6/5 7/4 5/3 # a comment after a face",
    "s off",
    "g",
    "f 7 6 5 4 3",
]) + "\r\n"


def check_scene(vmprobe, workdir):
    with open(os.path.join(workdir, "scene.mtl"), "w", newline="") as f:
        f.write(MTL)
    path = os.path.join(workdir, "scene.obj")
    with open(path, "w", newline="") as f:
        f.write(SCENE)
    expected = import_obj(path)
    code, lines = run(vmprobe, path)
    check(code == 0, "scene: exit code %d" % code)
    check(lines == expected, "scene: the import differs:\n  got      %s\n  expected %s" % (lines, expected))
    # What the rules give for this scene, stated outright.
    check("c 255 255 255 255" in expected and expected.count("c 255 255 255 255") == 5, "scene: white padding")
    check("texture second.png" in expected and not any("lost" in l for l in expected), "scene: materials")
    check("ttri 2 0 1 2" in expected and "ttri 1 0 1 2" in expected and "ttri 1 4 3 2" in expected,
          "scene: material numbers")


ERRORS = [
    ("vertex index past the vertices", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 4\n", VERTEX_RANGE),
    ("coordinate index past the list", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nf 1/1 2/1 3/2\n", TEXCOORD_RANGE),
    ("normal index past the list", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvn 0 0 1\nf 1//1 2//1 3//2\n", NORMAL_RANGE),
    ("two corners", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2\n", FACE_MALFORMED),
    ("index 0", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 0 1 2\n", VERTEX_RANGE),
    ("index 4000000000", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 4000000000 1 2\n", VERTEX_RANGE),
    ("index 4294967297 (1 when wrapped)", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 4294967297 2 3\n", VERTEX_RANGE),
    ("corner 1/x", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1/x 1 1\n", E_FAIL),
    ("a 5000-character token", "v 0 0 0\n" + "q" * 5000 + "\n", E_INVALIDARG),
]


def check_errors(vmprobe, workdir):
    for what, text, code in ERRORS:
        path = os.path.join(workdir, "bad.obj")
        with open(path, "w", newline="") as f:
            f.write(text)
        expected = "result 0x%08X" % code
        check(import_obj(path) == [expected], "%s: the rules give %s" % (what, import_obj(path)))
        rc, lines = run(vmprobe, path)
        check(rc == 1 and lines == [expected], "%s: %s (exit %d), expected %s" % (what, lines, rc, expected))
    # A leading zero is no octal: "010" is vertex 10.
    path = os.path.join(workdir, "decimal.obj")
    with open(path, "w") as f:
        f.write("".join("v %d 0 0\n" % i for i in range(10)) + "f 010 1 2\n")
    rc, lines = run(vmprobe, path)
    check(rc == 0 and "tri 9 0 1" in lines, "decimal indices: %s" % lines[-3:])


def check_robustness(vmprobe, workdir):
    rng = random.Random(118)
    scene = SCENE.encode()
    files = []
    for k in range(10):
        files.append(("truncated", scene[:rng.randrange(len(scene))]))
    for k in range(10):
        data = bytearray(scene)
        for _ in range(rng.randint(1, 12)):
            data[rng.randrange(len(data))] = rng.choice(b"/#-+.e0123456789 \n\tfv" + bytes([0, 0xFF]))
        files.append(("corrupted", bytes(data)))
    for k in range(10):
        alphabet = b"fvtn/ #-+.e0123456789\r\n\tmtlibusex"
        files.append(("random", bytes(rng.choice(alphabet) for _ in range(rng.randint(0, 3000)))))
    for k, (kind, data) in enumerate(files):
        path = os.path.join(workdir, "fuzz%02d.obj" % k)
        with open(path, "wb") as f:
            f.write(data)
        try:
            rc, lines = run(vmprobe, path)
        except subprocess.TimeoutExpired:
            check(False, "%s file %d: hangs" % (kind, k))
            continue
        ok = rc in (0, 1) and lines and lines[-1].startswith("result 0x")
        check(ok, "%s file %d: exit %d, %s" % (kind, k, rc, lines[-1:]))
        if ok and kind == "truncated":
            check(lines == import_obj(path), "truncated file %d differs from the rules" % k)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vmprobe, workdir = sys.argv[1:]
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    check_scene(vmprobe, workdir)
    check_errors(vmprobe, workdir)
    check_robustness(vmprobe, workdir)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("model import: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
