"""A numpy model of a textured model in the 3-D view, written from the
documented conventions rather than from the renderer, so that the gui check
compares the program against an independent answer.

- The grid: (n + 1) x (n + 1) vertices, vertex (i, j) at
  centre + (i / n - 1/2) size right + (j / n - 1/2) size up with texture
  coordinates (i / n, j / n), two triangles a cell wound so that
  right x up (the side the cameras see) is their front.
- The page: an 8 x 8 red/blue checker with a yellow top-left quarter,
  row 0 the image's top.
- The textured layout of a one-page model stores (u, 1 - v); the view
  samples the page at that point with row 0 at the top, bilinearly between
  texel centres and wrapping at the edges, and draws the colour as it is.
- A part node's positions map to the world through its world transform
  (row vectors) and to the view through the camera file (scene_model).
- Triangles are drawn z-buffered ("less"), both sides, with texture
  coordinates interpolated perspective-correctly; a pixel is covered when
  its centre is inside a triangle.
"""

import re

import numpy

import scene_model

RED = (255, 0, 0)
BLUE = (0, 0, 255)
YELLOW = (255, 255, 0)
PAGE_SIZE = 256
CHECKER_CELLS = 8
GRID_CELLS = 16
# The picture rule: a pixel is covered when a channel differs from the
# background by more than COVER_THRESHOLD; the colours are compared on the
# covered pixels, on the 0..255 scale.
COVER_THRESHOLD = 8
FAR_DELTA = 16
MODELS_PATH = "reconstruction\\models\\"


# --- The fixture ---------------------------------------------------------------------


