"""The control-point project of the control-point checks: the six
fountain-P11 photographs (0000-0005 at 768 x 512) aligned by the batch, and
two ground-truth points A and B measured at their true projections, A in
images 0, 1, 2 and B in 1, 2, 3, then `suggest` (`vmprobe commands`).

A and B are scene points that OpenCV's SIFT finds in all three of their
photographs: features matched between each pair of the three, triangulated
by numpy through the true cameras of the data set, kept when they project
back within half a pixel of every feature. Of the best-placed ones the
pair farthest apart becomes A and B.

Pixel positions have their origin at the top-left corner of the top-left
pixel (OpenCV's keypoints lie half a pixel further in); measurements are
written normalised, ((u - w / 2) / max(w, h), (v - h / 2) / max(w, h)).

The simpler project of the single-panel checks puts A and B either side
of the point nearest the cameras' optical axes (`axes_project`).

The control-point checks of the 3-D view add a quad model: a plane fitted
by numpy to the drawn sparse points, a rectangle in it covering them
written as plane.obj and imported by the batch (`plane_model`); and the
3-D view's dumped matrix read as rays and screen positions, with a ray cast
against the model read back.

Also the reading of `cp-dump`: per point its name, type, positions and
measurement lists, per constraint its kind, end points, values and flags;
and the vmwin steps and panel dumps the checks share."""

import os
import re
import subprocess

import numpy as np

import six_images

W, H = 768, 512
SIDE = max(W, H)
MEASURED = {"A": (0, 1, 2), "B": (1, 2, 3)}
# Features nearer than this to an edge are not taken.
MARGIN = 40
# The largest distance, in pixels, of a feature from the projection of its
# triangulated point.
TOLERANCE = 0.5
# How many of the best candidates of each point the pair is chosen from.
BEST = 25


def camera_file(cameras, i):
    """The numbers of image i's ground-truth camera file: K, three zeros, R
    with the camera's axes as columns, the centre C, the full size."""
    with open(os.path.join(cameras, "%04d.jpg.camera" % i)) as f:
        v = [float(x) for x in f.read().split()]
    if len(v) < 26:
        raise ValueError("camera file %d holds %d numbers" % (i, len(v)))
    return v


def camera(cameras, i):
    """The 3 x 4 projection of image i at 768 x 512 from its ground-truth
    camera file."""
    v = camera_file(cameras, i)
    K = np.array(v[0:9]).reshape(3, 3)
    R = np.array(v[12:21]).reshape(3, 3)
    C = np.array(v[21:24])
    scale = np.diag([W / v[24], H / v[25], 1.0])
    return scale @ K @ np.hstack([R.T, (-R.T @ C)[:, None]])


def project(P, X):
    p = P @ np.append(X, 1.0)
    return p[:2] / p[2], p[2]


def triangulate(Ps, uvs):
    """The point whose projections through Ps come nearest the pixels uvs
    (linear least squares on the normalised projection equations)."""
    rows = []
    for P, (u, v) in zip(Ps, uvs):
        for r in (u * P[2] - P[0], v * P[2] - P[1]):
            rows.append(r / np.linalg.norm(r))
    _, _, vt = np.linalg.svd(np.array(rows))
    X = vt[-1]
    return X[:3] / X[3]


def features(folder, i):
    import cv2
    gray = cv2.imread(os.path.join(folder, "%04d.jpg" % i), cv2.IMREAD_GRAYSCALE)
    if gray is None:
        raise ValueError("cannot read image %d of %s" % (i, folder))
    keys, descriptors = cv2.SIFT_create(nfeatures=6000).detectAndCompute(gray, None)
    corners = np.array([k.pt for k in keys]) + 0.5
    return corners, descriptors


def matches(a, b):
    """{feature of a: feature of b}: mutual nearest neighbours that pass the
    ratio test."""
    import cv2
    matcher = cv2.BFMatcher(cv2.NORM_L2)

    def one_way(x, y):
        out = {}
        for pair in matcher.knnMatch(x, y, k=2):
            if len(pair) == 2 and pair[0].distance < 0.75 * pair[1].distance:
                out[pair[0].queryIdx] = pair[0].trainIdx
        return out

    forward, backward = one_way(a, b), one_way(b, a)
    return {q: t for q, t in forward.items() if backward.get(t) == q}


