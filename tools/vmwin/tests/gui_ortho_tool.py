"""The Ortho Projection Tool through vmwin, on fountain-P11 aligned by the
batch with a coloured icosphere "Ball" (1,280 triangles in two parts,
its vertex colours an affine field of position) attached by vmprobe at
the tie points' median, its radius a quarter of their spread (the
diagonal of the box between the 5th and 95th percentiles).

- The tool on a project without a region fits one; its panel shows width
  1000 and the height of the box's extents in single precision. The
  project is saved with that region (pr.vmproj).
- A typed pixel size P = SU/400 sets width and height as the panel's
  float arithmetic gives them; Render and Add to batch make "Ortho
  projection 1" and "Ortho projection 2", the second unprocessed (o.vmproj).
- The region file the batch exports from the saved projects names the same
  box as the component's stored region, and the view frame's sizes of
  direction 21 are the box's extents along its axes (numpy).
- The batch's projection of a parameter file with the window's numbers has
  layers byte-identical to the window's, the same on two runs, of the
  window's size, with at least 10 % of the pixels drawn: exactly the
  ball's silhouette disc (up to its border pixels) and colours that are an
  affine function of pixel position and depth.
- The properties of the first projection show its size and its units per
  pixel as vmprobe's sampler gives them; renamed "NorthFace"; the second
  shows Render and Delete, and Render makes its layers those of the first
  (o2.vmproj).
- A pixel size of 0 is refused; Render with width 16 shows the tool's
  message and saves no projection.
Each window run starts from a settings folder of its own."""

import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
probe = check.vmprobe
images = check.fountain_images()

TOOL_TITLE = "Ortho Projection Tool"
TOO_SMALL = "An orthographic projection needs more than 16 pixels in width and height."
WIDTH, HEIGHT, PIXEL = "MvsExportOrtoPhotoWidth", "MvsExportOrtoPhotoHeight", "MvsExportOrtoPhotoPixelSize"
NO_SURFACE = numpy.float32(-3.4028235e38)
DIRECTION = 21


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def save_as(name):
    return "files %s %s; press ID_FILE_SAVE_AS; wait-idle" % (quoted(check.work), quoted(name))


def f32(value):
    return numpy.float32(value)


# --- The ball --------------------------------------------------------------------------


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
    return numpy.array(vertices), faces


def ball_obj(centre, radius):
    """The ball as OBJ text ("v X Y Z R G B"): each colour channel is
    128 + 120 (p - centre) / radius along x, y and z, an affine field."""
    unit, faces = icosphere(3)
    lines = []
    for n in unit:
        p = centre + radius * n
        colour = numpy.clip(numpy.round(128 + 120 * n), 0, 255).astype(int)
        lines.append("v %.9g %.9g %.9g %d %d %d\n" % (p[0], p[1], p[2], colour[0], colour[1], colour[2]))
    for a, b, c in faces:
        lines.append("f %d %d %d\n" % (a + 1, b + 1, c + 1))
    return "".join(lines), len(faces)


def tie_points(project):
    """The component's tie points (x, y, z) from their homogeneous
    coordinates, as `vmprobe project-cameras --points` prints them."""
    text = check.vmprobe_output("project-cameras", project, "--points") or ""
    rows = [line.split()[3:7] for line in text.splitlines() if line.startswith("point ")]
    points = numpy.array(rows, float).reshape(-1, 4)
    return points[:, :3] / points[:, 3:4]


# --- Batch runs and probes ---------------------------------------------------------------


