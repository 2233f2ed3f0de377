"""A textured model in the 3-D view through vmwin, on fountain-P11 aligned by
the batch. The check writes a 17 x 17 checker grid (512 triangles, texture
coordinates (i/16, j/16), one 256 x 256 page) at the median of the tie
points, facing the cameras, imports it with the batch into g.vmproj and
opens that in the 3-D view with the grid, the cameras and the tie points
switched off. It must show:
  - The part node: one "p0_3" node with renderMode 2 and a "diffuseTexture"
    sibling; its positions are the OBJ's vertices (through modelVertex)
    under one similarity, its uv the OBJ's (u, 1 - v);
  - The shot: numpy's z-buffered, perspective-correct, bilinear (wrapping)
    rendering of those triangles with the page, from the view's camera,
    over the same camera's shot of f.vmproj: covered masks at IoU >= 0.97
    after a 1-pixel dilation, mean |d| <= 6/255, <= 2 % beyond 16/255;
  - Solid mode: a "p0_2" node and no "p0_3" one;
  - Wrong input: the mesh filter tool with no triangle selected is
    refused as disabled."""

import json
import os
import subprocess
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import grid_project  # noqa: E402
import model_view_model as model  # noqa: E402
import scene_model  # noqa: E402
import selection_model  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin
images = check.fountain_images()

TEXTURE_NAME = "diffuseTexture"
SWITCHES = "press ID_SCENE_GRID; press ID_VIEW3D_CAMERA_ENABLE; press ID_VIEW3D_SFMPOINTS_ENABLE; "
RESIDUAL_SHARE = 1e-5
UV_TOLERANCE = 1e-6
MIN_IOU = 0.97
MAX_MEAN_DELTA = 6.0
MAX_FAR_SHARE = 0.02