def candidates(folder, cameras, images):
    """(largest reprojection error, point) of every feature track through
    the three images, best first."""
    found = [features(folder, i) for i in images]
    Ps = [camera(cameras, i) for i in images]
    ab = matches(found[0][1], found[1][1])
    bc = matches(found[1][1], found[2][1])
    ac = matches(found[0][1], found[2][1])
    out = []
    for a, b in ab.items():
        c = bc.get(b)
        if c is None or ac.get(a) != c:
            continue
        uvs = [found[0][0][a], found[1][0][b], found[2][0][c]]
        if any(not (MARGIN < u < W - MARGIN and MARGIN < v < H - MARGIN) for u, v in uvs):
            continue
        X = triangulate(Ps, uvs)
        errors, depths = [], []
        for P, uv in zip(Ps, uvs):
            p, depth = project(P, X)
            errors.append(np.linalg.norm(p - uv))
            depths.append(depth)
        if min(depths) > 0 and max(errors) < TOLERANCE:
            out.append((max(errors), tuple(X)))
    out.sort()
    return out


def ground_truth(folder, cameras):
    """{"A": X, "B": X}: the two scene points, from the photographs in
    folder and the camera files in cameras."""
    best = {name: [np.array(X) for _, X in candidates(folder, cameras, images)[:BEST]]
            for name, images in MEASURED.items()}
    if not best["A"] or not best["B"]:
        raise ValueError("no feature seen in all three images of %s" % ("A" if not best["A"] else "B"))
    pairs = [(np.linalg.norm(a - b), i, j) for i, a in enumerate(best["A"]) for j, b in enumerate(best["B"])]
    _, i, j = max(pairs)
    return {"A": best["A"][i], "B": best["B"][j]}


def normalised(u, v):
    return (u - W / 2) / SIDE, (v - H / 2) / SIDE


def axes(cameras, i):
    """(x axis, viewing direction, centre) of camera i in the world."""
    v = camera_file(cameras, i)
    R = np.array(v[12:21]).reshape(3, 3)
    return R[:, 0], R[:, 2], np.array(v[21:24])


def axes_point(cameras, indices):
    """The point nearest the optical axes of the images `indices` (least
    squares)."""
    A = np.zeros((3, 3))
    b = np.zeros(3)
    for i in indices:
        _, d, c = axes(cameras, i)
        d = d / np.linalg.norm(d)
        P = np.eye(3) - np.outer(d, d)
        A += P
        b += P @ c
    return np.linalg.solve(A, b)


def axes_points(cameras):
    """{"A": X, "B": X}: 0.4 either side, along camera 0's x axis, of the
    point nearest the optical axes of cameras 0-3."""
    centre = axes_point(cameras, range(4))
    x, _, _ = axes(cameras, 0)
    return {"A": centre - 0.4 * x, "B": centre + 0.4 * x}


def true_positions(cameras, points, measured, check=None):
    """(pixels, positions): per (name, image) of the points (name: X) in the
    images measured[name] the true projection and its normalised
    measurement; with `check`, each must fall inside its image."""
    pixels, positions = {}, {}
    for name, X in points.items():
        for i in measured[name]:
            (u, v), _ = project(camera(cameras, i), X)
            if check is not None:
                check.expect(0 < u < W and 0 < v < H, "%s projects into image %d (%.1f, %.1f)" % (name, i, u, v))
            pixels[(name, i)] = (u, v)
            positions[(name, i)] = normalised(u, v)
    return pixels, positions


def measure(check, positions, measured, out, lines=()):
    """Runs `vmprobe commands` over f.vmproj into `out`: a `measure-list`
    per point of `measured` (name: images, in its order) at `positions`,
    then `lines`. Whether it ran."""
    script = check.path(out + ".txt")
    with open(script, "w") as f:
        for name, indices in measured.items():
            f.write("measure-list " + " ".join("%d:%s:%.6f:%.6f" % ((i, name) + positions[(name, i)])
                                                for i in indices) + "\n")
        for line in lines:
            f.write(line + "\n")
    return check.vmprobe_output("commands", check.path("f.vmproj"), script, "--out", check.path(out)) is not None


def axes_project(check, images, points, measured, lines=("suggest",)):
    """m.vmproj over the batch's alignment f.vmproj of the six images, with
    the points (name: X) measured at their true projections (each checked
    to fall inside its image) and `lines` after; the positions, or None
    when the alignment failed."""
    cameras = os.path.join(os.path.dirname(images), "gt_dense_cameras")
    _, positions = true_positions(cameras, points, measured, check)
    folder = six_images.make_images(check, images)
    if not check.batch_align(folder, "f.vmproj"):
        return None
    measure(check, positions, measured, "m.vmproj", lines)
    return positions


