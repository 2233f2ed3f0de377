"""A numpy model of the pivot gizmo in the 3-D view: its small three-arrow
mesh, the frame that places it at the pivot facing the camera at a constant
size on the screen, the ray test that finds the part under the pointer, the
glow of the parts near the pointer, and the choice of the pixels that the
gui check points at. Written from the documented rules, not from the
program, with the camera, projection and pixel conventions of scene_model.

- The mesh is given in the gizmo's own frame (unit axes). A frame is a 4 x 4
  matrix of row vectors: the three axis rows, then the origin row; a mesh
  point v lies in the world at (v, 1) x frame.
- Pixel positions are those of scene_model: x right and y down from the
  view's top-left corner; the pointer at integer position (x, y) picks
  along camera.ray(x, y).
"""

import numpy

# The pivot gizmo: three flat pointed arrows along +X, +Y and +Z fanned from
# vertex 0, one part each. Vertices (x, y, z, shade).
ARROW_VERTICES = numpy.array([
    (-0.05, -0.05, -0.05, 0.8),
    (-0.05, 0.02, 0.02, 1.0),
    (0.02, 0.02, -0.05, 1.0),
    (0.02, -0.05, 0.02, 1.0),
    (-0.05, 0.8, 0.02, 1.0),
    (-0.05, 1.0, -0.05, 0.8),
    (0.02, 0.8, -0.05, 1.0),
    (0.8, 0.05, -0.05, 1.0),
    (1.0, -0.05, -0.05, 0.8),
    (0.8, -0.05, 0.02, 1.0),
    (0.02, -0.05, 0.8, 1.0),
    (-0.05, -0.05, 1.0, 0.8),
    (-0.05, 0.02, 0.8, 1.0),
])
# Triangles: three vertex indices and the part.
ARROW_TRIANGLES = numpy.array([
    (0, 3, 9, 0), (0, 9, 8, 0), (0, 8, 7, 0), (0, 7, 2, 0),
    (0, 2, 6, 1), (0, 6, 5, 1), (0, 5, 4, 1), (0, 4, 1, 1),
    (0, 1, 12, 2), (0, 12, 11, 2), (0, 11, 10, 2), (0, 10, 3, 2),
])
ARROW_COLOURS = {0: 0xFFFFA155, 1: 0xFF55FFA1, 2: 0xFF8055FF}
ARROW_PARTS = 3

PIVOT_NAME = "Pivot"
PIVOT_SCALE = 0.5
# At constant screen size one mesh unit covers this many pixels before the
# gizmo's own scale.
PIXELS_PER_UNIT = 50.0
# Parts glow while the pointer is nearer than this to one of their edges.
GLOW_RANGE = 16.0
GLOW_STEP = 0.0625
HIGHLIGHT_GLOW = 5.0
# The pivot's parts answer only while Control is held.
CONTROL = 0x8
# What a highlighted part of "none" reads as.
NO_PART = (-1, 0xFFFFFFFF)


def pivot_frame(camera, origin, scale=PIVOT_SCALE, size=None):
    """The pivot gizmo's world frame: unit axes at the pivot's world
    position, each negated when it points away from the camera (a negative
    dot product with camera position - origin), then scaled by
    w x 100 / (H x P[1][1]) (w the origin's clip w, H the viewport height,
    P the projection) and by the gizmo's scale."""
    w, h = size or camera.viewport
    origin = numpy.asarray(origin, dtype=float)
    frame = numpy.identity(4)
    frame[3, :3] = origin
    eye = camera.matrix()[3, :3]
    for k in range(3):
        if frame[k, :3] @ (eye - origin) < 0.0:
            frame[k, :3] = -frame[k, :3]
    clip_w = numpy.append(origin, 1.0) @ camera.view_projection((w, h))
    factor = clip_w[3] * 100.0 / (h * camera.projection((w, h))[1, 1])
    frame[:3, :3] *= factor * scale
    return frame


def world_vertices(frame, vertices=ARROW_VERTICES):
    return numpy.c_[vertices[:, :3], numpy.ones(len(vertices))] @ frame


def pixel_vertices(frame, camera, vertices=ARROW_VERTICES):
    """The mesh's vertices as pixel positions (N x 2) and their clip w."""
    w, h = camera.viewport
    clip = world_vertices(frame, vertices) @ camera.view_projection()
    x = (clip[:, 0] / clip[:, 3] + 1.0) * w / 2.0
    y = (1.0 - clip[:, 1] / clip[:, 3]) * h / 2.0
    return numpy.c_[x, y], clip[:, 3]


def centred_vertices(frame, camera, vertices=ARROW_VERTICES):
    """The glow's screen transform: world x view-projection with the x
    column scaled by W / 2 and the y column by H / 2, divided by w; pixels
    about the viewport's centre with y up."""
    w, h = camera.viewport
    screen = frame @ camera.view_projection()
    screen[:, 0] *= w / 2.0
    screen[:, 1] *= h / 2.0
    clip = numpy.c_[vertices[:, :3], numpy.ones(len(vertices))] @ screen
    return clip[:, :2] / clip[:, 3:4]


