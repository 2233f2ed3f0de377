"""A numpy model of selecting cameras and tie points in the 3-D view, written
from the documented conventions rather than from the selection tools, so
that the gui check compares the program against an independent answer.

- The cameras and points come from `vmprobe project-cameras FILE --points`:
  a camera's centre is -R^T t, a point is drawn when it is seen in an image,
  carries none of the hidden flags and is not at infinity; its id in the
  point selection is its index in the component.
- Positions map to the view through their node's world transform (row
  vectors, from dump-scene) and the view camera (cam.json, scene_model).
  Pixel positions run x right and y down from the view's corner; the mouse
  at integer (X, Y) stands at that exact position.
- Only items in front of the camera count (clip w > 0 and depth >= 0).
- A rectangle holds what lies inside it or on its edges; a lasso holds what
  lies inside by the even-odd rule.
- Items too near an edge (0.5 px for a rectangle, 0.75 px for a lasso, its
  closing edge and its fan lines from the first vertex included) are not
  judged: float rounding may put them on either side.
"""

import math

import numpy

import scene_model

CAMERA_KIND = "{D583381D-8714-439E-A3F9-D304DB8A3BC0}"
POINT_KIND = "{E922FE7C-534C-4A41-9365-096D434AC5D9}"
HIDDEN_POINT_FLAGS = 0x2000A
RECT_MARGIN = 0.5
LASSO_MARGIN = 0.75
CLICK_SEPARATION = 15.0
# A chooser prefers shapes that leave every item this far from their edges.
COMFORT = 3.0
# Gestures keep this far inside the view, off its border.
INSET = 2


# --- Reading --------------------------------------------------------------------


def parse_project(text):
    """({input: (R, t)}, [(index, xyz, flags, observations)]) of the first
    component of vmprobe project-cameras --points."""
    cameras, points, observations = {}, [], {}
    first = None
    for line in text.splitlines():
        f = line.split()
        if len(f) < 3 or f[0] not in ("camera", "point", "obs"):
            continue
        component = int(f[1])
        if first is None:
            first = component
        if component != first:
            continue
        if f[0] == "camera":
            values = dict(zip(f[3::2], f[4::2]))
            r = f.index("R")
            rotation = numpy.array([float(v) for v in f[r + 1:r + 10]]).reshape(3, 3)
            t = f.index("t", r)
            translation = numpy.array([float(v) for v in f[t + 1:t + 4]])
            cameras[int(values["input"])] = (rotation, translation)
        elif f[0] == "point":
            position = numpy.array([float(v) for v in f[3:7]])
            flags = int(f[f.index("flags") + 1], 16)
            points.append((int(f[2]), position, flags))
        else:
            observations[int(f[2])] = observations.get(int(f[2]), 0) + 1
    return cameras, [(j, p, flags, observations.get(j, 0)) for j, p, flags in points]


def centres(cameras):
    """(ids, N x 3 centres -R^T t) in input order."""
    ids = sorted(cameras)
    if not ids:
        return numpy.zeros(0, dtype=int), numpy.zeros((0, 3))
    return numpy.array(ids), numpy.array([-cameras[k][0].T @ cameras[k][1] for k in ids])


def drawn_points(points):
    """(ids, N x 3 positions) of the points the cloud draws."""
    kept = [(j, p[:3] / p[3]) for j, p, flags, seen in points
            if seen >= 1 and not (flags & HIDDEN_POINT_FLAGS) and p[3] != 0.0]
    if not kept:
        return numpy.zeros(0, dtype=int), numpy.zeros((0, 3))
    return numpy.array([j for j, _ in kept]), numpy.array([p for _, p in kept])


def node_of(dump, path):
    for node in (dump or {}).get("nodes", []):
        if node.get("path") == path:
            return node
    return None


def world_of(node):
    values = (node or {}).get("world")
    if not isinstance(values, list) or len(values) != 16:
        return None
    return numpy.array(values, dtype=float).reshape(4, 4)


def selection_ids(dump, kind):
    """The ids of the dump's selection member of that kind (sorted), or
    None when it has none."""
    for member in (dump or {}).get("selection", []):
        if member.get("kind") == kind:
            return sorted(int(i) for i in member.get("ids", []))
    return None


# --- Projection -------------------------------------------------------------------


