"""A numpy model of what the 3-D view shows and how its navigation moves the
camera, written from the documented conventions rather than from the
renderer, so that the gui checks compare the program against an independent
answer.

Conventions (the camera file's):
- A pose is camera to world with row vectors: rows right R, up U, viewing
  direction F, then the position C. Points map as p' = p x M.
- The projection is left-handed with Direct3D's depth range: view depth d
  along F, depth d / w in [0, 1] between the near and far planes, and a
  negative x scale, so that R shows on the screen's left.
- Pixel coordinates run x right and y down from the view's top-left
  corner; (x, y) is a pixel's corner, so pixel (i, j) has its centre at
  (i + 0.5, j + 0.5) and a view of W x H pixels has its centre at
  (W / 2, H / 2).
- The fixed views (types 4097 to 4102) replace rows 0 to 2 by their own
  axes in the camera matrix and keep the position; the pose keeps its own
  rows.
"""

import numpy

PERSPECTIVE = 1
PARALLEL = 2
TOP = 4097
FIXED_VIEW_BIT = 0x1000
NEAR = 0.01
PARALLEL_NEAR = -10000.0
FAR = 10000.0

# Rows right, up and viewing direction of the fixed views, from Top.
FIXED_AXES = {
    4097: ((-1, 0, 0), (0, 1, 0), (0, 0, -1)),
    4098: ((1, 0, 0), (0, 1, 0), (0, 0, 1)),
    4099: ((0, -1, 0), (0, 0, 1), (-1, 0, 0)),
    4100: ((0, 1, 0), (0, 0, 1), (1, 0, 0)),
    4101: ((1, 0, 0), (0, 0, 1), (0, -1, 0)),
    4102: ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
}

BACKGROUND = (26, 26, 26)
# The ground grid: 1 m cells, 100 cells from the origin to each edge, the
# two centre lines black, every tenth line darker than the others.
GRID_CELL = 1.0
GRID_HALF_COUNT = 100
GRID_AXIS = (0, 0, 0)
GRID_TENTH = (32, 32, 32)
GRID_LINE = (64, 64, 64)


def is_fixed_view(kind):
    return 4097 <= kind <= 4102


def unit(v):
    v = numpy.asarray(v, dtype=float)
    return v / numpy.linalg.norm(v)


def look_at(eye, target, up=(0.0, 0.0, 1.0)):
    """The left-handed look-at rows: F toward the target, R = up x F
    normalised, U = F x R."""
    forward = unit(numpy.subtract(target, eye))
    right = unit(numpy.cross(up, forward))
    return numpy.array([right, numpy.cross(forward, right), forward])


