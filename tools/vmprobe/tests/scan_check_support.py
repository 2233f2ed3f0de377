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
