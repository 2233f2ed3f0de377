#!/usr/bin/env python3
"""Outside check of the model exchange library: its exports, its format
lists, and models written through `vmprobe model-export` compared with an
independent rendition of the OBJ, MTL, PLY and XYZ texts and with the
texture images.

usage: check_model_export.py VMPROBE LIBRARY WORKDIR
Exit 0 when everything holds, 1 on a mismatch, 77 (skip) without numpy or
PIL."""

import os
import random
import shutil
import struct
import subprocess
import sys

try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("skip: numpy and PIL are needed")
    sys.exit(77)

FAILURES = []

EXPORTS = {
    "CreateFormatsProvider", "CreateReconstructionExporterObj", "CreateReconstructionExporterPly",
    "CreateReconstructionExporterXyz", "CreateReconstructionExporterTxt", "CreateReconstructionExporterFbx",
    "CreateReconstructionImporterObj", "CreateReconstructionImporterFbx", "ExportOrthoProjectionToTiff",
}
BODY = ["Ka 1 1 1", "Kd 1 1 1", "d 1", "Ns 0", "illum 1"]
VERSION = "# Created in Veldmark v1.0.3.4658"


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


def run(vmprobe, *args):
    done = subprocess.run([vmprobe] + [str(a) for a in args], capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout


def result_of(out):
    lines = [l for l in out.splitlines() if l.startswith("result ")]
    return lines[-1].split()[1] if lines else None


def sanitised(text):
    return "".join("_" if (ch == " " or not 1 <= ord(ch) <= 127) else ch for ch in text)


# ---------------------------------------------------------------- the scene

def make_scene(workdir):
    rng = random.Random(115)
    textures = []
    for t in range(5):
        pixels = np.array([[[rng.randrange(256) for _ in range(4)] for _ in range(64)] for _ in range(64)],
                          dtype=np.uint8)
        path = os.path.join(workdir, "texture%d.png" % t)
        Image.fromarray(pixels, "RGBA").save(path)
        textures.append(pixels)
    vertices = [(rng.uniform(-10, 10), rng.uniform(-10, 10), rng.uniform(-10, 10),
                 rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(36)]
    parts = []
    # Part one uses textures 0..2, part two 2..4; a few triangles are untextured.
    for low, high in ((0, 2), (2, 4)):
        uv = []
        triangles = []
        for k in range(30):
            a, b, c = rng.sample(range(36), 3)
            t = -1 if k % 7 == 3 else (low if k == 0 else high if k == 1 else rng.randint(low, high))
            corners = []
            for _ in range(3):
                # Texel centres, so that sampling is exact in any placement.
                uv.append(((rng.randrange(64) + 0.5) / 64, (rng.randrange(64) + 0.5) / 64))
                corners.append(len(uv) - 1)
            triangles.append((a, b, c, t, corners[0], corners[1], corners[2]))
        parts.append((uv, triangles))
    lines = ["texture " + os.path.join(workdir, "texture%d.png" % t) for t in range(5)]
    lines += ["v %r %r %r %d %d %d" % v for v in vertices]
    for uv, triangles in parts:
        lines.append("part")
        lines += ["uv %r %r" % c for c in uv]
        lines += ["t %d %d %d %d %d %d %d" % tr for tr in triangles]
    path = os.path.join(workdir, "scene.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path, textures, vertices, parts


def f32(x):
    return float(np.float32(x))


def colour_text(byte):
    return "%f" % float(np.float32(byte) / np.float32(255))


# ------------------------------------------------- independent renditions

def suffix(t, tile_type, columns):
    if tile_type == 2:
        return ".%d" % (1001 + t)
    return "_u%d_v%d" % (t % columns + 1, t // columns + 1)


def texture_of_coordinates(uv, tris):
    table = [-1] * len(uv)
    for a, b, c, t, i, j, k in tris:
        if t >= 0:
            for q in (i, j, k):
                table[q] = t
    return table


def render_obj(vertices, parts, name, base, tile_type, number, gathered, textured, grid, colour):
    columns, content, image = grid
    m = sanitised(name)
    mb = sanitised(base)
    triangles = sum(len(p[1]) for p in parts)
    obj = ["# ", "# Wavefront OBJ file", VERSION, "#WEB", "# %d vertices, %d faces" % (len(vertices), triangles), "# ",
           "mtllib %s.mtl" % m, ""]
    mtl = ["# ", "# Wavefront material file", VERSION, "#WEB", "# ", ""]
    if gathered:
        s = suffix(0, tile_type, columns)
        mtl += ["", "newmtl %s_Material%s" % (m, s)] + BODY + ["map_Kd %s%s.png" % (mb, s)]
        obj += ["g default", "usemtl %s_Material%s" % (m, s)]
    else:
        mtl += ["newmtl %s_Material" % m] + BODY
        obj += ["g default", "usemtl %s_Material" % m]
    n = number
    for x, y, z, r, g, b in vertices:
        if colour is not None:
            r, g, b = colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF
        obj.append(("v " + n + " " + n + " " + n) % (x, y, z) +
                   " %s %s %s" % (colour_text(r), colour_text(g), colour_text(b)))
    if not textured:
        for uv, tris in parts:
            for a, b, c, *_ in tris:
                obj.append("f %d %d %d" % (a + 1, b + 1, c + 1))
        return obj, mtl, m
    current = -1
    written = 0
    for uv, tris in parts:
        table = texture_of_coordinates(uv, tris)
        for q, (u, v) in enumerate(uv):
            t = table[q]
            c_, r_ = (0, 0) if t < 0 else (t % columns, t // columns)
            if gathered:
                x = (f32(u) + c_) / columns * content / image
                y = 1.0 - (1.0 - f32(v) + r_) / columns * content / image
                obj.append("vt %f %f" % (x, y))
            else:
                obj.append("vt %f %f" % (float(np.float32(u) + np.float32(c_)), float(np.float32(v) + np.float32(r_))))
        used = [tr[3] for tr in tris if tr[3] >= 0]
        for t in range(min(used), max(used) + 1):
            if t != current:
                current = t
                if not gathered:
                    obj += ["g default", "usemtl %s_Material%s" % (m, suffix(t, tile_type, columns))]
            for a, b, c, tt, i, j, k in tris:
                if tt == current:
                    obj.append("f %d/%d %d/%d %d/%d" % (a + 1, i + written + 1, b + 1, j + written + 1, c + 1,
                                                        k + written + 1))
        written += len(uv)
        for a, b, c, tt, i, j, k in tris:
            if tt == -1:
                obj.append("f %d/1 %d/1 %d/1" % (a + 1, b + 1, c + 1))
    if not gathered:
        for t in range(5):
            s = suffix(t, tile_type, columns)
            mtl += ["", "newmtl %s_Material%s" % (m, s)] + BODY + ["map_Kd %s%s.png" % (mb, s)]
    return obj, mtl, m


def same_text(path, expected, what):
    if not os.path.exists(path):
        check(False, what + ": %s missing" % path)
        return
    with open(path, "rb") as f:
        data = f.read()
    check(data.endswith(b"\r\n"), what + ": ends with CR LF")
    lines = data.split(b"\r\n")[:-1]
    check(all(b"\n" not in l and b"\r" not in l for l in lines), what + ": every line ends with CR LF")
    text = [l.decode("utf-8") for l in lines]
    if len(text) != len(expected):
        check(False, "%s: %d lines, expected %d" % (what, len(text), len(expected)))
    for i, (got, want) in enumerate(zip(text, expected)):
        if want == "#WEB":
            check(got.startswith("# "), what + ": web-address line")
        elif got != want:
            check(False, "%s line %d: %r, expected %r" % (what, i + 1, got, want))
            return


def read_rgba(path):
    return np.array(Image.open(path).convert("RGBA"))


# ------------------------------------------------------------------ checks

def check_library(library):
    if not shutil.which("nm") or not shutil.which("readelf"):
        print("note: nm or readelf missing, exports not checked")
        return
    nm = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True).stdout
    names = {l.split()[-1] for l in nm.splitlines() if len(l.split()) >= 3}
    ours = {n for n in names if not n.startswith("_") and "@" not in n}
    check(ours == EXPORTS, "the nine exports and nothing else: %s" % sorted(ours ^ EXPORTS))
    dyn = subprocess.run(["readelf", "-d", library], capture_output=True, text=True).stdout
    check("libOrvanta.DevodEdozoVore.so" in dyn, "the codec library is needed")


def check_formats(vmprobe):
    code, out = run(vmprobe, "model-formats", "export")
    check(code == 0, "model-formats export exits 0")
    formats = [l for l in out.splitlines() if l.startswith("format ")]
    check(formats[:1] == ["format 0 obj|Wavefront obj (*.obj)|01101"], "obj first: %r" % formats[:1])
    for i, (ext, caps) in enumerate([("ply", "10001"), ("xyz", "00101"), ("partList", "00000")], 1):
        ok = len(formats) > i and formats[i].startswith("format %d %s|" % (i, ext)) and formats[i].endswith("|" + caps)
        check(ok, "format %d is %s with %s" % (i, ext, caps))
    check(out.endswith("default obj 000 \n"), "default version id 'obj 000 '")
    check("version 0 0 0||Wavefront obj (*.obj)|obj 000 " in out.splitlines(), "obj's only version")
    code, out = run(vmprobe, "model-formats", "import")
    formats = [l for l in out.splitlines() if l.startswith("format ")]
    check(code == 0 and formats[:1] == ["format 0 obj|Wavefront obj (*.obj)|01100"], "import list: %r" % formats)


def export(vmprobe, scene, outdir, name, version, *options):
    os.makedirs(outdir, exist_ok=True)
    return run(vmprobe, "model-export", scene, outdir, name, "--version-id", version, *options)


def check_obj_exports(vmprobe, workdir, scene, textures, vertices, parts):
    cases = [
        # what, options, tile type, gathered, textured, texture base, number format, constant colour
        ("tile type 0", [], 0, False, True, "model", "%.16e", None),
        ("tile type 2", ["--textureTileType", "2", "--texture-base", "tx", "--numberFormat", "%.6f", "--colorMode",
                         "1", "--constantColor", "0xFF0080FF", "--textureAlpha", "1"], 2, False, True, "tx", "%.6f",
         0xFF0080FF),
        ("gathered", ["--textureOneFile", "1", "--oneFileMaxResolution", "192", "--oneFilePowerOfTwo", "1"], 0, True,
         True, "model", "%.16e", None),
        ("untextured", ["--exportTexturing", "0"], 0, False, False, "model", "%.16e", None),
    ]
    for what, options, tile_type, gathered, textured, base, number, colour in cases:
        outdir = os.path.join(workdir, what.replace(" ", "_"))
        code, out = export(vmprobe, scene, outdir, "model", "obj 000 ", *options)
        check(code == 0 and result_of(out) == "0x00000000", what + ": export succeeds (%s)" % result_of(out))
        if code != 0:
            continue
        columns = 10 if tile_type == 2 else 3
        grid = (3, 192, 256) if gathered else (columns, 0, 1)
        obj, mtl, m = render_obj(vertices, parts, "model", base, tile_type, number, gathered, textured, grid, colour)
        same_text(os.path.join(outdir, "model.obj"), obj, what + " OBJ")
        same_text(os.path.join(outdir, m + ".mtl"), mtl, what + " MTL")
        keep_alpha = "--textureAlpha" in options
        if textured and not gathered:
            for t in range(5):
                path = os.path.join(outdir, base + suffix(t, tile_type, columns) + ".png")
                if not os.path.exists(path):
                    check(False, what + ": texture file %s" % path)
                    continue
                want = textures[t].copy()
                if not keep_alpha:
                    want[..., 3] = 255
                check(np.array_equal(read_rgba(path), want), what + ": texture %d equals its file" % t)
            if tile_type == 2:
                check(np.array_equal(read_rgba(os.path.join(outdir, "tx.1003.png")), textures[2]),
                      "tx.1003.png is texture 2")
        if gathered:
            image = read_rgba(os.path.join(outdir, "model_u1_v1.png"))
            check(image.shape == (256, 256, 4), "gathered image is 256 x 256")
            if image.shape == (256, 256, 4):
                want = np.zeros((256, 256, 4), np.uint8)
                # Tiles by grid place; the last, incomplete row still shows
                # texture 2 (the row above) right of texture 4.
                for t, (r, c) in list(enumerate([(0, 0), (0, 1), (0, 2), (1, 0), (1, 1)])) + [(2, (1, 2))]:
                    tile = textures[t].copy()
                    tile[..., 3] = 255
                    want[r * 64:(r + 1) * 64, c * 64:(c + 1) * 64] = tile
                check(np.array_equal(image, want), "gathered image holds the five tiles, texture 2 repeated")
                check_gathered_sampling(os.path.join(outdir, "model.obj"), image, textures, parts)
        if shutil.which("assimp"):
            info = subprocess.run(["assimp", "info", os.path.join(outdir, "model.obj")], capture_output=True,
                                  text=True).stdout
            faces = [l for l in info.splitlines() if l.strip().lower().startswith("faces")]
            check(bool(faces) and faces[0].split(":")[-1].strip() == "60", what + ": assimp counts 60 faces")


def check_gathered_sampling(obj_path, image, textures, parts):
    with open(obj_path, "rb") as f:
        vts = [l.split()[1:] for l in f.read().split(b"\r\n") if l.startswith(b"vt ")]
    index = 0
    for uv, tris in parts:
        table = texture_of_coordinates(uv, tris)
        for q, (u, v) in enumerate(uv):
            t = table[q]
            x, y = float(vts[index][0]), float(vts[index][1])
            index += 1
            if t < 0:
                continue
            gx, gy = int(x * 256), int((1 - y) * 256)
            ox, oy = int(u * 64), int((1 - v) * 64)
            if not np.array_equal(image[gy, gx, :3], textures[t][oy, ox, :3]):
                check(False, "gathered coordinate %d samples its original texel" % index)
                return


def check_other_formats(vmprobe, workdir, scene, vertices, parts):
    outdir = os.path.join(workdir, "ply")
    code, out = export(vmprobe, scene, outdir, "model", "ply 000 ", "--binaryFormat", "1", "--exportTexturing", "0")
    check(code == 0, "binary PLY succeeds")
    if code == 0:
        data = open(os.path.join(outdir, "model.ply"), "rb").read()
        end = data.find(b"end_header\n") + len(b"end_header\n")
        check(len(data) == end + 36 * 15 + 60 * 13, "binary PLY size")
        body = data[end:]
        ok = len(data) == end + 36 * 15 + 60 * 13
        for i, (x, y, z, r, g, b) in enumerate(vertices):
            ok = ok and struct.unpack_from("<fffBBB", body, i * 15) == (f32(x), f32(y), f32(z), r, g, b)
        faces = [tr for _, tris in parts for tr in tris]
        for i, (a, b, c, *_) in enumerate(faces):
            ok = ok and struct.unpack_from("<Biii", body, 36 * 15 + i * 13) == (3, a, b, c)
        check(ok, "binary PLY vertices and faces")
    code, out = export(vmprobe, scene, outdir, "text", "ply 000 ", "--colorMode", "2", "--exportTexturing", "0")
    check(code == 0, "text PLY succeeds")
    if code == 0:
        data = open(os.path.join(outdir, "text.ply"), "rb").read()
        check(b"red" not in data and b"\r" not in data and not data.endswith(b"\n"), "text PLY form")
        check(data.count(b"\n3 ") == 60, "text PLY has 60 face lines")
    code, out = export(vmprobe, scene, outdir, "tex", "ply 000 ")
    check(result_of(out) == "0x80004001", "texturing PLY gives E_NOTIMPL (%s)" % result_of(out))

    outdir = os.path.join(workdir, "xyz")
    code, out = export(vmprobe, scene, outdir, "model", "xyz 000 ", "--colorMode", "1", "--constantColor", "0xFF0080FF")
    check(code == 0, "XYZ succeeds")
    if code == 0:
        want = "".join("%.16e %.16e %.16e 255 128 0\r\n" % (x, y, z) for x, y, z, *_ in vertices).encode()
        check(open(os.path.join(outdir, "model.xyz"), "rb").read() == want, "XYZ lines")
    code, out = export(vmprobe, scene, outdir, "parts", "partList 000 ")
    check(result_of(out) == "0x8000FFFF", "partList gives E_UNEXPECTED (%s)" % result_of(out))

    outdir = os.path.join(workdir, "names")
    code, out = export(vmprobe, scene, outdir, "my model", "obj 000 ", "--texture-base", "Model 1")
    check(code == 0, "blank names export")
    if code == 0:
        obj = open(os.path.join(outdir, "my model.obj"), "rb").read()
        mtl = open(os.path.join(outdir, "my_model.mtl"), "rb").read()
        check(b"mtllib my_model.mtl\r\n" in obj, "mtllib names the sanitised MTL")
        check(b"map_Kd Model_1_u1_v1.png\r\n" in mtl, "map_Kd names the sanitised texture")
        check(os.path.exists(os.path.join(outdir, "Model_1_u1_v1.png")), "the sanitised texture file exists")


def check_bad_indices(vmprobe, workdir):
    base = ["v 0 0 0 1 2 3", "v 1 0 0 1 2 3", "v 0 1 0 1 2 3", "part", "uv 0 0", "uv 1 0", "uv 0 1"]
    texture = os.path.join(workdir, "texture0.png")
    cases = [
        ("texture index past the list", "t 0 1 2 1 0 1 2"),
        ("coordinate index past the part's", "t 0 1 2 0 0 1 3"),
        ("vertex index past the count", "t 0 1 3 0 0 1 2"),
    ]
    for what, line in cases:
        path = os.path.join(workdir, "bad.txt")
        with open(path, "w") as f:
            f.write("\n".join(["texture " + texture] + base + [line]) + "\n")
        code, out = export(vmprobe, path, os.path.join(workdir, "bad"), "bad", "obj 000 ")
        check(code == 1 and result_of(out) == "0x80070057",
              what + ": E_INVALIDARG (%s, exit %d)" % (result_of(out), code))


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    vmprobe, library, workdir = sys.argv[1:]
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    check_library(library)
    check_formats(vmprobe)
    scene, textures, vertices, parts = make_scene(workdir)
    check_obj_exports(vmprobe, workdir, scene, textures, vertices, parts)
    check_other_formats(vmprobe, workdir, scene, vertices, parts)
    check_bad_indices(vmprobe, workdir)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("model export: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
