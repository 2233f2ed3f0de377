"""Outside check of `scan-inputs`, `align-component` and `feature-array`.

Laser-scan face files, 'SFBT' blocks and the reading of alignment component
files are written here independently (struct, zlib and numpy only) and what
vmprobe reports is compared with what was written: the cube rig and the
scans' instances with their poses and prior words, the features each face
loads under a cap and a threshold, the run extension of a written component
file, repeated saves that keep the file as it is, and single feature-array
blocks. Damaged files run under a 2 GB address-space limit and must be
refused without a crash or a hang.

usage: check_scan_align.py VMPROBE WORK_DIR [SANITIZE]
"""
import json
import os
import random
import shutil
import struct
import sys
import zlib

import numpy as np

from scan_check_support import ProbeChecks, lsp

PROBE, WORK = sys.argv[1], sys.argv[2]
SANITIZED = len(sys.argv) > 3 and sys.argv[3] != ""
CHECKS = ProbeChecks(PROBE, WORK, SANITIZED)
check, run, path, write, failures = CHECKS.check, CHECKS.run, CHECKS.path, CHECKS.write, CHECKS.failures

CUBE_RIG = "{1E204070-A17D-444E-9455-493C15B37B93}"
SCAN_CLASS = "{41320D78-E976-46E2-8215-731F5F2F0DCE}"
FACES = [
    [[0, 0, 1], [-1, 0, 0], [0, -1, 0]],
    [[1, 0, 0], [0, 0, 1], [0, -1, 0]],
    [[0, 0, -1], [1, 0, 0], [0, -1, 0]],
    [[-1, 0, 0], [0, 0, -1], [0, -1, 0]],
    [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
    [[-1, 0, 0], [0, 1, 0], [0, 0, -1]],
]
WORDS = {0: (0x40000, 0, 0), 2: (0x40100, 0, 0xD02), 4: (0x40000, 0, 0xB02), 5: (0x60000, 0x3, 0xA03)}
OTHER_WORDS = (0x60100, 0x403, 0xC03)


def lines(result):
    return [json.loads(l) for l in result.stdout.decode().splitlines() if l.strip()]


# --- laser-scan face files ----------------------------------------------------

def guid_text(d1, d2, d3, d4):
    return "{%08X-%04X-%04X-%s-%s}" % (d1, d2, d3, d4[:2].hex().upper(), d4[2:].hex().upper())


def face_file(ident, face, kind, rotation, position, records, side=32, texts=("", "")):
    """A version-7 face file: preamble, 176-byte header, empty block index,
    the two texts, then the record table."""
    return lsp(7, ident=ident, stored_face=face, pose_kind=kind, step=0.001, scan_value=0x55, side=side,
               records=records, texts=texts, pose=list(np.asarray(rotation).reshape(9)) + list(position))[0]


def scan_records(n, seed):
    """n records; value 15 (the rank) all different, value 17 the load value."""
    rng = random.Random(seed)
    ranks = rng.sample(range(100000), n)
    out = bytearray()
    table = []
    for i in range(n):
        descriptor = [rng.uniform(-1, 1) for _ in range(12)]
        x, y = rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5)
        rank = ranks[i] / 8.0
        load = rng.uniform(0, 10)
        out += struct.pack("<12f2fIfIfI", *descriptor, x, y, 7000 + i, rank, 0xDEADBEEF, load, 0xFF000000 | i)
        table.append((struct.unpack("<f", struct.pack("<f", rank))[0], struct.unpack("<f", struct.pack("<f", load))[0]))
    return bytes(out), table


def rotation(seed):
    q, r = np.linalg.qr(np.random.default_rng(seed).normal(size=(3, 3)))
    q = q @ np.diag(np.sign(np.diag(r)))
    return q if np.linalg.det(q) > 0 else -q


