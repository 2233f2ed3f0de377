"""The image views' analysis toggles through vmwin, as a person sees them
on the ribbon: Show Matches on, Show Pivot on, Show Matches off leaves
"Show Matches" unchecked and "Show Pivot" checked, each still enabled,
while the ray of sight (disabled without inputs) stays unchecked and the
control points, which the image views show from the start, stay checked
until Show Control Points hides them. ALIGNMENT / "Settings" opens the
"Alignment Settings" panel (type 4714) in the settings stack."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin


def marks(name):
    """label: (enabled, checked) of the IMAGE / Display elements."""
    with open(check.path(name)) as f:
        ribbon = json.load(f)
    found = {}

    def walk(items):
        for e in items:
            yield e
            yield from walk(e["items"])
    for category in ribbon["categories"]:
        for panel in category["panels"]:
            if category["label"] == "IMAGE" and panel["label"] == "Display":
                for e in walk(panel["elements"]):
                    found[e["label"]] = (e["enabled"], e["checked"])
    return found


steps = ("press ID_VIEW_MATCHES; dump-ribbon a.json; press ID_SHOW_PIVOT; press ID_VIEW_MATCHES; dump-ribbon r.json; "
         "press ID_VIEW_CONTROL_POINTS; dump-ribbon c.json")
result = check.run([vmwin, "--settings-dir", "S", "-c", steps])
check.expect(result.returncode == 0, "the toggles run (got %d: %s)" % (result.returncode, result.stderr))
check.expect(result.stdout == "", "the toggles print nothing (got %r)" % result.stdout)
if result.returncode == 0:
    a = marks("a.json")
    check.expect(a.get("Show Matches") == (True, True), "a: Show Matches checked (got %r)" % (a.get("Show Matches"),))
    check.expect(a.get("Show Pivot") == (True, False), "a: Show Pivot unchecked (got %r)" % (a.get("Show Pivot"),))
    r = marks("r.json")
    check.expect(r.get("Show Matches") == (True, False),
                 "r: Show Matches unchecked (got %r)" % (r.get("Show Matches"),))
    check.expect(r.get("Show Pivot") == (True, True), "r: Show Pivot checked (got %r)" % (r.get("Show Pivot"),))
    check.expect(r.get("Ray of Sight") == (False, False) and r.get("Show Control Points") == (True, True),
                 "r: Ray of Sight unchecked and Show Control Points checked (got %r, %r)"
                 % (r.get("Ray of Sight"), r.get("Show Control Points")))
    c = marks("c.json")
    check.expect(c.get("Show Control Points") == (True, False),
                 "c: Show Control Points unchecked (got %r)" % (c.get("Show Control Points"),))

result = check.run([vmwin, "--settings-dir", "S", "-c", "press ID_ALIGNMENT_SETTINGS; dump s.json"])
check.expect(result.returncode == 0, "Settings runs (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    with open(check.path("s.json")) as f:
        dump = json.load(f)
    stacks = [node["stack"] for node in vmwin_check.walk(dump["windows"][0]) if "stack" in node]
    panels = [(p.get("title"), p.get("typeId")) for p in (stacks[0].get("panels", []) if stacks else [])]
    check.expect(panels == [("Alignment Settings", 4714)],
                 "the stack shows the alignment settings alone (got %r)" % (panels,))
check.finish()