class Camera:
    """A view camera as the camera file gives it, in doubles."""

    def __init__(self, position, rotation, kind=PERSPECTIVE, focal=1.22, ortho_factor=0.02, frame_aspect=0.75,
                 fit_mode=1, viewport=(640, 480)):
        self.pose = numpy.identity(4)
        self.pose[:3, :3] = numpy.asarray(rotation, dtype=float)
        self.pose[3, :3] = numpy.asarray(position, dtype=float)
        self.kind = int(kind)
        self.focal = float(focal)
        self.ortho_factor = float(ortho_factor)
        self.frame_aspect = float(frame_aspect)
        self.fit_mode = int(fit_mode)
        self.viewport = (int(viewport[0]), int(viewport[1]))

    @classmethod
    def from_file(cls, content):
        p = content.get("projection", {})
        return cls(content["position"], content["rotation"], p.get("type", PERSPECTIVE), p.get("focal", 1.22),
                   p.get("orthoFactor", 0.02), p.get("frameAspect", 0.75), p.get("fitMode", 1), content["viewport"])

    def copy(self):
        made = Camera(self.position, self.rotation, self.kind, self.focal, self.ortho_factor, self.frame_aspect,
                      self.fit_mode, self.viewport)
        made.pose = self.pose.copy()
        return made

    @property
    def position(self):
        return self.pose[3, :3].copy()

    @property
    def rotation(self):
        return self.pose[:3, :3].copy()

    @property
    def near(self):
        return NEAR if self.kind == PERSPECTIVE else PARALLEL_NEAR

    @property
    def far(self):
        return FAR

    def matrix(self):
        """The camera matrix the view draws and picks with."""
        m = self.pose.copy()
        if is_fixed_view(self.kind):
            m[:3, :3] = FIXED_AXES[self.kind]
            m[:3, 3] = 0.0
        return m

    def up_direction(self):
        """The pick plane's normal (through the origin): world z, or the
        viewing direction of a camera that looks exactly level."""
        m = self.matrix()
        if m[2, 2] == 0.0:
            return m[2].copy()
        return numpy.array([0.0, 0.0, 1.0, 0.0])

    def projection(self, size=None):
        w, h = size or self.viewport
        perspective = self.kind == PERSPECTIVE
        s = (self.focal * 2.0 if perspective else self.ortho_factor * self.focal) / self.frame_aspect
        x = -(h * s / w)
        if self.fit_mode == 0:
            x, s = x * w / h, s * w / h
        elif self.fit_mode == 2:
            x, s = x * self.frame_aspect / h, s * self.frame_aspect / h
        p = numpy.zeros((4, 4))
        p[0, 0] = x
        p[1, 1] = s
        if perspective:
            a = self.far / (self.far - self.near)
            p[2, 2], p[2, 3], p[3, 2] = a, 1.0, -self.near * a
        else:
            a = 1.0 / (self.far - self.near)
            p[2, 2], p[3, 2], p[3, 3] = a, -self.near * a, 1.0
        return p

    def view_projection(self, size=None):
        return numpy.linalg.inv(self.matrix()) @ self.projection(size)

    def ray(self, x, y, size=None):
        """The ray through pixel position (x, y): origin and a direction
        whose component along the viewing axis is 1."""
        w, h = size or self.viewport
        p = self.projection(size)
        m = self.matrix()
        nx = 2.0 * x / w - 1.0
        ny = -2.0 * y / h + 1.0
        offset = (nx / p[0, 0]) * m[0, :3] + (ny / p[1, 1]) * m[1, :3]
        if p[2, 3] != 0.0:
            return m[3, :3].copy(), m[2, :3] + offset
        return m[3, :3] + offset, m[2, :3].copy()

    def pick_plane_point(self, x, y, size=None):
        """Where the ray through (x, y) meets the pick plane (the ray's
        origin for a ray parallel to it): what a pick over empty space
        answers."""
        origin, direction = self.ray(x, y, size)
        plane = self.up_direction()
        den = direction @ plane[:3]
        t = -(origin @ plane[:3] + plane[3]) / den if den != 0.0 else 0.0
        return origin + t * direction

    def project(self, point, size=None):
        """Pixel position (x, y) and depth in [0, 1] of a world point."""
        w, h = size or self.viewport
        c = numpy.append(numpy.asarray(point, dtype=float), 1.0) @ self.view_projection(size)
        return numpy.array([(c[0] / c[3] + 1.0) * w / 2.0, (1.0 - c[1] / c[3]) * h / 2.0]), c[2] / c[3]

    def to_file(self):
        return {"position": self.position.tolist(), "rotation": self.rotation.tolist(),
                "projection": {"type": self.kind, "focal": self.focal, "orthoFactor": self.ortho_factor,
                               "frameAspect": self.frame_aspect, "fitMode": self.fit_mode},
                "viewport": list(self.viewport)}


def reconstruction_box(scene):
    """(centre, diagonal) of the union of the bounds that a `dump-scene`
    lists under "reconstruction" (what Frame All fits); (None, None)
    without any."""
    boxes = [n["bounds"] for n in (scene or {}).get("nodes") or []
             if n["path"].startswith("reconstruction\\") and n.get("bounds")]
    if not boxes:
        return None, None
    lo = numpy.min([b["min"] for b in boxes], axis=0)
    hi = numpy.max([b["max"] for b in boxes], axis=0)
    return (lo + hi) / 2.0, float(numpy.linalg.norm(hi - lo))


