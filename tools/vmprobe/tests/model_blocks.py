"""Writers of stored model blocks for the outside checks: zlib array
streams, part meshes ('TGS\\0'), vertex colours ('HCT\\0'), texture maps
('HTT\\0'), part records ('HPM\\0'), page tables ('PTT\\0') and model blocks
('DHM\\0') of every generation, written with struct, zlib, numpy and PIL."""
import io
import struct
import zlib

import numpy as np
from PIL import Image


def braced(g):
    return "{" + str(g).upper() + "}"


def guid_bytes(g):
    return g.bytes_le


def fmt_f(v):
    return "%.9g" % float(np.float32(v))


def fmt_d(v):
    return "%.17g" % v


# --- Writers. ---

def shuffle(b, s):
    if s <= 1 or len(b) % s:
        return b
    a = np.frombuffer(b, np.uint8).reshape(-1, s)
    return a.T.tobytes()


def unshuffle(b, s):
    if s <= 1 or len(b) % s:
        return b
    a = np.frombuffer(b, np.uint8).reshape(s, -1)
    return a.T.tobytes()


CALL = 65536


def zlib_arrays(arrays):
    """One zlib stream; each array: item size set, the u64 count its own
    write, the elements in calls of at most 65536, each call byte-planed."""
    out = bytearray()
    for item, data in arrays:
        n = len(data) // item
        out += shuffle(struct.pack("<Q", n), item)
        for at in range(0, n, CALL):
            out += shuffle(data[at * item:(at + CALL) * item], item)
    return zlib.compress(bytes(out), 5)


