"""Outside check of `depth-view`.

A textured box on a textured ground plane is ray-cast here with numpy into
five 160 x 120 views on a ring about the vertical through the scene's
centre, 12 degrees apart and looking down about 50 degrees, all aimed at
the centre. Pixels are supersampled 4 x 4; the true depth of a pixel is
the depth (along the optical axis) where its centre ray meets the scene.
The middle view is the reference and the other four its neighbours; the
prior is the true depth x (1 + 0.02 N(0, 1)) on one pixel in six, chosen at
random, and no depth elsewhere; the range is [0.5 min, 2 max] of the true
depths.

Under a sanitizer (a non-empty third argument) the probe runs one
iteration of one random step, which meets the same bounds in a fraction of
the time.

usage: check_depth_view.py VMPROBE WORK_DIR [SANITIZE]
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from box_scene import BoxScene  # noqa: E402

PROBE, WORK = sys.argv[1], sys.argv[2]
SHORT = ["--iterations", "1", "--steps", "1"] if len(sys.argv) > 3 and sys.argv[3] else []
os.makedirs(WORK, exist_ok=True)
failures = []

W, H = 160, 120
NAMES = ["v0.png", "v1.png", "ref.png", "v3.png", "v4.png"]


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


rng = np.random.default_rng(61)
SCENE = BoxScene(rng, {name: (W, H) for name in NAMES}, 4)


def run(prior_path, out, codes=None, neighbours=None, extra=()):
    args = [PROBE, "depth-view", WORK, "--ref", "ref.png", "--neighbours",
            neighbours or "v1.png,v3.png,v0.png,v4.png", "--prior", prior_path,
            "--range", "%.9g" % RANGE[0], "%.9g" % RANGE[1], "--out", out] + SHORT + list(extra)
    if codes:
        args += ["--codes", codes]
    return subprocess.run(args, capture_output=True, timeout=3000)


SCENE.write(WORK)
truth = SCENE.true_depths("ref.png")
check(np.all(np.isfinite(truth)) and truth.min() > 0, "every reference pixel sees the scene")
RANGE = (0.5 * truth.min(), 2.0 * truth.max())
print("range %.9g %.9g" % RANGE)
prior = np.zeros((H, W), np.float32)
chosen = rng.choice(W * H, size=W * H // 6, replace=False)
noisy = truth.reshape(-1)[chosen] * (1 + 0.02 * rng.standard_normal(chosen.size))
prior.reshape(-1)[chosen] = noisy.astype(np.float32)
prior_path = os.path.join(WORK, "prior.bin")
prior.astype("<f4").tofile(prior_path)

out, codes = os.path.join(WORK, "depth.bin"), os.path.join(WORK, "codes.bin")
r = run(prior_path, out, codes)
print(r.stdout.decode().strip())
check(r.returncode == 0, "depth-view exits 0 (got %d: %s)" % (r.returncode, r.stderr.decode()[:300]))
if r.returncode == 0:
    words = r.stdout.decode().split()
    check(words[:2] == ["tiles", "1"], "the view is one tile")
    raw = open(out, "rb").read()
    code_bytes = open(codes, "rb").read()
    check(len(raw) == W * H * 4 and len(code_bytes) == W * H * 4, "output sizes")
    depth = np.frombuffer(raw, "<f4").reshape(H, W)
    code = np.frombuffer(code_bytes, np.uint8).reshape(H, W, 4)
    valid = depth > 0
    check(int(words[3]) == int(valid.sum()), "the printed count is the file's")
    inner = valid[4:-4, 4:-4]
    print("inner pixels with depth: %.4f" % inner.mean())
    check(inner.mean() >= 0.85, "at least 85 %% of the inner pixels carry a depth (%.4f)" % inner.mean())
    rel = np.abs(depth[valid] - truth[valid]) / truth[valid]
    med, p90 = np.median(rel), np.percentile(rel, 90)
    print("relative error: median %.5f, 90th percentile %.5f" % (med, p90))
    check(med < 0.005, "median relative error < 0.5 %% (%.5f)" % med)
    check(p90 < 0.015, "90th percentile relative error < 1.5 %% (%.5f)" % p90)
    border = np.ones((H, W), bool)
    border[3:-3, 3:-3] = False
    check(not valid[border].any(), "the outer 3 pixels are empty")
    check(np.all(code[valid][:, 0] <= 127), "valid pixels cost at most 127")
    check(np.all(code[valid][:, 2] >= 16), "valid pixels have support codes of at least 16")
    check(np.all(code[valid][:, 3] >= 1), "valid pixels have spread codes of at least 1")
    check(np.all(code[~valid][:, 0] == 255), "pixels without depth cost 255")
    t = code[..., 1]
    check(np.all(((t >= 10) & (t <= 48)) | (t == 255)), "texture codes are 10-48 or 255")
    again = os.path.join(WORK, "depth2.bin")
    again_codes = os.path.join(WORK, "codes2.bin")
    r2 = run(prior_path, again, again_codes)
    check(r2.returncode == 0 and open(again, "rb").read() == raw and open(again_codes, "rb").read() == code_bytes,
          "two runs give identical files")

# --- Bad input ends the probe with a status, not a crash.
short = os.path.join(WORK, "short.bin")
prior[:-1].astype("<f4").tofile(short)
r = run(short, os.path.join(WORK, "bad.bin"))
check(0 < r.returncode < 128, "a prior of the wrong size exits non-zero without a crash (got %d)" % r.returncode)
r = run(prior_path, os.path.join(WORK, "bad.bin"), neighbours="v1.png,missing.png")
check(0 < r.returncode < 128, "a missing neighbour exits non-zero without a crash (got %d)" % r.returncode)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("depth-view outside check passed")
