#!/usr/bin/env python3
"""Outside check of the FBX writers of the model exchange library: the FBX
entries of both format lists, and the two-part textured scene with three
cameras exported through `vmprobe model-export` in binary and text FBX,
read by an FBX 7.4 binary reader of this script's own and, when installed,
by `assimp info`.

usage: check_fbx.py VMPROBE WORKDIR
Exit 0 when everything holds, 1 on a mismatch, 77 (skip) without numpy or
PIL."""

import math
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

try:
    import numpy as np
    from PIL import Image  # noqa: F401  (the scene's textures)
except ImportError:
    print("skip: numpy and PIL are needed")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_model_export as model  # noqa: E402

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


def run(*args):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout


# ------------------------------------------------ binary FBX 7.4 reader

class Node:
    def __init__(self, name, values, children):
        self.name, self.values, self.children = name, values, children

    def find(self, name):
        for c in self.children:
            if c.name == name:
                return c
        return None

    def all(self, name):
        return [c for c in self.children if c.name == name]

    def prop(self, name):
        table = self.find("Properties70")
        for p in table.children if table else []:
            if p.values[0] == name:
                return p.values[4:]
        return None


def read_value(data, at):
    code = chr(data[at])
    at += 1
    fixed = {"Y": "<h", "C": "<?", "I": "<i", "F": "<f", "D": "<d", "L": "<q"}
    if code in fixed:
        size = struct.calcsize(fixed[code])
        return struct.unpack_from(fixed[code], data, at)[0], at + size
    if code in "SR":
        (length,) = struct.unpack_from("<I", data, at)
        raw = data[at + 4:at + 4 + length]
        if code == "S":
            raw = raw.replace(b"\x00\x01", b"::", 1)
            if b"::" in raw:
                name, cls = raw.split(b"::", 1)
                raw = cls + b"::" + name
            return raw.decode("utf-8"), at + 4 + length
        return bytes(raw), at + 4 + length
    arrays = {"f": "f", "d": "d", "l": "q", "i": "i", "b": "?"}
    if code in arrays:
        count, encoding, packed = struct.unpack_from("<III", data, at)
        body = data[at + 12:at + 12 + packed]
        if encoding == 1:
            body = zlib.decompress(body)
        fmt = "<%d%s" % (count, arrays[code])
        return list(struct.unpack(fmt, body)), at + 12 + packed
    raise ValueError("unknown value type %r" % code)


def read_nodes(data, at, end):
    nodes = []
    while at < end:
        offset, count, _length, name_length = struct.unpack_from("<IIIB", data, at)
        if offset == 0:
            return nodes, at + 13
        name = data[at + 13:at + 13 + name_length].decode()
        cursor = at + 13 + name_length
        values = []
        for _ in range(count):
            value, cursor = read_value(data, cursor)
            values.append(value)
        children = []
        if cursor < offset:
            children, cursor = read_nodes(data, cursor, offset)
        if cursor != offset:
            raise ValueError("record %s ends at %d, not %d" % (name, cursor, offset))
        nodes.append(Node(name, values, children))
        at = offset
    return nodes, at


def read_fbx(path):
    data = open(path, "rb").read()
    if not data.startswith(b"Kaydara FBX Binary  \x00\x1a\x00"):
        raise ValueError("not binary FBX")
    (version,) = struct.unpack_from("<I", data, 23)
    nodes, _ = read_nodes(data, 27, len(data))
    return version, Node("", [], nodes)


# ------------------------------------------------------------ the scene

def cameras_of():
    out = []
    for k in range(3):
        a, b, c = 0.3 * (k + 1), -0.2 * k, 0.5 + 0.1 * k
        rx = np.array([[1, 0, 0], [0, math.cos(a), -math.sin(a)], [0, math.sin(a), math.cos(a)]])
        ry = np.array([[math.cos(b), 0, math.sin(b)], [0, 1, 0], [-math.sin(b), 0, math.cos(b)]])
        rz = np.array([[math.cos(c), -math.sin(c), 0], [math.sin(c), math.cos(c), 0], [0, 0, 1]])
        r = rz @ ry @ rx
        out.append(dict(name="IMG_000%d" % (k + 1), folder="photos/", ext=".JPG", w=3000 + 100 * k, h=2000,
                        norm=3000 + 100 * k, pos=(1.5 * k, -2.0, 3.25), f=1.1 + 0.05 * k, px=0.01 * k, py=-0.02,
                        r=r))
    return out


def camera_line(c):
    return "camera %s %s %s %d %d %d %r %r %r %r %r %r %s" % (
        c["name"], c["folder"], c["ext"], c["w"], c["h"], c["norm"], c["pos"][0], c["pos"][1], c["pos"][2], c["f"],
        c["px"], c["py"], " ".join(repr(float(v)) for v in c["r"].reshape(-1)))


