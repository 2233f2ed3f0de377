"""Outside check of `vmprobe texture` without --serial: the pass launchers.

The scene is the serial check's (check_texture.py): the unit sphere seen by
14 cameras through a division lens k1 = -0.25; its scene, mesh, PNG and
render helpers are taken from that script (everything above its run).

Sphere (1,280 triangles, 2 parts, side 256, texel 0.02):
- the single pass on 8 threads against --serial: coverage agrees on 99.9 %
  of the texels, and colours within 1 on 99.9 % of the texels both cover;
- the same on one thread with --budget 16777216 16777216 1 1 (one part per
  batch, one record per wave, one camera per depth group, an image cache of
  fewer 4 MiB blocks than the photographs need) and blocks of at most 100
  triangles, against --serial on those blocks: as many wave stages as
  blocks; and on 8 threads with a wave budget that takes several records
  (coverage and colours within 1 on 99.99 %: the waves are the serial
  loop's and their records finish in record order, so a texel two records
  write keeps the later record's write; only the order in which cameras
  add into a record may move a colour by 1);
- stages: the first is 0x4002 with weight 1, the wave weights sum to 1
  within 1e-5 and the last end is 0.
Held-out renders (5,120 triangles, side 512, texel 0.01, --fill): median of
the largest channel difference <= 4 and 95th percentile <= 16, as the serial
check holds them.
--style 1: layer 1 within 10 of the texture at the median, no sample count
(byte 3) above 14; the second pass's layer 0 covers at least 95 % of the
texels with a cluster and lies within 6 of the texture at the median.
Faults: a depth budget of 12 MiB gives result 0x8000FFFF and a non-zero
exit; --work-total 0 succeeds with wave weights 0; --cancel-at 1, 2 and 3
on 8 threads give result 0x80004004 and a last "end 0x80004004" within
30 s; a truncated PNG of one camera exits non-zero without a crash or hang.

Usage: check_texture_passes.py VMPROBE WORK_DIR
"""

import os
import shutil
import subprocess
import sys

try:
    import numpy as np  # noqa: F401
except ImportError:
    print("numpy is missing")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)

# The serial check's helpers, without its run.
_source = open(os.path.join(HERE, "check_texture.py")).read()
_marker = 'if "texture" not in run(["help"])'
if _marker not in _source:
    print("check_texture.py has changed its layout")
    sys.exit(77)
scene = {"__name__": "texture_scene"}
exec(compile(_source[:_source.index(_marker)], "check_texture.py", "exec"), scene)
np = scene["np"]
K1 = scene["K1"]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(args, timeout=600, threads=None):
    env = dict(os.environ)
    if threads is not None:
        env["OMP_NUM_THREADS"] = str(threads)
    return subprocess.run([PROBE] + args, capture_output=True, text=True, timeout=timeout, env=env)


def parse(stdout):
    """Result, blocks, stages [(code, weight)], ends [result]."""
    result, blocks, stages, ends = None, None, [], []
    for line in stdout.splitlines():
        w = line.split()
        if len(w) == 2 and w[0] == "result":
            result = int(w[1], 16)
        elif len(w) == 2 and w[0] == "blocks":
            blocks = int(w[1])
        elif len(w) == 3 and w[0] == "stage":
            stages.append((int(w[1], 16), float(w[2])))
        elif len(w) == 2 and w[0] == "end":
            ends.append(int(w[1], 16))
    return result, blocks, stages, ends


def texture(scene_folder, mesh, out, extra, side=256, texel="0.02", threads=8, timeout=600):
    shutil.rmtree(out, ignore_errors=True)
    args = ["texture", scene_folder, mesh, out, "--side", str(side), "--texel", texel, "--parts", "2",
            "--division", str(K1)] + extra
    return run(args, timeout, threads)


