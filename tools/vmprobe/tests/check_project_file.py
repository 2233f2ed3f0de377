#!/usr/bin/env python3
"""Outside check of `vmprobe project-file create` and `resave`.

Reads the project files with its own XML parser and byte tests, rewrites
the input lines with every kind of attribute, and plants links, foreign
data files and damaged copies. Usage: check_project_file.py VMPROBE WORKDIR
DATADIR. Skips (exit 0) when the fountain-P11 photographs are absent.
"""
import os
import json
import random
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

PROBE, WORK, DATA = sys.argv[1:4]
IMAGES = os.path.join(DATA, "fountain-P11", "images")
NAMES = ["plain.jpg", "R&D é 日本.jpg", 'x"y😀.jpg']
WORK_CS = "+proj=utm +zone=32 +datum=WGS84"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def probe(*args, timeout=300, expect_ok=True):
    env = dict(os.environ)
    env["HOME"] = os.path.join(WORK, "home")  # a fresh settings folder
    os.makedirs(env["HOME"], exist_ok=True)
    run = subprocess.run([PROBE, "project-file", *args], capture_output=True, timeout=timeout, env=env)
    if run.returncode < 0:
        fail("%s crashed with signal %d" % (args[0], -run.returncode))
    if run.stderr:
        fail("%s wrote to standard error: %r" % (args[0], run.stderr[:200]))
    if expect_ok and run.returncode != 0:
        fail("%s %s exited %d: %s" % (args[0], args[1:], run.returncode, run.stdout.decode("utf-8", "replace")))
    return run


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(folder):
    """Every file below `folder` with its bytes; links as their targets."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if os.path.islink(path):
                out[rel] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                out[rel] = ("file", read(path))
    return out


def data_path(project, stored):
    return os.path.join(os.path.dirname(project), stored.replace("\\", "/"))


def create(folder, name="site", components=("4:30:7",), align=()):
    os.makedirs(os.path.join(folder, "img"), exist_ok=True)
    images = []
    for i, image in enumerate(NAMES):
        path = os.path.join(folder, "img", image)
        shutil.copyfile(os.path.join(IMAGES, "%04d.jpg" % i), path)
        images.append(path)
    project = os.path.join(folder, name + ".vmproj")
    args = ["create", project, "--work-cs", WORK_CS]
    for c in components:
        args += ["--component", c]
    for a in align:
        args += ["--align-component", a]
    out = probe(*args, *images).stdout.decode("utf-8")
    expected = "saved %s inputs 3 components %d\n" % (project, len(components) + len(align))
    if out != expected:
        fail("create printed %r, expected %r" % (out, expected))
    return project, images


# ---------------------------------------------------------------------------
# 1. The created project.

def check_created():
    folder = os.path.join(WORK, "created")
    project, images = create(folder)
    if subprocess.run(["xmllint", "--noout", project]).returncode != 0:
        fail("xmllint refuses the created project")
    text = read(project)
    if not text.endswith(b"\r\n") or b"\n" in text.replace(b"\r\n", b""):
        fail("lines do not all end with CR LF")
    lines = text.split(b"\r\n")[:-1]
    depth = 0
    order = []
    for line in lines:
        body = line.lstrip(b" ")
        indent = len(line) - len(body)
        if body.startswith(b"</"):
            depth -= 1
        if indent != 4 * depth:
            fail("indentation %d at depth %d: %r" % (indent, depth, line))
        name = re.match(rb"</?([A-Za-z]+)", body).group(1).decode()
        if not body.startswith(b"</"):
            order.append((depth, name))
            if not body.endswith(b"/>") and not body.endswith(b"> "):
                depth += 1
            elif body.endswith(b"> "):
                depth += 1
    top = [n for d, n in order if d == 1]
    if top != ["coordinates", "source", "reconstructions", "controlpoints", "entities"]:
        fail("root children in the wrong order: %s" % top)
    if "\U0001F600".encode("utf-8") not in text or b"\xed\xa0" in text:
        fail("the emoji is not one four-byte sequence")
    root = ET.fromstring(text.decode("utf-8"))
    inputs = root.find("source").findall("input")
    if [i.attrib for i in inputs] != [{"fileName": p} for p in images]:
        fail("inputs are not fileName-only with the exact names: %s" % [i.attrib for i in inputs])
    component = [l for l in lines if l.strip().startswith(b"<component")]
    pattern = (rb'^        <component name="Component 1" id="\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}" '
               rb'classId="\{21845778-D8E3-435C-9493-2E39FEE10F29\}" fileName="site\\sfm0\.dat" '
               rb'selectedModel="-1" sfmVisible="1"> $')
    if len(component) != 1 or not re.match(pattern, component[0]):
        fail("component line not in its form: %r" % component)
    data = os.path.realpath(os.path.join(folder, "site"))
    for element in root.iter():
        stored = element.attrib.get("fileName")
        if stored is None or element.tag == "input":
            continue
        path = os.path.realpath(data_path(project, stored))
        if not os.path.isfile(path) or not path.startswith(data + os.sep):
            fail("data file %s is not a file inside the data folder" % stored)
    return project


# ---------------------------------------------------------------------------
# 2. Every kind of input attribute, resaved byte for byte.

RICH = [
    'imageColorsWeight="0.500000" imageDepthsWeight="2.000000" imageDepthMapDownscale="2" flags="1" '
    'absX="1.250000000000000" absY="-2.500000000000000" absZ="100.125000000000000" '
    'absRX="5.000000000000000" absRY="10.000000000000000" absRZ="-45.000000000000000" absPrior="fixed" absCs="0" '
    'relGroup="R&amp;D &lt;g&gt; &quot;q&quot;" relPrior="initial" calibrationGroup="3" distortionGroup="1" '
    'rigId="{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}" rigInstance="{11111111-2222-4333-8444-555555555555}" '
    'rigCameraIndex="2" FocalLength35mm="35.000000" FocalPrior="exact" PrincipalPointU="0.510000" '
    'PrincipalPointV="0.490000" PrincipalPrior="initial" Skew="0.000000" SkewPrior="unknown" '
    'AspectRatio="1.000000" AspectRatioPrior="exact" DistortionModel="brown3" '
    'DistortionCoeficients="0.100000 -0.020000 0.003000 0.000000 0.000000 0.000000" DistortionPrior="initial"',
    'absRX="90.000000000000000" absRY="-0.000000000000000" absRZ="0.000000000000000" absPrior="oriented" '
    'absCs="-1" calibrationGroup="0" FocalLength35mm="28.000000" FocalPrior="initial" DistortionModel="division" '
    'DistortionCoeficients="-0.100000 0.000000 0.000000 0.000000 0.000000 0.000000" DistortionPrior="exact"',
    'flags="4" absX="1.000000000000000" absY="2.000000000000000" absZ="3.000000000000000" absPrior="registered" '
    'absCs="1" relGroup="plain" relPrior="fixed"',
]


def check_rewritten(created):
    folder = os.path.join(WORK, "rewritten")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.dirname(created), folder, symlinks=True)
    project = os.path.join(folder, "site.vmproj")
    text = read(project).decode("utf-8")
    # The images named by full paths: point them at this copy.
    text = text.replace(os.path.dirname(created) + "/", folder + "/")
    count = [0]

    def rich(match):
        line = match.group(1) + " " + RICH[count[0]] + "/>"
        count[0] += 1
        return line

    text = re.sub(r'(<input fileName="[^"]*")/>', rich, text)
    with open(project, "wb") as f:
        f.write(text.encode("utf-8"))
    expected = text.replace('absPrior="oriented"', 'absPrior="pose"').encode("utf-8")
    for round_ in range(2):
        out = probe("resave", project).stdout.decode("utf-8")
        if out != "open %s ok inputs 3 components 1\nsave %s ok\n" % (project, project):
            fail("resave printed %r" % out)
        now = read(project)
        if now != expected:
            a, b = expected.split(b"\r\n"), now.split(b"\r\n")
            diff = [(x, y) for x, y in zip(a, b) if x != y]
            fail("resave %d changed the project: %r" % (round_ + 1, diff[:2]))
    leftovers = [p for p in tree(folder) if p.endswith(".new")]
    if leftovers:
        fail("temporary files left: %s" % leftovers)
    # An unknown prior word reads as a kind marked present: written "disabled".
    unknown = text.replace('absPrior="registered"', 'absPrior="unknown"')
    with open(project, "wb") as f:
        f.write(unknown.encode("utf-8"))
    probe("resave", project)
    if b'absPrior="disabled"' not in read(project):
        fail("an unknown prior word does not read as a present kind")


# ---------------------------------------------------------------------------
# 3. Another project's component file.

def check_foreign_component():
    folder = os.path.join(WORK, "foreign")
    shutil.rmtree(folder, ignore_errors=True)
    other, _ = create(os.path.join(folder, "other"), name="site2", components=("3:10:9",))
    before = tree(os.path.join(folder, "other"))
    main = os.path.join(folder, "main")
    os.makedirs(main)
    text = read(other).decode("utf-8").replace('fileName="site2\\sfm0.dat"', 'fileName="..\\other\\site2\\sfm0.dat"')
    text = re.sub(r'    <controlpoints[^\n]*\n    <entities[^\n]*\n', "", text)
    project = os.path.join(main, "site.vmproj")
    with open(project, "wb") as f:
        f.write(text.encode("utf-8"))
    for _ in range(2):
        probe("resave", project)
        if tree(os.path.join(folder, "other")) != before:
            fail("the other project changed")
    saved = read(project)
    if b'fileName="site\\sfm0.dat"' not in saved or not os.path.isfile(os.path.join(main, "site", "sfm0.dat")):
        fail("the component was not copied into the project's own data folder")
    if b".." in saved:
        fail("the saved project still names a file outside its data folder")


# ---------------------------------------------------------------------------
# 4. A failed open leaves the good project current.

def check_failed_open():
    folder = os.path.join(WORK, "failed")
    shutil.rmtree(folder, ignore_errors=True)
    good, _ = create(os.path.join(folder, "good"))
    victims = os.path.join(folder, "victims")
    os.makedirs(victims)
    with open(os.path.join(victims, "victim.txt"), "wb") as f:
        f.write(b"victim\n")
    bad_folder = os.path.join(folder, "bad")
    os.makedirs(bad_folder)
    bad = os.path.join(bad_folder, "site.vmproj")
    text = read(good).decode("utf-8").replace('fileName="site\\sfm0.dat"', 'fileName="..\\victims\\victim.txt"')
    with open(bad, "wb") as f:
        f.write(text.encode("utf-8"))
    before = tree(folder)
    run = probe("resave", good, bad)
    out = run.stdout.decode("utf-8").splitlines()
    if len(out) != 3 or not out[1].startswith("open %s failed 0x" % bad) or out[2] != "save %s ok" % good:
        fail("resave of a good and a failing project printed %r" % out)
    if tree(folder) != before:
        changed = [k for k in set(before) | set(tree(folder)) if before.get(k) != tree(folder).get(k)]
        fail("files changed: %s" % changed)


# ---------------------------------------------------------------------------
# 5. Links planted under the temporary names.

def check_links():
    folder = os.path.join(WORK, "links")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "site"))
    targets = os.path.join(WORK, "link-targets")
    shutil.rmtree(targets, ignore_errors=True)
    os.makedirs(targets)
    for name in ("project.txt", "component.txt"):
        with open(os.path.join(targets, name), "wb") as f:
            f.write(b"target " + name.encode() + b"\n")
    os.symlink(os.path.join(targets, "project.txt"), os.path.join(folder, "site.vmproj.new"))
    os.symlink(os.path.join(targets, "component.txt"), os.path.join(folder, "site", "sfm0.dat.new"))
    project, _ = create(folder)
    probe("resave", project)
    for name in ("project.txt", "component.txt"):
        if read(os.path.join(targets, name)) != b"target " + name.encode() + b"\n":
            fail("the target of a planted link changed: " + name)
    for path in (project, os.path.join(folder, "site", "sfm0.dat")):
        if os.path.islink(path) or not os.path.isfile(path):
            fail("%s is not an ordinary file" % path)
    for path in (project + ".new", os.path.join(folder, "site", "sfm0.dat.new")):
        if os.path.lexists(path):
            fail("%s remains" % path)


# ---------------------------------------------------------------------------
# 5a. An alignment component: its class id is written, and its file, run
# lists and feature-data tail come into the data folder byte for byte and
# stay so through saves and reopens.

ALIGNMENT_CLASS = b'classId="{8D0E72A7-E499-4613-8F63-1D2B1532A73E}"'


def align_dump(path):
    run = subprocess.run([PROBE, "align-component", "dump", path], capture_output=True, timeout=300)
    if run.returncode != 0:
        fail("align-component dump %s exited %d: %r" % (path, run.returncode, run.stderr[:200]))
    return json.loads(run.stdout.decode("utf-8"))


def check_alignment_component():
    folder = os.path.join(WORK, "alignment")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "import"))
    source = os.path.join(folder, "import", "run.vmalign")
    run = subprocess.run([PROBE, "align-component", "write", source, "--cameras", "3", "--points", "20",
                          "--observations", "60", "--keypoints", "40", "--seed", "5"], capture_output=True,
                         timeout=300)
    if run.returncode != 0:
        fail("align-component write exited %d: %r" % (run.returncode, run.stderr[:200]))
    original, dump = read(source), align_dump(source)
    project, _ = create(folder, components=(), align=(source,))
    data = os.path.join(folder, "site", "sfm0.dat")
    lines = [l for l in read(project).split(b"\r\n") if b"<component " in l]
    if len(lines) != 1 or ALIGNMENT_CLASS not in lines[0] or b'fileName="site\\sfm0.dat"' not in lines[0]:
        fail("the alignment component's line is %r" % lines)
    saved = read(project)
    for _ in range(2):
        if read(data) != original:
            fail("the alignment component's data file differs from its component file")
        if read(source) != original:
            fail("the imported component file changed")
        tail = dump["tbre"]["tailPosition"]
        if read(data)[tail:tail + 4] != b"TBRD" or align_dump(data) != dump:
            fail("the data file's run lists or feature data differ: %r" % align_dump(data))
        out = probe("resave", project).stdout.decode("utf-8").splitlines()
        if out[0] != "open %s ok inputs 3 components 1" % project or read(project) != saved:
            fail("the reopened alignment project saved differently: %r" % out)


# ---------------------------------------------------------------------------
# 6. Damaged projects.

def check_damaged(created):
    original = read(created)
    rng = random.Random(40)
    cases = [original[:n] for n in sorted(rng.sample(range(len(original)), 12))]
    for _ in range(12):
        damaged = bytearray(original)
        for _ in range(rng.randint(1, 4)):
            damaged[rng.randrange(len(damaged))] ^= 1 << rng.randrange(8)
        cases.append(bytes(damaged))
    folder = os.path.join(WORK, "damaged")
    for i, case in enumerate(cases):
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.dirname(created), folder, symlinks=True)
        project = os.path.join(folder, "site.vmproj")
        with open(project, "wb") as f:
            f.write(case)
        try:
            probe("resave", project, timeout=300, expect_ok=False)
        except subprocess.TimeoutExpired:
            fail("resave of damaged case %d hangs" % i)


def main():
    if not os.path.isdir(IMAGES):
        print("SKIP: fountain-P11 images not found")
        return 0
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    created = check_created()
    check_rewritten(created)
    check_foreign_component()
    check_failed_open()
    check_links()
    check_alignment_component()
    check_damaged(created)
    print("project-file outside check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