def segment_distance(p, a, b):
    """Distances from the points p (N x 2) to the segment a-b, the
    parameter clamped so that the end points count."""
    p = numpy.atleast_2d(numpy.asarray(p, dtype=float))
    a, b = numpy.asarray(a, dtype=float), numpy.asarray(b, dtype=float)
    d = b - a
    length = d @ d
    t = numpy.zeros(len(p)) if length == 0.0 else numpy.clip((p - a) @ d / length, 0.0, 1.0)
    return numpy.linalg.norm(p - (a + t[:, None] * d), axis=1)


def glow_many(frame, camera, points, buttons=CONTROL, required=CONTROL, triangles=ARROW_TRIANGLES,
              parts=ARROW_PARTS):
    """The glow with the pointer at each of the pixel positions (N x 2):
    strengths (N x parts), the nearest part (-1 for none) and its distance
    (1e38 for none). A part glows (16 - m) x 0.0625 while m, the pointer's
    distance to the nearest edge of one of its triangles (edges as
    segments), is below 16 pixels. Parts whose handlers need buttons that
    are not held are neither lit nor hit."""
    points = numpy.atleast_2d(numpy.asarray(points, dtype=float))
    strengths = numpy.zeros((len(points), parts))
    nearest = numpy.full(len(points), -1)
    best = numpy.full(len(points), 1e38)
    if required & buttons != required:
        return strengths, nearest, best
    w, h = camera.viewport
    screen = centred_vertices(frame, camera)
    pointer = numpy.c_[points[:, 0] - w / 2.0, h / 2.0 - points[:, 1]]
    for i, j, k, part in triangles:
        if part < 0:
            continue
        m = numpy.min([segment_distance(pointer, screen[a], screen[b]) for a, b in ((i, j), (j, k), (k, i))], axis=0)
        lit = m < GLOW_RANGE
        strengths[lit, part] = numpy.maximum(strengths[lit, part], (GLOW_RANGE - m[lit]) * GLOW_STEP)
        closer = lit & (m < best)
        nearest[closer], best[closer] = part, m[closer]
    return strengths, nearest, best


def glow(frame, camera, x, y, buttons=CONTROL, required=CONTROL):
    """glow_many for one pointer position: strengths, nearest part, its
    distance."""
    strengths, nearest, best = glow_many(frame, camera, [(x, y)], buttons, required)
    return strengths[0], int(nearest[0]), float(best[0])


def ray_triangle(origin, direction, a, b, c):
    """The ray parameter where the ray meets the triangle, or None. Only
    t >= 0 counts: a gizmo behind the eye is never hit."""
    e1, e2 = b - a, c - a
    p = numpy.cross(direction, e2)
    det = e1 @ p
    if abs(det) < 1e-12:
        return None
    s = origin - a
    u = (s @ p) / det
    if u < 0.0 or u > 1.0:
        return None
    q = numpy.cross(s, e1)
    v = (direction @ q) / det
    if v < 0.0 or u + v > 1.0:
        return None
    t = (e2 @ q) / det
    return t if t >= 0.0 else None


def ray_hit(frame, camera, x, y, buttons=CONTROL, required=CONTROL, triangles=ARROW_TRIANGLES):
    """The part under pixel (x, y) and its ray distance: the triangle with
    the strictly smallest non-negative distance wins; (0, 1e38) when none
    is hit."""
    if required & buttons != required:
        return 0, 1e38
    origin, direction = camera.ray(x, y)
    world = world_vertices(frame)[:, :3]
    part, best = 0, 1e38
    for i, j, k, p in triangles:
        if p < 0:
            continue
        t = ray_triangle(origin, direction, world[i], world[j], world[k])
        if t is not None and t < best:
            part, best = int(p), t
    return part, best


def triangle_margins(points, a, b, c):
    """Signed distances of the points (N x 2) from the triangle's boundary
    lines, the smallest of the three: positive inside (the distance to the
    nearest edge), negative outside. A triangle seen edge-on covers
    nothing."""
    area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
    if abs(area) < 1e-9:
        return numpy.full(len(points), -numpy.inf)
    sign = 1.0 if area > 0 else -1.0
    margins = []
    for p, q in ((a, b), (b, c), (c, a)):
        d = q - p
        normal = sign * numpy.array([-d[1], d[0]]) / numpy.linalg.norm(d)
        margins.append((points - p) @ normal)
    return numpy.min(margins, axis=0)


def _grid(lo, hi, size, inset):
    w, h = size
    x0, y0 = max(int(numpy.floor(lo[0])), inset), max(int(numpy.floor(lo[1])), inset)
    x1, y1 = min(int(numpy.ceil(hi[0])), w - 1 - inset), min(int(numpy.ceil(hi[1])), h - 1 - inset)
    if x1 < x0 or y1 < y0:
        return numpy.zeros((0, 2))
    xs, ys = numpy.meshgrid(numpy.arange(x0, x1 + 1), numpy.arange(y0, y1 + 1))
    return numpy.c_[xs.ravel(), ys.ravel()].astype(float)