def checker_page(size=PAGE_SIZE, cells=CHECKER_CELLS):
    """The H x W x 3 page: cell (row, column) red when row + column is even,
    blue otherwise, and the top-left quarter yellow."""
    cell = size // cells
    rows, cols = numpy.indices((size, size)) // cell
    page = numpy.where(((rows + cols) % 2 == 0)[..., None], RED, BLUE).astype(numpy.uint8)
    page[:size // 2, :size // 2] = YELLOW
    return page


def unit(v):
    v = numpy.asarray(v, dtype=float)
    return v / numpy.linalg.norm(v)


def facing_frame(centre, eyes):
    """(right, up) of a plane through centre whose front (right x up) faces
    the mean of the eyes, up as near world z as the facing allows."""
    toward = unit(numpy.mean(eyes, axis=0) - centre)
    reference = numpy.array([0.0, 0.0, 1.0])
    if abs(toward @ reference) > 0.9:
        reference = numpy.array([0.0, 1.0, 0.0])
    up = unit(reference - (reference @ toward) * toward)
    right = numpy.cross(up, toward)
    return right, up


def grid_mesh(centre, right, up, size, cells=GRID_CELLS):
    """(vertices, uvs, triangles) of the grid: (cells + 1)^2 x 3,
    (cells + 1)^2 x 2, 2 cells^2 x 3 (0-based)."""
    n = cells + 1
    j, i = numpy.indices((n, n)).reshape(2, -1)
    s, t = i / cells, j / cells
    vertices = (numpy.asarray(centre, float) + numpy.outer(s - 0.5, right) * size +
                numpy.outer(t - 0.5, up) * size)
    uvs = numpy.stack([s, t], axis=1)
    triangles = []
    for b in range(cells):
        for a in range(cells):
            k = b * n + a
            triangles.append((k, k + 1, k + n + 1))
            triangles.append((k, k + n + 1, k + n))
    return vertices, uvs, numpy.array(triangles, dtype=int)


def obj_text(vertices, uvs, triangles, library):
    """The OBJ of the grid: one texture coordinate a vertex, faces v/vt."""
    lines = ["mtllib %s" % library, "usemtl checker"]
    lines += ["v %.9g %.9g %.9g" % tuple(v) for v in vertices]
    lines += ["vt %.9g %.9g" % tuple(t) for t in uvs]
    lines += ["f %d/%d %d/%d %d/%d" % (a + 1, a + 1, b + 1, b + 1, c + 1, c + 1) for a, b, c in triangles]
    return "\n".join(lines) + "\n"


def mtl_text(page):
    return "newmtl checker\nKa 1 1 1\nKd 1 1 1\nmap_Kd %s\n" % page


# --- Reading the dump -------------------------------------------------------------


def part_nodes(dump, mode):
    """The dumped nodes "p<index>_<mode>" right under a model's group
    (reconstruction\\models\\<id>)."""
    name = re.compile(r"^[^\\]+\\p\d+_%d$" % mode)
    return [n for n in (dump or {}).get("nodes", [])
            if n.get("path", "").startswith(MODELS_PATH) and name.match(n["path"][len(MODELS_PATH):])]


def switch_corner(shape):
    """The view-type switch button (42 x 15 at (w - 50, 8)) and 8 pixels
    around it, left out of the picture rule."""
    h, w = shape[:2]
    ignored = numpy.zeros((h, w), dtype=bool)
    ignored[:8 + 15 + 8, w - 50 - 8:] = True
    return ignored


def part_arrays(node):
    """(positions N x 3, triangles M x 3, uv N x 2 or None, modelVertex N)
    of a dumped part node, or None when they do not fit together."""
    try:
        positions = numpy.array(node["positions"], dtype=float).reshape(-1, 3)
        triangles = numpy.array(node["triangles"], dtype=int).reshape(-1, 3)
        model_vertex = numpy.array(node["modelVertex"], dtype=int)
        uv = node.get("uv")
        uv = None if uv is None else numpy.array(uv, dtype=float).reshape(-1, 2)
    except (KeyError, TypeError, ValueError):
        return None
    n = len(positions)
    if len(model_vertex) != n or (uv is not None and len(uv) != n):
        return None
    if len(triangles) and (triangles.min() < 0 or triangles.max() >= n):
        return None
    return positions, triangles, uv, model_vertex


def similarity(source, target):
    """(scale, rotation, translation, largest residual) of the least-squares
    similarity target ~ scale source R + t (row vectors, Umeyama)."""
    source = numpy.asarray(source, float)
    target = numpy.asarray(target, float)
    ms, mt = source.mean(axis=0), target.mean(axis=0)
    a, b = source - ms, target - mt
    u, d, vt = numpy.linalg.svd(a.T @ b)
    e = numpy.identity(3)
    if numpy.linalg.det(u @ vt) < 0:
        e[2, 2] = -1.0
    rotation = u @ e @ vt
    variance = (a * a).sum()
    scale = float((d * numpy.diag(e)).sum() / variance) if variance else 1.0
    translation = mt - scale * ms @ rotation
    residual = numpy.linalg.norm(scale * source @ rotation + translation - target, axis=1)
    return scale, rotation, translation, float(residual.max()) if len(residual) else 0.0


# --- The picture ---------------------------------------------------------------------


def sample_bilinear(page, s, t):
    """Colours (N x 3 float) of the page at layout coordinates (s, t): texel
    (x, y) has its centre at ((x + 0.5) / W, (y + 0.5) / H), row 0 the top;
    neighbours wrap."""
    h, w = page.shape[:2]
    x = numpy.asarray(s) * w - 0.5
    y = numpy.asarray(t) * h - 0.5
    x0, y0 = numpy.floor(x), numpy.floor(y)
    fx, fy = (x - x0)[:, None], (y - y0)[:, None]
    x0, y0 = x0.astype(int) % w, y0.astype(int) % h
    x1, y1 = (x0 + 1) % w, (y0 + 1) % h
    p = page.astype(float)
    top = p[y0, x0] * (1 - fx) + p[y0, x1] * fx
    bottom = p[y1, x0] * (1 - fx) + p[y1, x1] * fx
    return top * (1 - fy) + bottom * fy


def render_textured(camera, world_positions, triangles, layout_uv, page, background):
    """The background (H x W x 3) with the textured triangles drawn over it
    from the camera: covered pixels take the page's colour at the
    perspective-correct layout coordinates of their centre."""
    h, w = background.shape[:2]
    image = background.astype(float).copy()
    depth = numpy.ones((h, w))
    clip = numpy.hstack([world_positions, numpy.ones((len(world_positions), 1))]) @ camera.view_projection((w, h))
    for tri in triangles:
        c = clip[tri]
        if (c[:, 3] <= 0).any():
            continue
        x = (c[:, 0] / c[:, 3] + 1.0) * w / 2.0
        y = (1.0 - c[:, 1] / c[:, 3]) * h / 2.0
        z = c[:, 2] / c[:, 3]
        area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])
        if area == 0:
            continue
        x_lo, x_hi = max(int(numpy.floor(x.min())), 0), min(int(numpy.ceil(x.max())), w - 1)
        y_lo, y_hi = max(int(numpy.floor(y.min())), 0), min(int(numpy.ceil(y.max())), h - 1)
        if x_lo > x_hi or y_lo > y_hi:
            continue
        py, px = numpy.mgrid[y_lo:y_hi + 1, x_lo:x_hi + 1] + 0.5
        b0 = ((x[1] - px) * (y[2] - py) - (x[2] - px) * (y[1] - py)) / area
        b1 = ((x[2] - px) * (y[0] - py) - (x[0] - px) * (y[2] - py)) / area
        b2 = 1.0 - b0 - b1
        inside = (b0 >= 0) & (b1 >= 0) & (b2 >= 0)
        if not inside.any():
            continue
        b = numpy.stack([b0[inside], b1[inside], b2[inside]], axis=1)
        zs = b @ z
        rows, cols = (py[inside] - 0.5).astype(int), (px[inside] - 0.5).astype(int)
        nearer = (zs < depth[rows, cols]) & (zs >= 0)
        if not nearer.any():
            continue
        b, rows, cols = b[nearer], rows[nearer], cols[nearer]
        weights = b / c[:, 3]
        weights /= weights.sum(axis=1, keepdims=True)
        st = weights @ layout_uv[tri]
        depth[rows, cols] = zs[nearer]
        image[rows, cols] = sample_bilinear(page, st[:, 0], st[:, 1])
    return numpy.clip(numpy.rint(image), 0, 255).astype(numpy.uint8)


def covered(picture, background, threshold=COVER_THRESHOLD):
    return (numpy.abs(picture.astype(int) - background.astype(int)) > threshold).any(axis=2)


def compare(shot, model, background, ignored):
    """The figures of the picture rule: iou of the covered masks after a
    1-pixel (3 x 3) dilation, outside the ignored pixels; on the pixels
    covered (undilated) in either picture, mean_delta the mean absolute
    channel difference and far the share whose largest channel difference
    is above FAR_DELTA, on the 0..255 scale."""
    a = scene_model.dilate(covered(shot, background)) & ~ignored
    b = scene_model.dilate(covered(model, background)) & ~ignored
    union = (a | b).sum()
    iou = float((a & b).sum() / union) if union else 1.0
    either = (covered(shot, background) | covered(model, background)) & ~ignored
    delta = numpy.abs(shot.astype(int) - model.astype(int))[either]
    mean_delta = float(delta.mean()) if len(delta) else 0.0
    far = float((delta.max(axis=1) > FAR_DELTA).mean()) if len(delta) else 0.0
    return {"iou": iou, "mean_delta": mean_delta, "far": far, "covered": int(either.sum())}
