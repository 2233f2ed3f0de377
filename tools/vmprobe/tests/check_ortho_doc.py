#!/usr/bin/env python3
"""Outside check of `vmprobe ortho-doc`.

The "orthoprojection" element is formatted here again with Python's own
printf rules and XML escaping and compared byte for byte; the data files and
the layer files are the imported fixture's entries byte for byte and read
back through the project as the fixture reads, the settings file holds the parameters block
before the region block, the list passes xmllint, a reopen gives the name,
volumes and extents, a re-save leaves the settings file untouched, an edit
of name and orientation comes back, and stored ids bare or damaged are
read as the element rules say; `ortho-read --document` reads the named
one of two documents (their colour bytes against the raster pattern) and
refuses an unknown name. The projects are real project files made first
with `project-file create` (one synthetic component).
Usage: check_ortho_doc.py VMPROBE WORK_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys

from document_check_support import DocumentChecks, digits, escape

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
checks = DocumentChecks(probe, timeout=300)
failures = checks.failures
expect = checks.expect


def run(args, must_pass=True):
    return checks.run(args, must_pass=must_pass, hung_output="")


def element(name, file_name, braced, volumes):
    return ('<orthoprojection name="%s" fileName="%s" id="%s" cutVolume="%.16e" fillVolume="%.16e" '
            'area2d="%.16e" area3d="%.16e" />\r\n') % ((escape(name), escape(file_name), braced) + tuple(volumes))


def dump(path, must_pass=True):
    code, out = run(["ortho-doc", "dump", path], must_pass=must_pass)
    return code, [json.loads(line) for line in out.splitlines() if line.startswith("{")]


project = os.path.join(work, "p.vmproj")
data = os.path.join(work, "p")
run(["project-file", "create", project, "--component", "3:20:1"])
fixture = os.path.join(work, "fixture")
_, out = run(["ortho-fixture", fixture, "--size", "40", "30", "--tile", "16", "16", "--block", "8", "8",
              "--pattern", "noise"])
entries = dict(re.findall(r"^entry (0x[0-9A-F]{4}) (.+)$", out, re.M))
expect("fixture entries", sorted(entries), ["0x3010", "0x3011"])
name = 'R&D <"ortho"> é'
volumes = [12.5, -3.25, 100.0, 130.75]
_, out = run(["ortho-doc", "add", project, "--name", name, "--projection", fixture, "--volumes",
              "12.5,-3.25,100,130.75"])
m = re.match(r"ortho-doc added id (\{[0-9A-F-]{36}\})$", out.strip())
if not m:
    failures.append(f"add output {out!r}")
    first = "{00000000-0000-0000-0000-000000000000}"
else:
    first = m.group(1)
_, out = run(["ortho-doc", "add", project, "--name", "second", "--unprocessed"])
m = re.match(r"ortho-doc added id (\{[0-9A-F-]{36}\})$", out.strip())
second = m.group(1) if m else "{00000000-0000-0000-0000-000000000000}"

text = open(project, "rb").read().decode("utf-8")
lines = [line.lstrip(" ") + "\n" for line in text.split("\n") if "<orthoprojection" in line]
expect("first element", lines[0] if lines else None, element(name, "p\\orthoprojection0.dat", first, volumes))
expect("second element", lines[1] if len(lines) > 1 else None,
       element("second", "p\\orthoprojection1.dat", second, [-1, -1, -1, -1]))
expect("unset volume text", "-1.0000000000000000e+00" in (lines[1] if len(lines) > 1 else ""), True)

for file_name in ["orthoprojection0.dat", "orthoprojection1.dat", "ortho%s12307.dat" % digits(first),
                  "ortho%s12304.dat" % digits(first), "ortho%s12305.dat" % digits(first),
                  "ortho%s12307.dat" % digits(second)]:
    expect("exists " + file_name, os.path.isfile(os.path.join(data, file_name)), True)
for code in (12304, 12305):
    path = os.path.join(data, "ortho%s%d.dat" % (digits(first), code))
    source = entries.get("0x%04X" % code)
    if os.path.isfile(path) and source and os.path.isfile(source):
        layer = open(path, "rb").read()
        expect("layer bytes %d" % code, layer == open(source, "rb").read() and len(layer) > 0, True)
    expect("no layer %d for the second" % code,
           os.path.exists(os.path.join(data, "ortho%s%d.dat" % (digits(second), code))), False)
settings_path = os.path.join(data, "ortho%s12307.dat" % digits(first))
settings = open(settings_path, "rb").read().decode("utf-8") if os.path.isfile(settings_path) else ""
a, b = settings.find("<OrthoProjection"), settings.find("<ReconstructionRegion")
expect("settings blocks in order", 0 <= a < b, True)
lint = subprocess.run(["xmllint", "--noout", project], capture_output=True)
expect("xmllint", lint.returncode, 0)

# --- The project's first ortho document reads as the fixture does. ---
for layer in ("colour", "depth"):
    raws = []
    for label, source in (("fixture", fixture), ("project", project)):
        raw = os.path.join(work, "%s-%s.raw" % (label, layer))
        _, out = run(["ortho-read", source, layer, "--raw", raw])
        expect("%s %s size line" % (label, layer), out.split()[:3], ["size", "40", "30"])
        raws.append(open(raw, "rb").read() if os.path.isfile(raw) else b"")
    expect("%s read through the project" % layer, raws[0] == raws[1] and len(raws[0]) == 40 * 30 * 4, True)

# --- Reopen, re-save, edit. ---
_, docs = dump(project)
expect("dump count", len(docs), 2)
if docs:
    expect("name", docs[0]["name"], name)
    expect("id", docs[0]["id"], first)
    expect("volumes", docs[0]["volumes"], volumes)
    expect("extents", docs[0]["regionExtents"], [2, 3, 5])
    expect("rendered", docs[0].get("unprocessed"), False)
if len(docs) > 1:
    expect("unset volumes", docs[1]["volumes"], [-1, -1, -1, -1])
    expect("recorded unprocessed", docs[1].get("unprocessed"), True)

before = os.stat(settings_path)
run(["ortho-doc", "edit", project])
after = os.stat(settings_path)
expect("settings untouched (inode)", after.st_ino, before.st_ino)
expect("settings untouched (mtime)", after.st_mtime_ns, before.st_mtime_ns)

run(["ortho-doc", "edit", project, "--orientation", "1", "--name", "B"])
_, docs = dump(project)
if docs:
    expect("edited name", docs[0]["name"], "B")
    expect("edited extents", docs[0]["regionExtents"], [5, 2, 3])
    expect("edited volumes kept", docs[0]["volumes"], volumes)
if len(docs) > 1:
    expect("other document unchanged", docs[1]["regionExtents"], [2, 3, 5])
    expect("the flag survives a save", docs[1].get("unprocessed"), True)

# --- Stored ids: bare opens, 37 characters in braces fails cleanly. ---
text = open(project, "rb").read()
for label, replacement, passes in [("bare", first[1:37], True), ("37 braced", first[:37], False)]:
    copy_dir = os.path.join(work, label.replace(" ", "_"))
    shutil.copytree(work, copy_dir, ignore=shutil.ignore_patterns("bare", "37_braced"))
    copy = os.path.join(copy_dir, "p.vmproj")
    open(copy, "wb").write(text.replace(('id="%s"' % first).encode(), ('id="%s"' % replacement).encode()))
    code, docs = dump(copy, must_pass=False)
    expect(label + " opens", code == 0, passes)
    if passes and docs:
        expect(label + " id", docs[0]["id"], first)

# --- `ortho-read --document NAME`: the named document's layer, not the
# first one's; an unknown name fails with a message that names it. ---
named = os.path.join(work, "named.vmproj")
run(["project-file", "create", named, "--component", "3:20:1"])
utm = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"
sizes = {"West face": (40, 30), "Ridge & roof": (24, 56)}
for doc_name, (w, h) in sizes.items():
    run(["ortho-doc", "add-raster", named, "--name", doc_name, "--size", str(w), str(h), "--origin", "1000",
         "2000", "--pixel", "0.5", "--cs", utm])


def raster_bgra(w, h):
    # The add-raster pattern (R, G, B, A) = (x, y, x + y, 255) mod 256, stored B, G, R, A.
    out = bytearray()
    for y in range(h):
        for x in range(w):
            out += bytes(((x + y) % 256, y % 256, x % 256, 255))
    return bytes(out)


reads = [("first", [], sizes["West face"]), ("West face", ["--document", "West face"], sizes["West face"]),
         ("Ridge & roof", ["--document", "Ridge & roof"], sizes["Ridge & roof"])]
for index, (label, extra, (w, h)) in enumerate(reads):
    raw = os.path.join(work, "named-%d.raw" % index)
    _, out = run(["ortho-read", named, "colour", "--raw", raw] + extra)
    expect(label + " size line", out.split()[:3], ["size", str(w), str(h)])
    got = open(raw, "rb").read() if os.path.isfile(raw) else b""
    expect(label + " colour bytes", got == raster_bgra(w, h), True)
for extra in (["--document", "ridge & roof"], ["--document", ""]):
    done = subprocess.run([probe, "ortho-read", named, "colour", "--raw", os.path.join(work, "none.raw")] + extra,
                          capture_output=True, text=True, timeout=300)
    expect("unknown document %r exit" % extra[1], done.returncode, 1)
    expect("unknown document %r message" % extra[1],
           'has no ortho document named "%s"' % extra[1] in done.stderr, True)
    expect("unknown document %r writes nothing" % extra[1], os.path.exists(os.path.join(work, "none.raw")), False)
code, _ = run(["ortho-read", fixture, "colour", "--document", "West face", "--raw", os.path.join(work, "f.raw")],
              must_pass=False)
expect("--document on a fixture folder", code, 1)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ortho-doc outside check passed")