def compare_pages(label, serial_out, pooled_out, side, coverage_share=0.999, colour_share=0.999):
    a = scene["read_pages"](serial_out, 0, side)
    b = scene["read_pages"](pooled_out, 0, side)
    check(len(a) == len(b) and a, "%s: %d serial and %d pooled pages" % (label, len(a), len(b)))
    if not a or len(a) != len(b):
        return
    sa = np.stack(a).astype(np.int64)
    sb = np.stack(b).astype(np.int64)
    ca, cb = sa[..., 3] > 0, sb[..., 3] > 0
    agree = float(np.mean(ca == cb))
    both = ca & cb
    close = float(np.mean(np.max(np.abs(sa - sb)[..., :3], axis=-1)[both] <= 1)) if np.any(both) else 0.0
    print("%s: coverage agrees on %.5f, colours within 1 on %.5f of %d texels" % (label, agree, close,
                                                                                 int(both.sum())))
    check(int(both.sum()) > 5000, "%s: only %d texels covered" % (label, int(both.sum())))
    check(agree >= coverage_share, "%s: coverage agrees on %.5f" % (label, agree))
    check(close >= colour_share, "%s: colours within 1 on %.5f" % (label, close))


def check_stages(label, stdout, blocks_as_waves=False):
    result, blocks, stages, ends = parse(stdout)
    check(result == 0, "%s: result %s" % (label, result))
    check(bool(stages) and stages[0] == (0x4002, 1.0), "%s: first stage %s" % (label, stages[:1]))
    waves = stages[1:]
    check(all(code == 0x4002 for code, _ in waves), "%s: wave stages %s" % (label, waves[:4]))
    total = sum(weight for _, weight in waves)
    check(abs(total - 1.0) <= 1e-5, "%s: wave weights sum to %.9g" % (label, total))
    check(bool(ends) and ends[-1] == 0, "%s: last end %s" % (label, ends[-1:]))
    check(len(ends) == len(stages), "%s: %d stages and %d ends" % (label, len(stages), len(ends)))
    if blocks_as_waves:
        check(blocks is not None and len(waves) == blocks,
              "%s: %d wave stages for %s blocks" % (label, len(waves), blocks))
    return blocks, waves


def sphere_cases(scene_folder, coarse):
    serial_out = os.path.join(WORK, "serial")
    r = texture(scene_folder, coarse, serial_out, ["--serial"])
    check(r.returncode == 0, "serial: %s %s" % (r.stdout[-300:], r.stderr[-300:]))
    pooled_out = os.path.join(WORK, "pooled")
    r = texture(scene_folder, coarse, pooled_out, [], threads=8)
    check(r.returncode == 0, "pooled: %s %s" % (r.stdout[-300:], r.stderr[-300:]))
    if r.returncode == 0:
        blocks, waves = check_stages("pooled", r.stdout)
        print("pooled: %s blocks, %d waves" % (blocks, len(waves)))
        compare_pages("pooled", serial_out, pooled_out, 256)
    # Blocks of at most 100 triangles, so that a batch has several records.
    small_serial = os.path.join(WORK, "small_serial")
    r = texture(scene_folder, coarse, small_serial, ["--serial", "--max-triangles", "100"])
    check(r.returncode == 0, "small serial: %s %s" % (r.stdout[-300:], r.stderr[-300:]))
    small_out = os.path.join(WORK, "small")
    r = texture(scene_folder, coarse, small_out,
                ["--max-triangles", "100", "--budget", "16777216", "16777216", "1", "1"], threads=1)
    check(r.returncode == 0, "small budget: %s %s" % (r.stdout[-300:], r.stderr[-300:]))
    if r.returncode == 0:
        blocks, waves = check_stages("small budget", r.stdout, blocks_as_waves=True)
        print("small budget: %s blocks, %d waves" % (blocks, len(waves)))
        check(blocks is not None and blocks > 4, "small budget: only %s blocks" % blocks)
        compare_pages("small budget", small_serial, small_out, 256)
    # Several records a wave and several waves on 8 threads.
    waves_out = os.path.join(WORK, "waves")
    r = texture(scene_folder, coarse, waves_out,
                ["--max-triangles", "100", "--budget", "268435456", "268435456", "400000", "1073741824"], threads=8)
    check(r.returncode == 0, "waves: %s %s" % (r.stdout[-300:], r.stderr[-300:]))
    if r.returncode == 0:
        blocks, waves = check_stages("waves", r.stdout)
        print("waves: %s blocks, %d waves" % (blocks, len(waves)))
        check(1 < len(waves) < (blocks or 0), "waves: %d waves for %s blocks" % (len(waves), blocks))
        # A texel in the masks of two records keeps the later record's
        # write (nothing where that record saw it from no camera) whatever
        # the thread timing, as one record a wave does.
        compare_pages("waves", small_serial, waves_out, 256, coverage_share=0.9999, colour_share=0.9999)


