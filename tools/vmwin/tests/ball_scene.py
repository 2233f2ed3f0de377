"""The render checks' fixture: fountain-P11 aligned by the batch program,
a vertex-coloured icosphere "Ball" attached with `vmprobe model-doc
add-mesh` at the tie points' median (its radius a quarter of their spread,
each colour channel an affine function of the surface normal), the
component's cameras as `vmprobe project-cameras` prints them, and numpy's
own rendering of the ball from a camera: a z-buffer over the triangles
with perspective-correct interpolation of the vertex colours, pixel
centres at half-integer positions, under the pinhole projection

    x = W/2 + W (f X/Z + cx),  y = H/2 + W (f Y/Z + cy)

so that pixels stay square and the image's larger side spans the frame's
width. The comparison rules: masks of drawn pixels, each dilated by one
pixel, overlap with IoU >= 0.97; over the pixels both draw the colours
differ by at most 6/255 on average with at most 2 % beyond 24/255."""

import os
import re

import numpy

MIN_IOU = 0.97
MEAN_DELTA = 6.0
FAR_DELTA = 24.0
FAR_SHARE = 0.02
NEAR = 0.01


# --- The ball ----------------------------------------------------------------------------------


def icosphere(levels):
    """Unit icosphere: the icosahedron with each triangle cut into four
    `levels` times (20 * 4**levels triangles), vertices on the sphere."""
    t = (1 + 5 ** 0.5) / 2
    vertices = [numpy.array(v, float) / numpy.linalg.norm(v) for v in
                [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t), (0, -1, -t), (0, 1, -t),
                 (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
             (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5), (2, 4, 11),
             (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(levels):
        middles = {}

        def middle(a, b):
            key = (min(a, b), max(a, b))
            if key not in middles:
                m = vertices[a] + vertices[b]
                vertices.append(m / numpy.linalg.norm(m))
                middles[key] = len(vertices) - 1
            return middles[key]

        finer = []
        for a, b, c in faces:
            ab, bc, ca = middle(a, b), middle(b, c), middle(c, a)
            finer += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = finer
    return numpy.array(vertices), numpy.array(faces, int)


class Ball:
    """The ball's vertices (world), triangles and colours (0-255 floats)
    exactly as its OBJ file writes them."""

    def __init__(self, centre, radius, levels=3):
        unit, self.faces = icosphere(levels)
        self.centre = numpy.asarray(centre, float)
        self.radius = float(radius)
        positions = self.centre + self.radius * unit
        colours = numpy.clip(numpy.round(128 + 120 * unit), 0, 255)
        # The OBJ text rounds positions to nine digits: keep what is read back.
        self.vertices = numpy.array([[float("%.9g" % x) for x in p] for p in positions])
        self.colours = colours

    def obj_text(self):
        lines = ["v %.9g %.9g %.9g %d %d %d\n" % (p[0], p[1], p[2], c[0], c[1], c[2])
                 for p, c in zip(self.vertices, self.colours.astype(int))]
        lines += ["f %d %d %d\n" % (a + 1, b + 1, c + 1) for a, b, c in self.faces]
        return "".join(lines)


def tie_points(check, project):
    """The component's tie points (x, y, z) from their homogeneous
    coordinates, as `vmprobe project-cameras --points` prints them."""
    text = check.vmprobe_output("project-cameras", project, "--points") or ""
    rows = [line.split()[3:7] for line in text.splitlines() if line.startswith("point ")]
    points = numpy.array(rows, float).reshape(-1, 4)
    return points[:, :3] / points[:, 3:4]


def cameras(check, project, component=0):
    """The component's cameras in index order: dicts of index, input, f,
    cx, cy, R (3 x 3, world to camera by rows) and t (camera = R X + t)."""
    text = check.vmprobe_output("project-cameras", project) or ""
    found = []
    for line in text.splitlines():
        words = line.split()
        if len(words) < 40 or words[0] != "camera" or int(words[1]) != component:
            continue
        r_at = words.index("R")
        t_at = words.index("t", r_at)
        value = {k: float(words[words.index(k) + 1]) for k in ("f", "px", "py")}
        found.append({"index": int(words[2]), "input": int(words[4]), "f": value["f"],
                      "cx": value["px"], "cy": value["py"],
                      "R": numpy.array([float(x) for x in words[r_at + 1:r_at + 10]]).reshape(3, 3),
                      "t": numpy.array([float(x) for x in words[t_at + 1:t_at + 4]])})
    return found


def make_ball_project(check, name="p.vmproj"):
    """Aligns fountain-P11 into `name` and attaches the coloured Ball in one
    part; the Ball, or None (reported) when a step failed. Skips the check
    without the photographs."""
    images = check.fountain_images()
    if not check.batch_align(images, name):
        return None
    points = tie_points(check, name)
    check.expect(len(points) > 1000, "the aligned project has tie points (got %d)" % len(points))
    if len(points) < 10:
        return None
    centre = numpy.median(points, axis=0)
    radius = numpy.linalg.norm(numpy.percentile(points, 95, axis=0) - numpy.percentile(points, 5, axis=0)) / 4
    ball = Ball(centre, radius)
    with open(check.path("ball.obj"), "w") as f:
        f.write(ball.obj_text())
    check.vmprobe_output("model-doc", "add-mesh", name, "--obj", "ball.obj", "--parts", "1", "--name", "Ball",
                         "--colours")
    models = re.findall(r"^model 0 \d+ name \"(.*)\" parts (\d+) vertices \d+ triangles (\d+) coloured (\d)",
                        check.vmprobe_output("project-model", name) or "", re.M)
    check.expect(models == [("Ball", "1", str(len(ball.faces)), "1")],
                 "the project holds the coloured Ball in one part (got %r)" % models)
    return ball if models else None


def set_steps(settings):
    """vmwin `set` steps for a dict of settings, joined with "; "."""
    return "; ".join("set %s %s" % (k, v) for k, v in settings.items())


FLYOVER_SETTINGS = {"MvsFlyoverVideoResolution": 0, "MvsFlyoverVideoType": 2, "MvsFlyoverColorType": 1,
                    "MvsFlyoverVideoFramesCountBetwTwoViews": 2}
SNAPSHOT_SETTINGS = {"MvsSnapshotResolution": 0, "MvsSnapshotType": 2, "MvsSnapshotColorType": 1}


# --- numpy's rendering -------------------------------------------------------------------------


def render(ball, camera, width, height, background=(255, 255, 255)):
    """(rgb H x W x 3 float, mask H x W bool) of the ball seen from
    `camera`: the nearest triangle per pixel centre, colours interpolated
    with perspective correction."""
    camera_points = ball.vertices @ camera["R"].T + camera["t"]
    z = camera_points[:, 2]
    scale = float(width)
    with numpy.errstate(divide="ignore", invalid="ignore"):
        px = width / 2 + scale * (camera["f"] * camera_points[:, 0] / z + camera["cx"])
        py = height / 2 + scale * (camera["f"] * camera_points[:, 1] / z + camera["cy"])
    depth = numpy.full((height, width), numpy.inf)
    rgb = numpy.empty((height, width, 3))
    rgb[:] = numpy.asarray(background, float)
    for a, b, c in ball.faces:
        if min(z[a], z[b], z[c]) <= NEAR:
            continue
        xs, ys = numpy.array([px[a], px[b], px[c]]), numpy.array([py[a], py[b], py[c]])
        area = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0])
        if area == 0:
            continue
        x0, x1 = max(int(numpy.floor(xs.min() - 0.5)), 0), min(int(numpy.ceil(xs.max() - 0.5)), width - 1)
        y0, y1 = max(int(numpy.floor(ys.min() - 0.5)), 0), min(int(numpy.ceil(ys.max() - 0.5)), height - 1)
        if x0 > x1 or y0 > y1:
            continue
        gx, gy = numpy.meshgrid(numpy.arange(x0, x1 + 1) + 0.5, numpy.arange(y0, y1 + 1) + 0.5)
        w0 = ((xs[1] - gx) * (ys[2] - gy) - (xs[2] - gx) * (ys[1] - gy)) / area
        w1 = ((xs[2] - gx) * (ys[0] - gy) - (xs[0] - gx) * (ys[2] - gy)) / area
        w2 = 1 - w0 - w1
        inside = (w0 >= 0) & (w1 >= 0) & (w2 >= 0)
        if not inside.any():
            continue
        # Perspective correction: screen weights over depth.
        q0, q1, q2 = w0 / z[a], w1 / z[b], w2 / z[c]
        inverse = q0 + q1 + q2
        d = 1 / inverse
        window_depth = depth[y0:y1 + 1, x0:x1 + 1]
        nearer = inside & (d < window_depth)
        if not nearer.any():
            continue
        colour = (q0[..., None] * ball.colours[a] + q1[..., None] * ball.colours[b] +
                  q2[..., None] * ball.colours[c]) * d[..., None]
        window_depth[nearer] = d[nearer]
        rgb[y0:y1 + 1, x0:x1 + 1][nearer] = colour[nearer]
    return rgb, numpy.isfinite(depth)


# --- The rules ----------------------------------------------------------------------------------


def load_rgb(path):
    """An image file as an H x W x 3 float array (alpha dropped)."""
    from PIL import Image
    with Image.open(path) as image:
        return numpy.asarray(image.convert("RGB"), float)


def drawn(rgb, background=(255, 255, 255)):
    """The pixels that are not the background colour."""
    return numpy.any(rgb != numpy.asarray(background, float), axis=2)


def dilate(mask):
    """The mask grown by one pixel (3 x 3)."""
    grown = mask.copy()
    padded = numpy.pad(mask, 1)
    h, w = mask.shape
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            grown |= padded[dy:dy + h, dx:dx + w]
    return grown


def mask_iou(a, b):
    """IoU of two masks, each dilated by one pixel."""
    a, b = dilate(a), dilate(b)
    union = numpy.count_nonzero(a | b)
    return numpy.count_nonzero(a & b) / union if union else 1.0


def colours_match(a, b, mask=None):
    """(ok, mean |delta|, share beyond 24) of two H x W x 3 arrays (0-255)
    over `mask` (all pixels without one)."""
    delta = numpy.abs(numpy.asarray(a, float) - numpy.asarray(b, float))
    if mask is not None:
        delta = delta[mask]
    if delta.size == 0:
        return False, float("inf"), 1.0
    mean = float(delta.mean())
    far = float(numpy.mean(delta.max(axis=-1) > FAR_DELTA))
    return mean <= MEAN_DELTA and far <= FAR_SHARE, mean, far


def matches(image, reference, reference_mask, background=(255, 255, 255)):
    """(ok, text) of an image against numpy's rendering: the masks' IoU
    and the colours over the pixels both draw."""
    if image.shape != reference.shape:
        return False, "size %r, numpy %r" % (image.shape[1::-1], reference.shape[1::-1])
    mask = drawn(image, background)
    iou = mask_iou(mask, reference_mask)
    ok, mean, far = colours_match(image, reference, mask & reference_mask)
    text = "IoU %.4f, mean |delta| %.2f, beyond 24: %.2f %%" % (iou, mean, 100 * far)
    return iou >= MIN_IOU and ok, text


def best_camera(image, references, background=(255, 255, 255)):
    """The index into `references` ((rgb, mask) pairs) whose mask overlaps
    the image's best, with that IoU."""
    mask = drawn(image, background)
    scores = [mask_iou(mask, m) for _, m in references]
    best = int(numpy.argmax(scores)) if scores else -1
    return best, (scores[best] if scores else 0.0)


def image_files(folder, prefix, extension):
    """The names prefix_NNNNNN.extension in a folder, sorted."""
    pattern = re.compile(re.escape(prefix) + r"_\d{6,}" + re.escape(extension) + "$")
    return sorted(n for n in os.listdir(folder) if pattern.match(n)) if os.path.isdir(folder) else []
