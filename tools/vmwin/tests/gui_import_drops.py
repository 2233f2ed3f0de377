"""Files dropped on the main window, as the desktop's drag delivers them:
  - a JPEG with an E57 scan is refused (two kinds of file), a PTX scan alone
    is taken and opens the "Laser Scan Import" dialog;
  - a dropped command file runs only after the question naming it is
    answered Yes: c1.vmcmd answered No leaves "sfmMaxFeaturesPerImage"
    unset, c2.vmcmd answered Yes stores its "sfmMaxFeaturesPerMpx" in
    "appConfig"."""

import math
import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import project_tree_model as trees  # noqa: E402
import registry_files as reg  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
q = trees.quoted
LASER_TITLE = "Laser Scan Import"
# The dropped scan reaches the laser-scan import through the frame's
# importDroppedLaserScans; while that answers E_NOTIMPL no dialog opens and
# the dialog's part of this check only reports itself pending.
LASER_DIALOG_WIRED = True


def room_scan(columns=360, rows=120):
    """A PTX scan from the middle of a 6 x 5 x 3 m room, `columns` x `rows`
    points, intensity and colour from a checker of half-metre squares."""
    lines = ["%d" % columns, "%d" % rows, "0 0 0", "1 0 0", "0 1 0", "0 0 1",
             "1 0 0 0", "0 1 0 0", "0 0 1 0", "0 0 0 1"]
    low, high = (-3.0, -2.5, -1.5), (3.0, 2.5, 1.5)
    for i in range(columns):
        a = math.pi - (i + 0.5) * 2 * math.pi / columns
        for j in range(rows):
            e = 1.2 - j * 2.4 / (rows - 1)
            d = (math.cos(a) * math.cos(e), math.sin(a) * math.cos(e), math.sin(e))
            hit = min((high[k] if d[k] > 0 else low[k]) / d[k] for k in range(3) if abs(d[k]) > 1e-12)
            p = [v * hit for v in d]
            level = 230 if int(sum(math.floor(v / 0.5) for v in p)) & 1 else 20
            lines.append("%.6f %.6f %.6f %.4f %d %d %d" % (p[0], p[1], p[2], level / 255.0, level, 255 - level,
                                                             level))
    return "\n".join(lines) + "\n"


def write(name, text):
    path = check.path(name)
    with open(path, "w") as f:
        f.write(text)
    return path


def printed(result):
    return [text for text in result.stdout.splitlines() if text.startswith("drop ")] if result else []


def windows_titled(dump, title):
    return any(node.get("text") == title for window in (dump or {}).get("windows") or []
               for node in vmwin_check.walk(window))


def messages_of(name):
    loaded = check.load_json(name)
    if isinstance(loaded, dict):
        loaded = loaded.get("messages", [])
    return loaded or []


def drops():
    scan = write("room.ptx", room_scan())
    first = write("c1.vmcmd", "# asked about, answered No\n-set sfmMaxFeaturesPerImage=11111\n")
    second = write("c2.vmcmd", "-set sfmMaxFeaturesPerMpx=22222\n")
    settings = check.path("S")

    laser = "drop main %s %s; drop main %s; dump %s" % (q(check.path("a.jpg")), q(check.path("s.e57")), q(scan),
                                                        q(check.path("d.json")))
    if LASER_DIALOG_WIRED:
        laser += '; button "Cancel"'
    result = check.vmwin_script(settings, laser, "the scan drops")
    check.expect(result is not None and result.returncode == 0,
                 "the scan drops run (got %s)" % (result.stderr.strip() if result else "no end"))
    check.expect(printed(result) == ["drop refused", "drop accepted"],
                 "a JPEG with an E57 scan is refused, the PTX scan taken (got %r)" % printed(result))
    if LASER_DIALOG_WIRED:
        check.expect(windows_titled(check.load_json("d.json"), LASER_TITLE), "the %r dialog is shown" % LASER_TITLE)
    else:
        print("pending: the dropped scan's %r dialog" % LASER_TITLE)

    script = ("answer 7; drop main %s; answer 6; drop main %s; wait-idle; messages %s" %
              (q(first), q(second), q(check.path("m.json"))))
    result = check.vmwin_script(settings, script, "the command-file drops")
    check.expect(result is not None and result.returncode == 0,
                 "the command-file drops run (got %s)" % (result.stderr.strip() if result else "no end"))
    check.expect(printed(result) == ["drop accepted", "drop accepted"],
                 "both command files are taken (got %r)" % printed(result))
    shown = messages_of("m.json")
    asked = [(m.get("answer"), os.path.basename(name)) for m in shown for name in (first, second)
             if os.path.basename(name) in (m.get("text") or "")]
    check.expect(asked == [(7, "c1.vmcmd"), (6, "c2.vmcmd")],
                 "one question names each file, answered 7 then 6 (got %r)" % shown)
    try:
        store = reg.decode_store(settings) or {}
    except (OSError, ValueError) as error:
        check.expect(False, "appConfig reads (%s)" % error)
        return
    # "appConfig" keeps the two under their short names.
    got = store.get("f001", (None, None))[1]
    check.expect(got == 22222, "appConfig holds c2's sfmMaxFeaturesPerMpx 22222 (got %r)" % (got,))
    got = store.get("f002", (None, None))[1]
    check.expect(got is not None and got != 11111,
                 "appConfig does not hold c1's sfmMaxFeaturesPerImage 11111 (got %r)" % (got,))


def main():
    if not os.access(check.args.vmwin, os.X_OK):
        print("no %s: skipped" % check.args.vmwin)
        sys.exit(vmwin_check.SKIP)
    try:
        drops()
    except Exception:  # reported, not raised: the work folder is kept
        check.expect(False, traceback.format_exc())
    check.finish()


main()