def pose_difference(a, b):
    """The largest difference of position and rotation entries between two
    cameras or camera files."""
    if isinstance(a, dict):
        a = Camera.from_file(a)
    if isinstance(b, dict):
        b = Camera.from_file(b)
    return float(numpy.abs(a.pose[:4, :3] - b.pose[:4, :3]).max())


# --- The grid's picture ------------------------------------------------------------


def grid_lines(cell=GRID_CELL, half=GRID_HALF_COUNT):
    """The grid's 2 x (2 half + 1) lines in drawing order: first the lines
    of constant x for k = -half .. half, then those of constant y. Answers
    an N x 2 x 3 array of end points and an N x 3 array of colours."""
    e = half * cell
    ends, colours = [], []
    for direction in range(2):
        for k in range(-half, half + 1):
            at = k * cell
            ends.append([[at, -e, 0.0], [at, e, 0.0]] if direction == 0 else [[-e, at, 0.0], [e, at, 0.0]])
            colours.append(GRID_AXIS if k == 0 else GRID_TENTH if k % 10 == 0 else GRID_LINE)
    return numpy.array(ends, dtype=float), numpy.array(colours, dtype=numpy.uint8)


def grid_plane_matrix(kind):
    """The side views see the grid turned into their own vertical plane."""
    m = numpy.identity(4)
    if kind in (4099, 4100):
        m[:3, :3] = [[0, 1, 0], [0, 0, 1], [1, 0, 0]]
    elif kind in (4101, 4102):
        m[:3, :3] = [[1, 0, 0], [0, 0, 1], [0, 1, 0]]
    return m


def _clip(a, b, planes):
    """Clips the homogeneous segment a-b against planes given as functions
    that are >= 0 inside; None when nothing is left."""
    t0, t1 = 0.0, 1.0
    for plane in planes:
        fa, fb = plane(a), plane(b)
        if fa < 0 and fb < 0:
            return None
        if fa < 0:
            t0 = max(t0, fa / (fa - fb))
        elif fb < 0:
            t1 = min(t1, fa / (fa - fb))
        if t0 > t1:
            return None
    return a + (b - a) * t0, a + (b - a) * t1


# Inside the view volume: depth 0 .. w (Direct3D), x and y -w .. w.
_PLANES = (lambda c: c[2], lambda c: c[3] - c[2], lambda c: c[3] + c[0], lambda c: c[3] - c[0],
           lambda c: c[3] + c[1], lambda c: c[3] - c[1])


def _fragments(a, b, width, height):
    """The pixels of a 1-pixel line between window points a and b (x, y
    up, depth) as GL's aliased lines give them: one pixel per column (per
    row for lines steeper than 45 degrees), the one whose centre line the
    segment crosses, at a pixel centre in [start, end). A line exactly on a
    pixel boundary goes to the lower pixel (GL's rule moves the end points
    by (-e, -e^2)). Answers columns, GL rows (from the bottom) and depths."""
    d = b - a
    major = 0 if abs(d[0]) >= abs(d[1]) else 1
    if d[major] == 0.0:
        return numpy.zeros(0, int), numpy.zeros(0, int), numpy.zeros(0)
    lo, hi = sorted((a[major], b[major]))
    first = int(numpy.ceil(lo - 0.5))
    last = int(numpy.ceil(hi - 0.5)) - 1
    limit = width if major == 0 else height
    first, last = max(first, 0), min(last, limit - 1)
    if last < first:
        return numpy.zeros(0, int), numpy.zeros(0, int), numpy.zeros(0)
    centres = numpy.arange(first, last + 1) + 0.5
    t = (centres - a[major]) / d[major]
    minor = a[1 - major] + t * d[1 - major]
    other = (numpy.ceil(minor) - 1).astype(int)
    depth = a[2] + t * d[2]
    if major == 0:
        return numpy.arange(first, last + 1), other, depth
    return other, numpy.arange(first, last + 1), depth


