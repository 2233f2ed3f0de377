"""A numpy model of the region box's gizmos in the 3-D view: the "Navigation"
tool's mesh and its frame (at the box centre, axes turned toward the camera,
a constant size on the screen), the "BoxScale" tool's six face discs, the
pixels that the gui check drags from and to, and what an arrow drag and a
face drag do to the box. Written from the documented rules, not from the
program, with the camera, projection and pixel conventions of scene_model.

- A box is a 4 x 4 matrix of row vectors mapping the cube [-1, 1]^3 into
  the world: rows 0 to 2 the half-axis vectors, row 3 the centre. Its
  local transform is in the frame of its parent, world = local x parent.
- A frame is a 4 x 4 matrix of row vectors: three axis rows, then the
  origin row; a mesh point v lies in the world at (v, 1) x frame.
- Pixel positions are those of scene_model: x right and y down from the
  view's top-left corner; the pointer at integer position (x, y) picks
  along camera.ray(x, y).
- The program keeps its matrices in floats: the dumped matrices are taken
  as float32 and the drags' closest points are computed in float32 too
  (dtype=numpy.float64 gives the exact answer to compare with).
"""

import numpy

import widget_model

DTYPE = numpy.float32

# --- The "Navigation" mesh ---------------------------------------------------------

NAVIGATION_SCALE = 1.5
NAVIGATION_PARTS = 6
# The placement's constant screen size: a mesh unit covers 50 pixels.
SIZE_FACTOR = 100.0
# Keep in view: the origin stays this many pixels (twice) inside the view.
KEEP_IN_VIEW = 90.0

BAND_COLOURS = {3: 0xCC6644CC, 4: 0xCCCC8044, 5: 0xCC44CC80}
# Each band: the two in-plane axes (from the first toward the second) and
# the third axis, toward whose negative end the band's edge is bent.
BAND_PLANES = {3: (0, 1, 2), 4: (1, 2, 0), 5: (0, 2, 1)}
BAND_SAMPLES = 10
BAND_INNER, BAND_OUTER, BAND_DEPTH = 0.75, 0.8, 0.05


def _longer_arrows():
    """The pivot's arrows with 0.8 made 0.88 and 1.0 made 1.1 in every
    coordinate (the shades stay)."""
    vertices = widget_model.ARROW_VERTICES.copy()
    xyz = vertices[:, :3]
    xyz[xyz == 0.8] = 0.88
    xyz[xyz == 1.0] = 1.1
    return vertices


def _band(part, first):
    """Vertices and triangles of one quarter-circle band whose first vertex
    has index `first`."""
    a, b, third = BAND_PLANES[part]
    vertices, triangles = [], []
    for k in range(BAND_SAMPLES):
        angle = (2 * k + 1) * numpy.pi / 40.0
        for radius, depth in ((BAND_INNER, 0.0), (BAND_OUTER, 0.0), (BAND_OUTER, -BAND_DEPTH)):
            v = [0.0, 0.0, 0.0, 1.0]
            v[a] = round(radius * numpy.cos(angle), 2)
            v[b] = round(radius * numpy.sin(angle), 2)
            v[third] = depth
            vertices.append(v)
    for k in range(BAND_SAMPLES - 1):
        n = first + 3 * k
        triangles += [(n, n + 1, n + 3, part), (n + 3, n + 1, n + 4, part), (n + 1, n + 2, n + 4, part),
                      (n + 2, n + 5, n + 4, part)]
    return vertices, triangles


def _navigation_mesh():
    vertices = [list(v) for v in _longer_arrows()]
    triangles = [tuple(t) for t in widget_model.ARROW_TRIANGLES]
    for part in (3, 4, 5):
        v, t = _band(part, len(vertices))
        vertices += v
        triangles += t
    return numpy.array(vertices), numpy.array(triangles)


# 103 vertices (x, y, z, shade), 120 triangles (three indices, part).
NAVIGATION_VERTICES, NAVIGATION_TRIANGLES = _navigation_mesh()

# --- The face discs ---------------------------------------------------------------

DISC_PI = 3.141592
DISC_STEPS = 32
DISC_INNER, DISC_OUTER = 0.7, 1.0
# A disc of radius 1.0 x s spans 8.0625 pixels; its face point is pushed
# outward by 4 s.
DISC_SIZE_FACTOR = 16.125
DISC_PUSH = 4.0


