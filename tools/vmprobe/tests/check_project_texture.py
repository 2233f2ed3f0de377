#!/usr/bin/env python3
"""Outside check of the texturing job run from the command line, read back
with `vmprobe project-texture`.

Fountain-P11 (skipped without the shared data): images 0002-0008 without
0005, scaled to 1024 x 683, are added, aligned, meshed at normal detail with
depth maps at downscale 4 and textured by `-mvsTexture`, then the project is
saved. The script finds:

- Veldmark exits 0, its log says "Added 6 images." and holds the
  texturing's timing line after the model's;
- the saved model is textured (`project-model`: "textured 1");
- `project-texture`: every part has texture coordinates, none outside 0..1,
  no corner index past the coordinates and no triangle naming a page the
  part does not have; the default layout is one page;
- the page as written by `--pages` and decoded here (PIL): its opaque
  texels are the count the probe printed, cover at least a tenth of the
  page, and show the photographs: at most 1 % of them are the unwrap's
  black or white placeholder and their colours vary (not one flat fill).

Usage: check_project_texture.py VMPROBE VELDMARK WORK_DIR DATA_DIR
"""
import os
import re
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

STEMS = ["0002", "0003", "0004", "0006", "0007", "0008"]
SKIP = 77
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def run(command, env=None, timeout=900):
    return subprocess.run(command, capture_output=True, text=True, env=env, timeout=timeout)


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    probe, program, work, data = sys.argv[1:5]
    source = os.path.join(data, "fountain-P11", "images")
    if not all(os.path.exists(os.path.join(source, s + ".jpg")) for s in STEMS):
        print("SKIPPED: no fountain-P11 photographs")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    images = os.path.join(work, "images")
    out = os.path.join(work, "out")
    for folder in (images, out, os.path.join(work, "tmp"), os.path.join(work, "cfg")):
        os.makedirs(folder)
    for stem in STEMS:
        with Image.open(os.path.join(source, stem + ".jpg")) as photo:
            photo.convert("RGB").resize((1024, 683), Image.LANCZOS).save(
                os.path.join(images, stem + ".jpg"), quality=95)

    env = dict(os.environ)
    env.update({"XDG_CONFIG_HOME": os.path.join(work, "cfg"), "VELDMARK_TEMP_DIR": os.path.join(work, "tmp"),
                "VELDMARK_MACHINE_DATA": os.path.join(work, "data"),
                "VELDMARK_PROGRAM_DIR": os.path.join(work, "program"),
                "VELDMARK_MACHINE_SETTINGS_DIR": os.path.join(work, "machine")})
    project = os.path.join(out, "p.vmproj")
    result = run([program, "-set", "AppForceEqualCalibration=true", "-set", "mvsNormalDownscaleFactor=4",
                  "-addFolder", images, "-align", "-mvs", "-mvsTexture", "-save", project, "-quit"], env)
    log_path = os.path.join(work, "tmp", "Veldmark.log")
    log = open(log_path, encoding="utf-8", errors="replace").read() if os.path.exists(log_path) else ""
    if result.returncode != 0:
        fail("Veldmark exited %d:\n%s\n%s" % (result.returncode, result.stderr[-3000:], log[-3000:]))
        return 1
    if "Added 6 images." not in log:
        fail("the log does not say 'Added 6 images.'")
    model_at = log.find("Reconstruction in Normal Detail completed in")
    texture_at = log.rfind("Texturing Model completed in")
    if model_at < 0 or texture_at < model_at:
        fail("the log lacks the texturing's timing line after the model's:\n" + log[-2000:])

    listing = run([probe, "project-model", project])
    if listing.returncode != 0 or not re.search(r"^model 0 0 .* textured 1 ", listing.stdout, re.M):
        fail("project-model does not show a textured model:\n" + listing.stdout + listing.stderr)

    pages = os.path.join(work, "pages")
    texture = run([probe, "project-texture", project, "--pages", pages])
    print(texture.stdout, end="")
    if texture.returncode != 0:
        fail("project-texture exited %d: %s" % (texture.returncode, texture.stderr))
        return 1
    parts = re.findall(r"^part (\d+) (.*)$", texture.stdout, re.M)
    if not parts:
        fail("no parts listed")
    for index, rest in parts:
        if rest == "untextured":
            fail("part %s has no texture coordinates" % index)
            continue
        match = re.fullmatch(r"uvs (\d+) outside (\d+) triangles (\d+) badindex (\d+) pages (\d+) (\d+) "
                             r"badpage (\d+)", rest)
        if not match:
            fail("part %s: unexpected line '%s'" % (index, rest))
            continue
        values = dict(zip(("uvs", "outside", "triangles", "badindex", "first", "count", "badpage"),
                          match.groups()))
        if int(values["uvs"]) == 0 or int(values["triangles"]) == 0:
            fail("part %s has no coordinates or triangles: %s" % (index, rest))
        for key in ("outside", "badindex", "badpage"):
            if int(values[key]) != 0:
                fail("part %s: %s %s" % (index, key, values[key]))
    count = re.search(r"^pages (\d+) layers (\d+)$", texture.stdout, re.M)
    if not count or int(count.group(1)) != 1:
        fail("the default layout should give exactly one page")
        return 1
    page = re.search(r"^page 0 0 side (\d+) (\d+) opaque (\d+) checkerboard (\d+)$", texture.stdout, re.M)
    if not page:
        fail("no line for page 0")
        return 1
    width, height, opaque, checker = (int(v) for v in page.groups())
    with Image.open(os.path.join(pages, "page_0_0.png")) as image:
        texels = np.asarray(image.convert("RGBA"))
    if texels.shape[:2] != (height, width):
        fail("the written page is %s, the probe said %d x %d" % (texels.shape[:2], width, height))
        return 1
    alpha = texels[:, :, 3] == 255
    found = int(alpha.sum())
    if found != opaque:
        fail("the page holds %d opaque texels, the probe counted %d" % (found, opaque))
    rgb = texels[:, :, :3][alpha].astype(np.int32)
    placeholder = int(np.all(rgb == 0, axis=1).sum() + np.all(rgb == 255, axis=1).sum())
    print("figures: page %dx%d opaque %.3f placeholder %.4f colour std %.1f" %
          (width, height, found / float(width * height), placeholder / max(found, 1), rgb.std() if found else 0))
    if found < 0.1 * width * height:
        fail("less than a tenth of the page is painted")
    if placeholder > 0.01 * max(found, 1):
        fail("%d painted texels are still the placeholder's black or white" % placeholder)
    if found and rgb.std() < 10:
        fail("the page is one flat colour")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