def render_lines(camera, ends, colours, size=None, background=BACKGROUND, world=None, depth_scale=1.00001):
    """The picture of coloured 1-pixel lines: clipped to the view volume,
    the depth test "less" against a cleared depth of 1 in drawing order
    (so the first of two lines at one depth wins), no blending. The grid's
    shader pushes its depth back by depth_scale. Answers an H x W x 3
    array."""
    w, h = size or camera.viewport
    matrix = (world if world is not None else numpy.identity(4)) @ camera.view_projection((w, h))
    image = numpy.empty((h, w, 3), dtype=numpy.uint8)
    image[:, :] = background
    depth = numpy.ones((h, w))
    for (p, q), colour in zip(ends, colours):
        a = numpy.append(p, 1.0) @ matrix
        b = numpy.append(q, 1.0) @ matrix
        a[2] *= depth_scale
        b[2] *= depth_scale
        clipped = _clip(a, b, _PLANES)
        if clipped is None:
            continue
        wa, wb = [numpy.array([(c[0] / c[3] + 1.0) * w / 2.0, (c[1] / c[3] + 1.0) * h / 2.0, c[2] / c[3]])
                  for c in clipped]
        cols, rows, z = _fragments(wa, wb, w, h)
        keep = (cols >= 0) & (cols < w) & (rows >= 0) & (rows < h)
        cols, rows, z = cols[keep], rows[keep], z[keep]
        rows = h - 1 - rows
        nearer = z < depth[rows, cols]
        rows, cols = rows[nearer], cols[nearer]
        depth[rows, cols] = z[nearer]
        image[rows, cols] = colour
    return image


def render_grid(camera, size=None):
    ends, colours = grid_lines()
    return render_lines(camera, ends, colours, size, world=grid_plane_matrix(camera.kind))


def dilate(mask):
    """A pixel and its eight neighbours: the 3 x 3 square dilation."""
    padded = numpy.pad(mask, 1)
    out = numpy.zeros_like(mask)
    h, w = mask.shape
    for dy in range(3):
        for dx in range(3):
            out |= padded[dy:dy + h, dx:dx + w]
    return out


def compare_pictures(shot, model, ignored, background=BACKGROUND):
    """The figures of the picture rule. Covered pixels differ from the
    background in any channel. Each covered mask is dilated by one pixel
    (3 x 3 square) and the ignored pixels are then dropped from both;
    iou = |A & B| / |A | B| of the dilated masks. The colours are compared
    on the pixels covered (undilated) in either picture outside the ignored
    ones: mean_delta is the mean over those pixels of the mean absolute
    channel difference, over_24 the share of them whose largest channel
    difference is above 24, both on the 0..255 scale."""
    shot = shot.astype(int)
    model = model.astype(int)
    covered_shot = (shot != background).any(axis=2)
    covered_model = (model != background).any(axis=2)
    a = dilate(covered_shot) & ~ignored
    b = dilate(covered_model) & ~ignored
    union = (a | b).sum()
    iou = (a & b).sum() / union if union else 1.0
    covered = (covered_shot | covered_model) & ~ignored
    delta = numpy.abs(shot - model)[covered]
    mean_delta = float(delta.mean(axis=1).mean()) if len(delta) else 0.0
    over_24 = float((delta.max(axis=1) > 24).mean()) if len(delta) else 0.0
    return {"iou": float(iou), "mean_delta": mean_delta, "over_24": over_24, "covered": int(covered.sum())}


# --- Navigation ---------------------------------------------------------------------

ORBIT_SPEED = 0.005
WHEEL_SPEED = 0.001
# One zoom step scales by at least this factor, so that the scale never
# reaches 0 or turns negative.
MIN_ZOOM_FACTOR = 0.05
# Rays closer than this cosine to a plane do not meet it.
MIN_PLANE_COSINE = 0.02


def rotation_about_axis(axis, angle):
    """The rotation of row vectors about a unit axis by the angle (the
    right-hand rule: about z, x turns toward y)."""
    x, y, z = unit(axis)
    c, s = numpy.cos(angle), numpy.sin(angle)
    k = numpy.array([[0, -z, y], [z, 0, -x], [-y, x, 0]])
    column = numpy.identity(3) * c + s * k + (1 - c) * numpy.outer([x, y, z], [x, y, z])
    m = numpy.identity(4)
    m[:3, :3] = column.T
    return m


