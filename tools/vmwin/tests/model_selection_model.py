"""A numpy model of selecting a model's vertices in the 3-D view, written
from the documented conventions rather than from the selection tools, so
that the gui check compares the program against an independent answer.

- A part node's dumped positions map to the world through its world
  transform (row vectors) and to the view through the view camera
  (selection_model.project): x right and y down from the view's corner,
  the mouse at integer (X, Y) standing at that exact position. A vertex
  counts only in front (z >= 0 before the division).
- The node's `modelVertex` names the model vertex each node vertex shows;
  the dump's "modelSelection" lists model vertices per part.
- A rectangle holds what lies inside or on its edges. A lasso is first
  turned so that its leftmost point (the first on ties) leads; it holds
  what lies inside by the even-odd rule. Its fan lines run from that point
  to the inner points.
- The region box holds a world position p when every coordinate of
  p x inverse(box world) lies within [-1, 1].
- Vertices too near an edge are not judged: 0.5 px for a rectangle,
  0.75 px for a lasso's edges and fan lines, 1e-5 for a box face.
"""

import math

import numpy

import model_view_model
import selection_model

RECT_MARGIN = selection_model.RECT_MARGIN
LASSO_MARGIN = selection_model.LASSO_MARGIN
BOX_MARGIN = 1e-5
MODELS_PATH = "reconstruction\\models\\"
BOX_PATH = "reconstruction\\reconstructionBox"
STAR_POINTS = 7
STAR_STEP = 3
# Shifts (px) a chooser tries, keeping the shape that leaves the vertices
# farthest from its edges, up to this comfort.
SHIFTS = range(-4, 5)
COMFORT = 3.0


# --- Reading --------------------------------------------------------------------


def model_group(dump):
    """(the model's id "{GUID}", its group path) of the first model group
    holding a dumped part node, or (None, None)."""
    for node in model_view_model.part_nodes(dump, 3) + model_view_model.part_nodes(dump, 2):
        name = node["path"][len(MODELS_PATH):].split("\\", 1)[0]
        return "{%s}" % name, MODELS_PATH + name
    return None, None


def selected_vertices(dump, model=None, part=0):
    """The sorted model vertices the dump's model selection holds in the
    part, or None without a vertex selection (of that model)."""
    found = (dump or {}).get("modelSelection")
    if not isinstance(found, dict) or found.get("kind") != "vertices":
        return None
    if model is not None and str(found.get("model", "")).upper() != model.upper():
        return None
    for row in found.get("rows") or []:
        if row.get("part") == part:
            return sorted(int(i) for i in row.get("selected") or [])
    return []


def world_vertices(node):
    """(model vertex ids K, K x 3 world positions) of a part node: each
    model vertex once, at the first node vertex showing it; None when the
    node's arrays or world do not fit."""
    arrays = model_view_model.part_arrays(node) if node else None
    world = selection_model.world_of(node)
    if arrays is None or world is None:
        return None
    positions, _, _, model_vertex = arrays
    ids, first = numpy.unique(model_vertex, return_index=True)
    homogeneous = numpy.c_[positions[first], numpy.ones(len(first))] @ world
    return ids, homogeneous[:, :3] / homogeneous[:, 3:]


# --- Shapes ----------------------------------------------------------------------


def leftmost_first(vertices):
    """The lasso turned so that its leftmost point (the first on ties)
    leads."""
    v = [tuple(p) for p in vertices]
    lead = min(range(len(v)), key=lambda i: (v[i][0], i))
    return v[lead:] + v[:lead]


def lasso_margin(pixels, vertices):
    """Each pixel's distance to the lasso's edges and to its fan lines from
    the leading (leftmost) point."""
    return selection_model.lasso_margin(pixels, leftmost_first(vertices))


def star(centre, radius, points=STAR_POINTS, step=STAR_STEP, turn=0.0):
    """A star polygon {points/step} of integer vertices: its outline
    crosses itself, so the even-odd rule leaves rings out."""
    vertices = []
    for k in range(points):
        angle = math.pi / 2.0 + turn + k * step * 2.0 * math.pi / points
        vertices.append((int(round(centre[0] + radius * math.cos(angle))),
                         int(round(centre[1] - radius * math.sin(angle)))))
    return vertices


