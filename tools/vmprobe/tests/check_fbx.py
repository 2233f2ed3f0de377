#!/usr/bin/env python3
"""Outside check of the FBX writers of the model exchange library: the FBX
entries of both format lists, and the two-part textured scene with three
cameras exported through `vmprobe model-export` in binary and text FBX,
read by an FBX 7.4 binary reader of this script's own and, when installed,
by `assimp info`; and `vmprobe model-import` of the exported binary file,
of small binary FBX files this script writes itself, and of damaged files.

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


# ------------------------------------------------ binary FBX 7.4 writer

def encode_value(v):
    """(code, value) pairs: 'I' int32, 'L' int64, 'D' double, 'S' text
    (bytes or str), 'i' and 'd' arrays (stored uncompressed)."""
    code, value = v
    if code in "ILD":
        return code.encode() + struct.pack({"I": "<i", "L": "<q", "D": "<d"}[code], value)
    if code == "S":
        raw = value.encode("utf-8") if isinstance(value, str) else value
        return b"S" + struct.pack("<I", len(raw)) + raw
    fmt = {"i": "i", "d": "d"}[code]
    body = struct.pack("<%d%s" % (len(value), fmt), *value)
    return code.encode() + struct.pack("<III", len(value), 0, len(body)) + body


def encode_record(record, at):
    name, values, children = record
    props = b"".join(encode_value(v) for v in values)
    head = 13 + len(name)
    cursor = at + head + len(props)
    body = b""
    for child in children:
        chunk = encode_record(child, cursor)
        body += chunk
        cursor += len(chunk)
    if children:
        body += b"\x00" * 13
        cursor += 13
    return struct.pack("<IIIB", cursor, len(values), len(props), len(name)) + name.encode() + props + body


def write_fbx(path, records):
    data = bytearray(b"Kaydara FBX Binary  \x00\x1a\x00" + struct.pack("<I", 7400))
    for r in records:
        data += encode_record(r, len(data))
    data += b"\x00" * 13
    data += bytes(range(16))
    data += b"\x00" * 4
    data += b"\x00" * ((16 - len(data) % 16) % 16)
    data += struct.pack("<I", 7400) + b"\x00" * 120
    data += bytes([0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e, 0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b])
    with open(path, "wb") as f:
        f.write(bytes(data))


def obj_name(name, cls):
    return ("S", name.encode() + b"\x00\x01" + cls.encode())


# A group node over a mesh of two quads and a triangle: coordinates by
# polygon vertex (index to direct), two materials by polygon, colours by
# vertex.
SMALL_POINTS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (2, 0, 0.5), (2, 1, 0.5), (0.5, 2, 0.25)]
SMALL_POLYGONS = [(0, 1, 2, 3), (1, 4, 5, 2), (3, 2, 6)]
SMALL_UV = [(0.1, 0.2), (0.9, 0.2), (0.9, 0.8), (0.1, 0.8), (0.5, 0.5), (0.3, 0.7), (0.7, 0.3)]
SMALL_UV_INDEX = [0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 4]
SMALL_MATERIALS = [0, 1, 1]
SMALL_COLOURS = [(0.1 * k, 0.05 * k + 0.2, 1 - 0.1 * k, 0.5) for k in range(7)]
SMALL_TEXTURES = ["first.png", "second.png"]


def small_scene(path, textured):
    props = lambda *ps: ("Properties70", [], [("P", [("S", n), ("S", t), ("S", ""), ("S", "A")] + vs, [])  # noqa: E731
                                               for n, t, vs in ps])
    polygon_index = []
    for poly in SMALL_POLYGONS:
        polygon_index += list(poly[:-1]) + [~poly[-1]]
    element = lambda kind, mapping, reference, arrays: (kind, [("I", 0)], [  # noqa: E731
        ("Version", [("I", 101)], []), ("Name", [("S", "")], []),
        ("MappingInformationType", [("S", mapping)], []),
        ("ReferenceInformationType", [("S", reference)], [])] + arrays)
    geometry = ("Geometry", [("L", 100), obj_name("shape", "Geometry"), ("S", "Mesh")], [
        ("Vertices", [("d", [c for p in SMALL_POINTS for c in p])], []),
        ("PolygonVertexIndex", [("i", polygon_index)], []),
        ("GeometryVersion", [("I", 124)], []),
        element("LayerElementColor", "ByVertice", "Direct",
                [("Colors", [("d", [c for col in SMALL_COLOURS for c in col])], [])]),
        element("LayerElementUV", "ByPolygonVertex", "IndexToDirect",
                [("UV", [("d", [c for uv in SMALL_UV for c in uv])], []),
                 ("UVIndex", [("i", SMALL_UV_INDEX)], [])]),
        element("LayerElementMaterial", "ByPolygon", "IndexToDirect",
                [("Materials", [("i", SMALL_MATERIALS)], [])]),
        ("Layer", [("I", 0)], [("Version", [("I", 100)], [])] + [
            ("LayerElement", [], [("Type", [("S", kind)], []), ("TypedIndex", [("I", 0)], [])])
            for kind in ("LayerElementColor", "LayerElementUV", "LayerElementMaterial")]),
    ])
    objects = [
        ("Model", [("L", 200), obj_name("group", "Model"), ("S", "Null")], [("Version", [("I", 232)], [])]),
        ("Model", [("L", 201), obj_name("mesh", "Model"), ("S", "Mesh")], [("Version", [("I", 232)], [])]),
        geometry,
    ]
    connections = [("OO", 200, 0), ("OO", 201, 200), ("OO", 100, 201)]
    for m in range(2):
        objects.append(("Material", [("L", 300 + m), obj_name("mat%d" % m, "Material"), ("S", "")], [
            ("Version", [("I", 102)], []), ("ShadingModel", [("S", "phong")], []),
            props(("DiffuseColor", "Color", [("D", 0.8), ("D", 0.4 * m), ("D", 0.8)]))]))
        connections.append(("OO", 300 + m, 201))
        if textured:
            objects.append(("Texture", [("L", 400 + m), obj_name("tex%d" % m, "Texture"), ("S", "")], [
                ("Type", [("S", "TextureVideoClip")], []), ("Version", [("I", 202)], []),
                ("FileName", [("S", "C:\\textures\\" + SMALL_TEXTURES[m])], []),
                ("RelativeFilename", [("S", "textures/" + SMALL_TEXTURES[m])], [])]))
            connections.append(("OP", 400 + m, 300 + m, "DiffuseColor"))
    records = [
        ("FBXHeaderExtension", [], [("FBXHeaderVersion", [("I", 1003)], []), ("FBXVersion", [("I", 7400)], [])]),
        ("Objects", [], objects),
        ("Connections", [], [("C", [("S", c[0]), ("L", c[1]), ("L", c[2])] + [("S", x) for x in c[3:]], [])
                             for c in connections]),
    ]
    write_fbx(path, records)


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


# ------------------------------------------------------------ imports

def model_import(vmprobe, path):
    """The probe's import of `path`: (exit code, result line, triangles)
    with each triangle as (position triple, texture name or None, corner
    coordinates or None, corner colours or None)."""
    try:
        done = subprocess.run([str(vmprobe), "model-import", str(path)], capture_output=True, text=True,
                              timeout=120)
    except subprocess.TimeoutExpired:
        return "timeout", "", []
    vs, cs, uvs, tris, ttris, textures, result = [], [], [], [], [], [], ""
    for line in done.stdout.splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] == "v":
            vs.append(tuple(float(x) for x in w[1:4]))
        elif w[0] == "c":
            cs.append(tuple(float(x) for x in w[1:5]))
        elif w[0] == "uv":
            uvs.append((float(w[1]), float(w[2])))
        elif w[0] == "tri":
            tris.append(tuple(int(x) for x in w[1:4]))
        elif w[0] == "ttri":
            ttris.append(tuple(int(x) for x in w[1:5]))
        elif w[0] == "texture":
            textures.append(line[len("texture "):])
        elif w[0] == "result":
            result = w[1]
    out = []
    for k, t in enumerate(tris):
        tt = ttris[k] if k < len(ttris) else None
        name = textures[tt[0]] if tt and 0 <= tt[0] < len(textures) else None
        coords = tuple(uvs[i] for i in tt[1:]) if tt else None
        colours = tuple(cs[i] for i in t) if len(cs) == len(vs) and cs else None
        out.append((tuple(vs[i] for i in t), name, coords, colours))
    return done.returncode, result, out


def check_exported_back(vmprobe, workdir, vertices, parts):
    path = os.path.join(workdir, "binary", "model.fbx")
    if not os.path.exists(path):
        check(False, "the binary export is there to import")
        return
    code, result, got = model_import(vmprobe, path)
    check(code == 0 and result == "0x00000000", "the exported binary file imports (%s %s)" % (code, result))
    check(len(got) == 60, "60 triangles imported back, not %d" % len(got))
    by_position = {}
    for positions, name, coords, _ in got:
        by_position.setdefault(positions, []).append((name, coords))
    f32 = model.f32
    for uv, tris in parts:
        for a, b, c, t, i, j, k in tris:
            key = tuple(tuple(f32(x) for x in vertices[q][:3]) for q in (a, b, c))
            found = by_position.get(key, [])
            check(found, "triangle %d %d %d imported back" % (a, b, c))
            if not found:
                continue
            tile = max(t, 0)
            want_name = "model_u%d_v%d.png" % (tile % 3 + 1, tile // 3 + 1)
            check(any(n == want_name for n, _ in found), "triangle %d %d %d has texture %s" % (a, b, c, want_name))
            if t >= 0:
                want = tuple((f32(uv[q][0]), f32(uv[q][1])) for q in (i, j, k))
                check(any(co == want for _, co in found), "triangle %d %d %d keeps its coordinates" % (a, b, c))


def small_expected():
    """Fan triangles of the small scene: positions, material, coordinates
    and (b, g, r, 1) colours of the corners."""
    f32 = lambda x: float(np.float32(x))  # noqa: E731
    out = []
    corner = 0
    for poly, m in zip(SMALL_POLYGONS, SMALL_MATERIALS):
        numbers = list(range(corner, corner + len(poly)))
        corner += len(poly)
        for k in range(2, len(poly)):
            picks = (0, k - 1, k)
            positions = tuple(tuple(f32(x) for x in SMALL_POINTS[poly[p]]) for p in picks)
            coords = tuple(tuple(f32(x) for x in SMALL_UV[SMALL_UV_INDEX[numbers[p]]]) for p in picks)
            colours = tuple((f32(SMALL_COLOURS[poly[p]][2]), f32(SMALL_COLOURS[poly[p]][1]),
                             f32(SMALL_COLOURS[poly[p]][0]), 1.0) for p in picks)
            out.append((positions, m, coords, colours))
    return out


def check_small_scenes(vmprobe, workdir):
    for textured in (True, False):
        path = os.path.join(workdir, "small-%s.fbx" % ("textured" if textured else "plain"))
        small_scene(path, textured)
        what = "python-written FBX (%s)" % ("textured" if textured else "materials without textures")
        # The writer of this script checked against assimp itself.
        info = assimp_info(path)
        if info is not None:
            check(info_count(info, "Faces") == 5, "assimp: %s has 5 triangulated faces" % what)
            check(info_count(info, "Materials") == 2, "assimp: %s has 2 materials" % what)
            for name in SMALL_TEXTURES:
                check(("textures/%s'" % name in info) == textured, "assimp: %s texture %s" % (what, name))
        code, result, got = model_import(vmprobe, path)
        check(code == 0 and result == "0x00000000", "%s imports (%s %s)" % (what, code, result))
        want = small_expected()
        check(len(got) == len(want), "%s: %d fan triangles, not %d" % (what, len(want), len(got)))
        got_by_position = {positions: rest for positions, *rest in got}
        for positions, m, coords, colours in want:
            rest = got_by_position.get(positions)
            check(rest is not None, "%s: fan triangle %r" % (what, positions))
            if rest is None:
                continue
            name, got_coords, got_colours = rest
            check(name == (SMALL_TEXTURES[m] if textured else None),
                  "%s: texture %r, want %r" % (what, name, SMALL_TEXTURES[m] if textured else None))
            check(got_coords is not None and all(abs(a - b) < 1e-6 for ca, cb in zip(got_coords, coords)
                                                 for a, b in zip(ca, cb)),
                  "%s: coordinates of %r" % (what, positions))
            check(got_colours is not None and all(abs(a - b) < 1e-6 for ca, cb in zip(got_colours, colours)
                                                  for a, b in zip(ca, cb)),
                  "%s: colours (b, g, r, 1) of %r" % (what, positions))


def check_damaged_files(vmprobe, workdir):
    rng = __import__("random").Random(119)
    sources = [open(os.path.join(workdir, "small-textured.fbx"), "rb").read()]
    exported = os.path.join(workdir, "binary", "model.fbx")
    if os.path.exists(exported):
        sources.append(open(exported, "rb").read())
    files = []
    for k in range(10):
        data = sources[k % len(sources)]
        files.append(data[:rng.randrange(27, len(data))])
    for k in range(12):
        data = bytearray(sources[k % len(sources)])
        for _ in range(1 + k):
            data[rng.randrange(27, len(data))] = rng.randrange(256)
        files.append(bytes(data))
    for k in range(8):
        body = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 4000)))
        files.append((b"Kaydara FBX Binary  \x00\x1a\x00" + struct.pack("<I", 7400) if k % 2 else b"") + body)
    for k, data in enumerate(files):
        path = os.path.join(workdir, "damaged%02d.fbx" % k)
        with open(path, "wb") as f:
            f.write(data)
        code, result, _ = model_import(vmprobe, path)
        check(code in (0, 1) and result.startswith("0x"),
              "damaged file %d: the probe answers with a result (exit %s)" % (k, code))
        check(code != 1 or result != "0x00000000", "damaged file %d: a failure is not reported as 0" % k)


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
    check_exported_back(vmprobe, workdir, vertices, parts)
    check_small_scenes(vmprobe, workdir)
    check_damaged_files(vmprobe, workdir)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("fbx export and import: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
