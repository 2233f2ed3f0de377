#!/usr/bin/env python3
"""Outside check of `vmprobe component-metadata`.

Makes a project of two components with `vmprobe project-file create`, then
writes component 0 a metadata file of its own (the object graph form: a
container of named transforms, one entry of another kind) and turns off
component 1's tie points, and reads them back through the probe: every
transform row by row in %.9g, keys in code-unit order, the other kind left
out. A damaged metadata file fails the open without a crash. Usage:
check_component_metadata.py VMPROBE WORKDIR DATADIR. Skips (exit 77) when
the fountain-P11 photographs are absent.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import uuid

PROBE, WORK, DATA = sys.argv[1:4]
IMAGES = os.path.join(DATA, "fountain-P11", "images")
CONTAINER = uuid.UUID("D7C6AA92-2E89-40B6-817A-26AE82D17288")
TRANSFORM = uuid.UUID("41535911-1627-4801-9956-597AFF190C0E")
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def probe(*args):
    env = dict(os.environ)
    env["HOME"] = os.path.join(WORK, "home")
    os.makedirs(env["HOME"], exist_ok=True)
    run = subprocess.run([PROBE, *args], capture_output=True, timeout=300, env=env)
    if run.returncode < 0:
        fail("%s crashed with signal %d" % (args[0], -run.returncode))
    return run.returncode, run.stdout.decode("utf-8", "replace")


def name(text):
    units = text.encode("utf-16-le")
    return struct.pack("<I", len(units) // 2) + units


def transform(values):
    return b"\x02" + TRANSFORM.bytes_le + struct.pack("<16f", *values)


def container(entries):
    body = struct.pack("<I", len(entries))
    for key, obj in entries:
        body += name(key) + obj
    return b"\x02" + CONTAINER.bytes_le + body


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def line(k, key, values):
    return "component %d metadata %s %s" % (k, key, " ".join("%.9g" % f32(v) for v in values))


if not os.path.isdir(IMAGES):
    print("no fountain-P11 photographs: skipped")
    sys.exit(77)
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
images = []
for i in range(2):
    path = os.path.join(WORK, "%d.jpg" % i)
    shutil.copyfile(os.path.join(IMAGES, "%04d.jpg" % i), path)
    images.append(path)
project = os.path.join(WORK, "site.vmproj")
rc, out = probe("project-file", "create", project, "--component", "4:30:7", "--component", "3:20:5", *images)
if rc != 0:
    print("FAIL: create exited %d: %s" % (rc, out))
    sys.exit(1)

rc, out = probe("component-metadata", project)
if rc != 0 or out != "component 0 sparsePointsVisible 1\ncomponent 1 sparsePointsVisible 1\n":
    fail("a project without metadata printed %r (exit %d)" % (out, rc))

ground = [0.0, 1.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.25, -2.5, 1e-7, 1.0]
clip = [3.0, 0.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.1, 0.2, 1.0 / 3.0, 1.0]
pivot = [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 123456.789, -0.5, 7.0, 1.0]
graph = b"tbns" + struct.pack("<I", 1) + container([
    ("clipBox", transform(clip)),
    ("ReconstructionRegion", container([])),  # another kind: not printed
    ("GroundPlane", transform(ground)),
    ("Pivot", transform(pivot)),
])
with open(os.path.join(WORK, "site", "metadata0.dat"), "wb") as f:
    f.write(graph)
with open(project, "rb") as f:
    text = f.read().decode("utf-8")
components = [m.start() for m in re.finditer(r"        </component>\r\n", text)]
text = (text[:components[0]] + '            <metadata fileName="site\\metadata0.dat"/>\r\n' + text[components[0]:])
second = text.index('name="Component 2"')
text = text[:second] + text[second:].replace('sfmVisible="1"', 'sfmVisible="0"', 1)
with open(project, "wb") as f:
    f.write(text.encode("utf-8"))

rc, out = probe("component-metadata", project)
expected = "\n".join([line(0, "GroundPlane", ground), line(0, "Pivot", pivot), line(0, "clipBox", clip),
                      "component 0 sparsePointsVisible 1", "component 1 sparsePointsVisible 0"]) + "\n"
if rc != 0 or out != expected:
    fail("the metadata printed\n%s(exit %d), expected\n%s" % (out, rc, expected))

# Cut short, the metadata fails the open: a result line and exit 1.
with open(os.path.join(WORK, "site", "metadata0.dat"), "wb") as f:
    f.write(graph[:len(graph) - 30])
rc, out = probe("component-metadata", project)
if rc != 1 or not re.match(r"result 0x[0-9A-F]{8}\n$", out):
    fail("a damaged metadata file gave exit %d: %r" % (rc, out))

rc, out = probe("component-metadata")
if rc != 2:
    fail("no project gave exit %d" % rc)
rc, out = probe("component-metadata", os.path.join(WORK, "absent.vmproj"))
if rc != 1:
    fail("a missing project gave exit %d: %r" % (rc, out))

if failures:
    sys.exit(1)
print("component-metadata: ok")
