"""The six fountain-P11 photographs (0000-0005 at 768 x 512) that the input
checks align, and vmprobe's readings of a saved project: each input's
`input-dump` line, and the tie points with the cameras that see them."""

import os
import re

COUNT = 6


def make_images(check, images, folder="six"):
    """Writes the six downscaled photographs into the work folder; their
    folder."""
    from PIL import Image
    folder = check.path(folder)
    os.makedirs(folder, exist_ok=True)
    for i in range(COUNT):
        name = "%04d.jpg" % i
        with Image.open(os.path.join(images, name)) as picture:
            picture.convert("RGB").resize((768, 512), Image.BICUBIC).save(os.path.join(folder, name), quality=95)
    return folder


def input_dumps(check, project):
    """The input-dump line of every input, by index."""
    script = check.path(os.path.basename(project) + ".inputs.txt")
    with open(script, "w") as f:
        f.write("".join("input-dump %d\n" % i for i in range(COUNT)))
    out = check.vmprobe_output("commands", check.path(project), script) or ""
    dumps = {}
    for line in out.splitlines():
        m = re.match(r"^input (\d+) flags (0x[0-9A-F]{8}) ", line)
        if m:
            dumps[int(m.group(1))] = line
    check.expect(len(dumps) == COUNT, "%s: an input dump for each of the %d inputs (got %d)" %
                 (project, COUNT, len(dumps)))
    return dumps


def flags_of(line):
    return int(re.match(r"^input \d+ flags (0x[0-9A-F]{8}) ", line).group(1), 16)


def wanted_icons(flags):
    """The strip and the state icon a flag word gives: (image, state) pairs."""
    enabled = not flags & 0x1
    strip = []
    if enabled:
        strip.append((3, 1 if flags & 0x200 else 65))
        if flags & 0x400:
            strip.append((27, 0))
        strip.append((22, 5))
    for bit, image in ((0x2, 24), (0x10, 6), (0x20, 12)):
        if flags & bit:
            strip.append((image, 0))
    return strip, (28 if enabled else 26)


def with_groups(line, calibration, lens=None):
    """The line with its calibration (and lens) group replaced."""
    words = line.split()
    at = words.index("groups")
    words[at + 1] = str(calibration)
    if lens is not None:
        words[at + 2] = str(lens)
    return " ".join(words)


def tie_points(check, project):
    """The input of each camera, and the cameras that see each tie point."""
    script = check.path(os.path.basename(project) + ".tiepoints.txt")
    with open(script, "w") as f:
        f.write("tiepoints\n")
    out = check.vmprobe_output("commands", check.path(project), script) or ""
    input_of, seen_by = {}, []
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 4 and words[0] == "camera" and words[2] == "input":
            input_of[int(words[1])] = int(words[3])
        elif len(words) >= 3 and words[0] == "tiepoint" and words[2] == "cams":
            cams = words[3].split(",") if len(words) > 3 else []
            seen_by.append([int(c) for c in cams if c])
    return input_of, seen_by
