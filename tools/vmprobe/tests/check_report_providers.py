#!/usr/bin/env python3
"""Outside check of the report providers through `vmprobe template-export`.

A project of two fountain-P11 images (no EXIF camera), two sceaux-castle
images (an EXIF camera) and one of the latter given a GPS position by
exiftool (skipped without the shared data or exiftool). The script finds:

1. `$ExportImageResolutionStats(...)` lists each image size once with its
   count, the sizes and counts read here from the files: {3072x2048: 2,
   2832x2128: 2};
2. `$ExportCameraModels(...)` lists "Unknown Camera" and the sceaux
   camera's model (its EXIF Model text read by exiftool) once each;
3. `$ExportProjectInfo($(imageCount)|$(componentCount)|$(imagesWithGps))`
   gives 4|0|1, and $(imagesWithGps) outside the call fails the expansion.

Usage: check_report_providers.py VMPROBE WORK_DIR DATA_DIR
"""
import os
import re
import shutil
import subprocess
import sys

import cv2

failures = []


def fail(what, why):
    failures.append(f"{what}: {why}")


def run(cmd, timeout=300):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL,
                              errors="replace")
    except subprocess.TimeoutExpired:
        return None


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    probe, work, data = sys.argv[1:4]
    fountain = os.path.join(data, "fountain-P11", "images")
    sceaux = os.path.join(data, "sceaux-castle", "images")
    exiftool = shutil.which("exiftool")
    if not os.path.isdir(fountain) or not os.path.isdir(sceaux) or not exiftool:
        print("fountain-P11, sceaux-castle or exiftool not found: the check is skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    images = []
    for folder, names in ((fountain, sorted(os.listdir(fountain))[:2]), (sceaux, sorted(os.listdir(sceaux))[:2])):
        for name in names:
            shutil.copy(os.path.join(folder, name), os.path.join(work, name))
            images.append(os.path.join(work, name))
    gps = images[3]
    p = run([exiftool, "-q", "-overwrite_original", "-GPSLatitude=48.77", "-GPSLatitudeRef=N", "-GPSLongitude=2.29",
             "-GPSLongitudeRef=E", "-GPSAltitude=100", gps])
    if p is None or p.returncode not in (0, 1):
        fail("exiftool", p.stderr[-200:] if p else "hung")
        return report()
    p = run([exiftool, "-s3", "-Model", images[2]])
    model = p.stdout.strip() if p else ""
    sizes = {}
    for path in images:
        h, w = cv2.imread(path, cv2.IMREAD_GRAYSCALE).shape
        sizes[(w, h)] = sizes.get((w, h), 0) + 1

    project = os.path.join(work, "R.vmproj")
    p = run([probe, "project-file", "create", project, *images])
    if p is None or p.returncode != 0:
        fail("project", (p.stdout + p.stderr)[-300:] if p else "hung")
        return report()
    template = os.path.join(work, "t.txt")
    with open(template, "w") as f:
        f.write("S[$ExportImageResolutionStats(<$(imageWidth)x$(imageHeight):$(imageCount)>)]\n"
                "M[$ExportCameraModels(<$(cameraModel)>)]\n"
                "I[$ExportProjectInfo($(imageCount)|$(componentCount)|$(imagesWithGps))]\n")
    out = os.path.join(work, "out.txt")
    p = run([probe, "template-export", project, template, out])
    if p is None or p.returncode != 0 or "result 0x00000000" not in p.stdout:
        fail("template-export", (p.stdout + p.stderr)[-300:] if p else "hung")
        return report()
    text = open(out, encoding="utf-8").read()
    m = re.search(r"^S\[(.*)\]$", text, re.M)
    rows = re.findall(r"<(\d+)x(\d+):(\d+)>", m[1]) if m else []
    got = {(int(w), int(h)): int(c) for w, h, c in rows}
    if got != sizes or len(rows) != len(sizes):
        fail("ExportImageResolutionStats", f"{rows}, expected {sizes}")
    if sizes != {(3072, 2048): 2, (2832, 2128): 2}:
        fail("image sizes", f"the files are {sizes}")
    m = re.search(r"^M\[(.*)\]$", text, re.M)
    models = re.findall(r"<([^>]*)>", m[1]) if m else []
    if len(models) != 2 or "Unknown Camera" not in models or not model or \
            not any(model in t for t in models if t != "Unknown Camera"):
        fail("ExportCameraModels", f"{models}, the EXIF model {model!r}")
    m = re.search(r"^I\[(.*)\]$", text, re.M)
    if not m or m[1] != "4|0|1":
        fail("ExportProjectInfo", m[1] if m else text)
    with open(template, "w") as f:
        f.write("$(imagesWithGps)\n")
    p = run([probe, "template-export", project, template, out])
    if p is None or p.returncode != 0 or "result 0x00000000" in p.stdout:
        fail("imagesWithGps outside the call", p.stdout if p else "hung")
    print(f"sizes {got} models {models}")
    return report()


def report():
    for f in failures:
        print("FAIL " + f)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