def project(camera, world, positions):
    """(N x 2 pixel positions, N front flags, N view depths) of component
    positions under their node's world transform."""
    positions = numpy.asarray(positions, dtype=float).reshape(-1, 3)
    w, h = camera.viewport
    homogeneous = numpy.c_[positions, numpy.ones(len(positions))] @ world @ camera.view_projection()
    cw = homogeneous[:, 3]
    with numpy.errstate(divide="ignore", invalid="ignore"):
        x = (homogeneous[:, 0] / cw + 1.0) * w / 2.0
        y = (1.0 - homogeneous[:, 1] / cw) * h / 2.0
        front = (cw > 0.0) & (homogeneous[:, 2] >= 0.0)
    return numpy.c_[x, y], front, cw


# --- Inside tests and margins ----------------------------------------------------------


def rect_corners(rect):
    x0, y0, x1, y1 = rect
    return min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1)


def inside_rect(pixels, rect):
    lx, ly, hx, hy = rect_corners(rect)
    p = numpy.asarray(pixels, dtype=float).reshape(-1, 2)
    return (p[:, 0] >= lx) & (p[:, 0] <= hx) & (p[:, 1] >= ly) & (p[:, 1] <= hy)


def segment_distances(pixels, a, b):
    p = numpy.asarray(pixels, dtype=float).reshape(-1, 2)
    a, b = numpy.asarray(a, dtype=float), numpy.asarray(b, dtype=float)
    d = b - a
    length = d @ d
    t = numpy.zeros(len(p)) if length == 0.0 else numpy.clip((p - a) @ d / length, 0.0, 1.0)
    return numpy.linalg.norm(p - (a + t[:, None] * d), axis=1)


def rect_margin(pixels, rect):
    """Each item's distance to the rectangle's outline."""
    lx, ly, hx, hy = rect_corners(rect)
    ring = [(lx, ly), (hx, ly), (hx, hy), (lx, hy)]
    return numpy.min([segment_distances(pixels, ring[i], ring[(i + 1) % 4]) for i in range(4)], axis=0)


def inside_lasso(pixels, vertices):
    """The even-odd rule: a horizontal ray from each item crosses the
    closed outline an odd number of times."""
    p = numpy.asarray(pixels, dtype=float).reshape(-1, 2)
    v = numpy.asarray(vertices, dtype=float)
    inside = numpy.zeros(len(p), dtype=bool)
    for i in range(len(v)):
        (ax, ay), (bx, by) = v[i], v[(i + 1) % len(v)]
        crosses = (ay > p[:, 1]) != (by > p[:, 1])
        with numpy.errstate(divide="ignore", invalid="ignore"):
            x = ax + (p[:, 1] - ay) * (bx - ax) / (by - ay)
        inside ^= crosses & (p[:, 0] < x)
    return inside


def lasso_margin(pixels, vertices):
    """Each item's distance to the lasso's edges (the closing one too) and
    to its fan lines from the first vertex to the inner ones."""
    v = numpy.asarray(vertices, dtype=float)
    lines = [(v[i], v[(i + 1) % len(v)]) for i in range(len(v))]
    lines += [(v[0], v[i]) for i in range(2, len(v) - 1)]
    return numpy.min([segment_distances(pixels, a, b) for a, b in lines], axis=0)


def judged(ids, front, inside, margin, threshold):
    """(ids wanted inside, ids judged): the items in front and at least
    `threshold` from every edge; items behind the camera are judged
    outside."""
    ids = numpy.asarray(ids)
    sure = (margin >= threshold) | ~front
    want = inside & front & sure
    return set(int(i) for i in ids[want]), set(int(i) for i in ids[sure])


def compare(got, wanted, sure):
    """(missing, extra): judged ids the selection lacks or holds wrongly."""
    got = set(got or [])
    return sorted(wanted - got), sorted((got & sure) - wanted)


# --- Choosing the gestures ---------------------------------------------------------------


def _cuts(values, low, high):
    """Integer cut positions between the sorted values, and the ends."""
    s = numpy.sort(numpy.asarray(values, dtype=float))
    cuts = {int(low), int(high)}
    for a, b in zip(s[:-1], s[1:]):
        cuts.add(int(math.floor((a + b) / 2.0)))
    return sorted(c for c in cuts if low <= c <= high)


