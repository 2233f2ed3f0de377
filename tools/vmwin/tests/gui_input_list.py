"""The categorized input list of the side column through vmwin, on
fountain-P11 aligned by the batch, against vmprobe's reading of the
project: the list's root "Project" heads the inputs row (titled "Images":
the project holds images only), the control-point row and one row per
component, in component order, whatever the Display
commands chose; only pane 0 takes the list, and its Display commands are
refused while no pane shows it."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import project_tree_model as m  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
ROOT = "Project"
FIXED = ["Images", "Control points"]


def input_list(file, what):
    dump = check.load_json(file)
    node = dump and vmwin_check.find(dump["windows"], "ProjectTree")
    listed = node.get("inputlist") if node else None
    check.expect(isinstance(listed, dict), "%s: %s has the ProjectTree with its input list" % (what, file))
    return listed or {}


if not check.batch_align(images, "f.vmproj"):
    check.finish()
probe = check.vmprobe_output("project-cameras", "f.vmproj", "--points")
try:
    ref = m.parse_reference(probe or "")
except (ValueError, KeyError) as error:
    check.expect(False, "vmprobe's reading of f.vmproj is readable (%s)" % error)
    check.finish()
check.expect(len(ref.components) >= 1, "the reference has a component (got %d)" % len(ref.components))
wanted = FIXED + [c.name for c in ref.components]

# --- The rows, before and after the Display commands --------------------------
script = ("open f.vmproj; layout 1; view 0 inputs; wait-idle; dump e.json; "
          "press ID_INPUTS_SORT_NAME; press ID_INPUTS_SORT_FEATURES; press ID_INPUTS_CATEGORIZE; wait-idle; "
          "dump e2.json")
if check.vmwin_script_ok(check.path("S-rows"), script, "the input list of f.vmproj"):
    for file in ("e.json", "e2.json"):
        listed = input_list(file, "the input list")
        check.expect(listed.get("root") == ROOT, "%s: the root is %r (got %r)" % (file, ROOT, listed.get("root")))
        children = listed.get("children") or []
        check.expect(len(children) == 2 + len(ref.components),
                     "%s: 2 + %d components rows (got %d)" % (file, len(ref.components), len(children)))
        check.expect(children == wanted, "%s: the rows are %r (got %r)" % (file, wanted, children))

# --- Wrong places: another pane, the commands without a list -----------------
other = check.vmwin_script(check.path("S-pane"), "layout 1; view 1 inputs", "the list in pane 1")
if other is not None:
    check.expect(other.returncode != 0 and "does not allow view type 9" in other.stderr,
                 "pane 1 refuses the input list (got %d: %s)" % (other.returncode, other.stderr.strip()[-300:]))
hidden = check.vmwin_script(check.path("S-hidden"), "open f.vmproj; layout 1; view 0 images; press ID_INPUTS_SORT_NAME",
                            "the Display commands without the list")
if hidden is not None:
    check.expect(hidden.returncode != 0 and "disabled" in hidden.stderr,
                 "a Display command without a shown list is refused (got %d: %s)" %
                 (hidden.returncode, hidden.stderr.strip()[-300:]))

check.finish()
