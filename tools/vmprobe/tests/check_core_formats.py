#!/usr/bin/env python3
"""Outside check of `vmprobe zip-write`, `json-read`, `degree`, `delimited`
and `folder-search`, against Python's zipfile, struct and json and an
independent reading of the text grammars, under TZ=UTC.

- ZIP: an archive of five entries read back by zipfile (order, CRCs,
  contents, the writing time) and record by record with struct (local
  headers with their ZIP64 field, descriptors, central headers, end
  records); empty archives per mode; 65,535 and 65,536 entries in mode 2.
- JSON: random nested documents, strict and without commas or colons,
  every path read back through both readers; the lenient edge cases;
  200,000 opening brackets refused; truncated and random files.
- Degrees: the worked texts, random degrees-minutes-seconds texts parsed as
  this script reads the grammar, refused forms, formatted angles.
- Delimited records: a ground-control file of 40 rows with comments, an
  over-long token, random files.
- Folder search: a recursive listing that enters no dot folder.
Usage: check_core_formats.py VMPROBE WORK_DIR
"""
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import time
import zipfile

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, TZ="UTC")
failures = []
rng = random.Random(20261219)
E_INVALIDARG, E_FAIL = 0x80070057, 0x80004005


def run(args, expect_exit=0):
    done = subprocess.run([probe] + args, env=env, capture_output=True, timeout=600)
    if done.returncode != expect_exit:
        failures.append(f"{args[:4]}: exit {done.returncode} (wanted {expect_exit}): {done.stderr[:300]!r}")
    return done.stdout.decode("latin-1").splitlines()


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}:\n  got    {got!r}\n  wanted {wanted!r}")


