"""What the outside checks of laser-scan files share: the tally of checks,
the runs of vmprobe (damaged files under a 2 GB address-space limit), the
files of the work folder, and the writing of ".lsp" face files with their
zlib byte-plane packing."""
import os
import resource
import struct
import subprocess
import zlib


class ProbeChecks:
    """The checks made against one vmprobe in one work folder. Under a
    sanitizer build, which reserves far more address space than any limit
    that would catch a huge allocation, the sanitizer's own allocator checks
    stand in for the limit."""

    def __init__(self, probe, work, sanitized):
        self.probe, self.work, self.sanitized = probe, work, sanitized
        self.failures = []
        os.makedirs(work, exist_ok=True)

    def check(self, cond, what):
        if not cond:
            self.failures.append(what)
            print("FAIL:", what)

    @staticmethod
    def limited():
        limit = 2 << 30
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    def run(self, *args, limit=False):
        # The timeout only turns a hang into a failure; it is not a speed test.
        use_limit = limit and not self.sanitized
        return subprocess.run([self.probe, *args], capture_output=True, timeout=300,
                              preexec_fn=self.limited if use_limit else None)

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)


# --- packing: zlib over byte planes -----------------------------------------

def pack(data, size):
    n = len(data) // size
    planes = bytes(data[r * size + p] for p in range(size) for r in range(n))
    return zlib.compress(planes, 6)


# --- ".lsp" face file ------------------------------------------------------------

LSP_POSE = [0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 10.5, -3.25, 1e6 + 0.125]