def render_difference(out, side):
    pages = []
    while os.path.exists(os.path.join(out, "final_%d.png" % len(pages))):
        pages.append(scene["read_png"](os.path.join(out, "final_%d.png" % len(pages)))[:, :, [2, 1, 0, 3]])
    parts = []
    while os.path.exists(os.path.join(out, "part_%d.obj" % len(parts))):
        parts.append(scene["read_part"](os.path.join(out, "part_%d" % len(parts))))
    if not pages or not parts:
        return None
    diffs = []
    for centre in scene["NEW_VIEWS"]:
        textured, mesh_hit = scene["render_textured"](centre, parts, pages, side)
        analytic, sphere_hit = scene["render_analytic"](centre)
        valid = scene["eroded"](sphere_hit, 2) & mesh_hit
        diffs.append(np.max(np.abs(textured - analytic), axis=2)[valid])
    return np.concatenate(diffs)


def held_out_case(scene_folder, fine):
    figures = {}
    for label, extra in (("serial", ["--serial"]), ("pooled", [])):
        out = os.path.join(WORK, "held_out_" + label)
        r = texture(scene_folder, fine, out, extra + ["--fill"], side=512, texel="0.01", threads=8)
        check(r.returncode == 0, "held-out %s: %s %s" % (label, r.stdout[-300:], r.stderr[-300:]))
        d = render_difference(out, 512) if r.returncode == 0 else None
        if d is None or d.size == 0:
            check(False, "held-out %s: nothing rendered" % label)
            return
        figures[label] = (d.size, float(np.median(d)), float(np.percentile(d, 95)))
        print("held-out %s: %d pixels, median %.1f, 95th percentile %.1f" % ((label,) + figures[label]))
    size, median, p95 = figures["pooled"]
    check(size > 5000, "held-out: only %d pixels compared" % size)
    check(median <= 4, "held-out: median %.1f above 4" % median)
    check(p95 <= 16, "held-out: 95th percentile %.1f above 16 (serial %.1f)" % (p95, figures["serial"][2]))


