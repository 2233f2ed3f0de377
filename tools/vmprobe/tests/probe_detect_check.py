#!/usr/bin/env python3
"""`vmprobe detect` from outside on a real photograph (skipped, exit 77,
without the test photographs): enough keypoints, every one inside the band
that the octaves can search, well-formed lines; tiny images give none; a
truncated JPEG never crashes or hangs and random bytes are refused."""
import os
import subprocess
import sys
import tempfile

probe = sys.argv[1]
source_dir = sys.argv[2]
# ../shared/data from the project root (or from a folder above it, for a
# checkout nested deeper).
photo = None
folder = os.path.abspath(source_dir)
while photo is None and os.path.dirname(folder) != folder:
    folder = os.path.dirname(folder)
    candidate = os.path.join(folder, "shared", "data", "fountain-P11", "images", "0000.jpg")
    if os.path.exists(candidate):
        photo = candidate
if photo is None:
    print("fountain-P11 photograph absent: skipped")
    sys.exit(77)


def run(args, timeout=120):
    return subprocess.run([probe] + args, capture_output=True, text=True, timeout=timeout)


def convert(out, size):
    r = run(["image-convert", photo, out, "--size", size, "--mode", "fant"])
    assert r.returncode == 0, r.stderr


failures = []
with tempfile.TemporaryDirectory() as tmp:
    half = os.path.join(tmp, "half.png")
    convert(half, "1536x1024")
    r = run(["detect", half])
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    head = lines[0].split()
    assert head[:4] == ["image", "1536", "1024", "keypoints"], lines[0]
    count = int(head[4])
    if count != len(lines) - 1:
        failures.append("count %d but %d lines" % (count, len(lines) - 1))
    if count < 500:
        failures.append("only %d keypoints" % count)
    e = (1536 + 7) // 8 * 8
    for line in lines[1:]:
        f = line.split()
        x, y, scale, response, angle = (float(v) for v in f[:5])
        # Single-precision coordinates: allow one float step at the band's edges.
        if not (15.7 - 1e-4 <= x <= e - 15.7 + 1e-4 and 14.7 - 1e-4 <= y <= 1024 - 18.7 + 1e-4):
            failures.append("outside the band: " + line[:60])
            break
        if len(f[5]) != 96 or not (scale > 0 and response > 200 and -3.1416 <= angle <= 3.1416):
            failures.append("malformed: " + line[:60])
            break

    for size in ("5x5", "7x300"):
        small = os.path.join(tmp, size + ".png")
        convert(small, size)
        r = run(["detect", small])
        if r.returncode != 0 or not r.stdout.startswith("image %s %s keypoints 0" % tuple(size.split("x"))):
            failures.append("%s: %r %r" % (size, r.returncode, r.stdout[:80]))

    data = open(photo, "rb").read()
    for cut in (100, 2000, len(data) // 2):
        truncated = os.path.join(tmp, "cut%d.jpg" % cut)
        with open(truncated, "wb") as out:
            out.write(data[:cut])
        r = run(["detect", truncated])
        if r.returncode < 0:
            failures.append("truncated at %d: signal %d" % (cut, -r.returncode))
    noise = os.path.join(tmp, "noise.jpg")
    with open(noise, "wb") as out:
        out.write(bytes((i * 7919 + 13) % 251 for i in range(5000)))
    r = run(["detect", noise])
    if r.returncode <= 0:
        failures.append("random bytes accepted: %d" % r.returncode)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
