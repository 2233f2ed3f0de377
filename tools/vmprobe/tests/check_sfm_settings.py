#!/usr/bin/env python3
"""Outside check of `vmprobe sfm-settings`.

A model of the alignment settings record, written from its description in
single precision, is compared line for line with the probe: the defaults of
an empty store, random stores, and the stores whose values must fall back or
be capped (ratio 0, -1, NaN, infinity, 1e-9; cell size 0, -7; huge
distance limits). Usage: check_sfm_settings.py VMPROBE
"""
import math
import random
import subprocess
import sys

import numpy as np

f32 = np.float32
CEILING = 48 * 255 * 255 + 1
INT_MIN = -(2 ** 31)

DEFAULTS = {
    "s001": ("int", 25), "s002": ("int", 30), "s003": ("int", 40), "s005": ("float", 0.9),
    "s007": ("int", 25), "s008": ("int", 32), "s009": ("int", 16), "s103": ("int", 20),
    "s108": ("int", 500), "s112": ("int", 35), "s113": ("int", 100), "s116": ("int", 10),
    "s149": ("int", 20), "s201": ("int", 1024), "s202": ("int", 2048), "s220": ("float", 60.0),
    "s222": ("float", 2.0), "s223": ("int", 1), "s231": ("int", 0x102), "s232": ("bool", 1),
    "f001": ("int", 10000), "f002": ("int", 40000), "f003": ("int", 1), "f004": ("float", 100.0),
}


def get_int(store, key):
    kind, value = store.get(key, DEFAULTS[key])
    if kind in ("int", "bool"):
        return int(value)
    # Not used by the checks: integers are stored as integers.
    raise ValueError(key)


def get_float(store, key):
    _, value = store.get(key, DEFAULTS[key])
    return f32(value)


def trunc32(x):
    """Truncation of a float to 32 bits; NaN and out-of-range give INT_MIN."""
    x = float(x)
    if not (-2147483648.0 <= x < 2147483648.0):
        return INT_MIN
    return int(x)


def u32(v):
    return v & 0xFFFFFFFF


def overlap_scaled(n, o, floor):
    return max(u32(trunc32(f32(f32(n) * o))), u32(floor))


def raw_limit(s):
    m = min(abs(s), 65535)
    return 48 * m * m


def model(store):
    out = {}
    ratio = get_float(store, "s005")
    with np.errstate(all="ignore"):
        if not (math.isfinite(ratio) and ratio > 0 and f32(f32(1024.0) / ratio) < 2147483648.0):
            ratio = f32(0.9)
        r = int(f32(f32(1024.0) / ratio))
    cell = get_int(store, "s008")
    if cell < 1:
        cell = 32
    o = f32(float(get_float(store, "s220")) / 100.0)
    e = get_float(store, "s222")
    main = raw_limit(get_int(store, "s003"))
    out["ratioFactor"] = r
    out["mainLimit"] = min(main, CEILING)
    out["matcherLimit"] = min((r * main) >> 10, CEILING)
    out["guidedLimit"] = min((r * raw_limit(get_int(store, "s001"))) >> 10, CEILING)
    out["projectionLimit"] = min((r * raw_limit(get_int(store, "s002"))) >> 10, CEILING)
    out["leafBudget"] = get_int(store, "s007")
    out["cellSize"] = cell
    out["startMinScore"] = overlap_scaled(get_int(store, "s108"), o, get_int(store, "s103"))
    out["startGrowthFloor"] = overlap_scaled(get_int(store, "s113"), o, get_int(store, "s116"))
    out["queryBatch"] = overlap_scaled(get_int(store, "s201"), o, 128)
    out["secondBatch"] = overlap_scaled(get_int(store, "s202"), o, 256)
    out["cameraBatch"] = max(u32(get_int(store, "s009")), 8)
    out["requiredInliers"] = get_int(store, "s112")
    out["requiredInliersScan"] = get_int(store, "s149")
    with np.errstate(all="ignore"):
        d = f32(f32(2.0) * e)
        out["squaredError"] = f32(e * e)
        out["squaredDoubleError"] = f32(d * d)
        out["maxError"] = e
        out["doubleError"] = d
        out["controlLoss"] = f32(f32(4.0) * e)
        out["tieLoss"] = f32(f32(0.75) * e)
        out["octupleError"] = f32(f32(8.0) * e)
    f003 = store.get("f003", ("int", 1))
    down = f32(f003[1])
    out["downscale"] = down if down > 1.0 else f32(1.0)
    out["finalOptimisation"] = get_int(store, "s232")
    out["cameraPrior"] = get_int(store, "s223")
    out["distortionModel"] = "0x%03x" % u32(get_int(store, "s231"))
    out["f001"] = get_int(store, "f001")
    out["f002"] = get_int(store, "f002")
    out["f003"] = int(f003[1])
    out["f004"] = get_float(store, "f004")
    out["cameraCapacity"] = 10
    out["inputMapBuckets"] = 4
    lines = []
    for key, value in out.items():
        if isinstance(value, np.float32):
            text = "%.9g" % float(value)
            if text in ("inf", "-inf", "nan", "-nan"):
                text = text
        else:
            text = str(value)
        lines.append("%s %s" % (key, text))
    return lines


def normalise(line):
    name, value = line.split(" ", 1)
    if value.lower() in ("nan", "-nan"):
        value = "nan"
    return name + " " + value


def run(vmprobe, store):
    args = [vmprobe, "sfm-settings"]
    for key, (kind, value) in store.items():
        text = value if isinstance(value, str) else repr(value) if kind in ("float", "double") else str(value)
        args.append("%s=%s:%s" % (key, kind, text))
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("sfm-settings failed for %s: %s" % (store, done.stderr))
    return [normalise(l) for l in done.stdout.splitlines()]


def main():
    vmprobe = sys.argv[1]
    rng = random.Random(35)
    stores = [{}]
    for value in (0.0, -1.0, float("nan"), float("inf"), 1e-9, 2.0, 1e-6):
        stores.append({"s005": ("float", value)})
    for cell in (0, -7, 1):
        stores.append({"s008": ("int", cell)})
    stores.append({"s003": ("int", 100000)})
    stores.append({"s001": ("int", 70000), "s002": ("int", -70000)})
    stores.append({"s001": ("int", -70000), "s002": ("int", 70000), "s003": ("int", 6690)})
    stores.append({"s220": ("float", 0.0), "f003": ("int", 3), "s009": ("int", 3)})
    for _ in range(60):
        store = {}
        for key, (kind, default) in DEFAULTS.items():
            if rng.random() < 0.5:
                continue
            if key == "f003":
                store[key] = ("int", rng.randint(-2, 6))
            elif kind == "int":
                store[key] = ("int", rng.choice([rng.randint(-100, 3000), rng.randint(INT_MIN, 2 ** 31 - 1)]))
            elif kind == "bool":
                store[key] = ("bool", rng.randint(0, 1))
            else:
                store[key] = ("float", rng.choice([rng.uniform(-5, 200), rng.uniform(0.01, 3.0)]))
        stores.append(store)
    failures = 0
    for store in stores:
        got = run(vmprobe, store)
        want = [normalise(l) for l in model(store)]
        if got != want:
            failures += 1
            print("store", store)
            for g, w in zip(got, want):
                if g != w:
                    print("  probe %-40s model %s" % (g, w))
            if len(got) != len(want):
                print("  line counts differ: %d against %d" % (len(got), len(want)))
    print("%d stores, %d differing" % (len(stores), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