def raw_array(item, data):
    return struct.pack("<Q", len(data) // item) + data


def mesh_content(seed, big_index=False):
    rng = np.random.default_rng(seed)
    slots = 7
    interior, boundary = 4, 2
    pos = rng.uniform(-5, 5, (slots, 4)).astype(np.float32)
    rec = np.zeros(slots, dtype=[("a", "<u4"), ("b", "<u4"), ("v", "<f4")])
    rec["a"] = np.arange(slots) + 10 * seed
    rec["b"] = np.arange(slots) * 3
    rec["v"] = rng.uniform(0, 1, slots).astype(np.float32)
    tri = np.array([[0, 1, 2], [1, 3, 2], [2, 3, 4], [3, 5, 4], [4, 5, 6]], np.uint32)
    interior_tris = 3
    if big_index:
        idx = rng.integers(0, slots, 300).astype(np.uint32)
        cam = np.array([[3, 30, 0, 250], [5, 50, 250, 50]], np.uint32)
    else:
        idx = np.array([0, 1, 2, 3, 4, 5, 6, 0xFFFFFFFF], np.uint32)
        cam = np.array([[3, 30, 0, 4], [5, 50, 4, 3]], np.uint32)
    return dict(origin=(seed * 100.5, -7.25, 3.0), interior=interior, boundary=boundary, itri=interior_tris,
                pos=pos, rec=rec, tri=tri, cam=cam, idx=idx)


def tgs_block(m, version, **damage):
    interior = damage.get("interior", m["interior"])
    boundary = damage.get("boundary", m["boundary"])
    head = struct.pack("<4sIIIII3d", b"TGS\0", version, m["itri"], interior, boundary, 0, *m["origin"])
    pos, rec, tri = m["pos"].tobytes(), m["rec"].tobytes(), m["tri"].tobytes()
    cam, idx = m["cam"].tobytes(), m["idx"].tobytes()
    if version == 3:
        return head + zlib_arrays([(16, pos), (12, tri), (12, rec), (16, cam), (4, idx)])
    if version == 2:
        return head + zlib_arrays([(16, pos), (12, rec), (16, cam), (4, idx), (12, tri)])
    pairs = np.zeros(len(m["rec"]), dtype=[("a", "<u4"), ("b", "<u4")])
    pairs["a"], pairs["b"] = m["rec"]["a"], m["rec"]["b"]
    return (head + raw_array(16, pos) + raw_array(8, pairs.tobytes()) + raw_array(16, cam) + raw_array(4, idx)
            + raw_array(12, tri))


def expected_records(m, version):
    if version != 1:
        return m["rec"].tobytes()
    r = m["rec"].copy()
    r["v"] = (m["pos"][:, 3] * np.float32(0.25)).astype(np.float32)
    return r.tobytes()


def colours_content(seed):
    return np.random.default_rng(seed + 50).uniform(0, 254, (7, 4)).astype(np.float32)


def hct_block(colours, origin, version):
    head = struct.pack("<4sI3d", b"HCT\0", version, *origin)
    if version == 3:
        return head + raw_array(16, colours.tobytes())
    return head + zlib_arrays([(16, colours.tobytes())])


def page_pixels(seed, size=8):
    rng = np.random.default_rng(seed + 1000)
    rgba = rng.integers(0, 256, (size, size, 4), dtype=np.uint8)
    rgba[..., 3] = 255
    return rgba


def png_of(rgba):
    out = io.BytesIO()
    Image.fromarray(rgba, "RGBA").save(out, format="PNG")
    return out.getvalue()


def bgra_of(rgba):
    return rgba[..., [2, 1, 0, 3]].tobytes()


def map_content(seed, pages, first):
    uvs = np.random.default_rng(seed + 70).uniform(0, 1, (6, 2)).astype(np.float32)
    trec = np.array([[first + (k % pages), k % 6, (k + 1) % 6, (k + 2) % 6] for k in range(5)], np.uint32)
    return uvs, trec


def htt7_block(uvs, trec, page_size, page_count, first):
    return (struct.pack("<4sI4I", b"HTT\0", 7, len(uvs), page_size, page_count, first)
            + raw_array(8, uvs.tobytes()) + raw_array(16, trec.tobytes()))


def htt6_block(uvs, trec, page_size, images):
    out = struct.pack("<4sI3I", b"HTT\0", 6, 0, page_size, len(images))
    out += raw_array(8, uvs.tobytes()) + raw_array(16, trec.tobytes())
    if images:
        out += b"".join(struct.pack("<Q", 0) for _ in images)
        out += b"".join(struct.pack("<I", len(i)) for i in images)
        out += b"".join(images)
    return out


INFO = struct.Struct("<4B5I3Q16f3diI")


def hpm_block(p, version):
    if version == 5:
        return struct.pack("<4sI", b"HPM\0", 5) + INFO.pack(
            p["mesh"], p["tex"], p["col"], 0, p["tri"], p["slack"], p["vtx"], p["bnd"], p["vslack"],
            p["mb"], p["cb"], p["tb"], *p["boxmin"], *p["boxmax"], *p["bmin"], *p["bmax"], *p["origin"],
            p["index"], 0)
    if version == 4:
        return struct.pack("<4sI", b"HPM\0", 4) + struct.pack(
            "<4B5I3Q8f3diI", p["mesh"], p["tex"], p["col"], 0, p["tri"], p["slack"], p["vtx"], p["bnd"],
            p["vslack"], p["mb"], p["cb"], p["tb"], *p["boxmin"], *p["boxmax"], *p["origin"], p["index"], 0)
    return struct.pack("<4sI", b"HPM\0", 3) + struct.pack(
        "<4BIIIQQQQ8f3d8x", p["mesh"], 0, p["tex"], p["col"], p["tri"], p["vtx"], 0, 0, 0, 0, p["tb"],
        *p["boxmin"], *p["boxmax"], *p["origin"])


HEADER = struct.Struct("<16s3I16sIBB6x3d9f3fIIQQ13diI")


def dhm_block(version, h, nodes, ptt, parts, hpm_version, reserved=0):
    out = struct.pack("<4sI", b"DHM\0", version)
    if version == 14:
        out += bytes([reserved])
    region = list(h["centre"]) + list(h["axes"]) + list(h["half"])
    if version >= 13:
        out += HEADER.pack(h["component"], h["q"], h["dq"], h["down"], h["id"], h["count"], h["normal"],
                           h["hasregion"], *region, h["tex"], h["col"], h["tt"], h["tv"], *h["transform"],
                           h["root"], 0)
    else:
        r = bytearray(320)
        struct.pack_into("<16s3I", r, 0, h["component"], h["q"], h["dq"], h["down"])
        if version >= 11:
            size = 256
            struct.pack_into("<16sIBB", r, 28, h["id"], h["count"], h["normal"], h["hasregion"])
            struct.pack_into("<3d9f3f", r, 56, *region)
            struct.pack_into("<II", r, 128, h["tex"], h["col"])
            struct.pack_into("<13di", r, 144, *h["transform"], h["root"])
        elif version == 10:
            size = 320
            struct.pack_into("<16sIBB", r, 92, h["id"], h["count"], h["normal"], h["hasregion"])
            struct.pack_into("<3d9f3f", r, 120, *region)
            struct.pack_into("<IIII", r, 192, h["tex"], h["col"], h["tt"] & 0xFFFFFFFF, h["tv"] & 0xFFFFFFFF)
            struct.pack_into("<13di", r, 208, *h["transform"], h["root"])
        else:
            size = 152
            struct.pack_into("<16sIBB", r, 36, h["id"], h["count"], h["normal"], h["hasregion"])
            struct.pack_into("<3d9f3f", r, 64, *region)
            struct.pack_into("<IIII", r, 136, h["tex"], h["col"], h["tt"] & 0xFFFFFFFF, h["tv"] & 0xFFFFFFFF)
        out += bytes(r[:size])
    out += bytes(h["calc"])
    if version >= 10:
        out += struct.pack("<Q", len(nodes)) + b"".join(struct.pack("<Ifii", *n) for n in nodes)
    if version >= 12:
        out += ptt
    for p in parts:
        out += guid_bytes(p["guid"]) + hpm_block(p, hpm_version)
    return out


def ptt_block(size, count, layers):
    return struct.pack("<4sIIIQ", b"PTT\0", 1, size, count, len(layers)) + b"".join(
        struct.pack("<Q", l) for l in layers)


# --- Reader. ---

def read_zlib_arrays(data, sizes):
    d = zlib.decompressobj()
    raw = d.decompress(data)
    at = 0
    out = []
    for item in sizes:
        cnt = unshuffle(raw[at:at + 8], item)
        n = struct.unpack("<Q", cnt)[0]
        at += 8
        body = bytearray()
        for k in range(0, n, CALL):
            piece = min(CALL, n - k) * item
            body += unshuffle(raw[at:at + piece], item)
            at += piece
        out.append(bytes(body))
    if at != len(raw) or not d.eof:
        raise ValueError("zlib stream does not end after the arrays")
    return out
