"""The window's rig editing setting "appInt" set by the batch: thirteen
64 x 48 JPEGs (R{1,2}_P{1,2,3}_C{0,1}.jpg and loose.jpg) added by
`Veldmark -set appInt=true -addFolder img -save p.vmproj -quit` on the
settings folder S, and by the same batch without `-set` on S0:
  - both batches exit 0 and save a project of thirteen inputs;
  - a bad value (`-set appInt=2`) is refused before anything runs;
  - in vmwin over S the "Inputs" panel of Project/Images holds the rig
    button "inCreateRig" and the Application Settings show "appInt" as
    "True"; over S0 neither the button nor a true "appInt"."""

import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
rng = np.random.default_rng(201)
os.makedirs(check.path("img"), exist_ok=True)
names = ["R%d_P%d_C%d.jpg" % (r, p, c) for r in (1, 2) for p in (1, 2, 3) for c in (0, 1)] + ["loose.jpg"]
for name in names:
    pixels = (rng.random((48, 64, 3)) * 255).astype(np.uint8)
    Image.fromarray(pixels).save(check.path("img", name), quality=90)


def settings_env(settings):
    """The batch's view of a window run's settings folder."""
    folder = check.path(settings)
    for sub in ("machine", "temp"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    return dict(XDG_CONFIG_HOME=folder, VELDMARK_MACHINE_SETTINGS_DIR=os.path.join(folder, "machine"),
                VELDMARK_TEMP_DIR=os.path.join(folder, "temp"))


def batch(settings, project, extra):
    result = check.run([check.args.veldmark] + extra + ["-addFolder", "img", "-save", project, "-quit"],
                       timeout=300, **settings_env(settings))
    check.expect(result.returncode == 0, "%s: the batch exits 0 (got %d: %s)" % (project, result.returncode,
                                                                                result.stderr[-400:]))
    check.expect(os.path.isfile(check.path(project)), "%s: the batch saves the project" % project)
    return result.returncode == 0


refused = check.run([check.args.veldmark, "-set", "appInt=2", "-quit"], timeout=120, **settings_env("S1"))
check.expect(refused.returncode != 0 and "appInt" in refused.stderr,
             "appInt=2 is refused naming the setting (got %d: %s)" % (refused.returncode, refused.stderr[-300:]))

ran = batch("S", "p.vmproj", ["-set", "appInt=true"]) & batch("S0", "q.vmproj", [])
if not ran:
    check.finish()


def window(settings, project):
    script = "; ".join(["open " + project, "layout 6", "view 0 inputs", "dump-tree inputs t.json",
                        "click-row inputs Project/Images double", "dump-panels a.json", "press ID_APP_SETTINGS",
                        "dump-panels b.json"])
    result = check.vmwin_script(settings, script, settings)
    if result is None:
        return None
    check.expect(result.returncode == 0, "%s: the window script runs (got %d: %s)" % (
        settings, result.returncode, result.stderr.strip()[-400:]))
    if result.returncode != 0:
        return None
    tree = check.load_json("t.json") or {}
    inputs = [row for row in tree.get("rows") or [] if row.get("path", "").startswith("Project/Images/")]
    check.expect(len(inputs) == len(names), "%s: thirteen inputs (got %d)" % (settings, len(inputs)))
    panels = {p.get("title"): p.get("rows") or [] for p in (check.load_json("a.json") or {}).get("panels") or []}
    keys = {row.get("key") for row in panels.get("Inputs", [])}
    settings_rows = [row for p in (check.load_json("b.json") or {}).get("panels") or [] for row in p.get("rows") or []
                     if row.get("key") == "appInt"]
    return keys, settings_rows


on = window("S", "p.vmproj")
if on is not None:
    keys, rows = on
    check.expect("inCreateRig" in keys, "S: the Inputs panel holds inCreateRig (got %r)" % sorted(k or "" for k in keys))
    check.expect(len(rows) == 1 and rows[0].get("shown") == "True",
                 "S: the Application Settings show appInt True (got %r)" % rows)
off = window("S0", "q.vmproj")
if off is not None:
    keys, rows = off
    check.expect(keys and "inCreateRig" not in keys,
                 "S0: the Inputs panel has no inCreateRig (got %r)" % sorted(k or "" for k in keys))
    check.expect(len(rows) == 1 and rows[0].get("shown") == "False",
                 "S0: the Application Settings show appInt False (got %r)" % rows)
check.finish()
