"""The stored forms around the depth-sample object, written and read
independently of the probe: the block grid of a view's depth result
("TBTH", 240-byte header and count-prefixed points of three f32) and the
depth-sample block ("TBDS": an 80-byte header, then one zlib stream of
count-prefixed arrays whose element chunks of at most 65536 elements are each
stored in byte-plane order of the part's element size; a count is in plane
order only when its 8 bytes are a multiple of that size, that is for the
4-byte piece ids)."""
import struct
import zlib

import numpy as np

CHUNK = 65536
CAMERA = np.dtype([("rows", "<f4", (16,)), ("pw", "<f4"), ("ph", "<f4"), ("window", "<f4", (4,)),
                   ("limit", "<f4"), ("nx", "<u4"), ("ny", "<u4"), ("camera", "<u4"), ("key", "<u4"),
                   ("weight", "<f4")])
NODE = np.dtype([("axis", "<u4"), ("split", "<f4"), ("first", "<i4"), ("second", "<i4")])
LEAF = np.dtype([("boxmin", "<f4", (4,)), ("boxmax", "<f4", (4,)), ("cellmin", "<f4", (4,)),
                 ("cellmax", "<f4", (4,)), ("reserved", "<u4"), ("samples", "<u4"), ("first", "<u4"),
                 ("blocks", "<u4")])
BLOCK = np.dtype([("key", "<u4"), ("first", "<u4"), ("count", "<u4")])
PIECE = np.dtype("<u4")
PARTS = (("cameras", CAMERA), ("nodes", NODE), ("leaves", LEAF), ("blocks", BLOCK), ("pieces", PIECE))


def write_tbth(path, rows, origin, index, key, scale, weight, pw, ph, pieces, window):
    """A view's block grid: `rows` the 4 x 4 camera rows c0..c3 relative to
    `origin`, `pieces` an (ny, nx, 3) array of (min, max, count), `window`
    (left, top, image width, image height)."""
    ny, nx = pieces.shape[:2]
    header = bytearray(240)
    struct.pack_into("<4sIff", header, 0, b"TBTH", 1, pw, ph)
    struct.pack_into("<16f", header, 16, *np.asarray(rows, dtype=np.float32).reshape(-1))
    struct.pack_into("<3d", header, 144, *origin)
    struct.pack_into("<fIIiiff", header, 168, float(max(0.0, pieces[..., 1].max(initial=0.0))), nx, ny, key, index,
                     scale, weight)
    descriptor = [0] * 9
    descriptor[4:8] = [int(v) & 0xFFFFFFFF for v in window]
    struct.pack_into("<9I", header, 196, *descriptor)
    points = np.zeros((ny * nx, 3), dtype="<f4")
    flat = pieces.reshape(-1, 3)
    points[:, 0] = flat[:, 0]
    points[:, 1] = flat[:, 1]
    points[:, 2] = np.asarray(flat[:, 2], dtype="<u4").view("<f4")
    with open(path, "wb") as f:
        f.write(bytes(header) + struct.pack("<Q", ny * nx) + points.tobytes())


def planes(raw, size):
    if size <= 1 or len(raw) % size:
        return raw
    return np.frombuffer(raw, dtype=np.uint8).reshape(-1, size).T.tobytes()


def unplanes(raw, size):
    if size <= 1 or len(raw) % size:
        return raw
    return np.frombuffer(raw, dtype=np.uint8).reshape(size, -1).T.tobytes()