def euler_of(r):
    a, b = math.pi, math.pi / 2
    c = 0.0
    f = np.array([
        [math.cos(c) * math.cos(b), -math.sin(c) * math.cos(b), math.sin(b)],
        [math.sin(b) * math.sin(a) * math.cos(c) + math.sin(c) * math.cos(a),
         math.cos(c) * math.cos(a) - math.sin(b) * math.sin(a) * math.sin(c), -math.cos(b) * math.sin(a)],
        [math.sin(c) * math.sin(a) - math.sin(b) * math.cos(a) * math.cos(c),
         math.sin(b) * math.cos(a) * math.sin(c) + math.cos(c) * math.sin(a), math.cos(b) * math.cos(a)]])
    p = r.T @ f
    k = 57.29577951308232
    return (math.atan2(p[2][1], p[2][2]) * k, math.asin(-p[2][0]) * k, math.atan2(p[1][0], p[0][0]) * k)


def angle_close(a, b):
    d = (a - b) % 360.0
    return min(d, 360.0 - d) < 1e-6


def assimp_info(path):
    if not shutil.which("assimp"):
        return None
    done = subprocess.run(["assimp", "info", path], capture_output=True, text=True, timeout=120)
    return done.stdout


def info_count(info, label):
    m = re.search(r"^%s:\s+(\d+)" % re.escape(label), info, re.M)
    return int(m.group(1)) if m else None


# ------------------------------------------------------------ the checks

def check_formats(vmprobe):
    for kind, index in (("export", 4), ("import", 1)):
        code, out = run(vmprobe, "model-formats", kind)
        lines = out.splitlines()
        check(code == 0, "model-formats %s exits 0" % kind)
        check("format %d fbx|Autodesk's file format (*.fbx)|01110" % index in lines,
              "%s list has fbx at %d" % (kind, index))
        check("version %d 0 1|FBX201400|FBX ascii (*.fbx)|fbx 001 FBX201400" % index in lines,
              "%s list: fbx version 0 is the text writer" % kind)
        check("version %d 1 0|FBX201400|FBX binary (*.fbx)|fbx 000 FBX201400" % index in lines,
              "%s list: fbx version 1 is the binary writer" % kind)
        check("FBX201600" not in out and "encrypted" not in out, "%s list: no FBX201600, nothing encrypted" % kind)


