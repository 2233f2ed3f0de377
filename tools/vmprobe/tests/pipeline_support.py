"""What the whole-pipeline checks share: running Veldmark with a log folder
of its own, the skip when texturing is not in the build, reading a
textured OBJ with its MTL and pages, reading the probe's PLY files, the
timing lines of a log, and point-to-mesh distances."""
import os
import re
import subprocess

import numpy as np
from PIL import Image
from scipy.spatial import cKDTree

SKIP = 77
NOT_AVAILABLE = "not available in this build"
HEADER_ONLY_SETTINGS = '<ModelExport><Header magic="5786949" version="1"/></ModelExport>\n'
TIMING = re.compile(r"^(.*) completed in ([0-9.]+) seconds\.$")


def run(cmd, env=None, timeout=3600):
    full = dict(os.environ)
    full.update(env or {})
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=full, stdin=subprocess.DEVNULL)


def texturing_missing(result):
    """True when the run failed only because texturing is not built."""
    return result.returncode != 0 and NOT_AVAILABLE in (result.stderr + result.stdout)


def timing_lines(log_text):
    """(title, seconds) of every "... completed in S seconds." line, in order."""
    out = []
    for line in log_text.splitlines():
        m = TIMING.match(line.strip())
        if m:
            out.append((m.group(1), float(m.group(2))))
    return out


def read_obj(path):
    """Vertices (N x 3), texture coordinates (M x 2), faces (K x 3 vertex
    indices), face texture indices (K x 3, -1 where a corner has none), the
    material of each face and the mtllib name."""
    v, vt, f, ft, mats = [], [], [], [], []
    mtllib, material = None, None
    with open(path) as src:
        for line in src:
            w = line.split()
            if not w:
                continue
            if w[0] == "v":
                v.append([float(x) for x in w[1:4]])
            elif w[0] == "vt":
                vt.append([float(x) for x in w[1:3]])
            elif w[0] == "f":
                corners = [c.split("/") for c in w[1:]]
                idx = [int(c[0]) - 1 for c in corners]
                tex = [int(c[1]) - 1 if len(c) > 1 and c[1] else -1 for c in corners]
                for k in range(1, len(idx) - 1):
                    f.append([idx[0], idx[k], idx[k + 1]])
                    ft.append([tex[0], tex[k], tex[k + 1]])
                    mats.append(material)
            elif w[0] == "mtllib":
                mtllib = line.strip()[len("mtllib"):].strip()
            elif w[0] == "usemtl":
                material = w[1] if len(w) > 1 else None
    return (np.array(v, np.float64).reshape(-1, 3), np.array(vt, np.float64).reshape(-1, 2),
            np.array(f, np.int64).reshape(-1, 3), np.array(ft, np.int64).reshape(-1, 3), mats, mtllib)


def read_mtl(path):
    """{material: texture file name or None}."""
    materials, current = {}, None
    with open(path) as src:
        for line in src:
            w = line.split()
            if len(w) >= 2 and w[0] == "newmtl":
                current = w[1]
                materials[current] = None
            elif len(w) >= 2 and w[0] == "map_Kd" and current:
                materials[current] = line.strip()[len("map_Kd"):].strip()
    return materials


def read_page(path):
    """A texture page as float RGB (rows top down)."""
    return np.asarray(Image.open(path).convert("RGB"), np.float64)


def read_ply_vertices(path):
    """The float x, y, z of the probe's binary PLY files."""
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode().splitlines()
    count = int(next(l for l in header if l.startswith("element vertex")).split()[2])
    record = np.dtype([("p", "<f4", 3), ("c", "u1", 3)])
    return np.frombuffer(data, record, count, end)["p"].astype(np.float64)


def project_cameras(text):
    """{image base name: centre} of `project-model --cameras` lines."""
    out = {}
    for line in text.splitlines():
        w = line.split()
        if len(w) == 8 and w[0] == "camera":
            out[w[7]] = np.array([float(x) for x in w[4:7]])
    return out


def surface_samples(vertices, faces, spacing):
    """Points on the triangles no further than about `spacing` apart."""
    a, b, c = vertices[faces[:, 0]], vertices[faces[:, 1]], vertices[faces[:, 2]]
    longest = np.maximum(np.linalg.norm(b - a, axis=1), np.maximum(np.linalg.norm(c - b, axis=1),
                                                                   np.linalg.norm(a - c, axis=1)))
    steps = np.clip(np.ceil(longest / spacing).astype(np.int64), 1, 64)
    points = [vertices]
    for n in np.unique(steps):
        sel = steps == n
        i, j = np.meshgrid(np.arange(n + 1), np.arange(n + 1), indexing="ij")
        keep = i + j <= n
        u, w = (i[keep] / n)[:, None], (j[keep] / n)[:, None]
        pa, pb, pc = a[sel][:, None, :], b[sel][:, None, :], c[sel][:, None, :]
        pts = pa + (pb - pa) * u[None] + (pc - pa) * w[None]
        points.append(pts.reshape(-1, 3))
    return np.concatenate(points)


def distances_to_mesh(points, vertices, faces, spacing):
    """Distance of each point to a dense sampling of the mesh (an
    overestimate by at most about spacing / 2)."""
    return cKDTree(surface_samples(vertices, faces, spacing)).query(points)[0]
