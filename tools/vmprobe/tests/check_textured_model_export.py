#!/usr/bin/env python3
"""Outside check of the textured model export: a model of two textured parts
with 8 x 8 pages whose texels tell where they are (`vmprobe model-doc add
--pages N --images 1 --complete`), exported through the program's batch
keyword "exportModel" with a settings file holding only its header (textures
on, PNG), and compared with the check's own page pattern: the MTL names one
material and one PNG per page, every face carries texture coordinates in
0...1, and every texel of every PNG is the stored one; the file imported
back ("importModel") and exported again gives the same coordinates and
texels. With the cameras as a model part the camera images follow on pages
of their own: blank for cameras whose images are not in the project, each
camera's image (one colour) where they are. With "exportCameras" and the
camera image settings' "exportUndistorted" the cameras' undistorted images
lie beside the model ("00000.png" ...), once also by parts; not asked for,
none; an image missing from the disk fails the export without a half file.

usage: check_textured_model_export.py VMPROBE WORKDIR VELDMARK
Exit 0 on success, 1 on a failed check, 77 when a tool or numpy is missing.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

try:
    import numpy as np
except ImportError:
    print("numpy missing: skipped")
    sys.exit(77)

SIDE = 8
PAGES = 2

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


def page_pattern(page):
    """The probe's page as RGBA rows from the top: blue i + seed, green 3i,
    red seed, alpha 255, seed = 16 page."""
    seed = 16 * page
    i = np.arange(SIDE * SIDE)
    rgba = np.stack([np.full_like(i, seed), (3 * i) & 255, (i + seed) & 255, np.full_like(i, 255)], axis=1)
    return rgba.reshape(SIDE, SIDE, 4)


def image_colour(k):
    return (20 * k, 255 - 20 * k, 7 * k)


def write_png(path, width, height, rgb):
    """An 8-bit RGB PNG of one colour."""
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_png(path):
    """An 8-bit RGB or RGBA PNG without interlacing as an H x W x 4 array."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, width, height, kind = 8, b"", 0, 0, 6
    while pos < len(data):
        length = struct.unpack(">I", data[pos:pos + 4])[0]
        name = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if name == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            if depth != 8 or kind not in (2, 6) or body[12] != 0:
                raise ValueError("unsupported PNG")
        elif name == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if kind == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    prev = [0] * stride
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        cur = [0] * stride
        for i in range(stride):
            a = cur[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 0:
                p = 0
            elif f == 1:
                p = a
            elif f == 2:
                p = b
            elif f == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            cur[i] = (line[i] + p) & 255
        rows.append(cur)
        prev = cur
    out = np.array(rows, dtype=np.int64).reshape(height, width, channels)
    if channels == 3:
        out = np.concatenate([out, np.full((height, width, 1), 255)], axis=2)
    return out


def read_obj(path):
    v, vt, faces, mtllib = [], [], [], None
    material = None
    with open(path) as src:
        for line in src:
            w = line.split()
            if not w:
                continue
            if w[0] == "v":
                v.append([float(x) for x in w[1:4]])
            elif w[0] == "vt":
                vt.append([float(x) for x in w[1:3]])
            elif w[0] == "mtllib":
                mtllib = w[1]
            elif w[0] == "usemtl":
                material = w[1]
            elif w[0] == "f":
                corners = [c.split("/") for c in w[1:]]
                faces.append((material, [int(c[0]) - 1 for c in corners],
                              [int(c[1]) - 1 if len(c) > 1 and c[1] else -1 for c in corners]))
    return np.array(v), np.array(vt), faces, mtllib


def read_mtl(path):
    materials, current = {}, None
    with open(path) as src:
        for line in src:
            w = line.split()
            if len(w) >= 2 and w[0] == "newmtl":
                current = w[1]
                materials[current] = None
            elif len(w) >= 2 and w[0] == "map_Kd" and current:
                materials[current] = w[1]
    return materials


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    probe, work, veldmark = sys.argv[1:]
    for tool in (probe, veldmark):
        if not os.path.exists(tool):
            print("missing", tool, ": skipped")
            return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "out"))
    os.chdir(work)

    def run(args, timeout=120):
        return subprocess.run(args, capture_output=True, text=True, timeout=timeout)

    r = run([probe, "project-file", "create", "p.vmproj", "--component", "4:20:1"])
    if r.returncode != 0:
        print(r.stdout, r.stderr)
        return 1
    r = run([probe, "model-doc", "add", "p.vmproj", "--name", "T", "--pages", str(PAGES), "--images", "1",
             "--complete"])
    check(r.returncode == 0 and re.match(r"model-doc added id \{[0-9A-F-]{36}\}", r.stdout),
          "add: " + r.stdout + r.stderr)

    with open("header.xml", "w") as f:
        f.write('<ModelExport><Header magic="5786949" version="1"/></ModelExport>\n')
    r = run([veldmark, "-load", "p.vmproj", "-exportModel", "T", "out/t.obj", "header.xml", "-quit"])
    check(r.returncode == 0, "export: %d %s" % (r.returncode, r.stderr))
    if r.returncode != 0 or not os.path.exists("out/t.obj"):
        print("%d failed" % len(failures))
        return 1

    v, vt, faces, mtllib = read_obj("out/t.obj")
    check(mtllib == "t.mtl", "the OBJ names its MTL, got %s" % mtllib)
    check(len(faces) == 2 and v.shape == (6, 3), "two triangles on six vertices")
    check(vt.ndim == 2 and len(vt) > 0, "texture coordinates written")
    materials = read_mtl("out/t.mtl") if os.path.exists("out/t.mtl") else {}
    expected = {"t_Material_u%d_v1" % (p + 1): "t_u%d_v1.png" % (p + 1) for p in range(PAGES)}
    for name, texture in expected.items():
        check(materials.get(name) == texture, "material %s with %s, got %s" % (name, texture, materials.get(name)))
    pngs = sorted(x for x in os.listdir("out") if x.endswith(".png"))
    check(pngs == sorted(expected.values()), "one PNG per page, got %s" % pngs)

    # Every face is textured, on page 0's material, with coordinates in 0...1
    # that are the stored (0, 0), (1, 0), (0.5, 1) in the order of its
    # corners.
    for material, corners, uv in faces:
        check(material == "t_Material_u1_v1", "face on page 0's material, got %s" % material)
        check(min(uv) >= 0 and max(uv) < len(vt), "face with texture coordinates: %s" % uv)
        if min(uv) < 0 or max(uv) >= len(vt):
            continue
        coords = vt[uv]
        check(((coords >= 0) & (coords <= 1)).all(), "coordinates in 0...1: %s" % coords.tolist())
        check(np.abs(coords - np.array([[0, 0], [1, 0], [0.5, 1]])).max() < 1e-6,
              "the stored coordinates: %s" % coords.tolist())
        # The corners (x - 1, -1), (x + 1, -1), (x, 1) of each triangle,
        # carried by the similarity from the model's frame into its
        # component's: side lengths in the ratio 2 : sqrt 5 : sqrt 5.
        p = v[corners]
        sides = np.array([np.linalg.norm(p[1] - p[0]), np.linalg.norm(p[2] - p[0]), np.linalg.norm(p[2] - p[1])])
        check(sides[0] > 0 and np.abs(sides / sides[0] - [1, 5 ** 0.5 / 2, 5 ** 0.5 / 2]).max() < 1e-5,
              "triangle shape: sides %s" % sides.tolist())

    # The texels round trip: each PNG is its page as stored.
    for page in range(PAGES):
        name = "out/t_u%d_v1.png" % (page + 1)
        if not os.path.exists(name):
            continue
        try:
            image = read_png(name)
        except (ValueError, zlib.error) as error:
            check(False, "%s readable: %s" % (name, error))
            continue
        check(image.shape == (SIDE, SIDE, 4), "%s is %d x %d" % (name, SIDE, SIDE))
        if image.shape == (SIDE, SIDE, 4):
            check((image == page_pattern(page)).all(), "%s holds page %d's texels" % (name, page))

    # "exportToOneTexture": the pages gathered into one image, two columns
    # from the top left, the coordinates within 0...1 on page 0's quarter.
    with open("one.xml", "w") as f:
        f.write('<ModelExport><exportToOneTexture>1</exportToOneTexture>'
                '<Header magic="5786949" version="1"/></ModelExport>\n')
    os.makedirs("out/one", exist_ok=True)
    r = run([veldmark, "-load", "p.vmproj", "-exportModel", "T", "out/one/o.obj", "one.xml", "-quit"])
    check(r.returncode == 0, "export into one texture: %d %s" % (r.returncode, r.stderr))
    if r.returncode == 0:
        _, vto, fo, _ = read_obj("out/one/o.obj")
        pngs = sorted(x for x in os.listdir("out/one") if x.endswith(".png"))
        check(pngs == ["o_u1_v1.png"], "one image, got %s" % pngs)
        for _, _, uv in fo:
            c = vto[uv] if min(uv) >= 0 else np.full((3, 2), -1.0)
            check(((c[:, 0] >= 0) & (c[:, 0] <= 0.5) & (c[:, 1] >= 0.5) & (c[:, 1] <= 1)).all(),
                  "coordinates on page 0's quarter: %s" % c.tolist())
        if pngs == ["o_u1_v1.png"]:
            image = read_png("out/one/o_u1_v1.png")
            check(image.shape[:2] == (2 * SIDE, 2 * SIDE), "a 16 x 16 image, got %s" % (image.shape,))
            if image.shape[:2] == (2 * SIDE, 2 * SIDE):
                for page in range(PAGES):
                    tile = image[:SIDE, page * SIDE:(page + 1) * SIDE]
                    check((tile == page_pattern(page)).all(), "page %d's texels in the gathered image" % page)

    # Back in with its images, and exported again: the same coordinates per
    # face and the same texels.
    r = run([veldmark, "-load", "p.vmproj", "-importModel", "out/t.obj", "-save", "q.vmproj", "-quit"])
    check(r.returncode == 0, "importModel: %d %s" % (r.returncode, r.stderr))
    # The imported model is the one its component shows, also after the save.
    with open("q.vmproj", encoding="utf-8", errors="replace") as f:
        shown = re.findall(r'selectedModel="(-?[0-9]+)"', f.read())
    check(shown and int(shown[0]) >= 0, "the saved project shows the imported model (selectedModel %r)" % shown)
    os.makedirs("out/again", exist_ok=True)
    r = run([veldmark, "-load", "q.vmproj", "-exportModel", "t.obj", "out/again/a.obj", "header.xml", "-quit"])
    check(r.returncode == 0, "export of the imported model: %d %s" % (r.returncode, r.stderr))
    if r.returncode == 0:
        va, vta, fa, _ = read_obj("out/again/a.obj")

        def by_position(vertices, coords, fs):
            out = {}
            for _, corners, uv in fs:
                key = tuple(sorted(tuple(np.round(vertices[c], 5)) for c in corners))
                out[key] = sorted(tuple(np.round(coords[t], 6)) if t >= 0 else None for t in uv)
            return out

        check(by_position(v, vt, faces) == by_position(va, vta, fa), "imported model: the same coordinates per face")
        for page in range(PAGES):
            name = "out/again/a_u%d_v1.png" % (page + 1)
            ok = os.path.exists(name)
            if ok:
                image = read_png(name)
                ok = image.shape == (SIDE, SIDE, 4) and (image == page_pattern(page)).all()
            check(ok, "%s holds page %d's texels after the import" % (name, page))

    # Cameras as a model part beside the textured model: the project's four
    # cameras have no images, so their tiles (8 x 8 on the 8 x 8 pages, one
    # per page) stay blank on four pages after the model's two.
    with open("cams.xml", "w") as f:
        f.write('<ModelExport><exportCamerasAsModelPart>1</exportCamerasAsModelPart>'
                '<Header magic="5786949" version="1"/></ModelExport>\n')
        # every camera, those flagged as not exported too
        f.write('<CalibrationExportSettings exportDisabled="1"/>\n')
    os.makedirs("out/cams", exist_ok=True)
    r = run([veldmark, "-load", "p.vmproj", "-exportModel", "T", "out/cams/c.obj", "cams.xml", "-quit"])
    check(r.returncode == 0, "textured export with the cameras: %d %s" % (r.returncode, r.stderr))
    if r.returncode == 0:
        vc, vtc, fc, _ = read_obj("out/cams/c.obj")
        check(vc.shape == (6 + 32, 3) and len(fc) == 2 + 48, "the model and four frusta")
        pages = PAGES + 4
        columns = int(np.ceil(np.sqrt(pages)))
        names = ["c_u%d_v%d.png" % (t % columns + 1, t // columns + 1) for t in range(pages)]
        pngs = sorted(x for x in os.listdir("out/cams") if x.endswith(".png"))
        check(pngs == sorted(names), "one PNG per page and camera page, got %s" % pngs)
        for _, corners, uv in fc:
            if min(corners) < 6:
                continue
            camera = (min(corners) - 6) // 8
            t = PAGES + camera
            tile = vtc[uv] - [t % columns, t // columns]
            check(min(uv) >= 0 and ((tile > 0) & (tile < 1)).all(),
                  "camera %d's faces on its own page: %s" % (camera, vtc[uv].tolist()))
        for t, name in enumerate(names):
            path = os.path.join("out/cams", name)
            if not os.path.exists(path):
                continue
            image = read_png(path)
            want = page_pattern(t) if t < PAGES else np.tile([0, 0, 0, 255], (SIDE, SIDE, 1))
            check((image == want).all(), "%s: %s" % (name, "the model's page" if t < PAGES else "a blank tile"))

    # The same with images in the project: the synthetic component's camera j
    # names input 3j + 1, here a 16 x 16 image of one colour, so camera j's
    # page is that colour throughout (its tile 8 x 8, its corners the means
    # of equal edges).
    os.makedirs("imgs", exist_ok=True)
    images = []
    for k in range(11):
        images.append(os.path.join("imgs", "img%02d.png" % k))
        write_png(images[-1], 16, 16, image_colour(k))
    r = run([probe, "project-file", "create", "pi.vmproj", "--component", "4:20:1"] + images)
    check(r.returncode == 0 and "inputs 11" in r.stdout, "project with images: " + r.stdout + r.stderr)
    r = run([probe, "model-doc", "add", "pi.vmproj", "--name", "T", "--pages", str(PAGES), "--images", "1",
             "--complete"])
    check(r.returncode == 0, "add to the project with images: " + r.stdout + r.stderr)
    os.makedirs("out/imgs", exist_ok=True)
    r = run([veldmark, "-load", "pi.vmproj", "-exportModel", "T", "out/imgs/c.obj", "cams.xml", "-quit"])
    check(r.returncode == 0, "textured export with camera images: %d %s" % (r.returncode, r.stderr))
    if r.returncode == 0:
        pages = PAGES + 4
        columns = int(np.ceil(np.sqrt(pages)))
        for camera in range(4):
            t = PAGES + camera
            path = "out/imgs/c_u%d_v%d.png" % (t % columns + 1, t // columns + 1)
            ok = os.path.exists(path)
            if ok:
                image = read_png(path)
                ok = (image[:, :, :3] == image_colour(3 * camera + 1)).all()
            check(ok, "%s: camera %d's image" % (path, camera))

    # Undistorted camera images beside the model: one per camera in input
    # order, named by the default naming ("%05d" from 0), at the image's own
    # size, its centre the camera's colour.
    def undistorted(folder, fields, images_xml, project="pi.vmproj"):
        name = folder + ".xml"
        with open(name, "w") as f:
            f.write("<ModelExport>" + fields + '<Header magic="5786949" version="1"/></ModelExport>\n' + images_xml)
        os.makedirs(os.path.join("out", folder), exist_ok=True)
        return run([veldmark, "-load", project, "-exportModel", "T", "out/%s/u.obj" % folder, name, "-quit"])

    asked = '<CalibrationExportSettings exportUndistorted="1" exportDisabled="1"/>\n'
    camera_pngs = ["%05d.png" % k for k in range(4)]
    for folder, fields in (("und", "<exportCameras>1</exportCameras><exportTexturing>0</exportTexturing>"),
                           ("undparts", "<exportCameras>1</exportCameras><exportTexturing>0</exportTexturing>"
                                        "<exportModelByParts>1</exportModelByParts>")):
        r = undistorted(folder, fields, asked)
        check(r.returncode == 0, "%s: export with undistorted images: %d %s" % (folder, r.returncode, r.stderr))
        pngs = sorted(x for x in os.listdir(os.path.join("out", folder)) if x.endswith(".png"))
        check(pngs == camera_pngs, "%s: one undistorted image per camera, got %s" % (folder, pngs))
        for k, name in enumerate(camera_pngs):
            path = os.path.join("out", folder, name)
            if not os.path.exists(path):
                continue
            image = read_png(path)
            check(image.shape[:2] == (16, 16), "%s: 16 x 16, got %s" % (path, image.shape))
            check((image[8, 8, :3] == image_colour(3 * k + 1)).all(), "%s: camera %d's image" % (path, k))
    # An FBX file's cameras are named after the images written beside it
    # (here named with the model's name as the prefix).
    r = undistorted("undfbx", "<exportCameras>1</exportCameras><exportTexturing>0</exportTexturing>"
                    "<formatAndVersionUID>fbx 001 FBX201400</formatAndVersionUID>",
                    '<CalibrationExportSettings exportUndistorted="1" exportDisabled="1" '
                    'undistortNamingConvention="3"/>\n')
    check(r.returncode == 0, "FBX export with undistorted images: %d %s" % (r.returncode, r.stderr))
    written = sorted(x for x in os.listdir("out/undfbx") if x.endswith(".png"))
    check(written == ["u_%05d.png" % k for k in range(4)], "prefixed undistorted images, got %s" % written)
    fbx = open("out/undfbx/u.fbx", errors="replace").read() if os.path.exists("out/undfbx/u.fbx") else ""
    check(all('"Model::%s", "Camera"' % name in fbx for name in written),
          "the FBX cameras name the written images")
    r = undistorted("notasked", "<exportCameras>1</exportCameras><exportTexturing>0</exportTexturing>",
                    '<CalibrationExportSettings exportUndistorted="0" exportDisabled="1"/>\n')
    check(r.returncode == 0, "export without undistorted images: %d %s" % (r.returncode, r.stderr))
    check(not [x for x in os.listdir("out/notasked") if x.endswith(".png")], "not asked for: no camera images")
    # An image gone from the disk: a failure, no image of that camera and
    # no temporary file.
    shutil.copytree("imgs", "imgs-kept", dirs_exist_ok=True)
    os.remove(os.path.join("imgs", "img04.png"))  # camera 1's
    r = undistorted("missing", "<exportCameras>1</exportCameras><exportTexturing>0</exportTexturing>", asked)
    shutil.copytree("imgs-kept", "imgs", dirs_exist_ok=True)
    left = os.listdir("out/missing")
    check(r.returncode != 0, "a missing image fails the export, exit %d" % r.returncode)
    check("00001.png" not in left and not [x for x in left if x.endswith(".new")],
          "no half-written image: %s" % sorted(left))

    # Textures off: no coordinates and no images.
    with open("off.xml", "w") as f:
        f.write('<ModelExport><exportTexturing>0</exportTexturing>'
                '<Header magic="5786949" version="1"/></ModelExport>\n')
    os.makedirs("out/off", exist_ok=True)
    r = run([veldmark, "-load", "p.vmproj", "-exportModel", "T", "out/off/u.obj", "off.xml", "-quit"])
    check(r.returncode == 0, "untextured export: %d %s" % (r.returncode, r.stderr))
    if r.returncode == 0:
        _, uvt, ufaces, _ = read_obj("out/off/u.obj")
        check(len(uvt) == 0 and len(ufaces) == 2 and all(max(uv) < 0 for _, _, uv in ufaces),
              "untextured export has no coordinates")
        check(not [x for x in os.listdir("out/off") if x.endswith(".png")], "untextured export writes no PNG")

    if failures:
        print("%d failed" % len(failures))
        return 1
    print("textured model export: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
