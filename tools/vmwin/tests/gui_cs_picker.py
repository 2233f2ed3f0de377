"""The coordinate-system picker from the window, on "appConfig" as a
coordinate-system row opens it, with a database of the 120 UTM zones,
"WGS 84" and entries to skip:
  - after Import the list holds the two recent systems, then the valid
    entries in file order with their units, and the database box names the
    file's authority "tst"; "utm 33" leaves zones 32633 and 32733;
  - Select writes the zone's definition, its label and its details, and the
    recent list (read back with an independent reader of the settings blob)
    has it first with the old first two after it;
  - a filter matching nothing, then Select, answers 1 and writes nothing;
    with the database file gone the error box is recorded and the recent
    rows stay; a stored placement far off screen opens on screen."""

import os
import struct
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import registry_files as reg  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
KEY = "CoordinateSystemGroundPoints"
REG_BINARY = 3


def zone_entries():
    out = []
    for south in (False, True):
        for zone in range(1, 61):
            code = (32700 if south else 32600) + zone
            definition = "+proj=utm +zone=%d%s +datum=WGS84 +units=m +no_defs" % (zone, " +south" if south else "")
            out.append((str(code), "WGS 84 / UTM zone %d%s" % (zone, "S" if south else "N"), definition, "m"))
    return out


def write_database(path):
    valid = zone_entries()[:60]
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<CoordinateSystems authority="tst">']
    for code, name, definition, _ in valid:
        lines.append('  <cs id="%s" desc="%s" params="%s"/>' % (code, name, definition))
    # To be skipped: no params, a definition the library refuses, a name
    # longer than a text may be, an element that is not "cs".
    lines.append('  <cs id="1" desc="no params"/>')
    lines.append('  <cs id="2" desc="unknown" params="+proj=nosuch"/>')
    lines.append('  <cs id="3" desc="%s" params="+proj=longlat +datum=WGS84 +no_defs"/>' % ("x" * 40000))
    lines.append('  <other id="5" desc="not cs" params="+proj=longlat +datum=WGS84 +no_defs"/>')
    wgs = ("4326", "WGS 84", "+proj=longlat +datum=WGS84 +no_defs", "deg")
    lines.append('  <cs id="%s" desc="%s" params="%s"/>' % wgs[:3])
    south = zone_entries()[60:]
    for code, name, definition, _ in south:
        lines.append('  <cs id="%s" desc="%s" params="%s"/>' % (code, name, definition))
    lines.append("</CoordinateSystems>")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return valid + [wgs] + south


def picker_of(dump):
    for window in (dump or {}).get("windows") or []:
        if window.get("objectName") == "CsPickerDialog":
            return window
    return None


def picker_dump(name):
    return (picker_of(check.load_json(name)) or {}).get("CsPickerDialog") or {}


def answer_of(stdout):
    for line in (stdout or "").splitlines():
        if line.startswith("pick-cs %s: " % KEY):
            return line.split(": ", 1)[1].strip()
    return None


def text_of(store, name):
    value = store.get(name)
    return value[1] if value else None


RECENT = [["epsg:4326", "GPS (WGS 84)", "deg"], ["local:1", "Euclidean", "m"]]


