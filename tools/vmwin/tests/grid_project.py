"""The model checks' project: fountain-P11 aligned by the batch into
f.vmproj, a 17 x 17 checker grid (512 triangles, texture coordinates
(i/16, j/16), one 256 x 256 page) written as an OBJ at the median of the
tie points, facing the cameras, and imported by the batch into g.vmproj.
Shared by the checks that open g.vmproj; each runs it in its own work
folder."""

import os
import re
import subprocess

import numpy

import model_view_model as model
import selection_model

# The grid's side against the largest extent of the cameras and the tie
# points (1-99 %): framing everything takes in the ground grid as well, so
# the model must be large to be well seen.
GRID_SIDE = 1.5


class Grid:
    """The grid as written: OBJ vertices, texture coordinates, triangles,
    its side and its texture page."""

    def __init__(self, vertices, uvs, triangles, side, page):
        self.vertices, self.uvs, self.triangles, self.side, self.page = vertices, uvs, triangles, side, page


def write(check, name, text):
    with open(check.path(name), "w") as f:
        f.write(text)


def batch(check, arguments, what, timeout=600):
    """Runs the batch program with settings, home and temporary folders of
    its own; whether it exited 0 (reported otherwise)."""
    folders = {k: check.path("batch", k) for k in ("config", "home", "temp")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    try:
        result = check.run([check.args.veldmark] + arguments, timeout=timeout, XDG_CONFIG_HOME=folders["config"],
                           HOME=folders["home"], VELDMARK_TEMP_DIR=folders["temp"])
    except subprocess.TimeoutExpired:
        check.expect(False, "%s: the batch did not end within %d s" % (what, timeout))
        return False
    check.expect(result.returncode == 0, "%s (got %d: %s)" % (what, result.returncode, result.stderr[-400:]))
    return result.returncode == 0


def build(check, images):
    """Aligns f.vmproj, writes the grid and imports it into g.vmproj; the
    grid, or None (reported) when a step failed."""
    if not batch(check, ["-addFolder", images, "-align", "-save", "f.vmproj", "-quit"], "the batch aligns f.vmproj"):
        return None
    text = check.vmprobe_output("project-cameras", check.path("f.vmproj"), "--points")
    if text is None:
        return None
    cameras, points = selection_model.parse_project(text)
    _, eyes = selection_model.centres(cameras)
    _, tie_points = selection_model.drawn_points(points)
    check.expect(len(eyes) >= 2 and len(tie_points) >= 10, "f.vmproj has cameras and tie points (%d, %d)" %
                 (len(eyes), len(tie_points)))
    if len(eyes) < 2 or len(tie_points) < 10:
        return None
    centre = numpy.median(tie_points, axis=0)
    spread = numpy.percentile(numpy.vstack([eyes, tie_points]), [1, 99], axis=0)
    side = GRID_SIDE * float((spread[1] - spread[0]).max())
    right, up = model.facing_frame(centre, eyes)
    vertices, uvs, triangles = model.grid_mesh(centre, right, up, side)
    print("the grid: centre %r, side %.4g, facing %r" % (centre.tolist(), side, numpy.cross(right, up).tolist()))
    page = model.checker_page()
    write(check, "grid.obj", model.obj_text(vertices, uvs, triangles, "grid.mtl"))
    write(check, "grid.mtl", model.mtl_text("grid.png"))
    from PIL import Image

    Image.fromarray(page, "RGB").save(check.path("grid.png"))
    if not batch(check, [check.path("f.vmproj"), "-importModel", check.path("grid.obj"), "-save",
                         check.path("g.vmproj"), "-quit"], "the batch imports grid.obj into g.vmproj"):
        return None
    listed = check.vmprobe_output("project-model", check.path("g.vmproj")) or ""
    rows = [m for m in (re.match(r"model \d+ \d+ name \".*\" parts \d+ vertices (\d+) triangles (\d+) coloured [01] "
                                 r"textured ([01])", line) for line in listed.splitlines()) if m]
    print("project-model: %r" % [m.group(0) for m in rows])
    check.expect(any(m[1] == "289" and m[2] == "512" and m[3] == "1" for m in rows),
                 "vmprobe project-model lists a textured model of 289 vertices and 512 triangles (got %r)" %
                 [m.group(0) for m in rows])
    return Grid(vertices, uvs, triangles, side, page)