def parse_tbcs(data):
    """A 'TBCS' cell-grid block: its header, image lists and cells, and per
    point (x, y, z, size, radius) with the image-list references."""
    tag, version, part, count = struct.unpack_from("<4s3I", data, 0)
    assert tag == b"TBCS" and version == 2
    lo = struct.unpack_from("<4f", data, 16)
    hi = struct.unpack_from("<4f", data, 32)
    origin = struct.unpack_from("<4f", data, 48)
    cell = struct.unpack_from("<4f", data, 64)
    (nl,) = struct.unpack_from("<Q", data, 80)
    lists = [struct.unpack_from("<4I", data, 88 + 16 * i) for i in range(nl)]
    at = 88 + 16 * nl
    (nc,) = struct.unpack_from("<Q", data, at)
    cells = [struct.unpack_from("<5I", data, at + 8 + 20 * i) for i in range(nc)]
    points, refs, kinds = [], [], []
    for word, first, n, first_ref, ref_count in cells:
        if n == 0:
            kinds.append(None)
            continue
        offset = word & 0x7FFFFFFF
        if word & 0x80000000:
            (packed,) = struct.unpack_from("<Q", data, offset)
            raw = zlib.decompress(data[offset + 8:offset + 8 + packed])
            records = unplanes(raw[:28 * n], 28)
            ref_bytes = unplanes(raw[28 * n:], 4)
            kinds.append("compressed")
        else:
            records = data[offset:offset + 28 * n]
            ref_bytes = data[offset + 28 * n:offset + 28 * n + 4 * ref_count]
            kinds.append("raw")
        cell_refs = struct.unpack(f"<{ref_count}I", ref_bytes)
        for j in range(n):
            x, y, z, s, r, ro, rc = struct.unpack_from("<5f2I", records, 28 * j)
            points.append((x, y, z, s, r))
            refs.append(cell_refs[ro:ro + rc])
    return {"part": part, "count": count, "lo": lo, "hi": hi, "origin": origin, "cell": cell, "lists": lists,
            "cells": cells, "points": points, "refs": refs, "kinds": kinds}


def parse_tbds(data):
    """The header and arrays of a TBDS block, raising ValueError when the
    block is malformed."""
    if len(data) < 80 or data[:4] != b"TBDS":
        raise ValueError("not a TBDS block")
    version, count, root = struct.unpack_from("<IIi", data, 4)
    origin = struct.unpack_from("<3d", data, 16)
    rotation = struct.unpack_from("<9f", data, 40)
    body = zlib.decompress(data[80:])
    at = 0
    out = {"version": version, "count": count, "root": root, "origin": origin, "rotation": rotation}
    for name, dtype in PARTS:
        size = dtype.itemsize
        n = struct.unpack("<Q", unplanes(body[at:at + 8], size))[0]
        at += 8
        chunks = []
        done = 0
        while done < n:
            k = min(CHUNK, n - done)
            chunks.append(unplanes(body[at:at + k * size], size))
            at += k * size
            done += k
        out[name] = np.frombuffer(b"".join(chunks), dtype=dtype)
        if len(out[name]) != n:
            raise ValueError("short array " + name)
    n = struct.unpack_from("<Q", body, at)[0]
    at += 8
    out["keys"] = [struct.unpack_from("<II", body, at + 8 * i) for i in range(n)]
    if at + 8 * n != len(body):
        raise ValueError("trailing bytes")
    return out


def write_tbds(block):
    """The TBDS bytes of a block as parse_tbds gives it."""
    header = bytearray(80)
    struct.pack_into("<4sIIi3d9f", header, 0, b"TBDS", block["version"], block["count"], block["root"],
                     *block["origin"], *block["rotation"])
    body = []
    for name, dtype in PARTS:
        size = dtype.itemsize
        array = np.asarray(block[name], dtype=dtype)
        body.append(planes(struct.pack("<Q", len(array)), size))
        raw = array.tobytes()
        for start in range(0, len(array), CHUNK):
            body.append(planes(raw[start * size:min(len(array), start + CHUNK) * size], size))
    body.append(struct.pack("<Q", len(block["keys"])))
    for key, camera in block["keys"]:
        body.append(struct.pack("<II", key, camera))
    return bytes(header) + zlib.compress(b"".join(body))


def parse_pieces(path):
    """The results of a pieces listing in camera order: dicts of key,
    camera, nx, ny, pw, ph and pieces, an (ny * nx, 3) array of (min, max,
    count)."""
    results = []
    with open(path) as f:
        lines = f.read().split("\n")
    at = 0
    while at < len(lines) and lines[at]:
        words = lines[at].split()
        if words[0] != "result" or len(words) != 7:
            raise ValueError("bad result line %r" % lines[at])
        nx, ny = int(words[3]), int(words[4])
        rows = [line.split() for line in lines[at + 1:at + 1 + nx * ny]]
        pieces = np.array([[float(a), float(b), int(c)] for a, b, c in rows]).reshape(-1, 3)
        results.append({"key": int(words[1]), "camera": int(words[2]), "nx": nx, "ny": ny,
                        "pw": np.float32(words[5]), "ph": np.float32(words[6]), "pieces": pieces})
        at += 1 + nx * ny
    return results