def load(name):
    try:
        with open(check.path(name)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def run(settings, script, what, timeout=300):
    """The run's result, or None when it did not end."""
    try:
        result = check.run([vmwin, "--settings-dir", settings, "--gl-samples", "0", "-c", script], timeout=timeout)
    except subprocess.TimeoutExpired:
        check.expect(False, "%s: vmwin did not end within %d s" % (what, timeout))
        return None
    print("%s: exit %d %s" % (what, result.returncode, result.stderr.strip()[-400:]))
    return result


# --- The project and the grid -----------------------------------------------------

grid = grid_project.build(check, images)
if grid is None:
    check.finish()
obj_vertices, obj_uvs, obj_triangles, side, page = grid.vertices, grid.uvs, grid.triangles, grid.side, grid.page
from PIL import Image  # noqa: E402

# --- The runs ---------------------------------------------------------------------------

result = run("S1", "open g.vmproj; layout 1; view 1 3d; press ID_SCENEVIEW_FRAMEALL; " + SWITCHES +
             "press ID_RENDERMODE_TEXTURED; wait-idle; camera 1 out cam.json; shot 1 t.png; dump-scene m3.json; "
             "press ID_RENDERMODE_SOLID; wait-idle; dump-scene m2.json", "the model run")
check.expect(result is not None and result.returncode == 0, "the model run ends well")
cam, m3, m2 = load("cam.json"), load("m3.json"), load("m2.json")
check.expect(cam is not None and m3 is not None and m2 is not None, "the model run writes cam.json, m3 and m2")
background_shot = None
if cam is not None:
    result = run("S2", "open f.vmproj; layout 1; view 1 3d; " + SWITCHES + "wait-idle; camera 1 in cam.json; "
                 "wait-idle; shot 1 b.png", "the background run")
    check.expect(result is not None and result.returncode == 0 and os.path.isfile(check.path("b.png")),
                 "the background run writes b.png")
    if os.path.isfile(check.path("b.png")):
        background_shot = vmwin_check.load_rgb(check.path("b.png"))

# Wrong input: the mesh filter needs selected triangles.
result = run("S3", "open g.vmproj; layout 1; view 1 3d; wait-idle; press ID_MVS_FILTERING_TOOL; "
             "dump-scene w.json", "the wrong-input run")
check.expect(result is not None and result.returncode == 1 and "disabled" in result.stderr,
             "Wrong input: the filter tool with no triangle selected is refused as disabled (got %r: %s)" %
             (result and result.returncode, result and result.stderr.strip()[-300:]))
check.expect(load("w.json") is None, "Wrong input: no step runs after the refused press")

# --- The part node ---------------------------------------------------------------------

textured = model.part_nodes(m3, 3)
print("m3: part nodes %r" % [n["path"] for n in textured])
check.expect(len(textured) == 1 and textured[0]["path"].endswith("\\p0_3"),
             "The part node: m3 has one \"p0_3\" node (got %r)" % [n["path"] for n in textured])
node = textured[0] if len(textured) == 1 else None
arrays = model.part_arrays(node) if node else None
if node is not None:
    check.expect(node.get("renderMode") == 2, "The part node: renderMode 2 (got %r)" % node.get("renderMode"))
    sibling = node["path"].rsplit("\\", 1)[0] + "\\" + TEXTURE_NAME
    check.expect(selection_model.node_of(m3, sibling) is not None, "The part node: a %s sibling" % sibling)
    check.expect(arrays is not None, "The part node: positions, triangles, uv and modelVertex that fit together")
if arrays is not None:
    positions, triangles, uv, model_vertex = arrays
    in_range = len(model_vertex) and model_vertex.min() >= 0 and model_vertex.max() < len(obj_vertices)
    check.expect(bool(in_range), "The part node: modelVertex names OBJ vertices")
    if in_range:
        _, _, _, residual = model.similarity(obj_vertices[model_vertex], positions)
        scale = model.similarity(obj_vertices[model_vertex], positions)[0]
        print("The part node: %d vertices, %d triangles, similarity scale %.6g, residual %.3g of the side" %
              (len(positions), len(triangles), scale, residual / max(scale * side, 1e-30)))
        check.expect(residual <= RESIDUAL_SHARE * scale * side,
                     "The part node: positions are the OBJ's under one similarity (residual %.3g of the side)" %
                     (residual / max(scale * side, 1e-30)))
        wanted_uv = numpy.stack([obj_uvs[model_vertex, 0], 1.0 - obj_uvs[model_vertex, 1]], axis=1)
        uv_off = float(numpy.abs(uv - wanted_uv).max()) if uv is not None else float("inf")
        check.expect(uv_off <= UV_TOLERANCE, "The part node: uv is the OBJ's (u, 1 - v) (off by %.3g)" % uv_off)
        faces = {tuple(sorted(f)) for f in model_vertex[triangles].tolist()}
        check.expect(faces == {tuple(sorted(f)) for f in obj_triangles.tolist()},
                     "The part node: its triangles are the OBJ's %d" % len(obj_triangles))

# --- The shot ---------------------------------------------------------------------------

if arrays is not None and cam is not None and background_shot is not None and os.path.isfile(check.path("t.png")):
    shot = vmwin_check.load_rgb(check.path("t.png"))
    camera = scene_model.Camera.from_file(cam)
    world = selection_model.world_of(node)
    check.expect(shot.shape == background_shot.shape and shot.shape[1::-1] == tuple(camera.viewport),
                 "The shot: t.png, b.png and the camera's viewport agree (%r, %r, %r)" %
                 (shot.shape, background_shot.shape, camera.viewport))
    if world is not None and shot.shape == background_shot.shape:
        positions, triangles, _, model_vertex = arrays
        homogeneous = numpy.hstack([positions, numpy.ones((len(positions), 1))]) @ world
        layout = numpy.stack([obj_uvs[model_vertex, 0], 1.0 - obj_uvs[model_vertex, 1]], axis=1)
        wanted = model.render_textured(camera, homogeneous[:, :3] / homogeneous[:, 3:], triangles, layout, page,
                                       background_shot)
        figures = model.compare(shot, wanted, background_shot, model.switch_corner(shot.shape))
        print("The shot: %r" % figures)
        check.expect(figures["covered"] > 0.02 * shot.shape[0] * shot.shape[1],
                     "The shot: the grid covers a fair part of the view (%d pixels)" % figures["covered"])
        check.expect(figures["iou"] >= MIN_IOU, "The shot: covered masks at IoU %.4f" % figures["iou"])
        check.expect(figures["mean_delta"] <= MAX_MEAN_DELTA, "The shot: mean |d| %.3f" % figures["mean_delta"])
        check.expect(figures["far"] <= MAX_FAR_SHARE, "The shot: %.2f %% beyond 16" % (100 * figures["far"]))
        if check.failures:
            Image.fromarray(wanted, "RGB").save(check.path("numpy.png"))
else:
    check.expect(False, "The shot: t.png, b.png, cam.json and the part node to judge them by")

# --- Solid mode -------------------------------------------------------------------------

solid, gone = model.part_nodes(m2, 2), model.part_nodes(m2, 3)
check.expect(any(n["path"].endswith("\\p0_2") for n in solid) and not gone,
             "Solid mode: m2 holds \"p0_2\" and no \"p0_3\" (got %r, %r)" %
             ([n["path"] for n in solid], [n["path"] for n in gone]))

check.finish()