class Fixture:
    """The aligned project f.vmproj, the measured project (m.vmproj by
    default) and the ground truth: `points` (name: X), `pixels` and
    `positions` ((name, image): pixel, normalised measurement)."""

    def __init__(self, check, images, out="m.vmproj", extra=()):
        self.check = check
        self.folder = six_images.make_images(check, images)
        self.ok = False
        try:
            self.points = ground_truth(self.folder, os.path.join(os.path.dirname(images), "gt_dense_cameras"))
        except (OSError, ValueError) as error:
            check.expect(False, "the ground-truth points: %s" % error)
            return
        cameras = os.path.join(os.path.dirname(images), "gt_dense_cameras")
        self.pixels, self.positions = true_positions(cameras, self.points, MEASURED)
        if not check.batch_align(self.folder, "f.vmproj"):
            return
        self.ok = measure(check, self.positions, MEASURED, out, ("suggest",) + tuple(extra))

    def dump(self, project):
        """`cp-dump` of a project of the work folder, parsed."""
        return parse(cp_dump(self.check, project))


# The tree path of the project's control points, opened by its quote.
POINTS_PATH = '"Project/Control points'


def save_as(check, name):
    """The vmwin steps that save the project as `name` in the work folder."""
    return "files %s %s; press ID_FILE_SAVE_AS; wait-idle" % (check.work, name)


def panel_rows(check, name, title):
    """{key: shown} of the one panel titled `title` in a dump-panels file."""
    dump = check.load_json(name) or {}
    panels = [p for p in dump.get("panels") or [] if p.get("title") == title]
    check.expect(len(panels) == 1, "%s: one panel %r (got %r)" %
                 (name, title, [p.get("title") for p in dump.get("panels") or []]))
    return {row.get("key"): row.get("shown") for row in (panels[0].get("rows") or [])} if panels else {}


