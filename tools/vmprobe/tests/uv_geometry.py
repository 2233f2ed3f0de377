"""What the unwrap outside checks share: the 'HNU' UV map block, union-find
components, and exact open-overlap tests of 2-D triangles (rational
arithmetic on the float32 values the probes write).

Two triangles overlap when their interiors meet: the intersection of the
two closed triangles, clipped exactly, has positive area. A triangle
collapsed to a segment overlaps another when the part of the segment inside
the closed triangle reaches its interior; one collapsed to a point never
overlaps, and two collapsed triangles never do.
"""
from fractions import Fraction

import numpy as np


def read_hnu(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 16 or data[:4] != b"HNU\0" or int.from_bytes(data[4:8], "little") != 2:
        raise ValueError("%s: not an HNU version 2 block" % path)
    n = int.from_bytes(data[8:16], "little")
    uvs = np.frombuffer(data, dtype="<f4", count=2 * n, offset=16).reshape(n, 2)
    at = 16 + 8 * n
    m = int.from_bytes(data[at:at + 8], "little")
    tris = np.frombuffer(data, dtype="<u4", count=3 * m, offset=at + 8).reshape(m, 3)
    if at + 8 + 12 * m != len(data):
        raise ValueError("%s: trailing or missing bytes" % path)
    return uvs, tris


class Components:
    def __init__(self, n):
        self.parent = list(range(n))

    def find(self, x):
        root = x
        while self.parent[root] != root:
            root = self.parent[root]
        while self.parent[x] != root:
            self.parent[x], x = root, self.parent[x]
        return root

    def join(self, a, b):
        ra, rb = self.find(a), self.find(b)
        if ra != rb:
            self.parent[max(ra, rb)] = min(ra, rb)

    def labels(self):
        """Component per element, numbered by the lowest element."""
        number, out = {}, []
        for x in range(len(self.parent)):
            out.append(number.setdefault(self.find(x), len(number)))
        return out


def edge_components(tris):
    """Triangles joined through shared (unordered) index pairs."""
    comp = Components(len(tris))
    first = {}
    for t, tri in enumerate(tris):
        for k in range(3):
            a, b = int(tri[k]), int(tri[(k + 1) % 3])
            key = (min(a, b), max(a, b))
            if key in first:
                comp.join(first[key], t)
            else:
                first[key] = t
    return comp.labels()


def exact(p):
    return (Fraction(float(p[0])), Fraction(float(p[1])))


def orient(a, b, c):
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])


def ccw(t):
    return t if orient(*t) > 0 else [t[0], t[2], t[1]]


def clip(polygon, a, b):
    """The part of the polygon on the closed left side of a -> b."""
    out = []
    for i in range(len(polygon)):
        p, q = polygon[i], polygon[(i + 1) % len(polygon)]
        sp, sq = orient(a, b, p), orient(a, b, q)
        if sp >= 0:
            out.append(p)
        if (sp > 0 and sq < 0) or (sp < 0 and sq > 0):
            s = sp / (sp - sq)
            out.append((p[0] + s * (q[0] - p[0]), p[1] + s * (q[1] - p[1])))
    return out


def area2(polygon):
    return sum(polygon[i][0] * polygon[(i + 1) % len(polygon)][1] - polygon[(i + 1) % len(polygon)][0] * polygon[i][1]
               for i in range(len(polygon)))


def clip_segment(p, q, tri):
    """The segment p q inside the closed ccw triangle, or None."""
    lo, hi = Fraction(0), Fraction(1)
    for k in range(3):
        a, b = tri[k], tri[(k + 1) % 3]
        sp, sq = orient(a, b, p), orient(a, b, q)
        if sp < 0 and sq < 0:
            return None
        if sp < 0 or sq < 0:
            s = sp / (sp - sq)
            if sp < 0:
                lo = max(lo, s)
            else:
                hi = min(hi, s)
    return (lo, hi) if lo <= hi else None


def segment_meets_interior(seg, tri):
    (p, q) = seg
    inside = clip_segment(p, q, tri)
    if inside is None or inside[0] == inside[1]:
        return False
    s = (inside[0] + inside[1]) / 2
    m = (p[0] + s * (q[0] - p[0]), p[1] + s * (q[1] - p[1]))
    return all(orient(tri[k], tri[(k + 1) % 3], m) > 0 for k in range(3))


def longest_pair(t):
    best = None
    for i in range(3):
        for j in range(i + 1, 3):
            d = (t[i][0] - t[j][0]) ** 2 + (t[i][1] - t[j][1]) ** 2
            if best is None or d > best[0]:
                best = (d, t[i], t[j])
    return best


def overlap(ta, tb):
    """Open overlap of two triangles given as three (x, y) float pairs."""
    a = [exact(p) for p in ta]
    b = [exact(p) for p in tb]
    da, db = orient(*a) == 0, orient(*b) == 0
    if da and db:
        return False
    if da or db:
        seg, tri = (a, b) if da else (b, a)
        d, p, q = longest_pair(seg)
        return d != 0 and segment_meets_interior((p, q), ccw(tri))
    polygon = ccw(a)
    cb = ccw(b)
    for k in range(3):
        polygon = clip(polygon, cb[k], cb[(k + 1) % 3])
        if len(polygon) < 3:
            return False
    return area2(polygon) > 0


def candidate_pairs(boxes):
    """Index pairs i < j whose closed boxes (u0, v0, u1, v1) meet."""
    order = np.argsort(boxes[:, 0], kind="stable")
    pairs = []
    active = []
    for i in order:
        u0 = boxes[i, 0]
        active = [j for j in active if boxes[j, 2] >= u0]
        for j in active:
            if boxes[j, 1] <= boxes[i, 3] and boxes[i, 1] <= boxes[j, 3]:
                pairs.append((min(i, j), max(i, j)))
        active.append(i)
    return pairs
