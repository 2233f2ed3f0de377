"""What the outside checks of the model checks and the fly-through share:
an icosphere cut into eight parts by the octant of each triangle's
centroid, written as stored blocks ('TGS\\0' meshes, 'HCT\\0' colours, a
'DHM\\0' model with a part tree over the octants) with struct, zlib and
numpy."""
import os
import struct
import uuid

import numpy as np

from model_blocks import braced, dhm_block, hct_block, ptt_block, zlib_arrays

MESH, COLOURS = 12291, 12293


def octant_of_triangles(positions, faces):
    cent = positions[faces].mean(axis=1)
    return (cent[:, 0] > 0).astype(int) | ((cent[:, 1] > 0).astype(int) << 1) | ((cent[:, 2] > 0).astype(int) << 2)


def write_parts_model(folder, parts, position, colour, origin, damage=None):
    """parts: dicts of order (model-wide vertex numbers, owned first), keys,
    n_owned, n_shared, tris (local indices) and sign (the octant's three
    bits). position(g) and colour(g) give a vertex's position about the
    origin and its colour. damage: {part: "mesh" | "colours"} cuts that
    entry's file in half. Returns the model block's path and the --put
    arguments."""
    os.makedirs(folder, exist_ok=True)
    puts, records = [], []
    for i, p in enumerate(parts):
        g = uuid.uuid4()
        n = len(p["order"])
        pos = np.zeros((n, 4), np.float32)
        pos[:, :3] = [position(x) for x in p["order"]]
        pos[:, 3] = 1
        rec = np.zeros(n, dtype=[("a", "<u4"), ("b", "<u4"), ("v", "<i4")])
        rec["a"] = 1
        rec["b"] = p["keys"]
        tri = np.array(p["tris"], np.uint32).reshape(-1, 3)
        head = struct.pack("<4sIIIII3d", b"TGS\0", 3, len(p["tris"]), p["n_owned"], p["n_shared"], 0, *origin)
        mesh = head + zlib_arrays([(16, pos.tobytes()), (12, tri.tobytes()), (12, rec.tobytes()), (16, b""), (4, b"")])
        col = hct_block(np.array([colour(x) for x in p["order"]], np.float32), origin, 4)
        if damage and damage.get(i) == "mesh":
            mesh = mesh[:len(mesh) // 2]
        if damage and damage.get(i) == "colours":
            col = col[:len(col) // 2]
        mesh_path, col_path = os.path.join(folder, f"mesh{i}.tgs"), os.path.join(folder, f"col{i}.hct")
        open(mesh_path, "wb").write(mesh)
        open(col_path, "wb").write(col)
        puts += ["--put", str(MESH), braced(g), "0", mesh_path, "--put", str(COLOURS), braced(g), "0", col_path]
        lo = [-1.1 if s == 0 else 0.0 for s in p["sign"]] + [1.0]
        hi = [0.0 if s == 0 else 1.1 for s in p["sign"]] + [1.0]
        records.append(dict(
            guid=g, mesh=1, tex=0, col=1, tri=len(p["tris"]), slack=0, vtx=n, bnd=p["n_shared"], vslack=0,
            mb=40 * n + 12 * len(tri) + 100, cb=16 * n, tb=0, boxmin=lo, boxmax=hi,
            bmin=list(pos[:, :3].min(axis=0)) + [1.0], bmax=list(pos[:, :3].max(axis=0)) + [1.0], origin=origin,
            index=i))
    nodes = [(2, 0.0, 1, 2), (1, 0.0, 3, 4), (1, 0.0, 5, 6)]
    for z in range(2):
        for y in range(2):
            part = z * 4 + y * 2
            nodes.append((0, 0.0, ~part, ~(part + 1)))
    h = dict(component=uuid.uuid4().bytes_le, q=2, dq=3, down=4, id=uuid.uuid4().bytes_le, count=8, normal=1,
             hasregion=1, centre=origin, axes=(1.0, 0, 0, 0, 1.0, 0, 0, 0, 1.0), half=(1.1, 1.1, 1.1),
             tex=0, col=8, tt=sum(r["tri"] for r in records), tv=sum(r["vtx"] for r in records),
             transform=[1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1], root=0, calc=bytes(192))
    path = os.path.join(folder, "model.dhm")
    open(path, "wb").write(dhm_block(14, h, nodes, ptt_block(0, 0, []), records, 5))
    return path, puts
