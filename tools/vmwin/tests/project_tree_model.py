"""What the project tree and the component panel should show, worked out
from vmprobe's reading of a project, and where to click in a tree control
from the rows it painted: kept apart from the window so that it runs and
is tested without a display."""

import re

ROW = 15
LEVEL = 18
TEXT_OFFSET = 15
ICON_SIDE = 11
ICON_INSET = 4
MARK_WIDTH = 2
MARK_HEIGHT = 10
# The current component's mark, as an RGB triple (device colour 0x55A1FF).
ORANGE = (255, 161, 85)

_COMPONENT = re.compile(r"^component (\d+) id (\{[0-9A-Fa-f-]+\}) name (.*) cameras (\d+) points (-?\d+) model ")


class Component:
    def __init__(self, index, guid, name, cameras, points):
        self.index = index
        self.guid = guid
        self.name = name
        self.camera_count = cameras
        self.point_count = points
        # The input index of each camera, in camera order.
        self.camera_inputs = []
        # Observations per camera index and per point index.
        self.camera_observations = {}
        self.point_observations = {}

    def tie_points(self, camera):
        return self.camera_observations.get(camera, 0)

    def measurement_statistics(self):
        """The observations of the points seen at least twice and their
        mean per such point (0 without any)."""
        seen = [n for n in self.point_observations.values() if n >= 2]
        total = sum(seen)
        return total, (total / len(seen) if seen else 0.0)


class Reference:
    def __init__(self):
        self.inputs = {}
        self.components = []

    def input_name(self, index):
        """The file name of input `index` (no folder)."""
        path = self.inputs.get(index, "")
        return re.split(r"[\\/]", path)[-1]


def parse_reference(text):
    """The inputs, components, cameras and observations of
    `vmprobe project-cameras FILE --points`. Lines it does not know are
    skipped; numbers that do not read raise ValueError."""
    reference = Reference()
    by_index = {}
    for line in text.splitlines():
        fields = line.split()
        if not fields:
            continue
        kind = fields[0]
        if kind == "input" and len(fields) >= 3:
            reference.inputs[int(fields[1])] = line.split(None, 2)[2]
        elif kind == "component":
            match = _COMPONENT.match(line)
            if not match:
                raise ValueError("unreadable component line: %r" % line)
            component = Component(int(match.group(1)), match.group(2).upper(), match.group(3),
                                  int(match.group(4)), int(match.group(5)))
            reference.components.append(component)
            by_index[component.index] = component
        elif kind == "camera" and len(fields) >= 5 and fields[3] == "input":
            component = by_index[int(fields[1])]
            camera = int(fields[2])
            if camera != len(component.camera_inputs):
                raise ValueError("camera %d out of order" % camera)
            component.camera_inputs.append(int(fields[4]))
        elif kind == "obs" and len(fields) >= 4:
            component = by_index[int(fields[1])]
            point, camera = int(fields[2]), int(fields[3])
            component.point_observations[point] = component.point_observations.get(point, 0) + 1
            component.camera_observations[camera] = component.camera_observations.get(camera, 0) + 1
    return reference


# --- Texts ---------------------------------------------------------------------


def component_summary(cameras, total, models):
    if models == 1:
        return "%d/%d cams, 1 model" % (cameras, total)
    return "%d/%d cams, %d models" % (cameras, total, models)


def registered_text(count):
    return "%d registered" % count


def tie_points_text(count):
    return "%d tie points" % count


def parts_enabled(text):
    """N and E of "N parts, E enabled", or None."""
    match = re.fullmatch(r"(\d+) parts, (\d+) enabled", text.strip())
    return match and (int(match.group(1)), int(match.group(2)))


def count_of(text, unit):
    """The whole number before `unit` ("1,234 tris" -> 1234), or None.
    Group separators (comma, point, blank) inside the number are read."""
    match = re.search(r"(\d[\d,.\s\u00a0\u202f]*)\s*" + re.escape(unit) + r"\b", text)
    if not match:
        return None
    digits = re.sub(r"[^\d]", "", match.group(1))
    return int(digits) if digits else None


