"""What the workflow check compares, kept apart from the window so that it
runs and is tested without a display: the camera poses of
`vmprobe project-cameras` and their comparison with a reference project,
the processing window, message boxes and file dialogs of a dump, the
ribbon's commands, and why a vmwin run stopped."""

import re

import project_tree_model as trees

# Camera centres agree when they differ by less than this share of the
# reference scene's extent.
CENTRE_TOLERANCE = 1e-6
NOT_AVAILABLE = 5
CRASHED = 3
PROCESSING_WINDOW = "processingWindow"
PROCESSING_BUTTONS = ("processingPause", "processingAbort", "processingMinimise", "processingClose")

_STOPPED = re.compile(r"^vmwin: step (\d+) \((.*)\): (.*)$")
_NOT_YET = re.compile(r"^vmwin: step (\d+): '([^']*)' is not available yet$")


# --- Projects ------------------------------------------------------------------


class Listing:
    """A project as vmprobe lists it: the input paths in project order and,
    per component, its point count and the centre −Rᵀt of each camera by
    input index."""

    def __init__(self, reference, centres):
        self.inputs = [reference.inputs[i] for i in sorted(reference.inputs)]
        self.components = reference.components
        # component index -> {input index: (x, y, z)}
        self.centres = centres


def _centre(rotation, translation):
    """−Rᵀt of a row-major 3 x 3 rotation and a translation."""
    return tuple(-sum(rotation[3 * row + col] * translation[row] for row in range(3)) for col in range(3))


def parse_listing(text):
    """The Listing of `vmprobe project-cameras FILE`. Raises ValueError for
    lines of components not listed, camera lines without their 9 rotation and 3 translation numbers, for
    numbers that do not read and for two cameras of one input."""
    try:
        reference = trees.parse_reference(text)
    except KeyError as error:
        raise ValueError("a line of component %s, which is not listed" % error)
    known = {c.index for c in reference.components}
    centres = {k: {} for k in known}
    for line in text.splitlines():
        fields = line.split()
        if not fields or fields[0] != "camera":
            continue
        try:
            r_at, t_at = fields.index("R"), fields.index("t")
        except ValueError:
            raise ValueError("a camera line without R and t: %r" % line)
        if t_at - r_at != 10 or len(fields) != t_at + 4 or fields[3] != "input":
            raise ValueError("a camera line of another form: %r" % line)
        component, camera_input = int(fields[1]), int(fields[4])
        if component not in known:
            raise ValueError("a camera of component %d that is not listed" % component)
        if camera_input in centres[component]:
            raise ValueError("input %d has two cameras in component %d" % (camera_input, component))
        rotation = [float(x) for x in fields[r_at + 1:t_at]]
        translation = [float(x) for x in fields[t_at + 1:]]
        centres[component][camera_input] = _centre(rotation, translation)
    return Listing(reference, centres)


def extent(centres):
    """The diagonal of the centres' bounding box (1 for fewer than two
    distinct centres, so that the tolerance stays a length)."""
    points = list(centres)
    if not points:
        return 1.0
    diagonal = sum((max(p[i] for p in points) - min(p[i] for p in points)) ** 2 for i in range(3)) ** 0.5
    return diagonal if diagonal > 0 else 1.0


def same_inputs(reference, other):
    """[] when both list the same inputs in the same order, else what
    differs."""
    if reference.inputs == other.inputs:
        return []
    if sorted(reference.inputs) == sorted(other.inputs):
        return ["the inputs are in another order"]
    missing = [p for p in reference.inputs if p not in other.inputs]
    extra = [p for p in other.inputs if p not in reference.inputs]
    return ["%d inputs instead of %d (missing %r, extra %r)" % (len(other.inputs), len(reference.inputs),
                                                                missing[:3], extra[:3])]


def same_cameras(reference, other, cameras):
    """[] when `other` has one component of `cameras` cameras whose centres
    agree with the reference's one component within CENTRE_TOLERANCE of
    its extent and whose point count is the reference's; else what differs.
    Cameras are matched by their input."""
    differences = []
    for name, listing in (("the reference", reference), ("the project", other)):
        counts = [c.camera_count for c in listing.components]
        if counts != [cameras]:
            differences.append("%s has components of %r cameras, not one of %d" % (name, counts, cameras))
    if differences:
        return differences
    want, got = reference.components[0], other.components[0]
    if got.point_count != want.point_count:
        differences.append("%d points instead of %d" % (got.point_count, want.point_count))
    want_centres, got_centres = reference.centres[want.index], other.centres[got.index]
    if sorted(got_centres) != sorted(want_centres):
        differences.append("cameras of inputs %r instead of %r" % (sorted(got_centres), sorted(want_centres)))
        return differences
    limit = CENTRE_TOLERANCE * extent(want_centres.values())
    worst, worst_input = 0.0, None
    for camera_input, centre in want_centres.items():
        off = max(abs(a - b) for a, b in zip(centre, got_centres[camera_input]))
        if off > worst:
            worst, worst_input = off, camera_input
    if worst > limit:
        differences.append("the camera of input %d is %.3g away from the reference's (limit %.3g)" %
                           (worst_input, worst, limit))
    return differences