def check_binary(vmprobe, workdir, scene, vertices, parts, cameras):
    outdir = os.path.join(workdir, "binary")
    code, out = model.export(vmprobe, scene, outdir, "model", "fbx 000 FBX201400")
    check(code == 0, "binary FBX export succeeds: %s" % out.splitlines()[-1:])
    check("call WriteCameras 0x00000000" in out, "WriteCameras is called and succeeds")
    path = os.path.join(outdir, "model.fbx")
    if code != 0 or not os.path.exists(path):
        return
    version, root = read_fbx(path)
    check(version == 7400, "version 7400")
    header = root.find("FBXHeaderExtension")
    meta = header.find("SceneInfo").find("MetaData")
    check(meta.find("Keywords").values == ["photogrammetry laser-scanning 3D scanning"], "scene keywords")
    check(meta.find("Title").values == ["model"], "scene title is the material name")
    thumb = header.find("SceneInfo").find("Thumbnail")
    check(thumb is not None and len(thumb.find("ImageData").values[0]) == 64 * 64 * 3, "64 x 64 thumbnail")
    glob = root.find("GlobalSettings")
    check(glob.prop("UpAxis") == [2] and glob.prop("UpAxisSign") == [1], "Z up")
    check(glob.prop("UnitScaleFactor") == [100.0], "unit scale factor 100")

    objects = root.find("Objects")
    geometries = objects.all("Geometry")
    check(len(geometries) == 1, "one geometry")
    g = geometries[0]
    want_points = [c for v in vertices for c in v[:3]]
    check(g.find("Vertices").values[0] == want_points, "control points are the vertices")
    triangles = [tr for _, tris in parts for tr in tris]
    want_polygons = []
    for a, b, c, *_ in triangles:
        want_polygons += [a, b, ~c]
    check(g.find("PolygonVertexIndex").values[0] == want_polygons, "polygons are the triangles")
    uv = g.find("LayerElementUV")
    check(uv.find("Name").values == ["UvCoordinatesAndMapping"], "coordinate element name")
    check(uv.find("MappingInformationType").values == ["ByPolygonVertex"], "coordinates by polygon vertex")
    check(uv.find("ReferenceInformationType").values == ["IndexToDirect"], "coordinates index to direct")
    want_uv = [model.f32(x) for coords, _ in parts for c in coords for x in c]
    check(uv.find("UV").values[0] == want_uv, "coordinates are the parts' coordinates in order")
    want_index = []
    want_material = []
    base = 0
    for coords, tris in parts:
        for a, b, c, t, i, j, k in tris:
            want_index += [0, 0, 0] if t < 0 else [i + base, j + base, k + base]
            want_material.append(max(t, 0))
        base += len(coords)
    check(uv.find("UVIndex").values[0] == want_index, "coordinate indices (untextured triangles at 0)")
    mat = g.find("LayerElementMaterial")
    check(mat.find("MappingInformationType").values == ["ByPolygon"], "materials by polygon")
    check(mat.find("Materials").values[0] == want_material, "material per triangle (-1 as 0)")
    colours = g.find("LayerElementColor").find("Colors").values[0]
    want_colours = []
    for *_, r, gr, b in vertices:
        want_colours += [model.f32(np.float32(r) / np.float32(255)), model.f32(np.float32(gr) / np.float32(255)),
                         model.f32(np.float32(b) / np.float32(255)), 1.0]
    check(colours == want_colours, "colours byte / 255 with alpha 1")

    materials = objects.all("Material")
    names = ["Material_u%d_v%d" % (t % 3 + 1, t // 3 + 1) for t in range(5)]
    check([m.values[1] for m in materials] == ["Material::" + n for n in names], "five materials by grid")
    textures = {t.values[0]: t.find("FileName").values[0] for t in objects.all("Texture")}
    links = {}
    for c in root.find("Connections").children:
        if c.values[0] == "OP" and c.values[3] == "DiffuseColor":
            links[c.values[2]] = textures[c.values[1]]
    want_files = ["model_u%d_v%d.png" % (t % 3 + 1, t // 3 + 1) for t in range(5)]
    check([links.get(m.values[0]) for m in materials] == want_files, "each material's diffuse texture")

    models = {m.values[1]: m for m in objects.all("Model")}
    attributes = {a.values[0]: a for a in objects.all("NodeAttribute")}
    attribute_of = {}
    for c in root.find("Connections").children:
        if c.values[0] == "OO" and c.values[1] in attributes:
            attribute_of[c.values[2]] = attributes[c.values[1]]
    for cam in cameras:
        m = models.get("Model::%s%s" % (cam["name"], cam["ext"]))
        check(m is not None and m.values[2] == "Camera", "camera model %s" % cam["name"])
        if m is None:
            continue
        check(m.prop("Lcl Translation") == list(cam["pos"]), "%s position" % cam["name"])
        got = m.prop("Lcl Rotation")
        want = euler_of(cam["r"])
        check(got is not None and all(angle_close(a, b) for a, b in zip(got, want)),
              "%s Euler angles %r against %r" % (cam["name"], got, want))
        a = attribute_of.get(m.values[0])
        check(a is not None, "%s has a camera attribute" % cam["name"])
        if a is None:
            continue
        close = lambda x, y: x is not None and abs(x[0] - y) <= 1e-12 * max(1.0, abs(y))  # noqa: E731
        check(close(a.prop("FocalLength"), cam["f"] * 36), "%s focal length" % cam["name"])
        check(close(a.prop("FilmWidth"), cam["w"] / cam["norm"] * 36 / 25.4), "%s film width" % cam["name"])
        check(close(a.prop("FilmHeight"), cam["h"] / cam["norm"] * 36 / 25.4), "%s film height" % cam["name"])
        check(a.prop("ApertureMode") == [3] and a.prop("GateFit") == [4], "%s aperture mode and gate fit" % cam["name"])

    info = assimp_info(path)
    if info is not None:
        check(info_count(info, "Faces") == 60, "assimp: 60 faces")
        check(info_count(info, "Materials") == 5, "assimp: 5 materials")
        check(info_count(info, "Cameras") == 3, "assimp: 3 cameras")
        for n in names:
            check("'%s'" % n in info, "assimp names material %s" % n)
        for f in want_files:
            check("'%s'" % f in info, "assimp sees texture %s" % f)


def check_text_and_gathered(vmprobe, workdir, scene):
    outdir = os.path.join(workdir, "text")
    code, out = model.export(vmprobe, scene, outdir, "model", "fbx 001 FBX201400")
    check(code == 0, "text FBX export succeeds")
    path = os.path.join(outdir, "model.fbx")
    if code == 0:
        check(open(path, "rb").read().startswith(b"; FBX 7.4.0 project file"), "text FBX header line")
        info = assimp_info(path)
        if info is not None:
            check(info_count(info, "Faces") == 60, "assimp reads the text file: 60 faces")
            check(info_count(info, "Cameras") == 3, "assimp reads the text file: 3 cameras")
    outdir = os.path.join(workdir, "gathered")
    code, out = model.export(vmprobe, scene, outdir, "model", "fbx 000 FBX201400", "--textureOneFile", "1")
    check(code == 0, "gathered FBX export succeeds")
    if code == 0:
        _, root = read_fbx(os.path.join(outdir, "model.fbx"))
        materials = root.find("Objects").all("Material")
        check([m.values[1] for m in materials] == ["Material::Material_u1_v1"], "gathered export: one material")
        g = root.find("Objects").find("Geometry")
        check(set(g.find("LayerElementMaterial").find("Materials").values[0]) == {0}, "every polygon uses it")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vmprobe, workdir = sys.argv[1:]
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    check_formats(vmprobe)
    scene, _textures, vertices, parts = model.make_scene(workdir)
    cameras = cameras_of()
    with open(scene, "a") as f:
        f.write("\n".join(camera_line(c) for c in cameras) + "\n")
    check_binary(vmprobe, workdir, scene, vertices, parts, cameras)
    check_text_and_gathered(vmprobe, workdir, scene)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("fbx export: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
