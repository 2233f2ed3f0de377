"""The laser-scan import through the window, against the batch's import
of the same PTX room scan (360 x 120) with lasRegistration 4,
lasFeatureInputChannel 1, lasNoiseProfile 1, lasOutputPathType 1 and
lasCustomPath OUT:
  - "Import laser scan data" with room.ptx shows "Laser Scan Import"; its
    rows set to Intensity, "Generic time-of-flight scanner", Custom and
    OUT, OK writes OUT/room_K.lsp byte for byte as the batch's, but for
    the 16-byte scan id at offset 8 (new for every import), and the saved
    project lists the same inputs as the batch's;
  - a second run shows those values again (kept in "appConfig"); OK with
    an empty custom folder is refused with a message and the dialog stays;
    Cancel then writes no ".lsp" anywhere."""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "vmprobe", "tests"))
import registry_files  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
try:
    import numpy  # noqa: F401
    from check_laser_scan_import import room_scan  # noqa: E402
except ImportError:
    print("numpy not found: skipped")
    sys.exit(vmwin_check.SKIP)

veldmark = os.path.abspath(check.args.veldmark)
DIALOG = "Laser Scan Import"
PROFILE = "Generic time-of-flight scanner"
REFUSAL = "Please choose the custom folder for the imported scans, or place them with the original files."
SCAN_ID = slice(8, 24)


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def settings_env(settings):
    """The batch's view of a window run's settings folder."""
    for sub in ("machine", "temp"):
        os.makedirs(os.path.join(settings, sub), exist_ok=True)
    return dict(XDG_CONFIG_HOME=settings, VELDMARK_MACHINE_SETTINGS_DIR=os.path.join(settings, "machine"),
                VELDMARK_TEMP_DIR=os.path.join(settings, "temp"))


def scan_files(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".lsp")) if os.path.isdir(folder) else []


def all_scan_files():
    found = []
    for top, _, names in os.walk(check.work):
        found += [os.path.join(top, n) for n in names if n.endswith(".lsp")]
    return sorted(found)


def dialog_rows(dump, title):
    """The grid rows of the panel inside the dialog captioned `title`."""
    for window in (dump or {}).get("windows", []):
        if (window.get("dialog") or {}).get("caption") != title:
            continue
        for node in vmwin_check.walk(window):
            if "grid" in node:
                return node["grid"]
    return None


def shown(rows, key):
    for entry in rows or []:
        if entry.get("key") == key:
            return entry.get("shown")
    return None


def messages_of(name):
    loaded = check.load_json(name)
    if isinstance(loaded, dict):
        loaded = loaded.get("messages", [])
    return loaded if isinstance(loaded, list) else []


def inputs_of(project):
    out = check.vmprobe_output("project-cameras", project)
    return sorted(line for line in (out or "").splitlines() if line.startswith("input "))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def without_id(data):
    return data[:SCAN_ID.start] + data[SCAN_ID.stop:]


# --- The scan and the batch's import ------------------------------------------------
folder = check.path("DIR")
os.makedirs(folder)
text, _ = room_scan(360, 120, 37)
with open(os.path.join(folder, "room.ptx"), "w") as f:
    f.write(text)
out = check.path("OUT")
os.makedirs(out)
with open(check.path("cfg.xml"), "w") as f:
    f.write('<?xml version="1.0"?>\n<Configuration>\n<entry key="lasRegistration" value="4"/>\n'
            '<entry key="lasFeatureInputChannel" value="1"/>\n<entry key="lasNoiseProfile" value="1"/>\n'
            '<entry key="lasOutputPathType" value="1"/>\n<entry key="lasCustomPath" value="%s"/>\n'
            '</Configuration>\n' % out)
batch = check.run([veldmark, "-importLaserScan", os.path.join(folder, "room.ptx"), check.path("cfg.xml"), "-save",
                   check.path("b.vmproj"), "-quit"], timeout=240, **settings_env(check.path("S-batch")))
