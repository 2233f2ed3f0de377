#!/usr/bin/env python3
"""Outside check of `vmprobe fly-render`.

The unit icosphere of 5,120 triangles in eight parts, coloured by position
(127.5 (p + 1) per channel), is flown around by an orbit of 8 keys a full
turn about the y axis at distance 3 (f = 100 pixels, 128 x 96, 4 frames a
second for 7 seconds). At the key times the silhouette must match a ray
cast of the unit sphere done here (IoU 0.97) and the depth the camera z of
the hit (2 %), the vertex-coloured layer the colour function at the hit
(10); every frame between keys must show the sphere centred (15 % of the
image) with the key frames' area (20 %), which a camera that flips between
keys does not. With --layout at 65 x 48 and a grey clear value the drawn
pixels fill exactly the top-left and bottom-right cells. A truncated KEYS
line and a truncated model block end with a non-zero exit, no crash.
Usage: check_fly_render.py VMPROBE WORK_DIR
"""
import os
import shutil
import subprocess
import sys

import numpy as np

from icosphere_model import icosphere

try:
    from PIL import Image
except ImportError:
    print("PIL is missing; skipped")
    sys.exit(77)

from octant_parts_model import octant_of_triangles, write_parts_model

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
TIMEOUT = 240
W, H, FPS, DURATION, FOCAL, DISTANCE = 128, 96, 4, 7, 100.0, 3.0
ORIGIN = (0.0, 0.0, 0.0)


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def run(args):
    try:
        done = subprocess.run([probe, "fly-render"] + args, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        failures.append(f"fly-render {args[-3:]}: hung")
        return None, ""
    if done.returncode < 0:
        failures.append(f"fly-render: crashed ({done.returncode})")
    return done.returncode, done.stdout.decode("utf-8")


V, F = icosphere(4)
POS = V.astype(np.float32)
TRI_PART = octant_of_triangles(POS, F)
holders = {}
for k, t in enumerate(F):
    for x in t:
        holders.setdefault(int(x), set()).add(int(TRI_PART[k]))
parts = []
for p in range(8):
    tris = [[int(x) for x in F[k]] for k in range(len(F)) if TRI_PART[k] == p]
    used = sorted({x for t in tris for x in t})
    owned = [g for g in used if len(holders[g]) == 1]
    shared = [g for g in used if len(holders[g]) > 1]
    order = owned + shared
    local = {g: i for i, g in enumerate(order)}
    parts.append(dict(order=order, keys=order, n_owned=len(owned), n_shared=len(shared),
                      tris=[[local[x] for x in t] for t in tris], sign=[(p >> c) & 1 for c in range(3)]))


def colour(g):
    return np.array([127.5 * (float(c) + 1) for c in POS[g]] + [255], np.float32)


model, puts = write_parts_model(os.path.join(work, "sphere"), parts, lambda g: POS[g], colour, ORIGIN)
cache = os.path.join(work, "cache")


def orbit(angle):
    c, s = np.cos(angle), np.sin(angle)
    r = np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return r, np.array([0, 0, DISTANCE])


keys = [orbit(2 * np.pi * k / 8) for k in range(8)]
keys_path = os.path.join(work, "keys.txt")
open(keys_path, "w").write("".join(" ".join(repr(float(v)) for v in list(r.reshape(-1)) + list(t) + [FOCAL]) + "\n"
                                   for r, t in keys))


def ray_cast(r, t, w, h):
    """Camera z of the unit sphere's nearest hit per pixel centre (inf for a
    miss) and the hit points in the world."""
    xs, ys = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5)
    d = np.stack([(xs - w / 2) / FOCAL, (ys - h / 2) / FOCAL, np.ones_like(xs)], axis=-1)
    centre = -r.T @ t
    dw = d @ r  # world directions (R^T d per pixel)
    b = dw @ centre
    a = (dw * dw).sum(axis=-1)
    disc = b * b - a * (centre @ centre - 1)
    s = (-b - np.sqrt(np.maximum(disc, 0))) / a
    depth = np.where(disc > 0, s, np.inf)  # camera z = s (d.z = 1)
    hits = centre + dw * s[..., None]
    return depth, hits


frames = os.path.join(work, "f")
code, text = run([model, cache] + puts + ["--keys", keys_path, "--size", str(W), str(H), "--fps", str(FPS),
                                          "--duration", str(DURATION), "--layers", "V", "--frames", frames,
                                          "--depth"])
