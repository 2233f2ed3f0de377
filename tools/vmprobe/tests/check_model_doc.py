#!/usr/bin/env python3
"""Outside check of `vmprobe model-doc`.

The "model" element is formatted here again from the values the probe sets,
with Python's own printf rules and XML escaping, and compared byte for byte;
the data files are read independently as the container's blocks (the main
file a 'DHM\0' block of version 14 with its id and two parts, each part's
mesh, colours and texture map blocks in their newest versions, every page a
PNG holding the probe's pattern), the document passes xmllint, a reopen gives the same values and map ids, a
resave moves no item file, a deleted render sample comes back, a model file
outside the data folder is left alone, and damaged files never crash or hang
the probe. The projects are real project files made first with
`project-file create` (one synthetic component) and saved again with
`project-file resave`.
Usage: check_model_doc.py VMPROBE WORK_DIR
"""
import io
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import uuid

import numpy as np
from PIL import Image

from document_check_support import DocumentChecks, digits, escape

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
checks = DocumentChecks(probe, timeout=300)
failures = checks.failures
expect = checks.expect


def run(args, must_pass=True):
    return checks.run(args, must_pass=must_pass, hung_output=None)


NAME = 'R&D <m> "x" \u00e9'
values = dict(unwrappedArea=12.75, thr=0.25, minimalTexelSize=0.001, texturesUtilization=0.8125,
              texelSize=0.002, gutter=3, edge=2.220446049250313e-16, texturing=2147483647,
              minimalAdaptive=0.0015, maximalAdaptive=0.004, unwrapping=2, clean=1)
expected_line = (
    '<model name="%s" fileName="%s" unwrappedArea="%.16e" unwrappLargeTriRemThr="%f" minimalTexelSize="%.16e" '
    'texturesUtilization="%.16e" texelSize="%.16e" chartsGutterSize="%i" averageEdgeLength="%.16e" '
    'texturingStyle="%i" minimalAdaptiveTexelSize="%.16e" maximalAdaptiveTexelSize="%.16e" unwrappingStyle="%i" '
    'cleanMark="%i"  />\r\n' % (
        escape(NAME), "proj\\model0.dat", values["unwrappedArea"], values["thr"], values["minimalTexelSize"],
        values["texturesUtilization"], values["texelSize"], values["gutter"], values["edge"], values["texturing"],
        values["minimalAdaptive"], values["maximalAdaptive"], values["unwrapping"], values["clean"]))

# --- Add, then look at the element and the files. ---
folder = os.path.join(work, "a")
os.makedirs(folder)
project = os.path.join(folder, "proj.vmproj")
data = os.path.join(folder, "proj")


def create(path):
    run(["project-file", "create", path, "--component", "3:20:1"])


create(project)
_, out = run(["model-doc", "add", project, "--name", NAME, "--pages", "2", "--images", "3", "--complete",
              "--without-item", "12293", "--map-ids", "4"])
lines = out.split("\n")[:-1] if out else [""]
head = lines[0].split()
expect("added line", head[:3] + head[4:5], ["model-doc", "added", "id", "models"])
recon, models, map_ids = head[3], head[5:7], lines[1:]
expect("map ids", len(map_ids), 4)

with open(project, "rb") as f:
    text = f.read().decode("utf-8")
found = re.findall(r"<model [^\n]*\n", text)
expect("model lines", len(found), 1)
if found:
    expect("model line", found[0].lstrip(" "), expected_line)
if 'averageEdgeLength="2.2204460492503131e-16"' not in text:
    failures.append("averageEdgeLength not 2.2204460492503131e-16")
lint = subprocess.run(["xmllint", "--noout", project], capture_output=True)
expect("xmllint", lint.returncode, 0)

def guid_bytes(text):
    """The 16 stored bytes of a braced GUID (Data1-3 little-endian)."""
    return uuid.UUID(text.strip("{}")).bytes_le


def block_head(blob):
    return blob[:4], struct.unpack_from("<I", blob, 4)[0] if len(blob) >= 8 else None


# The main file: 'DHM\0' version 14, reserved byte 0, then the 264-byte
# header (id at 28, part count at 44).
with open(os.path.join(data, "model0.dat"), "rb") as f:
    main = f.read()
expect("main block", block_head(main), (b"DHM\0", 14))
expect("reserved byte", main[8:9], b"\0")
expect("container id", main[9 + 28:9 + 44], guid_bytes(recon))
expect("part count", struct.unpack_from("<I", main, 9 + 44)[0], 2)
for g in models:
    if bytes.fromhex(g[:8])[::-1] not in main:
        failures.append("part %s not in the main file" % g)

item_files = []
for index, g in enumerate(models):
    for code, tag, version in ((12291, b"TGS\0", 3), (12294, b"HTT\0", 7)):
        path = os.path.join(data, "model%s%d.dat" % (g, code))
        item_files.append(path)
        with open(path, "rb") as f:
            blob = f.read()
        expect(os.path.basename(path), block_head(blob), (tag, version))
        if code == 12294 and len(blob) >= 24:
            # uv count, page size, page count, first page
            expect("texture map layout", struct.unpack_from("<4I", blob, 8), (3, 8, 2, 0))
    if os.path.exists(os.path.join(data, "model%s12293.dat" % g)):
        failures.append("a 12293 file without the item")
for p in range(2):
    for q in range(3):
        path = os.path.join(data, "model%s_tex%d_%d.dat" % (digits(recon), p, q))
        item_files.append(path)
        seed = p * 16 + q
        i = np.arange(64)
        want = np.stack([(np.full(64, seed)), (i * 3) % 256, (i + seed) % 256, np.full(64, 255)], axis=1)
        try:
            with open(path, "rb") as f:
                got = np.asarray(Image.open(io.BytesIO(f.read())).convert("RGBA")).reshape(-1, 4)
            expect(os.path.basename(path), got.astype(int).tolist(), want.astype(int).tolist())
        except (OSError, ValueError) as error:
            failures.append("%s: %s" % (os.path.basename(path), error))