def layered_case(scene_folder, coarse):
    out = os.path.join(WORK, "style1")
    dump_out = os.path.join(WORK, "style1_serial")
    side = 256
    # The serial run's dump gives each texel's surface point.
    r = texture(scene_folder, coarse, dump_out, ["--serial", "--style", "1", "--dump", os.path.join(dump_out, "d")])
    check(r.returncode == 0, "style 1 serial: %s %s" % (r.stdout[-300:], r.stderr[-300:]))
    r = texture(scene_folder, coarse, out, ["--style", "1"], threads=8)
    check(r.returncode == 0, "style 1: %s %s" % (r.stdout[-300:], r.stderr[-300:]))
    if r.returncode != 0:
        return
    result, _, stages, ends = parse(r.stdout)
    check(result == 0 and ends and ends[-1] == 0, "style 1: result %s, ends %s" % (result, ends[-1:]))
    check(sum(1 for s in stages if s == (0x4002, 1.0)) >= 2, "style 1: pass stages %s" % stages[:6])
    layers = [scene["read_pages"](out, j, side) for j in range(3)]
    if not all(layers):
        check(False, "style 1: pages of layers %s" % [len(l) for l in layers])
        return
    columns = scene["page_grid"](len(layers[1]))
    for j in (1, 2):
        for img in layers[j]:
            check(int(img[:, :, 3].max()) <= 14, "style 1: a sample count of %d in layer %d" %
                  (int(img[:, :, 3].max()), j))
    d1, d0, clustered, covered = [], [], 0, 0
    dump = os.path.join(dump_out, "d")
    for name in scene["record_files"](dump):
        origin, texels, _ = scene["read_record"](os.path.join(dump, name))
        for x, y, z, _, ax, ay, m in texels:
            if m != 1:
                continue
            page = (ay // side) * columns + ax // side
            if page >= len(layers[1]):
                continue
            texel1 = layers[1][page][ay % side, ax % side]
            if texel1[3] < 1:
                continue
            truth = scene["surface_colour"](scene["normalised"](np.array([x, y, z]) + origin)[None, :])[0]
            d1.append(float(np.max(np.abs(texel1[[2, 1, 0]].astype(np.float64) - truth))))
            clustered += 1
            texel0 = layers[0][page][ay % side, ax % side]
            if texel0[3] > 0:
                covered += 1
                d0.append(float(np.max(np.abs(texel0[[2, 1, 0]].astype(np.float64) - truth))))
    check(len(d1) > 5000, "style 1: only %d texels with a cluster" % len(d1))
    if not d1:
        return
    share = covered / float(clustered)
    print("style 1: %d texels with a cluster, layer 1 median %.1f; layer 0 covers %.4f, median %.1f" %
          (len(d1), float(np.median(d1)), share, float(np.median(d0)) if d0 else -1))
    check(float(np.median(d1)) <= 10, "style 1: layer 1 median %.1f above 10" % float(np.median(d1)))
    check(share >= 0.95, "style 1: layer 0 covers %.4f of the clustered texels" % share)
    check(bool(d0) and float(np.median(d0)) <= 6, "style 1: layer 0 median %s above 6" %
          (float(np.median(d0)) if d0 else None))


def fault_cases(scene_folder, coarse):
    r = texture(scene_folder, coarse, os.path.join(WORK, "depth12"),
                ["--budget", "268435456", "12582912", "1073741824", "1073741824"])
    result = parse(r.stdout)[0]
    check(result == 0x8000FFFF and r.returncode > 0, "12 MiB depth budget: result %s, exit %d" %
          (result, r.returncode))
    r = texture(scene_folder, coarse, os.path.join(WORK, "total0"), ["--work-total", "0"])
    result, _, stages, ends = parse(r.stdout)
    check(r.returncode == 0 and result == 0, "work total 0: result %s, exit %d" % (result, r.returncode))
    check(len(stages) >= 2 and all(w == 0.0 for _, w in stages[1:]), "work total 0: stages %s" % stages[:4])
    for n in (1, 2, 3):
        try:
            r = texture(scene_folder, coarse, os.path.join(WORK, "cancel%d" % n), ["--cancel-at", str(n)],
                        threads=8, timeout=30)
        except subprocess.TimeoutExpired:
            check(False, "--cancel-at %d did not end within 30 s" % n)
            continue
        result, _, _, ends = parse(r.stdout)
        check(result == 0x80004004 and r.returncode > 0, "--cancel-at %d: result %s, exit %d" %
              (n, result, r.returncode))
        check(bool(ends) and ends[-1] == 0x80004004, "--cancel-at %d: last end %s" % (n, ends[-1:]))
    broken = os.path.join(WORK, "truncated_scene")
    shutil.rmtree(broken, ignore_errors=True)
    shutil.copytree(scene_folder, broken)
    path = os.path.join(broken, "cam05.png")
    data = open(path, "rb").read()
    open(path, "wb").write(data[:len(data) // 3])
    try:
        r = texture(broken, coarse, os.path.join(WORK, "truncated"), [], threads=8, timeout=120)
        check(r.returncode > 0, "a truncated PNG exited %d" % r.returncode)
    except subprocess.TimeoutExpired:
        check(False, "a truncated PNG made the probe hang")


if "texture" not in run(["help"]).stdout.split():
    print("vmprobe has no texture subcommand")
    sys.exit(77)
scene_folder = os.path.join(WORK, "scene")
shutil.rmtree(scene_folder, ignore_errors=True)
scene["write_scene"](scene_folder)
coarse = os.path.join(WORK, "sphere_1280.obj")
scene["write_obj"](coarse, *scene["icosphere"](3))
fine = os.path.join(WORK, "sphere_5120.obj")
scene["write_obj"](fine, *scene["icosphere"](4))
sphere_cases(scene_folder, coarse)
fault_cases(scene_folder, coarse)
held_out_case(scene_folder, fine)
layered_case(scene_folder, coarse)
if failures:
    for m in failures[:40]:
        print("FAIL:", m)
    sys.exit(1)
print("ok")