def _margins(frame, camera, points):
    """Margins of the points in every triangle (triangles x points)."""
    pixels, _ = pixel_vertices(frame, camera)
    return numpy.array([triangle_margins(points, pixels[i], pixels[j], pixels[k])
                        for i, j, k, _ in ARROW_TRIANGLES])


def arrow_pixel(frame, camera, part=0, margin=0.3, inset=2):
    """The integer pixel deepest inside one of the part's triangles, at
    least `margin` pixels from its edges, whose ray meets that part first
    and that lies no nearer than `margin` to any other part's triangle
    edge. None when there is no such pixel."""
    pixels, w = pixel_vertices(frame, camera)
    if (w <= 0.0).any():
        return None
    mine = ARROW_TRIANGLES[:, 3] == part
    corners = pixels[numpy.unique(ARROW_TRIANGLES[mine, :3])]
    points = _grid(corners.min(axis=0), corners.max(axis=0), camera.viewport, inset)
    if not len(points):
        return None
    margins = _margins(frame, camera, points)
    depth = margins[mine].max(axis=0)
    clear = (numpy.abs(margins[~mine]) >= margin).all(axis=0)
    best = None
    for n in numpy.argsort(-depth, kind="stable"):
        if depth[n] < margin:
            break
        x, y = int(points[n][0]), int(points[n][1])
        if clear[n] and ray_hit(frame, camera, x, y)[0] == part:
            best = (x, y)
            break
    return best


def glow_pixel(frame, camera, wanted=0.5, margin=0.3, separation=0.05, inset=2):
    """The integer pixel outside every triangle (by `margin` at least)
    whose strongest glow is nearest `wanted`, the strongest part ahead of
    the next by `separation`, so that the hot part is clear. Answers the
    pixel and its strengths, or (None, None)."""
    pixels, w = pixel_vertices(frame, camera)
    if (w <= 0.0).any():
        return None, None
    points = _grid(pixels.min(axis=0) - GLOW_RANGE - 1, pixels.max(axis=0) + GLOW_RANGE + 1, camera.viewport,
                   inset)
    if not len(points):
        return None, None
    outside = (_margins(frame, camera, points) <= -margin).all(axis=0)
    strengths, _, _ = glow_many(frame, camera, points)
    ordered = numpy.sort(strengths, axis=1)[:, ::-1]
    fits = outside & (ordered[:, 0] - ordered[:, 1] >= separation)
    if not fits.any():
        return None, None
    gaps = numpy.where(fits, numpy.abs(ordered[:, 0] - wanted), numpy.inf)
    n = int(numpy.argmin(gaps))
    return (int(points[n][0]), int(points[n][1])), strengths[n]


def quiet_pixel(frame, camera, start, distance=60.0, clearance=4.0, inset=2):
    """An integer pixel `distance` pixels from `start`, far enough from the
    gizmo that no part glows (every edge GLOW_RANGE + clearance away) and
    no ray hits it; directions are tried every 15 degrees, first away from
    the gizmo's origin. None when none fits in the view."""
    w, h = camera.viewport
    pixels, _ = pixel_vertices(frame, camera)
    origin = pixels[0]
    away = numpy.arctan2(start[1] - origin[1], start[0] - origin[0])
    screen_edges = [(pixels[a], pixels[b]) for i, j, k, _ in ARROW_TRIANGLES for a, b in ((i, j), (j, k), (k, i))]
    for step in range(24):
        angle = away + numpy.radians(15.0 * step)
        x = int(round(start[0] + distance * numpy.cos(angle)))
        y = int(round(start[1] + distance * numpy.sin(angle)))
        if not (inset <= x < w - inset and inset <= y < h - inset):
            continue
        nearest = min(segment_distance([(x, y)], a, b)[0] for a, b in screen_edges)
        if nearest >= GLOW_RANGE + clearance and ray_hit(frame, camera, x, y)[1] == 1e38:
            return x, y
    return None


def as_numbers(value, count):
    """A dumped list of `count` finite numbers as an array, else None."""
    try:
        values = numpy.array(value, dtype=float)
    except (TypeError, ValueError):
        return None
    if values.shape != (count,) or not numpy.isfinite(values).all():
        return None
    return values


def frame_difference(got, wanted):
    """The largest entry difference between a dumped frame (16 numbers,
    row-major) and a 4 x 4 matrix; inf when the dump is not 16 numbers."""
    values = as_numbers(got, 16)
    if values is None:
        return float("inf")
    return float(numpy.abs(values.reshape(4, 4) - numpy.asarray(wanted, dtype=float).reshape(4, 4)).max())


def widgets_named(dump, name=PIVOT_NAME):
    """The entries of that name in a scene dump's widget list; None when the
    dump has no widget list."""
    widgets = dump.get("widgets")
    if not isinstance(widgets, list):
        return None
    return [w for w in widgets if isinstance(w, dict) and w.get("name") == name]


def is_no_part(value):
    return value in NO_PART