def about_point(rotation, centre):
    m = rotation.copy()
    centre = numpy.asarray(centre, dtype=float)
    m[3, :3] = centre - centre @ rotation[:3, :3]
    return m


def orbit(camera, start, end, pivot=(0.0, 0.0, 0.0)):
    """An orbit drag from pixel start to pixel end: from the start pose by
    the whole offset, first about world z by (start x - x) x 0.005, then
    about the start pose's normalised right row by (y - start y) x 0.005,
    through the pivot. Fixed views do not orbit."""
    moved = camera.copy()
    if camera.kind & FIXED_VIEW_BIT:
        return moved
    r1 = rotation_about_axis((0.0, 0.0, 1.0), (start[0] - end[0]) * ORBIT_SPEED)
    r2 = rotation_about_axis(camera.pose[0, :3], (end[1] - start[1]) * ORBIT_SPEED)
    moved.pose = camera.pose @ about_point(r1 @ r2, pivot)
    return moved


def _plane_hit(origin, direction, normal, through):
    den = direction @ normal
    if abs(den) < MIN_PLANE_COSINE * numpy.linalg.norm(direction) * numpy.linalg.norm(normal):
        return None
    return origin + ((through - origin) @ normal / den) * direction


def pan(camera, start, end):
    """A pan drag with the left button alone: the point picked at the press
    (over empty space, the pick plane's) is kept under the pointer on the
    plane through it perpendicular to the camera's up direction. Only the
    pointer's last position matters for a pan on one plane."""
    anchor = camera.pick_plane_point(*start)
    normal = camera.up_direction()[:3]
    origin, direction = camera.ray(*start)
    re_anchored = _plane_hit(origin, direction, normal, anchor)
    if re_anchored is None:
        return camera.copy()
    origin, direction = camera.ray(*end)
    p = _plane_hit(origin, direction, normal, re_anchored)
    moved = camera.copy()
    if p is not None:
        moved.pose[3, :3] += re_anchored - p
    return moved


def wheel(camera, x, y, delta, shift=False):
    """One wheel event at (x, y): f = -delta x 0.001. A perspective camera
    without Shift moves by -f x (picked point - ray origin); otherwise the
    focal is scaled by (1 - f), kept at 0.05 or more, and the picked point
    kept under the pointer."""
    f = -delta * WHEEL_SPEED
    origin, _ = camera.ray(x, y)
    picked = camera.pick_plane_point(x, y)
    moved = camera.copy()
    if camera.kind == PERSPECTIVE and not shift:
        moved.pose[3, :3] += -f * (picked - origin)
        return moved
    moved.focal = camera.focal * max(1.0 - f, MIN_ZOOM_FACTOR)
    origin, direction = moved.ray(x, y)
    hit = _plane_hit(origin, direction, moved.matrix()[2, :3], picked)
    if hit is None:
        return camera.copy()
    moved.pose[3, :3] += picked - hit
    return moved


def set_projection(camera, kind, pivot=(0.0, 0.0, 0.0)):
    """The projection switch: the pivot keeps its clip position x, y and w
    and its distance to the camera; the pose keeps its rows and only its
    position moves."""
    pivot = numpy.asarray(pivot, dtype=float)
    c = numpy.append(pivot, 1.0) @ camera.view_projection()
    d = numpy.linalg.norm(camera.matrix()[3, :3] - pivot)
    moved = camera.copy()
    moved.kind = kind
    m = moved.matrix()
    p = moved.projection()
    x = c[0] / p[0, 0]
    y = c[1] / p[1, 1]
    if p[2, 3] == 0.0:
        direction = m[2, :3].copy()
        offset = (x * m[0, :3] + y * m[1, :3]) / c[3]
    else:
        direction = m[2, :3] * c[3] + x * m[0, :3] + y * m[1, :3]
        offset = numpy.zeros(3)
    length = numpy.linalg.norm(direction)
    direction = direction / length if length else direction
    moved.pose[3, :3] = pivot - (direction * d + offset)
    return moved