# --- Dumps ---------------------------------------------------------------------------


def _walk(node):
    yield node
    for child in node.get("children") or []:
        yield from _walk(child)


def shown_nodes(dump, name):
    """The visible nodes of that object name in every window of a dump."""
    return [n for w in dump.get("windows") or [] for n in _walk(w) if n.get("objectName") == name and n.get("visible")]


def processing_window_problems(dump, title):
    """[] when the dump shows one processing window for the job `title`
    running (state 1) with a progress strictly between 0 and 1, a line
    under the title starting "total " and its four buttons as children."""
    found = shown_nodes(dump, PROCESSING_WINDOW)
    if len(found) != 1:
        return ["%d processing windows are shown, not one" % len(found)]
    node = found[0]
    problems = []
    if node.get("title") != title:
        problems.append("its title is %r, not %r" % (node.get("title"), title))
    if node.get("state") != 1:
        problems.append("its state is %r, not 1" % node.get("state"))
    progress = node.get("progress")
    if not isinstance(progress, (int, float)) or isinstance(progress, bool) or not 0 < progress < 1:
        problems.append("its progress is %r, not between 0 and 1" % (progress,))
    line = node.get("line")
    if not isinstance(line, str) or not line.startswith("total "):
        problems.append("its line is %r, not one starting 'total '" % (line,))
    children = {n.get("objectName") for n in _walk(node) if n is not node}
    missing = [b for b in PROCESSING_BUTTONS if b not in children]
    if missing:
        problems.append("it has no %s" % ", ".join(missing))
    return problems


def idle_frame_problems(dump):
    """[] when no processing window is shown and the main frame is enabled."""
    problems = []
    if shown_nodes(dump, PROCESSING_WINDOW):
        problems.append("a processing window is still shown")
    windows = dump.get("windows") or []
    main = windows[0] if windows else {}
    if main.get("objectName") != "MainFrame":
        problems.append("the first window is %r, not the MainFrame" % main.get("objectName"))
    elif not main.get("enabled"):
        problems.append("the main frame is disabled")
    return problems


def find_message(messages, text, caption=None):
    """The first recorded box with that text (and caption), or None."""
    for message in messages or []:
        if message.get("text") == text and (caption is None or message.get("caption") == caption):
            return message
    return None


def ribbon_elements(ribbon, name=None):
    """Every element (of that command name) in a `dump-ribbon`: the
    application menu, the tab row, the categories' panels and the items of
    their menus."""
    stack = list(ribbon.get("applicationMenu") or []) + list(ribbon.get("tabRow") or [])
    for category in ribbon.get("categories") or []:
        for panel in category.get("panels") or []:
            stack += panel.get("elements") or []
    found = []
    while stack:
        element = stack.pop(0)
        found.append(element)
        stack += [item for item in element.get("items") or [] if isinstance(item, dict)]
    return [e for e in found if name is None or e.get("name") == name]


def ribbon_state(ribbon, name):
    """"enabled", "disabled", "mixed" (copies disagree) or "absent"."""
    states = {bool(e.get("enabled")) for e in ribbon_elements(ribbon, name)}
    if not states:
        return "absent"
    if len(states) == 2:
        return "mixed"
    return "enabled" if True in states else "disabled"


def pending_commands(ribbon):
    """The command names the ribbon shows as placeholders still to be built."""
    return {e.get("name") for e in ribbon_elements(ribbon) if e.get("pending") and e.get("name")}


# --- Why a run stopped ------------------------------------------------------------


def why_stopped(code, stderr, pending=()):
    """A sentence naming what a vmwin run lacked, from its exit code and
    standard error: a step vmwin does not have yet, a command still
    pending in the ribbon, a disabled command, a crash."""
    lines = [line for line in (stderr or "").splitlines() if line.strip()]
    for line in lines:
        match = _NOT_YET.match(line)
        if match:
            return "vmwin has no '%s' step yet, so the script did not run at all" % match.group(2)
    for line in lines:
        match = _STOPPED.match(line)
        if not match:
            continue
        number, text, reason = match.groups()
        words = text.split()
        command = words[1] if len(words) > 1 and words[0] == "press" else None
        if command and reason in ("disabled", "no command") and command in pending:
            return "step %s (%s): %s is still a pending placeholder in the ribbon (its command is not built)" % (
                number, text, command)
        if command and reason == "disabled":
            return "step %s (%s): %s is disabled at that point" % (number, text, command)
        return "step %s (%s) failed: %s" % (number, text, reason)
    if code == CRASHED:
        return "vmwin crashed (exit 3)"
    if code is None:
        return "vmwin did not end in time and was stopped"
    return "vmwin exited %d: %s" % (code, lines[-1] if lines else "no message")