def same_float(shown, value, tolerance=1e-6):
    """Whether a "%f" text shows `value`: six decimals, within tolerance."""
    if not isinstance(shown, str) or not re.fullmatch(r"-?\d+\.\d{6}", shown.strip()):
        return False
    return abs(float(shown) - value) <= tolerance + abs(value) * 1e-9


def same_guid(shown, guid):
    """Upper case with braces, as the panel writes it."""
    return isinstance(shown, str) and shown.strip() == guid.upper() and shown.startswith("{")


# --- Painted rows ----------------------------------------------------------------


def header(rows, name, after=None):
    """The first painted header row (line -1) named `name`, below the row
    `after` when given; None when not painted."""
    start = 0 if after is None else rows.index(after) + 1
    for row in rows[start:]:
        if row.get("line") == -1 and row.get("name") == name:
            return row
    return None


def lines_of(rows, item):
    """The painted own lines (line >= 0) right after the header row
    `item`, up to the next header row."""
    out = []
    for row in rows[rows.index(item) + 1:]:
        if row.get("line", -1) < 0:
            break
        out.append(row)
    return out


def children_of(rows, item):
    """The header rows one level below `item`, up to the next row at or
    left of its level."""
    out = []
    for row in rows[rows.index(item) + 1:]:
        if row["x"] <= item["x"] and row.get("line", -1) < 0:
            break
        if row.get("line", -1) < 0 and row["x"] == item["x"] + LEVEL:
            out.append(row)
    return out


def box_point(row):
    """The middle of a row's expand box."""
    return row["x"] + 4, row["y"] + ROW // 2


def name_point(row):
    """A point on the first letters of a row's name."""
    return row["x"] + TEXT_OFFSET + 4, row["y"] + ROW // 2


def line_point(row):
    return name_point(row)


def name_icon_point(divider, row):
    """The middle of the name column's right-aligned icon: 11 pixels wide,
    its right side 4 pixels inside the divider."""
    return divider - ICON_INSET - ICON_SIDE // 2 - 1, row["y"] + ROW // 2


def text_of(row):
    return "%s %s" % (row.get("name", ""), row.get("value", ""))


# --- Pixels ---------------------------------------------------------------------


def mark_pixels(image, divider, row_y, colour=ORANGE, tolerance=8):
    """The pixels of the mark's colour in the row's 15 pixels: (in the
    mark's two columns left of the divider, in the column just left of
    them, which only a marked row's band fills). `image` is an H x W x 3
    array (rows, then columns)."""
    height, width = len(image), len(image[0]) if len(image) else 0

    def count(left, right):
        found = 0
        for y in range(max(0, row_y), min(height, row_y + ROW)):
            for x in range(max(0, left), min(width, right)):
                if all(abs(int(a) - int(b)) <= tolerance for a, b in zip(image[y][x], colour)):
                    found += 1
        return found

    return count(divider - MARK_WIDTH, divider), count(divider - MARK_WIDTH - 1, divider - MARK_WIDTH)


# --- A mesh ----------------------------------------------------------------------


def grid_obj(n):
    """An n x n vertex sheet as OBJ text and its triangle count
    2 (n - 1)^2; the sheet runs along x, so a cut along x splits it."""
    lines = []
    for j in range(n):
        for i in range(n):
            lines.append("v %.9g %.9g %.9g\n" % (i * 0.1, j * 0.1, 0.02 * ((i * 7 + j * 3) % 5)))
    for j in range(n - 1):
        for i in range(n - 1):
            a = j * n + i + 1
            lines.append("f %d %d %d\nf %d %d %d\n" % (a, a + 1, a + n + 1, a, a + n + 1, a + n))
    return "".join(lines), 2 * (n - 1) * (n - 1)


# --- Scripts ----------------------------------------------------------------------


def quoted(text):
    """A word of a vmwin script: quotes group, backslashes escape."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def click(x, y, button=None):
    return "click @ProjectTree %d %d%s" % (x, y, " " + button if button else "")


def move(x, y):
    return "move @ProjectTree %d %d" % (x, y)