def _disc_template():
    vertices = [(0.0, 0.0, 0.0, 1.0)]
    for radius in (DISC_INNER, DISC_OUTER):
        for i in range(DISC_STEPS):
            a = i * DISC_PI / 16.0
            vertices.append((radius * numpy.cos(a), radius * numpy.sin(a), 0.0, 1.0))
    triangles = [(0, i + 1, (i + 1) % 32 + 1) for i in range(DISC_STEPS)]
    for j in range(1, DISC_STEPS + 1):
        triangles += [(j + 32, j % 32 + 33, j % 32 + 1), (j + 32, j % 32 + 1, j)]
    return numpy.array(vertices), numpy.array(triangles)


# 65 vertices, 96 triangles: the inner disc (32) and the rim (64).
DISC_VERTICES, DISC_TRIANGLES = _disc_template()

# --- Boxes and frames -------------------------------------------------------------


def as_matrix(values, dtype=DTYPE):
    """Sixteen dumped numbers (row-major) as a 4 x 4 matrix."""
    return numpy.asarray(values, dtype=dtype).reshape(4, 4)


def box_parts(box):
    """A box's centre, unit axes (rows, a zero axis stays zero) and
    half-extents."""
    box = numpy.asarray(box)
    lengths = numpy.linalg.norm(box[:3, :3], axis=1)
    safe = numpy.where(lengths > 0.0, lengths, 1.0)
    return box[3, :3].copy(), box[:3, :3] / safe[:, None], lengths


def clip_w(camera, point):
    return float(numpy.append(numpy.asarray(point, dtype=float), 1.0) @ camera.view_projection()[:, 3])


def _keep_in_view(camera, origin):
    """The origin moved, when it is nearer than 45 pixels to an edge, back
    inside along the screen (through the view-projection with the z
    entries of rows 2 and 3 set to 1)."""
    w, h = camera.viewport
    m = camera.view_projection().copy()
    m[2, 2] = m[3, 2] = 1.0
    x, y, z, cw = numpy.append(origin, 1.0) @ m
    g = cw if cw >= 0.0 else 0.001
    bx = (w - KEEP_IN_VIEW) / w if w > KEEP_IN_VIEW else 1.0
    by = (h - KEEP_IN_VIEW) / h if h > KEEP_IN_VIEW else 1.0
    cx, cy = numpy.clip(x / g, -bx, bx) * g, numpy.clip(y / g, -by, by) * g
    if cx == x and cy == y:
        return origin
    return (numpy.array([cx, cy, z, cw]) @ numpy.linalg.inv(m))[:3]


def navigation_frame(camera, box, scale=NAVIGATION_SCALE):
    """The "Navigation" tool's world frame for a box (world transform):
    the unit box axes at the box centre, each negated when it points away
    from the camera (a negative dot product with camera position - origin),
    scaled by w x 100 / (H x P[1][1]) (w the origin's clip w, H the view
    height, P the projection) and by 1.5; the origin kept in view."""
    centre, axes, _ = box_parts(numpy.asarray(box, dtype=float))
    frame = numpy.identity(4)
    frame[:3, :3] = axes
    frame[3, :3] = centre
    eye = camera.matrix()[3, :3]
    for k in range(3):
        if frame[k, :3] @ (eye - centre) < 0.0:
            frame[k, :3] = -frame[k, :3]
    factor = clip_w(camera, centre) * SIZE_FACTOR / (camera.viewport[1] * camera.projection()[1, 1])
    frame[:3, :3] *= factor * scale
    frame[3, :3] = _keep_in_view(camera, centre)
    return frame


def disc_scale(camera, point):
    """s = w x 16.125 / (H x P[1][1]) at a world point."""
    return clip_w(camera, point) * DISC_SIZE_FACTOR / (camera.viewport[1] * camera.projection()[1, 1])


def disc_centre(camera, box, face=1):
    """The centre of face `face`'s disc (face k: axis k / 2, the maximum
    face when k is odd) and its size s: the face point centre +/-
    half-extent x axis, pushed outward by 4 s."""
    centre, axes, half = box_parts(numpy.asarray(box, dtype=float))
    axis, sign = face // 2, (1.0 if face & 1 else -1.0)
    outward = sign * axes[axis]
    point = centre + half[axis] * outward
    s = disc_scale(camera, point)
    return point + DISC_PUSH * s * outward, s