def batch(what, *arguments):
    """The batch program with settings, home and temporary folders of its
    own; whether it exited 0."""
    folders = {k: check.path("batch-run", k) for k in ("config", "home", "temp")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    try:
        result = check.run([check.args.veldmark] + list(arguments), timeout=120, XDG_CONFIG_HOME=folders["config"],
                           HOME=folders["home"], VELDMARK_TEMP_DIR=folders["temp"])
    except subprocess.TimeoutExpired:
        check.expect(False, "%s: the batch did not end within 120 s" % what)
        return False
    check.expect(result.returncode == 0, "%s: the batch exits 0 (got %d: %s)" % (what, result.returncode,
                                                                              result.stderr.strip()[-400:]))
    return result.returncode == 0


def export_region(project, name):
    """R.vmbox of a project: `-load X -exportReconstructionRegion R -quit`."""
    return batch("the region of " + project, "-load", project, "-exportReconstructionRegion", name, "-quit") and \
        os.path.isfile(check.path(name))


def view_frame(region):
    """u, v, w and the sizes SU SV SW that `vmprobe ortho-frame` prints for
    direction 21 of a region file."""
    text = check.vmprobe_output("ortho-frame", "--region", region, "--direction", str(DIRECTION)) or ""
    frame = {}
    for line in text.splitlines():
        words = line.split()
        if words and words[0] in ("u", "v", "w", "sizes"):
            frame[words[0]] = numpy.array([float(x) for x in words[1:4]])
    return frame if len(frame) == 4 else None


def region_file(name):
    """The centre and the widths of a region file, or None."""
    try:
        root = ElementTree.parse(check.path(name)).getroot()
        centre = [float(x) for x in root.find("CentreEuclid/centre").text.split()]
        sizes = [float(x) for x in root.find("widthHeightDepth").text.split()]
        return {"centre": numpy.array(centre), "sizes": numpy.array(sizes),
                "georeferenced": root.get("isGeoreferenced")}
    except (OSError, ElementTree.ParseError, AttributeError, ValueError):
        return None


def stored_box(project):
    """The region box the project's component keeps (rows: half-axes, then
    the centre), or None."""
    text = check.vmprobe_output("component-metadata", project) or ""
    m = re.search(r"^component 0 metadata ReconstructionRegion((?: \S+){16})$", text, re.M)
    return numpy.array([float(x) for x in m.group(1).split()]).reshape(4, 4) if m else None


def documents(project):
    text = check.vmprobe_output("ortho-doc", "dump", project) or ""
    found = []
    for line in text.splitlines():
        try:
            found.append(json.loads(line))
        except ValueError:
            pass
    return found


def layer(project, kind, name=None, listed=None):
    """(bytes, width, height) of a colour or depth layer. With a name the
    document of that name is read (`--document`), except the first one
    listed, which is read as the project's first."""
    arguments = ["ortho-read", project, kind]
    if name is not None and [d.get("name") for d in listed or []][:1] != [name]:
        arguments += ["--document", name]
    raw = check.path("%s-%s-%s.raw" % (os.path.basename(project), kind, name or "first"))
    text = check.vmprobe_output(*(arguments + ["--raw", raw])) or ""
    m = re.match(r"size (\d+) (\d+) format", text)
    if not m or not os.path.isfile(raw):
        return None
    with open(raw, "rb") as f:
        return f.read(), int(m.group(1)), int(m.group(2))


# --- Dumps -----------------------------------------------------------------------------------


def panels(file):
    dump = check.load_json(file)
    for window in (dump or {}).get("windows", []):
        for node in vmwin_check.walk(window):
            if "grid" in node:
                yield node


def tool_panel(file):
    return next((p for p in panels(file) if (p.get("panel") or {}).get("title") == TOOL_TITLE), None)


def panel_with(file, key):
    return next((p for p in panels(file) if any(r.get("key") == key for r in p["grid"])), None)


def row(panel, key):
    return next((r for r in (panel or {}).get("grid", []) if r.get("key") == key), {})


def shown_int(panel, key):
    text = (row(panel, key).get("shown") or "").replace(",", "").strip()
    return int(text) if re.fullmatch(r"\d+", text) else None


def shown_rows(file):
    """The keys of the rows shown in the panels of a `dump-panels` file."""
    dump = check.load_json(file) or {}
    return {r.get("key") for p in dump.get("panels", []) for r in p.get("rows", [])}


def same_to_6_digits(text, value):
    try:
        shown = float(re.sub(r"[^0-9eE+.-]", "", text or ""))
    except ValueError:
        return False
    return "%.6g" % shown == "%.6g" % value or abs(shown - value) <= 1e-5 * abs(value)


# --- The project and the ball ------------------------------------------------------------------
if not check.batch_align(images, "p.vmproj"):
    check.finish()
points = tie_points("p.vmproj")
check.expect(len(points) > 1000, "the aligned project has tie points (got %d)" % len(points))
if len(points) < 10:
    check.finish()
centre = numpy.median(points, axis=0)
radius = numpy.linalg.norm(numpy.percentile(points, 95, axis=0) - numpy.percentile(points, 5, axis=0)) / 4
obj, triangles = ball_obj(centre, radius)
check.expect(triangles == 1280, "the ball has 1280 triangles (got %d)" % triangles)
with open(check.path("ball.obj"), "w") as f:
    f.write(obj)
check.vmprobe_output("model-doc", "add-mesh", "p.vmproj", "--obj", "ball.obj", "--parts", "2", "--name", "Ball",
                     "--colours")
models = re.findall(r"^model 0 \d+ name \"(.*)\" parts (\d+) vertices \d+ triangles (\d+) coloured (\d)",
                    check.vmprobe_output("project-model", "p.vmproj") or "", re.M)
check.expect(models == [("Ball", "2", "1280", "1")], "the project holds the coloured Ball in 2 parts (got %r)" % models)
if not models:
    check.finish()

# --- First run: the tool fits the region; saved as pr.vmproj -----------------------------------
first = ("open p.vmproj; select-model Ball; layout 1; view 1 3d; press ID_MVS_ORTHO_PROJECTION; wait-idle; "
         "dump a.json; " + save_as("pr.vmproj"))
window = check.vmwin_script_ok(check.path("S-a"), first, "the tool's first run", timeout=120)
if not os.path.isfile(check.path("pr.vmproj")):
    # The batch fits the region as the tool does, so that the batch half
    # below is still checked.
    check.expect(False, "the first run saves pr.vmproj")
    window = False
    batch("the batch's region", "-load", "p.vmproj", "-setReconstructionRegionAuto", "-save", "pr.vmproj", "-quit")
if not export_region("pr.vmproj", "Ra.vmbox"):
    check.finish()
frame_a = view_frame("Ra.vmbox")
if frame_a is None:
    check.finish()
su, sv = frame_a["sizes"][0], frame_a["sizes"][1]

# The region file, the stored box and the frame against each other.
box = stored_box("pr.vmproj")
region = region_file("Ra.vmbox")
check.expect(box is not None and region is not None, "pr.vmproj stores a region box and Ra.vmbox reads")
if box is not None and region is not None:
    half = box[:3, :3]
    check.expect(numpy.allclose(region["sizes"], 2 * numpy.linalg.norm(half, axis=1), rtol=1e-6),
                 "the region file's sizes are the stored box's (%r, %r)" % (region["sizes"], half))
    check.expect(numpy.allclose(region["centre"], box[3, :3], rtol=1e-6, atol=1e-6),
                 "the region file's centre is the stored box's")
    axes = numpy.array([frame_a[k] for k in ("u", "v", "w")])
    check.expect(numpy.allclose(axes @ axes.T, numpy.eye(3), atol=1e-6), "u, v, w are orthonormal")
    extents = 2 * numpy.abs(axes @ half.T).sum(axis=1)
    check.expect(numpy.allclose(frame_a["sizes"], extents, rtol=1e-6),
                 "the frame's sizes %r are the box's extents along u, v, w %r" % (frame_a["sizes"], extents))
    inside = numpy.all(numpy.abs((centre - box[3, :3]) @ numpy.linalg.inv(half)) < 1)
    check.expect(bool(inside), "the ball's centre lies inside the region box")

if window:
    tool = tool_panel("a.json")
    check.expect(tool is not None, "a.json shows the panel %r" % TOOL_TITLE)
    p_a = f32(su) / f32(1000)
    want = (1000, int(f32(sv) / p_a))
    got = (shown_int(tool, WIDTH), shown_int(tool, HEIGHT))
    check.expect(got == want, "a.json: width and height %r (got %r)" % (want, got))

# --- The wrong inputs ------------------------------------------------------------------------
if window:
    script = ("open pr.vmproj; select-model Ball; layout 1; view 1 3d; press ID_MVS_ORTHO_PROJECTION; wait-idle; "
             "dump w0.json; edit-row %s 0; dump w1.json; edit-row %s 16; row-press 0x3060; wait-idle; "
             "messages m.json; %s" % (PIXEL, WIDTH, save_as("w.vmproj")))
    result = check.vmwin_script(check.path("S-w"), script, "the wrong inputs", timeout=120)
    if result is not None:
        check.expect(result.returncode == 0, "the wrong inputs' run exits 0 (got %d: %s)" %
                     (result.returncode, result.stderr.strip()[-400:]))
        refused = [line for line in result.stdout.splitlines() if line.startswith("edit-row %s:" % PIXEL)]
        check.expect(len(refused) == 1 and refused[0].startswith("edit-row %s: refused" % PIXEL),
                     "a pixel size of 0 is refused (got %r)" % refused)
        before, after = row(tool_panel("w0.json"), PIXEL).get("shown"), row(tool_panel("w1.json"), PIXEL).get("shown")
        check.expect(before is not None and before == after, "the refused 0 leaves the pixel size %r (got %r)" %
                     (before, after))
        boxes = check.load_json("m.json") or []
        told = [m for m in boxes if m.get("caption") == TOOL_TITLE and m.get("text") == TOO_SMALL]
        check.expect(len(told) == 1, "width 16 shows the tool's message once (got %r)" % boxes)
        saved = documents("w.vmproj") if os.path.isfile(check.path("w.vmproj")) else None
        check.expect(saved == [], "the project saved after width 16 holds no projection (got %r)" % saved)

# --- Second run: pixel size, Render, Add to batch --------------------------------------------
# P from pr.vmproj's region: the run saves o.vmproj, whose region then
# gives SU and SV for the panel's numbers.
p_text = repr(float(f32(su) / f32(400)))
p = f32(float(p_text))
if window:
    second = ("open pr.vmproj; select-model Ball; layout 1; view 1 3d; press ID_MVS_ORTHO_PROJECTION; wait-idle; "
              "edit-row %s %s; dump b.json; row-press 0x3060; wait-idle; row-press 0x306A; wait-idle; %s" %
              (PIXEL, p_text, save_as("o.vmproj")))
    window = check.vmwin_script_ok(check.path("S-b"), second, "the tool's second run", timeout=180)
    window = window and os.path.isfile(check.path("o.vmproj"))

made = []
if window and export_region("o.vmproj", "R.vmbox"):
    with open(check.path("R.vmbox"), "rb") as f, open(check.path("Ra.vmbox"), "rb") as g:
        check.expect(f.read() == g.read(), "the panel's own box moves leave the region as pr.vmproj saved it")
    frame = view_frame("R.vmbox")
    if frame is not None:
        su, sv = frame["sizes"][0], frame["sizes"][1]
    made = documents("o.vmproj")
    check.expect([(d.get("name"), d.get("unprocessed")) for d in made] ==
                 [("Ortho projection 1", False), ("Ortho projection 2", True)],
                 "o.vmproj lists 'Ortho projection 1' and the unprocessed 'Ortho projection 2' (got %r)" % made)
else:
    window = False
    os.replace(check.path("Ra.vmbox"), check.path("R.vmbox"))
w_b, h_b = int(f32(su) / p), int(f32(sv) / p)
if window:
    tool = tool_panel("b.json")
    got = (shown_int(tool, WIDTH), shown_int(tool, HEIGHT))
    check.expect(got == (w_b, h_b), "b.json: width and height %r for the pixel size %s (got %r)" %
                 ((w_b, h_b), p_text, got))

# --- The batch's projection of the same parameters ----------------------------------------------
check.vmprobe_output("ortho-params", "settings", "%s=%d" % (WIDTH, w_b), "%s=%d" % (HEIGHT, h_b), "--field",
                     "modelName=Ball", "--field", "boxSideConerIndex=%d" % DIRECTION, "--field",
                     "name=Ortho projection 1", "--region", "R.vmbox", "--out", "F.xml")
batches = []
for name in ("h.vmproj", "h2.vmproj"):
    if batch("the batch's projection " + name, "-load", "pr.vmproj", "-calculateOrthoProjection", "F.xml", "-save",
             name, "-quit"):
        batches.append([layer(name, kind) for kind in ("colour", "depth")])
if len(batches) == 2 and None not in batches[0] + batches[1]:
    check.expect(batches[0] == batches[1], "two batch runs of F.xml give byte-identical layers")
    (colour, width, height), (depth, _, _) = batches[0]
    check.expect((width, height) == (w_b, h_b), "the batch's raster is %d x %d (got %d x %d)" %
                 (w_b, h_b, width, height))
    depth = numpy.frombuffer(depth, numpy.float32).reshape(height, width)
    colour = numpy.frombuffer(colour, numpy.uint8).reshape(height, width, 4).astype(float)
    drawn = depth != NO_SURFACE
    print("SU %.9g SV %.9g, pixel size %s: %d x %d, %.1f %% drawn" % (su, sv, p_text, width, height,
                                                                       100 * drawn.mean()))
    check.expect(drawn.mean() >= 0.10, "at least 10 %% of the pixels are drawn (got %.1f %%)" % (100 * drawn.mean()))
    # The silhouette: pixel centres within the radius of the ball's centre
    # across the view direction (origin top left, y along v).
    region = region_file("R.vmbox")
    ys, xs = numpy.mgrid[0:height, 0:width] + 0.5
    world = (region["centre"] + ((xs - width / 2) * su / width)[..., None] * frame_a["u"] +
             ((ys - height / 2) * sv / height)[..., None] * frame_a["v"]) - centre
    across = world - (world @ frame_a["w"])[..., None] * frame_a["w"]
    distance = numpy.linalg.norm(across, axis=-1)
    border = numpy.abs(distance - radius) < 1.5 * max(su / width, sv / height)
    off = (drawn != (distance < radius)) & ~border
    check.expect(not off.any(), "the drawn pixels are the ball's silhouette (%d pixels off)" % off.sum())
    if drawn.sum() > 10:
        y, x = numpy.nonzero(drawn)
        basis = numpy.stack([x + 0.5, y + 0.5, depth[drawn].astype(float), numpy.ones(len(x))], axis=1)
        for channel in range(3):
            values = colour[..., channel][drawn]
            fit = numpy.linalg.lstsq(basis, values, rcond=None)[0]
            off = numpy.abs(basis @ fit - values).max()
            check.expect(off < 2.5, "channel %d is affine in position and depth (%.2f off)" % (channel, off))
    if made:
        window_layers = [layer("o.vmproj", kind, "Ortho projection 1", made) for kind in ("colour", "depth")]
        check.expect(window_layers == batches[0], "the window's 'Ortho projection 1' has the batch's layers")

# --- Properties, renaming and deferred rendering ---------------------------------------------------
if window and made:
    sampled = (check.vmprobe_output("ortho-sampler", "o.vmproj", "pixel-size") or "").split()
    third = ('open o.vmproj; select-ortho "Ortho projection 1"; dump c.json; dump-panels cp.json; '
             'edit-row orthoProjectionName NorthFace; select-ortho "Ortho projection 2"; dump d.json; '
             'dump-panels dp.json; row-press 9; wait-idle; ' + save_as("o2.vmproj"))
    check.vmwin_script_ok(check.path("S-c"), third, "the properties run", timeout=180)
    props = panel_with("c.json", "orthoProjectionWidth")
    title = (props or {}).get("panel", {}).get("title", "")
    check.expect(title.endswith("\\Ortho projection 1"), "c.json: the properties of 'Ortho projection 1' (%r)" % title)
    check.expect((shown_int(props, "orthoProjectionWidth"), shown_int(props, "orthoProjectionHeight")) == (w_b, h_b),
                 "c.json: the size %d x %d" % (w_b, h_b))
    for key, value in zip(("orthoProjectionUPPX", "orthoProjectionUPPY"), sampled):
        shown = row(props, key).get("shown")
        check.expect(same_to_6_digits(shown, float(value)), "c.json: %s shows %s (got %r)" % (key, value, shown))
    check.expect(len(sampled) == 2, "the sampler gives two units per pixel (got %r)" % sampled)
    buttons = {"orthoProjectionRenderEmpty", "orthoProjectionDeleteEmpty"}
    check.expect(not buttons & shown_rows("cp.json"), "a rendered projection shows neither Render nor Delete")
    check.expect(buttons <= shown_rows("dp.json"), "d: the unprocessed projection shows Render and Delete")
    props = panel_with("d.json", "orthoProjectionWidth")
    check.expect((props or {}).get("panel", {}).get("title", "").endswith("\\Ortho projection 2"),
                 "d.json: the properties of 'Ortho projection 2'")
    check.expect(buttons <= {r.get("key") for r in (props or {}).get("grid", [])}, "d.json has the two button rows")

    final = documents("o2.vmproj")
    check.expect(sorted((d.get("name"), d.get("unprocessed")) for d in final) ==
                 [("NorthFace", False), ("Ortho projection 2", False)],
                 "o2.vmproj holds 'NorthFace' and the rendered 'Ortho projection 2' (got %r)" % final)
    north = [layer("o2.vmproj", kind, "NorthFace", final) for kind in ("colour", "depth")]
    rendered = [layer("o2.vmproj", kind, "Ortho projection 2", final) for kind in ("colour", "depth")]
    check.expect(None not in north and north == rendered, "the rendered projection's layers are NorthFace's")
    check.expect(bool(batches) and north == batches[0], "the renamed projection keeps the batch's layers")

check.finish()