expect("render exit", code, 0)
count = FPS * DURATION
areas, centres = {}, {}
for k in range(count):
    path = f"{frames}_{k}.png"
    if not os.path.exists(path):
        failures.append(f"frame {k} missing")
        break
    img = np.asarray(Image.open(path).convert("RGB")).astype(int)
    drawn = img.sum(axis=-1) > 0
    areas[k] = drawn.sum()
    ys, xs = np.nonzero(drawn)
    centres[k] = (xs.mean() + 0.5, ys.mean() + 0.5) if len(xs) else (0, 0)
    if k % FPS:
        continue
    r, t = keys[k // FPS]
    depth, hits = ray_cast(r, t, W, H)
    want = np.isfinite(depth)
    iou = (want & drawn).sum() / max((want | drawn).sum(), 1)
    if iou < 0.97:
        failures.append(f"key frame {k}: silhouette IoU {iou:.4f}")
    got_depth = np.fromfile(f"{frames}_{k}.depth", np.float32).reshape(H, W)
    both = want & drawn
    # Pixels at the rim may hit a facet the sphere misses; compare inside.
    inner = both & (np.abs(got_depth - depth) < 1)
    rel = np.abs(got_depth[inner] - depth[inner]) / depth[inner]
    if inner.sum() < 0.95 * both.sum() or rel.max() > 0.02:
        failures.append(f"key frame {k}: depth off by {rel.max():.4f} on {inner.sum()} of {both.sum()} pixels")
    want_colour = 127.5 * (hits + 1)
    diff = np.abs(img[inner] - want_colour[inner]).max()
    if diff > 10:
        failures.append(f"key frame {k}: colour off by {diff:.1f}")
    background = ~drawn
    if np.isfinite(got_depth[background]).any() and (got_depth[background] < 1e30).any():
        failures.append(f"key frame {k}: depth written outside the sphere")
key_area = np.mean([areas[k] for k in areas if k % FPS == 0]) if areas else 0
for k in sorted(areas):
    cx, cy = centres[k]
    if abs(cx - W / 2) > 0.15 * W or abs(cy - H / 2) > 0.15 * H:
        failures.append(f"frame {k}: sphere centred at ({cx:.1f}, {cy:.1f})")
    if abs(areas[k] - key_area) > 0.2 * key_area:
        failures.append(f"frame {k}: area {areas[k]} against {key_area:.0f}")
expect("frames rendered", len(areas), count)

# --- The layout: shaded top left, vertex-coloured bottom right. ---
lay = os.path.join(work, "l")
code, text = run([model, cache] + puts + ["--keys", keys_path, "--size", "65", "48", "--fps", "1", "--duration",
                                          "2", "--layers", "SV", "--clear", "0xFF808080", "--layout",
                                          "--frames", lay])
expect("layout exit", code, 0)
for k in range(2):
    path = f"{lay}_{k}.png"
    if not os.path.exists(path):
        failures.append(f"layout frame {k} missing")
        continue
    img = np.asarray(Image.open(path).convert("RGB")).astype(int)
    drawn = img.sum(axis=-1) > 0
    cells = np.zeros((48, 65), bool)
    cells[0:24, 0:32] = True
    cells[24:48, 32:65] = True
    expect(f"layout frame {k} outside the cells", int((drawn & ~cells).sum()), 0)
    expect(f"layout frame {k} cells filled", int((cells & ~drawn).sum()), 0)

# --- Bad input. ---
cut_keys = os.path.join(work, "cut_keys.txt")
open(cut_keys, "w").write(open(keys_path).read().splitlines()[0][:40] + "\n")
code, _ = run([model, os.path.join(work, "c2")] + puts + ["--keys", cut_keys, "--size", "32", "24", "--fps", "2",
                                                          "--duration", "1", "--layers", "S", "--frames",
                                                          os.path.join(work, "x")])
expect("truncated keys exits non-zero", code not in (0, None), True)
cut_model = os.path.join(work, "cut.dhm")
open(cut_model, "wb").write(open(model, "rb").read()[:200])
code, _ = run([cut_model, os.path.join(work, "c3")] + puts + ["--keys", keys_path, "--size", "32", "24", "--fps",
                                                              "2", "--duration", "1", "--layers", "S", "--frames",
                                                              os.path.join(work, "y")])
expect("truncated model exits non-zero", code not in (0, None), True)

if failures:
    print("\n".join(failures[:40]))
    sys.exit(1)
print("fly-render: all outside checks passed")