sample = os.path.join(data, "model0.dat_rnd.dat")
expect("sample file", os.path.exists(sample), True)

# With the item a 12293 file exists.
other = os.path.join(work, "b")
os.makedirs(other)
create(os.path.join(other, "p.vmproj"))
_, out_b = run(["model-doc", "add", os.path.join(other, "p.vmproj"), "--name", "b", "--complete"])
if out_b:
    for g in out_b.split()[5:7]:
        path = os.path.join(other, "p", "model%s12293.dat" % g)
        expect("12293 file", os.path.exists(path), True)
        if os.path.exists(path):
            with open(path, "rb") as f:
                expect("colours block", block_head(f.read()), (b"HCT\0", 4))

# Without --complete only the first part has colours and a texture map.
partial = os.path.join(work, "partial")
os.makedirs(partial)
create(os.path.join(partial, "p.vmproj"))
_, out_c = run(["model-doc", "add", os.path.join(partial, "p.vmproj"), "--name", "c"])
if out_c:
    for index, g in enumerate(out_c.split()[5:7]):
        for code in (12291, 12293, 12294):
            expect("partial %d %d" % (index, code),
                   os.path.exists(os.path.join(partial, "p", "model%s%d.dat" % (g, code))), code == 12291 or index == 0)

# --- Reopen. ---
def dump(path, must_pass=True):
    code, out = run(["model-doc", "dump", path], must_pass=must_pass)
    if code != 0 or not out:
        return [], {}
    rows = [json.loads(line) for line in out.split("\n")[:-1]]
    return rows[:-1], rows[-1]["maps"]


docs, maps = dump(project)
expect("documents", len(docs), 1)
if docs:
    d = docs[0]
    expect("name", d["name"], NAME)
    expect("id", d["id"], recon)
    props = d["properties"]
    expect("sm_name", props["sm_name"], NAME)
    expect("area", props["sm_unwrappedArea"], 12.75)
    expect("thr", props["sm_unwrapLargeTriangleRemovalThr"], 0.25)
    expect("texel", props["sm_texelSize"], 0.002)
    expect("max adaptive", props["sm_maximalAdaptiveTexelSize"], 0.004)
    expect("edge", props["sm_averageEdgeLength"], 2.220446049250313e-16)
    expect("texturing", props["sm_texturingStyle"], 2147483647)
    expect("unwrapping", props["sm_unwrappingStyle"], 2)
    expect("clean", props["sm_cleanMark"], 1)
    expect("gutter", props["sm_chartsGutterSize"], 3)
    expect("sample", d["renderSample"], True)
expect("maps", maps, {recon: map_ids})

# --- A resave moves nothing. ---
before = {p: (os.stat(p).st_ino, os.stat(p).st_mtime_ns) for p in item_files}
run(["project-file", "resave", project])
after = {p: (os.stat(p).st_ino, os.stat(p).st_mtime_ns) for p in item_files if os.path.exists(p)}
expect("items after resave", after, before)
docs, maps = dump(project)
expect("maps after resave", maps, {recon: map_ids})

# --- The render sample is derived data. ---
os.remove(sample)
docs, _ = dump(project)
expect("sample after delete", [d["renderSample"] for d in docs], [False])
run(["project-file", "resave", project])
expect("sample rebuilt", os.path.exists(sample), True)

# --- A model file outside the data folder stays where it is. ---
copy_root = os.path.join(work, "copy")
shutil.copytree(folder, os.path.join(copy_root, "c"))
outside = os.path.join(copy_root, "outside")
os.makedirs(outside)
shutil.copy2(os.path.join(data, "model0.dat"), os.path.join(outside, "model0.dat"))
outside_state = os.stat(os.path.join(outside, "model0.dat"))
copy_project = os.path.join(copy_root, "c", "proj.vmproj")
with open(copy_project, "rb") as f:
    text = f.read()
with open(copy_project, "wb") as f:
    f.write(text.replace(b'fileName="proj\\model0.dat"', b'fileName="..\\outside\\model0.dat"'))
run(["project-file", "resave", copy_project])
state = os.stat(os.path.join(outside, "model0.dat"))
expect("outside file", (state.st_ino, state.st_mtime_ns, state.st_size),
       (outside_state.st_ino, outside_state.st_mtime_ns, outside_state.st_size))
docs, _ = dump(copy_project)
data_copy = os.path.join(copy_root, "c", "proj")
for d in docs:
    inside = d["dataFile"].replace("\\", "/")
    if not inside.startswith(data_copy + "/") or not os.path.exists(inside):
        failures.append(f"model file not inside the data folder: {d['dataFile']}")

# --- Damaged files never crash or hang the probe. ---
rng = random.Random(41)
for name in ("model0.dat_rnd.dat", "model0.dat", "entities0.dat"):
    path = os.path.join(data, name)
    with open(path, "rb") as f:
        good = f.read()
    for trial in range(12):
        bad = bytearray(good)
        if trial % 2 == 0:
            bad = bad[:rng.randrange(len(good) + 1)]
        else:
            for _ in range(rng.randrange(1, 4)):
                if bad:
                    i = rng.randrange(len(bad))
                    bad[i] ^= 1 << rng.randrange(8)
        with open(path, "wb") as f:
            f.write(bytes(bad))
        dump(project, must_pass=False)
    with open(path, "wb") as f:
        f.write(good)

if failures:
    for failure in failures:
        print("FAIL", failure)
    sys.exit(1)
print("model-doc outside check: ok")
