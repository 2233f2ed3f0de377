#!/usr/bin/env python3
"""Outside check of `vmprobe part-cut`: a sphere's surface from camera rays.

The scene is made here: 2500 samples spread evenly over the unit sphere
(a Fibonacci lattice), size 0.05, grid origin 0 and cell size 0.5, and 14
pinhole cameras of 320 x 240 pixels with focal length 250 at distance 4
looking at the centre: eight on the equator, three 55 degrees above it and
three 55 degrees below. A sample is observed, with weight 1, by every camera
that faces it (the sphere's normal points towards the camera) and sees it
inside its image.

The probe's cut graph is checked with networkx: the maximum flow of the
dumped graph equals the probe's flow F exactly, and the cut given by the
labels after the flow (label 1 on the source side) has capacity F. The PLY
surface is checked on its own: every edge in exactly two triangles, each
directed edge once, every vertex one fan, one component with Euler
characteristic 2, a positive signed volume within 10 % of 4 pi / 3, 99 % of
the vertices within 0.05 of the sphere and none beyond 0.5, at most 10
repair passes. Malformed sample and camera files exit non-zero, without a
crash, within the time limit.
Usage: check_part_cut.py VMPROBE WORK_DIR
"""
import math
import os
import struct
import subprocess
import sys

import networkx as nx
import numpy as np

from surface_check_support import sphere_views, surface_topology

failures = []


def fail(what, detail):
    failures.append(f"{what}: {detail}")


def cameras():
    K = np.array([[250.0, 0, 160.0], [0, 250.0, 120.0], [0, 0, 1]])
    return [(K, R, centre) for R, centre in sphere_views(4.0)]


def scene(work):
    n = 2500
    i = np.arange(n) + 0.5
    z = 1 - 2 * i / n
    r = np.sqrt(1 - z * z)
    phi = math.pi * (3 - math.sqrt(5)) * np.arange(n)
    P = np.column_stack([r * np.cos(phi), r * np.sin(phi), z])
    cams = cameras()
    camdir = os.path.join(work, "cameras")
    os.makedirs(camdir, exist_ok=True)
    seen = [[] for _ in range(n)]
    for c, (K, R, C) in enumerate(cams):
        name = f"cam{c:02d}"
        with open(os.path.join(camdir, name + ".camera"), "w") as f:
            f.write(" ".join(repr(float(v)) for v in K.ravel()) + "\n0 0 0\n")
            f.write(" ".join(repr(float(v)) for v in R.ravel()) + "\n")
            f.write(" ".join(repr(float(v)) for v in C) + "\n320 240\n")
        q = (P - C) @ R  # camera coordinates: R^T (X - C)
        u = 250.0 * q[:, 0] / q[:, 2] + 160.0
        v = 250.0 * q[:, 1] / q[:, 2] + 120.0
        facing = np.einsum("ij,ij->i", P, C - P) > 0
        inside = (q[:, 2] > 0) & (u >= 0) & (u <= 320) & (v >= 0) & (v <= 240)
        for k in np.nonzero(facing & inside)[0]:
            seen[k].append(name)
    lines = ["grid 0 0 0 0.5"]
    for k in range(n):
        lines.append(" ".join(repr(float(x)) for x in P[k]) + " 0.05 " + " ".join(f"{c}:1" for c in seen[k]))
    samples = os.path.join(work, "samples.txt")
    with open(samples, "w") as f:
        f.write("\n".join(lines) + "\n")
    return samples, camdir


def read_graph(path):
    data = open(path, "rb").read()
    (t,) = struct.unpack_from("<Q", data, 0)
    rec = np.frombuffer(data, dtype=np.dtype([("nb", "<u4", 4), ("cap", "<i8", 4), ("term", "<i8"), ("side", "u1"),
                                              ("flow_label", "u1"), ("label", "u1"), ("zero", "u1", 5)]),
                        count=t, offset=8)
    (flow,) = struct.unpack_from("<q", data, 8 + 64 * t)
    if len(data) != 8 + 64 * t + 8:
        fail("graph", f"{len(data)} bytes for {t} tetrahedra")
    return rec, flow


