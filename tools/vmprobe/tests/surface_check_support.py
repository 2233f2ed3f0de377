"""The topology of a triangle list, for the outside checks that want a
closed surface: directed edges, fans about the vertices, components; and
the fourteen views about a sphere at the origin that those checks use."""
import math

import numpy as np


def sphere_views(distance):
    """(R, centre) of 14 views looking at the origin from `distance`: eight
    on the equator, three 55 degrees above and three below; R's columns are
    the camera's axes in world coordinates."""
    out = []

    def add(azimuth, elevation):
        d = np.array([math.cos(elevation) * math.cos(azimuth), math.cos(elevation) * math.sin(azimuth),
                      math.sin(elevation)])
        z = -d
        x = np.array([z[1], -z[0], 0.0])
        x /= np.linalg.norm(x)
        y = np.cross(z, x)
        out.append((np.column_stack([x, y, z]), distance * d))

    for i in range(8):
        add(2 * math.pi * i / 8, 0.0)
    for i in range(3):
        add(2 * math.pi * i / 3 + 0.2, math.radians(55))
    for i in range(3):
        add(2 * math.pi * i / 3 + 0.7, math.radians(-55))
    return out


def surface_topology(F):
    """(directed, not_fans, used, components) of the triangles F (rows of
    three vertex indices): how often each directed edge (a, b) appears, how
    many vertices' triangles do not close one cycle about the vertex, the
    vertices in some triangle (sorted) and the number of connected pieces."""
    directed = {}
    for f in F:
        for e in range(3):
            key = (int(f[e]), int(f[(e + 1) % 3]))
            directed[key] = directed.get(key, 0) + 1
    # One fan per vertex: following the triangles around it closes one cycle.
    nxt = {}
    for f in F:
        for e in range(3):
            a, b, c = int(f[e]), int(f[(e + 1) % 3]), int(f[(e + 2) % 3])
            nxt.setdefault(a, {})[b] = c
    not_fans = 0
    for v, ring in nxt.items():
        start = next(iter(ring))
        at, steps = start, 0
        while True:
            at = ring.get(at)
            steps += 1
            if at is None or at == start or steps > len(ring):
                break
        if at != start or steps != len(ring):
            not_fans += 1
    used = sorted(nxt)
    parent = {v: v for v in used}

    def root(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for f in F:
        a = root(int(f[0]))
        for e in (1, 2):
            b = root(int(f[e]))
            if a != b:
                parent[b] = a
    components = len({root(v) for v in used})
    return directed, not_fans, used, components
