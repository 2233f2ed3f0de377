#!/usr/bin/env python3
"""Outside check of settings files: Configuration files through
`vmprobe config-read`, global settings files (".vmconfig") through
`Veldmark -exportGlobalSettings / -importGlobalSettings` and
`vmprobe config-dump`.

Usage: check_settings_files.py VMPROBE WORK VELDMARK

Writes Configuration files of its own and compares what the probe reads
with the type each value text must take when its key is declared as text;
a setting exported from one settings folder and imported into a fresh one
comes back in a second export; a setting changed by -set is there for the
next run, and a run killed while it saves the settings leaves the previous
ones readable; damaged files must exit 1, never crash or hang.
"""
import os
import random
import shutil
import subprocess
import sys

PROBE, WORK, VELDMARK = sys.argv[1:4]
GUID = "9C9C0510-1A2B-4C3D-8E9F-0123456789AB"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(*args):
    return subprocess.run([PROBE, *args], capture_output=True, text=True, timeout=60)


def write(name, text):
    path = os.path.join(WORK, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def expected_type(text):
    """The inference rule written out on its own."""
    if text == "":
        return "double"
    if text.lower() in ("true", "false"):
        return "bool"
    body = text[1:] if text.startswith("-") else text
    if body.isdigit() and body.isascii():
        v = int(text)
        if -2**31 <= v < 2**31 and str(v) == text:
            return "int"
    stripped = text.rstrip(" ")
    try:
        if text == "" or (any(c.isdigit() for c in stripped.split("e")[0].split("E")[0])
                          and not stripped.lower().startswith(("0x", "-0x", "+0x"))):
            float(stripped)
            return "double"
    except ValueError:
        pass
    if text.startswith("0x") and len(text) > 2:
        try:
            v = int(text[2:], 16)
            if v < 2**32 and "0x%x" % v == text:
                return "uint"
        except ValueError:
            pass
    return "text"


def veldmark(config, *args):
    temp = os.path.join(WORK, "temp")
    os.makedirs(temp, exist_ok=True)
    env = dict(os.environ, XDG_CONFIG_HOME=config, VELDMARK_TEMP_DIR=temp)
    return subprocess.run([VELDMARK, *args], env=env, cwd=WORK, capture_output=True, text=True, timeout=120)


def dump(path):
    r = run("config-dump", path)
    if r.returncode != 0:
        fail("config-dump %s exited %d: %s" % (path, r.returncode, r.stderr))
    entries = {}
    for line in r.stdout.splitlines()[1:]:
        _, key, kind, *rest = line.split(" ", 3)
        entries[key] = (kind, rest[0] if rest else "")
    return entries


def global_settings():
    for name in ("s.vmconfig", "t.vmconfig"):
        if os.path.exists(os.path.join(WORK, name)):
            os.remove(os.path.join(WORK, name))
    first = os.path.join(WORK, "config-a")
    second = os.path.join(WORK, "config-b")
    for folder in (first, second):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    r = veldmark(first, "-set", "sfmMaxFeaturesPerMpx=12345", "-exportGlobalSettings", "s", "-quit")
    if r.returncode != 0 or not os.path.exists(os.path.join(WORK, "s.vmconfig")):
        fail("the export exited %d without s.vmconfig: %s" % (r.returncode, r.stderr))
    r = veldmark(second, "-importGlobalSettings", "s.vmconfig", "-exportGlobalSettings", "t.vmconfig", "-quit")
    if r.returncode != 0 or not os.path.exists(os.path.join(WORK, "t.vmconfig")):
        fail("the import and second export exited %d: %s" % (r.returncode, r.stderr))
    a, b = dump(os.path.join(WORK, "s.vmconfig")), dump(os.path.join(WORK, "t.vmconfig"))
    if set(a) != set(b):
        fail("the two exports list other keys: %r" % sorted(set(a) ^ set(b)))
    for entries in (a, b):
        if entries.get("f001", (None, None))[1] != "12345":
            fail("f001 is %r, not 12345" % (entries.get("f001"),))
    # Endpoints never travel in a settings file.
    for key in ("appUploadApiEndpoint", "appUploadWebAddress", "appUpdateServiceUrl", "appUpdateDownloadUrl"):
        if key in a:
            fail("the export carries %s" % key)
    # A file without the extension is refused; damaged copies never crash.
    r = veldmark(second, "-importGlobalSettings", "s.txt", "-quit")
    if r.returncode == 0:
        fail("an import of s.txt exited 0")
    whole = open(os.path.join(WORK, "s.vmconfig"), "rb").read()
    rng = random.Random(11)
    for i in range(30):
        data = bytearray(whole[:rng.randrange(len(whole) + 1)])
        for _ in range(rng.randrange(3)):
            if data:
                data[rng.randrange(len(data))] = rng.randrange(256)
        with open(os.path.join(WORK, "d.vmconfig"), "wb") as f:
            f.write(bytes(data))
        r = run("config-dump", os.path.join(WORK, "d.vmconfig"))
        if r.returncode not in (0, 1):
            fail("a damaged settings file exited %d" % r.returncode)


def kept_settings():
    """A setting changed by -set is there for the next run; a save cut
    short (the run killed by its file-size limit while it writes the
    settings) or a refused command line leaves the previous settings
    readable."""
    folder = os.path.join(WORK, "config-kept")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    section = os.path.join(folder, "Orvanta", "Veldmark", "Settings")
    value = os.path.join(section, "appConfig.value")

    def exported(name, extra=()):
        path = os.path.join(WORK, name + ".vmconfig")
        if os.path.exists(path):
            os.remove(path)
        r = veldmark(folder, *extra, "-exportGlobalSettings", name, "-quit")
        if r.returncode != 0 or not os.path.exists(path):
            fail("the export %s exited %d: %s" % (name, r.returncode, r.stderr))
        return dump(path).get("AppForceEqualCalibration")

    r = veldmark(folder, "-set", "AppForceEqualCalibration=true", "-quit")
    if r.returncode != 0:
        fail("the -set run exited %d: %s" % (r.returncode, r.stderr))
    if not os.path.isfile(value):
        fail("the -set run wrote no settings file (%r)" % sorted(os.listdir(folder)))
    got = exported("kept")
    if got != ("bool", "true"):
        fail("the next run's export shows AppForceEqualCalibration %r, not true" % (got,))
    before = open(value, "rb").read()

    # A refused command line ends before its batch starts: nothing written.
    r = veldmark(folder, "-set", "AppForceEqualCalibration=false", "-noSuchKeyword", "-quit")
    if r.returncode != 1 or open(value, "rb").read() != before:
        fail("a refused command line exited %d or changed the settings" % r.returncode)

    # Killed during the save: the limit lies below the settings' size and
    # above everything else the run writes.
    def limited():
        import resource
        resource.setrlimit(resource.RLIMIT_FSIZE, (len(before) // 2, resource.RLIM_INFINITY))

    temp = os.path.join(WORK, "temp")
    env = dict(os.environ, XDG_CONFIG_HOME=folder, VELDMARK_TEMP_DIR=temp)
    r = subprocess.run([VELDMARK, "-set", "AppForceEqualCalibration=false", "-quit"], env=env, cwd=WORK,
                       capture_output=True, timeout=120, preexec_fn=limited)
    cut = [n for n in os.listdir(section) if n.startswith(".") or n.endswith(".tmp")]
    if r.returncode >= 0 or not cut:
        fail("the limited run exited %d leaving %r: not killed during its save" % (r.returncode, cut))
    if open(value, "rb").read() != before:
        fail("a save killed midway changed the settings file")
    got = exported("after_kill")
    if got != ("bool", "true"):
        fail("after a killed save the export shows AppForceEqualCalibration %r" % (got,))
    got = exported("changed", ("-set", "AppForceEqualCalibration=false"))
    if got != ("bool", "false") or exported("changed_kept") != ("bool", "false"):
        fail("a second change was not kept")


def main():
    os.makedirs(WORK, exist_ok=True)
    values = ["0x1f", "0x1F", "007", "TRUE", "", "-12", "1.5", "2e3", "abc", "0x0", "12 ", "False"]
    entries = "".join('<entry key="k%d" value="%s"/>' % (i, v) for i, v in enumerate(values))
    for form in ("{%s}" % GUID, GUID):
        path = write("braces.xml" if form.startswith("{") else "plain.xml",
                     '<?xml version="1.0"?>\n<Configuration id="%s">%s</Configuration>\n' % (form, entries))
        r = run("config-read", path)
        if r.returncode != 0:
            fail("config-read exited %d: %s" % (r.returncode, r.stderr))
        lines = r.stdout.splitlines()
        if lines[0] != "id {%s}" % GUID:
            fail("id line %r for %s" % (lines[0], form))
        got = [line.split(" ", 3) for line in lines[1:]]
        if [g[1] for g in got] != ["k%d" % i for i in range(len(values))]:
            fail("entries not in file order: %r" % lines)
        for (_, key, kind, *rest), value in zip(got, values):
            if kind != expected_type(value):
                fail("%s=%r read as %s, expected %s" % (key, value, kind, expected_type(value)))
            shown = rest[0] if rest else ""
            if kind == "uint" and int(shown) != int(value, 16):
                fail("%s=%r gave %s" % (key, value, shown))
            if kind == "double" and float(shown) != (float(value) if value.strip() else 0.0):
                fail("%s=%r gave %s" % (key, value, shown))
    r = run("config-read", write("none.xml", '<Configuration><entry key="a" value="1"/></Configuration>'))
    if r.returncode != 0 or r.stdout.splitlines()[0] != "id none":
        fail("a file without id: %r" % r.stdout)

    # Damaged files: no Configuration element, bad identifiers, cut text.
    for i, text in enumerate(["", "<root/>", "<root><Configuration/></root>",
                              '<Configuration id="{%s"/>' % GUID, '<Configuration id="xyz"/>']):
        r = run("config-read", write("bad%d.xml" % i, text))
        if r.returncode != 1:
            fail("damaged file %r exited %d" % (text, r.returncode))
    good = '<Configuration id="{%s}">%s</Configuration>' % (GUID, entries)
    rng = random.Random(7)
    for i in range(40):
        cut = list(good[:rng.randrange(len(good))])
        for _ in range(rng.randrange(4)):
            if cut:
                cut[rng.randrange(len(cut))] = rng.choice('<>"/= x')
        r = run("config-read", write("cut.xml", "".join(cut)))
        if r.returncode not in (0, 1):
            fail("a damaged file exited %d" % r.returncode)
    global_settings()
    kept_settings()
    print("settings files: ok")


main()
