#!/usr/bin/env python3
"""Outside check of the ortho projection calculation: `vmprobe ortho-calc`.

A faceted relief is built here with numpy: a square grid of 21 x 21
vertices over [0, 20]^2 whose heights are a tilted plane with two pyramids
(so every grid triangle is planar and the surface is their linear
interpolation), vertex colours of an affine colour field, and one grid cell
left out as a hole. It is written as a binary PLY with vertex colours and,
for the textured run, as an OBJ with texture coordinates whose page is the
colour field painted here.

With VELDMARK_PHYSICAL_MEMORY=4000000 the tile grid must be the one computed
here from the memory formula (several tiles), and the saved records must
show every tile's layers covering only that tile. Read back through
`ortho-read`, every pixel centre away from the triangle edges and the hole
must hold the relief height less the box centre's z (1e-3) and the affine
colour (1 a channel, alpha 255; 3 when textured); pixels over the hole or
outside the model must be colour 0 and depth bits 0xFF7FFFFF. Georeferenced
in an earth-centred system with a work origin far from zero, the raster
must stay the same (1e-4) and the stored offset be the centre rounded to
multiples of 1000. Cancelling at
the second progress report must give 0x80004004 and save nothing; a damaged
mesh must fail without a crash.

The batch: a project whose component 0 holds the relief as a model document
(`model-doc add --mesh`, the model's similarity the component's) and a
parameter file from `ortho-params settings` (model "relief", the direction
and raster of the run above, vertex colours, no back-face colour) with a
region written with that similarity around the same box; `Veldmark -load P
-calculateOrthoProjection F -save P2 -quit` must exit 0 and the saved
project's depth layer must be the `ortho-calc` raster within 1e-4.
Usage: check_ortho_calc.py VMPROBE WORK_DIR [VELDMARK]
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import zlib

try:
    import numpy as np
except ImportError as missing:
    print("skipped: %s" % missing)
    sys.exit(77)

probe, work = sys.argv[1], sys.argv[2]
veldmark = sys.argv[3] if len(sys.argv) > 3 else None
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
MEMORY = 4000000
N = 20
HOLE = (9, 15)


def expect(what, ok, detail=""):
    if not ok:
        failures.append("%s %s" % (what, detail))


def run(args, timeout=300, env=None, program=None):
    full = dict(os.environ)
    full.update(env or {})
    try:
        done = subprocess.run([program or probe] + args, capture_output=True, timeout=timeout, env=full)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode("utf-8", "replace")


# --- The relief. ---

def vertex_height(x, y):
    h = 0.05 * x + 0.1 * y + 1.0
    for ax, ay, top, radius in ((5, 5, 3.0, 3), (14, 12, 2.0, 2)):
        d = max(abs(x - ax), abs(y - ay))
        h += max(0.0, top * (1 - d / radius))
    return h


def field(x, y):
    return np.stack([10 * x + 20, 8 * y + 30, 5 * x + 4 * y + 40], axis=-1)


heights = np.array([[vertex_height(x, y) for x in range(N + 1)] for y in range(N + 1)])  # [y, x]


def index(x, y):
    return y * (N + 1) + x


triangles = []
for y in range(N):
    for x in range(N):
        if (x, y) == HOLE:
            continue
        a, b, c, d = index(x, y), index(x + 1, y), index(x + 1, y + 1), index(x, y + 1)
        triangles += [(a, b, c), (a, c, d)]
xs, ys = np.meshgrid(np.arange(N + 1, dtype=float), np.arange(N + 1, dtype=float))
positions = np.stack([xs.ravel(), ys.ravel(), heights.ravel()], axis=1)
colours = field(xs.ravel(), ys.ravel())


def write_ply(path):
    head = ("ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
            "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
            "element face %d\nproperty list uchar int vertex_indices\nend_header\n" % (len(positions), len(triangles)))
    body = bytearray(head.encode())
    for p, c in zip(positions, colours):
        body += struct.pack("<3f3B", p[0], p[1], p[2], int(c[0]), int(c[1]), int(c[2]))
    for t in triangles:
        body += struct.pack("<B3i", 3, *t)
    open(path, "wb").write(bytes(body))


PAGE = 512


def write_png(path, rgba):
    h, w, _ = rgba.shape
    raw = b"".join(b"\x00" + rgba[row].tobytes() for row in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def write_obj(path, page_path):
    lines = ["v %.9g %.9g %.9g" % tuple(p) for p in positions]
    lines += ["vt %.9g %.9g" % (p[0] / N, p[1] / N) for p in positions]
    lines += ["f %d/%d %d/%d %d/%d" % (a + 1, a + 1, b + 1, b + 1, c + 1, c + 1) for a, b, c in triangles]
    open(path, "w").write("\n".join(lines) + "\n")
    # Texel (px, py), row 0 at the top, holds the field at its centre.
    px, py = np.meshgrid(np.arange(PAGE) + 0.5, np.arange(PAGE) + 0.5)
    colour = np.clip(np.round(field(px / PAGE * N, (1 - py / PAGE) * N)), 0, 255).astype(np.uint8)
    rgba = np.concatenate([colour, np.full(colour.shape[:2] + (1,), 255, np.uint8)], axis=2)
    write_png(page_path, rgba)


# --- The frame. ---

zc = 2.5
BOX = [10.5, 0, 0, 0, 0, 10.5, 0, 0, 0, 0, 4, 0, 10, 10, zc, 1]
PIXEL = 21.0 / 700
GEOCENT = "+proj=geocent +ellps=WGS84 +units=m +no_defs"
WORK = [4000000, 1000000, 4800000, 1, 0, 0, 0, 1, 0, 0, 0, 1]


def view_frame():
    for d in range(24):
        code, out = run(["ortho-frame", "--box"] + ["%.17g" % v for v in BOX] + ["--direction", str(d),
                                                                                "--pixel", "%.17g" % PIXEL])
        if code != 0:
            continue
        rows = {line.split()[0]: [float(v) for v in line.split()[1:]] for line in out.splitlines() if line.strip()}
        if np.allclose(rows["w"], [0, 0, 1]) and np.allclose(rows["u"], [1, 0, 0]):
            return d, rows
    return None, None


def tile_plan(memory, width, height):
    if memory <= 4000000000:
        q = memory // 4
    else:
        q = (memory - 2000000000) // 4
    side = max(1, int(math.sqrt(q / 12.0)))
    def one(extent):
        s = min(side, extent + 1)
        return extent // (-(-extent // s)) + 1
    tw, th = one(width), one(height)
    return -(-width // tw), -(-height // th), tw, th


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def text(self):
        return self.take(2 * self.u32())


def check_records(path, width, height, grid):
    r = Reader(open(path, "rb").read())
    expect("HEG", (r.u32(), r.u32()) == (0x00474548, 6))
    header = r.take(464)
    tw, th, ta, td = struct.unpack("<4I", header[:16])
    expect("stored grid", (ta, td, tw, th) == grid, str((ta, td, tw, th)))
    fw, fh = struct.unpack("<II", header[288 + 128:288 + 136])
    expect("stored frame size", (fw, fh) == (width, height))
    r.text(), r.text(), r.u32()
    for row in range(td):
        for column in range(ta):
            expect("HPG", (r.u32(), r.u32()) == (0x00475048, 5))
            t = r.take(200)
            c, rw = struct.unpack("<2I", t[:8])
            tfw, tfh = struct.unpack("<II", t[24 + 128:24 + 136])
            expect("tile place", (c, rw) == (column, row))
            expect("tile frame keeps the projection's size", (tfw, tfh) == (width, height))
            r.text(), r.text(), r.u32()
            here = (min(tw, width - column * tw), min(th, height - row * th))
            for kind in (1, 0):
                expect("OMG", (r.u32(), r.u32()) == (0x00474D4F, 2))
                g = r.take(64)
                gbw, gbh, gbx, gby, gfw, gfh = struct.unpack("<6I", g[:24])
                gkind = struct.unpack("<I", g[56:60])[0]
                expect("layer covers only its tile", (gfw, gfh) == here and
                       (gbx, gby) == (-(-here[0] // gbw), -(-here[1] // gbh)) and gkind == kind,
                       str((column, row, gfw, gfh, gbx, gby, here)))
                count = struct.unpack("<Q", r.take(8))[0]
                r.take(16 * count)
    expect("nothing after the tiles", r.at == len(r.data))


def read_layer(source, kind, width, height):
    raw = os.path.join(work, "layer.raw")
    code, out = run(["ortho-read", source, kind, "--raw", raw])
    if code != 0:
        failures.append("ortho-read %s: %s %r" % (kind, code, out))
        return None
    return np.frombuffer(open(raw, "rb").read(), dtype=np.float32 if kind == "depth" else np.uint32).reshape(
        height, width)


def expected_surface(rows, width, height):
    """World x, y of every pixel centre, the relief height, the smallest
    barycentric weight there, and whether it lies over the hole or off the
    model (with a margin)."""
    sizes = rows["sizes"]
    centre = np.array(BOX[12:15])
    u, v = np.array(rows["u"]), np.array(rows["v"])
    i, j = np.meshgrid(np.arange(width) + 0.5, np.arange(height) + 0.5)
    p = (centre + ((i - width / 2) * sizes[0] / width)[..., None] * u +
         ((j - height / 2) * sizes[1] / height)[..., None] * v)
    x, y = p[..., 0], p[..., 1]
    cx, cy = np.clip(np.floor(x), 0, N - 1).astype(int), np.clip(np.floor(y), 0, N - 1).astype(int)
    fx, fy = x - cx, y - cy
    ha, hb = heights[cy, cx], heights[cy, cx + 1]
    hc, hd = heights[cy + 1, cx + 1], heights[cy + 1, cx]
    lower = fx >= fy
    h = np.where(lower, (1 - fx) * ha + (fx - fy) * hb + fy * hc, (1 - fy) * ha + fx * hc + (fy - fx) * hd)
    weight = np.where(lower, np.minimum(np.minimum(1 - fx, fx - fy), fy), np.minimum(np.minimum(1 - fy, fx), fy - fx))
    inside = (x > 0.02) & (x < N - 0.02) & (y > 0.02) & (y < N - 0.02)
    outside = (x < -0.02) | (x > N + 0.02) | (y < -0.02) | (y > N + 0.02)
    near_hole = (x > HOLE[0] - 0.02) & (x < HOLE[0] + 1.02) & (y > HOLE[1] - 0.02) & (y < HOLE[1] + 1.02)
    in_hole = (x > HOLE[0] + 0.02) & (x < HOLE[0] + 0.98) & (y > HOLE[1] + 0.02) & (y < HOLE[1] + 0.98)
    return x, y, h, weight, inside & ~near_hole, in_hole | outside


def check_pixels(what, out, rows, width, height, tolerance):
    depth = read_layer(out, "depth", width, height)
    colour = read_layer(out, "colour", width, height)
    if depth is None or colour is None:
        return
    x, y, h, weight, surface, empty = expected_surface(rows, width, height)
    interior = surface & (weight > 0.02)
    expect("%s: enough surface pixels" % what, interior.sum() > 0.5 * width * height, str(interior.sum()))
    error = np.abs(depth[interior].astype(float) - (h[interior] - zc))
    expect("%s: depth is the height less the centre" % what, error.max() < 1e-3, "max %g" % error.max())
    want = field(x[interior], y[interior])
    got = np.stack([(colour[interior] >> s) & 255 for s in (16, 8, 0)], axis=-1).astype(float)
    delta = np.abs(got - want)
    expect("%s: colour is the field" % what, delta.max() <= tolerance, "max %g" % delta.max())
    expect("%s: alpha 255" % what, np.all((colour[interior] >> 24) == 255))
    bits = depth.view(np.uint32)
    expect("%s: empty pixels" % what, empty.sum() > 1000 and np.all(colour[empty] == 0) and
           np.all(bits[empty] == 0xFF7FFFFF), str((empty.sum(), np.count_nonzero(colour[empty]))))


def calc(mesh, out, rows, direction, extra=(), env=None):
    args = ["ortho-calc", mesh, out, "--box"] + ["%.17g" % v for v in BOX] + [
        "--direction", str(direction), "--pixel", "%.17g" % PIXEL] + list(extra)
    return run(args, env=env or {"VELDMARK_PHYSICAL_MEMORY": str(MEMORY)})


ply = os.path.join(work, "relief.ply")
write_ply(ply)
direction, rows = view_frame()
expect("a direction looking down z", direction is not None)
if direction is not None:
    width, height = int(rows["raster"][0]), int(rows["raster"][1])
    grid = tile_plan(MEMORY, width, height)
    expect("several tiles", grid[0] * grid[1] > 1, str(grid))

    out = os.path.join(work, "coloured")
    code, text = calc(ply, out, rows, direction, ["--colour", "coloring"])
    expect("ortho-calc exit", code == 0, "%s %r" % (code, text))
    lines = {line.split()[0]: line.split()[1:] for line in text.splitlines() if line.strip()}
    expect("result", lines.get("result") == ["0x00000000"], str(lines.get("result")))
    expect("printed grid", lines.get("tiles") == [str(grid[0]), str(grid[1]), "tile", str(grid[2]), str(grid[3])],
           str(lines.get("tiles")))
    tiles = grid[0] * grid[1]
    expect("stages", lines.get("stages") == ["0x3203", "0x3201", "0x3202", "0x3202"] * tiles,
           str(lines.get("stages")))
    if code == 0:
        check_records(os.path.join(out, "projection.dat"), width, height, grid)
        check_pixels("vertex colours", out, rows, width, height, 1)

    obj, page = os.path.join(work, "relief.obj"), os.path.join(work, "page.png")
    write_obj(obj, page)
    out = os.path.join(work, "textured")
    code, text = calc(obj, out, rows, direction, ["--colour", "texturing", "--texture", page])
    expect("textured ortho-calc", code == 0, "%s %r" % (code, text))
    if code == 0:
        check_pixels("texture", out, rows, width, height, 3)

    out = os.path.join(work, "cancelled")
    code, text = calc(ply, out, rows, direction, ["--cancel-after", "2"])
    expect("cancel result", "result 0x80004004" in text and code == 1, "%s %r" % (code, text))
    expect("cancel saves nothing", not os.path.exists(os.path.join(out, "projection.dat")))

    # Georeferenced in an earth-centred system with the work frame far from
    # the origin: the same raster, the offset the centre rounded to 1000.
    out = os.path.join(work, "georeferenced")
    code, text = calc(ply, out, rows, direction, ["--colour", "coloring", "--georef", GEOCENT, "geocent",
                                                  "--work-frame"] + ["%.17g" % v for v in WORK])
    expect("georeferenced ortho-calc", code == 0, "%s %r" % (code, text))
    if code == 0:
        header = open(os.path.join(out, "projection.dat"), "rb").read()[8:8 + 464]
        offset = struct.unpack("<3d", header[432:456])
        expect("georeferenced flag", header[48] == 1)
        expect("offset", offset == (4000000.0, 1000000.0, 4800000.0), str(offset))
        local = read_layer(os.path.join(work, "coloured"), "depth", width, height)
        placed = read_layer(out, "depth", width, height)
        if local is not None and placed is not None:
            drawn = local.view(np.uint32) != 0xFF7FFFFF
            expect("georeferenced draws the same pixels", np.array_equal(drawn, placed.view(np.uint32) != 0xFF7FFFFF))
            error = np.abs(local[drawn].astype(float) - placed[drawn])
            expect("georeferenced depths", error.max() < 1e-4, "max %g" % error.max())

    damaged = os.path.join(work, "damaged.ply")
    data = open(ply, "rb").read()
    open(damaged, "wb").write(data[:len(data) // 2])
    code, text = calc(damaged, os.path.join(work, "damaged"), rows, direction)
    expect("damaged mesh fails cleanly", code == 1 and "result 0x" in text, "%s %r" % (code, text))
    bad = bytearray(data)
    at = bad.rfind(struct.pack("<B3i", 3, *triangles[-1]))
    bad[at + 1:at + 5] = struct.pack("<i", 10 ** 6)
    open(damaged, "wb").write(bytes(bad))
    code, text = calc(damaged, os.path.join(work, "damaged2"), rows, direction)
    expect("index out of range fails cleanly", code == 1 and "result 0x" in text, "%s %r" % (code, text))


def batch_check(direction, width, height, reference):
    folder = os.path.join(work, "batch")
    os.makedirs(folder)
    project, saved = os.path.join(folder, "p.vmproj"), os.path.join(folder, "p2.vmproj")
    code, text = run(["project-file", "create", project, "--component", "3:20:1"])
    expect("project created", code == 0, text)
    code, text = run(["model-doc", "add", project, "--name", "relief", "--mesh", ply])
    expect("model-doc add --mesh", code == 0, text)
    similarity = None
    for line in text.splitlines():
        if line.startswith("similarity "):
            similarity = line.split()[1:]
    expect("similarity printed", similarity is not None and len(similarity) == 13, text)
    if code != 0 or similarity is None:
        return
    region = os.path.join(folder, "r.vmbox")
    code, text = run(["region-file", "export", region, "--centre", "10", "10", "%.17g" % zc, "--size", "21", "21",
                      "8", "--angles", "0", "0", "0", "--similarity"] + similarity)
    expect("region exported", code == 0, text)
    parameters = os.path.join(folder, "ortho.xml")
    code, text = run(["ortho-params", "settings", "MvsExportOrtoPhotoWidth=%d" % width,
                      "MvsExportOrtoPhotoHeight=%d" % height, "MvsExportOrthoPhotoColorType=1",
                      "MvsExportOrthoPhotoBackFaceColorType=0", "--field", "modelName=relief", "--field",
                      "name=relief ortho", "--field", "boxSideConerIndex=%d" % direction, "--field", "bEmpty=1",
                      "--region", region, "--out", parameters])
    expect("parameters written", code == 0, text)
    code, text = run(["-load", project, "-calculateOrthoProjection", parameters, "-save", saved, "-quit"],
                     program=veldmark, env={"VELDMARK_PHYSICAL_MEMORY": str(MEMORY)})
    expect("batch exit", code == 0, "%s %r" % (code, text))
    if code != 0:
        return
    depth = read_layer(saved, "depth", width, height)
    if depth is None:
        return
    same = depth.view(np.uint32) == reference.view(np.uint32)
    close = np.abs(depth.astype(float) - reference.astype(float)) <= 1e-4
    expect("batch depth is ortho-calc's", np.all(same | close), "%d pixels differ" % np.count_nonzero(~(same | close)))


if direction is not None and veldmark:
    reference = read_layer(os.path.join(work, "coloured"), "depth", width, height)
    if reference is not None:
        batch_check(direction, width, height, reference.copy())

if failures:
    for f in failures[:40]:
        print("FAIL", f)
    sys.exit(1)
print("ortho-calc check passed")