def check_graph(rec, flow):
    if np.any(rec["zero"] != 0):
        fail("graph", "padding bytes are not zero")
    G = nx.DiGraph()
    t = len(rec)
    S, T = "s", "t"
    G.add_node(S)
    G.add_node(T)

    def add(a, b, c):
        if c <= 0:
            return
        if G.has_edge(a, b):
            G[a][b]["capacity"] += c
        else:
            G.add_edge(a, b, capacity=c)

    nb = rec["nb"]
    cap = rec["cap"]
    for u in range(t):
        for k in range(4):
            r = int(nb[u, k])
            if r != 0xFFFFFFFF:
                add(u, r >> 2, int(cap[u, k]))
        side = int(rec["side"][u])
        if side == 1:
            add(S, u, int(rec["term"][u]))
        elif side == 2:
            add(u, T, int(rec["term"][u]))
    value = nx.maximum_flow_value(G, S, T)
    if value != flow:
        fail("flow", f"networkx finds {value}, the probe {flow}")
    label = rec["flow_label"]
    cut = 0
    for a, b, d in G.edges(data=True):
        la = 1 if a == S else (2 if a == T else int(label[a]))
        lb = 1 if b == S else (2 if b == T else int(label[b]))
        if la == 1 and lb == 2:
            cut += d["capacity"]
    if cut != flow:
        fail("cut", f"the labels after the flow cut {cut}, the flow is {flow}")
    if not np.all(np.isin(rec["label"], [1, 2])):
        fail("labels", "a label after the clean-up other than 1 or 2")
    return value


def read_ply(path):
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode().split("\n")
    if header[1] != "format binary_little_endian 1.0":
        fail("ply", header[1])
    nv = nf = 0
    for line in header:
        if line.startswith("element vertex"):
            nv = int(line.split()[2])
        if line.startswith("element face"):
            nf = int(line.split()[2])
    V = np.frombuffer(data, dtype="<f4", count=3 * nv, offset=end).reshape(nv, 3).astype(np.float64)
    F = np.frombuffer(data, dtype=np.dtype([("n", "u1"), ("v", "<i4", 3)]), count=nf, offset=end + 12 * nv)
    if np.any(F["n"] != 3):
        fail("ply", "a face that is not a triangle")
    if end + 12 * nv + 13 * nf != len(data):
        fail("ply", "bytes left over")
    return V, F["v"].astype(np.int64)


def check_surface(V, F):
    if len(F) == 0:
        fail("surface", "no triangles")
        return
    directed, bad, used, components = surface_topology(F)
    if any(c != 1 for c in directed.values()):
        fail("surface", "a directed edge appears more than once")
    if any((b, a) not in directed for (a, b) in directed):
        fail("surface", "an edge without its opposite (not in exactly two triangles)")
    if bad:
        fail("surface", f"{bad} vertices are not one fan")
    if components != 1:
        fail("surface", f"{components} components")
    euler = len(used) - len(directed) // 2 + len(F)
    if euler != 2:
        fail("surface", f"Euler characteristic {euler}")
    a, b, c = V[F[:, 0]], V[F[:, 1]], V[F[:, 2]]
    volume = np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6.0
    ball = 4.0 / 3.0 * math.pi
    if not (volume > 0 and abs(volume - ball) <= 0.1 * ball):
        fail("surface", f"signed volume {volume}, the ball's {ball}")
    d = np.abs(np.linalg.norm(V[used], axis=1) - 1.0)
    if np.mean(d <= 0.05) < 0.99:
        fail("surface", f"only {np.mean(d <= 0.05):.3f} of the vertices within 0.05 of the sphere")
    if np.any(d > 0.5):
        fail("surface", f"a vertex {d.max()} from the sphere")


def run(probe, *args, timeout=600):
    return subprocess.run([probe, "part-cut", *args], capture_output=True, text=True, timeout=timeout)