def disc_world_vertices(camera, box):
    """The six discs' world vertices (390 x 3), each facing the viewer, and
    their triangles (576 x 4, part = face)."""
    m = camera.matrix()
    right, up, forward = m[0, :3], m[1, :3], m[2, :3]
    vertices, triangles = [], []
    for face in range(6):
        centre, s = disc_centre(camera, box, face)
        t = DISC_VERTICES[:, :3]
        vertices.append(centre + s * (t[:, :1] * right + t[:, 1:2] * up + t[:, 2:3] * forward))
        triangles.append(numpy.c_[DISC_TRIANGLES + 65 * face, numpy.full(len(DISC_TRIANGLES), face)])
    return numpy.vstack(vertices), numpy.vstack(triangles)


# --- Pixels -----------------------------------------------------------------------


def project_pixels(camera, points):
    """World points (N x 3) as pixel positions (N x 2) and their clip w."""
    w, h = camera.viewport
    clip = numpy.c_[numpy.asarray(points, dtype=float), numpy.ones(len(points))] @ camera.view_projection()
    return numpy.c_[(clip[:, 0] / clip[:, 3] + 1.0) * w / 2.0, (1.0 - clip[:, 1] / clip[:, 3]) * h / 2.0], clip[:, 3]


def _margins(pixels, triangles, points):
    """Margins of the points in every triangle (triangles x points):
    positive inside, negative outside (widget_model's rule)."""
    if not len(triangles):
        return numpy.zeros((0, len(points)))
    return numpy.array([widget_model.triangle_margins(points, pixels[i], pixels[j], pixels[k])
                        for i, j, k in triangles[:, :3]])


def convex_margin(points, ring):
    """Signed distances of the points (N x 2) from the boundary of the
    convex polygon `ring` (its corners in order, either way round):
    positive inside."""
    corners = numpy.asarray(ring, dtype=float)
    area = numpy.sum(corners[:, 0] * numpy.roll(corners[:, 1], -1) - numpy.roll(corners[:, 0], -1) * corners[:, 1])
    if abs(area) < 1e-9:
        return numpy.full(len(points), -numpy.inf)
    sign = 1.0 if area > 0 else -1.0
    edges = numpy.roll(corners, -1, axis=0) - corners
    normals = sign * numpy.c_[-edges[:, 1], edges[:, 0]] / numpy.linalg.norm(edges, axis=1)[:, None]
    offsets = numpy.asarray(points, dtype=float)[:, None, :] - corners[None, :, :]
    return numpy.einsum("pkd,kd->pk", offsets, normals).min(axis=1)


def _screen_meshes(camera, frame, box):
    """Every pickable triangle on the screen, as (pixels, triangles) pairs:
    the "Navigation" mesh, then the discs when a box is given. None when a
    vertex lies behind the eye."""
    world = numpy.c_[NAVIGATION_VERTICES[:, :3], numpy.ones(len(NAVIGATION_VERTICES))] @ frame
    meshes = [(world[:, :3], NAVIGATION_TRIANGLES)]
    if box is not None:
        meshes.append(disc_world_vertices(camera, box))
    out = []
    for vertices, triangles in meshes:
        pixels, w = project_pixels(camera, vertices)
        if (w <= 0.0).any():
            return None
        out.append((pixels, triangles))
    return out


def _inside(camera, x, y, inset):
    w, h = camera.viewport
    return inset <= x < w - inset and inset <= y < h - inset


def screen_direction(camera, point, direction):
    """The unit screen direction in which a world point moves along a world
    direction; None when it hardly moves."""
    point = numpy.asarray(point, dtype=float)
    step = 1e-3 * max(1.0, float(numpy.linalg.norm(point - camera.matrix()[3, :3])))
    pixels, _ = project_pixels(camera, numpy.array([point, point + step * unit(direction)]))
    d = pixels[1] - pixels[0]
    length = numpy.linalg.norm(d)
    return d / length if length > 1e-9 else None


def unit(v):
    v = numpy.asarray(v, dtype=float)
    return v / numpy.linalg.norm(v)


