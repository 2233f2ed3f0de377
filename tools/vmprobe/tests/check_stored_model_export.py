#!/usr/bin/env python3
"""Outside check of the model export: a 21 x 21 height-field grid with vertex
colours stored as a model of four parts (`vmprobe model-doc add-mesh`),
exported through the program's batch keyword "exportModel" and compared with
the check's own grid, face normals and colours (numpy). An FBX export with
"exportCameras" is read back by assimp (the item is skipped without it): one
camera per exported camera, each at its centre through the export frame.

usage: check_stored_model_export.py VMPROBE WORKDIR VELDMARK
Exit 0 on success, 1 on a failed check, 77 when a tool or numpy is missing.
"""
import os
import re
import shutil
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy missing: skipped")
    sys.exit(77)

N = 21


def grid():
    pos, col, tri = [], [], []
    for j in range(N):
        for i in range(N):
            pos.append((i * 0.1, j * 0.1, 0.05 * ((i * 7 + j * 3) % 5)))
            col.append((i * 12 % 256, j * 12 % 256, (i + j) * 5 % 256))
    for j in range(N - 1):
        for i in range(N - 1):
            a = j * N + i
            tri.append((a, a + 1, a + N + 1))
            tri.append((a, a + N + 1, a + N))
    return np.array(pos), np.array(col, dtype=float), np.array(tri)


def write_obj(path, pos, col, tri):
    with open(path, "w") as f:
        for p, c in zip(pos, col):
            f.write("v %.17g %.17g %.17g %d %d %d\n" % (p[0], p[1], p[2], c[0], c[1], c[2]))
        for t in tri:
            f.write("f %d %d %d\n" % (t[0] + 1, t[1] + 1, t[2] + 1))


def read_obj(path):
    v, vn, f, raw = [], [], [], []
    with open(path) as src:
        for line in src:
            w = line.split()
            if not w:
                continue
            if w[0] == "v":
                v.append([float(x) for x in w[1:]])
                raw.append(w[1])
            elif w[0] == "vn":
                vn.append([float(x) for x in w[1:4]])
            elif w[0] == "f":
                f.append([int(c.split("/")[0]) - 1 for c in w[1:]])
    return np.array(v), np.array(vn), np.array(f), raw


def rigid_rms(a, b):
    ca, cb = a.mean(0), b.mean(0)
    u, _, vt = np.linalg.svd((a - ca).T @ (b - cb))
    d = np.sign(np.linalg.det(u @ vt))
    r = u @ np.diag([1, 1, d]) @ vt
    return float(np.sqrt((((a - ca) @ r - (b - cb)) ** 2).sum(1).mean()))


def unit_normals(pos, tri):
    acc = np.zeros_like(pos)
    fn = np.cross(pos[tri[:, 1]] - pos[tri[:, 0]], pos[tri[:, 2]] - pos[tri[:, 0]])
    fn /= np.linalg.norm(fn, axis=1)[:, None]
    for k in range(3):
        np.add.at(acc, tri[:, k], fn)
    return acc / np.linalg.norm(acc, axis=1)[:, None]


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


def match(exported, pos):
    """Index of the grid vertex each exported vertex is."""
    d = np.linalg.norm(exported[:, None, :3] - pos[None, :, :], axis=2)
    return d.argmin(1), d.min(1)


def frustum_centres(vertices, count):
    """Camera centres of the frusta after the model's 441 vertices."""
    out = []
    for c in range(count):
        q = vertices[441 + 8 * c:441 + 8 * (c + 1), :3]
        out.append(2 * q[:4].mean(0) - q[4:].mean(0))
    return np.array(out)


def collada_cameras(path):
    """Translation of every node that instances a camera in a COLLADA file."""
    import xml.etree.ElementTree as ET
    out = {}
    for node in ET.parse(path).getroot().iter():
        if not node.tag.endswith("}node") and node.tag != "node":
            continue
        children = list(node)
        if not any(c.tag.endswith("instance_camera") for c in children):
            continue
        m = [c for c in children if c.tag.endswith("matrix")]
        t = [c for c in children if c.tag.endswith("translate")]
        if m:
            values = np.array([float(x) for x in m[0].text.split()]).reshape(4, 4)
            out[node.get("name")] = values[:3, 3]
        elif t:
            out[node.get("name")] = np.array([float(x) for x in t[0].text.split()])
    return out