def scan_checks():
    scan_a = (0x12345678, 0x9ABC, 0x4DEF, bytes([0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8]))
    scan_b = (0x0F1E2D3C, 0x4B5A, 0x4978, bytes([0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1, 0xE0, 0xFF]))
    world = rotation(5)  # the scan's own frame, the same through every face
    position_a = [12.5, -3.25, 101.0]
    position_b = [-7.0, 44.125, 2.5]
    stored_b = np.random.default_rng(9).normal(size=(3, 3))  # arbitrary stored rotation
    big, big_table = scan_records(1000, 1)
    small, small_table = scan_records(50, 2)
    files = []
    expected = []
    for face in (2, 0, 4):
        stored = np.asarray(FACES[face], float).T @ world
        records, table = (big, big_table) if face == 2 else (small, small_table)
        files.append(write("a%d.lsp" % face, face_file(scan_a, face, 5, stored, position_a, records)))
        # The first face (2) made the instance: F_2 R_s = world.
        expected.append((scan_a, face, 5, world, position_a, table))
    files.append(write("b1.lsp", face_file(scan_b, 1, 2, stored_b, position_b, small, texts=("x", "y"))))
    expected.append((scan_b, 1, 2, np.asarray(FACES[1], float) @ stored_b, position_b, small_table))

    result = run("scan-inputs", *files, "--cap", "100")
    check(result.returncode == 0, "scan-inputs exits 0 (%r)" % result.stderr[-300:])
    out = lines(result)
    check(len(out) == 5, "one line per input and a summary")
    if len(out) != 5:
        return
    check(out[4] == {"rigs": 1, "instances": 2}, "one cube rig and two instances: %r" % out[4])
    for line, (ident, face, kind, rot, pos, table) in zip(out, expected):
        what = "face %d of %s" % (face, guid_text(*ident))
        check(line["face"] == face and line["cameraIndex"] == face, what + ": camera index is the face")
        check(line["classId"] == SCAN_CLASS and line["rigId"] == CUBE_RIG, what + ": class and rig ids")
        check(line["instanceId"] == guid_text(*ident), what + ": instance id is the scan id")
        check(line["instanceName"] == "Scan " + guid_text(*ident), what + ": instance name")
        check(line["size"] == 32, what + ": face size")
        check(line["intrinsicsFlags"] == 0x2851, what + ": intrinsics flags")
        words = WORDS.get(kind, OTHER_WORDS)
        check((line["poseWord"], line["priorA"], line["priorB"]) == words, what + ": position-kind words")
        R = np.asarray(line["rotation"]).reshape(3, 3)
        t = np.asarray(line["translation"])
        check(np.allclose(R, rot, rtol=0, atol=1e-12), what + ": instance rotation F R_s")
        check(np.allclose(t, -R @ np.asarray(pos), rtol=1e-12, atol=1e-9), what + ": instance translation -R P")
        if ident is scan_a:
            check(np.allclose(R, world, rtol=0, atol=1e-12), what + ": the same pose whichever face came first")
        feats = line["features"]
        check(feats["kinds"] == [0, 1, 2, 4, 5, 6], what + ": all six kinds loaded")
        ranks = [r for r, _ in table]
        want = sorted(ranks, reverse=True)[:100] if len(ranks) > 100 else ranks
        check(feats["count"] == len(want) and feats["keys"] == want, what + ": capped keys, largest first")

    # The threshold drops by moving the last record into the gap.
    threshold = 6.5
    ranks = [r for r, _ in big_table]
    loads = [l for _, l in big_table]
    order = list(range(len(ranks)))
    n = len(order)
    i = 0
    while i < n:
        if loads[order[i]] < threshold:
            order[i] = order[n - 1]
            n -= 1
        else:
            i += 1
    want = [ranks[k] for k in order[:n]]
    result = run("scan-inputs", files[0], "--threshold", str(threshold))
    out = lines(result)
    check(result.returncode == 0 and len(out) == 2, "scan-inputs with a threshold runs")
    if len(out) == 2:
        check(out[0]["features"]["keys"] == want, "threshold keeps the records at or above it, in swap order")

    # Damaged face files: refused or read, never a crash or a hang.
    rng = random.Random(3)
    sound = face_file(scan_a, 2, 5, world, position_a, small)
    for k in range(40):
        data = bytearray(sound)
        if k % 2:
            data = data[: rng.randrange(len(data))]
        else:
            for _ in range(4):
                data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        name = write("damaged.lsp", bytes(data))
        result = run("scan-inputs", name, "--cap", "10", limit=True)
        check(result.returncode in (0, 1), "damaged face file %d: exit %d" % (k, result.returncode))


# --- alignment component files ------------------------------------------------

def run_key_text(key):
    sums = [0, 0, 0, 0]
    for i, b in enumerate(key):
        a = b ^ i
        for j, m in enumerate((123235, 12963745, 7655, 111927641)):
            sums[j] = (sums[j] + (a ^ ((a * m) & 0xFFFFFFFF))) & 0xFFFFFFFF
    s1, s2, s3, s4 = sums
    return b"".join(struct.pack("<I", s) for s in (s2, s3, s1, s4)).hex()


def parse_component(data):
    tag, version = struct.unpack_from("<4sI", data, 0)
    assert tag == b"TBSM" and version == 15
    extension, = struct.unpack_from("<Q", data, 8 + 248)
    tag, version = struct.unpack_from("<4sI", data, extension)
    assert tag == b"TBRE" and version == 4
    key = data[extension + 8: extension + 24]
    groups, names, pairs, texts, tail = struct.unpack_from("<IIIIQ", data, extension + 24)
    at = extension + 48

    def text():
        nonlocal at
        n, = struct.unpack_from("<I", data, at)
        value = data[at + 4: at + 4 + 2 * n].decode("utf-16-le")
        at += 4 + 2 * n
        return value

    def records(size):
        nonlocal at
        n, = struct.unpack_from("<Q", data, at)
        at += 8 + n * size
        return n

    for _ in range(texts):
        text()
    group_records = records(112)
    for _ in range(names):
        text()
    for _ in range(2 * pairs):
        text()
    control_records = records(144)
    assert at == tail, "the tail follows the lists"
    tag, version, descriptor_size = struct.unpack_from("<4sII", data, tail)
    assert tag == b"TBRD" and version == 3
    section, = struct.unpack_from("<Q", data, tail + 12)
    inflated = zlib.decompress(data[tail + 20: tail + 20 + section])
    keypoints = (len(inflated) - 8) // 24
    # Byte-plane shuffling moves bytes, so sums survive it.
    key_sum = sum(inflated) - sum(struct.pack("<Q", keypoints))
    at = tail + 20 + section
    count, = struct.unpack_from("<Q", data, at)
    descriptors = data[at + 8: at + 8 + count]
    return {
        "tbre": {"version": 4, "runKey": key.hex(), "runKeyText": run_key_text(key), "texts": texts, "pairs": pairs,
                 "controlPoints": names, "groupRecords": group_records, "tailPosition": tail},
        "tbrd": {"version": 3, "descriptorSize": descriptor_size, "keypoints": keypoints,
                 "sum": key_sum + sum(descriptors)},
        "controlRecords": control_records,
        "descriptorBytes": count,
    }