def check_bad_input(probe, work, samples, camdir):
    good = open(samples).read().split("\n")
    cases = {
        "short-line": good[:5] + ["0.1 0.2 0.3"] + good[5:],
        "nan": good[:5] + ["0.1 nan 0.3 0.05 cam00:1"] + good[5:],
        "no-grid": good[1:],
        "bad-grid": ["grid 0 0 0 0"] + good[1:],
        "zero-size": good[:5] + ["0.1 0.2 0.3 0 cam00:1"] + good[5:],
        "bad-weight": good[:5] + ["0.1 0.2 0.3 0.05 cam00:-1"] + good[5:],
        "missing-camera": good[:5] + ["0.1 0.2 0.3 0.05 nobody:1"] + good[5:],
        "bad-name": good[:5] + ["0.1 0.2 0.3 0.05 ../x:1"] + good[5:],
        "binary": ["grid 0 0 0 0.5", "\x00\x01\x02 1 2 3"],
        "tiny-cell": ["grid 0 0 0 1e-6"] + good[1:],
    }
    for name, lines in cases.items():
        path = os.path.join(work, f"bad-{name}.txt")
        with open(path, "w") as f:
            f.write("\n".join(lines))
        try:
            p = run(probe, path, camdir, "--out", os.path.join(work, "bad.ply"), timeout=60)
        except subprocess.TimeoutExpired:
            fail("bad input", f"{name}: no answer within 60 s")
            continue
        if p.returncode <= 0:
            fail("bad input", f"{name}: exit code {p.returncode}")
    # A damaged camera file.
    bad_dir = os.path.join(work, "bad-cameras")
    os.makedirs(bad_dir, exist_ok=True)
    for name in os.listdir(camdir):
        text = open(os.path.join(camdir, name)).read()
        if name == "cam03.camera":
            text = text.replace("320 240", "320")
        with open(os.path.join(bad_dir, name), "w") as f:
            f.write(text)
    p = run(probe, samples, bad_dir, "--out", os.path.join(work, "bad.ply"), timeout=60)
    if p.returncode <= 0:
        fail("bad input", f"damaged camera file: exit code {p.returncode}")
    p = run(probe, samples, "--out", os.path.join(work, "bad.ply"), timeout=60)
    if p.returncode <= 0:
        fail("bad input", f"missing argument: exit code {p.returncode}")


def main():
    probe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    samples, camdir = scene(work)
    ply = os.path.join(work, "surface.ply")
    graph = os.path.join(work, "graph.bin")
    p = run(probe, samples, camdir, "--graph", graph, "--out", ply)
    if p.returncode != 0:
        print(p.stdout, p.stderr)
        print("FAIL: part-cut exited", p.returncode)
        return 1
    words = p.stdout.split()
    # tetrahedra T flow F inside I surface V F passes P
    if len(words) != 11 or words[0] != "tetrahedra" or words[2] != "flow" or words[6] != "surface":
        fail("output line", p.stdout)
        print("\n".join(failures))
        return 1
    tets, flow, inside, nv, nf, passes = (int(words[i]) for i in (1, 3, 5, 7, 8, 10))
    rec, dumped_flow = read_graph(graph)
    if len(rec) != tets or dumped_flow != flow:
        fail("graph", f"{len(rec)} tetrahedra and flow {dumped_flow}; the line says {tets} and {flow}")
    if int(np.sum(rec["label"] == 2)) != inside:
        fail("inside", f"{np.sum(rec['label'] == 2)} labelled inside, the line says {inside}")
    check_graph(rec, flow)
    V, F = read_ply(ply)
    if len(V) != nv or len(F) != nf:
        fail("ply", f"{len(V)} vertices and {len(F)} faces; the line says {nv} and {nf}")
    check_surface(V, F)
    if passes > 10:
        fail("passes", passes)
    check_bad_input(probe, work, samples, camdir)
    if failures:
        print("\n".join(failures))
        return 1
    print(f"part-cut: {tets} tetrahedra, flow {flow}, surface {nv} vertices {nf} triangles, passes {passes}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