def lsp(version, *, ident=(0x0A1B2C3D, 0x4E5F, 0x4061, bytes(range(0x80, 0x88))), stored_face=4, pose_kind=1,
        step=0.00125, scan_value=0x1234, side=16, records=b"", pack_records=False, blocks=(), texts=("", ""),
        image=b"", grid=b"", overrides=(), pose=LSP_POSE):
    """A face file of VERSION and the pose (rotation row by row, then the
    position) stored in it."""
    current = version >= 4
    header = bytearray(176 if current else 168)
    pre = b"TBPC" + struct.pack("<I", version)
    index = struct.pack("<Q", len(blocks))
    index_at = len(pre) + len(header)
    index += b"\0" * (16 * len(blocks))
    text_bytes = b""
    if version >= 6:
        for t in texts:
            units = t.encode("utf-16-le")
            text_bytes += struct.pack("<I", len(units) // 2) + units
    body = bytearray(pre + header + index + text_bytes)
    image_at = len(body)
    body += image
    grid_at = len(body)
    body += grid
    records_at = len(body)
    record_packed = 0
    if pack_records and current:
        packed = pack(records, 76)
        record_packed = len(packed)
        body += packed
    else:
        body += records
    entries = []
    for points, packed in blocks:
        raw = b"".join(struct.pack("<3f", *p[:3]) + bytes(p[3]) for p in points)
        data = pack(raw, 16) if packed else raw
        entries.append((len(body), len(points), len(data) if packed else 0))
        body += data
    for i, e in enumerate(entries):
        struct.pack_into("<QII", body, index_at + 8 + 16 * i, *e)
    h = 8
    struct.pack_into("<IHH8s", body, h, ident[0], ident[1], ident[2], ident[3])
    struct.pack_into("<QQQI", body, h + 16, records_at, grid_at, image_at, len(records) // 76)
    pose = list(pose)
    struct.pack_into("<12d", body, h + 64, *pose)
    if current:
        struct.pack_into("<IIIII", body, h + 44, record_packed, len(grid), len(image), scan_value, side)
        struct.pack_into("<ifi", body, h + 160, stored_face, step, pose_kind)
    else:
        struct.pack_into("<IIIII", body, h + 44, len(grid), len(image), scan_value, side, 0)
        struct.pack_into("<If", body, h + 160, stored_face, step)
    for at, fmt, value in overrides:
        struct.pack_into(fmt, body, at, value)
    return bytes(body), pose


# --- reading ".lsp" face files as the import writes them (version 7) ---------

def unpack(data, size):
    """The elements of a byte-plane packed block: every first byte, then
    every second byte, and so on."""
    n = len(data) // size
    return bytes(data[p * n + r] for r in range(n) for p in range(size))


def _png_size(blob):
    """Width and height of a PNG whose RGBA image data inflates to its rows;
    None when it does not decode."""
    if blob[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    at, idat, header = 8, b"", None
    while at + 8 <= len(blob):
        length, kind = struct.unpack_from(">I4s", blob, at)
        body = blob[at + 8:at + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack_from(">I", blob, at + 8 + length)[0]:
            return None
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    if not header or header[2] != 8 or header[3] != 6:
        return None
    width, height = header[0], header[1]
    try:
        rows = zlib.decompress(idat)
    except zlib.error:
        return None
    return (width, height) if len(rows) == height * (1 + 4 * width) else None


def read_face_file(path):
    """A face file read by the layout: (face, problems). The face holds its
    header fields, the rotation F (rows), the centre, the cells' counts and
    points (u*w, v*w, w, intensity, quality, noise) and the feature records'
    positions and depths."""
    import numpy as np
    with open(path, "rb") as f:
        b = f.read()
    problems = []

    def need(cond, what):
        if not cond:
            problems.append(what)
        return cond

    if not need(len(b) >= 192 and b[:4] == b"TBPC", "magic"):
        return None, problems
    face = {}
    need(struct.unpack_from("<I", b, 4)[0] == 7, "version")
    feat_at, grid_at, image_at = struct.unpack_from("<QQQ", b, 24)
    feats, feat_packed, grid_size, image_size, points, size = struct.unpack_from("<6I", b, 48)
    face["F"] = np.array(struct.unpack_from("<9d", b, 72)).reshape(3, 3)
    face["centre"] = np.array(struct.unpack_from("<3d", b, 144))
    face["index"], face["radians_per_pixel"], face["flags"] = struct.unpack_from("<Ifi", b, 168)
    face["size"], face["points"] = size, points
    need(b[180:184] == b"\0" * 4, "header zero bytes")
    n = struct.unpack_from("<Q", b, 184)[0]
    side = max(size // 256, 4)
    if not need(n == side * side and 192 + 16 * n <= len(b), "cell count %d for size %d" % (n, size)):
        return None, problems
    table = [struct.unpack_from("<QII", b, 192 + 16 * i) for i in range(n)]
    at = 192 + 16 * n
    for _ in range(2):
        units = struct.unpack_from("<I", b, at)[0]
        at += 4 + 2 * units
    need(image_at == at, "image offset %d, texts end at %d" % (image_at, at))
    need(_png_size(b[image_at:image_at + image_size]) == (size, size), "PNG of %d x %d" % (size, size))
    need(grid_at == image_at + image_size, "grid offset")
    g = b[grid_at:grid_at + grid_size]
    if need(len(g) >= 248 and g[:4] == b"TBTH" and struct.unpack_from("<I", g, 4)[0] == 1, "grid magic"):
        s = float(size)
        k = np.array([[s / 2, 0, s / 2], [0, s / 2, s / 2], [0, 0, 1]])
        inverse = np.array(struct.unpack_from("<16f", g, 16)).reshape(4, 4).T  # stored column by column
        want = np.linalg.inv(k @ face["F"])
        need(np.allclose(inverse[:3, :3], want, rtol=1e-4, atol=1e-7), "grid inverse of K.F")
        need(g[80:144] == b"\0" * 64 and g[200:240] == b"\0" * 40, "grid zero areas")
        need(np.allclose(struct.unpack_from("<3d", g, 144), face["centre"]), "grid centre")
        cx, cy, m1, m2 = struct.unpack_from("<IIii", g, 172)
        need((cx, cy, m1, m2) == (side, side, -1, -1), "grid cells %d x %d, %d %d" % (cx, cy, m1, m2))
        factor, one = struct.unpack_from("<fi", g, 192)
        need(factor == 1.0 and one == 1, "grid factor and flag")
        count = struct.unpack_from("<Q", g, 240)[0]
        need(count == n and grid_size == 248 + 12 * n, "grid cell count %d" % count)
        if count == n and grid_size == 248 + 12 * n:
            counts = [struct.unpack_from("<ffI", g, 248 + 12 * i)[2] for i in range(n)]
            need(counts == [t[1] for t in table], "grid counts equal the cell table's")
    need(feat_at == grid_at + grid_size, "features offset")
    if feats <= 32:
        need(feat_packed == 0, "%d features stored packed" % feats)
        records = b[feat_at:feat_at + 76 * feats]
        end = feat_at + 76 * feats
    else:
        need(feat_packed > 0, "%d features stored raw" % feats)
        try:
            records = unpack(zlib.decompress(b[feat_at:feat_at + feat_packed]), 76)
        except zlib.error:
            records = b""
        end = feat_at + feat_packed
    need(len(records) == 76 * feats, "feature records")
    face["features"] = [struct.unpack_from("<3f", records, 76 * i + 48) for i in range(len(records) // 76)]
    cells = []
    for offset, count, packed in table:
        need(offset == end, "cell offset %d, expected %d" % (offset, end))
        if count < 128:
            need(packed == 0, "a cell of %d points packed" % count)
            raw = b[offset:offset + 16 * count]
            end = offset + 16 * count
        else:
            need(packed > 0, "a cell of %d points raw" % count)
            try:
                raw = unpack(zlib.decompress(b[offset:offset + packed]), 16)
            except zlib.error:
                raw = b""
            end = offset + packed
        need(len(raw) == 16 * count, "cell of %d points" % count)
        cells.extend(struct.unpack_from("<3fBBH", raw, 16 * i) for i in range(len(raw) // 16))
    need(end == len(b), "file ends after its cells")
    need(sum(t[1] for t in table) == points and len(cells) == points, "point count %d" % points)
    face["cells"] = cells
    return face, problems


def face_world_points(face):
    """The cell points in the room: F^T K^-1 (U, V, W) + centre."""
    import numpy as np
    if not face["cells"]:
        return np.zeros((0, 3))
    s = float(face["size"])
    k = np.array([[s / 2, 0, s / 2], [0, s / 2, s / 2], [0, 0, 1]])
    uvw = np.array([c[:3] for c in face["cells"]], dtype=np.float64)
    return uvw @ np.linalg.inv(k).T @ face["F"] + face["centre"]


def wall_distance(points, low, high):
    """Each point's distance to the nearest wall of the box [low, high]."""
    import numpy as np
    return np.minimum(np.abs(points - np.array(low)), np.abs(points - np.array(high))).min(axis=1)