def arrow_pixel(camera, frame, box=None, margin=0.5, distance=100.0, inset=2):
    """The X arrow's pixel: the integer pixel deepest inside a triangle of
    part 0, at least `margin` inside it and at least `margin` outside every
    other part (the other arrows and bands, and the discs of `box`), with
    an end `distance` pixels further along the arrow's screen direction.
    Answers ((x0, y0), (x1, y1)) or None."""
    meshes = _screen_meshes(camera, frame, box)
    if meshes is None:
        return None
    pixels, triangles = meshes[0]
    mine = triangles[:, 3] == 0
    corners = pixels[numpy.unique(triangles[mine, :3])]
    points = widget_model._grid(corners.min(axis=0), corners.max(axis=0), camera.viewport, inset)
    if not len(points):
        return None
    depth = _margins(pixels, triangles[mine], points).max(axis=0)
    outside = _margins(pixels, triangles[~mine], points).max(axis=0)
    for others, other_triangles in meshes[1:]:
        outside = numpy.maximum(outside, _margins(others, other_triangles, points).max(axis=0))
    fits = (depth >= margin) & (outside <= -margin)
    direction = screen_direction(camera, frame[3, :3], frame[0, :3])
    if not fits.any() or direction is None:
        return None
    n = int(numpy.argmax(numpy.where(fits, depth, -numpy.inf)))
    start = (int(points[n][0]), int(points[n][1]))
    end = tuple(int(round(c)) for c in numpy.array(start) + distance * direction)
    return (start, end) if _inside(camera, end[0], end[1], inset) else None