def camera_rect(pixels, front, size):
    """A rectangle (x0, y0, x1, y1) in the view holding some of the front
    cameras and not all, with the widest margin; None when none fits."""
    w, h = size
    p = numpy.asarray(pixels)[front]
    if len(p) < 2:
        return None
    best, best_score = None, None
    xs, ys = _cuts(p[:, 0], INSET, w - 1 - INSET), _cuts(p[:, 1], INSET, h - 1 - INSET)
    for i, x0 in enumerate(xs):
        for x1 in xs[i + 1:]:
            for j, y0 in enumerate(ys):
                for y1 in ys[j + 1:]:
                    rect = (x0, y0, x1, y1)
                    count = int(inside_rect(p, rect).sum())
                    if count == 0 or count == len(p):
                        continue
                    score = (min(float(rect_margin(p, rect).min()), COMFORT), -abs(count - len(p) / 2.0))
                    if best_score is None or score > best_score:
                        best, best_score = rect, score
    return best


def points_box(pixels, front, size):
    """The 10-90 % box of the front points' pixel positions inside the
    view, or None."""
    w, h = size
    p = numpy.asarray(pixels)[front]
    p = p[(p[:, 0] >= 0) & (p[:, 0] <= w - 1) & (p[:, 1] >= 0) & (p[:, 1] <= h - 1)]
    if len(p) < 10:
        return None
    lo, hi = numpy.percentile(p, 10, axis=0), numpy.percentile(p, 90, axis=0)
    if (hi - lo).min() < 20:
        return None
    return lo, hi


def point_rects(box):
    """Two overlapping rectangles inside the box: its upper-left and
    lower-right 60 % parts, the second given from its far corner."""
    lo, hi = box
    span = hi - lo
    a = (lo + 0.02 * span, lo + 0.6 * span)
    b = (hi - 0.02 * span, lo + 0.4 * span)
    first = tuple(int(round(v)) for v in (*a[0], *a[1]))
    second = tuple(int(round(v)) for v in (*b[0], *b[1]))
    return first, second


def star_lasso(box):
    """An 8-vertex star {8/3} inside the box: its outline crosses itself, so
    the even-odd rule leaves a ring between the tips and the core out."""
    lo, hi = box
    centre = (lo + hi) / 2.0
    radius = 0.45 * float((hi - lo).min())
    vertices = []
    for k in range(8):
        angle = math.pi / 2.0 + k * 3.0 * math.pi / 4.0
        vertices.append((int(round(centre[0] + radius * math.cos(angle))),
                         int(round(centre[1] - radius * math.sin(angle)))))
    return vertices


def _pentagon(centre, radius, turn):
    return [(int(round(centre[0] + radius * math.cos(turn + k * 2.0 * math.pi / 5.0))),
             int(round(centre[1] + radius * math.sin(turn + k * 2.0 * math.pi / 5.0)))) for k in range(5)]


def camera_polygon(pixels, front, size):
    """A pentagon in the view around some of the front cameras and not all,
    with the widest margin to its edges and fan lines; None when none
    fits."""
    w, h = size
    p = numpy.asarray(pixels)[front]
    if len(p) < 2:
        return None
    best, best_score = None, None
    for c in p:
        distances = numpy.sort(numpy.linalg.norm(p - c, axis=1))[1:]
        for reach in distances:
            for factor in (1.3, 1.6, 2.0):
                for turn in (0.0, 0.3, 0.6, 0.9, 1.2):
                    vertices = _pentagon(c, reach * factor, turn)
                    if not all(INSET <= x <= w - 1 - INSET and INSET <= y <= h - 1 - INSET for x, y in vertices):
                        continue
                    count = int(inside_lasso(p, vertices).sum())
                    if count < 2 or count == len(p):
                        continue
                    score = (min(float(lasso_margin(p, vertices).min()), COMFORT), -abs(count - len(p) / 2.0))
                    if best_score is None or score > best_score:
                        best, best_score = vertices, score
    return best


def click_camera(ids, pixels, front, depths, size, separation=CLICK_SEPARATION):
    """(id, (X, Y)): the nearest front camera in the view whose projection
    lies more than `separation` px from every other camera's, and the pixel
    that holds its projection; None when there is none."""
    w, h = size
    p = numpy.asarray(pixels)
    best = None
    for i in range(len(p)):
        if not front[i] or not (INSET <= p[i, 0] < w - INSET and INSET <= p[i, 1] < h - INSET):
            continue
        others = numpy.delete(p, i, axis=0)[numpy.delete(front, i)]
        if len(others) and numpy.linalg.norm(others - p[i], axis=1).min() <= separation:
            continue
        if best is None or depths[i] < depths[best]:
            best = i
    if best is None:
        return None
    return int(ids[best]), (int(math.floor(p[best, 0])), int(math.floor(p[best, 1])))


def camera_of_file(content):
    return scene_model.Camera.from_file(content)