def run(folder):
    os.makedirs(folder)
    database = os.path.join(folder, "db.xml")
    entries = write_database(database)
    settings = check.path("S")
    # A settings folder the start reads, so that the exit saves the store
    # the pick changes after the script's last step.
    if not check.vmwin_script_ok(settings, "wait-idle", "the first start"):
        return
    script = ('pick-cs %s "Ground points"; files %s db.xml; click @csImport; wait-idle; dump p1.json; '
              'type @csFilter "utm 33"; wait-idle; dump p2.json; click @csSelect' % (KEY, folder))
    result = check.vmwin_script(settings, script, "the pick")
    if result is None:
        return
    check.expect(result.returncode == 0, "the pick runs (got %d: %s)" % (result.returncode, result.stderr.strip()))
    check.expect(answer_of(result.stdout) == "0x00000000", "pick-cs answers 0 (got %r)" % result.stdout)

    dialog = picker_of(check.load_json("p1.json"))
    check.expect(dialog is not None and dialog.get("text") == "Ground points", "the picker shows its caption")
    p1 = picker_dump("p1.json")
    wanted = RECENT + [[code, name, units] for code, name, _, units in entries]
    rows = p1.get("rows") or []
    check.expect(rows == wanted, "p1 lists the recent ones then the %d valid entries in file order (got %d rows, "
                 "first differing %r)" % (len(entries), len(rows),
                                          next(((a, b) for a, b in zip(rows, wanted) if a != b), None)))
    check.expect((p1.get("database") or [None])[0] == "tst", "the database box names tst first (got %r)" %
                 p1.get("database"))
    check.expect(p1.get("recent") == 2 and p1.get("entries") == len(wanted),
                 "entries and recent count (got %r, %r)" % (p1.get("entries"), p1.get("recent")))
    p2 = [row[0] for row in picker_dump("p2.json").get("rows") or []]
    check.expect(p2 == ["32633", "32733"], "utm 33 leaves 32633 and 32733 (got %r)" % p2)

    store = reg.decode_store(settings) or {}
    zone33 = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"
    check.expect(text_of(store, KEY) == zone33, "the key holds zone 33 (got %r)" % text_of(store, KEY))
    check.expect(text_of(store, KEY + "Type") == "tst:32633 - WGS 84 / UTM zone 33N",
                 "the label (got %r)" % text_of(store, KEY + "Type"))
    check.expect(text_of(store, KEY + "Projection") == "utm", "the projection (got %r)" %
                 text_of(store, KEY + "Projection"))
    recent = [text_of(store, "CoordinateSystemLruId%d" % i) for i in range(3)]
    check.expect(recent == ["tst:32633", "epsg:4326", "local:1"], "the recent list (got %r)" % recent)

    # A filter that matches nothing, then Select: cancelled, nothing written.
    before = reg.decode_store(settings) or {}
    result = check.vmwin_script(settings, 'pick-cs %s; type @csFilter "zzzz nothing"; wait-idle; click @csSelect' %
                                KEY, "the empty pick")
    if result is not None:
        check.expect(answer_of(result.stdout) == "0x00000001", "an empty list answers 1 (got %r)" % result.stdout)
        after = reg.decode_store(settings) or {}
        changed = sorted(k for k in set(before) | set(after)
                         if (k.startswith(KEY) or k.startswith("CoordinateSystemLru")) and before.get(k) != after.get(k))
        check.expect(not changed, "the store is unchanged (changed %r)" % changed)

    # The database file gone: the error box, the recent rows stay.
    os.remove(database)
    script = "pick-cs %s; wait-idle; messages m.json; dump p3.json; click @csCancel" % KEY
    result = check.vmwin_script(settings, script, "the missing database")
    if result is not None:
        check.expect(answer_of(result.stdout) == "0x00000001", "Cancel answers 1 (got %r)" % result.stdout)
        messages = check.load_json("m.json")
        boxes = messages.get("messages", messages) if isinstance(messages, dict) else (messages or [])
        check.expect(any("Error opening file" in str(box) for box in boxes),
                     "messages record \"Error opening file\" (got %r)" % boxes)
        p3 = [row[0] for row in picker_dump("p3.json").get("rows") or []]
        check.expect(p3 == ["tst:32633", "epsg:4326", "local:1"], "the recent rows stay (got %r)" % p3)

    # A placement stored far left of every screen.
    payload = struct.pack("<7i", -20000, 50, -19400, 550, 125, 360, 45)
    reg.write_value(settings, reg.SECTION + "\\DC-CoordinateSystemSelectDialog", "winRect", REG_BINARY, payload)
    result = check.vmwin_script(settings, "pick-cs %s; dump p4.json; click @csCancel" % KEY, "the planted placement")
    if result is not None:
        dialog = picker_of(check.load_json("p4.json")) or {}
        x, y, w, h = (dialog.get("geometry") or [0, 0, 0, 0])
        check.expect(0 <= x < 1600 and 0 <= y < 1000 and w == 600 and h == 500,
                     "the planted placement opens on screen with its size (got %r)" % dialog.get("geometry"))


def main():
    if not os.access(check.args.vmwin, os.X_OK):
        print("no %s: skipped" % check.args.vmwin)
        sys.exit(vmwin_check.SKIP)
    try:
        run(check.path("DIR"))
    except Exception:  # reported, not raised: the work folder is kept
        check.expect(False, traceback.format_exc())
    check.finish()


main()