def own_folders(check, name):
    """The environment that gives a run its own configuration, home and
    temporary folders below `name` in the work folder."""
    folders = {k: check.path(name, k) for k in ("config", "home", "temp")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    return {"XDG_CONFIG_HOME": folders["config"], "HOME": folders["home"], "VELDMARK_TEMP_DIR": folders["temp"]}


def cp_dump(check, project):
    """What `cp-dump` prints for a project of the work folder."""
    script = check.path(os.path.basename(project) + ".cp.txt")
    with open(script, "w") as f:
        f.write("cp-dump\n")
    return check.vmprobe_output("commands", check.path(project), script) or ""


POINT = re.compile(r'^point (\d+) id (-?\d+) name "([^"]*)" type (-?\d+) guid \S+ pos (\S+) (\S+) (\S+) '
                   r'header (\S+) (\S+) (\S+) (\S+) enabled (\d) triangulated (\d) '
                   r'defined (\S*) suggested (\S*) rejected ?(\S*)$')
CONSTRAINT = re.compile(r'^constraint (\d+) id (-?\d+) kind (0x[0-9A-Fa-f]+) ends (-?\d+) (-?\d+) (-?\d+) (-?\d+) '
                        r'values (\S+) (\S+) flags (0x[0-9A-Fa-f]+) name "([^"]*)"$')


def entries(field):
    out = {}
    for item in filter(None, field.split(",")):
        image, x, y = item.split(":")
        out[int(image)] = (float(x), float(y))
    return out


def parse(text):
    """(points, constraints) of a cp-dump. points: {name: {"index", "id",
    "type", "pos", "header", "enabled", "triangulated", "defined",
    "suggested", "rejected"}} with the lists {image: (x, y)}; constraints:
    [{"kind", "ends" (names, None when unset), "values", "flags", "name"}]."""
    points, names, constraints = {}, [], []
    for line in text.splitlines():
        m = POINT.match(line)
        if m:
            names.append(m.group(3))
            points[m.group(3)] = {
                "index": int(m.group(1)), "id": int(m.group(2)), "type": int(m.group(4)),
                "pos": tuple(float(m.group(k)) for k in (5, 6, 7)),
                "header": tuple(float(m.group(k)) for k in (8, 9, 10, 11)),
                "enabled": m.group(12) == "1", "triangulated": m.group(13) == "1",
                "defined": entries(m.group(14)), "suggested": entries(m.group(15)),
                "rejected": sorted(filter(None, m.group(16).split(",")))}
            continue
        m = CONSTRAINT.match(line)
        if m:
            ends = [int(m.group(k)) for k in (4, 5, 6, 7)]
            constraints.append({
                "kind": int(m.group(3), 16),
                "ends": tuple(names[e] if 0 <= e < len(names) else None for e in ends[:2]),
                "values": (float(m.group(8)), float(m.group(9))), "flags": int(m.group(10), 16),
                "name": m.group(11)})
    return points, constraints


def triangulated(point):
    """The program's triangulated position of a parsed point (header / w),
    or None."""
    x, y, z, w = point["header"]
    return None if w == 0 else np.array([x, y, z]) / w


# --- The quad model over the sparse points ------------------------------------

# The quad reaches this far beyond the points' 1-99 % spread along its axes.
PLANE_MARGIN = 0.1
# Squares along each side of the quad: its centre is a vertex, so that a
# view showing the model's vertices has one where the quad's centre
# appears.
PLANE_CELLS = 8


def fitted_plane(points):
    """(centre, right, up, normal) of the least-squares plane through the
    N x 3 points: the centroid and the singular vectors, normal last."""
    centre = points.mean(axis=0)
    _, _, vt = np.linalg.svd(points - centre)
    return centre, vt[0], vt[1], vt[2]


def quad_over(points, eyes, cells=PLANE_CELLS):
    """(vertices, triangles) of a rectangle in the points' plane covering
    their 1-99 % spread with a margin, cut into cells x cells squares of
    two triangles, its front (the triangles' winding) facing the mean of
    the eyes. With an even `cells` the rectangle's centre is a vertex."""
    centre, right, up, normal = fitted_plane(points)
    if (np.mean(eyes, axis=0) - centre) @ normal < 0:
        up, normal = -up, -normal
    s = (points - centre) @ right
    t = (points - centre) @ up
    (s0, s1), (t0, t1) = np.percentile(s, [1, 99]), np.percentile(t, [1, 99])
    ds, dt = PLANE_MARGIN * (s1 - s0), PLANE_MARGIN * (t1 - t0)
    n = cells + 1
    j, i = np.indices((n, n)).reshape(2, -1)
    a = s0 - ds + (s1 - s0 + 2 * ds) * i / cells
    b = t0 - dt + (t1 - t0 + 2 * dt) * j / cells
    vertices = centre + np.outer(a, right) + np.outer(b, up)
    triangles = []
    for row in range(cells):
        for col in range(cells):
            k = row * n + col
            triangles += [(k, k + 1, k + n + 1), (k, k + n + 1, k + n)]
    return vertices, np.array(triangles, dtype=int)


def read_ply(path):
    """(vertices N x 3, triangles M x 3) of a binary little-endian PLY of
    float x, y, z, uchar red, green, blue and uchar-int face lists; None
    when it is not that."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.find(b"end_header\n")
    if not data.startswith(b"ply\n") or end < 0:
        return None
    header = data[:end].decode("ascii", "replace").splitlines()
    counts = {w[1]: int(w[2]) for w in (line.split() for line in header) if len(w) == 3 and w[0] == "element"}
    nv, nf = counts.get("vertex", 0), counts.get("face", 0)
    body = data[end + len(b"end_header\n"):]
    vertex = np.dtype([("x", "<f4"), ("y", "<f4"), ("z", "<f4"), ("r", "u1"), ("g", "u1"), ("b", "u1")])
    face = np.dtype([("n", "u1"), ("i", "<i4", 3)])
    if len(body) < nv * vertex.itemsize + nf * face.itemsize:
        return None
    v = np.frombuffer(body, vertex, nv)
    faces = np.frombuffer(body, face, nf, nv * vertex.itemsize)
    if nf and (faces["n"] != 3).any():
        return None
    return np.c_[v["x"], v["y"], v["z"]].astype(float), faces["i"].astype(int)


def batch(check, arguments, what, timeout=600):
    """Runs the batch program with settings, home and temporary folders of
    its own; whether it exited 0 (reported otherwise)."""
    try:
        result = check.run([check.args.veldmark] + arguments, timeout=timeout, **own_folders(check, "batch-model"))
    except subprocess.TimeoutExpired:
        check.expect(False, "%s: the batch did not end within %d s" % (what, timeout))
        return False
    check.expect(result.returncode == 0, "%s (got %d: %s)" % (what, result.returncode, result.stderr[-400:]))
    return result.returncode == 0


def plane_model(check, project="m.vmproj", out="fm.vmproj"):
    """Fits the quad to the drawn sparse points of `project` (`vmprobe
    project-cameras --points`), writes it as plane.obj and imports it into
    the component with the most cameras, saved as `out`; then reads the
    model back (`project-model --ply`, the component's frame). The read
    (vertices, triangles), or None (reported)."""
    import selection_model
    text = check.vmprobe_output("project-cameras", check.path(project), "--points")
    if text is None:
        return None
    cameras, points = selection_model.parse_project(text)
    _, eyes = selection_model.centres(cameras)
    _, drawn = selection_model.drawn_points(points)
    check.expect(len(eyes) >= 2 and len(drawn) >= 10, "%s has cameras and sparse points (%d, %d)" %
                 (project, len(eyes), len(drawn)))
    if len(eyes) < 2 or len(drawn) < 10:
        return None
    vertices, triangles = quad_over(drawn, eyes)
    with open(check.path("plane.obj"), "w") as f:
        f.write("".join("v %.9g %.9g %.9g\n" % tuple(c) for c in vertices))
        f.write("".join("f %d %d %d\n" % tuple(t + 1) for t in triangles))
    print("plane.obj: %d vertices, %d triangles, corners %s" %
          (len(vertices), len(triangles), np.round(vertices[[0, PLANE_CELLS, -1 - PLANE_CELLS, -1]], 4).tolist()))
    if not batch(check, [check.path(project), "-selectMaximalComponent", "-importModel", check.path("plane.obj"),
                         "-save", check.path(out), "-quit"], "the batch imports plane.obj into %s" % out):
        return None
    if check.vmprobe_output("project-model", check.path(out), "--ply", check.path("plane.ply")) is None:
        return None
    model = read_ply(check.path("plane.ply")) if os.path.isfile(check.path("plane.ply")) else None
    check.expect(model is not None and len(model[1]) == len(triangles), "plane.ply holds the quad's %d triangles "
                 "(got %r)" % (len(triangles), None if model is None else (len(model[0]), len(model[1]))))
    if model is None or len(model[1]) != len(triangles):
        return None
    # The import keeps the coordinates it was given in the component's frame.
    moved = max(np.min(np.linalg.norm(vertices - v, axis=1)) for v in model[0])
    print("plane.ply: %d vertices, the farthest %.3g from a vertex of plane.obj" % (len(model[0]), moved))
    check.expect(moved <= 1e-4 * np.ptp(vertices, axis=0).max(), "plane.ply's vertices are plane.obj's "
                 "(%.3g off)" % moved)
    return model


def ray_through(view3d, x, y):
    """(origin, direction) in the component's frame of the ray through
    screen position (x, y) of a 3-D view's dumped matrix and viewport."""
    VP = np.array(view3d["viewProjection"], dtype=float).reshape(4, 4)
    w, h = view3d["viewport"]
    nx, ny = 2.0 * x / w - 1.0, 1.0 - 2.0 * y / h
    inverse = np.linalg.inv(VP)
    near, far = (np.array([nx, ny, z, 1.0]) @ inverse for z in (0.0, 1.0))
    near, far = near[:3] / near[3], far[:3] / far[3]
    return near, far - near


def screen_of(view3d, X):
    """(x, y, clip w, depth) of a component point on a 3-D view's screen."""
    VP = np.array(view3d["viewProjection"], dtype=float).reshape(4, 4)
    w, h = view3d["viewport"]
    c = np.append(np.asarray(X, dtype=float), 1.0) @ VP
    return (c[0] / c[3] + 1.0) * w / 2.0, (1.0 - c[1] / c[3]) * h / 2.0, c[3], c[2] / c[3]


def ray_cast(model, origin, direction):
    """The nearest point in front of `origin` where the ray meets a
    triangle of model (vertices, triangles), or None."""
    vertices, triangles = model
    best = None
    for a, b, c in vertices[triangles]:
        e1, e2 = b - a, c - a
        p = np.cross(direction, e2)
        det = e1 @ p
        if abs(det) < 1e-12:
            continue
        s = origin - a
        u = (s @ p) / det
        q = np.cross(s, e1)
        v = (direction @ q) / det
        t = (e2 @ q) / det
        if u >= 0 and v >= 0 and u + v <= 1 and t > 0 and (best is None or t < best):
            best = t
    return None if best is None else origin + best * direction