def down_product(a, b):
    """a * b of two float32 values rounded toward negative infinity, as the
    tree builder computes pixel bounds (the product is exact in double)."""
    exact = float(np.float32(a)) * float(np.float32(b))
    nearest = np.float32(exact)
    if float(nearest) > exact:
        nearest = np.nextafter(nearest, np.float32(-np.inf))
    return float(nearest)


def piece_boxes(block, results):
    """Per non-empty piece, keyed (camera, id): its centre, box minimum, box
    maximum and count, in the object's frame from the block's camera rows."""
    out = {}
    for i, res in enumerate(results):
        c = block["cameras"][i]["rows"].reshape(4, 4)[:, :3].astype(np.float64)
        pw, ph, nx = res["pw"], res["ph"], res["nx"]
        for pid, (lo, hi, n) in enumerate(res["pieces"]):
            if n == 0:
                continue
            r, k = divmod(pid, nx)
            x0, x1 = int(down_product(k, pw)), int(down_product(k + 1, pw))
            y0, y1 = int(down_product(r, ph)), int(down_product(r + 1, ph))
            corners = [(x * c[0] + y * c[1] + c[2]) * d + c[3] for x in (x0, x1) for y in (y0, y1) for d in (lo, hi)]
            cen = ((x0 + x1) / 2 * c[0] + (y0 + y1) / 2 * c[1] + c[2]) * (lo + hi) / 2 + c[3]
            out[(i, pid)] = (cen, np.min(corners, axis=0), np.max(corners, axis=0), int(n))
    return out


def check_leaves(block, results, limit=700000):
    """Every non-empty piece in exactly one leaf, whose box holds the
    piece's box; leaf counts are the sums of their pieces; a leaf above the
    limit holds a single piece. Returns (error text or None, the pieces of
    every leaf, the piece geometry)."""
    geometry = piece_boxes(block, results)
    key_to_camera = {k: c for k, c in block["keys"]}
    leaves, blocks, ids = block["leaves"], block["blocks"], block["pieces"]
    seen = {}
    members = []
    for li, leaf in enumerate(leaves):
        pieces = []
        for b in range(leaf["first"], leaf["first"] + leaf["blocks"]):
            cam = key_to_camera.get(int(blocks[b]["key"]))
            if cam is None:
                return "leaf %d: block key without camera" % li, None, None
            run_ids = ids[blocks[b]["first"]:blocks[b]["first"] + blocks[b]["count"]]
            if list(run_ids) != sorted(run_ids):
                return "leaf %d: piece ids not ascending" % li, None, None
            for pid in run_ids:
                pieces.append((cam, int(pid)))
                seen[(cam, int(pid))] = seen.get((cam, int(pid)), 0) + 1
        if any(p not in geometry for p in pieces):
            return "leaf %d: an empty or unknown piece" % li, None, None
        total = sum(geometry[p][3] for p in pieces)
        if total != leaf["samples"]:
            return "leaf %d: %d samples, pieces sum to %d" % (li, leaf["samples"], total), None, None
        if total > limit and len(pieces) != 1:
            return "leaf %d: %d samples in %d pieces" % (li, total, len(pieces)), None, None
        lo = np.min([geometry[p][1] for p in pieces], axis=0)
        hi = np.max([geometry[p][2] for p in pieces], axis=0)
        tol = 1e-4 * (1 + np.abs(np.concatenate([lo, hi])).max())
        if (leaf["boxmin"][:3] > lo + tol).any() or (leaf["boxmax"][:3] < hi - tol).any():
            return "leaf %d: box does not hold its pieces" % li, None, None
        members.append(pieces)
    if set(seen) != set(geometry) or any(n != 1 for n in seen.values()):
        return "pieces are not each in exactly one leaf", None, None
    return None, members, geometry


def frame_to_world(block, p):
    """A point of the object's frame in world coordinates."""
    R = np.array(block["rotation"], dtype=np.float64).reshape(3, 3)
    return R.T @ np.asarray(p, dtype=np.float64) + np.array(block["origin"])
