"""The unwrap tool and the advanced triangle selection through vmwin, on
fountain-P11 aligned by the batch with a grid mesh attached by vmprobe:
"Advanced" opens "Advanced Selection Tool" with the model's average edge
length in units and no "Please wait" row once the length is known, and
pressed again closes it; "Unwrap" opens "Unwrap Tool" with the optimal
texel size per texel and the "Unwrap" button once the statistics are in,
and pressed again closes it. `hold` steps between them print nothing."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cp_fixture  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
probe = check.vmprobe
images = check.fountain_images()


def grid_obj(columns, rows):
    """A sheet of columns x rows vertices as OBJ text."""
    lines = []
    for j in range(rows):
        for i in range(columns):
            lines.append("v %.9g %.9g %.9g\n" % (i * 0.1, j * 0.1, 0.02 * ((i * 7 + j * 3) % 5)))
    for j in range(rows - 1):
        for i in range(columns - 1):
            a = j * columns + i + 1
            lines.append("f %d %d %d\nf %d %d %d\n" % (a, a + 1, a + columns + 1, a, a + columns + 1, a + columns))
    return "".join(lines)


def titles(name):
    dump = check.load_json(name) or {}
    return [p.get("title") for p in dump.get("panels") or []]


if not check.batch_align(images, "f.vmproj"):
    check.finish()
with open(check.path("grid.obj"), "w") as f:
    f.write(grid_obj(21, 16))
added = check.run([probe, "model-doc", "add-mesh", "f.vmproj", "--obj", "grid.obj", "--parts", "2", "--name",
                   "Relief"], timeout=300)
check.expect(added.returncode == 0, "vmprobe adds the model (got %d: %s)" % (added.returncode, added.stderr[-400:]))
if added.returncode != 0:
    check.finish()

SELECTION = "Advanced Selection Tool"
UNWRAP = "Unwrap Tool"
script = "; ".join([
    "open f.vmproj", "select-model Relief", "press ID_SELECT_VERTICES_BY_TRIANGLE_PROPERTIES", "wait-idle",
    "dump-panels v0.json", "hold +ctrl+shift", "press ID_SELECT_VERTICES_BY_TRIANGLE_PROPERTIES", "wait-idle",
    "hold none", "dump-panels v1.json", "press ID_UNWRAP_TOOL", "wait-idle", "dump-panels u0.json",
    "press ID_UNWRAP_TOOL", "wait-idle", "dump-panels u1.json"])
result = check.vmwin_script(check.path("S-tools"), script, "the tool panels")
if result is not None:
    check.expect(result.returncode == 0, "the run exits 0 (got %d: %s)" % (result.returncode,
                                                                         result.stderr.strip()[-400:]))
    check.expect("hold" not in result.stdout, "hold prints nothing (got %r)" % result.stdout[-400:])

    rows = cp_fixture.panel_rows(check, "v0.json", SELECTION)
    length = rows.get("mvsFltAverageEdgeLength") or ""
    check.expect(re.match(r"^\d+\.\d{6} \S.*$", length) is not None,
                 "v0: the average edge length is a length in units (got %r)" % length)
    check.expect("mvsFltProcessing" not in rows, "v0: no Please wait row (got %r)" % sorted(k for k in rows if k))
    check.expect("mvsFltMarkLargeTriangles" in rows and "selectLargestCc" in rows,
                 "v0: the selection buttons are shown (got %r)" % sorted(k for k in rows if k))
    check.expect(SELECTION not in titles("v1.json"), "v1: the selection panel closed (got %r)" % titles("v1.json"))

    rows = cp_fixture.panel_rows(check, "u0.json", UNWRAP)
    texel = rows.get("unwrapOptimalTexelSize") or ""
    check.expect(re.match(r"^\d+\.\d{6} \S+ per texel$", texel) is not None,
                 "u0: the optimal texel size per texel (got %r)" % texel)
    check.expect("unwrapCalc" in rows and "processing" not in rows,
                 "u0: the Unwrap button, no Please wait row (got %r)" % sorted(k for k in rows if k))
    check.expect(rows.get("unwrapGutter") == "2", "u0: the gutter's default (got %r)" % rows.get("unwrapGutter"))
    check.expect(UNWRAP not in titles("u1.json"), "u1: the unwrap panel closed (got %r)" % titles("u1.json"))
check.finish()
