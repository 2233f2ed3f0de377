"""SHIFT held as the window starts (--hold-shift): the reset dialog opens
before the settings are read, and the first steps run inside its loop; the
steps after it closes run once the frame has started. The settings folder
holds "Don't show again" answers ("DSTA-", a value and a key), a hint box's
"DS-" answer, planted panel group states ("panelstates"), a dialog
placement ("D-") and the coordinate-system dialog's placement ("DC-"
key), layout 5 and the setting "f002" = 12345. Cancel keeps all of it;
option 1 (one Down in the list) forgets the answers, the group states,
the placements and the layout and keeps the setting and the hint's
answer; option 0 starts from the default settings, dropping "f002" but
keeping the answers; option 3 leaves neither. The registry's files are
read here on their own."""

import os
import shutil
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import registry_files as reg  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
SECTION = reg.SECTION
ANSWER = "DSTA-0123456789abcdef0123456789abcdef-Planted"
ANSWER_KEY = "DSTA-fedcba9876543210fedcba9876543210-Planted"
HINT = "DS-PlantedHint"
PLACEMENT = "D-PlantedDialog"
CS_PLACEMENT = "DC-CoordinateSystemSelectDialog"
# Group row ids that no panel of the program uses, with their flags.
GROUPS = {901: 1, 902: 0}


def panel_states_blob(groups):
    raw = struct.pack("<Q", len(groups))
    for row, flag in sorted(groups.items()):
        raw += struct.pack("<IB", row, flag)
    return zlib.compress(raw, 5)


def stored_groups(settings):
    value = reg.read_value(settings, SECTION, "panelstates")
    if value is None:
        return {}
    raw = zlib.decompress(value[1])
    count = struct.unpack("<Q", raw[:8])[0]
    check.expect(len(raw) == 8 + 5 * count, "panelstates holds %d whole entries" % count)
    groups = {}
    for i in range(count):
        row, flag = struct.unpack("<IB", raw[8 + 5 * i:13 + 5 * i])
        groups[row] = flag
    return groups


def plant(settings):
    """The settings of an earlier run, then the values it would have kept."""
    if not check.vmwin_script_ok(settings, "set f002 12345; layout 5", "the planting run"):
        return False
    folder = check.path(settings)
    reg.write_value(folder, SECTION, ANSWER, reg.REG_DWORD, struct.pack("<I", 6))
    reg.write_value(folder, SECTION + "\\" + ANSWER_KEY, "answer", reg.REG_DWORD, struct.pack("<I", 7))
    reg.write_value(folder, SECTION, HINT, reg.REG_DWORD, struct.pack("<I", 1))
    reg.write_value(folder, SECTION, "panelstates", reg.REG_BINARY, panel_states_blob(GROUPS))
    reg.write_value(folder, SECTION, PLACEMENT, reg.REG_BINARY, reg.encode_rect(10, 20, 410, 320))
    reg.write_value(folder, SECTION + "\\" + CS_PLACEMENT, "winRect", reg.REG_BINARY,
                    reg.encode_rect(30, 40, 530, 440))
    return True


def state(settings):
    folder = check.path(settings)
    names = reg.value_names(folder, SECTION)
    store = reg.decode_store(folder) or {}
    groups = stored_groups(folder)
    return {
        "answers": ANSWER in names and reg.key_folder(folder, SECTION + "\\" + ANSWER_KEY) is not None,
        "hint": HINT in names,
        "groups": all(groups.get(row) == flag for row, flag in GROUPS.items()),
        "placements": PLACEMENT in names and reg.key_folder(folder, SECTION + "\\" + CS_PLACEMENT) is not None,
        "f002": store.get("f002") == (reg.INT32, 12345),
    }


def frame_layout(name):
    dump = check.load_json(name)
    frames = [w for w in (dump or {}).get("windows", []) if w.get("objectName") == "MainFrame"]
    return frames[0].get("layout") if frames else None


if not plant("base"):
    check.finish()
kept = {"answers": True, "hint": True, "groups": True, "placements": True, "f002": True}
check.expect(state("base") == kept, "the planted state is there (got %r)" % state("base"))

# Cancel: the dialog's texts, its four options and the first chosen; the
# start then reads everything as it was.
shutil.copytree(check.path("base"), check.path("cancel"))
result = check.run([check.args.vmwin, "--settings-dir", "cancel", "--gl-samples", "0", "--hold-shift", "-c",
                    "dump r0.json; click @resetCancel; dump after0.json"])