check.expect(batch.returncode == 0 and os.path.isfile(check.path("b.vmproj")),
             "the batch imports room.ptx (got %d: %s)" % (batch.returncode, batch.stderr[-400:]))
reference = check.path("REF")
os.makedirs(reference)
written = scan_files(out)
check.expect(len(written) > 0, "the batch writes face files into OUT")
for name in written:
    shutil.move(os.path.join(out, name), os.path.join(reference, name))
if batch.returncode != 0 or not written:
    check.finish()

# --- The window's import --------------------------------------------------------------
settings = check.path("S")
script = ("files %s room.ptx; press ID_LOAD_LASER_SCAN; edit-row lasFeatureInputChannel Intensity; "
          "edit-row lasNoiseProfile %s; edit-row lasOutputPathType Custom; edit-row lasCustomPath %s; "
          "button \"OK\"; wait-idle; files %s w.vmproj; press ID_FILE_SAVE_AS; wait-idle" %
          (quoted(folder), quoted(PROFILE), quoted(out), quoted(check.path("OUT2"))))
os.makedirs(check.path("OUT2"))
if check.vmwin_script_ok(settings, script, "the window's import"):
    check.expect(scan_files(out) == written, "the window writes the batch's face files (got %r, want %r)" %
                 (scan_files(out), written))
    for name in written:
        mine = os.path.join(out, name)
        if os.path.isfile(mine):
            check.expect(without_id(read_bytes(mine)) == without_id(read_bytes(os.path.join(reference, name))),
                         "OUT/%s is the batch's but for its scan id" % name)
    batch_inputs = inputs_of(check.path("b.vmproj"))
    check.expect(len(batch_inputs) == len(written), "b.vmproj lists the faces (got %r)" % batch_inputs)
    check.expect(inputs_of(check.path("OUT2", "w.vmproj")) == batch_inputs,
                 "w.vmproj lists the batch's inputs (got %r, want %r)" %
                 (inputs_of(check.path("OUT2", "w.vmproj")), batch_inputs))
    store = registry_files.decode_store(settings) or {}
    for key, wanted in (("lasRegistration", 4), ("lasFeatureInputChannel", 1), ("lasNoiseProfile", 1),
                        ("lasOutputPathType", 1), ("lasCustomPath", out)):
        got = (store.get(key) or (None, None))[1]
        check.expect(got == wanted, "appConfig holds %s %r (got %r)" % (key, wanted, got))

# --- The refused OK and Cancel ----------------------------------------------------------
before = all_scan_files()
script = ("files %s room.ptx; press ID_LOAD_LASER_SCAN; dump %s; edit-row lasCustomPath \"\"; button \"OK\"; "
          "messages %s; dump %s; button \"Cancel\"; wait-idle" %
          (quoted(folder), quoted(check.path("p.json")), quoted(check.path("m.json")), quoted(check.path("q.json"))))
if check.vmwin_script_ok(settings, script, "the refused import"):
    rows = dialog_rows(check.load_json("p.json"), DIALOG)
    check.expect(rows is not None, "p.json shows the %r dialog with its rows" % DIALOG)
    for key, wanted in (("lasFeatureInputChannel", "Intensity"), ("lasNoiseProfile", PROFILE),
                        ("lasOutputPathType", "Custom"), ("lasCustomPath", out)):
        check.expect(shown(rows, key) == wanted, "p.json: %s shows %r (got %r)" % (key, wanted, shown(rows, key)))
    refusals = [m for m in messages_of("m.json") if m.get("text") == REFUSAL]
    check.expect(len(refusals) == 1, "m.json holds the refusal once (got %r)" %
                 [m.get("text") for m in messages_of("m.json")])
    check.expect(dialog_rows(check.load_json("q.json"), DIALOG) is not None, "q.json still shows the dialog")
    check.expect(all_scan_files() == before, "no new .lsp file (got %r)" % sorted(set(all_scan_files()) - set(before)))

check.finish()