def path(name):
    return os.path.join(work, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


# ---------------------------------------------------------------------------
# ZIP

def dos_time(t):
    return (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2), ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday


def check_records(name, data, entries, mode):
    """Walks the archive record by record from its central directory."""
    end = len(data) - 22
    sig, _, _, count_disk, count, cd_size, cd_offset, _ = struct.unpack_from("<IHHHHIIH", data, end)
    expect(f"{name}: end signature", sig, 0x06054B50)
    expect(f"{name}: end count", count, min(len(entries), 0xFFFF))
    zip64 = cd_offset + cd_size != end
    if mode == 2:
        expect(f"{name}: ZIP64 end records present", zip64, len(entries) > 0xFFFF)
    at = cd_offset
    for entry_name, content in entries:
        fields = struct.unpack_from("<IHHHHHHIIIHHHHHII", data, at)
        (sig, made_by, needed, flags, method, mtime, mdate, crc, csize, usize, nlen, xlen, clen, disk, iattr,
         eattr, local) = fields
        raw_name = data[at + 46:at + 46 + nlen]
        extra = data[at + 46 + nlen:at + 46 + nlen + xlen]
        utf8 = any(b >= 0x80 for b in raw_name)
        want_flags = 0x0808 if utf8 else 0x0008
        what = f"{name}: central {entry_name}"
        expect(what, (sig, made_by, needed, flags, method, eattr), (0x02014B50, 0x003D, 45, want_flags, 8, 0x80))
        expect(what + " name", raw_name.decode("utf-8"), entry_name)
        expect(what + " ZIP64 field", extra[:4], struct.pack("<HH", 1, 0))
        lsig, lneeded, lflags, lmethod, ltime, ldate, lcrc, lcsize, lusize, lnlen, lxlen = struct.unpack_from(
            "<IHHHHHIIIHH", data, local)
        expect(what + " local header", (lsig, lneeded, lflags, lmethod, lcrc, lcsize, lusize, lnlen, lxlen),
               (0x04034B50, 45, want_flags, 8, 0, 0, 0, nlen, 20))
        expect(what + " local time", (ltime, ldate), (mtime, mdate))
        expect(what + " local ZIP64 field", data[local + 30 + nlen:local + 50 + nlen], struct.pack("<HHQQ", 1, 16, 0, 0))
        descriptor = local + 50 + nlen + csize
        dcrc, dcsize, dusize = struct.unpack_from("<IQQ", data, descriptor)
        expect(what + " descriptor", (dcrc, dcsize, dusize), (crc, csize, usize))
        if content is not None:
            expect(what + " size", usize, len(content))
        at += 46 + nlen + xlen


def check_zip():
    text = "".join(f"line {i}: the quick brown fox jumps over the lazy dog\n" for i in range(3300)).encode()[:180000]
    entries = [
        ("empty", b""),
        ("released", b"\x5a"),
        ("text.txt", text),
        ("random.bin", bytes(rng.getrandbits(8) for _ in range(1 << 20))),
        ("sub/dir/n\u00fc.txt", "gr\u00fc\u00dfe\n".encode()),
    ]
    args = ["zip-write", path("five.zip"), "--mode", "2"]
    for i, (name, content) in enumerate(entries):
        source = write(f"entry{i}", content)
        args.append(f"{name}={source}" + (":release" if name == "released" else ""))
    before = time.gmtime(time.time() - 2)
    expect("zip-write five", run(args), ["result 0x00000000"])
    after = time.gmtime(time.time() + 2)
    with zipfile.ZipFile(path("five.zip")) as z:
        expect("zipfile names", z.namelist(), [n for n, _ in entries])
        expect("zipfile CRCs", z.testzip(), None)
        for (name, content), info in zip(entries, z.infolist()):
            expect(f"zipfile content {name}", z.read(name) == content, True)
            expect(f"zipfile method {name}", info.compress_type, zipfile.ZIP_DEFLATED)
            lo, hi = before[:6], after[:6]
            stamp = tuple(info.date_time)
            lo = lo[:5] + (lo[5] // 2 * 2,)
            if not (lo <= stamp <= hi):
                failures.append(f"zip time of {name}: {stamp} not within {lo}..{hi}")
    with open(path("five.zip"), "rb") as f:
        check_records("five", f.read(), entries, 2)

    for mode, size in ((0, 98), (1, 22), (2, 22)):
        expect(f"empty mode {mode}", run(["zip-write", path(f"empty{mode}.zip"), "--mode", str(mode)]),
               ["result 0x00000000"])
        expect(f"empty mode {mode} size", os.path.getsize(path(f"empty{mode}.zip")), size)
        with zipfile.ZipFile(path(f"empty{mode}.zip")) as z:
            expect(f"empty mode {mode} names", z.namelist(), [])

    for count in (65535, 65536):
        name = f"many{count}.zip"
        expect(f"zip {count}", run(["zip-write", path(name), "--mode", "2", "--many", str(count)]),
               ["result 0x00000000"])
        with open(path(name), "rb") as f:
            data = f.read()
        names = [f"e{k:06d}" for k in range(count)]
        check_records(name, data, [(n, b"") for n in names], 2)
        with zipfile.ZipFile(path(name)) as z:
            expect(f"zip {count} listed whole", z.namelist() == names, True)
        os.remove(path(name))

    run(["zip-write", path("bad.zip"), "--mode", "3"], expect_exit=2)
    run(["zip-write", path("bad.zip")], expect_exit=2)


# ---------------------------------------------------------------------------
# JSON

SAFE = "".join(chr(c) for c in range(0x20, 0x7F) if chr(c) not in '"\\')


def random_text():
    first = rng.choice([c for c in SAFE if c not in " ,:"])
    return first + "".join(rng.choice(SAFE) for _ in range(rng.randrange(0, 12)))


def random_value(depth):
    kind = rng.randrange(8 if depth < 5 else 5)
    if kind == 0:
        return None
    if kind == 1:
        return rng.random() < 0.5
    if kind == 2:
        return rng.choice([rng.randrange(-10**6, 10**6), rng.uniform(-1e6, 1e6), rng.uniform(-1, 1) * 10.0 ** rng.randrange(-30, 30)])
    if kind in (3, 4):
        return random_text()
    if kind in (5, 6):
        return {"".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(rng.randrange(1, 6))):
                random_value(depth + 1) for _ in range(rng.randrange(0, 5))}
    return [random_value(depth + 1) for _ in range(rng.randrange(0, 5))]


def lenient(value):
    """The document with spaces for every comma and colon."""
    if isinstance(value, dict):
        return "{" + " ".join(json.dumps(k) + " " + lenient(v) for k, v in value.items()) + "}"
    if isinstance(value, list):
        return "[" + " ".join(lenient(v) for v in value) + "]"
    return json.dumps(value)


def describe(value):
    if isinstance(value, dict):
        return f"object {len(value)}"
    if isinstance(value, list):
        return f"array {len(value)}"
    if value is None:
        return "null"
    if isinstance(value, bool):
        return f"bool {int(value)}"
    if isinstance(value, (int, float)):
        return "number %.17g" % float(value)
    return "text " + json.dumps(value)


def paths(value, prefix=""):
    yield prefix or "/", value
    if isinstance(value, dict):
        for k, v in value.items():
            yield from paths(v, f"{prefix}/{k}" if prefix else k)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from paths(v, f"{prefix}/{i}" if prefix else str(i))


def json_read(name, text, queries, memory):
    source = write(name, text.encode("latin-1") if isinstance(text, str) else text)
    return run(["json-read"] + (["--memory"] if memory else []) + [source] + queries)


def check_json():
    for n in range(60):
        doc = random_value(0)
        if n % 3 == 0:
            doc = {"root": doc, "list": [doc, 1, "x"]}
        listed = list(paths(doc))
        queries = [p for p, _ in listed]
        wanted = ["read 0x00000000"] + [f"{p} = {describe(v)}" for p, v in listed]
        for form, text in (("strict", json.dumps(doc)), ("lenient", lenient(doc))):
            for memory in (False, True):
                got = json_read(f"doc{n}.json", text, queries, memory)
                expect(f"json {form} {'memory' if memory else 'stream'} #{n}", got, wanted)
        # Cut short and damaged copies: only the result code matters.
        data = json.dumps(doc).encode()
        for cut in (data[:len(data) // 2], bytes(b ^ rng.getrandbits(1) << rng.randrange(8) for b in data)):
            for memory in (False, True):
                out = json_read(f"cut{n}.json", cut, ["/", "a/0"], memory)
                if not out or not out[0].startswith("read 0x"):
                    failures.append(f"json damaged #{n}: {out[:2]}")

    edge = [
        ("[1 2 3]", ["/", "2"], ["/ = array 3", "2 = number 3"]),
        ('{"a" 1 "b" [true]}', ["a", "b/0"], ["a = number 1", "b/0 = bool 1"]),
        ('{"a":}', ["a"], ["a = number 0"]),
        ('{"a": [5]}', ["a/1", "a/0", "/", "a/0/x"],
         [f"a/1 = fail 0x{E_FAIL:08X}", "a/0 = number 5", "/ = object 1", f"a/0/x = fail 0x{E_FAIL:08X}"]),
        ('["a\\"b"]', ["0"], ['0 = text "a\\\\"']),
    ]
    for i, (text, queries, lines) in enumerate(edge):
        for memory in (False, True):
            expect(f"json edge {text}", json_read(f"edge{i}.json", text, queries, memory), ["read 0x00000000"] + lines)
    for memory in (False, True):
        expect("json deep", json_read("deep.json", "[" * 200000, ["/"], memory), [f"read 0x{E_INVALIDARG:08X}"])
        expect("json end inside", json_read("end.json", '{"a": 1', ["/"], memory),
               [f"read 0x{(E_INVALIDARG if memory else 0x8007044C):08X}"])
    for n in range(30):
        data = bytes(rng.choice(b'{}[]":, \n\t0123456789.eE-+truefalsn\\ax\x00\xff') for _ in range(rng.randrange(1, 400)))
        for memory in (False, True):
            out = json_read("random.json", data, ["/", "0", "a/1"], memory)
            if not out or not out[0].startswith("read 0x"):
                failures.append(f"json random #{n}: {out[:2]}")


# ---------------------------------------------------------------------------
# Degree texts

def parse_dms(text):
    """This script's reading of the grammar: degrees, or None when refused."""
    i, sign = 0, 0
    if text[:1] in ("+", "E", "N"):
        sign, i = 1, 1
    elif text[:1] in ("-", "S", "W"):
        sign, i = 2, 1
    total = 0.0
    for unit in (3600.0, 60.0, 1.0):
        j = i
        while j < len(text) and text[j].isdigit():
            j += 1
        whole = int(text[i:j] or "0")
        if whole > 0xFFFFFFFF:
            return None
        total += float(whole) * unit
        i = j
        if i < len(text) and text[i] == ".":
            j = i + 1
            while j < len(text) and text[j].isdigit():
                j += 1
            digits = text[i + 1:j]
            total += (int(digits) / 10 ** len(digits) if digits else 0.0) * unit
            i = j
            break
        if i == len(text) or unit == 1.0:
            break
        if text[i] not in " ,":
            return None
        i += 1
    trailing = text[i:i + 1]
    if trailing in ("N", "E", "S", "W"):
        if sign:
            return None
        sign = 1 if trailing in "NE" else 2
    value = total / 3600.0
    return -value if sign == 2 else value


def random_dms():
    lead = rng.choice(["", "", "+", "-", "N", "S", "E", "W"])
    parts = [str(rng.randrange(0, 180))]
    shape = rng.randrange(4)
    sep = lambda: rng.choice([" ", ","])
    frac = lambda: "." + "".join(rng.choice("0123456789") for _ in range(rng.randrange(0, 7)))
    text = lead + parts[0]
    if shape == 1:
        text += frac()
    elif shape >= 2:
        text += sep() + str(rng.randrange(0, 60))
        if shape == 2:
            text += frac()
        else:
            text += sep() + str(rng.randrange(0, 60)) + (frac() if rng.random() < 0.5 else "")
    if rng.random() < 0.5:
        text += rng.choice("NSEW")
    return text


def fmt(v):
    return "%.17g" % v


def check_degrees():
    worked = {"48.5": 48.5, "48 30": 48.5, "48,30,36": 48.51, "-12.25": -12.25, "S12.25": -12.25,
              "12.25S": -12.25, "12.5x": 12.5, "48 30 0N": 48.5}
    texts = list(worked) + ["48 30.5", "12N", "48 30N", "12;30", "-12.25S", "12x"] + [random_dms() for _ in range(300)]
    got = run(["degree", "parse"] + texts)
    wanted = []
    for t in texts:
        v = parse_dms(t)
        wanted.append(f"parse {t} = " + (f"fail 0x{E_INVALIDARG:08X}" if v is None else fmt(v)))
    expect("degree parse", got, wanted)
    for t, v in worked.items():
        if abs(parse_dms(t) - v) > 1e-12:
            failures.append(f"worked text {t}: this script reads {parse_dms(t)}")
    for t in ("12N", "48 30N", "12;30", "-12.25S"):
        if parse_dms(t) is not None:
            failures.append(f"this script accepts {t}")

    angles = [-0.5, 0.0, math.pi / 4, 0.1] + [rng.uniform(-math.pi, math.pi) for _ in range(200)]
    for verb, letters in (("lat", "NS"), ("lon", "EW")):
        got = run(["degree", verb] + [repr(a) for a in angles])
        wanted = []
        for x in angles:
            a = abs(x) * 57.29577951308232
            d = math.floor(a)
            t = (a - d) * 60
            m = math.floor(t)
            s = (t - m) * 60
            wanted.append(f"{verb} {x!r} = {letters[0] if x >= 0 else letters[1]}%.0f,%.0f,%.6f" % (d, m, s))
        expect(f"degree {verb}", got, wanted)
    expect("worked latitude", run(["degree", "lat", "-0.5"]), ["lat -0.5 = S28,38,52.403124"])
    run(["degree", "north", "1"], expect_exit=2)


# ---------------------------------------------------------------------------
# Delimited records

def decimal_value(text):
    """readDecimalNumber's arithmetic over a plain decimal text."""
    text = text.strip()
    negative = text.startswith("-")
    text = text.lstrip("+-")
    whole, _, frac = text.partition(".")
    v = 0.0
    for c in whole:
        v = v * 10.0 + float(ord(c) - 48)
    if frac:
        f, d = 0.0, 1.0
        for c in frac:
            f = f * 10.0 + float(ord(c) - 48)
            d *= 10.0
        v += f / d
    return -v if negative else v


def check_delimited():
    rows, wanted = ["# ground control points: id, name, latitude, longitude, height"], []
    for k in range(40):
        lat = f"{rng.randrange(0, 90)} {rng.randrange(0, 60)} {rng.randrange(0, 60)}.{rng.randrange(0, 1000):03d}{rng.choice('NS')}"
        lon = f"{rng.choice(['', '-', '+'])}{rng.randrange(0, 180)}.{rng.randrange(0, 10**6):06d}"
        height = f"{rng.choice(['', '-'])}{rng.randrange(0, 5000)}.{rng.randrange(0, 100):02d}"
        name = f"GCP{k:02d}"
        rows.append(f"{k + 1},{name}, {lat},  {lon}  ,{height}")
        if k % 7 == 3:
            rows.append("  # a comment line between the rows")
        lat_r = parse_dms(lat) * 0.017453292519943295
        lon_r = parse_dms(lon) * 0.017453292519943295
        wanted.append((k + 1, name, lat_r, lon_r, decimal_value(height)))
    source = write("gcp.txt", ("\n".join(rows) + "\n").encode())
    fields = ["--field", "2:0", "--field", "8:1", "--field", "5:2", "--field", "5:3", "--field", "4:4"]
    got = run(["delimited", source, "--delimiters", ",", "--skip", "#"] + fields)
    lines = []
    for i, (ident, name, lat_r, lon_r, h) in enumerate(wanted):
        code = 1 if i == len(wanted) - 1 else 0
        lines.append(f"record 0x{code:08X} {ident} | {name} | {fmt(lat_r)} | {fmt(lon_r)} | {fmt(h)}")
    lines.append("end 0x80070026")
    expect("ground control file", got, lines)

    long_token = write("long.txt", b"1," + b"a" * 5000 + b",2\n")
    expect("long token", run(["delimited", long_token, "--delimiters", ",", "--skip", "#", "--field", "2:0",
                              "--field", "8:1", "--field", "2:2"]), [f"end 0x{E_INVALIDARG:08X}"])
    for n in range(40):
        data = bytes(rng.choice(b"0123456789.,;# \t\n-+eENSWx\xff") for _ in range(rng.randrange(0, 600)))
        source = write("random.txt", data)
        out = run(["delimited", source, "--delimiters", ",;\\n", "--skip", "#", "--field", f"{rng.randrange(9)}:0",
                   "--field", f"{rng.randrange(9)}:1", "--field", f"{rng.randrange(9)}:3"])
        if not out or not out[-1].startswith("end 0x"):
            failures.append(f"delimited random #{n}: {out[-2:]}")
    run(["delimited", source, "--field", "9:0"], expect_exit=2)


# ---------------------------------------------------------------------------
# Folder search

def check_folder_search():
    root = path("tree")
    for rel in ("a.txt", "sub/b.txt", "sub/deeper/c.htm", ".hidden/x.txt", ".git/config"):
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        write(os.path.join("tree", rel), b"x")
    names = run(["folder-search", root, "*", "--recursive"])
    for n in ("\\a.txt", "\\sub\\b.txt", "\\sub\\deeper\\c.htm"):
        if n not in names:
            failures.append(f"recursive search lacks {n}: {names}")
    for n in names:
        if "\\.hidden\\" in n or "\\.git\\" in n or n in ("x.txt", "config"):
            failures.append(f"a dot folder was entered: {n}")
    expect("flat search", run(["folder-search", root, "*.TXT"]), ["a.txt"])


check_zip()
check_json()
check_degrees()
check_delimited()
check_folder_search()

if failures:
    print("\n".join(failures[:40]))
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("core formats: all checks passed")