check.expect(result.returncode == 0, "the cancelled run exits 0 (got %d: %s)" % (result.returncode, result.stderr))
r0 = check.load_json("r0.json") or {}
dialogs = [w for w in r0.get("windows", []) if w.get("objectName") == "ResetDialog"]
shown = [w.get("objectName") for w in r0.get("windows", [])]
check.expect(len(dialogs) == 1, "one reset dialog shows (got %r)" % shown)
check.expect(not any(w.get("objectName") == "MainFrame" for w in r0.get("windows", [])),
             "the dialog shows before the frame")
if dialogs:
    dialog = dialogs[0]
    check.expect(dialog.get("text") == "Veldmark Reset", "the caption (got %r)" % dialog.get("text"))
    extra = dialog.get("ResetDialog", {})
    check.expect(extra.get("options") == ["Reset the application settings", "Reset the user interface and layout",
                                          "Reset both config & UI", "Make it like a clean install"],
                 "the four options (got %r)" % extra.get("options"))
    check.expect(extra.get("index") == 0, "the first option is chosen (got %r)" % extra.get("index"))
    check.expect(r0.get("focus") == "resetOptions", "the list has the focus (got %r)" % r0.get("focus"))
    for name in ("resetOptions", "resetOk", "resetCancel"):
        check.expect(vmwin_check.find(dialogs, name) is not None, "the dialog holds %s" % name)
check.expect(frame_layout("after0.json") == 5, "the stored layout 5 applies (got %r)" % frame_layout("after0.json"))
check.expect(state("cancel") == kept, "Cancel keeps everything (got %r)" % state("cancel"))

# The options, chosen with Down keys in the list.
cases = [
    (1, {"answers": False, "hint": True, "groups": False, "placements": False, "f002": True}, 0),
    (0, {"answers": True, "hint": True, "groups": True, "placements": True, "f002": False}, 5),
    (3, {"answers": False, "hint": False, "groups": False, "placements": False, "f002": False}, 0),
]
for option, expected, layout in cases:
    folder = "option%d" % option
    shutil.copytree(check.path("base"), check.path(folder))
    steps = ["key @resetOptions Down"] * option + ["click @resetOk", "dump after%d.json" % (option + 1)]
    result = check.run([check.args.vmwin, "--settings-dir", folder, "--gl-samples", "0", "--hold-shift", "-c",
                        "; ".join(steps)])
    check.expect(result.returncode == 0,
                 "option %d's run exits 0 (got %d: %s)" % (option, result.returncode, result.stderr))
    got = frame_layout("after%d.json" % (option + 1))
    check.expect(got == layout, "option %d: the frame starts in layout %r (got %r)" % (option, layout, got))
    check.expect(state(folder) == expected, "option %d leaves %r (got %r)" % (option, expected, state(folder)))

# Wrong inputs: a failing step inside the dialog ends the run with its line
# (the start goes on as after Cancel); steps that end inside the dialog end
# the run; a gallery control has no start to hold SHIFT for.
shutil.copytree(check.path("base"), check.path("wrong"))
result = check.run([check.args.vmwin, "--settings-dir", "wrong", "--gl-samples", "0", "--hold-shift", "-c",
                    "click @nosuch; dump never.json"])
check.expect(result.returncode == 1 and "step 1 (click @nosuch)" in result.stderr,
             "a failing step in the dialog exits 1 (got %d: %s)" % (result.returncode, result.stderr))
check.expect(not os.path.exists(check.path("never.json")), "no step runs after the failing one")
check.expect(state("wrong") == kept, "the failed run keeps everything (got %r)" % state("wrong"))
result = check.run([check.args.vmwin, "--settings-dir", "wrong", "--gl-samples", "0", "--hold-shift", "-c",
                    "dump only.json"])
check.expect(result.returncode == 0 and check.load_json("only.json") is not None,
             "steps ending inside the dialog end the run (got %d: %s)" % (result.returncode, result.stderr))
result = check.run([check.args.vmwin, "--offscreen", "--hold-shift", "--widget", "Tree", "w.json", "-c", "dump w.json"])
check.expect(result.returncode == 2 and "--hold-shift needs the main window" in result.stderr,
             "--hold-shift with a gallery control is refused (got %d: %s)" % (result.returncode, result.stderr))

check.finish()