def fbx_cameras(run, export, settings, plain, plain_centres):
    """An FBX export with "exportCameras", read back by assimp: one camera
    per exported camera, each at its centre carried through the export
    frame (here moved and scaled), the frame found from the grid."""
    assimp = shutil.which("assimp")
    if not assimp:
        print("assimp missing: FBX camera item skipped")
        return
    frame = ("<settingsAnchor>10 -20 5</settingsAnchor><settingsScalex>2</settingsScalex>"
             "<settingsScaley>2</settingsScaley><settingsScalez>2</settingsScalez>")
    images = '<CalibrationExportSettings exportDisabled="1"/>\n'
    settings("fbx.xml", "<exportCameras>1</exportCameras><formatAndVersionUID>fbx 001 FBX201400"
             "</formatAndVersionUID>" + frame)
    with open("fbx.xml", "a") as f:
        f.write(images)
    r = export("out/cams.fbx", "fbx.xml")
    check(r.returncode == 0 and os.path.exists("out/cams.fbx"), "FBX export with cameras: %d %s"
          % (r.returncode, r.stderr))
    settings("fbxgrid.xml", frame)
    r = export("out/framed.obj", "fbxgrid.xml")
    check(r.returncode == 0, "OBJ export in the moved and scaled frame")
    if not os.path.exists("out/cams.fbx") or r.returncode != 0:
        return
    # The frame from the grid: framed = s * plain + t.
    framed, _, _, _ = read_obj("out/framed.obj")
    framed = framed[:, :3]
    a = np.hstack([plain.reshape(-1, 1), np.tile(np.eye(3), (plain.shape[0], 1))])
    solution = np.linalg.lstsq(a, framed.reshape(-1), rcond=None)[0]
    s, t = solution[0], solution[1:]
    check(np.abs(s * plain + t - framed).max() < 1e-5 * max(1.0, np.abs(framed).max()),
          "the framed grid is the plain one moved and scaled")
    r = run([assimp, "export", "out/cams.fbx", "out/cams.dae"])
    check(r.returncode == 0 and os.path.exists("out/cams.dae"), "assimp reads the FBX: %s %s"
          % (r.stdout[-300:], r.stderr[-300:]))
    if r.returncode != 0 or not os.path.exists("out/cams.dae"):
        return
    found = collada_cameras("out/cams.dae")
    check(len(found) == len(plain_centres), "one camera per exported camera: %d, got %d (%s)"
          % (len(plain_centres), len(found), sorted(found)))
    want = [s * c + t for c in plain_centres]
    for name, at in sorted(found.items()):
        d = [np.linalg.norm(at - w) / np.linalg.norm(w) for w in want]
        check(min(d) < 1e-5, "FBX camera %s at a camera centre through the frame: %s, off %.3g"
              % (name, at.tolist(), min(d)))
    matched = {int(np.argmin([np.linalg.norm(at - w) for w in want])) for at in found.values()}
    check(len(matched) == len(want), "every exported camera has its FBX camera")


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
    pos, col, tri = grid()
    write_obj("grid.obj", pos, col, tri)

    def run(args, timeout=120):
        return subprocess.run(args, capture_output=True, text=True, timeout=timeout)

    r = run([probe, "project-file", "create", "p.vmproj", "--component", "4:20:1"])
    if r.returncode != 0:
        print(r.stdout, r.stderr)
        return 1
    r = run([probe, "model-doc", "add-mesh", "p.vmproj", "--obj", "grid.obj", "--parts", "4", "--name", "M",
             "--colours"])
    check(r.returncode == 0 and re.match(r"model-doc added id \{[0-9A-F-]{36}\}", r.stdout), "add-mesh: " + r.stdout + r.stderr)

    header = '<Header magic="5786949" version="1"/>'

    def settings(name, fields):
        with open(name, "w") as f:
            f.write("<ModelExport>" + fields + header + "</ModelExport>\n")

    def export(out, xml):
        return run([veldmark, "-load", "p.vmproj", "-exportModel", "M", out, xml, "-quit"])

    # Whole model: info file, colours, normals.
    settings("ms.xml", "<exportInfoFile>1</exportInfoFile><exportVertexNormals>1</exportVertexNormals>")
    r = export("out/m.obj", "ms.xml")
    check(r.returncode == 0, "export: %d %s" % (r.returncode, r.stderr))
    v, vn, f, _ = read_obj("out/m.obj")
    check(v.shape == (441, 6), "441 coloured vertices, got %s" % (v.shape,))
    check(len(f) == 800, "800 faces, got %d" % len(f))
    if v.shape == (441, 6) and len(f) == 800:
        index, distance = match(v, pos)
        check(len(set(index.tolist())) == 441 and distance.max() < 1e-4, "vertices are the grid's")
        check(rigid_rms(v[:, :3], pos[index]) < 1e-5, "one rigid transform, rms below 1e-5")
        faces = {tuple(sorted(index[t])) for t in f}
        check(faces == {tuple(sorted(t)) for t in tri}, "faces are the grid's triangles")
        check(np.abs(v[:, 3:] - col[index] / 255.0).max() < 1e-5, "vertex colours")
        normals = unit_normals(pos, tri)
        check(vn.shape == (441, 3) and np.abs(vn - normals[index]).max() < 1e-4, "normals: mean of unit face normals")
    info = open("out/m.obj.vmInfo").read() if os.path.exists("out/m.obj.vmInfo") else ""
    order = [info.find("<Model "), info.find("<ModelExport"), info.find("<CalibrationExportSettings")]
    check(min(order) >= 0 and order == sorted(order), "sidecar holds the three trees in order")
    check('magic="5786959"' in info, "sidecar magic 5786959")
    m = re.search(r'transformToModel="([^"]*)"', info)
    if m:
        t = np.array([float(x) for x in m.group(1).split()]).reshape(4, 4)
        check(np.isfinite(t).all() and abs(np.linalg.det(t)) > 1e-12, "finite, invertible transformToModel")
    else:
        check(False, "transformToModel present")

    # Only the header: the same vertices at scale 1.
    settings("header.xml", "")
    r = export("out/h.obj", "header.xml")
    check(r.returncode == 0, "header-only export")
    vh, _, _, _ = read_obj("out/h.obj") if r.returncode == 0 else (np.zeros((0, 3)),) * 4
    check(vh.shape[0] == 441 and np.abs(vh[:, :3] - v[:, :3]).max() < 1e-9, "header-only settings export at scale 1")

    # By parts: four files with their sidecars, faces together the grid's.
    settings("parts.xml", "<exportInfoFile>1</exportInfoFile><exportModelByParts>1</exportModelByParts>")
    r = export("out/m.obj", "parts.xml")
    check(r.returncode == 0, "by-parts export")
    faces = []
    for k in range(4):
        name = "out/m_%07d.obj" % k
        check(os.path.exists(name) and os.path.exists(name + ".vmInfo"), name + " and its sidecar")
        if os.path.exists(name):
            pv, _, pf, _ = read_obj(name)
            pi, _ = match(pv, pos)
            faces += [tuple(sorted(pi[t])) for t in pf]
    check(sorted(faces) == sorted(tuple(sorted(t)) for t in tri), "part faces together are the grid's")

    # By parts with random part colours: one colour per file, every channel
    # in 127 ... 255; the camera image settings of the settings file reach
    # every sidecar as its third tree.
    images = ('<CalibrationExportSettings undistortImagesExtension="tif" exportDisabled="1" '
              'undistortImageNameSuffix="_checked"/>\n')
    settings("random.xml", "<exportInfoFile>1</exportInfoFile><exportModelByParts>1</exportModelByParts>"
             "<exportRandomPartColor>1</exportRandomPartColor>")
    with open("random.xml", "a") as f:
        f.write(images)
    r = export("out/r.obj", "random.xml")
    check(r.returncode == 0, "by-parts export with random part colours")
    part_colours = set()
    for k in range(4):
        name = "out/r_%07d.obj" % k
        if not os.path.exists(name):
            check(False, name + " written")
            continue
        pv, _, _, _ = read_obj(name)
        check(pv.ndim == 2 and pv.shape[1] == 6, name + ": coloured vertices")
        if pv.ndim == 2 and pv.shape[1] == 6:
            c = np.round(pv[:, 3:] * 255.0)
            check((c == c[0]).all(), name + ": one colour")
            check(c.min() >= 127 and c.max() <= 255, name + ": channels in 127 ... 255")
            part_colours.add(tuple(c[0]))
        sidecar = open(name + ".vmInfo").read() if os.path.exists(name + ".vmInfo") else ""
        tree = sidecar[sidecar.find("<CalibrationExportSettings"):] if "<CalibrationExportSettings" in sidecar else ""
        check('undistortImagesExtension="tif"' in tree and 'exportDisabled="1"' in tree and "_checked" in tree,
              name + ".vmInfo carries the camera image settings")
    check(len(part_colours) > 1, "parts differ in colour")

    # A number format that is not one of the five: "%.16e".
    settings("fmt.xml", "<numberAsciiFormatting>%s%n%s</numberAsciiFormatting>")
    r = export("out/f.obj", "fmt.xml")
    check(r.returncode == 0, "export with a bad number format")
    _, _, _, raw = read_obj("out/f.obj") if r.returncode == 0 else (None, None, None, [])
    check(len(raw) == 441 and all(re.fullmatch(r"-?\d\.\d{16}e[+-]\d\d", x) for x in raw), "numbers in %.16e")

    # Back in through the sidecar: exported again, the same vertices.
    r = run([veldmark, "-load", "p.vmproj", "-importModel", "out/m.obj", "-save", "q.vmproj", "-quit"])
    check(r.returncode == 0, "importModel: %d %s" % (r.returncode, r.stderr))
    r = run([veldmark, "-load", "q.vmproj", "-exportModel", "m.obj", "out/again.obj", "ms.xml", "-quit"])
    check(r.returncode == 0, "export of the imported model: %s" % r.stderr)
    va, _, _, _ = read_obj("out/again.obj") if r.returncode == 0 else (np.zeros((0, 6)),) * 4
    check(va.shape == v.shape and np.abs(va[:, :3] - v[:, :3]).max() < 1e-5, "imported model exports the same vertices")

    # A mesh without colours comes in shaded from its normals under the
    # component's lights: shades that follow the height field's slopes.
    with open("plain.obj", "w") as f:
        for p in pos:
            f.write("v %.17g %.17g %.17g\n" % tuple(p))
        for t in tri:
            f.write("f %d %d %d\n" % (t[0] + 1, t[1] + 1, t[2] + 1))
    r = run([veldmark, "-load", "p.vmproj", "-importModel", "plain.obj", "-save", "s.vmproj", "-quit"])
    check(r.returncode == 0, "importModel of an uncoloured mesh: %d %s" % (r.returncode, r.stderr))
    settings("colours.xml", "<exportInfoFile>0</exportInfoFile>")
    r = run([veldmark, "-load", "s.vmproj", "-exportModel", "plain.obj", "out/shaded.obj", "colours.xml", "-quit"])
    check(r.returncode == 0, "export of the shaded model: %s" % r.stderr)
    vs, _, _, _ = read_obj("out/shaded.obj") if r.returncode == 0 else (np.zeros((0, 6)),) * 4
    if vs.ndim == 2 and vs.shape == (441, 6):
        c = vs[:, 3:]
        index, _ = match(vs, pos)
        normals = unit_normals(pos, tri)[index]
        # Differently sloped vertices get different shades, equal normals
        # equal ones.
        check(np.unique(np.round(c, 4), axis=0).shape[0] > 3, "shades follow the normals")
        same = np.all(np.abs(normals[:, None, :] - normals[None, :, :]) < 1e-9, axis=2)
        spread = np.abs(c[:, None, :] - c[None, :, :]).max(axis=2)
        check(spread[same].max() < 1e-5, "equal normals, equal shades")
    else:
        check(False, "shaded export has 441 coloured vertices, got %s" % (vs.shape,))

    # Files addressing tile 450,002 or a negative tile are refused.
    tri3 = "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
    bad = {
        "far.obj": tri3 + "vt 0.1 225001.1\nvt 0.2 225001.2\nvt 0.3 225001.3\nvt 1.5 0.5\n"
                   "f 1/1 2/2 3/3\nf 1/4 2/4 3/4\n",
        "negative.obj": tri3 + "vt -1.5 0.2\nvt -1.2 0.3\nvt -1.4 0.5\nvt 2.5 0.2\nvt 2.6 0.3\nvt 2.7 0.5\n"
                        "f 1/1 2/2 3/3\nf 1/4 2/5 3/6\n",
    }
    for name, text in bad.items():
        with open(name, "w") as f:
            f.write(text)
        r = run([veldmark, "-load", "p.vmproj", "-importModel", name, "-quit"])
        check(r.returncode == 2, "%s refused with exit 2, got %d" % (name, r.returncode))

    # Damaged files: never a crash or a hang.
    good = open("out/m.obj", "rb").read()
    rng = np.random.default_rng(137)
    damaged = [good[: len(good) // 3], good[: len(good) // 2 + 7]]
    for _ in range(3):
        b = bytearray(good)
        for k in rng.integers(0, len(b), 40):
            b[k] ^= 1 << int(rng.integers(0, 8))
        damaged.append(bytes(b))
    damaged.append(bytes(rng.integers(0, 256, 4000, dtype=np.uint8)))
    for k, data in enumerate(damaged):
        name = "damaged%d.obj" % k
        with open(name, "wb") as f:
            f.write(data)
        try:
            r = run(["timeout", "20", veldmark, "-load", "p.vmproj", "-importModel", name, "-quit"], timeout=30)
            check(r.returncode in (0, 2), "%s: exit %d" % (name, r.returncode))
        except subprocess.TimeoutExpired:
            check(False, name + " hangs")

    # Cameras as a model part: the project's four cameras (their images are
    # not in the project) as frusta of 8 vertices and 12 triangles after the
    # grid, in the grid's frame.
    # Cameras 0 and 3 are flagged as not exported: left out by default,
    # there with the camera image settings' exportDisabled.
    settings("cams-enabled.xml", "<exportCamerasAsModelPart>1</exportCamerasAsModelPart>")
    r = export("out/ce.obj", "cams-enabled.xml")
    check(r.returncode == 0, "export with the enabled cameras as a model part: %d %s" % (r.returncode, r.stderr))
    vce, _, fce, _ = read_obj("out/ce.obj") if r.returncode == 0 else (np.zeros((0, 6)), None, np.zeros((0, 3)), [])
    check(vce.shape[0] == 441 + 8 * 2 and len(fce) == 800 + 12 * 2,
          "flagged cameras left out: %d vertices and %d faces, got %d and %d"
          % (441 + 16, 800 + 24, vce.shape[0], len(fce)))
    settings("cams.xml", "<exportCamerasAsModelPart>1</exportCamerasAsModelPart>")
    with open("cams.xml", "a") as f:
        f.write('<CalibrationExportSettings exportDisabled="1"/>\n')
    r = export("out/c.obj", "cams.xml")
    check(r.returncode == 0, "export with the cameras as a model part: %d %s" % (r.returncode, r.stderr))
    vc, _, fc, _ = read_obj("out/c.obj") if r.returncode == 0 else (np.zeros((0, 6)), None, np.zeros((0, 3)), [])
    cams = 4
    check(vc.shape[0] == 441 + 8 * cams and len(fc) == 800 + 12 * cams,
          "%d vertices and %d faces, got %d and %d" % (441 + 8 * cams, 800 + 12 * cams, vc.shape[0], len(fc)))
    if vc.shape[0] == 441 + 8 * cams and len(fc) == 800 + 12 * cams and v.shape[0] == 441:
        check(np.abs(vc[:441, :3] - v[:, :3]).max() < 1e-9, "the grid's vertices as in the plain export")
        sides = [(0, 5, 4), (5, 0, 1), (1, 6, 5), (6, 1, 2), (2, 7, 6), (7, 2, 3), (3, 4, 7), (4, 3, 0),
                 (0, 2, 1), (2, 0, 3), (5, 7, 4), (7, 5, 6)]
        centres = []
        for c in range(cams):
            base = 441 + 8 * c
            got = {tuple(t) for t in fc[800 + 12 * c:800 + 12 * (c + 1)].tolist()}
            check(got == {(base + a, base + b, base + d) for a, b, d in sides}, "camera %d: the frustum's faces" % c)
            q = vc[base:base + 8, :3]
            near, far = q[:4], q[4:]
            # The far rectangle is the near one twice as large, its centre
            # twice as far from the camera.
            check(np.abs((far[1:] - far[0]) - 2 * (near[1:] - near[0])).max() < 1e-5, "camera %d: far = 2 near" % c)
            centre = 2 * near.mean(0) - far.mean(0)
            check(np.isfinite(centre).all() and np.abs(near.mean(0) - centre).max() > 0, "camera %d: centre" % c)
            centres.append(centre)
        check(len({tuple(np.round(x, 6)) for x in centres}) == cams, "four distinct camera centres")
        fbx_cameras(run, export, settings, v[:, :3], centres)
    if failures:
        print("%d failed" % len(failures))
        return 1
    print("model export: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
