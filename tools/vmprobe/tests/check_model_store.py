#!/usr/bin/env python3
"""Outside check of `vmprobe model-store`.

Models of three parts are written here in every stored generation (model
blocks 14 to 9 with part records 5, 4 and 3, meshes 3, 2 and 1, colours 4
and 3, texture maps 7 and 6 with inline PNG pages, page tables and PNG page
entries) with struct, zlib and numpy, and PIL for the PNG pages. `dump` must
report exactly the written content; `copy` output is parsed here again as
the newest generation and compared; damaged blocks are refused with their
codes; truncated and bit-flipped files never crash or hang the probe.
Usage: check_model_store.py VMPROBE WORK_DIR
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import uuid
import zlib
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from PIL import Image

from model_blocks import *  # noqa: F401,F403  (the block writers)

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
TIMEOUT = 300


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def run(args):
    try:
        done = subprocess.run([probe, "model-store"] + args, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode("utf-8")



# --- One model of three parts in a generation. ---

def make_model(folder, version, stale=False, reserved=0, tree=None):
    os.makedirs(folder, exist_ok=True)
    hpm_version = {14: 5, 13: 5, 12: 5, 11: 4, 10: 4, 9: 3}[version]
    model_id = uuid.uuid4()
    textured = version in (9, 10, 11, 12, 14)
    inline_pages = version <= 11
    puts = []
    parts = []
    first = 0
    for i in range(3):
        tgs_version = [3, 2, 1][i]
        m = mesh_content(i + 1, big_index=(i == 0))
        g = uuid.uuid4()
        path = os.path.join(folder, f"mesh{i}.tgs")
        open(path, "wb").write(tgs_block(m, tgs_version))
        puts += ["--put", "12291", braced(g), "0", path]
        colours = colours_content(i)
        hct_version = [4, 3, 4][i]
        path = os.path.join(folder, f"col{i}.hct")
        open(path, "wb").write(hct_block(colours, m["origin"], hct_version))
        puts += ["--put", "12293", braced(g), "0", path]
        npages = i + 1
        images = [page_pixels(10 * i + k) for k in range(npages)]
        if textured:
            uvs, trec = map_content(i, npages, 0 if inline_pages else first)
            path = os.path.join(folder, f"map{i}.htt")
            if inline_pages:
                open(path, "wb").write(htt6_block(uvs, trec, 8, [png_of(x) for x in images]))
            else:
                open(path, "wb").write(htt7_block(uvs, trec, 8, npages, first))
            puts += ["--put", "12294", braced(g), "0", path]
        else:
            uvs = trec = None
        box_lo = (float(i * 10), -1.0, 0.0, 1.0)
        box_hi = (float(i * 10 + 10), 2.0, 3.0, 1.0)
        if i == 1:
            box_lo, box_hi = (-10.0, 2.0, 0.0, 1.0), (5.0, -1.0, 3.0, 1.0)
        nv = m["interior"] + m["boundary"]
        p = dict(guid=g, mesh=1, tex=1 if textured else 0, col=1, tri=m["itri"], slack=len(m["tri"]) - m["itri"],
                 vtx=nv, bnd=m["boundary"], vslack=len(m["pos"]) - nv,
                 mb=1000 + i, cb=2000 + i, tb=3000 + i if textured else 0,
                 boxmin=box_lo, boxmax=box_hi, bmin=(-1.0, -2.0, -3.0, 1.0), bmax=(4.0, 5.0, 6.0, 1.0),
                 origin=m["origin"], index=[5, 7, 9][i], m=m, tgs=tgs_version, colours=colours, uvs=uvs,
                 trec=trec, images=images, first=first)
        parts.append(p)
        first += npages
    # Page entries of the newer generations: one layer, pages numbered across parts.
    if textured and not inline_pages:
        k = 0
        for p in parts:
            for img in p["images"]:
                path = os.path.join(folder, f"page{k}.png")
                open(path, "wb").write(png_of(img))
                puts += ["--put", "12309", braced(model_id), str(k * 256), path]
                k += 1
        ptt = ptt_block(8, k, [0x100000000])
    else:
        ptt = ptt_block(0, 0, [])
    # Leaves name part indices.
    nodes = tree if tree is not None else [(0, 10.0, ~5, 1), (0, 20.0, ~7, ~9)]
    calc = struct.pack("<10d", *[0.5 * k for k in range(10)]) + bytes(112)
    h = dict(component=uuid.uuid4().bytes_le, q=2, dq=3, down=4, id=model_id.bytes_le, count=3, normal=1,
             hasregion=1, centre=(1.5, 2.5, 3.5), axes=(0, 1, 0, -1, 0, 0, 0, 0, 1), half=(4, 5, 6),
             tex=3 if textured else 0, col=3, tt=sum(p["tri"] for p in parts),
             tv=sum(p["vtx"] for p in parts), transform=[0.25 * k for k in range(13)], root=0, calc=calc)
    if stale:
        h.update(tex=1, col=0, tt=999999, tv=7)
    path = os.path.join(folder, "model.dhm")
    open(path, "wb").write(dhm_block(version, h, nodes, ptt, parts, hpm_version, reserved))
    return dict(path=path, puts=puts, parts=parts, h=h, nodes=nodes, version=version, hpm=hpm_version,
                textured=textured, id=model_id, folder=folder)


def widen(lo, hi):
    f = np.float32
    low = [f(c) * f(1.1) if c < 0 else f(c) * f(0.9) for c in lo[:3]]
    high = [f(c) * f(0.9) if c < 0 else f(c) * f(1.1) for c in hi[:3]]
    return [float(np.float32(v)) for v in low], [float(np.float32(v)) for v in high]


def parse_dump(text):
    lines = text.splitlines()
    out = dict(nodes=[], parts=[], other=[])
    for line in lines:
        w = line.split()
        if not w:
            continue
        if w[0] == "model":
            out["model"] = w
        elif w[0] == "header":
            out["header"] = w
        elif w[0] == "node":
            out["nodes"].append(w)
        elif w[0] == "pages":
            out["pages"] = w
        elif w[0] == "part":
            out["parts"].append(w)
        else:
            out["other"].append(w)
    return out


def check_dump(model, tag):
    cache = os.path.join(model["folder"], "cache")
    arrays = os.path.join(model["folder"], "arrays")
    os.makedirs(arrays, exist_ok=True)
    code, text = run(["dump", model["path"], cache] + model["puts"] + ["--arrays", arrays])
    if code is None:
        failures.append(f"{tag}: dump hung")
        return
    d = parse_dump(text)
    if "model" not in d:
        failures.append(f"{tag}: no model line: {text[:300]!r}")
        return
    expect(f"{tag} exit", code, 0)
    h, parts, version = model["h"], model["parts"], model["version"]
    w = d["model"]
    expect(f"{tag} id", w[2], braced(model["id"]))
    expect(f"{tag} parts", w[6], "3")
    expect(f"{tag} textured", w[8], "3" if model["textured"] else "0")
    expect(f"{tag} coloured", w[10], "3")
    expect(f"{tag} triangles", w[12], str(sum(p["tri"] for p in parts)))
    expect(f"{tag} vertices", w[14], str(sum(p["vtx"] for p in parts)))
    hw = d["header"]
    expect(f"{tag} header words", hw[1:12], ["quality", "2", "depthq", "3", "down", "4", "normal", "1",
                                             "hasregion", "1", "region"])
    region = [fmt_d(v) for v in h["centre"]] + [fmt_f(v) for v in h["axes"]] + [fmt_f(v) for v in h["half"]]
    expect(f"{tag} region", hw[12:27], region)
    transform = [fmt_d(v) for v in h["transform"]]
    if version == 9:
        transform = [fmt_d(v) for v in (1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1)]
    expect(f"{tag} transform", hw[28:41], transform)
    root, nodes = int(w[16]), int(w[18])
    if version == 9:
        # Built from the boxes: N - 1 nodes, one leaf per part index.
        expect(f"{tag} built nodes", nodes, 2)
        leaves = sorted(int(x) for n in d["nodes"] for x in (n[7], n[9]) if int(x) < 0)
        expect(f"{tag} leaves", leaves, sorted(~k for k in range(3)))
    else:
        expect(f"{tag} root", root, 0)
        expect(f"{tag} nodes", [(int(n[3]), float(n[5]), int(n[7]), int(n[9])) for n in d["nodes"]],
               [(a, s, b, c) for a, s, b, c in model["nodes"]])
    pw = d["pages"]
    total_pages = sum(len(p["images"]) for p in parts)
    if model["textured"]:
        expect(f"{tag} pages", pw[1:], ["size", "8", "count", str(total_pages), "layers", "1"])
    for i, p in enumerate(parts):
        if i >= len(d["parts"]):
            failures.append(f"{tag}: part {i} missing")
            continue
        pw = d["parts"][i]
        expect(f"{tag} part {i} id", pw[3], braced(p["guid"]))
        index = i if version == 9 else p["index"]
        expect(f"{tag} part {i} index", pw[5], str(index))
        tex_flag = "1" if model["textured"] else "0"
        expect(f"{tag} part {i} flags", pw[7:10], ["1", tex_flag, "1"])
        counts = [p["tri"], p["slack"], p["vtx"], p["bnd"], p["vslack"]]
        expect(f"{tag} part {i} counts", [pw[11], pw[13], pw[15], pw[17], pw[19]], [str(c) for c in counts])
        tb = p["tb"]
        if version <= 11 and model["textured"]:
            # Collected maps were stored back without their pages.
            tb = 8 * len(p["uvs"]) + 16 * len(p["trec"])
        if model["hpm"] == 3:
            sizes = [148 * p["vtx"] + 12 * p["tri"], 16 * p["vtx"], tb]
        else:
            sizes = [p["mb"], p["cb"], tb]
        expect(f"{tag} part {i} bytes", pw[21:24], [str(s) for s in sizes])
        if model["hpm"] == 5:
            bounds = [fmt_f(v) for v in p["bmin"][:3] + p["bmax"][:3]]
        else:
            lo, hi = widen(p["boxmin"], p["boxmax"])
            bounds = [fmt_f(v) for v in lo + hi]
        expect(f"{tag} part {i} bounds", pw[25:31], bounds)
        if model["textured"]:
            first = sum(len(q["images"]) for q in parts[:i])
            expect(f"{tag} part {i} tex", pw[32:36], ["6", "8", str(len(p["images"])), str(first)])
            trec = p["trec"].copy()
            if version <= 11:
                trec[:, 0] += first
            expect(f"{tag} part {i} trec", open(os.path.join(arrays, f"{i}.trec"), "rb").read(), trec.tobytes())
            expect(f"{tag} part {i} uv", open(os.path.join(arrays, f"{i}.uv"), "rb").read(), p["uvs"].tobytes())
        m = p["m"]
        for ext, data in (("pos", m["pos"].tobytes()), ("tri", m["tri"].tobytes()), ("cam", m["cam"].tobytes()),
                          ("idx", m["idx"].tobytes()), ("rec", expected_records(m, p["tgs"])),
                          ("col", p["colours"].tobytes())):
            expect(f"{tag} part {i} {ext}", open(os.path.join(arrays, f"{i}.{ext}"), "rb").read(), data)
    if model["textured"]:
        k = 0
        for p in parts:
            for img in p["images"]:
                got = open(os.path.join(arrays, f"page_0_{k}.bgra"), "rb").read()
                expect(f"{tag} page {k}", got, bgra_of(img))
                k += 1
    return d


# --- Reading the newest generation back here. ---

class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("short")
        b = self.data[self.at:self.at + n]
        self.at += n
        return b

    def unpack(self, fmt):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))


def check_copy(model):
    cache = os.path.join(model["folder"], "cache")
    out = os.path.join(model["folder"], "copy.dhm")
    code, text = run(["copy", model["path"], cache, out])
    expect("copy exit", code, 0)
    lines = text.splitlines()
    entries = {}
    part_ids = []
    for line in lines:
        w = line.split(" ", 4)
        if w[0] == "entry":
            entries[(int(w[1]), w[2], int(w[3]))] = w[4]
        elif w[0] == "part":
            part_ids.append(w[2])
    r = Reader(open(out, "rb").read())
    tag, version = r.unpack("<4sI")
    expect("copy tag", (tag, version), (b"DHM\0", 14))
    expect("copy reserved byte", r.take(1), b"\0")
    hv = r.unpack(HEADER.format)
    expect("copy part count", hv[5], 3)
    calc = r.take(192)
    expect("copy calculation record", calc, bytes(model["h"]["calc"]))
    nn = r.unpack("<Q")[0]
    nodes = [r.unpack("<Ifii") for _ in range(nn)]
    expect("copy tree", [(a, float(np.float32(s)), b, c) for a, s, b, c in nodes],
           [(a, float(np.float32(s)), b, c) for a, s, b, c in model["nodes"]])
    ptag, pver, psize, pcount, nlayers = r.unpack("<4sIIIQ")
    layers = [r.unpack("<Q")[0] for _ in range(nlayers)]
    expect("copy page table", (ptag, pver, psize, pcount, layers), (b"PTT\0", 1, 8, 6, [0x100000000]))
    model_id = braced(uuid.UUID(bytes_le=hv[4]))
    for i, p in enumerate(model["parts"]):
        gid = braced(uuid.UUID(bytes_le=r.take(16)))
        expect(f"copy part {i} id", gid, part_ids[i] if i < len(part_ids) else None)
        tag, ver = r.unpack("<4sI")
        info = INFO.unpack(r.take(INFO.size))
        expect(f"copy part {i} record", (tag, ver, info[0:3], info[4:9]),
               (b"HPM\0", 5, (1, 1, 1), (p["tri"], p["slack"], p["vtx"], p["bnd"], p["vslack"])))
        m = p["m"]
        sizes = (16 * len(m["pos"]) + 12 * len(m["rec"]) + 12 * len(m["tri"]) + 16 * len(m["cam"])
                 + 4 * len(m["idx"]), 16 * len(p["colours"]), 8 * len(p["uvs"]) + 16 * len(p["trec"]))
        expect(f"copy part {i} sizes", info[9:12], sizes)
        expect(f"copy part {i} index", info[-2], p["index"])
        # The entries, parsed here.
        tgs = open(entries[(12291, gid, 0)], "rb").read()
        head = struct.unpack("<4sIIIII3d", tgs[:48])
        expect(f"copy part {i} tgs head", head[:5], (b"TGS\0", 3, m["itri"], m["interior"], m["boundary"]))
        arrays = read_zlib_arrays(tgs[48:], [16, 12, 12, 16, 4])
        expect(f"copy part {i} tgs arrays", arrays,
               [m["pos"].tobytes(), m["tri"].tobytes(), expected_records(m, p["tgs"]), m["cam"].tobytes(),
                m["idx"].tobytes()])
        hct = open(entries[(12293, gid, 0)], "rb").read()
        expect(f"copy part {i} hct head", struct.unpack("<4sI3d", hct[:32]), (b"HCT\0", 4) + tuple(m["origin"]))
        expect(f"copy part {i} colours", read_zlib_arrays(hct[32:], [16]), [p["colours"].tobytes()])
        htt = open(entries[(12294, gid, 0)], "rb").read()
        first = p["first"]
        expect(f"copy part {i} htt head", struct.unpack("<4sI4I", htt[:24]),
               (b"HTT\0", 7, 6, 8, len(p["images"]), first))
        uv_end = 24 + 8 + 8 * len(p["uvs"])
        expect(f"copy part {i} uvs", htt[24:uv_end], raw_array(8, p["uvs"].tobytes()))
        expect(f"copy part {i} trec", htt[uv_end:], raw_array(16, p["trec"].tobytes()))
    expect("copy ends", r.at, len(r.data))
    k = 0
    for p in model["parts"]:
        for img in p["images"]:
            path = entries.get((12309, model_id, k * 256))
            if path is None:
                failures.append(f"copy page {k}: no entry")
            else:
                got = np.array(Image.open(path).convert("RGBA"))
                expect(f"copy page {k} pixels", got.tobytes(), img.tobytes())
            k += 1


# --- The generations. ---
models = {}
for version in (14, 13, 12, 11, 10, 9):
    model = make_model(os.path.join(work, f"v{version}"), version, stale=(version == 14))
    models[version] = model
    check_dump(model, f"v{version}")
check_copy(models[14])

# --- Refusals. ---

def refusal(tag, args, wanted_line):
    code, text = run(args)
    if code is None:
        failures.append(f"{tag}: hung")
        return
    if code == 0:
        failures.append(f"{tag}: exit 0")
    if wanted_line not in text.splitlines():
        failures.append(f"{tag}: wanted {wanted_line!r}, got {text[-300:]!r}")


bad = make_model(os.path.join(work, "reserved"), 14, reserved=1)
refusal("reserved byte", ["dump", bad["path"], os.path.join(bad["folder"], "cache")] + bad["puts"], "result 0x8000FFFF")
v15 = os.path.join(work, "v15.dhm")
data = bytearray(open(models[14]["path"], "rb").read())
data[4] = 15
open(v15, "wb").write(data)
refusal("version 15", ["dump", v15, os.path.join(work, "c15")], "result 0x85000001")
own = make_model(os.path.join(work, "own_child"), 13, tree=[(0, 1.0, ~5, 0), (0, 2.0, ~7, ~9)])
refusal("own child", ["dump", own["path"], os.path.join(own["folder"], "cache")] + own["puts"], "result 0x80070057")
pages = bytearray(open(models[14]["path"], "rb").read())
ptt_at = 8 + 1 + 264 + 192 + 8 + 2 * 16
struct.pack_into("<I", pages, ptt_at + 12, (1 << 24) + 1)
big = os.path.join(work, "pages.dhm")
open(big, "wb").write(pages)
refusal("page count", ["dump", big, os.path.join(work, "cbig")], "result 0x80070057")
m0 = models[14]["parts"][0]["m"]
for tag, block in (("tgs slots", tgs_block(m0, 3, boundary=5)),
                   ("tgs corner", tgs_block(dict(m0, tri=np.where(m0["tri"] == 6, 7, m0["tri"]).astype(np.uint32)), 3)),
                   ("tgs listed vertex", tgs_block(dict(m0, idx=np.where(np.arange(len(m0["idx"])) == 3, 7,
                                                                         m0["idx"]).astype(np.uint32)), 3)),
                   ("tgs camera list", tgs_block(dict(m0, cam=np.array([[3, 30, 0, 250], [5, 50, 250, 51]],
                                                                      np.uint32)), 3))):
    folder = os.path.join(work, tag.replace(" ", "_"))
    os.makedirs(folder)
    path = os.path.join(folder, "mesh.tgs")
    open(path, "wb").write(block)
    puts = list(models[14]["puts"])
    puts[4] = path
    refusal(tag, ["dump", models[14]["path"], os.path.join(folder, "cache")] + puts, "load 0 0x85000003")

# --- Damaged files never crash or hang. ---
rng = random.Random(65)
jobs = []


def damaged(data):
    data = bytearray(data)
    if rng.random() < 0.5 and len(data) > 1:
        return bytes(data[:rng.randrange(1, len(data))])
    for _ in range(rng.randint(1, 4)):
        k = rng.randrange(len(data))
        data[k] ^= 1 << rng.randrange(8)
    return bytes(data)


def find_put(model, code, index):
    seen = 0
    for k in range(0, len(model["puts"]), 5):
        if model["puts"][k + 1] == str(code):
            if seen == index:
                return k
            seen += 1
    return None


targets = [("dhm", models[14], None), ("tgs3", models[14], find_put(models[14], 12291, 0)),
           ("hct4", models[14], find_put(models[14], 12293, 0)), ("htt7", models[14], find_put(models[14], 12294, 0)),
           ("htt6", models[11], find_put(models[11], 12294, 1)), ("tgs1", models[12], find_put(models[12], 12291, 2))]
for name, model, put in targets:
    source = model["path"] if put is None else model["puts"][put + 4]
    original = open(source, "rb").read()
    for n in range(16):
        folder = os.path.join(work, f"bad_{name}_{n}")
        os.makedirs(folder)
        path = os.path.join(folder, os.path.basename(source))
        open(path, "wb").write(damaged(original))
        puts = list(model["puts"])
        model_path = model["path"]
        if put is None:
            model_path = path
        else:
            puts[put + 4] = path
        jobs.append((f"{name} {n}", ["dump", model_path, os.path.join(folder, "cache")] + puts
                     + ["--arrays", folder]))


def run_damaged(job):
    tag, args = job
    try:
        done = subprocess.run([probe, "model-store"] + args, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return f"{tag}: hung"
    if done.returncode < 0 or done.returncode > 2:
        return f"{tag}: exit {done.returncode}: {done.stderr[-300:]!r}"
    return None


with ThreadPoolExecutor(8) as pool:
    for problem in pool.map(run_damaged, jobs):
        if problem:
            failures.append(problem)

if failures:
    print("\n".join(failures[:80]))
    print(f"{len(failures)} failures")
    sys.exit(1)
print("model-store checks passed")