def disc_pixel(camera, box, frame=None, face=1, margin=0.5, distance=60.0, inset=2):
    """The pixel of face `face`'s disc centre (rounded) and an end
    `distance` pixels further along the box axis's screen direction
    outward; the pixel must lie `margin` inside its disc's inner part and
    `margin` outside every other disc and, with `frame`, every "Navigation"
    triangle. Answers ((x0, y0), (x1, y1)) or None."""
    centre, _ = disc_centre(camera, box, face)
    pixel, w = project_pixels(camera, centre[None, :])
    if w[0] <= 0.0:
        return None
    start = (int(round(pixel[0][0])), int(round(pixel[0][1])))
    points = numpy.array([start], dtype=float)
    vertices, triangles = disc_world_vertices(camera, box)
    discs, _ = project_pixels(camera, vertices)
    others = triangles[:, 3] != face
    ring = discs[65 * face + 1:65 * face + 1 + DISC_STEPS]
    if convex_margin(points, ring)[0] < margin:
        return None
    if _margins(discs, triangles[others], points).max() > -margin:
        return None
    if frame is not None:
        meshes = _screen_meshes(camera, frame, None)
        if meshes is None or _margins(meshes[0][0], meshes[0][1], points).max() > -margin:
            return None
    _, axes, _ = box_parts(numpy.asarray(box, dtype=float))
    outward = axes[face // 2] * (1.0 if face & 1 else -1.0)
    direction = screen_direction(camera, centre, outward)
    if direction is None or not _inside(camera, start[0], start[1], inset):
        return None
    end = tuple(int(round(c)) for c in numpy.array(start) + distance * direction)
    return (start, end) if _inside(camera, end[0], end[1], inset) else None


# --- Drags ------------------------------------------------------------------------


def closest_point(origin, direction, h, d, dtype=DTYPE):
    """The point of the line h + t d closest to the ray origin + u
    direction, by the handlers' formula; None for parallel lines."""
    o, v, h, d = (numpy.asarray(a, dtype=dtype) for a in (origin, direction, h, d))
    e, f = d @ v, v @ v
    g = e * e - f * (d @ d)
    if g == 0:
        return None
    l, m = v @ (o - h), d @ (o - h)
    return h + ((l * e - m * f) / g) * d


def _line_points(camera, start, end, h, d, dtype):
    points = [closest_point(*camera.ray(*pixel), h, d, dtype) for pixel in (start, end)]
    return None if any(p is None for p in points) else points


def into_parent(delta, parent_world, dtype=DTYPE):
    """A world delta taken into the parent's frame: times the 3 x 3 block
    of the parent's inverse world transform."""
    inverse = numpy.linalg.inv(numpy.asarray(parent_world, dtype=dtype))
    return numpy.asarray(delta, dtype=dtype) @ inverse[:3, :3]


def arrow_drag(camera, frame, start, end, axis=0, dtype=DTYPE):
    """The world delta of a drag along a frame axis from pixel `start` to
    pixel `end`: the closest point of the axis line to the end ray minus
    that to the press ray. None when a ray is parallel to the axis."""
    frame = numpy.asarray(frame, dtype=float)
    points = _line_points(camera, start, end, frame[3, :3], frame[axis, :3], dtype)
    return None if points is None else points[1] - points[0]


def face_drag(camera, box, start, end, face=1, dtype=DTYPE):
    """A face drag from pixel `start` to `end` on a box (world transform):
    answers (delta, scaled) with delta the closest-point difference along
    the unit axis and `scaled` the world matrix M that the drag applies
    (world' = world x M): a scale along the axis about the opposite face's
    centre, or a translation when the face would cross it. None when a ray
    is parallel to the axis."""
    box = numpy.asarray(box, dtype=dtype)
    axis, side = face // 2, face & 1
    centre, axes, half = box_parts(box)
    d = box[axis, :3]
    points = _line_points(camera, start, end, centre, d, dtype)
    if points is None:
        return None
    p0, p1 = points
    offset = (centre + (d if side else -d)) - p0
    anchor = centre - d if side else centre + d
    b, b0 = anchor - (p1 + offset), anchor - (p0 + offset)
    m = numpy.identity(4, dtype=dtype)
    if b @ b0 <= 0:
        m[3, :3] = p1 - p0
    else:
        s = numpy.identity(4, dtype=dtype)
        s[axis, axis] = numpy.linalg.norm(b) / numpy.linalg.norm(b0)
        m = numpy.linalg.inv(box) @ s @ box
        m[3, :3] = anchor - anchor @ m[:3, :3]
        m[:3, 3] = 0
        m[3, 3] = 1
    return float((p1 - p0) @ axes[axis]), m


def local_after(local, parent_world, m, dtype=DTYPE):
    """A node's local transform after its world is transformed by M:
    local x (Q x M x Q^-1), Q the parent's world, element [3][3] set to 1."""
    q = numpy.asarray(parent_world, dtype=dtype)
    k = q @ numpy.asarray(m, dtype=dtype) @ numpy.linalg.inv(q)
    k[3, 3] = 1
    return numpy.asarray(local, dtype=dtype) @ k


def grown_box(local, delta, axis=0):
    """The local box whose `axis` half-extent grew by delta / 2 with the
    centre moved delta / 2 along that axis: the minimum face stays (the
    statement of a face drag, for a parent without scale)."""
    local = numpy.asarray(local, dtype=float).copy()
    centre, axes, half = box_parts(local)
    local[axis, :3] = axes[axis] * (half[axis] + delta / 2.0)
    local[3, :3] = centre + axes[axis] * delta / 2.0
    return local


# --- The probe's lines ------------------------------------------------------------


def parse_metadata(text):
    """`vmprobe component-metadata` lines as {component: {"metadata": {KEY:
    4 x 4}, "sparsePointsVisible": 0|1}}; lines of other forms are left
    out, a transform line without 16 numbers counts as unreadable (None)."""
    out = {}
    for line in text.splitlines():
        f = line.split()
        if len(f) < 4 or f[0] != "component":
            continue
        try:
            entry = out.setdefault(int(f[1]), {"metadata": {}, "sparsePointsVisible": None})
        except ValueError:
            continue
        if f[2] == "metadata" and len(f) >= 4:
            try:
                values = numpy.array([float(v) for v in f[4:]])
            except ValueError:
                values = None
            entry["metadata"][f[3]] = values.reshape(4, 4) if values is not None and len(values) == 16 else None
        elif f[2] == "sparsePointsVisible" and len(f) == 4:
            entry["sparsePointsVisible"] = int(f[3]) if f[3] in ("0", "1") else None
    return out


def parse_regions(text):
    """The "region" lines of `vmprobe project-model`: per line None for
    "region none", else (centre, unit axes as rows, half-extents); a line
    of the wrong count counts as unreadable (the text itself)."""
    out = []
    for line in text.splitlines():
        f = line.split()
        if not f or f[0] != "region":
            continue
        if f[1:] == ["none"]:
            out.append(None)
            continue
        try:
            values = numpy.array([float(v) for v in f[1:]])
        except ValueError:
            values = None
        if values is None or len(values) != 15:
            out.append(line)
            continue
        out.append((values[:3], values[3:12].reshape(3, 3), values[12:15]))
    return out


def region_difference(region, local):
    """The largest difference between a probe region and a box local
    transform read as its centre (row 3), unit axes (rows 0 to 2, up to
    sign) and half-extents (row lengths)."""
    centre, axes, half = box_parts(numpy.asarray(local, dtype=float))
    got_centre, got_axes, got_half = region
    signs = numpy.where(numpy.sum(got_axes * axes, axis=1) < 0.0, -1.0, 1.0)
    return float(max(numpy.abs(got_centre - centre).max(), numpy.abs(got_axes * signs[:, None] - axes).max(),
                     numpy.abs(got_half - half).max()))