def component_checks():
    name = path("run.vmalign")
    # Five cameras: the input table's entries 0 and 4 share a bucket, whose
    # order a load once turned round.
    result = run("align-component", "write", name, "--cameras", "5", "--points", "200", "--observations", "700",
                 "--texts", "3", "--pairs", "2", "--control-points", "3", "--keypoints", "120",
                 "--descriptor-size", "40", "--seed", "11")
    check(result.returncode == 0, "align-component write exits 0 (%r)" % result.stderr[-300:])
    with open(name, "rb") as f:
        data = f.read()
    try:
        parsed = parse_component(data)
    except (AssertionError, struct.error, zlib.error) as e:
        check(False, "the written component parses: %r" % e)
        return
    check(parsed["controlRecords"] == 3, "one control-point record per control point")
    check(parsed["descriptorBytes"] == 120 * 40, "descriptor bytes are keypoints x size")
    dump = run("align-component", "dump", name)
    check(dump.returncode == 0, "align-component dump exits 0")
    first = lines(dump)
    check(len(first) == 1, "dump prints one line")
    if len(first) != 1:
        return
    first = first[0]
    check(first["tbre"] == parsed["tbre"], "extension matches the independent parse: %r / %r" %
          (first["tbre"], parsed["tbre"]))
    check(first["tbrd"] == parsed["tbrd"], "feature data match the independent parse: %r / %r" %
          (first["tbrd"], parsed["tbrd"]))
    check(first["tbre"]["texts"] == 3 and first["tbre"]["pairs"] == 2 and first["tbre"]["groupRecords"] == 5,
          "counts as written")
    zero = run_key_text(bytes(16))
    check(zero == "0053b95c40040e0040a6e10080a19120", "the zero key's text")

    for round in range(3):
        result = run("align-component", "resave", name)
        check(result.returncode == 0, "resave %d exits 0" % round)
        with open(name, "rb") as f:
            check(f.read() == data, "resave %d keeps the file byte for byte" % round)
        again = lines(run("align-component", "dump", name))
        check(again == [first], "resave %d keeps the dump" % round)

    # Damaged component files: refused or read, never a crash or a hang.
    rng = random.Random(4)
    for k in range(40):
        damaged = bytearray(data)
        if k % 2:
            damaged = damaged[: rng.randrange(len(damaged))]
        else:
            for _ in range(4):
                damaged[rng.randrange(len(damaged))] ^= 1 << rng.randrange(8)
        target = write("damaged.vmalign", bytes(damaged))
        result = run("align-component", "dump", target, limit=True)
        check(result.returncode in (0, 1), "damaged component %d: dump exit %d" % (k, result.returncode))
        result = run("align-component", "resave", target, limit=True)
        check(result.returncode in (0, 1), "damaged component %d: resave exit %d" % (k, result.returncode))


# --- feature-array blocks -------------------------------------------------------

def sfbt(kind, size, count, data, version=1):
    return b"SFBT" + struct.pack("<IIII", version, kind, size, count) + data


def feature_array_checks():
    data = bytes(random.Random(6).randrange(256) for _ in range(48 * 9))
    result = run("feature-array", "read", write("kind4.sfbt", sfbt(4, 48, 9, data)))
    check(result.returncode == 0, "a sound block reads")
    out = lines(result)
    check(out == [{"kind": 0, "count": 9, "elementSize": 48, "sum": sum(data)}], "block reads back as kind 0: %r" % out)
    for what, block in (("count x size above 2^32", sfbt(4, 0x10000, 0x10001, b"\0" * 64)),
                        ("element size 0", sfbt(2, 0, 5, b"\0" * 64)),
                        ("version 2", sfbt(4, 48, 1, b"\0" * 48, version=2))):
        result = run("feature-array", "read", write("bad.sfbt", block), limit=True)
        check(result.returncode == 1, "%s is refused (exit %d)" % (what, result.returncode))


scan_checks()
component_checks()
feature_array_checks()
shutil.rmtree(WORK, ignore_errors=True)
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("all checks passed")