def pixel_box(pixels, front):
    """(low, high) corners of the front pixels, or None without any."""
    p = numpy.asarray(pixels)[front]
    if len(p) == 0:
        return None
    return p.min(axis=0), p.max(axis=0)


def _comfort(margin):
    return min(float(margin.min()), COMFORT) if len(margin) else 0.0


def choose_rect(pixels, front, box):
    """An integer rectangle (x0, y0, x1, y1) over the box's upper-left part
    (15-60 %), shifted by a few pixels to keep the front vertices clear of
    its edges."""
    lo, hi = box
    span = hi - lo
    base = numpy.r_[lo + 0.15 * span, lo + 0.6 * span]
    p = numpy.asarray(pixels)[front]
    best, best_score = None, None
    for dx in SHIFTS:
        for dy in SHIFTS:
            rect = tuple(int(round(v)) for v in base + numpy.array([dx, dy, dx, dy]))
            score = _comfort(selection_model.rect_margin(p, rect))
            if best_score is None or score > best_score:
                best, best_score = rect, score
    return best


def choose_star(pixels, front, box):
    """A 7-point star over the box's lower-right part, overlapping the
    rectangle's corner, shifted to keep the vertices clear of its edges
    and fan lines."""
    lo, hi = box
    span = hi - lo
    centre = lo + 0.6 * span
    radius = 0.3 * float(span.min())
    p = numpy.asarray(pixels)[front]
    best, best_score = None, None
    for dx in SHIFTS:
        for dy in SHIFTS:
            vertices = star(centre + numpy.array([dx, dy]), radius)
            score = _comfort(lasso_margin(p, vertices))
            if best_score is None or score > best_score:
                best, best_score = vertices, score
    return best


# --- Judging ---------------------------------------------------------------------


class Judged:
    """Per vertex: whether it is wanted and whether it is judged."""

    def __init__(self, ids, wanted, sure):
        self.ids = numpy.asarray(ids)
        self.wanted = numpy.asarray(wanted, dtype=bool) & numpy.asarray(sure, dtype=bool)
        self.sure = numpy.asarray(sure, dtype=bool)

    def wanted_ids(self):
        return set(int(i) for i in self.ids[self.wanted])

    def sure_ids(self):
        return set(int(i) for i in self.ids[self.sure])

    def union(self, other):
        """Wanted when either surely wants it; judged outside only when
        both are sure of it."""
        wanted = self.wanted | other.wanted
        return Judged(self.ids, wanted, wanted | (self.sure & other.sure))

    def adding_to(self, held):
        """The selection `held` (model vertex ids) with these wanted ones
        added: what it held stays wanted and judged."""
        kept = numpy.isin(self.ids, sorted(held or []))
        return Judged(self.ids, self.wanted | kept, self.sure | kept)

    def compare(self, got):
        """(missing, extra) judged ids against the selection `got`."""
        return selection_model.compare(got, self.wanted_ids(), self.sure_ids())


def judge_rect(ids, pixels, front, rect):
    sure = (selection_model.rect_margin(pixels, rect) >= RECT_MARGIN) | ~front
    return Judged(ids, selection_model.inside_rect(pixels, rect) & front, sure)


def judge_lasso(ids, pixels, front, vertices):
    sure = (lasso_margin(pixels, vertices) >= LASSO_MARGIN) | ~front
    return Judged(ids, selection_model.inside_lasso(pixels, vertices) & front, sure)


def box_coordinates(positions, box_world):
    """World positions in the box's own frame: p x inverse(box world)."""
    positions = numpy.asarray(positions, dtype=float).reshape(-1, 3)
    local = numpy.c_[positions, numpy.ones(len(positions))] @ numpy.linalg.inv(box_world)
    return local[:, :3] / local[:, 3:]


def judge_box(ids, positions, box_world):
    """Inside when every box coordinate is within [-1, 1]; not judged
    within BOX_MARGIN of a face."""
    c = numpy.abs(box_coordinates(positions, box_world))
    inside = (c <= 1.0).all(axis=1)
    sure = (numpy.abs(c - 1.0) > BOX_MARGIN).all(axis=1)
    return Judged(ids, inside, sure)
